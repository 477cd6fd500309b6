// Block records (0x1E): the three forms of the BlockRecord, the
// BlockContentRecord, the four-level stack, object anchors and frames, and
// records that are incomplete or malformed.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/memory/host_memory.h"
#include "ich6.h"
#include "support/test_instance.h"
#include "text/text.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using ich6::test::TestInstance;

// Writes the low byte first. The vector is not grown, so the caller must have sized it to hold at
// + 1.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, so 0x12345678 lands as 78 56 34 12.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A block record of `size` bytes (12 or 30 for the headers; more when the
// test wants the covered bytes present).
struct Block {
    // The tests use 0x01 for the long header, 0x02 on top of it for extra bytes after that header,
    // and 0x80 for a content record.
    uint8_t flags = 0;
    // These sit at offsets 2, 4 and 6. The total is what the record claims to cover, header
    // included, and is independent of how many bytes the test really supplies.
    uint16_t total = 0, width = 0, kind = 0;
    uint32_t options = 0;
    // This and the two fields below lie past the first 12 bytes, so they reach the buffer only
    // when size is large enough.
    uint8_t noContent = 0;
    uint16_t object = 0, extra = 0;
    // The number of bytes built, not the total written into the record. Setting it below the total
    // makes a record that the buffer cuts off.
    size_t size = 30;
    Block Resized(size_t n) const {
        Block copy = *this;
        copy.size = n;
        return copy;
    }
    Bytes bytes() const {
        // The fixed fields fill bytes 0 to 11 without a bounds check, so a shorter record is built
        // at 12 bytes first and then cut. The nested call has size 12 and does not come back here.
        if (size < 12) {  // a record cut short
            const Bytes whole = Resized(12).bytes();
            return Bytes(whole.begin(), whole.begin() + static_cast<long>(size));
        }
        Bytes b(size, 0);
        b[0] = 0x1E;
        b[1] = flags;
        Put16(b, 2, total);
        Put16(b, 4, width);
        Put16(b, 6, kind);
        Put32(b, 8, options);
        if (size > 12) b[12] = noContent;
        // The object number and the extra count take bytes 26 to 29. At size 29 both are left out
        // and those bytes stay 0.
        if (size >= 30) {
            Put16(b, 26, object);
            Put16(b, 28, extra);
        }
        return b;
    }
};

// The vector's size is passed as the buffer length, so size in Block decides what counts as
// present. The result is the number of bytes to step over, or -1 when the record is not wholly
// there.
int32_t Feed(TestInstance& t, const Bytes& b, uint32_t pos = 0) {
    return ich6::BlockRecord(ich6::MainDoc(t.sd()), b.data(), pos, static_cast<uint32_t>(b.size()), t.sd());
}

// Gives the main document a one-row style font table so that every font
// selection shows in the trace: class 0 of every style is font 0x0A.
void OneStyleRow(TestInstance& t) {
    ich6::DocState& doc = ich6::MainDoc(t.sd());
    // 20 bytes are exactly the five 32-bit words of the row below. The block stays locked because
    // the document keeps the pointer, and capacity and count must both say one row to match it.
    doc.styleFontHandle = SYSNativeAlloc(20);
    doc.styleFontRows = static_cast<uint32_t*>(SYSNativeLock(doc.styleFontHandle));
    const uint32_t row[5] = {0, 0x0A, 0x0B, 0x0C, 0x0D};
    std::memcpy(doc.styleFontRows, row, sizeof row);
    doc.styleFontCapacity = 1;
    t.sd().save.styleFontCount = 1;
}

class BlockRecordTest : public ::testing::Test {
protected:
    // With no level open, the first record that opens one gets index 0, which is what the tests
    // look at.
    void SetUp() override { t.sd().save.BlockTop = ich6::kNoBlockLevel; }
    ich6::SaveData& s() { return t.sd().save; }
    TestInstance t;
};

TEST_F(BlockRecordTest, ShortHeaderOpensALevelAndConsumesTwelve) {
    // The kind of a short-header record is not examined.
    EXPECT_EQ(Feed(t, Block{.total = 20, .width = 5, .kind = 0xE, .size = 20}.bytes()), 12);
    // Kind 0xE would report an object anchor under a long header. The empty trace shows that it
    // has no effect here.
    EXPECT_TRUE(t.recorder().lines().empty());
    EXPECT_EQ(s().BlockTop, 0);
    // The level starts with the whole total of 20, although 12 bytes were consumed. BlockRecord
    // itself does not deduct the header.
    EXPECT_EQ(s().BlockRemaining[0], 20);
    EXPECT_EQ(s().BlockPad[0], 5);
}

