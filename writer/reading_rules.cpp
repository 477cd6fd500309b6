/*
 * Replays the reader's arithmetic over the list of skipped blocks, so that a placement computed
 * here matches what the reader will fetch. The constructor derives a sorted table of low halves
 * for the block-by-block walk and a flag that permits a shortcut past it. Reads and seeks are
 * modelled apart, because a read tests 16-bit block numbers while the adjustment compares whole
 * offsets.
 */
#include "writer/reading_rules.h"

#include <algorithm>
#include <limits>

namespace ich6::writer {

SkipModel::SkipModel(uint32_t block_size, std::vector<uint32_t> skip) : bs_(block_size), skip_(std::move(skip)) {
    // Cutting to 16 bits can break the order (65538 becomes 2), so the copy is sorted again for
    // the binary search.
    for (uint32_t s : skip_) listed16_.push_back(static_cast<uint16_t>(s));
    std::sort(listed16_.begin(), listed16_.end());
    below16_ = skip_.empty() || skip_.back() <= 0xFFFF;
}

bool SkipModel::Listed16(uint32_t k) const {
    return std::binary_search(listed16_.begin(), listed16_.end(), static_cast<uint16_t>(k));
}

// With 512-byte blocks and block 2 listed, 600 bytes from 1000 come as 24 at 1000, 512 at 1536 and
// 64 at 2048, ending at 2112.
bool SkipModel::Read(uint32_t pos, uint32_t n, std::vector<Chunk>* chunks, uint32_t* end) const {
    auto put = [&](uint32_t p, uint32_t l) {
        if (chunks && l) chunks->push_back({p, l});
    };
    if (pos == 0 || bs_ == 0) {
        if (n > 0xFFFF) return false;
        put(pos, n);
        *end = pos + n;
        return true;
    }
    uint32_t k = pos / bs_;
    uint32_t next = static_cast<uint32_t>(static_cast<uint16_t>(k + 1)) * bs_;
    if (next > pos + n) {
        if (n > 0xFFFF) return false;
        put(pos, n);
        *end = pos + n;
        return true;
    }
    uint32_t first = static_cast<uint16_t>(next - pos);
    if (first > n) return false;
    put(pos, first);
    uint32_t cur = pos + first;
    uint32_t remaining = n - first;
    if (!chunks && remaining > 0 && below16_) {
        // Where the read ends without going block by block: the block of
        // its last byte is the m-th unlisted one after block k. Below block
        // 65536, and with every listed block there, the 16-bit comparison
        // is the plain one.
        const uint64_t m = (uint64_t{remaining} + bs_ - 1) / bs_;
        uint64_t last = k + m;
        // Passing a listed block moves the end on by one, which can bring the next into range;
        // repeats count once.
        for (auto it = std::upper_bound(skip_.begin(), skip_.end(), k); it != skip_.end() && *it <= last; ++it)
            if (it == skip_.begin() || *it != *(it - 1)) ++last;
        // Past block 65535 a number can match a listed one by its low half alone, so the walk
        // below decides.
        if (last <= 0xFFFF) {
            *end = static_cast<uint32_t>(last * bs_ + (remaining - (m - 1) * bs_));
            return true;
        }
    }
    while (remaining > 0) {
        ++k;
        if (Listed16(k)) {
            cur += bs_;
            continue;
        }
        uint32_t l = std::min(bs_, remaining);
        put(cur, l);
        cur += l;
        remaining -= l;
    }
    *end = cur;
    return true;
}

uint32_t SkipModel::SkipAdjust(uint32_t start, uint32_t length, uint32_t* holes) const {
    if (holes) *holes = 0;
    if (skip_.empty()) return 0;
    uint32_t end = start + length;
    if (end < skip_[0] * bs_) return 0;
    // The list ascends; while the products cannot wrap this is a search.
    size_t j = 0;
    if (bs_ != 0 && skip_.back() <= 0xFFFFFFFFu / bs_)
        j = static_cast<size_t>(std::lower_bound(skip_.begin(), skip_.end(), (uint64_t{start} + bs_ - 1) / bs_) -
                                skip_.begin());
    while (j < skip_.size() && skip_[j] * bs_ < start) ++j;
    if (j == skip_.size()) return 0;
    if (end <= skip_[j] * bs_) return 0;
    uint32_t count = 1, extra = bs_;
    // Holes lengthen the span: with 512-byte blocks 2 and 3 listed, 500 bytes from 600 end at
    // 1100, but the first hole moves that to 1612, past block 3 at 1536.
    for (size_t i = j + 1; i < skip_.size() && skip_[i] * bs_ < end + extra; ++i) {
        ++count;
        extra += bs_;
    }
    if (holes) *holes = count;
    return extra;
}

bool SkipModel::SkipStartIn(uint32_t from, uint32_t to) const {
    uint64_t s = NextSkipStart(from);
    return s <= to;
}

uint64_t SkipModel::NextSkipStart(uint32_t pos) const {
    if (bs_ == 0) return std::numeric_limits<uint64_t>::max();
    uint64_t k = (static_cast<uint64_t>(pos) + bs_ - 1) / bs_;
    auto it = std::lower_bound(skip_.begin(), skip_.end(), k);
    if (it == skip_.end()) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(*it) * bs_;
}

}  // namespace ich6::writer
