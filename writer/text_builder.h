// Builds the bytes of a text (the main text, a sub-document's text or the
// secondary text) in the text stream grammar, unit by unit, together with
// its character attribute runs and the events a reader must report for it.
//
//   TextBuilder t;
//   t.Text("一太郎 test").Break('A').Attr(0x00050010).Text("青").Attr(0).Tab();
//   t.Paragraph(ParagraphRecord().Style(1).Align(2));
//   t.Block(BlockSpec{.width = 3}, TextBuilder().Text("ab"));
//   t.bytes();   // exactly what goes into the stream after its 4-byte header
//   t.Runs();    // (value, length) pairs covering every byte
//   t.Events();  // what the interpreter reports, in order
#ifndef ICH6_WRITER_TEXT_BUILDER_H
#define ICH6_WRITER_TEXT_BUILDER_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "writer/le_bytes.h"
#include "writer/text_events.h"
#include "writer/text_records.h"

namespace ich6::writer {

enum class UnitKind : uint8_t {
    kDoubleByte,
    kSingleByte,
    kControl,
    kTab,
    kBreak,
    kRuledLine,
    kExtended,
    kFontOverride,
    kCharAttribute,
    kParagraph,
    kBlock,
    kBlockContent,
    kRaw,
};

// One unit as written: where it starts in bytes(), how long it is.
struct Unit {
    UnitKind kind;
    uint32_t offset;
    uint32_t length;
};

// A character attribute run: `length` bytes of text carrying `value`.
struct AttributeRun {
    uint32_t value = 0;
    uint32_t length = 0;
    friend bool operator==(const AttributeRun&, const AttributeRun&) = default;
};

class TextBuilder {
public:
    // UTF-8 text, converted to Shift_JIS. '\t' becomes a tab, '\n' a break
    // "A"; other control characters are refused (they are codes of the
    // grammar; use Control() for those).
    TextBuilder& Text(std::string_view utf8);
    // Shift_JIS bytes, split into single- and double-byte characters. Bytes
    // below 0x20 and 0xFD/0xFE are refused; a lead byte needs its trail byte.
    TextBuilder& Sjis(const Bytes& sjis);
    // One character: a single byte (< 0x100) or lead * 256 + trail.
    TextBuilder& Char(uint16_t code);
    TextBuilder& Tab();                                  // 0x09
    TextBuilder& Break(char letter = 'A');               // 0xFE letter
    TextBuilder& Control(uint8_t byte);                  // a control byte (reported as a space)
    TextBuilder& RuledLine(uint8_t b1);                  // 0xFD b1
    TextBuilder& Extended(uint8_t selector, uint8_t x);  // 0x1C s x
    TextBuilder& FontOverride(uint16_t font);            // 0x11 number
    TextBuilder& CharAttribute(uint8_t a, uint8_t b);    // 0x12 a b
    TextBuilder& Paragraph(const ParagraphRecord& record);
    // A block level around `content` (which may hold nested blocks).
    TextBuilder& Block(const BlockSpec& spec, const TextBuilder& content);
    TextBuilder& Block(const BlockSpec& spec);
    // A block content record; with kind != 0 `covered` follows it and is
    // stepped over by the interpreter.
    TextBuilder& BlockContent(const BlockContentSpec& spec, const TextBuilder& covered);
    TextBuilder& BlockContent(const BlockContentSpec& spec);
    // Bytes appended verbatim. From here on Events() is no longer exact:
    // events_exact() turns false.
    TextBuilder& Raw(const Bytes& bytes);
    // Appends another builder's bytes, units, runs and events.
    TextBuilder& Append(const TextBuilder& other);

    // Starts a new attribute run with `value` at the current position. The
    // text begins with a run of value 0 unless Attr() is called first.
    TextBuilder& Attr(uint32_t value);
    // Replaces the runs derived from Attr() calls by explicit ones (lengths
    // need not add up: hostile tests).
    TextBuilder& SetRuns(std::vector<AttributeRun> runs);

    // Off: units() stays empty (saves memory for very large texts; the
    // interleaved list placement then cannot be used).
    TextBuilder& TrackUnits(bool on) {
        track_units_ = on;
        return *this;
    }
    void Reserve(size_t bytes) { bytes_.reserve(bytes); }

    const Bytes& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    const std::vector<Unit>& units() const { return units_; }
    // Runs covering every byte (zero-length runs dropped), or the explicit ones.
    std::vector<AttributeRun> Runs() const;
    // Characters, pad spaces, tabs, breaks and special characters as the
    // interpreter reports them (block levels simulated); see text_events.h.
    TextEvents Events() const { return Events(bytes_.size()); }
    // The same for an interpreter that begins no unit at or beyond
    // `interpreted_end` (the secondary text is handed over with its exact
    // length, so its last 9 bytes start no unit: Events(size() - 9)).
    TextEvents Events(size_t interpreted_end) const;
    bool events_exact() const { return exact_; }

private:
    void AddUnit(UnitKind kind, const Bytes& b) { AddUnit(kind, b.data(), b.size()); }
    void AddUnit(UnitKind kind, const uint8_t* p, size_t n);

    Bytes bytes_{};
    std::vector<Unit> units_{};
    std::vector<std::pair<uint32_t, uint32_t>> run_starts_{};  // (offset, value)
    std::optional<std::vector<AttributeRun>> explicit_runs_{};
    bool exact_ = true;
    bool track_units_ = true;
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_TEXT_BUILDER_H
