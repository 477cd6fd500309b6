// The output-routine table: the id-to-position mapping, installing under an
// id, filling with SODummy, and the word hand-over of VwLocalUp/VwLocalDown.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "routines.h"

namespace {

using ich6::RoutinePosition;

// The mapping written out as the rows of its table: positions first..last
// hold ids firstId, firstId + 1, ...
struct Row {
    // Both ends are inclusive, so {7, 31, 2} covers 25 ids: 2 to 26 at positions 7 to 31, which
    // puts id 5 at position 7 + (5 - 2) = 10.
    int firstPos, lastPos;
    uint32_t firstId;
};
// No row yields id 0, 119 or 120, and no row covers position 127 or 128. A changed row must keep
// ids and positions free of overlaps, or the tests below disagree with each other.
const Row kRows[] = {
    {0, 0, 1},       {1, 1, 138},     {2, 2, 139},     {3, 3, 129},     {4, 4, 146},     {5, 5, 131},
    {6, 6, 132},     {7, 31, 2},      {32, 32, 135},   {33, 33, 136},   {34, 37, 27},    {38, 38, 113},
    {39, 42, 109},   {43, 47, 31},    {48, 48, 104},   {49, 82, 36},    {83, 83, 122},   {84, 89, 70},
    {90, 90, 114},   {91, 118, 76},   {119, 122, 105}, {123, 126, 115}, {129, 129, 121}, {130, 135, 123},
    {136, 136, 130}, {137, 137, 133}, {138, 138, 134}, {139, 139, 137}, {140, 140, 140}, {141, 141, 143},
    {142, 142, 141}, {143, 143, 142}, {144, 144, 144}, {145, 145, 145}, {146, 146, 147}, {147, 147, 148},
};

TEST(RoutineMapping, MatchesTheTableRowByRow) {
    // Indexed by id. The -1 stays in place for ids that no row reaches, so the final loop also
    // checks that those are unmapped.
    std::array<int, 149> expected;
    expected.fill(-1);
    // Turns the rows round from position to id. The computed id must stay at or below 148, the
    // last index of the array.
    for (const Row& r : kRows)
        for (int p = r.firstPos; p <= r.lastPos; ++p) expected[r.firstId + static_cast<uint32_t>(p - r.firstPos)] = p;
    for (uint32_t id = 0; id <= 148; ++id) EXPECT_EQ(RoutinePosition(id), expected[id]) << "id " << id;
}

TEST(RoutineMapping, IsABijectionOntoAllPositionsBut127And128) {
    std::set<int> positions;
    for (uint32_t id = 0; id <= 148; ++id) {
        const int p = RoutinePosition(id);
        // These three ids have no position and must not reach the range and uniqueness checks.
        if (id == 0 || id == 119 || id == 120) {
            EXPECT_EQ(p, -1) << "id " << id;
            continue;
        }
        ASSERT_GE(p, 0) << "id " << id;
        ASSERT_LT(p, ich6::kRoutineSlots) << "id " << id;
        // insert reports false when the position is already in the set, which means that two ids
        // share a slot.
        EXPECT_TRUE(positions.insert(p).second) << "position " << p << " shared, id " << id;
    }
    // Ids 0 to 148 are 149 values; less the three unmapped ones, 146 distinct positions remain.
    EXPECT_EQ(positions.size(), 146u);
    EXPECT_EQ(positions.count(127), 0u);
    EXPECT_EQ(positions.count(128), 0u);
    EXPECT_EQ(RoutinePosition(149), -1);
    EXPECT_EQ(RoutinePosition(0xFFFFFFFF), -1);
}

// Distinct stand-in routines; the table only stores them, nothing calls them.
Ich6Routine Fake(uintptr_t n) { return reinterpret_cast<Ich6Routine>(0x10000 + n * 16); }

class RoutineTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        proc = VwAllocProc();
        // A fatal failure in SetUp keeps the test body from running, so the tests use proc without
        // checking it again.
        ASSERT_NE(proc, nullptr);
    }
    void TearDown() override { VwFreeProc(proc); }
    // Returns a copy, so a snapshot taken before a call keeps the old entries while the call
    // changes proc->routines.
    std::vector<Ich6Routine> Table() const { return {proc->routines, proc->routines + ich6::kRoutineSlots}; }

    FilterProc* proc = nullptr;
};

