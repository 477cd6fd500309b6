/*
 * Looks document codes up in a table of code points and writes the result as UTF-8. DecodeBytes
 * splits a byte string into codes, Append encodes each one through Decode and AppendUtf8, and a
 * code without a character becomes U+FFFD. The tables are either the compiled-in ones or a pair
 * built from a caller's vector.
 */
#include "hostkit/cp932_decoder.h"

#include <utility>

#include "hostkit/cp932_code_points.h"

namespace ich6::host {

namespace {
constexpr uint32_t kNone = kNoCodePoint;
}

void AppendUtf8(uint32_t cp, std::string& out) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0x110000) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+3042 becomes the bytes E3 81 82.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

Cp932Decoder::Shared Cp932Decoder::MakeTables(std::vector<uint32_t> codePoints) {
    Shared s;
    s.table = std::move(codePoints);
    // Pads a short vector with kNone and cuts a long one, so the check against kCodes is enough to
    // bound every look-up.
    s.table.resize(kCodes, kNone);
    s.text.resize(s.table.size());
    for (size_t code = 0; code < s.table.size(); ++code) s.text[code] = TextEntry(s.table[code]);
    return s;
}

// The tables made when the program was compiled, in its read-only data:
// nothing to build at start, and only the pages a document's codes fall
// on are ever read in.
Cp932Decoder::Cp932Decoder() : table_(BuiltInCp932CodePointTable()), text_(BuiltInCp932TextTable()) {}

// own_ is declared before the two pointers and so is initialised first, as they point into it.
// Copies of the decoder share own_, which keeps their pointers valid.
Cp932Decoder::Cp932Decoder(std::vector<uint32_t> codePoints)
    : own_(std::make_shared<const Shared>(MakeTables(std::move(codePoints)))),
      table_(own_->table.data()),
      text_(own_->text.data()) {}

int32_t Cp932Decoder::Decode(uint32_t code) const {
    const uint32_t cp = code < kCodes ? table_[code] : kNone;
    return cp == kNone ? -1 : static_cast<int32_t>(cp);
}

bool Cp932Decoder::Append(uint32_t code, std::string& out) const {
    const int32_t cp = Decode(code);
    if (cp < 0) {
        AppendUtf8(0xFFFD, out);
        return false;
    }
    AppendUtf8(static_cast<uint32_t>(cp), out);
    return true;
}

std::string Cp932Decoder::DecodeBytes(const uint8_t* bytes, size_t n, uint64_t* unconvertible) const {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t b = bytes[i];
        uint32_t code = b;
        // A lead byte takes the next byte whatever its value: 82 A0 becomes code 0x82A0. A lead
        // byte at the very end is looked up as a single byte instead of reading past n.
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < n) code = b * 256 + bytes[++i];
        // Adds to the caller's counter without resetting it; null means no count is wanted.
        if (!Append(code, out) && unconvertible) ++*unconvertible;
    }
    return out;
}

}  // namespace ich6::host
