// The reader's position arithmetic, as the writer must obey it: the
// block-aware read that steps over skip-listed blocks (file block numbers,
// compared in 16 bits), and the skip adjustment used for seeks. The writer
// places every byte that the reader reads through the block-aware read by
// running this model forward, so the two always agree.
#ifndef ICH6_WRITER_READING_RULES_H
#define ICH6_WRITER_READING_RULES_H

#include <cstdint>
#include <functional>
#include <vector>

namespace ich6::writer {

struct Chunk {
    uint32_t pos;  // file offset
    uint32_t len;
};

class SkipModel {
public:
    SkipModel(uint32_t block_size, std::vector<uint32_t> skip);

    uint32_t block_size() const { return bs_; }
    const std::vector<uint32_t>& skip() const { return skip_; }

    // The pieces of the file that a block-aware read of n bytes starting at
    // pos delivers, in order, and the position it leaves the stream at.
    // Returns false when the read would not deliver exactly n bytes (a
    // length past 16 bits in a single read, a block remainder beyond the
    // request after the 16-bit block counter wrapped).
    bool Read(uint32_t pos, uint32_t n, std::vector<Chunk>* chunks, uint32_t* end) const;

    // The reader's skip adjustment of the span [start, start + length):
    // bytes of skip-listed blocks inside it; *holes gets their number.
    uint32_t SkipAdjust(uint32_t start, uint32_t length, uint32_t* holes = nullptr) const;

    // True when a skip-listed block starts at a file offset in [from, to].
    bool SkipStartIn(uint32_t from, uint32_t to) const;
    // The first skip-listed block start at or after pos (beyond any file
    // offset when there is none).
    uint64_t NextSkipStart(uint32_t pos) const;

private:
    bool Listed16(uint32_t k) const;

    uint32_t bs_;
    std::vector<uint32_t> skip_{};      // ascending, as the reader builds it
    std::vector<uint16_t> listed16_{};  // sorted low 16 bits, for the read's comparison
    bool below16_ = true;               // every listed block below 65536
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_READING_RULES_H
