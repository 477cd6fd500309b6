// IsLeadByte: whether a byte opens a double-byte character in one of the
// character sets the filter knows. Only the low eight bits of the byte count.
#include "format/char_sets.h"

namespace ich6 {

int IsLeadByte(uint32_t charSetId, uint32_t byte) {
    return OpensDoubleByte(charSetId, static_cast<uint8_t>(byte)) ? 1 : 0;
}

}  // namespace ich6