// Without content the whole total of 40 is consumed, not just the 30 header bytes. The object
// number 7 appears in the low part of the key 0xA0000007.
TEST_F(BlockRecordTest, LongHeaderWithoutContentAnchorsAnObject) {
    EXPECT_EQ(
        Feed(t, Block{.flags = 0x01, .total = 40, .width = 3, .kind = 0xE, .noContent = 1, .object = 7, .size = 40}
                    .bytes()),
        40);
    EXPECT_EQ(t.recorder().lines(), Lines{"74 ObjectAnchor one=1 key=0xA0000007"});
    EXPECT_EQ(s().BlockTop, 0);
    EXPECT_EQ(s().BlockRemaining[0], 40);
    EXPECT_EQ(s().BlockPad[0], 3);
}

TEST_F(BlockRecordTest, LongHeaderWithContentSetsTheAlignment) {
    struct Case {
        uint32_t options;
        uint8_t align;
    } cases[] = {{0x0000, 0}, {0x1000, 2}, {0x2000, 1}, {0x3000, 2}, {0xFFFFCFFF, 0}};
    // Only the bits 0x1000 and 0x2000 matter: 0x1000 gives 2 and wins when both are set, 0x2000
    // alone gives 1. The last case sets every other bit and still gives 0.
    for (const Case& c : cases) {
        // Without this reset each case would open a further level, and the check for level 0 would
        // fail from the second case on.
        s().BlockTop = ich6::kNoBlockLevel;
        // A value that no case expects, so that an expected 0 proves the field was written.
        s().BlockAlign = 7;
        EXPECT_EQ(Feed(t, Block{.flags = 0x01, .total = 60, .width = 2, .options = c.options, .size = 60}.bytes()), 30);
        EXPECT_EQ(s().BlockAlign, c.align) << std::hex << c.options;
        EXPECT_EQ(s().BlockTop, 0);
    }
    EXPECT_TRUE(t.recorder().lines().empty());
}

TEST_F(BlockRecordTest, ExtraBytesFollowTheLongHeaderOnlyWhenFlagged) {
    // 30 header bytes plus 4 extra give 34. The second call carries the same count without bit
    // 0x02, and the count is then ignored.
    EXPECT_EQ(Feed(t, Block{.flags = 0x03, .total = 60, .extra = 4, .size = 60}.bytes()), 34);
    s().BlockTop = ich6::kNoBlockLevel;
    EXPECT_EQ(Feed(t, Block{.flags = 0x01, .total = 60, .extra = 4, .size = 60}.bytes()), 30);
}

TEST_F(BlockRecordTest, ShortBlockWithLongHeaderReadsThirtyBytesAndNoLongFields) {
    // T = 24 cannot hold the long header's own fields: the no-content bit
    // and the object number count as 0, so it is a block with content.
    EXPECT_EQ(Feed(t, Block{.flags = 0x01, .total = 24, .kind = 0xE, .noContent = 1, .object = 7}.bytes()), 30);
    // The kind lies within the first 12 bytes and still counts, so an anchor is reported, but with
    // object 0 instead of 7.
    EXPECT_EQ(t.recorder().lines(), Lines{"74 ObjectAnchor one=1 key=0xA0000000"});
    EXPECT_EQ(s().BlockRemaining[0], 24);  // -6 once the 30 bytes are accounted
}

TEST_F(BlockRecordTest, FrameClosesTheOpenOneBeforeOpening) {
    // A frame for object 1 is already open. The style and font class are set to recognisable
    // values so that their handling around the new frame shows.
    s().StreamFlags = ich6::kFrameOpen;
    s().FrameObject = 1;
    s().ParagraphStyle = 0x12;
    s().FontClass = 2;
    Feed(t, Block{.flags = 0x01, .total = 40, .kind = 0xF, .noContent = 1, .object = 2, .size = 40}.bytes());
    // The close must use the old object number, so it comes before FrameObject changes to 2. The
    // current paragraph style is selected again after the open.
    EXPECT_EQ(t.recorder().lines(),
              (Lines{"50 Close tag=0xA00A0000 key=0xA0000001", "49 Open tag=0xA00A0000 key=0xA0000002 block=null",
                     "138 SelectStyle key=0x00000012"}));
    EXPECT_TRUE(s().StreamFlags & ich6::kFrameOpen);
    EXPECT_EQ(s().FrameObject, 2);
    EXPECT_EQ(s().FontClass, -1);
}

