// SkipAdjust: the bytes of skip-listed blocks inside a span of the file, so
// that offsets and relative seeks over data that index blocks interrupt can
// be corrected.
#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

uint16_t SkipAdjust(const DocState& doc, uint32_t start, uint32_t length, bool startGiven,
                    StreamData& sd) {
    const SkipList& list = sd.skip;
    if (list.count == 0 || list.entries == nullptr) return 0;
    SaveData& s = sd.save;
    s.holeFirst = 0;
    s.holeCount = 0;
    const uint32_t bs = BlockSize(doc);
    if (!startGiven) start = StreamTell(sd);
    const uint32_t end = start + length;
    if (end < list.entries[0] * bs) return 0;
    uint16_t j = 0;
    while (j < list.count && list.entries[j] * bs < start) ++j;
    if (j == list.count) return 0;
    if (end <= list.entries[j] * bs) return 0;
    uint16_t holes = 1;
    uint32_t extra = bs;
    for (uint16_t i = static_cast<uint16_t>(j + 1);
         i < list.count && list.entries[i] * bs < end + extra; ++i) {
        ++holes;
        extra += bs;
    }
    s.holeCount = holes;
    return static_cast<uint16_t>(extra);
}

}  // namespace ich6
