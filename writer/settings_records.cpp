/*
 * Builds the fixed-layout bodies of the settings records and the stream a new document starts
 * with. Each encoder starts from a zeroed buffer and writes its fields at set offsets, so bytes it
 * does not set stay zero. Text that exceeds its field throws instead of being cut.
 */
#include "writer/settings_records.h"

#include "writer/shift_jis.h"
#include "writer/writer_error.h"

namespace ich6::writer {

namespace {
// The limit counts encoded bytes, not characters. Without it a long text would run past its field,
// into the next one or off the buffer.
void PutText(Bytes& out, size_t at, const Bytes& text, size_t field) {
    if (text.size() > field) throw WriterError("text longer than its " + std::to_string(field) + "-byte field");
    SetBytes(out, at, text);
}
}  // namespace

Bytes PageLayout::Encode() const {
    Bytes out(16, 0);
    for (size_t i = 0; i < 6; ++i) SetU16(out, 2 + 2 * i, values[i]);
    return out;
}

Bytes DefaultStyle::Encode() const {
    Bytes out(64, 0);
    SetU16(out, 0, code103);
    SetU16(out, 14, code14);
    SetU16(out, 18, code9);
    SetU16(out, 24, distance1);
    SetU16(out, 26, distance2);
    for (size_t i = 0; i < 4; ++i) SetU16(out, 28 + 2 * i, fonts[i]);
    return out;
}

// The 32-byte limit is not checked here but when FontList is encoded.
Bytes FontName(std::string_view utf8) { return Utf8ToSjis(utf8); }

Bytes FontList::Encode() const {
    Bytes out(64 * fonts.size(), 0);
    for (size_t i = 0; i < fonts.size(); ++i) {
        SetU16(out, 64 * i + 2, fonts[i].number);
        PutText(out, 64 * i + 32, fonts[i].name, 32);
    }
    return out;
}

Bytes TabStops::Encode() const {
    if (increments.size() > 32) throw WriterError("more than 32 tab stops");
    Bytes out(34, 0);
    SetBytes(out, 0, increments);
    // A count of 0 or more is written even if it differs from the number of stops stored.
    out[32] = static_cast<uint8_t>(count < 0 ? increments.size() : static_cast<size_t>(count));
    return out;
}

Bytes PageLine::Encode() const {
    Bytes out(16, 0);
    out[0] = flags;
    PutText(out, 2, text, 12);
    return out;
}

Bytes PageLineDistance::Encode() const {
    Bytes out(16, 0);
    SetU16(out, 2, distance);
    return out;
}

Bytes HeaderFooterSettings::Encode() const {
    Bytes out(10, 0);
    SetU16(out, 0, distance);
    for (size_t i = 0; i < 4; ++i) out[2 + 2 * i] = item_flags[i];
    return out;
}

Bytes HeaderFooterTexts::Encode() const {
    Bytes out(204, 0);
    for (size_t i = 0; i < 4; ++i) PutText(out, 51 * i, texts[i], 51);
    return out;
}

Bytes TextAttrs::Encode() const {
    Bytes out(216, 0);
    for (size_t i = 0; i < 9; ++i) {
        for (size_t c = 0; c < 4; ++c) SetU16(out, 24 * i + 4 + 2 * c, entries[i].fonts[c]);
        // For the last entry, i = 8, this is offset 214, so its two bytes end the 216-byte body.
        SetU16(out, 24 * i + 22, entries[i].size_field);
    }
    return out;
}

Bytes PageRecord::Encode() const {
    Bytes out(16, 0);
    out[0] = byte0;
    return out;
}

RecordStream DefaultSettings() {
    RecordStream s;
    s.Add(kTagPageLayout, PageLayout{}.Encode());
    s.Add(kTagDefaultStyle, DefaultStyle{}.Encode());
    s.Add(kTagFontList, FontList{}.Encode());
    // As the word processor saves them: 32 stops, one every 8 columns.
    TabStops tabs;
    // Gives 7, 15, 23 and so on up to 255 for i = 31, the largest value a byte holds.
    for (int i = 0; i < 32; ++i) tabs.increments.push_back(static_cast<uint8_t>(8 * i + 7));
    s.Add(kTagTabStops, tabs.Encode());
    return s;
}

}  // namespace ich6::writer
