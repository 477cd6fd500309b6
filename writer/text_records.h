// The records that live inside the text stream: the paragraph record (0x1F)
// and the block records (0x1E). Each encodes itself to the exact bytes the
// interpreter reads; overrides let a test write inconsistent values.
#ifndef ICH6_WRITER_TEXT_RECORDS_H
#define ICH6_WRITER_TEXT_RECORDS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "writer/le_bytes.h"

namespace ich6::writer {

// One item of a paragraph record: type, then m = data.size() data bytes.
struct ParagraphItem {
    uint8_t type = 0;
    Bytes data{};
};

// 0x1F, byte 1, n, byte 3, items. When the first item has type 3 the record
// occupies n + 2 bytes: `tail` (two zero bytes unless given) follows the
// items. `length` overrides n.
class ParagraphRecord {
public:
    ParagraphRecord& Style(uint8_t number);                  // type 0
    ParagraphRecord& Division(uint8_t mode, uint8_t count);  // type 3 (mode 1: c + 1 parts)
    ParagraphRecord& Spacing(uint16_t value);                // type 4
    ParagraphRecord& Indent(uint8_t a, uint8_t b);           // type 5
    ParagraphRecord& IndentC(uint8_t c);                     // type 6 (C at data byte 1)
    ParagraphRecord& Fixed();                                // type 11
    ParagraphRecord& Align(uint8_t j);                       // type 12
    ParagraphRecord& Item(uint8_t type, Bytes data);         // any item

    ParagraphRecord& Length(uint8_t n) {
        length_ = n;
        return *this;
    }
    ParagraphRecord& Tail(Bytes tail) {
        tail_ = std::move(tail);
        return *this;
    }
    ParagraphRecord& HeaderBytes(uint8_t byte1, uint8_t byte3) {
        byte1_ = byte1;
        byte3_ = byte3;
        return *this;
    }

    const std::vector<ParagraphItem>& items() const { return items_; }
    Bytes Encode() const;

private:
    std::vector<ParagraphItem> items_{};
    std::optional<uint8_t> length_{};
    std::optional<Bytes> tail_{};
    uint8_t byte1_ = 0, byte3_ = 0;
};

// A block record (flags bit 7 clear) opening a block level. The total T is
// computed from the header, the extra bytes and the content given to
// TextBuilder::Block unless `total` overrides it.
struct BlockSpec {
    bool long_header = false;         // flags bit 0: 30-byte header with kind step
    bool no_content = false;          // long header only: byte 12 bit 0; the record then covers T bytes
    uint16_t width = 0;               // W: pad spaces reported when the level closes
    uint16_t kind = 0;                // K: 0xE object anchor, 0xF frame (long header only)
    uint32_t options = 0;             // O: bit 12 half alignment, bit 13 full alignment
    uint16_t object = 0;              // N
    Bytes extra{};                    // flags bit 1: X = extra.size() bytes after the long header
    std::optional<uint16_t> total{};  // T override
    uint8_t more_flags = 0;           // further flag bits to set
};

// A block content record (flags bit 7 set), 12 bytes, acting on the
// innermost open level. With kind != 0 it covers T bytes: the record and the
// bytes given to TextBuilder::BlockContent, which the interpreter steps over.
struct BlockContentSpec {
    uint16_t width = 0;  // W
    uint16_t kind = 0;   // K
    uint32_t options = 0;
    std::optional<uint16_t> total{};
};

Bytes EncodeBlockHeader(const BlockSpec& spec, uint16_t total);
Bytes EncodeBlockContentHeader(const BlockContentSpec& spec, uint16_t total);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_TEXT_RECORDS_H
