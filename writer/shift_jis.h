// Shift_JIS for the writer: documents store their text in the Windows form
// of Shift_JIS (code page 932, with the NEC and IBM extension rows). Input
// comes as UTF-8 and is converted with ICU, loaded on first use.
#ifndef ICH6_WRITER_SHIFT_JIS_H
#define ICH6_WRITER_SHIFT_JIS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "writer/le_bytes.h"

namespace ich6::writer {

// The lead-byte test the reader applies for Shift_JIS: 0x81-0x9F, 0xE0-0xFC.
constexpr bool IsSjisLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// UTF-8 to Shift_JIS bytes. Throws WriterError naming the first character
// that has no Shift_JIS form, or on invalid UTF-8.
Bytes Utf8ToSjis(std::string_view utf8);

// Shift_JIS bytes back to UTF-8 (for messages and the expected text of
// tests). Unmappable codes become U+FFFD.
std::string SjisToUtf8(const Bytes& sjis);

// One document character code (a byte, or lead * 256 + trail) to UTF-8.
std::string SjisCodeToUtf8(uint16_t code);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_SHIFT_JIS_H
