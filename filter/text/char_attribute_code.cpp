// CharAttributeCode (0x12, a, b): an attribute for the next plain character
// only; EndOneCharAttributes closes it after that character.
#include "../routines.h"
#include "text.h"

namespace ich6 {

void CharAttributeCode(uint8_t a, uint8_t b, StreamData& sd) {
    SaveData& s = sd.save;
    if (a == 0x11) {
        // Attribute (8, 11), whatever b holds.
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_EMPHASIS, 1u, 0u);
        s.AttrFlags |= kAttrOneChar11;
    } else if (a == 0x22) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_SIZE, 0x180u, 0u, 0u);
        s.AttrFlags |= kAttrOneCharSize;
    } else if (b >= 0x80) {
        // Size in the low 12 bits of v = a + b * 256, scaled by 1.44.
        const uint32_t w = (static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8)) & 0x0FFF;
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_SIZE, w * 1440u / 1000u, 0u, 0u);
        s.AttrFlags |= kAttrOneCharSize;
    }
}

}  // namespace ich6