TEST_F(BlockRecordTest, FrameOfObjectZeroOnlyCloses) {
    // The record's object is left at 0. The open frame 3 is closed and nothing replaces it; the
    // same record fed again with no frame open reports nothing.
    s().StreamFlags = ich6::kFrameOpen;
    s().FrameObject = 3;
    Feed(t, Block{.flags = 0x01, .total = 60, .kind = 0xF, .size = 60}.bytes());
    EXPECT_EQ(t.recorder().lines(), Lines{"50 Close tag=0xA00A0000 key=0xA0000003"});
    EXPECT_FALSE(s().StreamFlags & ich6::kFrameOpen);
    t.recorder().Clear();
    s().BlockTop = ich6::kNoBlockLevel;
    Feed(t, Block{.flags = 0x01, .total = 60, .kind = 0xF, .size = 60}.bytes());
    EXPECT_TRUE(t.recorder().lines().empty());
}

// A kind other than 0xE and 0xF reports neither anchor nor frame, even with an object number, but
// still opens its level.
TEST_F(BlockRecordTest, PlainKindsReportNothing) {
    Feed(t, Block{.flags = 0x01, .total = 40, .kind = 0x7, .noContent = 1, .object = 7, .size = 40}.bytes());
    EXPECT_TRUE(t.recorder().lines().empty());
    EXPECT_EQ(s().BlockTop, 0);
}

// BlockContentRecord with K = 0 on a level of pad 10, W = 4.
TEST_F(BlockRecordTest, ContentRecordAlignmentSpaces) {
    OneStyleRow(t);
    // The spaces come from the difference 10 - 4 = 6: alignment 2 gives half of it, 3, alignment 1
    // gives all 6, and alignment 0 none.
    struct Case {
        uint8_t align;
        size_t spaces;
    } cases[] = {{2, 3}, {1, 6}, {0, 0}};
    for (const Case& c : cases) {
        t.recorder().Clear();
        s().BlockTop = 0;
        s().BlockPad[0] = 10;
        s().BlockAlign = c.align;
        s().FontClass = 0;  // a font is selected before every space all the same
        EXPECT_EQ(Feed(t, Block{.flags = 0x80, .total = 12, .width = 4, .size = 12}.bytes()), 12);
        Lines expected;
        for (size_t i = 0; i < c.spaces; ++i) {
            expected.push_back("31 SelectFont key=0x0000000A");
            expected.push_back("1 Char code=0x0020");
        }
        EXPECT_EQ(t.recorder().lines(), expected) << int(c.align);
        // The pad becomes 6 in all three cases, however many spaces were sent, and the alignment
        // is used up by the one record.
        EXPECT_EQ(s().BlockPad[0], 6);
        EXPECT_EQ(s().BlockAlign, 0);
    }
}

TEST_F(BlockRecordTest, ContentRecordPadTakesThePositiveDifference) {
    // The content is wider than the pad: 3 - 5 = -2. No spaces are sent, even with alignment 1,
    // and the pad is stored as 2.
    s().BlockTop = 1;
    s().BlockPad[1] = 3;
    s().BlockAlign = 1;
    EXPECT_EQ(Feed(t, Block{.flags = 0x80, .total = 12, .width = 5, .size = 12}.bytes()), 12);
    EXPECT_TRUE(t.recorder().lines().empty());
    EXPECT_EQ(s().BlockPad[1], 2);
}

TEST_F(BlockRecordTest, ContentRecordOfAKindStepsOverWhatItCovers) {
    s().BlockTop = 0;
    s().BlockPad[0] = 9;
    EXPECT_EQ(Feed(t, Block{.flags = 0x80, .total = 50, .width = 4, .kind = 1, .size = 50}.bytes()), 50);
    EXPECT_EQ(s().BlockPad[0], 9);
    // A total of 0 (or below the record's own 12 bytes) still steps over
    // the record, so the text moves on.
    EXPECT_EQ(Feed(t, Block{.flags = 0x80, .total = 0, .kind = 1, .size = 12}.bytes()), 12);
    EXPECT_EQ(Feed(t, Block{.flags = 0x80, .total = 5, .kind = 1, .size = 12}.bytes()), 12);
}

