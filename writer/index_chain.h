// The chain of index records: the root record after the file header and one
// record at the start of every index block, each naming its run of blocks
// and the next index block, followed by its chain table (where the
// attribute lists continue). Also the skip list the reader derives from it.
#ifndef ICH6_WRITER_INDEX_CHAIN_H
#define ICH6_WRITER_INDEX_CHAIN_H

#include <cstdint>
#include <vector>

#include "writer/le_bytes.h"

namespace ich6::writer {

struct ChainTriple {
    uint32_t key;         // a text block right after a run-length list block
    uint32_t attr_block;  // the next attribute value list block
    uint32_t run_block;   // the next run-length list block
};

class IndexChain {
public:
    // index_blocks ascending, each >= 1; `gap` blocks between runs follow
    // each index block; the last run ends at `last_block`.
    IndexChain(uint16_t version, uint32_t block_size, std::vector<uint32_t> index_blocks, uint16_t gap,
               uint32_t last_block);
    // Runs that end `holes_before[i]` blocks before index block i (blocks
    // that belong to no run: another document's, inside an embedded one).
    void SetHolesBefore(std::vector<uint32_t> holes_before) { holes_before_ = std::move(holes_before); }

    size_t record_count() const { return index_blocks_.size() + 1; }  // root + one per index block
    uint32_t record_size() const { return version_ == 2 ? 16 : 32; }
    uint32_t entry_size() const { return version_ == 2 ? 2 : 4; }
    uint32_t terminator() const { return version_ == 2 ? 0xFFFF : 0xFFFFFFFF; }
    const std::vector<uint32_t>& index_blocks() const { return index_blocks_; }

    // Record r (0 = root) governs the blocks from its run's first block up to
    // the next index block.
    uint32_t RunFirst(size_t r) const;
    uint32_t RunLast(size_t r) const;
    // The record in hand when the reader's text window meets block b.
    size_t RecordFor(uint32_t b) const;

    // Record r with its chain table (triples, terminator, then `tail`
    // entries). `loop_back` makes the last record point at the first index
    // block again; `unterminated` fills `capacity` bytes with entries that
    // are neither keys nor the terminator.
    Bytes Encode(size_t r, const std::vector<ChainTriple>& triples, const std::vector<uint32_t>& tail,
                 uint32_t capacity, bool loop_back, bool unterminated) const;

    // The skip list the reader's section start builds for a main document
    // whose block 0 lies at block_base: file block numbers, ascending.
    std::vector<uint32_t> SkipList(uint32_t block_base) const;

private:
    uint16_t version_;
    uint32_t bs_;
    std::vector<uint32_t> index_blocks_{};
    uint16_t gap_;
    uint32_t last_block_;
    std::vector<uint32_t> holes_before_{};
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_INDEX_CHAIN_H
