/*
 * Builds the table from code page 932 codes to code points by running each single byte and each
 * lead and trail pair through one ICU converter.
 */
#include <unicode/ucnv.h>

#include <stdexcept>

#include "host/cp932_code_points.h"

namespace ich6::host {

std::vector<uint32_t> IcuCp932CodePoints() {
    std::vector<uint32_t> table(kCp932CodeCount, kNoCodePoint);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &err);
    if (U_FAILURE(err)) throw std::runtime_error("ICU has no windows-31j converter");
    // With the stop callback an unmappable code fails the call, so it is not mistaken for a
    // substitute character.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    auto decode = [&](const char* bytes, int n) -> uint32_t {
        UChar buf[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t len = ucnv_toUChars(conv, buf, 4, bytes, n, &e);
        if (U_FAILURE(e) || len != 1 || buf[0] == 0xFFFD || buf[0] == 0x1A) return kNoCodePoint;
        return buf[0];
    };
    for (uint32_t b = 0; b < 0x100; ++b) {
        const char c = static_cast<char>(b);
        table[b] = decode(&c, 1);
    }
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
            const char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            // Lead 0x81 with trail 0x40 lands at 0x81 * 256 + 0x40 = 0x8140; the skipped leads
            // 0xA0 to 0xDF keep kNoCodePoint.
            table[lead * 256 + trail] = decode(two, 2);
        }
    }
    ucnv_close(conv);
    return table;
}

}  // namespace ich6::host
