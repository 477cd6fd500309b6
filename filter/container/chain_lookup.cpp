// The chain table behind an index record: groups of three entries (block
// k, then the next attribute value block and the next run-length block once
// the reading reaches k), ended by a terminator.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {
constexpr uint32_t kTableBytes = 512;
}

void ChainLookup(uint32_t key, StreamData& sd, uint32_t* attrBlock, uint32_t* runBlock) {
    *attrBlock = 0xFFFF;
    *runBlock = 0xFFFF;
    SaveData& s = sd.save;
    // The width follows the main document, also inside a sub-document.
    const uint16_t version = FormatVersion(MainDoc(sd).header);
    const uint32_t width = version == 3 ? 4 : 2;
    const uint32_t terminator = version == 3 ? 0xFFFFFFFFu : version == 2 ? 0xFFFFu : 0u;

    uint8_t table[kTableBytes];
    std::memset(table, 0, sizeof(table));
    StreamSeek(sd, s.chainTablePos, ICH6_SEEK_SET);
    uint16_t got = 0;
    StreamRead(sd, table, kTableBytes, &got);
    // Only whole entries of what was read are looked at; a table that shows
    // neither the key nor its end there reads as ended.
    const uint32_t entries = (got < kTableBytes ? got : kTableBytes) / width;
    auto entry = [&](uint32_t i) -> uint32_t {
        if (version != 2 && version != 3) return 0;
        const uint8_t* p = table + i * width;
        return width == 4 ? LeU32(p) : LeU16(p);
    };
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t v = entry(i);
        if (v == terminator) return;
        if (v == key) {
            if (i + 2 >= entries) return;
            *attrBlock = entry(i + 1);
            *runBlock = entry(i + 2);
            s.chainTablePos += (i + 3) * width;
            return;
        }
    }
}

}  // namespace ich6
