// The paragraph record (0x1F): its length rule, the items it reports, the
// division it opens and closes, and what it does with records that are
// incomplete or malformed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ich6.h"
#include "support/test_instance.h"
#include "text/text.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using ich6::test::TestInstance;

// Nine bytes of look-ahead behind every record, as the interpreter leaves them.
Bytes WithLookAhead(Bytes b) {
    b.insert(b.end(), 9, 0x41);
    return b;
}

int32_t Feed(TestInstance& t, const Bytes& b, uint32_t pos = 0) {
    return ich6::ParagraphRecord(ich6::MainDoc(t.sd()), b.data(), pos, static_cast<uint32_t>(b.size()), t.sd());
}

const char* kDivision2 = "80 DivisionOpen spec={fixed22=0x00000022 zero1=0 parts=2 distance=396 zero2=0}";
const char* kPart = "81 DivisionPart entry={one=1 zero1=0 zero2=0 zero3=0}";

struct ItemCase {
    const char* name;
    Bytes record;
    int32_t consumed;
    Lines lines;
};

class ParagraphItems : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ParagraphItems, ReportsTheItems) {
    const ItemCase& c = GetParam();
    TestInstance t;
    ich6::MainDoc(t.sd()).settings.storedDistance[0] = 396;
    ich6::MainDoc(t.sd()).settings.storedDistance[1] = 793;
    EXPECT_EQ(Feed(t, WithLookAhead(c.record)), c.consumed);
    EXPECT_EQ(t.recorder().lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParagraphItems,
    ::testing::Values(
        ItemCase{"NoItems", {0x1F, 0, 4, 0}, 4, {}},
        // A first item of type 3 makes the record two bytes longer.
        ItemCase{"FirstByteThreeAddsTwo", {0x1F, 0, 4, 0, 0x03, 0}, 6, {}},
        ItemCase{"Style", {0x1F, 0, 7, 0, 0x00, 0x01, 0x05}, 7, {"138 SelectStyle key=0x00000005"}},
        ItemCase{"DivisionInTwo",
                 {0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x01, 0, 0},
                 10,
                 {kDivision2, kPart, kPart, "82 DivisionPartsEnd", "78 DivisionOpened"}},
        ItemCase{"DivisionInThreeTakesTheSecondDistance",
                 {0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x02, 0, 0},
                 10,
                 {"80 DivisionOpen spec={fixed22=0x00000022 zero1=0 parts=3 distance=793 zero2=0}", kPart, kPart, kPart,
                  "82 DivisionPartsEnd", "78 DivisionOpened"}},
        ItemCase{"DivisionOfCount255HasNoParts",
                 {0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0xFF, 0, 0},
                 10,
                 {"80 DivisionOpen spec={fixed22=0x00000022 zero1=0 parts=0 distance=0 zero2=0}", "82 DivisionPartsEnd",
                  "78 DivisionOpened"}},
        ItemCase{"DivisionOfFourPartsHasNoDistance",
                 {0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x03, 0, 0},
                 10,
                 {"80 DivisionOpen spec={fixed22=0x00000022 zero1=0 parts=4 distance=0 zero2=0}", kPart, kPart, kPart,
                  kPart, "82 DivisionPartsEnd", "78 DivisionOpened"}},
        ItemCase{"CloseWithNoneOpenReportsNothing", {0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x00, 0, 0}, 10, {}},
        ItemCase{"SpecialCharacter", {0x1F, 0, 8, 0, 0x03, 0x02, 0x07, 0x00, 0, 0}, 10, {"2 Special n=4"}},
        ItemCase{"SpacingExact",
                 {0x1F, 0, 8, 0, 0x04, 0x02, 0xE8, 0x83},  // 0x8000 + 1000
                 8,
                 {"141 Property class=14 a=515 b=1417 zero=0"}},
        ItemCase{
            "SpacingSteps",
            {0x1F, 0, 24, 0, 0x04, 0x02, 2, 0, 0x04, 0x02, 3, 0, 0x04, 0x02, 4, 0, 0x04, 0x02, 5, 0, 0x04, 0x02, 6, 0},
            24,
            {"141 Property class=14 a=517 b=120 zero=0", "141 Property class=14 a=517 b=80 zero=0",
             "141 Property class=14 a=517 b=60 zero=0", "141 Property class=14 a=517 b=160 zero=0",
             "141 Property class=14 a=517 b=180 zero=0"}},
        ItemCase{"SpacingOutsideTheTableReportsNothing",
                 {0x1F, 0, 16, 0, 0x04, 0x02, 0, 0, 0x04, 0x02, 1, 0, 0x04, 0x02, 7, 0},
                 16,
                 {}},
        // The indent values come after every other item of the record.
        ItemCase{"IndentsAfterAllItems",
                 {0x1F, 0, 14, 0, 0x05, 0x02, 20, 10, 0x06, 0x02, 0, 7, 0x0B, 0x00},
                 14,
                 {"141 Property class=57 a=1 b=0 zero=0", "99 ParagraphValues code=104 a=5 b=3 c=10"}},
        ItemCase{"LaterIndentItemOverwrites",
                 {0x1F, 0, 12, 0, 0x05, 0x02, 20, 10, 0x05, 0x02, 0, 4},
                 12,
                 {"99 ParagraphValues code=104 a=2 b=0 c=0"}},
        ItemCase{"Alignment",
                 {0x1F, 0, 20, 0, 0x0C, 0x02, 0, 0, 0x0C, 0x02, 1, 0, 0x0C, 0x02, 2, 0, 0x0C, 0x02, 3, 0},
                 20,
                 {"141 Property class=12 a=1 b=0 zero=0", "141 Property class=12 a=2 b=0 zero=0",
                  "141 Property class=12 a=3 b=0 zero=0"}},
        // Items are skipped by their length byte; data is read at offsets 2
        // and 3 whatever it says.
        ItemCase{"UnknownItemSkippedByItsLength",
                 {0x1F, 0, 12, 0, 0x07, 0x04, 0x0C, 0x02, 0x00, 0x00, 0x0B, 0x00},
                 12,
                 {"141 Property class=57 a=1 b=0 zero=0"}},
        ItemCase{"DataReadWhateverTheLengthSays",
                 {0x1F, 0, 6, 0, 0x0C, 0x00, 0x02},
                 6,
                 {"141 Property class=12 a=3 b=0 zero=0"}},
        // A length byte of 0 still moves the text on by one byte.
        ItemCase{"ZeroLengthStepsOverOneByte", {0x1F, 0, 0, 0, 0x0C, 0x02, 0x02, 0}, 1, {}},
        ItemCase{"ZeroLengthWithTypeThreeIsTwoBytes", {0x1F, 0, 0, 0, 0x03, 0x02, 0x01, 0x01}, 2, {}}),
    [](const ::testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.name); });

