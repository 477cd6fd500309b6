/*
 * Turns windows-31j codes into Unicode and UTF-8 through lookup tables that are filled from ICU
 * once and then only read. A code is a single byte value or lead * 256 + trail, and it indexes the
 * tables directly. BuildTables asks ICU for the single bytes one by one and for the pairs in one
 * batch. SharedTables then derives a second table of packed UTF-8, and each decoder just keeps
 * pointers into both.
 */
#include "host/cp932_decoder.h"

#include <unicode/ucnv.h>

#include <stdexcept>

namespace ich6::host {

namespace {
constexpr uint32_t kNone = 0xFFFFFFFFu;
}

// Surrogates and values past 0x10FFFF become U+FFFD, so the output stays well-formed UTF-8.
// U+3042, for example, takes the three-byte branch and gives E3 81 82.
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
    // The mask ignores the lowest bit and the plane, so the last two code points of every plane
    // match: 0x1FFFF & 0xFFFE is 0xFFFE.
    return (cp & 0xFFFE) == 0xFFFE;
}

namespace {

struct Tables {
    std::vector<uint32_t> table;  // code -> code point, kNone none
    std::vector<uint32_t> text;   // code -> UTF-8 as text shows it
};

bool IsLead(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// All double-byte codes go through ICU in one call, each pair followed by
// a newline so that a pair ICU rejects cannot take the next one with it;
// the offsets tell which output came from which pair. One call per code
// costs a whole millisecond of every conversion's start.
void DecodePairs(UConverter* conv, std::vector<uint32_t>& table) {
    std::vector<char> src;
    std::vector<uint32_t> codes;
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLead(lead)) continue;
        for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
            codes.push_back(lead * 256 + trail);
            src.insert(src.end(), {static_cast<char>(lead), static_cast<char>(trail), '\n'});
        }
    }
    std::vector<UChar> out(src.size() * 2 + 16);
    std::vector<int32_t> offsets(out.size(), -1);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_reset(conv);
    // Substitution keeps the batch going past a rejected pair; the stop callback set by
    // BuildTables would end it at the first one.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    UChar* target = out.data();
    const char* source = src.data();
    ucnv_toUnicode(conv, &target, out.data() + out.size(), &source, src.data() + src.size(), offsets.data(), true,
                   &err);
    if (U_FAILURE(err)) throw std::runtime_error("ICU could not decode the windows-31j table");
    const size_t n = static_cast<size_t>(target - out.data());
    // Per pair: the one output at its first byte, and whether anything
    // came from its second byte on its own.
    std::vector<int32_t> first(codes.size(), -1);
    std::vector<uint8_t> count(codes.size(), 0), split(codes.size(), 0);
    for (size_t j = 0; j < n; ++j) {
        // Each pair takes three source bytes, so offset 7 means pair 2, trail byte. An offset of
        // -1 turns into a huge index and is dropped by the range check below.
        const auto off = static_cast<size_t>(offsets[j]);
        const size_t k = off / 3;
        if (k >= codes.size()) continue;
        if (off % 3 == 0) {
            if (count[k]++ == 0) first[k] = out[j];
        } else if (off % 3 == 1) {
            split[k] = 1;
        }
    }
    for (size_t k = 0; k < codes.size(); ++k) {
        const int32_t u = first[k];
        // A pair counts only if its lead byte's offset yields exactly one UTF-16 unit and its
        // trail byte none, which leaves out substitutions, surrogate pairs and pairs read as two
        // characters.
        if (count[k] != 1 || split[k] != 0 || u == 0xFFFD || u == 0x1A || (u >= 0xD800 && u <= 0xDFFF)) continue;
        table[codes[k]] = static_cast<uint32_t>(u);
    }
}

Tables BuildTables() {
    Tables t;
    t.table.assign(0x10000, 0xFFFFFFFFu);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &err);
    if (U_FAILURE(err)) throw std::runtime_error("ICU has no windows-31j converter");
    // With this callback a byte that is no character by itself, such as a lone lead byte, reports
    // an error and its entry stays empty.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (uint32_t b = 0; b < 0x100; ++b) {
        const char c = static_cast<char>(b);
        UChar buf[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t len = ucnv_toUChars(conv, buf, 4, &c, 1, &e);
        if (!U_FAILURE(e) && len == 1 && buf[0] != 0xFFFD && buf[0] != 0x1A) t.table[b] = buf[0];
    }
    // The converter is a plain handle, so it has to be closed on the throwing path too.
    try {
        DecodePairs(conv, t.table);
    } catch (...) {
        ucnv_close(conv);
        throw;
    }
    ucnv_close(conv);
    return t;
}

}  // namespace

// Built once per process, on first use: a batch's parent builds it before
// its children start, and they inherit it.
const Cp932Decoder::Shared& Cp932Decoder::SharedTables() {
    static const Shared shared = [] {
        Tables t = BuildTables();
        Shared s;
        s.table = std::move(t.table);
        s.text.assign(s.table.size(), kUnconvertibleText);
        for (size_t code = 0; code < s.table.size(); ++code) {
            const uint32_t cp = s.table[code];
            // Skipped codes keep the kUnconvertibleText mark in the text table, though control
            // characters among them still decode through the code point table.
            if (cp == kNone || (cp >= 0xD800 && cp <= 0xDFFF) || IsUnwantedInText(cp)) continue;
            std::string u;
            AppendUtf8(cp, u);
            if (u.size() > 3) continue;  // never: the table holds the basic plane only
            // The length goes in the top byte and the UTF-8 bytes follow from the lowest byte up:
            // E3 81 82 packs to 0x038281E3.
            uint32_t e = static_cast<uint32_t>(u.size()) << 24;
            for (size_t i = 0; i < u.size(); ++i) e |= static_cast<uint32_t>(static_cast<uint8_t>(u[i])) << (8 * i);
            s.text[code] = e;
        }
        return s;
    }();
    return shared;
}

Cp932Decoder::Cp932Decoder() : table_(SharedTables().table.data()), text_(SharedTables().text.data()) {}

int32_t Cp932Decoder::Decode(uint32_t code) const {
    const uint32_t cp = code < kCodes ? table_[code] : kNone;
    return cp == kNone ? -1 : static_cast<int32_t>(cp);
}

// A code without a mapping still adds U+FFFD to the output; the false result lets the caller count
// it.
bool Cp932Decoder::Append(uint32_t code, std::string& out) const {
    const int32_t cp = Decode(code);
    if (cp < 0) {
        AppendUtf8(0xFFFD, out);
        return false;
    }
    AppendUtf8(static_cast<uint32_t>(cp), out);
    return true;
}

// The counter may be null, and it is added to, not reset.
std::string Cp932Decoder::DecodeBytes(const uint8_t* bytes, size_t n, uint64_t* unconvertible) const {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t b = bytes[i];
        uint32_t code = b;
        // A lead byte takes the next byte whatever it is, so 81 20 becomes the unmapped code
        // 0x8120 and gives one U+FFFD. A lead byte at the very end is looked up alone.
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < n) code = b * 256 + bytes[++i];
        if (!Append(code, out) && unconvertible) ++*unconvertible;
    }
    return out;
}

}  // namespace ich6::host