TEST_F(BlockRecordTest, ContentRecordWithNoOpenLevelOnlyClearsTheAlignment) {
    OneStyleRow(t);
    s().BlockAlign = 1;
    s().BlockPad[0] = 10;
    EXPECT_EQ(Feed(t, Block{.flags = 0x80, .total = 12, .width = 4, .size = 12}.bytes()), 12);
    EXPECT_TRUE(t.recorder().lines().empty());
    EXPECT_EQ(s().BlockAlign, 0);
    EXPECT_EQ(s().BlockPad[0], 10);
    EXPECT_EQ(s().BlockTop, ich6::kNoBlockLevel);
}

TEST_F(BlockRecordTest, FourLevelsAtMost) {
    // A total above 29 needs 30 bytes in the buffer even without the long-header flag, yet only 12
    // are consumed.
    const Bytes b = Block{.total = 100, .width = 1, .size = 30}.bytes();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Feed(t, b), 12);
    EXPECT_EQ(s().BlockTop, 3);
    // A marker unlike both the 100 stored when the level opened and the 40 of the next record, so
    // any write to the top level would show.
    s().BlockRemaining[3] = 77;
    // A fifth level has no room: the record is consumed, its bytes count
    // against the open levels and no level is overwritten.
    EXPECT_EQ(Feed(t, Block{.total = 40, .width = 9, .size = 30}.bytes()), 12);
    EXPECT_EQ(s().BlockTop, 3);
    EXPECT_EQ(s().BlockRemaining[3], 77);
    EXPECT_EQ(s().BlockPad[3], 1);
    // The object of a fifth-level anchor is still reported.
    EXPECT_EQ(Feed(t, Block{.flags = 0x01, .total = 40, .kind = 0xE, .noContent = 1, .object = 4, .size = 40}.bytes()),
              40);
    EXPECT_EQ(t.recorder().lines(), Lines{"74 ObjectAnchor one=1 key=0xA0000004"});
    EXPECT_EQ(s().BlockTop, 3);
}

// Nothing of a record that is not wholly in the buffer happens.
TEST_F(BlockRecordTest, IncompleteRecordStopsBeforeIt) {
    // Frame 1 is open beforehand, so that the last case would leave a close in the trace if the
    // frame were handled before the length check.
    s().StreamFlags = ich6::kFrameOpen;
    s().FrameObject = 1;
    const Block frame{.flags = 0x01, .total = 200, .kind = 0xF, .noContent = 1, .object = 2, .size = 50};
    struct Case {
        const char* what;
        Bytes buffer;
    } cases[] = {
        {"fewer than 12 bytes", Block{.total = 20, .size = 11}.bytes()},
        {"T above 29 with fewer than 30", Block{.total = 30, .size = 29}.bytes()},
        {"long header with fewer than 30", Block{.flags = 0x01, .total = 20, .size = 29}.bytes()},
        {"content record of a kind covering more", Block{.flags = 0x80, .total = 40, .kind = 2, .size = 39}.bytes()},
        {"extra bytes beyond the buffer", Block{.flags = 0x03, .total = 60, .extra = 10, .size = 39}.bytes()},
        {"no-content block beyond the buffer", frame.bytes()},
    };
    // Each buffer falls short of what its record needs. With extra bytes, for example, 30 + 10 =
    // 40 are needed and 39 are there. State is not reset between cases, so the checks after the
    // loop cover all of them.
    for (const Case& c : cases) {
        EXPECT_EQ(Feed(t, c.buffer), -1) << c.what;
        EXPECT_EQ(s().BlockTop, ich6::kNoBlockLevel) << c.what;
    }
    EXPECT_TRUE(t.recorder().lines().empty());
    EXPECT_TRUE(s().StreamFlags & ich6::kFrameOpen);
    EXPECT_EQ(s().FrameObject, 1);
}

