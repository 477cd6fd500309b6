// Seeded random documents for property tests, benchmarks and fuzz corpora.
// The same options and seed always give the same bytes.
#ifndef ICH6_WRITER_RANDOM_DOCUMENT_H
#define ICH6_WRITER_RANDOM_DOCUMENT_H

#include <cstdint>
#include <optional>

#include "writer/document.h"

namespace ich6::writer {

struct RandomOptions {
    uint64_t seed = 1;
    uint64_t approx_size = 8192;           // bytes of text, roughly
    std::optional<uint16_t> version{};     // default: chosen by the seed (2 or 3)
    std::optional<uint16_t> block_size{};  // default: chosen by the seed (512, 1024, 2048)
    bool index_blocks = true;              // index blocks inside the text, lists and streams
    bool interleave_lists = true;          // list blocks inside the text when the text is small enough
    bool grammar = true;                   // tabs, controls, ruled lines, extended characters,
                                           // overrides, one-character attributes, paragraph and
                                           // block records; false: characters and breaks only
    bool records = true;                   // random settings records and a style stream
    double double_byte_share = 0.8;        // share of double-byte characters among characters
    uint32_t mean_run_length = 24;         // mean attribute run length in bytes
};

struct RandomDocument {
    Document document;
    RandomOptions options;  // with version and block size filled in
};

RandomDocument MakeRandomDocument(const RandomOptions& options);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_RANDOM_DOCUMENT_H