TEST_F(RoutineTableTest, LocalUpFillsEveryMappedPositionWithTheDummy) {
    // Each slot gets a different value first, so a slot that is skipped or moved shows up in the
    // comparison.
    for (int p = 0; p < ich6::kRoutineSlots; ++p) proc->routines[p] = Fake(static_cast<uintptr_t>(p));
    Ich6Word word = 0;
    VwLocalUp(0xCAFE, &word, proc);
    EXPECT_EQ(word, 0xCAFEu);
    for (int p = 0; p < ich6::kRoutineSlots; ++p) {
        // 127 and 128 belong to no id and keep whatever they held.
        const Ich6Routine expected = (p == 127 || p == 128) ? Fake(static_cast<uintptr_t>(p)) : &SODummy;
        EXPECT_EQ(proc->routines[p], expected) << "position " << p;
    }
}

TEST_F(RoutineTableTest, EachIdChangesOnlyItsOwnPosition) {
    Ich6Word word = 0;
    VwLocalUp(0, &word, proc);
    for (uint32_t id = 1; id <= 148; ++id) {
        if (RoutinePosition(id) < 0) continue;
        // Taken anew for each id, so it holds the routines installed for earlier ids; overwriting
        // one of those is noticed too.
        const auto before = Table();
        VwSetSoRtn(id, Fake(id), proc);
        const auto after = Table();
        for (int p = 0; p < ich6::kRoutineSlots; ++p) {
            const Ich6Routine expected = p == RoutinePosition(id) ? Fake(id) : before[static_cast<size_t>(p)];
            ASSERT_EQ(after[static_cast<size_t>(p)], expected) << "id " << id << " position " << p;
        }
    }
}

struct SetCase {
    const char* name;
    // Only the low 16 bits select the slot: 65541 is 65536 + 5 and acts as id 5, while 65536 acts
    // as id 0 and changes nothing.
    uint32_t id;
    bool nullRoutine;
    int changedPosition;  // -1: nothing changes
};
// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetSoRtnTest : public RoutineTableTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetSoRtnTest, InstallsUnderTheSixteenBitId) {
    const SetCase& c = GetParam();
    Ich6Word word = 0;
    VwLocalUp(0, &word, proc);
    // Gives position 9 a routine other than the dummy, so the replaceEarlier case really replaces
    // something.
    VwSetSoRtn(4, Fake(4), proc);
    const auto before = Table();
    VwSetSoRtn(c.id, c.nullRoutine ? nullptr : Fake(999), proc);
    const auto after = Table();
    for (int p = 0; p < ich6::kRoutineSlots; ++p) {
        Ich6Routine expected = before[static_cast<size_t>(p)];
        if (p == c.changedPosition) expected = c.nullRoutine ? &SODummy : Fake(999);
        EXPECT_EQ(after[static_cast<size_t>(p)], expected) << "position " << p;
    }
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SetSoRtnTest,
                         ::testing::Values(SetCase{"nullBecomesDummy", 5, true, 10},
                                           SetCase{"replaceEarlier", 4, false, 9}, SetCase{"id0", 0, false, -1},
                                           SetCase{"id119", 119, false, -1}, SetCase{"id120", 120, false, -1},
                                           SetCase{"id149", 149, false, -1}, SetCase{"idFFFF", 0xFFFF, false, -1},
                                           SetCase{"id65536", 0x10000, false, -1}, SetCase{"id121", 121, false, 129},
                                           SetCase{"id65541", 65541, false, 10}, SetCase{"id148", 148, false, 147}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalDown, StoresTheWordAndNothingElse) {
    Ich6Word word = 7;
    VwLocalDown(0xFFFFFFFFu, &word);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    VwLocalDown(0, &word);
    EXPECT_EQ(word, 0u);
}

}  // namespace
