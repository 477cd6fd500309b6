/*
 * Turns paragraph records and block headers into bytes. Paragraph setters collect items in call
 * order through Item(), and Encode() writes them out, so the order of calls is the order in the
 * stream. The two block encoders share a 12-byte layout and are given the total, because only
 * their caller knows how many bytes follow.
 */
#include "writer/text_records.h"

#include "writer/writer_error.h"

namespace ich6::writer {

ParagraphRecord& ParagraphRecord::Style(uint8_t number) { return Item(0, {number}); }
ParagraphRecord& ParagraphRecord::Division(uint8_t mode, uint8_t count) { return Item(3, {mode, count}); }
ParagraphRecord& ParagraphRecord::Spacing(uint16_t value) {
    return Item(4, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}
ParagraphRecord& ParagraphRecord::Indent(uint8_t a, uint8_t b) { return Item(5, {a, b}); }
ParagraphRecord& ParagraphRecord::IndentC(uint8_t c) { return Item(6, {0, c}); }
ParagraphRecord& ParagraphRecord::Fixed() { return Item(11, {}); }
ParagraphRecord& ParagraphRecord::Align(uint8_t j) { return Item(12, {j}); }

ParagraphRecord& ParagraphRecord::Item(uint8_t type, Bytes data) {
    // The size of an item is stored in a single byte.
    if (data.size() > 255) throw WriterError("paragraph item data longer than 255 bytes");
    items_.push_back({type, std::move(data)});
    return *this;
}

Bytes ParagraphRecord::Encode() const {
    Bytes out{0x1F, byte1_, 0, byte3_};
    for (const ParagraphItem& item : items_) {
        out.push_back(item.type);
        out.push_back(static_cast<uint8_t>(item.data.size()));
        PutBytes(out, item.data);
    }
    if (!length_ && out.size() > 255) throw WriterError("paragraph record longer than 255 bytes");
    // Fills the byte reserved above. It counts from 0x1F to the last item, without the tail:
    // Style(1).Align(2) gives 4 + 3 + 3 = 10. An explicit length also skips the limit check.
    out[2] = length_ ? *length_ : static_cast<uint8_t>(out.size());
    // The interpreter consumes two more bytes when the first item has type 3.
    if (!items_.empty() && items_.front().type == 3)
        PutBytes(out, tail_ ? *tail_ : Bytes{0, 0});
    else if (tail_)
        PutBytes(out, *tail_);
    return out;
}

Bytes EncodeBlockHeader(const BlockSpec& spec, uint16_t total) {
    // The mask keeps the caller away from bits 0 and 1, which are derived here, and from 0x80,
    // which marks a content record.
    uint8_t flags = spec.more_flags & 0x7C;
    if (spec.long_header) flags |= 0x01;
    if (spec.long_header && !spec.extra.empty()) flags |= 0x02;
    Bytes out{0x1E, flags};
    PutU16(out, total);
    PutU16(out, spec.width);
    PutU16(out, spec.kind);
    PutU32(out, spec.options);
    if (!spec.long_header) return out;
    // Grows the 12 bytes to the full long header with zeros, so the writes at fixed offsets below
    // land inside it and `extra` starts at 30.
    out.resize(30, 0);
    out[12] = spec.no_content ? 1 : 0;
    SetU16(out, 26, spec.object);
    SetU16(out, 28, static_cast<uint16_t>(spec.extra.size()));
    PutBytes(out, spec.extra);
    return out;
}

Bytes EncodeBlockContentHeader(const BlockContentSpec& spec, uint16_t total) {
    Bytes out{0x1E, 0x80};
    PutU16(out, total);
    PutU16(out, spec.width);
    PutU16(out, spec.kind);
    PutU32(out, spec.options);
    return out;
}

}  // namespace ich6::writer
