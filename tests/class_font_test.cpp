// Font selection by character class, the font override path and the two
// attributes that follow from a font key.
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

// Each buffer selects from the tables and the reading position as they are
// then, whatever the buffer before it looked up: a reading position put
// back between buffers, a rewritten row and the other document's table must
// each be seen. Every case reads 'A' (class 2) after a buffer that selected
// for style 5 of a two-row table.
TEST(SelectClassFont, EachBufferSelectsFromWhatItReads) {
    struct Case {
        const char* what;
        void (*between)(TextFixture&);
        uint32_t font;
    };
    const Case cases[] = {
        {"nothing changed", [](TextFixture&) {}, 22},
        {"another paragraph style put back", [](TextFixture& f) { f.save().ParagraphStyle = 0; }, 12},
        // Style 5's row is not among the rows the position counts.
        {"fewer rows put back", [](TextFixture& f) { f.save().styleFontCount = 1; }, 12},
        // Style 5 loses its row and takes row 0's fonts.
        {"the row rewritten for another style",
         [](TextFixture& f) {
             f.save().styleFontCount = 1;
             f.AddStyleRow(7, 40, 41, 42, 43);
         },
         12},
        {"the font key table rewritten", [](TextFixture& f) { f.SetFontKeys({22}); }, 22},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.AddStyleRow(5, 20, 21, 22, 23);
        f.save().ParagraphStyle = 5;
        f.Interpret({0x41});
        ASSERT_EQ(f.rec().lines(), (Lines{line::Font(22), line::Char(0x41)})) << c.what;
        f.rec().Clear();
        f.save().FontClass = -1;
        c.between(f);
        f.Interpret({0x41});
        Lines expected{line::Font(c.font), line::Char(0x41)};
        // Font 22 carries attribute bit (8, 2), which only a font the
        // FontKeyTable holds switches on.
        if (f.doc().fonts.keys.count != 0) expected.insert(expected.begin(), line::Prop(8, 2, 1));
        EXPECT_EQ(f.rec().lines(), expected) << c.what;
    }
}

// A memo kept over many selections holds the style in hand and the one
// before it: going back and forth between styles, and to a third one, each
// selection takes its own style's row; so does one after the rows counted
// have changed, which neither entry was made for.
TEST(SelectClassFont, AMemoKeptOverSelectionsTakesEachStylesRow) {
    TextFixture f;
    f.AddStyleRow(0, 10, 11, 12, 13);
    f.AddStyleRow(5, 20, 21, 22, 23);
    f.AddStyleRow(6, 30, 31, 32, 33);
    ClassFontMemo memo{};
    const struct {
        uint32_t style;
        uint32_t rows;
        uint32_t font;
    } selections[] = {{5, 3, 22}, {0, 3, 12}, {5, 3, 22}, {0, 3, 12}, {6, 3, 32},
                      {0, 3, 12}, {5, 3, 22}, {6, 3, 32}, {5, 1, 12}, {0, 1, 12}};
    for (const auto& sel : selections) {
        f.rec().Clear();
        f.save().ParagraphStyle = sel.style;
        f.save().styleFontCount = sel.rows;
        SelectClassFontFromMemo(f.doc(), 2, f.sd(), memo);
        EXPECT_EQ(f.rec().lines(), (Lines{line::Font(sel.font)})) << "style " << sel.style << ", rows " << sel.rows;
    }
}

// The sub-document has a table of its own, with as many rows as the main
// document's here but style 5 in another row: its buffer must not take the
// main document's row, nor the main document's next buffer the
// sub-document's.
TEST(SelectClassFont, EachDocumentSelectsFromItsOwnTable) {
    TextFixture f;
    f.AddStyleRow(0, 10, 11, 12, 13);
    f.AddStyleRow(5, 20, 21, 22, 23);
    f.save().styleFontCount = 0;
    AppendStyleFontRow(SubDoc(f.sd()).fonts, 50, 51, 52, 53, 5, f.sd());
    AppendStyleFontRow(SubDoc(f.sd()).fonts, 60, 61, 62, 63, 9, f.sd());
    f.save().ParagraphStyle = 5;
    // Runs that lie beside neither document's text.
    f.SetSecondaryRuns({{0, 100}, {0, 100}, {0, 100}});
    const std::vector<uint8_t> text = {0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (DocState* doc : {&MainDoc(f.sd()), &SubDoc(f.sd()), &MainDoc(f.sd())}) {
        f.rec().Clear();
        f.save().AttributeApplied = 1;
        f.save().FontClass = -1;
        uint32_t consumed = 0;
        InterpretText(*doc, text.data(), static_cast<uint32_t>(text.size()), &consumed, f.sd());
        const uint32_t font = doc == &SubDoc(f.sd()) ? 52 : 22;
        EXPECT_EQ(f.rec().lines(), (Lines{line::Font(font), line::Char(0x41)}));
    }
}

}  // namespace
}  // namespace ich6
