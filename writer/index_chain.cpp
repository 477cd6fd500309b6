/*
 * Works out which blocks belong to each index record's run, encodes the records with their chain
 * tables and derives the skip list. RunFirst and RunLast supply the block numbers for both Encode
 * and SkipList, so holes set with SetHolesBefore must be in place before either is called.
 */
#include "writer/index_chain.h"

#include <algorithm>

#include "writer/writer_error.h"

namespace ich6::writer {

IndexChain::IndexChain(uint16_t version, uint32_t block_size, std::vector<uint32_t> index_blocks, uint16_t gap,
                       uint32_t last_block)
    : version_(version), bs_(block_size), index_blocks_(std::move(index_blocks)), gap_(gap), last_block_(last_block) {
    for (size_t i = 0; i < index_blocks_.size(); ++i) {
        if (index_blocks_[i] == 0) throw WriterError("block 0 holds the directory, not an index block");
        // An empty run is allowed: with gap 1, block 4 may be followed by block 6, whose run would
        // go from 6 to 5.
        if (i && index_blocks_[i] <= index_blocks_[i - 1] + gap_)
            throw WriterError("index blocks overlap the blocks between runs of the previous one");
        // Entries have 16 bits here and 0xFFFF is the terminator.
        if (version_ == 2 && index_blocks_[i] + gap_ >= 0xFFFF)
            throw WriterError("version 2 index records cannot name blocks beyond 65534");
    }
}

uint32_t IndexChain::RunFirst(size_t r) const { return r == 0 ? 1 : index_blocks_[r - 1] + 1 + gap_; }

// With index blocks 4 and 8 and no gap, the runs are 1-3, 5-7 and 9 to last_block_. Records
// without a holes_before_ entry lose no blocks.
uint32_t IndexChain::RunLast(size_t r) const {
    if (r >= index_blocks_.size()) return last_block_;
    uint32_t holes = r < holes_before_.size() ? holes_before_[r] : 0;
    return index_blocks_[r] - 1 - holes;
}

// An index block already counts for the record it holds: with blocks 4 and 8, block 3 gives record
// 0 and block 4 gives record 1.
size_t IndexChain::RecordFor(uint32_t b) const {
    auto it = std::upper_bound(index_blocks_.begin(), index_blocks_.end(), b);
    return static_cast<size_t>(it - index_blocks_.begin());
}

Bytes IndexChain::Encode(size_t r, const std::vector<ChainTriple>& triples, const std::vector<uint32_t>& tail,
                         uint32_t capacity, bool loop_back, bool unterminated) const {
    Bytes out;
    auto put = [&](uint32_t v) {
        if (version_ == 2)
            PutU16(out, static_cast<uint16_t>(v));
        else
            PutU32(out, v);
    };
    const uint32_t t = terminator();
    put(RunFirst(r));
    put(RunLast(r));
    if (r < index_blocks_.size()) {
        put(index_blocks_[r]);
        put(RunLast(r + 1));
    } else if (loop_back && !index_blocks_.empty()) {
        put(index_blocks_[0]);
        put(RunLast(1));
    } else {
        put(t);
        put(t);
    }
    put(t);
    put(t);
    put(t);
    put(version_ == 2 ? 0xFDFF : 0x00FFFFFF);  // as saved by the word processor
    // `capacity` counts only the bytes after the fixed record.
    size_t limit = record_size() + capacity;
    if (unterminated) {
        const uint32_t filler = version_ == 2 ? 0x4242 : 0x42424242;
        while (out.size() + entry_size() <= limit) put(filler);
        return out;
    }
    for (const ChainTriple& c : triples) {
        put(c.key);
        put(c.attr_block);
        put(c.run_block);
    }
    put(t);
    for (uint32_t v : tail) put(v);
    if (!tail.empty()) put(t);
    if (out.size() > limit) throw WriterError("chain table does not fit after its index record");
    return out;
}

// Holes before an index block are listed too, as the range starts after RunLast. With 512-byte
// blocks, block_base 1536 gives base 3, so index block 4 with gap 1 yields 7 and 8.
std::vector<uint32_t> IndexChain::SkipList(uint32_t block_base) const {
    std::vector<uint32_t> out;
    uint32_t base = static_cast<uint16_t>(block_base / bs_);
    for (size_t r = 0; r < index_blocks_.size(); ++r) {
        uint32_t last = RunLast(r), first = RunFirst(r + 1);
        for (uint32_t b = last + 1; b < first; ++b) out.push_back(b + base);
    }
    return out;
}

}  // namespace ich6::writer
