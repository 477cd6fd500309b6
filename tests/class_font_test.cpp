// Font selection by character class, the font override path and the two
// attributes that follow from a font key.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/text_fixture.h"
#include "text/text.h"

namespace ich6 {
namespace {

using test::Lines;
using test::TextFixture;
namespace line = test::line;

TEST(SelectClassFont, FontOfTheClassFromTheStylesRow) {
    for (uint8_t cls = 0; cls < 4; ++cls) {
        TextFixture f;
        f.AddStyleRow(0, 1, 2, 3, 4);
        f.AddStyleRow(5, 10, 11, 12, 13);
        f.save().ParagraphStyle = 5;
        SelectClassFont(f.doc(), cls, f.sd());
        EXPECT_EQ(f.rec().lines(), (Lines{line::Font(10u + cls)}));
        EXPECT_EQ(f.save().FontClass, cls);
        EXPECT_EQ(f.save().CurrentFont, 10u + cls);
    }
}

TEST(SelectClassFont, NothingWithoutRowsOrForAClassAboveThree) {
    {
        TextFixture f;
        f.save().FontOverride = 6;
        SelectClassFont(f.doc(), 0, f.sd());
        EXPECT_TRUE(f.rec().lines().empty());
        EXPECT_EQ(f.save().FontClass, -1);
        EXPECT_EQ(f.save().FontOverride, 6u);
    }
    {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        SelectClassFont(f.doc(), 4, f.sd());
        EXPECT_TRUE(f.rec().lines().empty());
        EXPECT_EQ(f.save().FontClass, -1);
    }
}

// A paragraph style without a row of its own takes the fonts of row 0, the
// document's base paragraph style.
TEST(SelectClassFont, StyleWithoutARowFallsBackToRowZero) {
    TextFixture f;
    f.AddStyleRow(0, 10, 11, 12, 13);
    f.AddStyleRow(1, 20, 21, 22, 23);
    f.save().ParagraphStyle = 7;
    SelectClassFont(f.doc(), 2, f.sd());
    EXPECT_EQ(f.rec().lines(), (Lines{line::Font(12)}));
    EXPECT_EQ(f.save().FontClass, 2);
}

// A row count beyond the table's capacity (a restored reading position of
// another document) reads only the rows the table holds.
TEST(SelectClassFont, ReadsNoRowBeyondTheTable) {
    TextFixture f;
    f.AddStyleRow(0, 10, 11, 12, 13);
    f.save().styleFontCount = 1000;
    f.save().ParagraphStyle = 99;
    SelectClassFont(f.doc(), 1, f.sd());
    EXPECT_EQ(f.rec().lines(), (Lines{line::Font(11)}));
}

struct StyleCase {
    uint32_t flagsBefore;
    uint32_t font;
    Lines lines;
    uint32_t flagsAfter;
};

TEST(SelectClassFont, FontKeyBitsSwitchAttributes) {
    const StyleCase cases[] = {
        {0, 3, {line::Prop(8, 2, 1), line::Prop(8, 3, 1), line::Font(3)}, 0x3},
        {0x4, 3, {line::Prop(8, 3, 1), line::Font(3)}, 0x6},  // the run switched (8, 2)
        {0x8, 3, {line::Prop(8, 2, 1), line::Font(3)}, 0x9},  // the run switched (8, 3)
        {0x3, 4, {line::Prop(8, 2, 0), line::Prop(8, 3, 0), line::Font(4)}, 0},
        {0x3 | 0x8, 4, {line::Prop(8, 2, 0), line::Font(4)}, 0xA},
        {0x3, 3, {line::Prop(8, 2, 1), line::Prop(8, 3, 1), line::Font(3)}, 0x3},
        {0, 2, {line::Prop(8, 2, 1), line::Font(2)}, 0x1},
        {0x3, 9, {line::Font(9)}, 0x3},  // not in the font key table: no attribute changes
    };
    for (const StyleCase& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, c.font, 11, 12, 13);
        f.SetFontKeys({1, 2, 3, 4});
        f.save().AttrFlags = c.flagsBefore;
        SelectClassFont(f.doc(), 0, f.sd());
        EXPECT_EQ(f.rec().lines(), c.lines) << c.flagsBefore << " font " << c.font;
        EXPECT_EQ(f.save().AttrFlags, c.flagsAfter) << c.flagsBefore << " font " << c.font;
    }
}

TEST(ApplyFontStyle, EmptyFontKeyTableChangesNothing) {
    TextFixture f;
    f.save().AttrFlags = 0x3;
    ApplyFontStyle(f.doc(), 4, f.sd());
    EXPECT_TRUE(f.rec().lines().empty());
    EXPECT_EQ(f.save().AttrFlags, 0x3u);
}

TEST(SelectClassFont, OverrideTakesThePlaceOfTheClassFont) {
    struct Case {
        uint32_t override, currentFont;
        int32_t fontClass;
        uint32_t flagsBefore;
        Lines lines;
        int32_t fontClassAfter;
        uint32_t currentAfter, overrideAfter, flagsAfter;
    };
    const Case cases[] = {
        {6, 5, 0, 0, {line::Prop(8, 2, 1), line::Font(6)}, -1, 6, 6, 0x1},
        {5, 5, 2, 0, {}, 2, 5, 0, 0},                                        // already the current font
        {5, 5, -1, 0, {line::Prop(8, 3, 1), line::Font(5)}, -1, 5, 5, 0x2},  // no class font current
        // Neither the font key table nor the run's attributes are consulted,
        // and nothing is switched off.
        {4, 5, 0, 0x3 | 0xC, {line::Font(4)}, -1, 4, 4, 0xF},
        {7, 5, 0, 0x4, {line::Prop(8, 2, 1), line::Prop(8, 3, 1), line::Font(7)}, -1, 7, 7, 0x7},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.SetFontKeys({4, 5, 6, 7});
        f.save().FontOverride = c.override;
        f.save().CurrentFont = c.currentFont;
        f.save().FontClass = c.fontClass;
        f.save().AttrFlags = c.flagsBefore;
        SelectClassFont(f.doc(), 1, f.sd());
        EXPECT_EQ(f.rec().lines(), c.lines) << c.override;
        EXPECT_EQ(f.save().FontClass, c.fontClassAfter);
        EXPECT_EQ(f.save().CurrentFont, c.currentAfter);
        EXPECT_EQ(f.save().FontOverride, c.overrideAfter);
        EXPECT_EQ(f.save().AttrFlags, c.flagsAfter);
    }
}

// Through the interpreter: an override in a sub-document names the
// document's font key, and the character after it clears the override.
TEST(SelectClassFont, OverrideInTheTextOfASubDocument) {
    TextFixture f;
    f.EnterSubDocument(2);
    f.AddStyleRow(0x80020000, 0x80020001, 0x80020002, 0x80020003, 0x80020004);
    f.save().AttributeApplied = 1;
    f.Interpret({0x11, 0x04, 0x00, 0x41, 0x42});
    EXPECT_EQ(f.rec().lines(),
              (Lines{line::Font(0x80020004), line::Char(0x41), line::Font(0x80020003), line::Char(0x42)}));
    EXPECT_EQ(f.save().FontOverride, 0u);
}

}  // namespace
}  // namespace ich6
