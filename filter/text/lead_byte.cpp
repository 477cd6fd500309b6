// IsLeadByte: whether a byte opens a double-byte character in one of the
// character sets the filter knows. Only the low eight bits of the byte count.
#include "text.h"

namespace ich6 {

namespace {

struct ByteRange {
    uint8_t first;
    uint8_t last;
};

bool InRanges(uint8_t b, const ByteRange* ranges, int count) {
    for (int i = 0; i < count; ++i) {
        if (b >= ranges[i].first && b <= ranges[i].last) return true;
    }
    return false;
}

}  // namespace

int IsLeadByte(uint32_t charSetId, uint32_t byte) {
    static constexpr ByteRange kShiftJis[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
    static constexpr ByteRange kGb2312[] = {{0xA1, 0xA9}, {0xB0, 0xF7}};
    static constexpr ByteRange kKsc5601[] = {{0xA1, 0xAC}, {0xB0, 0xC8}, {0xCA, 0xFD}};
    static constexpr ByteRange kBig5[] = {{0xA1, 0xC6}, {0xC9, 0xF9}};

    const uint8_t b = static_cast<uint8_t>(byte);
    switch (charSetId) {
        case ICH6_CS_SHIFT_JIS: return InRanges(b, kShiftJis, 2) ? 1 : 0;
        case ICH6_CS_GB2312: return InRanges(b, kGb2312, 2) ? 1 : 0;
        case ICH6_CS_KSC5601: return InRanges(b, kKsc5601, 3) ? 1 : 0;
        case ICH6_CS_BIG5: return InRanges(b, kBig5, 2) ? 1 : 0;
        default: return 0;  // unknown sets are read as single-byte text
    }
}

}  // namespace ich6
