#include <unicode/ucnv.h>

#include <stdexcept>

#include "hostkit/cp932_code_points.h"

namespace ich6::host {

namespace {

bool IsLead(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

bool IsCharacter(int32_t u) { return u != 0xFFFD && u != 0x1A && (u < 0xD800 || u > 0xDFFF); }

// All double-byte codes go through ICU in one call, each pair followed by a
// newline so that a pair ICU rejects cannot take the next one with it; the
// offsets tell which output came from which pair. One call per code costs a
// whole millisecond of every conversion's start.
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
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    UChar* target = out.data();
    const char* source = src.data();
    ucnv_toUnicode(conv, &target, out.data() + out.size(), &source, src.data() + src.size(), offsets.data(), true,
                   &err);
    if (U_FAILURE(err)) throw std::runtime_error("ICU could not decode the windows-31j table");
    const size_t n = static_cast<size_t>(target - out.data());
    // Per pair: the one output at its first byte, and whether anything came
    // from its second byte on its own (the pair was not one character).
    std::vector<int32_t> first(codes.size(), -1);
    std::vector<uint8_t> count(codes.size(), 0), split(codes.size(), 0);
    for (size_t j = 0; j < n; ++j) {
        if (offsets[j] < 0) continue;
        const auto off = static_cast<size_t>(offsets[j]);
        const size_t k = off / 3;
        if (k >= codes.size()) continue;
        if (off % 3 == 0) {
            if (count[k]++ == 0) first[k] = out[j];
        } else if (off % 3 == 1) {
            split[k] = 1;
        }
    }
    for (size_t k = 0; k < codes.size(); ++k)
        if (count[k] == 1 && split[k] == 0 && IsCharacter(first[k])) table[codes[k]] = static_cast<uint32_t>(first[k]);
}

}  // namespace

std::vector<uint32_t> IcuCp932CodePoints() {
    std::vector<uint32_t> table(kCp932CodeCount, kNoCodePoint);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &err);
    if (U_FAILURE(err)) throw std::runtime_error("ICU has no windows-31j converter");
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (uint32_t b = 0; b < 0x100; ++b) {
        const char c = static_cast<char>(b);
        UChar buf[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t len = ucnv_toUChars(conv, buf, 4, &c, 1, &e);
        if (!U_FAILURE(e) && len == 1 && IsCharacter(buf[0])) table[b] = buf[0];
    }
    try {
        DecodePairs(conv, table);
    } catch (...) {
        ucnv_close(conv);
        throw;
    }
    ucnv_close(conv);
    return table;
}

}  // namespace ich6::host
