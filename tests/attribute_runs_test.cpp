// Attribute runs of the main text (two parallel lists) and of the secondary
// text (one table of 6-byte records): what a run's value reports, how the
// positions move, and what reads past the loaded data give.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "container/container.h"
#include "support/text_fixture.h"
#include "text/text.h"

namespace ich6 {
namespace {

using test::Lines;
using test::TextFixture;
namespace line = test::line;

struct ValueCase {
    uint32_t value;
    Lines lines;
    uint32_t flags;
};

TEST(ApplyAttributeValue, MainTextValues) {
    const ValueCase cases[] = {
        {0, {line::Style(0xFFFF)}, 0},
        {0x00050010, {line::Colour(0x0000FF), line::Prop(8, 2, 1)}, 0x4},
        {0x0F400040, {line::Prop(8, 4, 1), line::Prop(8, 12, 1), line::Prop(8, 3, 1)}, 0x8},
        {0x01000000, {line::Prop(8, 4, 1)}, 0},
        {0x00400000, {line::Prop(8, 12, 1)}, 0},
        {0x00010000, {line::Colour(0x00FFFF)}, 0},
        {0x00020000, {line::Colour(0xFFFF00)}, 0},
        {0x00030000, {line::Colour(0x00FF00)}, 0},
        {0x00040000, {line::Colour(0xFF00FF)}, 0},
        {0x00060000, {line::Colour(0xFF0000)}, 0},
        {0x00070000, {line::Colour(0x000000)}, 0},
        {0x00000001, {}, 0},  // bits that mean nothing here
        // Bit 15 or 23: the value is ignored in the main text.
        {0x00808010, {}, 0},
        {0x00008000, {}, 0},
        {0x00800050, {}, 0},
    };
    for (const ValueCase& c : cases) {
        TextFixture f;
        f.SetMainRuns({{10, c.value}});
        f.save().FontClass = 2;
        ApplyAttributeValue(f.doc(), f.sd());
        EXPECT_EQ(f.rec().lines(), c.lines) << std::hex << c.value;
        EXPECT_EQ(f.save().AttrFlags, c.flags) << std::hex << c.value;
        EXPECT_EQ(f.save().AttrValueIndex, 4);  // the position is not moved
        EXPECT_EQ(f.save().FontClass, c.value == 0 ? -1 : 2);
    }
}

TEST(ApplyAttributeValue, ValueZeroSelectsTheDocumentsDefaultCharacterStyle) {
    TextFixture f;
    f.EnterSubDocument(3);
    f.SetMainRuns({{10, 0}});
    f.save().CharacterStyle = 0x80030004;
    ApplyAttributeValue(f.doc(), f.sd());
    EXPECT_EQ(f.rec().lines(), (Lines{line::Style(0x8003FFFF)}));
    EXPECT_EQ(f.save().CharacterStyle, 0x8003FFFFu);
}

TEST(ApplyAttributeValue, SecondaryTextTakesEveryValueAndMovesOn) {
    const ValueCase cases[] = {
        {0x00808010, {line::Prop(8, 12, 1), line::Prop(8, 2, 1)}, 0x4},
        {0x00008000, {}, 0},
        {0, {line::Style(0xFFFF)}, 0},
    };
    for (const ValueCase& c : cases) {
        TextFixture f;
        f.SetSecondaryRuns({{c.value, 5}, {0x40, 7}});
        ApplyAttributeValue(f.doc(), f.sd());
        EXPECT_EQ(f.rec().lines(), c.lines) << std::hex << c.value;
        EXPECT_EQ(f.save().AttrFlags, c.flags);
        EXPECT_EQ(f.save().AttrValueResume, 0);
        EXPECT_EQ(f.save().AttrValueIndex, 6);
    }
}

TEST(NextAttributeRun, MainTextMakesTheNextEntryCurrent) {
    TextFixture f;
    f.SetMainRuns({{10, 0}, {7, 0x00050010}});
    f.save().ParagraphStyle = 3;
    f.save().CharacterStyle = 9;
    f.save().FontClass = 1;
    f.save().RunOffset = 10;
    f.save().AttrFlags = 0x123;
    f.save().AttributeApplied = 0;
    EXPECT_EQ(NextAttributeRun(f.doc(), f.sd()), 7u);
    EXPECT_EQ(f.rec().lines(), (Lines{line::Style(3), line::Colour(0xFF), line::Prop(8, 2, 1)}));
    EXPECT_EQ(f.save().RunLengthIndex, 8);
    EXPECT_EQ(f.save().AttrValueIndex, 8);
    EXPECT_EQ(f.save().CharacterStyle, 0xFFFFu);
    EXPECT_EQ(f.save().FontClass, -1);
    EXPECT_EQ(f.save().RunOffset, 0u);
    EXPECT_EQ(f.save().AttrFlags, 0x4u);
    EXPECT_EQ(f.save().AttributeApplied, 1);
}

TEST(NextAttributeRun, SecondaryTextReadsTheNextRecord) {
    TextFixture f;
    f.SetSecondaryRuns({{0x10, 5}, {0x40, 7}, {0, 9}});
    f.save().CharacterStyle = 9;
    f.save().FontClass = 1;
    EXPECT_EQ(CurrentRunLength(f.doc(), f.sd()), 5u);  // interpreter entry: record 0
    ApplyAttributeValue(f.doc(), f.sd());
    f.rec().Clear();
    EXPECT_EQ(NextAttributeRun(f.doc(), f.sd()), 7u);
    EXPECT_EQ(f.rec().lines(), (Lines{line::Prop(8, 3, 1)}));  // no paragraph style call
    EXPECT_EQ(f.save().RunLengthResume, 10);
    EXPECT_EQ(f.save().RunLengthIndex, 16);
    EXPECT_EQ(f.save().AttrValueResume, 6);
    EXPECT_EQ(f.save().AttrValueIndex, 12);
    EXPECT_EQ(f.save().CharacterStyle, 9u);
    EXPECT_EQ(f.save().FontClass, 1);
    EXPECT_EQ(f.save().AttrFlags, 0x8u);
}

// Past the last record the table reads as a run of length 0 without
// attributes, and the positions stay at the end.
TEST(NextAttributeRun, SecondaryTablePastItsEndReadsZero) {
    TextFixture f;
    f.SetSecondaryRuns({{0x10, 5}});
    EXPECT_EQ(CurrentRunLength(f.doc(), f.sd()), 5u);
    ApplyAttributeValue(f.doc(), f.sd());
    f.rec().Clear();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(NextAttributeRun(f.doc(), f.sd()), 0u);
    }
    EXPECT_EQ(f.rec().lines(), (Lines{line::Style(0xFFFF), line::Style(0xFFFF), line::Style(0xFFFF)}));
    EXPECT_EQ(f.save().RunLengthIndex, 10);
    EXPECT_EQ(f.save().AttrValueIndex, 6);
}

// A table length larger than the block that holds it is not trusted.
TEST(NextAttributeRun, SecondaryTableIsReadOnlyWithinItsBlock) {
    TextFixture f;
    f.SetSecondaryRuns({{0x10, 5}});
    f.sd().secondaryRuns.length = 6000;
    EXPECT_EQ(CurrentRunLength(f.doc(), f.sd()), 5u);
    EXPECT_EQ(NextAttributeRun(f.doc(), f.sd()), 0u);
    EXPECT_EQ(f.save().RunLengthIndex, 10);
}

// A main-text position beyond the loaded block (its fill claiming more than
// the block holds) reads length 0 and value 0.
TEST(NextAttributeRun, MainListPastTheLoadedBlockReadsZero) {
    TextFixture f;
    DocState& d = f.doc();
    ReleaseHostBuffer(d.lists.runs.block);
    ReleaseHostBuffer(d.lists.values.block);
    GrowHostBuffer(d.lists.runs.block, 8);
    GrowHostBuffer(d.lists.values.block, 8);
    d.lists.runs.block.ptr[4] = 6;
    d.lists.values.block.ptr[4] = 0x10;
    f.save().RunLengthIndex = 4;
    f.save().AttrValueIndex = 4;
    f.save().RunLengthFill = 512;
    f.save().AttrValueFill = 512;
    EXPECT_EQ(CurrentRunLength(f.doc(), f.sd()), 6u);
    EXPECT_EQ(NextAttributeRun(f.doc(), f.sd()), 0u);
    EXPECT_EQ(f.rec().lines(), (Lines{line::Style(0), line::Style(0xFFFF)}));
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The run that ends exactly at the end of the run-length block in hand: the
// boundary loads the next block of both lists before reading the length,
// which then comes from position 0 of the new block.
TEST(InterpretText, RunBoundaryAtTheEndOfTheListBlock) {
    constexpr uint32_t kBlock = 512;
    // Nothing recorded about the lists' order: from blocks 2 and 4 they move
    // on to 3 and 5, placed from the data offset (0 here).
    std::vector<uint8_t> file(6 * kBlock, 0);
    PutLe32(file, 3 * kBlock, 0x00050010);  // attribute value list, block 3, entry 0
    PutLe32(file, 5 * kBlock, 2);           // run-length list, block 5, entry 0
    PutLe32(file, 5 * kBlock + 4, 50);

    TextFixture f(file);
    f.doc().header.image[kHdrBlockSize] = kBlock & 0xFF;
    f.doc().header.image[kHdrBlockSize + 1] = kBlock >> 8;
    f.SetMainRuns({}, kBlock);
    f.doc().lists.runs.block.ptr[kBlock - 4] = 2;  // the block's last entry: 2 bytes
    f.save().RunLengthIndex = kBlock - 4;
    f.save().AttrValueIndex = kBlock - 4;
    f.save().attrBlock = 2;
    f.save().runBlock = 4;
    f.save().AttributeApplied = 1;

    f.Interpret({'A', 'B', 'C', 'D', 'E'});
    EXPECT_EQ(f.rec().lines(),
              (Lines{line::Char('A'), line::Char('B'), line::StyleCode(33, 0xFFFF), line::Style(0), line::Colour(0xFF),
                     line::Prop(8, 2, 1), line::Char('C'), line::Char('D'), line::StyleCode(33, 0xFFFF), line::Style(0),
                     line::Style(0xFFFF), line::Char('E')}));
    EXPECT_EQ(f.save().attrBlock, 3u);
    EXPECT_EQ(f.save().runBlock, 5u);
    EXPECT_EQ(f.save().RunLengthIndex, 4);
    EXPECT_EQ(f.save().AttrValueIndex, 4);
}

// The interpreter in the secondary text: the entry takes record 0's length
// and moves on, the first unit applies record 0's value.
TEST(InterpretText, SecondaryTextFollowsTheRunTable) {
    TextFixture f;
    f.SetSecondaryRuns({{0x10, 2}, {0x40, 100}});
    f.Interpret({'A', 'B', 'C'});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Prop(8, 2, 1), line::Char('A'), line::Char('B'),
                                      line::StyleCode(33, 0xFFFF), line::Prop(8, 3, 1), line::Char('C')}));
    EXPECT_EQ(f.save().RunLengthResume, 10);
    EXPECT_EQ(f.save().AttrValueResume, 6);
    EXPECT_EQ(f.save().RunOffset, 1u);
}

TEST(EndOneCharAttributes, ClosesSizeThenAttributeEleven) {
    struct Case {
        uint32_t flags;
        Lines lines;
        uint32_t after;
    };
    const Case cases[] = {
        {0x120, {line::StyleCode(23, 0x0000FFFF), line::StyleCode(11, 0x0000FFFF)}, 0},
        {0x100 | 0x5, {line::StyleCode(23, 0x0000FFFF)}, 0x5},
        {0x20 | 0xA, {line::StyleCode(11, 0x0000FFFF)}, 0xA},
        {0x1F, {}, 0x1F},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.save().AttrFlags = c.flags;
        EndOneCharAttributes(f.sd());
        EXPECT_EQ(f.rec().lines(), c.lines);
        EXPECT_EQ(f.save().AttrFlags, c.after);
    }
}

}  // namespace
}  // namespace ich6
