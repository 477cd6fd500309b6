// Document codes to Unicode: the document's character set decoded as
// Windows code page 932 (its NEC and IBM extension rows and the
// box-drawing row 0x84 included) through ICU, via a table built once.
#ifndef ICH6_HOST_CP932_DECODER_H
#define ICH6_HOST_CP932_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ich6::host {

class Cp932Decoder {
public:
    Cp932Decoder();
    // The code point of one code (a single byte < 0x100, else lead * 256 +
    // trail), or -1 when the code has no character.
    int32_t Decode(uint32_t code) const;
    // Appends the UTF-8 of one code; false and U+FFFD when it has no
    // character.
    bool Append(uint32_t code, std::string& out) const;
    // Decodes a byte string of the document's character set.
    std::string DecodeBytes(const uint8_t* bytes, size_t n, uint64_t* unconvertible) const;

private:
    std::vector<uint32_t> table_;  // code -> code point, 0xFFFFFFFF none
};

// UTF-8 of a code point; surrogates and values above U+10FFFF become U+FFFD.
void AppendUtf8(uint32_t cp, std::string& out);

// True for code points that have no place in text: C0 and C1 controls
// other than tab and newline, and the noncharacters.
bool IsUnwantedInText(uint32_t cp);

}  // namespace ich6::host

#endif  // ICH6_HOST_CP932_DECODER_H
