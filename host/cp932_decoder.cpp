#include "host/cp932_decoder.h"

#include <unicode/ucnv.h>

#include <stdexcept>

namespace ich6::host {

namespace {
constexpr uint32_t kNone = 0xFFFFFFFFu;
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

Cp932Decoder::Cp932Decoder() : table_(0x10000, kNone) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &err);
    if (U_FAILURE(err)) throw std::runtime_error("ICU has no windows-31j converter");
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    auto decode = [&](const char* bytes, int n) -> uint32_t {
        UChar buf[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t len = ucnv_toUChars(conv, buf, 4, bytes, n, &e);
        if (U_FAILURE(e) || len != 1 || buf[0] == 0xFFFD || buf[0] == 0x1A) return kNone;
        return buf[0];
    };
    for (uint32_t b = 0; b < 0x100; ++b) {
        const char c = static_cast<char>(b);
        table_[b] = decode(&c, 1);
    }
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
            const char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            table_[lead * 256 + trail] = decode(two, 2);
        }
    }
    ucnv_close(conv);

    text_.assign(table_.size(), kUnconvertibleText);
    for (size_t code = 0; code < table_.size(); ++code) {
        const uint32_t cp = table_[code];
        if (cp == kNone || (cp >= 0xD800 && cp <= 0xDFFF) || IsUnwantedInText(cp)) continue;
        std::string u;
        AppendUtf8(cp, u);
        if (u.size() > 3) continue;  // never: the table holds the basic plane only
        uint32_t e = static_cast<uint32_t>(u.size()) << 24;
        for (size_t i = 0; i < u.size(); ++i) e |= static_cast<uint32_t>(static_cast<uint8_t>(u[i])) << (8 * i);
        text_[code] = e;
    }
}

int32_t Cp932Decoder::Decode(uint32_t code) const {
    const uint32_t cp = code < table_.size() ? table_[code] : kNone;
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
