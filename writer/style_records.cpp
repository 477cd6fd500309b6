/*
 * Encodes the bodies of the style stream's records, without their tags. The style list is written
 * by offset into a zeroed buffer; the other two are appended field by field.
 */
#include "writer/style_records.h"

#include "writer/writer_error.h"

namespace ich6::writer {

Bytes StyleList::Encode() const {
    size_t c = styles.size();
    // A 40-byte header, two bytes per style that stay zero, then the 128-byte entries. With two
    // styles the entries start at 44 and 172.
    Bytes out(40 + 2 * c + 128 * c, 0);
    SetU32(out, 30, count ? *count : static_cast<uint32_t>(c));
    for (size_t i = 0; i < c; ++i) {
        const StyleEntry& s = styles[i];
        size_t e = 40 + 2 * c + 128 * i;
        SetU16(out, e + 34, s.spacing_selector);
        SetU16(out, e + 36, s.spacing_length);
        out[e + 38] = s.indent_a;
        out[e + 39] = s.indent_b;
        out[e + 41] = s.indent_c;
        out[e + 42] = s.align_selector;
        out[e + 45] = s.code103;
        SetU16(out, e + 46, s.code9);
        out[e + 50] = s.flag_8_4;
        out[e + 51] = s.flag_8_12;
        out[e + 54] = s.colour;
        out[e + 58] = s.flag_bits;
        for (size_t f = 0; f < 4; ++f) SetU16(out, e + 66 + 2 * f, s.fonts[f]);
    }
    return out;
}

Bytes EncodeObjectList(const std::vector<ObjectListEntry>& entries, const Bytes& data) {
    // The count field has 16 bits. Entry offsets and lengths are written as given, so the caller
    // must match them to `data`.
    if (entries.size() > 0xFFFF) throw WriterError("too many object list entries");
    Bytes out;
    PutU16(out, static_cast<uint16_t>(entries.size()));
    for (const ObjectListEntry& e : entries) {
        PutU16(out, e.kind);
        PutU32(out, e.offset);
        PutU32(out, e.length);
    }
    PutBytes(out, data);
    return out;
}

Bytes EncodeSecondaryRuns(const std::vector<AttributeRun>& runs) {
    Bytes out;
    for (const AttributeRun& r : runs) {
        // Without this check the cast would wrap: a run of 65536 would be stored as 0.
        if (r.length > 0xFFFF) throw WriterError("secondary text run longer than 65535 bytes");
        PutU32(out, r.value);
        PutU16(out, static_cast<uint16_t>(r.length));
    }
    return out;
}

}  // namespace ich6::writer
