// Text and character formatting: code conversion, the text record
// interpreter and its codes, records, attribute runs and class fonts.
#ifndef ICH6_FILTER_TEXT_H
#define ICH6_FILTER_TEXT_H

#include "../ich6.h"
#include "../routines.h"
#include "format/char_sets.h"

namespace ich6 {

// ---- character code conversion ------------------------------------------
uint16_t LookupExtChar(uint32_t table, uint16_t key);
// Offsets inside Ich6Init.
constexpr int kRuledLineRow84 = 84;
constexpr int kRuledLineSingle = 99;

// ---- the interpreter -------------------------------------------------------
// 1: went as far as the buffer allows; 0: stopped at the host's request.
// *consumed is always written.
int32_t InterpretText(DocState& doc, const uint8_t* text, uint32_t length, uint32_t* consumed, StreamData& sd);
struct ClassFontMemo;
// The same with the class fonts looked up by earlier buffers of one read.
int32_t InterpretText(DocState& doc, const uint8_t* text, uint32_t length, uint32_t* consumed, StreamData& sd,
                      ClassFontMemo& fonts);

// ---- codes (the interpreter's steps for 0xFE, 0x11, 0x12) ----------------
// Returns true when the host asked to stop (main document only).
bool BreakCode(uint8_t letter, StreamData& sd);
void FontOverrideCode(uint16_t number, StreamData& sd);
void CharAttributeCode(uint8_t a, uint8_t b, StreamData& sd);

// ---- records (0x1F and 0x1E) -------------------------------------------
// Each handles the record starting at text[pos] in a buffer of `length`
// bytes. Returns the number of bytes the record consumes (always at least
// 1, so the interpreter always moves on), or -1 when the record is not
// wholly in the buffer and must be presented again in the next one.
int32_t ParagraphRecord(DocState& doc, const uint8_t* text, uint32_t pos, uint32_t length, StreamData& sd);
int32_t BlockRecord(DocState& doc, const uint8_t* text, uint32_t pos, uint32_t length,
                    StreamData& sd);  // BlockRecord and BlockContentRecord

// ---- attribute runs ---------------------------------------------------------
// AttrFlags bits: which character attributes the interpreter switched on.
enum : uint32_t {
    kAttrFont2 = 0x1,          // (8, 2) on because of the current font
    kAttrFont3 = 0x2,          // (8, 3) on because of the current font
    kAttrRun2 = 0x4,           // (8, 2) on because of the run's attribute value
    kAttrRun3 = 0x8,           // (8, 3) on because of the run's attribute value
    kAttrOneChar11 = 0x20,     // one-character attribute (8, 11) awaiting its closing
    kAttrOneCharSize = 0x100,  // one-character size awaiting its closing
};
// Length of the current run (interpreter entry). The main text's position
// stays; in the secondary text the record is taken and the position moves
// on, as every read of that table does.
uint32_t CurrentRunLength(DocState& doc, StreamData& sd);
uint32_t NextAttributeRun(DocState& doc, StreamData& sd);
void ApplyAttributeValue(DocState& doc, StreamData& sd);
void EndOneCharAttributes(StreamData& sd);

// ---- class fonts -------------------------------------------------------------
void SelectClassFont(DocState& doc, uint8_t cls, StreamData& sd);
// What SelectClassFont looked up for one paragraph style.
struct ClassFontEntry {
    bool ready;  // fonts and held filled for styleKey and styleFontCount
    uint32_t styleKey;
    uint32_t styleFontCount;
    uint32_t font[4];  // the style's font of each class
    uint8_t held;      // bit c: class c's font is in the FontKeyTable
    uint8_t plain;     // bit c: class c's font carries neither attribute bit
};
// The entry of the paragraph style in hand and the one of the style before
// it, which the text mostly goes back to (a paragraph of another style, then
// a break that re-announces the base style). Kept by a caller that selects
// fonts again and again while the style font table and the FontKeyTable
// cannot change (the text pump, for one read call). Zeroed to start.
struct ClassFontMemo : ClassFontEntry {
    ClassFontEntry previous;
};
// Bits of a font key that stand for attributes (8, 2) and (8, 3).
constexpr uint32_t kFontKeyBit2 = 0x2;
constexpr uint32_t kFontKeyBit3 = 0x1;
inline bool MemoHoldsStyle(const ClassFontEntry& memo, const SaveData& s) {
    return memo.ready && memo.styleKey == s.ParagraphStyle && memo.styleFontCount == s.styleFontCount;
}
// The whole selection, filling the memo when it does not hold the style.
void SelectClassFontFromMemo(DocState& doc, uint8_t cls, StreamData& sd, ClassFontMemo& memo);
// The case that runs at nearly every change of class: the memo holds the
// style, no override waits, and the class's font switches no attribute (it
// is not in the FontKeyTable, or it carries neither attribute bit while
// neither attribute is on because of a font), so the selection is routine
// 31 alone, then the class and the font noted. Bit c: class c.
inline uint32_t ClassesByRoutineAlone(const ClassFontMemo& memo, const SaveData& s) {
    if (s.FontOverride != 0 || s.styleFontCount == 0 || !MemoHoldsStyle(memo, s)) return 0;
    const uint32_t plainSwitchesNothing = (s.AttrFlags & (kAttrFont2 | kAttrFont3)) == 0 ? memo.plain : 0u;
    return (~static_cast<uint32_t>(memo.held) | plainSwitchesNothing) & 0xFu;
}
inline void SelectClassFont(DocState& doc, uint8_t cls, StreamData& sd, ClassFontMemo& memo) {
    SaveData& s = sd.save;
    if (cls <= 3 && (ClassesByRoutineAlone(memo, s) >> cls & 1) != 0) {
        const uint32_t font = memo.font[cls];
        Out<kRoutineSelectFont>(sd, font);
        s.FontClass = cls;
        s.CurrentFont = font;
        return;
    }
    SelectClassFontFromMemo(doc, cls, sd, memo);
}
void ApplyFontStyle(DocState& doc, uint32_t fontKey, StreamData& sd);

}  // namespace ich6

#endif  // ICH6_FILTER_TEXT_H
