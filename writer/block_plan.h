// Which block of a container holds what: the directory, index blocks and
// the blocks between runs (reserved by the caller's index placement), and
// the blocks the writer hands to the text, the lists and the streams.
#ifndef ICH6_WRITER_BLOCK_PLAN_H
#define ICH6_WRITER_BLOCK_PLAN_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "writer/layout.h"

namespace ich6::writer {

enum class BlockUse : uint8_t { kFree, kText, kAttr, kRun, kStream, kContinuation };

class BlockPlan {
public:
    BlockPlan(const IndexPlacement& placement, uint32_t directory_blocks);

    bool IsIndex(uint32_t b) const;
    bool IsGap(uint32_t b) const;      // a block between runs after an index block
    bool IsForeign(uint32_t b) const;  // a block the main document's reads step over
    bool Reserved(uint32_t b) const { return b < dir_blocks_ || IsIndex(b) || IsGap(b) || IsForeign(b); }
    BlockUse Use(uint32_t b) const { return b < uses_.size() ? uses_[b] : BlockUse::kFree; }
    bool Free(uint32_t b) const { return !Reserved(b) && Use(b) == BlockUse::kFree; }
    bool RangeFree(uint32_t b, uint32_t n) const;

    void Take(uint32_t b, BlockUse use);
    // Takes every block of [first, last] that is not reserved.
    void TakeRange(uint32_t first, uint32_t last, BlockUse use);
    uint32_t NextFree(uint32_t b) const;
    // First b' >= b with n free blocks in a row.
    uint32_t NextFreeRun(uint32_t b, uint32_t n) const;

    uint32_t last_used() const { return last_; }
    uint32_t directory_blocks() const { return dir_blocks_; }
    // The index blocks of a file whose blocks end at `last`: the periodic
    // ones up to it, the explicit ones wherever they are.
    std::vector<uint32_t> IndexBlocks(uint32_t last) const;
    uint16_t gap() const { return p_.gap; }
    // Periodic index blocks in [first, last] are left out (the attribute
    // lists need their blocks in a row); explicit ones stay.
    void SuppressPeriodic(uint32_t first, uint32_t last) { suppressed_.push_back({first, last}); }
    // Blocks of an embedded container that are skip-listed blocks of the
    // main document (ascending).
    void SetForeign(std::vector<uint32_t> foreign) { foreign_ = std::move(foreign); }
    uint32_t ForeignBefore(uint32_t b) const;  // foreign blocks below b
    // Consecutive foreign blocks right before b.
    uint32_t ForeignRunBefore(uint32_t b) const;
    // An index block the writer adds (after foreign blocks in the text area);
    // kept only while it lies within the file, like the periodic ones.
    void AddAutoIndex(uint32_t b) { auto_.insert(std::upper_bound(auto_.begin(), auto_.end(), b), b); }

private:
    IndexPlacement p_{};
    std::vector<uint32_t> at_{};
    uint32_t dir_blocks_;
    std::vector<BlockUse> uses_{};
    std::vector<std::pair<uint32_t, uint32_t>> suppressed_{};
    std::vector<uint32_t> foreign_{};
    std::vector<uint32_t> auto_{};
    bool Periodic(uint32_t b) const;
    uint32_t last_ = 0;
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_BLOCK_PLAN_H
