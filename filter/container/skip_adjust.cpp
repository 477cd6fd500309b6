// SkipAdjust: the bytes of skip-listed blocks inside a span of the file, so
// that offsets and relative seeks over data that index blocks interrupt can
// be corrected.
#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

// The first entry whose block starts at or after `start` (products in
// 32 bits, as everywhere in file positions). The list ascends, so while the
// products cannot wrap (blocks below 2^32 / block size, every block of a
// real file) this is a binary search; entries above that, which only a
// hostile chain can add, are looked at one by one as the products come.
uint16_t FirstAtOrAfter(const SkipList& list, uint32_t bs, uint32_t start) {
    if (bs == 0) return start == 0 ? 0 : list.count;  // every block "starts" at 0
    const uint32_t limit = 0xFFFFFFFFu / bs;
    uint32_t lo = 0, hi = list.count;  // entries [0, hi) are at most limit
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (list.entries[mid] <= limit)
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint32_t exact = lo;
    lo = 0;
    hi = exact;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (list.entries[mid] * bs < start)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t j = lo;
    if (j == exact) {
        while (j < list.count && list.entries[j] * bs < start) ++j;
    }
    return static_cast<uint16_t>(j);
}

}  // namespace

SkippedBlocks CountSkippedBlocks(const FileHeader& header, uint32_t start, uint32_t length, const SkipList& list) {
    const SkippedBlocks none{0, 0};
    if (list.count == 0 || list.entries == nullptr) return none;
    const uint32_t bs = BlockSize(header);
    const uint32_t end = start + length;
    if (end < list.entries[0] * bs) return none;
    const uint16_t j = FirstAtOrAfter(list, bs, start);
    if (j == list.count) return none;
    if (end <= list.entries[j] * bs) return none;
    uint16_t holes = 1;
    uint32_t extra = bs;
    for (uint16_t i = static_cast<uint16_t>(j + 1); i < list.count && list.entries[i] * bs < end + extra; ++i) {
        ++holes;
        extra += bs;
    }
    return {extra, holes};
}

uint32_t SkipAdjust(const FileHeader& header, uint32_t start, uint32_t length, bool startGiven, StreamData& sd) {
    if (sd.skip.count == 0 || sd.skip.entries == nullptr) return 0;  // hole record left as it is
    if (!startGiven) start = StreamTell(sd);
    const SkippedBlocks counted = CountSkippedBlocks(header, start, length, sd.skip);
    sd.save.hole = HoleRecord{0, counted.holes};
    return counted.bytes;
}

}  // namespace ich6
