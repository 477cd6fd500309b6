// Document codes to Unicode: the document's character set decoded as
// Windows code page 932 (its NEC and IBM extension rows and the
// box-drawing row 0x84 included) as ICU decodes it, via tables compiled in
// and shared by every decoder (hostkit/cp932_code_points.h says where the
// code points come from).
#ifndef ICH6_HOST_CP932_DECODER_H
#define ICH6_HOST_CP932_DECODER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ich6::host {

class Cp932Decoder {
public:
    Cp932Decoder();
    // Over a given code -> code point table (kNoCodePoint for none), with
    // tables of its own.
    explicit Cp932Decoder(std::vector<uint32_t> codePoints);
    // The code point of one code (a single byte < 0x100, else lead * 256 +
    // trail), or -1 when the code has no character.
    int32_t Decode(uint32_t code) const;
    // Appends the UTF-8 of one code; false and U+FFFD when it has no
    // character.
    bool Append(uint32_t code, std::string& out) const;
    // Appends the UTF-8 of one code as text shows it: U+FFFD, and false,
    // for a code without a character or whose character has no place in
    // text (IsUnwantedInText). One table look-up: this runs per character.
    bool AppendText(uint32_t code, std::string& out) const {
        char bytes[4];
        bool ok = true;
        out.append(bytes, PutText(code, bytes, &ok));
        return ok;
    }
    // The same into dst, which must have room for 4 bytes (at most 3 are
    // used, the fourth is scratch): returns the number of bytes; *ok false
    // for U+FFFD standing in. One 4-byte store: the entry's bytes are in
    // text order from its low byte up.
    size_t PutText(uint32_t code, char* dst, bool* ok) const noexcept {
        const uint32_t e = code < kCodes ? text_[code] : kUnconvertibleText;
        const uint32_t inOrder = std::endian::native == std::endian::little ? e : ByteSwap(e);
        std::memcpy(dst, &inOrder, 4);
        *ok = (e & kUnconvertibleBit) == 0;
        return (e >> 24) & 0x3;
    }
    // Decodes a byte string of the document's character set.
    std::string DecodeBytes(const uint8_t* bytes, size_t n, uint64_t* unconvertible) const;

    // The text table's entry for a code point (0xFFFFFFFF: none): up to
    // three UTF-8 bytes from the low byte up, their count in bits 24-25,
    // kUnconvertibleBit for U+FFFD standing in. The built-in table's text
    // entries are made with it when the program is compiled
    // (hostkit/cp932_built_in.cpp).
    static constexpr uint32_t TextEntry(uint32_t cp);

private:
    static constexpr uint32_t ByteSwap(uint32_t v) {
        return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    }
    struct Shared {
        std::vector<uint32_t> table, text;
    };
    static Shared MakeTables(std::vector<uint32_t> codePoints);
    static constexpr uint32_t kUnconvertibleBit = 0x80000000u;
    static constexpr uint32_t kUnconvertibleText = kUnconvertibleBit | 0x03000000u | 0xBDBFEFu;
    static constexpr uint32_t kCodes = 0x10000;  // entries of each table
    std::shared_ptr<const Shared> own_;          // the tables of a decoder over a given table
    const uint32_t* table_;                      // code -> code point, 0xFFFFFFFF none
    const uint32_t* text_;                       // code -> UTF-8 as text shows it
};

// UTF-8 of a code point; surrogates and values above U+10FFFF become U+FFFD.
void AppendUtf8(uint32_t cp, std::string& out);

// True for code points that have no place in text: C0 and C1 controls
// other than tab and newline, and the noncharacters.
constexpr bool IsUnwantedInText(uint32_t cp) {
    if (cp == '\t' || cp == '\n') return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
    return (cp & 0xFFFE) == 0xFFFE;
}

constexpr uint32_t Cp932Decoder::TextEntry(uint32_t cp) {
    // (The table holds the basic plane only: three bytes at most.)
    if (cp == 0xFFFFFFFFu || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0x10000 || IsUnwantedInText(cp))
        return kUnconvertibleText;
    if (cp < 0x80) return 1u << 24 | cp;
    if (cp < 0x800) return 2u << 24 | (0x80 | (cp & 0x3F)) << 8 | (0xC0 | cp >> 6);
    return 3u << 24 | (0x80 | (cp & 0x3F)) << 16 | (0x80 | ((cp >> 6) & 0x3F)) << 8 | (0xE0 | cp >> 12);
}

}  // namespace ich6::host

#endif  // ICH6_HOST_CP932_DECODER_H
