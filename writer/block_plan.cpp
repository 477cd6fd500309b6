/*
 * Keeps the account of which blocks are reserved and which are handed out. Reservations are
 * computed from the index placement on each query, while uses are stored by Take. The lists of
 * explicit, automatic and foreign blocks are searched by bisection and have to stay sorted.
 */
#include "writer/block_plan.h"

#include <algorithm>

#include "writer/writer_error.h"

namespace ich6::writer {

BlockPlan::BlockPlan(const IndexPlacement& placement, uint32_t directory_blocks)
    : p_(placement), at_(placement.at), dir_blocks_(directory_blocks) {
    if (p_.every == 1) throw WriterError("index every: the period must be at least 2");
    // Period 4 with gap 3 would reserve 4, then 5 to 7, then 8 again.
    if (p_.every && p_.every <= p_.gap + 1u) throw WriterError("index every: no block is left between the runs");
    std::sort(at_.begin(), at_.end());
    at_.erase(std::unique(at_.begin(), at_.end()), at_.end());
    // Queries at_, so it has to follow the sort.
    for (uint32_t b = 0; b < dir_blocks_; ++b)
        if (IsIndex(b) || IsGap(b))
            throw WriterError("an index block falls on the directory (block " + std::to_string(b) + ")");
}

bool BlockPlan::Periodic(uint32_t b) const {
    if (!p_.every || b % p_.every != 0) return false;
    for (auto [first, last] : suppressed_)
        if (b >= first && b <= last) return false;
    return true;
}

bool BlockPlan::IsIndex(uint32_t b) const {
    if (b == 0) return false;
    if (Periodic(b)) return true;
    return std::binary_search(at_.begin(), at_.end(), b) || std::binary_search(auto_.begin(), auto_.end(), b);
}

bool BlockPlan::IsForeign(uint32_t b) const { return std::binary_search(foreign_.begin(), foreign_.end(), b); }

uint32_t BlockPlan::ForeignBefore(uint32_t b) const {
    // With foreign blocks 3, 4 and 9, the answer for 9 is 2.
    return static_cast<uint32_t>(std::lower_bound(foreign_.begin(), foreign_.end(), b) - foreign_.begin());
}

uint32_t BlockPlan::ForeignRunBefore(uint32_t b) const {
    uint32_t n = 0;
    while (n < b && IsForeign(b - 1 - n)) ++n;
    return n;
}

bool BlockPlan::IsGap(uint32_t b) const {
    // The test b > d keeps b - d at 1 or more, as block 0 is never an index block.
    for (uint32_t d = 1; d <= p_.gap; ++d)
        if (b > d && IsIndex(b - d)) return true;
    return false;
}

bool BlockPlan::RangeFree(uint32_t b, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i)
        if (!Free(b + i)) return false;
    return true;
}

void BlockPlan::Take(uint32_t b, BlockUse use) {
    if (!Free(b)) throw WriterError("internal: block " + std::to_string(b) + " taken twice");
    // Grows by half as much again, so that taking blocks one by one doesn't resize each time.
    if (uses_.size() <= b) uses_.resize(static_cast<size_t>(b) + 1 + uses_.size() / 2, BlockUse::kFree);
    uses_[b] = use;
    last_ = std::max(last_, b);
}

void BlockPlan::TakeRange(uint32_t first, uint32_t last, BlockUse use) {
    for (uint32_t b = first; b <= last; ++b)
        if (!Reserved(b)) Take(b, use);
    // Counts the end of the range even when that block is reserved and was not taken.
    last_ = std::max(last_, last);
}

uint32_t BlockPlan::NextFree(uint32_t b) const {
    while (!Free(b)) ++b;
    return b;
}

uint32_t BlockPlan::NextFreeRun(uint32_t b, uint32_t n) const {
    for (;;) {
        b = NextFree(b);
        uint32_t i = 0;
        while (i < n && Free(b + i)) ++i;
        if (i == n) return b;
        // Block b + i is the one in the way, so the search resumes behind it.
        b += i + 1;
        // With periodic index blocks alone a longer run never comes: period 8 and gap 1 leave 6 in
        // a row.
        if (p_.every && suppressed_.empty() && at_.empty() && n > p_.every - 1u - p_.gap)
            throw WriterError("no run of " + std::to_string(n) + " free blocks between index blocks");
    }
}

std::vector<uint32_t> BlockPlan::IndexBlocks(uint32_t last) const {
    std::vector<uint32_t> out;
    if (p_.every)
        for (uint32_t b = p_.every; b <= last; b += p_.every)
            if (Periodic(b)) out.push_back(b);
    for (uint32_t b : at_) out.push_back(b);
    for (uint32_t b : auto_)
        if (b <= last) out.push_back(b);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace ich6::writer
