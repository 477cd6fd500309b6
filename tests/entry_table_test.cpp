// The host's entry table, the numbered information answers, the entry
// points that do nothing, and the identity record.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ich6_exports.h"

namespace {

// A non-null sentinel: the fill writes null into some entries, so only a value that is neither
// null nor a real function tells "set to null" from "left alone". It is compared and never called.
const Ich6Entry kUnwritten = reinterpret_cast<Ich6Entry>(static_cast<uintptr_t>(0x5A5A5A5A));

// The functions have different signatures, so each address is cast to the table's one entry type
// before it can sit in a list or be compared with a table entry.
template <typename F>
Ich6Entry E(F* f) {
    return reinterpret_cast<Ich6Entry>(f);
}

// What a full fill puts in entries 0 to 18.
std::vector<Ich6Entry> Functions() {
    // The position in this list is the entry number, so the order matters: 15 and 16 are the two
    // nulls, which puts VwStreamReadRecord at 17 and VwDoSpecial at 18.
    return {E(&VwStreamOpen), E(&VwStreamSection),    E(&VwStreamRead),  E(&VwStreamTell),
            E(&VwStreamSeek), E(&VwGetInfo),          E(&VwGetData),     E(&VwSetData),
            E(&VwLocalUp),    E(&VwLocalDown),        E(&VwAllocProc),   E(&VwFreeProc),
            E(&VwSetUser),    E(&VwSetSoRtn),         E(&VwStreamClose), nullptr,
            nullptr,          E(&VwStreamReadRecord), E(&VwDoSpecial)};
}

struct FillCase {
    // Passed to VwGetRtns in full 32-bit width, so that cases can also set bits above the low 16.
    uint32_t length;
    // Highest step of the fill that applies: 0 entries 34/35 only, 1 entries
    // 0..17, 2 also 18, 3 also 19..22, 4 also 23..33.
    int steps;
};
// Found by GoogleTest through argument-dependent lookup; a failing case is then shown by its
// length instead of as raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << "length " << c.length; }

class GetRtnsTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(GetRtnsTest, FillsExactlyTheEntriesOfItsLength) {
    VwRtns table;
    // Every entry must hold the sentinel before the call, or an entry the fill skips could not be
    // recognised.
    for (auto& e : table.entry) e = kUnwritten;
    VwGetRtns(&table, GetParam().length);
    const int steps = GetParam().steps;
    const auto fns = Functions();
    for (int i = 0; i < ICH6_RTNS_ENTRIES; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        Ich6Entry expected = kUnwritten;
        // Tested first because entries from 34 on become null at every length, even 0. With length
        // 22 (step 2), entries 0 to 18 are filled, 19 to 33 keep the sentinel and 34 onwards are
        // null.
        if (i >= 34)
            expected = nullptr;
        else if (i <= 17 && steps >= 1)
            expected = fns[static_cast<size_t>(i)];
        else if (i == 18 && steps >= 2)
            expected = fns[18];
        else if (i >= 19 && i <= 22 && steps >= 3)
            expected = nullptr;
        else if (i >= 23 && i <= 33 && steps >= 4)
            expected = nullptr;
        EXPECT_EQ(table.entry[i], expected);
    }
}

// The steps begin at lengths 1, 19, 23 and 30, and each is tested with the length just below it as
// well. 0x10012 keeps only 0x12 = 18 and so stops at step 1.
INSTANTIATE_TEST_SUITE_P(Lengths, GetRtnsTest,
                         ::testing::Values(FillCase{0, 0}, FillCase{1, 1}, FillCase{18, 1}, FillCase{19, 2},
                                           FillCase{22, 2}, FillCase{23, 3}, FillCase{29, 3}, FillCase{30, 4},
                                           FillCase{36, 4}, FillCase{0xFFFF, 4},
                                           // the indicator is 16-bit
                                           FillCase{0x10000, 0}, FillCase{0x10012, 1}),
                         [](const auto& info) { return "length" + std::to_string(info.param.length); });

// ---- VwGetInfo -------------------------------------------------------------

std::vector<uint8_t> U16(uint16_t v) {
    std::vector<uint8_t> b(2);
    // Copies the value in the machine's own byte order, so the expected bytes match an integer
    // stored natively; on a little-endian machine 460 (0x01CC) gives CC 01.
    std::memcpy(b.data(), &v, 2);
    return b;
}
std::vector<uint8_t> U32(uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

struct InfoCase {
    uint32_t id;
    uint32_t result;
    std::vector<uint8_t> written;  // exact bytes; empty with result 0
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << "id " << c.id; }

class GetInfoTest : public ::testing::TestWithParam<InfoCase> {};

// Differs from zero because several answers are zero: in a cleared buffer, a written 0 would look
// the same as no write.
constexpr uint8_t kGuard = 0xAA;

TEST_P(GetInfoTest, AnswersAndWritesOnlyItsValue) {
    const InfoCase& c = GetParam();
    std::vector<uint8_t> out(32, kGuard);
    EXPECT_EQ(VwGetInfo(out.data(), c.id), c.result);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.written.size())),
              c.written);
    // Starts right behind the expected value. For ids with result 0 that is byte 0, so a refused
    // id must leave the whole buffer untouched.
    for (size_t i = c.written.size(); i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "byte " << i;
}