TEST(ParagraphRecord, StyleInsideASubDocumentUsesItsKeyBase) {
    TestInstance t;
    t.sd().save.StreamFlags = ich6::kInSubDocument;
    t.sd().save.objectIndex = 1;
    t.sd().save.FontClass = 2;
    t.sd().save.AttrFlags = 0x3;
    EXPECT_EQ(Feed(t, WithLookAhead({0x1F, 0, 7, 0, 0x00, 0x01, 0x05})), 7);
    EXPECT_EQ(t.recorder().lines(), Lines{"138 SelectStyle key=0x80010005"});
    EXPECT_EQ(t.sd().save.ParagraphStyle, 0x80010005u);
    EXPECT_EQ(t.sd().save.FontClass, -1);
    EXPECT_EQ(t.sd().save.AttrFlags, 0u);
}

TEST(ParagraphRecord, DivisionOpensOnceAndClosesOnce) {
    TestInstance t;
    const Bytes open = WithLookAhead({0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x01, 0, 0});
    const Bytes close = WithLookAhead({0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x00, 0, 0});
    Feed(t, open);
    EXPECT_TRUE(t.sd().save.StreamFlags & ich6::kDivisionOpen);
    t.recorder().Clear();
    Feed(t, open);  // a second opening while one is open
    EXPECT_TRUE(t.recorder().lines().empty());
    Feed(t, close);
    EXPECT_EQ(t.recorder().lines(), Lines{"79 DivisionClose"});
    EXPECT_FALSE(t.sd().save.StreamFlags & ich6::kDivisionOpen);
    t.recorder().Clear();
    Feed(t, close);
    EXPECT_TRUE(t.recorder().lines().empty());
}

TEST(ParagraphRecord, SubDocumentDivisionTakesTheMainDocumentsDistance) {
    TestInstance t;
    ich6::MainDoc(t.sd()).settings.storedDistance[0] = 396;
    ich6::SubDoc(t.sd()).settings.storedDistance[0] = 1;
    t.sd().save.StreamFlags = ich6::kInSubDocument;
    const Bytes b = WithLookAhead({0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x01, 0, 0});
    ich6::ParagraphRecord(ich6::SubDoc(t.sd()), b.data(), 0, static_cast<uint32_t>(b.size()), t.sd());
    ASSERT_FALSE(t.recorder().lines().empty());
    EXPECT_EQ(t.recorder().lines()[0], kDivision2);
}

// A record not wholly in the buffer is left for the next one: nothing of
// it happens now.
TEST(ParagraphRecord, IncompleteRecordStopsBeforeIt) {
    struct Case {
        Bytes buffer;
        uint32_t pos;
    } cases[] = {
        {{0x41, 0x1F, 0, 7, 0, 0x00}, 1},                    // fewer than 6 bytes
        {{0x1F, 0, 7, 0, 0x00, 0x01}, 0},                    // the length passes the end
        {{0x1F, 0, 8, 0, 0x03, 0x02, 0x01, 0x01, 0x00}, 0},  // n + 2 passes the end
        {{0x1F, 0, 7, 0, 0x00, 0x01, 0x05}, 7},              // at the very end
    };
    for (const Case& c : cases) {
        TestInstance t;
        EXPECT_EQ(Feed(t, c.buffer, c.pos), -1);
        EXPECT_TRUE(t.recorder().lines().empty());
        EXPECT_FALSE(t.sd().save.StreamFlags & ich6::kDivisionOpen);
    }
}

// Item data behind the record comes from the bytes that follow it; behind
// the end of the buffer it reads as 0, and nothing outside is touched.
TEST(ParagraphRecord, ItemDataPastTheRecord) {
    {
        TestInstance t;
        const Bytes b = {0x1F, 0, 7, 0, 0x01, 0x00, 0x0C, 0x99, 0x02, 0x41};
        EXPECT_EQ(Feed(t, b), 7);
        EXPECT_EQ(t.recorder().lines(), Lines{"141 Property class=12 a=3 b=0 zero=0"});
    }
    {
        TestInstance t;
        // The buffer ends with the record: the alignment byte lies outside
        // it. The vector is exactly as long as the buffer, so the sanitizer
        // would catch a read behind it.
        const Bytes b = {0x1F, 0, 7, 0, 0x01, 0x00, 0x0C};
        EXPECT_EQ(Feed(t, b), 7);
        EXPECT_EQ(t.recorder().lines(), Lines{"141 Property class=12 a=1 b=0 zero=0"});
    }
}

}  // namespace
