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

bool IsUnwantedInText(uint32_t cp) {
    if (cp == '\t' || cp == '\n') return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
    return (cp & 0xFFFE) == 0xFFFE;
}

Cp932Decoder::Shared Cp932Decoder::MakeTables(std::vector<uint32_t> codePoints) {
    Shared s;
    s.table = std::move(codePoints);
    s.table.resize(kCodes, kNone);
    s.text.assign(s.table.size(), kUnconvertibleText);
    for (size_t code = 0; code < s.table.size(); ++code) {
        const uint32_t cp = s.table[code];
        // (The table holds the basic plane only: three bytes at most.)
        if (cp == kNone || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0x10000 || IsUnwantedInText(cp)) continue;
        // Built at every start: the UTF-8 bytes straight into the entry.
        uint32_t e;
        if (cp < 0x80) {
            e = 1u << 24 | cp;
        } else if (cp < 0x800) {
            e = 2u << 24 | (0x80 | (cp & 0x3F)) << 8 | (0xC0 | cp >> 6);
        } else {
            e = 3u << 24 | (0x80 | (cp & 0x3F)) << 16 | (0x80 | ((cp >> 6) & 0x3F)) << 8 | (0xE0 | cp >> 12);
        }
        s.text[code] = e;
    }
    return s;
}

// Built once per process, on first use, from the table generated from ICU
// on the build machine and compiled in: a batch's parent builds it before
// its workers start, and they inherit it.
const Cp932Decoder::Shared& Cp932Decoder::SharedTables() {
    static const Shared shared = MakeTables(BuiltInCp932CodePoints());
    return shared;
}

Cp932Decoder::Cp932Decoder() : table_(SharedTables().table.data()), text_(SharedTables().text.data()) {}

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
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < n) code = b * 256 + bytes[++i];
        if (!Append(code, out) && unconvertible) ++*unconvertible;
    }
    return out;
}

}  // namespace ich6::host
