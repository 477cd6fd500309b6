#include "hostkit/cp932_code_points.h"

#include "hostkit/cp932_decoder.h"

namespace ich6::host {

namespace {
// kCp932Table: uint16_t per code, 0xFFFF for none (ICU maps no code to
// U+FFFF, a noncharacter; the generator refuses a table where it does).
#include "hostkit/cp932_table.inc"
static_assert(sizeof(kCp932Table) / sizeof(kCp932Table[0]) == kCp932CodeCount);

constexpr uint32_t CodePointOf(uint32_t code) { return kCp932Table[code] == 0xFFFF ? kNoCodePoint : kCp932Table[code]; }

struct Tables {
    uint32_t codePoints[kCp932CodeCount];
    uint32_t text[kCp932CodeCount];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t code = 0; code < kCp932CodeCount; ++code) {
        t.codePoints[code] = CodePointOf(code);
        t.text[code] = Cp932Decoder::TextEntry(t.codePoints[code]);
    }
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::vector<uint32_t> BuiltInCp932CodePoints() {
    return std::vector<uint32_t>(kTables.codePoints, kTables.codePoints + kCp932CodeCount);
}

const uint32_t* BuiltInCp932CodePointTable() { return kTables.codePoints; }
const uint32_t* BuiltInCp932TextTable() { return kTables.text; }

}  // namespace ich6::host