// Ids 8 and 9 are absent because their text changes with the build; they have a test of their own.
// Test names use the full id, so 0x10001 becomes id65537 and does not clash with id1.
INSTANTIATE_TEST_SUITE_P(Ids, GetInfoTest,
                         ::testing::Values(InfoCase{0, 0, {}}, InfoCase{1, 1, U16(460)}, InfoCase{2, 1, U16(2808)},
                                           InfoCase{3, 1, U16(1238)}, InfoCase{4, 1, U16(400)},
                                           InfoCase{5, 1, U16(440)}, InfoCase{6, 1, U16(1)}, InfoCase{7, 1, U16(1085)},
                                           InfoCase{10, 1, U16(0)}, InfoCase{11, 1, U16(0)},
                                           InfoCase{12, 1, U32(0x12345678)}, InfoCase{13, 1, U32(0)},
                                           InfoCase{14, 0, {}}, InfoCase{0xFFFF, 0, {}},
                                           // the id is 16-bit
                                           InfoCase{0x10000, 0, {}}, InfoCase{0x10001, 1, U16(460)},
                                           InfoCase{0x1000E, 0, {}}),
                         [](const auto& info) { return "id" + std::to_string(info.param.id); });

TEST(GetInfo, BuildDateAndTimeHaveTheCompilersForm) {
    std::vector<uint8_t> date(32, kGuard), time(32, kGuard);
    ASSERT_EQ(VwGetInfo(date.data(), 8), 1u);
    ASSERT_EQ(VwGetInfo(time.data(), 9), 1u);
    // Exactly 12 and 9 bytes, each text ending in its NUL.
    EXPECT_EQ(date[11], 0);
    EXPECT_EQ(date[12], kGuard);
    EXPECT_EQ(time[8], 0);
    EXPECT_EQ(time[9], kGuard);
    // Built with a fixed length, so a missing NUL fails the checks above without making this read
    // run on.
    const std::string d(reinterpret_cast<const char*>(date.data()), 11);
    const std::string t(reinterpret_cast<const char*>(time.data()), 8);
    const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    EXPECT_TRUE(months.count(d.substr(0, 3))) << d;
    EXPECT_EQ(d[3], ' ') << d;
    // A day below 10 is padded with a space, not a zero: the 5th has ' ' here and '5' in the next
    // position.
    EXPECT_TRUE(d[4] == ' ' || (d[4] >= '1' && d[4] <= '3')) << d;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d[5]))) << d;
    EXPECT_EQ(d[6], ' ') << d;
    for (int i = 7; i < 11; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d[i]))) << d;
    for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i]))) << t;
    EXPECT_EQ(t[2], ':') << t;
    EXPECT_EQ(t[5], ':') << t;
}

// ---- no-op entries -----------------------------------------------------------

TEST(NoOpEntries, ReturnZeroWhateverTheyAreCalledWith) {
    // Hosts call them through their table with arguments of their own.
    using WithArgs = uint32_t (*)(uintptr_t, uintptr_t, uintptr_t);
    for (Ich6Entry entry : {E(&VwStreamTell), E(&VwStreamSeek), E(&VwDoSpecial)}) {
        auto fn = reinterpret_cast<WithArgs>(entry);
        EXPECT_EQ(fn(1, 0xFFFFFFFF, 7), 0u);
        EXPECT_EQ(fn(0, 0, 0), 0u);
    }
}

// ---- identity ------------------------------------------------------------------

TEST(Identity, OverlayRecord) {
    static_assert(sizeof(Ich6OverlayId) == 36);
    const auto* b = reinterpret_cast<const uint8_t*>(&Ich6OverlayId);
    // Put together low byte first: 1085 is 0x043D, stored as 3D 04.
    EXPECT_EQ(b[0] | (b[1] << 8), 1085);
    EXPECT_EQ(b[2], 120);
    const char name[] = "Ichitaro 56.x";
    // sizeof counts the NUL, so 14 bytes are compared, at offsets 3 to 16; the loop below then
    // requires zeros from 17 to 35.
    EXPECT_EQ(std::memcmp(b + 3, name, sizeof name), 0);
    for (size_t i = 3 + sizeof name; i < 36; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
}

TEST(Identity, VersionIsEmptyWithTheMarkerBehind) {
    // An ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version[0], '\0');
    EXPECT_STREQ(version + 1, "ZEB_VER=8.5.4.9.1901010828");
}

}  // namespace
