// Character attribute runs: the lengths and values that lie beside the text,
// read either from the two block lists of the main text (4-byte entries, one
// block of each list in hand) or from the secondary run table (6-byte
// records: u32 value, u16 length). Reads never leave what is loaded: an entry
// that lies past the end of its buffer or table reads as 0 (a run of length
// 0, a value without attributes).
#include "../container/container.h"
#include "../routines.h"
#include "text.h"

namespace ich6 {

namespace {

constexpr uint32_t kIgnoredValueBits = 0x00008000u | 0x00800000u;  // main text only
constexpr uint32_t kSecondaryRecordSize = 6;

uint32_t ListEntry(const HostBuffer& buffer, uint16_t index) {
    if (buffer.ptr == nullptr || buffer.handle == 0) return 0;
    if (static_cast<uint32_t>(index) + 4 > buffer.size) return 0;
    return LeU32(buffer.ptr + index);
}

// Bytes of the secondary run table that may be read: the record body as
// loaded, never more than the block holds.
uint32_t SecondaryTableSize(const StreamData& sd) {
    const HostBuffer& b = sd.secondaryRuns.buffer;
    if (b.ptr == nullptr || b.handle == 0) return 0;
    return sd.secondaryRuns.length < b.size ? sd.secondaryRuns.length : b.size;
}

uint16_t SecondaryLength(const StreamData& sd, uint16_t index) {
    if (static_cast<uint32_t>(index) + 2 > SecondaryTableSize(sd)) return 0;
    return LeU16(sd.secondaryRuns.buffer.ptr + index);
}

uint32_t SecondaryValue(const StreamData& sd, uint16_t index) {
    if (static_cast<uint32_t>(index) + 4 > SecondaryTableSize(sd)) return 0;
    return LeU32(sd.secondaryRuns.buffer.ptr + index);
}

// Moves a secondary table position to the next record. Once past the end of
// the table it stays there, so the 16-bit position never wraps back onto
// records already read.
uint16_t NextSecondaryRecord(const StreamData& sd, uint16_t index) {
    const uint32_t next = static_cast<uint32_t>(index) + kSecondaryRecordSize;
    if (index >= SecondaryTableSize(sd) || next > 0xFFFF) return index;
    return static_cast<uint16_t>(next);
}

bool InSecondaryText(const StreamData& sd) { return (sd.save.StreamFlags & kSecondaryText) != 0; }

uint32_t DefaultCharacterStyle(const StreamData& sd) { return KeyBase(sd) + 0xFFFFu; }

uint32_t ColourValue(uint32_t number) {
    static constexpr uint32_t kColours[8] = {0, 0x00FFFF, 0xFFFF00, 0x00FF00, 0xFF00FF, 0x0000FF, 0xFF0000, 0x000000};
    return kColours[number & 7];
}

// What a run's attribute value reports and notes, once read.
inline void ApplyValue(uint32_t value, StreamData& sd) {
    SaveData& s = sd.save;
    if (value == 0) {
        s.CharacterStyle = DefaultCharacterStyle(sd);
        Out<kRoutineSelectStyle>(sd, s.CharacterStyle);
        s.FontClass = -1;
        return;
    }
    const uint32_t colour = (value >> 16) & 0x7;
    if (colour != 0) Out<kRoutineColour>(sd, 0u, ColourValue(colour));
    if ((value & 0x0F000000u) != 0) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_UNDERLINE, 1u, 0u);
    if ((value & 0x00C00000u) != 0) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_STRIKE, 1u, 0u);
    if ((value & 0x00000010u) != 0) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 1u, 0u);
        s.AttrFlags |= kAttrRun2;
    }
    if ((value & 0x00000040u) != 0) {
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 1u, 0u);
        s.AttrFlags |= kAttrRun3;
    }
}

// The value of the main text's run in hand; false when it is one the
// filter passes over.
inline bool MainRunValue(const DocState& doc, const SaveData& s, uint32_t& value) {
    value = ListEntry(doc.lists.values.block, s.AttrValueIndex);
    return (value & kIgnoredValueBits) == 0;
}

}  // namespace

uint32_t CurrentRunLength(DocState& doc, StreamData& sd) {
    SaveData& s = sd.save;
    if (!InSecondaryText(sd)) return ListEntry(doc.lists.runs.block, s.RunLengthIndex);
    const uint16_t length = SecondaryLength(sd, s.RunLengthIndex);
    s.RunLengthResume = s.RunLengthIndex;
    s.RunLengthIndex = NextSecondaryRecord(sd, s.RunLengthIndex);
    return length;
}

uint32_t NextAttributeRun(DocState& doc, StreamData& sd) {
    SaveData& s = sd.save;
    uint32_t length;
    if (InSecondaryText(sd)) {
        length = SecondaryLength(sd, s.RunLengthIndex);
        s.RunLengthResume = s.RunLengthIndex;
        s.RunLengthIndex = NextSecondaryRecord(sd, s.RunLengthIndex);
        s.RunOffset = 0;
        s.AttrFlags = 0;
        ApplyAttributeValue(doc, sd);
    } else {
        // The main text's case, most runs of any document, in one piece.
        s.RunLengthIndex = static_cast<uint16_t>(s.RunLengthIndex + 4);
        s.AttrValueIndex = static_cast<uint16_t>(s.AttrValueIndex + 4);
        s.CharacterStyle = DefaultCharacterStyle(sd);
        Out<kRoutineSelectStyle>(sd, s.ParagraphStyle);
        s.FontClass = -1;
        if (static_cast<int32_t>(s.RunLengthFill) - static_cast<int32_t>(s.RunLengthIndex) <= 0) {
            AdvanceChains(doc, sd);
        }
        length = ListEntry(doc.lists.runs.block, s.RunLengthIndex);
        s.RunOffset = 0;
        s.AttrFlags = 0;
        uint32_t value;
        if (MainRunValue(doc, s, value)) ApplyValue(value, sd);
    }
    s.AttributeApplied = 1;
    return length;
}

void ApplyAttributeValue(DocState& doc, StreamData& sd) {
    SaveData& s = sd.save;
    uint32_t value;
    if (InSecondaryText(sd)) {
        value = SecondaryValue(sd, s.AttrValueIndex);
        s.AttrValueResume = s.AttrValueIndex;
        s.AttrValueIndex = NextSecondaryRecord(sd, s.AttrValueIndex);
    } else if (!MainRunValue(doc, s, value)) {
        return;
    }
    ApplyValue(value, sd);
}

void EndOneCharAttributes(StreamData& sd) {
    SaveData& s = sd.save;
    if ((s.AttrFlags & kAttrOneCharSize) != 0) {
        Out<kRoutineStyleCode>(sd, 23u, s.CharacterStyle, 2u);
        s.AttrFlags &= ~kAttrOneCharSize;
    }
    if ((s.AttrFlags & kAttrOneChar11) != 0) {
        Out<kRoutineStyleCode>(sd, 11u, s.CharacterStyle, 2u);
        s.AttrFlags &= ~kAttrOneChar11;
    }
}

}  // namespace ich6
