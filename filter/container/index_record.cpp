// Index records: four (first, last) pairs of block numbers, 16-bit in
// version 2 and 32-bit in version 3.
#include <cstring>

#include "container/container.h"

namespace ich6 {

bool ReadIndexRecord(const FileHeader& header, StreamData& sd) {
    const uint16_t version = FormatVersion(header);
    if (version != 2 && version != 3) return false;
    const uint32_t width = version == 3 ? 4 : 2;
    // A buffer of its own: the record may be met in the middle of a text
    // window, which lives in the work buffer.
    uint8_t rec[32];
    // Bytes the file does not deliver read as 0xFF, so an unreadable record
    // ends the chain instead of pointing at block 0.
    std::memset(rec, 0xFF, sizeof(rec));
    uint8_t got[32];
    uint32_t n = ReadBlocks(got, 8 * width, sd);
    std::memcpy(rec, got, n < sizeof(rec) ? n : sizeof(rec));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 2; ++j) {
            const uint8_t* p = rec + (i * 2 + j) * width;
            sd.save.indexPairs[i][j] = width == 4 ? LeU32(p) : LeU16(p);
        }
    }
    sd.save.indexPairCursor = 0;
    return n == 8 * width;
}

}  // namespace ich6