// Through the interpreter: a level's pad spaces follow its content, and a
// record that did not fit is acted on once, in the next buffer.
class BlockThroughInterpreter : public BlockRecordTest {
protected:
    void SetUp() override {
        BlockRecordTest::SetUp();
        t.sd().charSetId = ICH6_CS_SHIFT_JIS;
        // One attribute run longer than anything below, already applied.
        ich6::HostBuffer& runs = ich6::MainDoc(t.sd()).runLengthBuffer;
        // Two 4-byte entries: the first run length is 0xFFFFFFFF, so no run boundary falls inside
        // a test, and the second is 0.
        runs.handle = SYSNativeAlloc(8);
        runs.ptr = static_cast<uint8_t*>(SYSNativeLock(runs.handle));
        runs.size = 8;
        std::memset(runs.ptr, 0xFF, 4);
        std::memset(runs.ptr + 4, 0, 4);
        s().AttributeApplied = 1;
    }
    // Interprets the buffer; returns the bytes consumed.
    uint32_t Interpret(const Bytes& b) {
        uint32_t consumed = 0;
        EXPECT_EQ(
            ich6::InterpretText(ich6::MainDoc(t.sd()), b.data(), static_cast<uint32_t>(b.size()), &consumed, t.sd()),
            1);
        return consumed;
    }
    // Keeps only the characters and object anchors. Font and style selections would otherwise sit
    // between the pad spaces.
    Lines Visible() { return t.recorder().Only({1, 74}); }
};

// The total of 20 is the 12-byte header plus the eight letters, so the level runs out right after
// H. Its five pad spaces come before Z, and the level is closed.
TEST_F(BlockThroughInterpreter, PadSpacesFollowTheContent) {
    Bytes b = Block{.total = 20, .width = 5, .size = 12}.bytes();
    for (char c : std::string("ABCDEFGH")) b.push_back(static_cast<uint8_t>(c));
    b.push_back('Z');
    // These nine spaces stay unconsumed: 12 + 8 + 1 = 21 of 30 bytes are taken, so none of them
    // shows up among the expected characters.
    b.insert(b.end(), 9, ' ');
    EXPECT_EQ(Interpret(b), 21u);
    Lines expected;
    for (char c : std::string("ABCDEFGH")) {
        char line[32];
        std::snprintf(line, sizeof line, "1 Char code=0x%04X", c);
        expected.push_back(line);
    }
    for (int i = 0; i < 5; ++i) expected.push_back("1 Char code=0x0020");
    expected.push_back("1 Char code=0x005A");
    EXPECT_EQ(Visible(), expected);
    EXPECT_EQ(s().BlockTop, ich6::kNoBlockLevel);
}

TEST_F(BlockThroughInterpreter, AnchorWithoutContentBecomesItsPad) {
    Bytes b =
        Block{.flags = 0x01, .total = 40, .width = 3, .kind = 0xE, .noContent = 1, .object = 7, .size = 40}.bytes();
    b.push_back('Z');
    b.insert(b.end(), 9, ' ');
    // The record's 40 bytes use up its total at once, so the three pad spaces follow the anchor
    // directly. Z makes the count 41.
    EXPECT_EQ(Interpret(b), 41u);
    EXPECT_EQ(Visible(), (Lines{"74 ObjectAnchor one=1 key=0xA0000007", "1 Char code=0x0020", "1 Char code=0x0020",
                                "1 Char code=0x0020", "1 Char code=0x005A"}));
}

TEST_F(BlockThroughInterpreter, RecordThatDidNotFitIsActedOnOnce) {
    const Bytes record =
        Block{.flags = 0x01, .total = 200, .width = 1, .kind = 0xE, .noContent = 1, .object = 9, .size = 200}.bytes();
    Bytes first(110, 'A');  // the record's first 50 bytes end the buffer
    std::copy(record.begin(), record.begin() + 50, first.begin() + 60);
    // The record needs 200 bytes and only 50 are present, so the interpreter stops at its start,
    // after the 60 letters, with no anchor reported and no level opened.
    EXPECT_EQ(Interpret(first), 60u);
    EXPECT_EQ(t.recorder().Only({74}), Lines{});
    EXPECT_EQ(s().BlockTop, ich6::kNoBlockLevel);

    // The next buffer starts again with the record's first byte, as a caller resuming at the
    // consumed count would supply it.
    Bytes second = record;
    second.push_back('Z');
    second.insert(second.end(), 9, ' ');
    EXPECT_EQ(Interpret(second), 201u);
    // The recorder was not cleared in between, so a single line here covers both buffers.
    EXPECT_EQ(t.recorder().Only({74}), Lines{"74 ObjectAnchor one=1 key=0xA0000009"});
}

}  // namespace
