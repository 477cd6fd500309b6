// Lead bytes of the four character sets, the extension-area lookup and the
// layout of the exported Ich6Init object.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ich6_exports.h"
#include "text/text.h"

namespace ich6 {
namespace {

// One row of the lead-byte test. The byte field is 32 bits wide so that values such as 0xFFFFFFA1
// reach IsLeadByte whole and its masking is exercised.
struct LeadCase {
    uint32_t charSet;
    uint32_t byte;
    // Compared for equality, so the function must return exactly 0 or 1, not just some nonzero
    // value.
    int lead;
};

TEST(IsLeadByte, RangeEdgesOfEachCharacterSet) {
    // Rows mostly come in pairs on either side of a bound, such as 0x9F and 0xA0, so a bound moved
    // by one fails. The gaps inside a range count too: 0xAA to 0xAF for GB2312, 0xC9 for KSC5601,
    // 0xC7 and 0xC8 for Big5.
    const LeadCase cases[] = {
        {ICH6_CS_SHIFT_JIS, 0x80, 0},
        {ICH6_CS_SHIFT_JIS, 0x81, 1},
        {ICH6_CS_SHIFT_JIS, 0x9F, 1},
        {ICH6_CS_SHIFT_JIS, 0xA0, 0},
        {ICH6_CS_SHIFT_JIS, 0xDF, 0},
        {ICH6_CS_SHIFT_JIS, 0xE0, 1},
        {ICH6_CS_SHIFT_JIS, 0xFC, 1},
        {ICH6_CS_SHIFT_JIS, 0xFD, 0},
        {ICH6_CS_SHIFT_JIS, 0x41, 0},
        {ICH6_CS_GB2312, 0xA0, 0},
        {ICH6_CS_GB2312, 0xA1, 1},
        {ICH6_CS_GB2312, 0xA9, 1},
        {ICH6_CS_GB2312, 0xAA, 0},
        {ICH6_CS_GB2312, 0xAF, 0},
        {ICH6_CS_GB2312, 0xB0, 1},
        {ICH6_CS_GB2312, 0xF7, 1},
        {ICH6_CS_GB2312, 0xF8, 0},
        {ICH6_CS_KSC5601, 0xA1, 1},
        {ICH6_CS_KSC5601, 0xAC, 1},
        {ICH6_CS_KSC5601, 0xAD, 0},
        {ICH6_CS_KSC5601, 0xB0, 1},
        {ICH6_CS_KSC5601, 0xC8, 1},
        {ICH6_CS_KSC5601, 0xC9, 0},
        {ICH6_CS_KSC5601, 0xCA, 1},
        {ICH6_CS_KSC5601, 0xFD, 1},
        {ICH6_CS_KSC5601, 0xFE, 0},
        {ICH6_CS_BIG5, 0xA0, 0},
        {ICH6_CS_BIG5, 0xA1, 1},
        {ICH6_CS_BIG5, 0xC6, 1},
        {ICH6_CS_BIG5, 0xC7, 0},
        {ICH6_CS_BIG5, 0xC8, 0},
        {ICH6_CS_BIG5, 0xC9, 1},
        {ICH6_CS_BIG5, 0xF9, 1},
        {ICH6_CS_BIG5, 0xFA, 0},
        // Only the low eight bits of the byte count.
        {ICH6_CS_SHIFT_JIS, 0x181, 1},
        {ICH6_CS_SHIFT_JIS, 0x1A0, 0},
        {ICH6_CS_BIG5, 0xFFFFFFA1, 1},
    };
    for (const LeadCase& c : cases) {
        EXPECT_EQ(IsLeadByte(c.charSet, c.byte), c.lead) << std::hex << c.charSet << " byte " << c.byte;
    }
}

TEST(IsLeadByte, UnknownCharacterSetHasNoLeadBytes) {
    // A braced list in a range-for needs elements of a single type, hence the u suffixes.
    for (uint32_t charSet : {0u, ICH6_CS_UNICODE, 0x13A40001u}) {
        for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(IsLeadByte(charSet, b), 0) << charSet << " " << b;
    }
}

// The table number is wider than the eight bits that count, so 0x104 can be passed and must act as
// table 4.
struct LookupCase {
    uint32_t table;
    uint16_t key;
    uint16_t codePoint;
};

TEST(LookupExtChar, FirstMatchInTheNumberedTable) {
    // 0x3000 is the answer for a code that is not found and for a table number above 4. Order
    // decides between repeated codes: F8E1 must give 0x24E9, not the 0x32D0 of the entry after it.
    const LookupCase cases[] = {
        {0, 0xF540, 0x329C},
        {0, 0xF549, 0x3295},
        {0, 0xF586, 0x2666},
        {0, 0xF541, 0x3000},
        {1, 0xF640, 0x21D2},
        {1, 0xF644, 0x2282},
        {1, 0xF64D, 0x228B},
        {1, 0xF66C, 0x21CB},
        {1, 0xF6AD, 0x222C},
        {1, 0xF540, 0x3000},  // a code of table 0 is not found in table 1
        {2, 0xF8AE, 0x24B6},
        {2, 0xF8E1, 0x24E9},  // the earlier of the two F8E1 entries
        {2, 0xF8E2, 0x32D1},
        {2, 0xF8E5, 0x32D4},
        {2, 0xF8E6, 0x3000},
        {2, 0xF8E8, 0x2460},
        {2, 0xF8FB, 0x2473},
        {3, 0xF740, 0x00C9},
        {3, 0xF797, 0x00E6},
        {3, 0xF79C, 0x0131},
        {3, 0xF769, 0x3000},
        {4, 0xF99F, 0x00E6},
        {4, 0xF9A4, 0x025A},
        {4, 0xF9AD, 0x01FD},
        {4, 0xF9C2, 0x00F2},
        {4, 0xF9AE, 0x3000},
        // Only the low eight bits of the table number count; above 4 nothing.
        {0x104, 0xF99F, 0x00E6},
        {5, 0xF99F, 0x3000},
        {5, 0xF540, 0x3000},
        {0xFF, 0x0000, 0x3000},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(LookupExtChar(c.table, c.key), c.codePoint) << c.table << " " << std::hex << c.key;
    }
}

TEST(Ich6Init, UnusedLeadingBytesAndRuledLineMaps) {
    // The size is the end of the last table: 1166 + 18 entries * 4 bytes = 1238.
    static_assert(sizeof(Ich6Init) == 1238);
    struct Run {
        int first, last;
        uint8_t value;
    };
    // Both ends of a run are inclusive, and the runs cover bytes 0 to 83 without a gap. The first
    // table starts at 114, which leaves 30 bytes, as many as the two 15-byte maps below take.
    const Run runs[] = {{0, 3, 0x40},   {4, 8, 0x7D},   {9, 13, 0x7B},  {14, 20, 0x40}, {21, 25, 0x7D}, {26, 30, 0x7B},
                        {31, 32, 0x40}, {33, 46, 0x20}, {47, 58, 0x5E}, {59, 70, 0x5B}, {71, 82, 0x5D}, {83, 83, 0x5E}};
    for (const Run& r : runs) {
        for (int i = r.first; i <= r.last; ++i) EXPECT_EQ(Ich6Init[i], r.value) << "byte " << i;
    }
    const uint8_t row84[15] = {0xA0, 0xA0, 0xA0, 0x9F, 0xA1, 0xA4, 0xA5, 0x9F,
                               0xA2, 0xA3, 0xA7, 0x9F, 0xA6, 0xA8, 0xA9};
    // Both maps share one index: where row84 holds 0xA0 this one has '|', where it holds 0x9F this
    // one has '-', and its nine other values all become '+'.
    const uint8_t single[15] = {'|', '|', '|', '-', '+', '+', '+', '-', '+', '+', '+', '-', '+', '+', '+'};
    EXPECT_EQ(std::memcmp(Ich6Init + kRuledLineRow84, row84, 15), 0);
    EXPECT_EQ(std::memcmp(Ich6Init + kRuledLineSingle, single, 15), 0);
}

// Builds a little-endian 16-bit value from single bytes, so neither alignment nor the host's byte
// order matters: 0x40 then 0xF5 gives 0xF540. Nothing checks the offset; offset + 1 must lie
// inside the 1238 bytes.
uint16_t At(int offset) { return static_cast<uint16_t>(Ich6Init[offset] | (Ich6Init[offset + 1] << 8)); }

TEST(Ich6Init, TablesStartAndEndAtTheirOffsets) {
    struct Extent {
        // The offset is in bytes, while entries counts four-byte pairs of a code followed by its
        // code point.
        int offset, entries;
        uint16_t firstCode, firstPoint, lastCode, lastPoint;
    };
    // The tables lie end to end, so adding an entry to one moves all that follow: 114 + 33 * 4 =
    // 246, 246 + 74 * 4 = 542, 542 + 77 * 4 = 850, 850 + 79 * 4 = 1166.
    const Extent tables[] = {{114, 33, 0xF540, 0x329C, 0xF586, 0x2666},
                             {246, 74, 0xF640, 0x21D2, 0xF6AD, 0x222C},
                             {542, 77, 0xF8AE, 0x24B6, 0xF8FB, 0x2473},
                             {850, 79, 0xF740, 0x00C9, 0xF79C, 0x0131},
                             {1166, 18, 0xF99F, 0x00E6, 0xF9C2, 0x00F2}};
    for (const Extent& t : tables) {
        // Start of the last entry, not the end of the table: 114 + 32 * 4 = 242 for the first one.
        const int last = t.offset + (t.entries - 1) * 4;
        EXPECT_EQ(At(t.offset), t.firstCode);
        EXPECT_EQ(At(t.offset + 2), t.firstPoint);
        EXPECT_EQ(At(last), t.lastCode);
        EXPECT_EQ(At(last + 2), t.lastPoint);
    }
    // Repeated codes stay in place: F549 is entries 5 and 6 of table 0; F66C
    // and F66D are entries 28, 29 and again 30, 31 of table 1.
    EXPECT_EQ(At(114 + 5 * 4), 0xF549);
    EXPECT_EQ(At(114 + 6 * 4), 0xF549);
    // Each pass checks a pair of neighbours, so 28 and 30 cover entries 28 to 31.
    for (int i : {28, 30}) {
        EXPECT_EQ(At(246 + i * 4), 0xF66C);
        EXPECT_EQ(At(246 + (i + 1) * 4), 0xF66D);
    }
    // Table 2: the first run ends with F8E1 at entry 51, the second begins
    // with it at entry 52.
    EXPECT_EQ(At(542 + 51 * 4), 0xF8E1);
    // This entry comes first, so it is the one LookupExtChar returns for F8E1.
    EXPECT_EQ(At(542 + 51 * 4 + 2), 0x24E9);
    EXPECT_EQ(At(542 + 52 * 4), 0xF8E1);
    EXPECT_EQ(At(542 + 52 * 4 + 2), 0x32D0);
}

// The object the shared library exports is the same 1238 bytes.
TEST(Ich6Init, ExportedBySharedLibrary) {
    // RTLD_NOW makes an unresolved function fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the global scope.
    void* lib = dlopen(ICH6_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Looking the name up through the handle finds the library's object, not the array linked into
    // this test.
    const void* exported = dlsym(lib, "Ich6Init");
    ASSERT_NE(exported, nullptr) << dlerror();
    // Has to run before dlclose, since the pointer leads into the loaded library.
    EXPECT_EQ(std::memcmp(exported, Ich6Init, sizeof(Ich6Init)), 0);
    dlclose(lib);
}

}  // namespace
}  // namespace ich6
