#include "hostkit/cp932_code_points.h"

namespace ich6::host {

namespace {
// kCp932Table: uint16_t per code, 0xFFFF for none (ICU maps no code to
// U+FFFF, a noncharacter; the generator refuses a table where it does).
#include "hostkit/cp932_table.inc"
static_assert(sizeof(kCp932Table) / sizeof(kCp932Table[0]) == kCp932CodeCount);
}  // namespace

std::vector<uint32_t> BuiltInCp932CodePoints() {
    std::vector<uint32_t> table(kCp932CodeCount);
    for (uint32_t code = 0; code < kCp932CodeCount; ++code)
        table[code] = kCp932Table[code] == 0xFFFF ? kNoCodePoint : kCp932Table[code];
    return table;
}

}  // namespace ich6::host
