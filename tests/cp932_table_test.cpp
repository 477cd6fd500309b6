// The CP932 table the WebAssembly build compiles in, against ICU: the two
// decoders must agree on every code, or the page would show a document's
// characters differently from the command.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <string>

#include "hostkit/cp932_code_points.h"
#include "hostkit/cp932_decoder.h"

namespace {

using ich6::host::BuiltInCp932CodePoints;
using ich6::host::Cp932Decoder;
using ich6::host::IcuCp932CodePoints;
using ich6::host::kCp932CodeCount;
using ich6::host::kNoCodePoint;

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

TEST(Cp932TableTest, GeneratedTableAndIcuAgreeOnEveryCode) {
    const std::vector<uint32_t> icu = IcuCp932CodePoints(), built = BuiltInCp932CodePoints();
    ASSERT_EQ(icu.size(), kCp932CodeCount);
    ASSERT_EQ(built.size(), kCp932CodeCount);
    const Cp932Decoder viaIcu(icu), viaTable(built);
    size_t mismatches = 0, characters = 0;
    for (uint32_t code = 0; code < kCp932CodeCount; ++code) {
        if (icu[code] != kNoCodePoint) ++characters;
        char a[4], b[4];
        bool okA = false, okB = false;
        const size_t na = viaIcu.PutText(code, a, &okA), nb = viaTable.PutText(code, b, &okB);
        // And the text entry is the code point's UTF-8, or U+FFFD.
        std::string utf8;
        const bool character = icu[code] != kNoCodePoint && !ich6::host::IsUnwantedInText(icu[code]);
        ich6::host::AppendUtf8(character ? icu[code] : 0xFFFD, utf8);
        const bool same = icu[code] == built[code] && viaIcu.Decode(code) == viaTable.Decode(code) && na == nb &&
                          std::string(a, na) == std::string(b, nb) && okA == okB && std::string(b, nb) == utf8 &&
                          okB == character;
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << "code " << Hex(code) << ": ICU " << Hex(icu[code]) << ", table " << Hex(built[code]);
    }
    EXPECT_EQ(mismatches, 0u);
    // The double-byte rows with characters (JIS X 0208 and the vendor rows)
    // hold several thousand; a table cut short or left empty shows here.
    EXPECT_GT(characters, 7000u);
}

// The table is read from ICU in one bulk conversion (one call per code made
// every start a millisecond slower); it must say for every code what ICU
// says of that code converted on its own.
TEST(Cp932TableTest, BulkReadingAgreesWithIcuCodeByCode) {
    const std::vector<uint32_t> bulk = IcuCp932CodePoints();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &err);
    ASSERT_FALSE(U_FAILURE(err));
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    size_t mismatches = 0;
    for (uint32_t code = 0; code < kCp932CodeCount; ++code) {
        const bool pair = code >= 0x100;
        if (pair && (code & 0xFF) < 0x40) continue;  // no trail byte: never a character
        const char bytes[2] = {static_cast<char>(pair ? code >> 8 : code), static_cast<char>(code & 0xFF)};
        UChar buf[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t len = ucnv_toUChars(conv, buf, 4, pair ? bytes : bytes + 1, pair ? 2 : 1, &e);
        uint32_t one = kNoCodePoint;
        if (!U_FAILURE(e) && len == 1 && buf[0] != 0xFFFD && buf[0] != 0x1A && (buf[0] < 0xD800 || buf[0] > 0xDFFF))
            one = buf[0];
        if (one != bulk[code] && ++mismatches <= 10)
            ADD_FAILURE() << "code " << Hex(code) << ": alone " << Hex(one) << ", in bulk " << Hex(bulk[code]);
    }
    ucnv_close(conv);
    EXPECT_EQ(mismatches, 0u);
}

// Codes where the code page this decoder means differs from plain
// Shift_JIS, or that sit in its vendor rows: the table must come from the
// right converter, not merely from a converter.
TEST(Cp932TableTest, TableIsTheVendorCodePage) {
    struct Case {
        uint32_t code, codePoint;
        const char* what;
    };
    const Case cases[] = {
        {0x5C, 0x005C, "single-byte 5C is the backslash, not the yen sign"},
        {0x7E, 0x007E, "single-byte 7E is the tilde, not the overline"},
        {0xB1, 0xFF71, "half-width katakana"},
        {0x82A0, 0x3042, "hiragana a"},
        {0x8160, 0xFF5E, "wave dash row entry is the full-width tilde"},
        {0x8161, 0x2225, "parallel"},
        {0x817C, 0xFF0D, "minus sign is the full-width hyphen-minus"},
        {0x849F, 0x2500, "box drawing row"},
        {0x8740, 0x2460, "NEC row 13: circled one"},
        {0xED40, 0x7E8A, "NEC-selected IBM extension"},
        {0xFA40, 0x2170, "IBM extension: small roman numeral one"},
        {0xFC4B, 0x9ED1, "last IBM extension character"},
    };
    const std::vector<uint32_t> built = BuiltInCp932CodePoints();
    for (const Case& c : cases) EXPECT_EQ(built[c.code], c.codePoint) << Hex(c.code) << ": " << c.what;
    // Lead bytes without a trail, and trails outside the lead's range, have
    // no character of their own.
    for (const uint32_t code : {0x81u, 0x9Fu, 0xE0u, 0x813Fu, 0x817Fu, 0xFCFDu})
        EXPECT_EQ(built[code], kNoCodePoint) << Hex(code);
}

}  // namespace
