// FontOverrideCode (0x11, u16 font number): names the font of the next plain
// character. The font itself is reported by that character's font selection;
// here only the font-derived attributes of a different current font end.
#include "../routines.h"
#include "text.h"

namespace ich6 {

void FontOverrideCode(uint16_t number, StreamData& sd) {
    SaveData& s = sd.save;
    const uint32_t key = InSubDocument(sd) ? KeyBase(sd) + number : number;
    s.FontOverride = key;
    if ((s.AttrFlags & kAttrFont2) != 0 && key != s.CurrentFont) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 0u, 0u);
        s.AttrFlags &= ~kAttrFont2;
    }
    if ((s.AttrFlags & kAttrFont3) != 0 && key != s.CurrentFont) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 0u, 0u);
        s.AttrFlags &= ~kAttrFont3;
    }
}

}  // namespace ich6
