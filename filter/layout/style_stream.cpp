// The style stream's style list: every style of the document as a style
// definition based on the base paragraph style, and its row in the style
// font table.
#include "container/container.h"
#include "layout/layout.h"
#include "routines.h"

namespace ich6 {

namespace {

constexpr uint32_t kCountOffset = 30;
constexpr uint32_t kValuesOffset = 40;
constexpr uint32_t kEntrySize = 128;
// Entry offsets are 16-bit quantities: an entry that does not end within
// the first 64 KiB of the body has no offset of its own, so the style list
// is read no further than that.
constexpr uint32_t kStyleListReach = 0x10000;

uint32_t StyleColour(uint8_t index, bool* known) {
    static constexpr uint32_t kColours[7] = {0x000000, 0xFF0000, 0x0000FF, 0xFF00FF, 0x00FF00, 0xFFFF00, 0x00FFFF};
    *known = index < 7;
    return *known ? kColours[index] : 0;
}

void ReportStyle(const uint8_t* e, uint32_t key, uint32_t base, FontTables& fonts, StreamData& sd) {
    BeginStyleDefinition(key, 1u, base, sd);

    switch (LeU16(e + 34)) {  // line spacing
        case 1: Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_PERCENT, 180u, 0u); break;
        case 2: Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_PERCENT, 160u, 0u); break;
        case 3: Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_PERCENT, 120u, 0u); break;
        case 4: Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_PERCENT, 80u, 0u); break;
        case 5: Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_PERCENT, 60u, 0u); break;
        case 7:
            Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_MILLIMETRES, MmTwips(LeU16(e + 36)), 0u);
            break;
        default: break;
    }

    const uint32_t a = e[38], b = e[39], c = e[41];
    const uint32_t n = a != 0 ? 256u - a : 0u;
    if (b != 0 || c != 0 || n != 0) Out<kRoutineParagraphValues>(sd, 104u, b / 2, c / 2, (n + b) / 2);

    switch (e[42]) {  // alignment
        case 0: Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_LEFT, 0u, 0u); break;
        case 4: Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_CENTRE, 0u, 0u); break;
        case 8: Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_RIGHT, 0u, 0u); break;
        default: break;
    }

    Out<kRoutineParagraphValues>(sd, 103u, static_cast<uint32_t>(e[45] / 2), 0u, 0u);
    Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_SIZE, static_cast<uint32_t>(IntTwips(LeU16(e + 46))), 0u, 0u);
    if (e[50] != 0) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_UNDERLINE, 1u, 0u);
    if (e[51] != 0) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_STRIKE, 1u, 0u);
    bool known = false;
    const uint32_t colour = StyleColour(e[54], &known);
    if (known) Out<kRoutineColour>(sd, 0u, colour);
    if ((e[58] & 0x1) != 0) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 1u, 0u);
    if ((e[58] & 0x2) != 0) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 1u, 0u);

    EndStyleDefinition(sd);
    AppendStyleFontRow(fonts, base + LeU16(e + 66), base + LeU16(e + 68), base + LeU16(e + 70), base + LeU16(e + 72),
                       key, sd);
}

void StyleListRecord(FontTables& fonts, const uint8_t* body, uint32_t got, StreamData& sd) {
    if (got < kCountOffset + 4) return;  // no count: no styles
    const uint64_t count = LeU32(body + kCountOffset);
    const uint64_t first = kValuesOffset + 2 * count;
    const uint64_t reach = got < kStyleListReach ? got : kStyleListReach;
    const uint32_t base = KeyBase(sd);
    // Only entries wholly inside the body are reported, however large the
    // count claims to be.
    for (uint64_t i = 0; i < count && first + kEntrySize * (i + 1) <= reach; ++i) {
        const uint32_t key = base + static_cast<uint16_t>(i + 1);
        ReportStyle(body + first + kEntrySize * i, key, base, fonts, sd);
    }
}

uint32_t WantStyles(void*, uint16_t tag, uint32_t) {
    return tag == kStyleListRecord ? kStyleListReach : kStepOverRecord;
}

void HandleStyles(void* ctx, uint16_t tag, const uint8_t* body, uint32_t got, StreamData& sd) {
    if (tag == kStyleListRecord) StyleListRecord(*static_cast<FontTables*>(ctx), body, got, sd);
}

}  // namespace

void ReadStyleStream(DocState& doc, StreamData& sd) {
    const LayoutRecordReader reader{&WantStyles, &HandleStyles, &doc.fonts};
    WalkLayoutRecords(doc, kStyleStream, reader, sd);
}

}  // namespace ich6
