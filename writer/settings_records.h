// Typed records of the document settings stream (type 0). Lengths are in
// 1/40 mm as the file stores them. Each Encode() gives the record body;
// RecordStream::Set(tag, body) puts it in the stream.
#ifndef ICH6_WRITER_SETTINGS_RECORDS_H
#define ICH6_WRITER_SETTINGS_RECORDS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/le_bytes.h"
#include "writer/record_stream.h"

namespace ich6::writer {

enum SettingsTag : uint16_t {
    kTagPageLayout = 0x3061,
    kTagDefaultStyle = 0x3062,
    kTagPageLine = 0x306A,
    kTagPageRecord = 0x306B,
    kTagPageLineDistance = 0x306C,
    kTagHeaderSettings = 0x3071,
    kTagHeaderText = 0x3072,
    kTagFooterSettings = 0x3073,
    kTagFooterText = 0x3074,
    kTagTextAttr = 0x3079,
    kTagFontList = 0x30A1,
    kTagTabStops = 0x30C1,
};

// Font numbers of the default font list.
constexpr uint16_t kFontMincho = 0x2078;
constexpr uint16_t kFontSerif = 0x2350;

constexpr uint16_t Mm(unsigned mm) { return static_cast<uint16_t>(mm * 40); }

struct PageLayout {  // 0x3061: page values 1 to 6 at body offsets 2..13
    std::array<uint16_t, 6> values{Mm(297), Mm(210), Mm(30), Mm(30), Mm(30), Mm(30)};
    Bytes Encode() const;  // 16 bytes
};

struct DefaultStyle {  // 0x3062
    uint16_t code103 = 0x50;
    uint16_t code14 = 0xEC;                                                           // at body offset 14 (a length)
    uint16_t code9 = 0x94;                                                            // at 18 (a length)
    uint16_t distance1 = 0x118;                                                       // at 24
    uint16_t distance2 = 0x118;                                                       // at 26
    std::array<uint16_t, 4> fonts{kFontMincho, kFontMincho, kFontSerif, kFontSerif};  // classes 0 to 3, at 28..35
    Bytes Encode() const;                                                             // 64 bytes
};

struct Font {
    uint16_t number = 0;
    Bytes name{};  // Shift_JIS bytes, at most 32 (use FontName() for UTF-8)
};
Bytes FontName(std::string_view utf8);

struct FontList {  // 0x30A1: 64-byte entries
    std::vector<Font> fonts{{kFontMincho, {0x96, 0xBE, 0x92, 0xA9}}, {kFontSerif, {'S', 'e', 'r', 'i', 'f'}}};
    Bytes Encode() const;
};

struct TabStops {                       // 0x30C1
    std::vector<uint8_t> increments{};  // the tab positions, one byte each; at most 32
    int count = -1;                     // count byte; -1: increments.size()
    Bytes Encode() const;               // 34 bytes
};

struct PageLine {                         // 0x306A
    uint8_t flags = 0x05;                 // bit 0 present, bit 1 header, bits 2-3 position
    Bytes text{'-', ' ', '?', ' ', '-'};  // at most 12 bytes
    Bytes Encode() const;                 // 16 bytes
};

struct PageLineDistance {  // 0x306C
    uint16_t distance = 400;
    Bytes Encode() const;  // 16 bytes
};

struct HeaderFooterSettings {  // 0x3071 header, 0x3073 footer
    uint16_t distance = 800;
    std::array<uint8_t, 4> item_flags{0x0B, 0x0B, 0x0B, 0x0B};  // position bits 0-1, selector bits 2-3
    Bytes Encode() const;                                       // 10 bytes
};

struct HeaderFooterTexts {  // 0x3072 header, 0x3074 footer: four 51-byte texts
    std::array<Bytes, 4> texts{};
    Bytes Encode() const;  // 204 bytes
};

struct TextAttrEntry {
    std::array<uint16_t, 4> fonts{0, 0, 0, 0};
    uint16_t size_field = 0x0028;  // low 12 bits / 4 = size
};

struct TextAttrs {  // 0x3079: entry 0 page line, 1-4 header items, 5-8 footer items
    std::array<TextAttrEntry, 9> entries{};
    Bytes Encode() const;  // 216 bytes
};

struct PageRecord {        // 0x306B
    uint8_t byte0 = 0;     // bit 1 -> field 4 = 8 in routine 77
    Bytes Encode() const;  // 16 bytes
};

// The settings stream of a new Document: page layout (A4, 30 mm margins),
// default style, a font list of two fonts and eight tab stops. No header
// or footer records.
RecordStream DefaultSettings();

}  // namespace ich6::writer

#endif  // ICH6_WRITER_SETTINGS_RECORDS_H
