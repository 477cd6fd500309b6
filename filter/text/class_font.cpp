// Font selection by character class: each style names one font per class
// (double-byte, 0xA1..0xFE, other single bytes, digits 0..8). A font
// override from the text takes the place of the class font for one
// character. Two bits of a font key stand for attributes (8, 2) and (8, 3),
// which ApplyFontStyle switches with the font unless the run switched them.
#include <utility>

#include "../routines.h"
#include "container/container.h"
#include "text.h"

namespace ich6 {

namespace {

constexpr uint32_t kRowFields = 5;  // style key, fonts of classes 0..3

// Rows of the style font table that are both counted and allocated.
uint32_t UsableRows(const StyleFontTable& styles, uint32_t counted) {
    if (styles.rows == nullptr || styles.handle == 0) return 0;
    return counted < styles.capacity ? counted : styles.capacity;
}

// The row of the paragraph style; a style without a row of its own takes
// the fonts of row 0, the document's base paragraph style, which every
// style's fonts are derived from. Null only when no row can be read.
const uint32_t* StyleRow(FontTables& fonts, uint32_t counted, uint32_t styleKey) {
    const uint32_t rows = UsableRows(fonts.styles, counted);
    if (rows == 0) return nullptr;
    const uint32_t i = FindStyleRow(fonts, rows, styleKey);
    return i != kKeyAbsent ? fonts.styles.rows + i * kRowFields : fonts.styles.rows;
}

bool DocumentHasFont(FontTables& fonts, uint32_t key) {
    const FontKeyTable& keys = fonts.keys;
    if (keys.entries == nullptr || keys.handle == 0) return false;
    const uint32_t count = keys.count < keys.capacity ? keys.count : keys.capacity;
    return HoldsFontKey(fonts, count, key);
}

// The font-derived attributes of a font key the FontKeyTable holds.
void SwitchFontAttributes(uint32_t fontKey, StreamData& sd) {
    SaveData& s = sd.save;
    if ((s.AttrFlags & kAttrRun2) == 0) {
        if ((fontKey & kFontKeyBit2) != 0) {
            Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 1u, 0u);
            s.AttrFlags |= kAttrFont2;
        } else if ((s.AttrFlags & kAttrFont2) != 0) {
            Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 0u, 0u);
            s.AttrFlags &= ~kAttrFont2;
        }
    }
    if ((s.AttrFlags & kAttrRun3) != 0) return;
    if ((fontKey & kFontKeyBit3) != 0) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 1u, 0u);
        s.AttrFlags |= kAttrFont3;
    } else if ((s.AttrFlags & kAttrFont3) != 0) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 0u, 0u);
        s.AttrFlags &= ~kAttrFont3;
    }
}

// Steps 1 and 2 of a selection: true when they settled it (no table, or
// the override font reported).
bool SelectOverrideFont(StreamData& sd) {
    SaveData& s = sd.save;
    if (s.styleFontCount == 0) return true;
    if (s.FontOverride == 0) return false;
    if (s.FontOverride == s.CurrentFont && s.FontClass != -1) {
        s.FontOverride = 0;
        return true;
    }
    if ((s.FontOverride & kFontKeyBit2) != 0) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 1u, 0u);
        s.AttrFlags |= kAttrFont2;
    }
    if ((s.FontOverride & kFontKeyBit3) != 0) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 1u, 0u);
        s.AttrFlags |= kAttrFont3;
    }
    Out<kRoutineSelectFont>(sd, s.FontOverride);
    s.FontClass = -1;
    s.CurrentFont = s.FontOverride;
    return true;
}

void ReportClassFont(uint8_t cls, uint32_t font, StreamData& sd) {
    SaveData& s = sd.save;
    Out<kRoutineSelectFont>(sd, font);
    s.FontClass = cls;
    s.CurrentFont = font;
}

// Makes the memo hold the current paragraph style: the entry before it when
// that holds the style, else the style's row looked up; false when no row
// can be read (nothing is then selected, as without the memo).
bool FillClassFontMemo(DocState& doc, const StreamData& sd, ClassFontMemo& memo) {
    ClassFontEntry& now = memo;
    if (MemoHoldsStyle(memo.previous, sd.save)) {
        std::swap(now, memo.previous);
        return true;
    }
    const uint32_t* row = StyleRow(doc.fonts, sd.save.styleFontCount, sd.save.ParagraphStyle);
    if (row == nullptr) return false;
    memo.previous = now;
    memo.styleKey = sd.save.ParagraphStyle;
    memo.styleFontCount = sd.save.styleFontCount;
    memo.held = 0;
    memo.plain = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        memo.font[c] = row[1 + c];
        if (DocumentHasFont(doc.fonts, memo.font[c])) memo.held = static_cast<uint8_t>(memo.held | (1u << c));
        if ((memo.font[c] & (kFontKeyBit2 | kFontKeyBit3)) == 0)
            memo.plain = static_cast<uint8_t>(memo.plain | (1u << c));
    }
    memo.ready = true;
    return true;
}

}  // namespace

void SelectClassFont(DocState& doc, uint8_t cls, StreamData& sd) {
    ClassFontMemo memo{};
    SelectClassFontFromMemo(doc, cls, sd, memo);
}

void SelectClassFontFromMemo(DocState& doc, uint8_t cls, StreamData& sd, ClassFontMemo& memo) {
    SaveData& s = sd.save;
    if (s.styleFontCount == 0 || (s.FontOverride != 0 && SelectOverrideFont(sd)) || cls > 3) return;
    if (!MemoHoldsStyle(memo, s) && !FillClassFontMemo(doc, sd, memo)) return;
    const uint32_t font = memo.font[cls];
    if ((memo.held & (1u << cls)) != 0) SwitchFontAttributes(font, sd);
    ReportClassFont(cls, font, sd);
}

void ApplyFontStyle(DocState& doc, uint32_t fontKey, StreamData& sd) {
    if (DocumentHasFont(doc.fonts, fontKey)) SwitchFontAttributes(fontKey, sd);
}

}  // namespace ich6
