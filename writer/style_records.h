// Typed records of the style stream (type 16): the style list. The object
// list (0x4102), secondary text (0x4022) and its run table (0x4023) are
// written by Document from Embed() and SecondaryText(); their encoders are
// here for tests that assemble them by hand.
#ifndef ICH6_WRITER_STYLE_RECORDS_H
#define ICH6_WRITER_STYLE_RECORDS_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "writer/le_bytes.h"
#include "writer/text_builder.h"

namespace ich6::writer {

enum StyleTag : uint16_t {
    kTagStyleList = 0x4011,
    kTagSecondaryText = 0x4022,
    kTagSecondaryRuns = 0x4023,
    kTagObjectList = 0x4102,
};

struct StyleEntry {                                                 // 128 bytes
    uint16_t spacing_selector = 0;                                  // 34: code 14 selector
    uint16_t spacing_length = 0;                                    // 36
    uint8_t indent_a = 0, indent_b = 0, indent_c = 0;               // 38, 39, 41
    uint8_t align_selector = 1;                                     // 42: 0, 4, 8 report; others do not
    uint8_t code103 = 0;                                            // 45
    uint16_t code9 = 0x94;                                          // 46
    uint8_t flag_8_4 = 0, flag_8_12 = 0;                            // 50, 51
    uint8_t colour = 7;                                             // 54: 7 and above: no colour call
    uint8_t flag_bits = 0;                                          // 58: bit 0 (8,2), bit 1 (8,3)
    std::array<uint16_t, 4> fonts{0x2078, 0x2078, 0x2350, 0x2350};  // 66..73
};

struct StyleList {  // 0x4011
    std::vector<StyleEntry> styles{};
    std::optional<uint32_t> count{};  // count field override
    Bytes Encode() const;
};

struct ObjectListEntry {
    uint16_t kind = 1;
    uint32_t offset = 0;  // from the end of the list
    uint32_t length = 0;
};
// Body of 0x4102: n, the entries, then `data` (the objects' bytes).
Bytes EncodeObjectList(const std::vector<ObjectListEntry>& entries, const Bytes& data);

// Body of 0x4023: six-byte entries (32-bit value, 16-bit length).
Bytes EncodeSecondaryRuns(const std::vector<AttributeRun>& runs);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_STYLE_RECORDS_H
