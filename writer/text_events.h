// What a text shows once read: the sequence of characters, special
// characters and breaks that the text record interpreter reports for the
// bytes the writer put in. The TextBuilder produces it alongside the bytes,
// so a test can compare the reader's output with what went in.
#ifndef ICH6_WRITER_TEXT_EVENTS_H
#define ICH6_WRITER_TEXT_EVENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ich6::writer {

enum class TextEventKind : uint8_t {
    kChar,      // output routine 1 with `value`: a byte, lead * 256 + trail, 0x20 for a
                // control byte or a pad space, the mapped code of a ruled-line character
    kSpecial,   // output routine 2 with `value` (1 tab; 4 break "B" or a paragraph
                // special character)
    kBreak,     // break code with letter `value` ('A', 'C' to 'G'): routine 5 (1, 0) or
                // (21, 0). Letter 'B' is a kSpecial 4; other letters give no event.
    kExtended,  // extended character: `value` = selector * 256 + x, reported as Unicode
                // (the code point comes from the reader's conversion tables)
    kAnchor,    // object anchor of a block record (routine 74), `value` = object number
    kFrame,     // a frame opened by a block record (routine 49), `value` = object number
};

struct TextEvent {
    TextEventKind kind;
    uint32_t value;
    friend bool operator==(const TextEvent&, const TextEvent&) = default;
};

using TextEvents = std::vector<TextEvent>;

// Readable one-line rendering for test failure messages, e.g.
// "8365 'a' <tab> <break A> <ext F99F>".
std::string Describe(const TextEvents& events);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_TEXT_EVENTS_H
