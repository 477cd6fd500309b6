// Where the CP932 decoder's code points come from: a table generated from
// ICU on the build machine and compiled in, which every build decodes with,
// and ICU itself, which the generator and the native tests that check the
// table read. Both give, for every code 0..0xFFFF (a single byte < 0x100,
// else lead * 256 + trail), its code point or kNoCodePoint.
#ifndef ICH6_HOST_CP932_CODE_POINTS_H
#define ICH6_HOST_CP932_CODE_POINTS_H

#include <cstdint>
#include <vector>

namespace ich6::host {

inline constexpr uint32_t kNoCodePoint = 0xFFFFFFFFu;
inline constexpr uint32_t kCp932CodeCount = 0x10000;

// Through ICU's windows-31j converter (hostkit/cp932_icu.cpp, library
// ich6cp932icu: not part of the host kit).
std::vector<uint32_t> IcuCp932CodePoints();

// From the table generated at build time (hostkit/cp932_built_in.cpp).
std::vector<uint32_t> BuiltInCp932CodePoints();
// The same, and each code's entry for text (Cp932Decoder::TextEntry), as
// tables made by the compiler: kCp932CodeCount entries each.
const uint32_t* BuiltInCp932CodePointTable();
const uint32_t* BuiltInCp932TextTable();

}  // namespace ich6::host

#endif  // ICH6_HOST_CP932_CODE_POINTS_H
