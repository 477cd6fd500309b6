// The character sets a document's text and stored header texts are in, as
// far as telling single from double bytes goes: used by the text
// interpreter and by the layout records alike.
#ifndef ICH6_FILTER_FORMAT_CHAR_SETS_H
#define ICH6_FILTER_FORMAT_CHAR_SETS_H

#include <stdint.h>

#include "host/host_abi.h"

namespace ich6 {

// Whether a byte opens a double-byte character in one of the character sets
// the filter knows; unknown sets are read as single-byte text.
constexpr bool OpensDoubleByte(uint32_t charSetId, uint8_t b) {
    switch (charSetId) {
        case ICH6_CS_SHIFT_JIS: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case ICH6_CS_GB2312: return (b >= 0xA1 && b <= 0xA9) || (b >= 0xB0 && b <= 0xF7);
        case ICH6_CS_KSC5601: return (b >= 0xA1 && b <= 0xAC) || (b >= 0xB0 && b <= 0xC8) || (b >= 0xCA && b <= 0xFD);
        case ICH6_CS_BIG5: return (b >= 0xA1 && b <= 0xC6) || (b >= 0xC9 && b <= 0xF9);
        default: return false;
    }
}
// 1 or 0, for the byte's low eight bits.
int IsLeadByte(uint32_t charSetId, uint32_t byte);

}  // namespace ich6

#endif  // ICH6_FILTER_FORMAT_CHAR_SETS_H
