// The documents every measurement reads: writer documents of a given size,
// mostly double-byte text with attribute runs, paragraph and block records,
// index blocks, settings, styles and two small embedded sub-documents. The
// same size and seed always give the same bytes, so the benchmark suite and
// scripts/bench.sh measure the same documents.
#ifndef ICH6_BENCH_BENCH_DOCUMENTS_H
#define ICH6_BENCH_BENCH_DOCUMENTS_H

#include <cstdint>

#include "writer/document.h"
#include "writer/random_document.h"

namespace ich6::bench {

constexpr uint64_t kBenchSeed = 56;

inline writer::RandomOptions BenchOptions(uint64_t size, uint64_t seed = kBenchSeed) {
    writer::RandomOptions o;
    o.seed = seed;
    o.approx_size = size;
    o.version = 3;       // 32-bit block numbers: 100 MB needs more than 65535 blocks
    o.block_size = 512;  // the smallest block: the most index and list blocks per byte
    o.index_blocks = true;
    o.interleave_lists = true;
    o.grammar = true;
    o.records = true;
    o.double_byte_share = 0.85;
    o.mean_run_length = 24;
    return o;
}

// Index blocks through the whole file, the text included. The attribute
// value list and the run-length list follow the text, each in one run of
// blocks that no index block may interrupt (the reader derives their next
// blocks by counting), so the spacing is the least that leaves room for
// both lists: a few index blocks at every size.
inline writer::Document RandomBenchDocument(const writer::RandomOptions& options) {
    writer::Document doc = writer::MakeRandomDocument(options).document;
    const uint64_t bs = doc.layout().block_size;
    const uint64_t runs = doc.text().Runs().size();
    const uint64_t first = (bs - 4) / 4;  // the first list block starts with a 4-byte header
    const uint64_t listBlocks = 1 + (runs > first ? (runs - first + bs / 4 - 1) / (bs / 4) : 0);
    writer::IndexPlacement& index = doc.layout().index;
    index.every = static_cast<uint32_t>(2 * listBlocks + 16);
    index.gap = 0;
    index.at.clear();
    return doc;
}

// The document, with its embedded sub-documents.
inline writer::Document MakeBenchDocument(uint64_t size, uint64_t seed = kBenchSeed) {
    writer::Document doc = RandomBenchDocument(BenchOptions(size, seed));
    for (uint64_t i = 0; i < 2; ++i) {
        writer::RandomOptions sub = BenchOptions(300, seed + 1 + i);
        sub.interleave_lists = false;
        doc.Embed(RandomBenchDocument(sub));
    }
    return doc;
}

}  // namespace ich6::bench

#endif  // ICH6_BENCH_BENCH_DOCUMENTS_H
