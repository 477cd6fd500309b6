// The paragraph record (0x1F) of the text stream: paragraph style, line
// spacing, alignment, indents and the division of the text into parts.
#include "format/lengths.h"
#include "host/host_abi.h"
#include "routines.h"
#include "text/text.h"

namespace ich6 {

namespace {

constexpr uint32_t kMinRecord = 6;
constexpr uint32_t kFirstItem = 4;

// The record's bytes, read through one bounds check: an item's data may
// lie past the record's end (it then comes from the bytes that follow),
// and bytes past the end of the buffer read as 0.
struct RecordBytes {
    const uint8_t* text;
    uint32_t pos;
    uint32_t length;
    uint8_t At(uint32_t offset) const {
        const uint32_t at = pos + offset;
        return at >= pos && at < length ? text[at] : 0;
    }
};

void Division(uint8_t count, StreamData& sd) {
    uint16_t& flags = sd.save.StreamFlags;
    if (count == 0) {
        if ((flags & kDivisionOpen) != 0) {
            flags = static_cast<uint16_t>(flags & ~kDivisionOpen);
            Out<kRoutineDivisionClose>(sd);
        }
        return;
    }
    if ((flags & kDivisionOpen) != 0) return;  // one division at a time
    flags = static_cast<uint16_t>(flags | kDivisionOpen);
    const uint32_t parts = (count + 1u) & 0xFFu;
    const SettingsValues& main = MainDoc(sd).settings;  // distances are the main document's, always
    const uint32_t distance = parts == 2 ? main.storedDistance[0] : parts == 3 ? main.storedDistance[1] : 0u;
    const Ich6DivisionSpec spec{0x22u, 0u, parts, distance, 0u};
    Out<kRoutineDivisionOpen>(sd, &spec);
    const Ich6DivisionEntry entry{1u, 0u, 0u, 0u};
    for (uint32_t i = 0; i < parts; ++i) Out<kRoutineDivisionPart>(sd, &entry);
    Out<kRoutineDivisionPartsEnd>(sd);
    Out<kRoutineDivisionOpened>(sd);
}

void LineSpacing(uint16_t v, StreamData& sd) {
    if ((v & 0x8000) != 0) {
        Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_MILLIMETRES, MmTwips(v & 0x0FFFu), 0u);
        return;
    }
    static constexpr uint32_t kProportional[5] = {120, 80, 60, 160, 180};  // v = 2..6
    if (v >= 2 && v <= 6)
        Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_PERCENT, kProportional[v - 2], 0u);
}

void Alignment(uint8_t j, StreamData& sd) {
    if (j <= 2) Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, j + 1u, 0u, 0u);
}

}  // namespace

int32_t ParagraphRecord(DocState&, const uint8_t* text, uint32_t pos, uint32_t length, StreamData& sd) {
    if (pos >= length || length - pos < kMinRecord) return -1;
    const RecordBytes r{text, pos, length};
    const uint32_t n = r.At(2);
    const uint32_t consumed = n + (r.At(kFirstItem) == 3 ? 2u : 0u);
    if (consumed > length - pos) return -1;  // presented again in the next buffer
    // A length byte of 0 gives a record of no length: step over its first
    // byte so that the text moves on.
    if (consumed == 0) return 1;

    uint8_t indentA = 0, indentB = 0, indentC = 0;
    for (uint32_t off = kFirstItem; off < n; off += r.At(off + 1) + 2u) {
        const uint8_t d2 = r.At(off + 2), d3 = r.At(off + 3);
        switch (r.At(off)) {
            case 0:
                sd.save.ParagraphStyle = KeyBase(sd) + d2;
                Out<kRoutineSelectStyle>(sd, sd.save.ParagraphStyle);
                sd.save.FontClass = -1;
                sd.save.AttrFlags = 0;  // forgotten without any closing call
                break;
            case 3:
                if (d2 == 1) {
                    Division(d3, sd);
                } else {
                    Out<kRoutineSpecial>(sd, 4u);
                }
                break;
            case 4: LineSpacing(static_cast<uint16_t>(d2 | (d3 << 8)), sd); break;
            case 5:
                indentA = d2;
                indentB = d3;
                break;
            case 6: indentC = d3; break;
            case 11: Out<kRoutineProperty>(sd, ICH6_PROP_PARAGRAPH_ITEM_11, 1u, 0u, 0u); break;
            case 12: Alignment(d2, sd); break;
            default: break;
        }
    }
    if (indentA != 0 || indentB != 0 || indentC != 0)
        Out<kRoutineParagraphValues>(sd, 104u, indentB / 2u, indentC / 2u, indentA / 2u);
    return static_cast<int32_t>(consumed);
}

}  // namespace ich6
