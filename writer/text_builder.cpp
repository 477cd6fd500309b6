/*
 * Builds a text as a growing byte string and replays that string into the events a reader should
 * report. The adding methods end in AddUnit() or Append(), the two places where bytes_ grows, and
 * positions of units and attribute runs are measured from its size at that moment. A nested block
 * is built in its own builder first and then shifted into place. Events() parses the finished
 * bytes rather than the unit list, so it works with unit tracking off, and it must stay in step
 * with the encoders of the records.
 */
#include "writer/text_builder.h"

#include <algorithm>
#include <array>

#include "writer/shift_jis.h"
#include "writer/writer_error.h"

namespace ich6::writer {

namespace {

// The excluded values start units of their own (tab, font override, character attribute, extended
// character), and 0x1E and 0x1F open block and paragraph records. What remains stands alone as one
// byte.
bool IsControlByte(uint8_t b) { return b <= 0x1D && b != 0x09 && b != 0x11 && b != 0x12 && b != 0x1C; }

// Codes reported for ruled-line characters 0xFD b1, from the line
// directions in the low four bits (1 down, 2 up, 4 right, 8 left).
constexpr std::array<uint16_t, 15> kRuledBox = {0x84A0, 0x84A0, 0x84A0, 0x849F, 0x84A1, 0x84A4, 0x84A5, 0x849F,
                                                0x84A2, 0x84A3, 0x84A7, 0x849F, 0x84A6, 0x84A8, 0x84A9};
constexpr std::array<uint8_t, 15> kRuledAscii = {0x7C, 0x7C, 0x7C, 0x2D, 0x2B, 0x2B, 0x2B, 0x2D,
                                                 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B};

// For b1 = 0x85 the low bits give n = 5, so kRuledBox[4] = 0x84A1; 0x25 takes kRuledAscii[4] =
// 0x2B. The ranges start at 0x81 and 0x21 so that n is at least 1 and the index does not fall
// below zero. Other values give 0, which Events() still reports as a character.
uint32_t RuledLineCode(uint8_t b1) {
    unsigned n = b1 & 0x0F;
    if (b1 == 0x20) return 0x8140;
    if (b1 == 0x80) return 0x8640;
    if (b1 >= 0x81 && b1 <= 0x8F) return kRuledBox[n - 1];
    if (b1 >= 0x21 && b1 <= 0x2F) return kRuledAscii[n - 1];
    return 0;
}

}  // namespace

void TextBuilder::AddUnit(UnitKind kind, const uint8_t* p, size_t n) {
    // Must come before the insert: the size of bytes_ is the new unit's offset only until the
    // bytes are added.
    if (track_units_) units_.push_back({kind, static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(n)});
    bytes_.insert(bytes_.end(), p, p + n);
}

TextBuilder& TextBuilder::Text(std::string_view utf8) {
    size_t start = 0;
    // Converts the pending stretch from start up to end. For "ab\tc" it runs with 2 for "ab" and
    // at the end with 4 for "c"; an empty stretch, as between two tabs, adds nothing.
    auto flush = [&](size_t end) {
        if (end > start) Sjis(Utf8ToSjis(utf8.substr(start, end - start)));
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Scanning bytes is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
        // above and cannot look like a control character. When one is refused, the text before it
        // has already been added.
        if (c >= 0x20) continue;
        flush(i);
        if (c == '\t')
            Tab();
        else if (c == '\n')
            Break('A');
        else
            throw WriterError("control character in text; use Control() for control bytes");
        start = i + 1;
    }
    flush(utf8.size());
    return *this;
}

TextBuilder& TextBuilder::Sjis(const Bytes& sjis) {
    for (size_t i = 0; i < sjis.size(); ++i) {
        uint8_t b = sjis[i];
        // The lead-byte test comes first and takes the trail byte along unexamined, so a trail
        // value is not mistaken for a character of its own.
        if (IsSjisLeadByte(b)) {
            if (i + 1 >= sjis.size()) throw WriterError("Shift_JIS lead byte without trail byte");
            AddUnit(UnitKind::kDoubleByte, sjis.data() + i, 2);
            ++i;
        } else if (b < 0x20 || b == 0xFD || b == 0xFE) {
            throw WriterError("byte " + std::to_string(b) + " is a code of the text grammar, not a character");
        } else {
            AddUnit(UnitKind::kSingleByte, sjis.data() + i, 1);
        }
    }
    return *this;
}

TextBuilder& TextBuilder::Char(uint16_t code) {
    // High byte first, as in the stream. A code up to 0xFF uses only the second element.
    const uint8_t b[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    if (code > 0xFF) {
        if (!IsSjisLeadByte(b[0])) throw WriterError("not a double-byte code");
        AddUnit(UnitKind::kDoubleByte, b, 2);
        return *this;
    }
    if (IsSjisLeadByte(b[1]) || b[1] < 0x20 || b[1] == 0xFD || b[1] == 0xFE)
        throw WriterError("not a single-byte character");
    AddUnit(UnitKind::kSingleByte, b + 1, 1);
    return *this;
}

TextBuilder& TextBuilder::Tab() {
    AddUnit(UnitKind::kTab, {0x09});
    return *this;
}

TextBuilder& TextBuilder::Break(char letter) {
    // The letter is not checked. Events() reports 'A' to 'G' and stays silent on others.
    AddUnit(UnitKind::kBreak, {0xFE, static_cast<uint8_t>(letter)});
    return *this;
}

TextBuilder& TextBuilder::Control(uint8_t byte) {
    if (!IsControlByte(byte)) throw WriterError("not a control byte of the text grammar");
    AddUnit(UnitKind::kControl, {byte});
    return *this;
}

TextBuilder& TextBuilder::RuledLine(uint8_t b1) {
    AddUnit(UnitKind::kRuledLine, {0xFD, b1});
    return *this;
}

TextBuilder& TextBuilder::Extended(uint8_t selector, uint8_t x) {
    AddUnit(UnitKind::kExtended, {0x1C, selector, x});
    return *this;
}

TextBuilder& TextBuilder::FontOverride(uint16_t font) {
    // Low byte first: font 0x2350 is written as 11 50 23.
    AddUnit(UnitKind::kFontOverride, {0x11, static_cast<uint8_t>(font), static_cast<uint8_t>(font >> 8)});
    return *this;
}

TextBuilder& TextBuilder::CharAttribute(uint8_t a, uint8_t b) {
    AddUnit(UnitKind::kCharAttribute, {0x12, a, b});
    return *this;
}

TextBuilder& TextBuilder::Paragraph(const ParagraphRecord& record) {
    AddUnit(UnitKind::kParagraph, record.Encode());
    return *this;
}

TextBuilder& TextBuilder::Block(const BlockSpec& spec, const TextBuilder& content) {
    // The total counts the header too: a short block around 4 bytes has 12 + 4 = 16. `extra`
    // counts only with the long header, the only form that writes it. A total given in the spec is
    // used as it is and skips the length check.
    size_t header = spec.long_header ? 30 + spec.extra.size() : 12;
    size_t total = header + content.size();
    if (!spec.total && total > 0xFFFF) throw WriterError("block longer than 65535 bytes");
    uint16_t t = spec.total ? *spec.total : static_cast<uint16_t>(total);
    Bytes head = EncodeBlockHeader(spec, t);
    if (spec.long_header && spec.no_content) {
        // The interpreter steps over the whole block: one unit.
        Bytes all = head;
        PutBytes(all, content.bytes());
        // Here only the content's bytes and exactness are taken over; its units and attribute
        // marks are not.
        AddUnit(UnitKind::kBlock, all);
        exact_ = exact_ && content.exact_;
        return *this;
    }
    // The header becomes a unit of its own, and Append() shifts the content's units and attribute
    // marks to follow it.
    AddUnit(UnitKind::kBlock, head);
    return Append(content);
}

TextBuilder& TextBuilder::Block(const BlockSpec& spec) { return Block(spec, TextBuilder()); }

TextBuilder& TextBuilder::BlockContent(const BlockContentSpec& spec) { return BlockContent(spec, TextBuilder()); }

TextBuilder& TextBuilder::BlockContent(const BlockContentSpec& spec, const TextBuilder& covered) {
    size_t total = 12 + covered.size();
    // For kind 0 Events() moves on by the 12 header bytes alone, so covered bytes would be read as
    // ordinary text.
    if (spec.kind == 0 && !covered.bytes().empty())
        throw WriterError("a block content record of kind 0 covers no bytes");
    if (!spec.total && total > 0xFFFF) throw WriterError("block content longer than 65535 bytes");
    uint16_t t = spec.total ? *spec.total : static_cast<uint16_t>(total);
    Bytes all = EncodeBlockContentHeader(spec, t);
    PutBytes(all, covered.bytes());
    AddUnit(UnitKind::kBlockContent, all);
    return *this;
}

TextBuilder& TextBuilder::Raw(const Bytes& bytes) {
    AddUnit(UnitKind::kRaw, bytes);
    exact_ = false;
    return *this;
}

TextBuilder& TextBuilder::Append(const TextBuilder& other) {
    // Taken before bytes_ grows, because it is the shift for everything copied: with 10 bytes
    // here, a mark at offset 3 in `other` moves to 13. Explicit runs set on `other` are not
    // copied.
    uint32_t base = static_cast<uint32_t>(bytes_.size());
    if (track_units_) {
        for (Unit u : other.units_) {
            u.offset += base;
            units_.push_back(u);
        }
    }
    // If `other` has no mark at its start, the value in force here runs on into its text. If both
    // have a mark at the joint, Runs() lets the later one win.
    for (auto [offset, value] : other.run_starts_) run_starts_.emplace_back(offset + base, value);
    PutBytes(bytes_, other.bytes_);
    exact_ = exact_ && other.exact_;
    return *this;
}

TextBuilder& TextBuilder::Attr(uint32_t value) {
    uint32_t at = static_cast<uint32_t>(bytes_.size());
    // A second call at the same position replaces the value instead of leaving an empty run.
    if (!run_starts_.empty() && run_starts_.back().first == at)
        run_starts_.back().second = value;
    else
        run_starts_.emplace_back(at, value);
    return *this;
}

TextBuilder& TextBuilder::SetRuns(std::vector<AttributeRun> runs) {
    explicit_runs_ = std::move(runs);
    return *this;
}

std::vector<AttributeRun> TextBuilder::Runs() const {
    if (explicit_runs_) return *explicit_runs_;
    std::vector<AttributeRun> out;
    uint32_t end = static_cast<uint32_t>(bytes_.size());
    // Each mark closes the run before it, which starts out with value 0. Four bytes, Attr(5) and
    // six more bytes give (0, 4) and (5, 6). Neighbouring runs of equal value are not merged.
    uint32_t at = 0, value = 0;
    for (auto [offset, v] : run_starts_) {
        if (offset > at) out.push_back({value, offset - at});
        at = std::max(at, offset);
        value = v;
    }
    if (end > at) out.push_back({value, end - at});
    return out;
}

// Mirrors what the text record interpreter shows for these bytes: units are
// taken by their first byte in the interpreter's order of tests; block
// levels are kept on a four-entry stack, closed before the next unit once
// their bytes are used up (so a level still open at the end of the text
// never reports its spaces).
TextEvents TextBuilder::Events(size_t interpreted_end) const {
    TextEvents ev;
    const Bytes& b = bytes_;
    // n limits only where a unit may start. Its operands may lie beyond n, and reads past the end
    // of the bytes give 0, so a unit cut short does not read out of range.
    const size_t n = std::min(b.size(), interpreted_end);
    auto at = [&](size_t i) -> uint32_t { return i < b.size() ? b[i] : 0; };
    auto u16 = [&](size_t i) -> uint32_t { return at(i) | (at(i + 1) << 8); };
    auto space = [&] { ev.push_back({TextEventKind::kChar, 0x20}); };

    // State of the open block levels: bytes left and pad spaces owed for each. `align` is shared
    // by all levels and waits for the next content record.
    int top = -1;
    int32_t remaining[4] = {};
    int32_t pad[4] = {};
    uint8_t align = 0;
    auto push = [&](uint32_t total, uint32_t width) {
        // A fifth level is not opened; its bytes still count against the four that are.
        if (top == 3) return false;
        ++top;
        remaining[top] = static_cast<int32_t>(total);
        pad[top] = static_cast<int32_t>(width);
        return true;
    };

    size_t pos = 0;
    while (pos < n) {
        if (top >= 0) {
            // Closes one level per pass, so levels that end together close from the inside out,
            // each paying its own spaces. The 16-bit cast makes a pad above 32767 negative, which
            // gives none.
            if (remaining[top] <= 0) {
                int16_t k = static_cast<int16_t>(pad[top]);
                for (int i = 0; i < k; ++i) space();
                pad[top] = 0;
                --top;
                continue;
            }
            // Inside a level a break gives no break event whatever its letter, only two spaces if
            // padding is still owed. The `continue` skips the common accounting below, so the two
            // bytes are taken off every level here.
            if (b[pos] == 0xFE) {
                if (pad[top] > 0) {
                    space();
                    space();
                }
                for (int i = 0; i <= top; ++i) remaining[i] -= 2;
                pos += 2;
                continue;
            }
        }
        uint8_t b0 = b[pos];
        size_t len = 1;
        switch (b0) {
            case 0xFD:
                ev.push_back({TextEventKind::kChar, RuledLineCode(static_cast<uint8_t>(at(pos + 1)))});
                len = 2;
                break;
            case 0xFE: {
                uint32_t letter = at(pos + 1);
                if (letter == 'B')
                    ev.push_back({TextEventKind::kSpecial, 4});
                else if (letter >= 'A' && letter <= 'G')
                    ev.push_back({TextEventKind::kBreak, letter});
                len = 2;
                break;
            }
            case 0x11:
            case 0x12: len = 3; break;
            case 0x1C:
                ev.push_back({TextEventKind::kExtended, (at(pos + 1) << 8) | at(pos + 2)});
                len = 3;
                break;
            case 0x09: ev.push_back({TextEventKind::kSpecial, 1}); break;
            case 0x1F: {
                // rn is the record's own length byte, and the two-byte tail after a first item of
                // type 3 lies outside it. Division(2, 1) alone gives rn = 8 and len = 10, and
                // reports a special 4 because its mode is not 1. Each step is the item's size plus
                // 2, so the walk moves on even over empty items.
                uint32_t rn = at(pos + 2);
                len = rn + (at(pos + 4) == 3 ? 2 : 0);
                for (uint32_t off = 4; off < rn; off += at(pos + off + 1) + 2) {
                    if (at(pos + off) == 3 && at(pos + off + 2) != 1) ev.push_back({TextEventKind::kSpecial, 4});
                }
                break;
            }
            case 0x1E: {
                // The offsets follow EncodeBlockHeader() and EncodeBlockContentHeader(): flags,
                // total, width, kind, options.
                uint32_t f = at(pos + 1), t = u16(pos + 2), w = u16(pos + 4), k = u16(pos + 6);
                uint32_t o = u16(pos + 8) | (u16(pos + 10) << 16);
                if (f & 0x80) {
                    if (top < 0) {
                        len = 12;  // no level to act on; the reader's choice
                        break;
                    }
                    // The slack between the level's pad and the content's width goes in front of
                    // the content, whole for 1 and halved for 2: pad 10 and width 4 give 6 or 3
                    // spaces. It applies once, then align is cleared.
                    if (align != 0) {
                        uint32_t p = static_cast<uint32_t>(pad[top]);
                        if (p > w) {
                            p -= w;
                            if (align == 2) p /= 2;
                            for (uint32_t i = 0; i < p; ++i) space();
                        }
                        align = 0;
                    }
                    // A kind other than 0 steps over the covered bytes and leaves the pad alone.
                    // Kind 0 changes the pad to its distance from the width, so 10 and 4 leave 6
                    // spaces for when the level closes.
                    if (k != 0) {
                        len = t;
                    } else {
                        int32_t p = pad[top], wi = static_cast<int32_t>(w);
                        pad[top] = p > wi ? p - wi : wi - p;
                        len = 12;
                    }
                    break;
                }
                // Only a total of 30 or more has room for the long header, so the fields from
                // offset 12 on are read only then.
                bool big = t > 29;
                uint32_t num = big ? u16(pos + 26) : 0, extra = big ? u16(pos + 28) : 0;
                bool empty = big && (at(pos + 12) & 1);
                if (!(f & 1)) {
                    push(t, w);
                    len = 12;
                    break;
                }
                if (!empty) align = (o & 0x1000) ? 2 : (o & 0x2000) ? 1 : 0;
                // The total pushed includes the header, which the accounting after the switch
                // takes off again. A block of 16 has 4 left after its 12-byte header and closes
                // once those are used.
                push(t, w);
                if (k == 0xE) ev.push_back({TextEventKind::kAnchor, num});
                if (k == 0xF && num != 0) ev.push_back({TextEventKind::kFrame, num});
                // Without content the whole block is skipped, which uses up the new level at once;
                // it closes before the next unit and pays its width in spaces.
                len = empty ? t : 30 + ((f & 2) ? extra : 0);
                break;
            }
            default:
                if (IsSjisLeadByte(b0)) {
                    ev.push_back({TextEventKind::kChar, (static_cast<uint32_t>(b0) << 8) | at(pos + 1)});
                    len = 2;
                } else if (b0 <= 0x1D) {
                    space();
                } else {
                    ev.push_back({TextEventKind::kChar, b0});
                }
        }
        // Happens for a paragraph record whose length byte is 0, or a content record of nonzero
        // kind with total 0.
        if (len == 0) break;  // a record that never moves on: the reader's choice
        for (int i = 0; i <= top; ++i) remaining[i] -= static_cast<int32_t>(len);
        pos += len;
    }
    return ev;
}

}  // namespace ich6::writer
