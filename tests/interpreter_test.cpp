// The text interpreter's loop: unit lengths and the look-ahead, characters
// of every class, ruled-line and extended characters, control bytes and
// tabs, the attribute run accounting and the closing of block levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/text_fixture.h"
#include "text/text.h"

namespace ich6 {
namespace {

using test::InterpretResult;
using test::Lines;
using test::TextFixture;
namespace line = test::line;

using Bytes = std::vector<uint8_t>;

TEST(InterpretText, LookAheadDecidesWhereUnitsMayStart) {
    struct Case {
        Bytes bytes;
        uint32_t consumed;
        Lines lines;
    };
    const Case cases[] = {
        {{}, 0, {}},
        {Bytes(9, 'A'), 0, {}},                                   // nine bytes: nothing
        {Bytes(10, 'A'), 1, {line::Char('A')}},                   // ten: exactly one unit
        {Bytes(11, 'A'), 2, {line::Char('A'), line::Char('A')}},  // eleven: two
        // A unit may end inside the look-ahead; the next one may not start there.
        {{0x82, 0xA0, 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}, 2, {line::Char(0x82A0)}},
        {{0x1C, 0x2E, 0, 'A', 'A', 'A', 'A', 'A', 'A', 'A'},
         3,
         {line::CharSet(0x14B00000), line::Char(0x2D), line::CharSet(0x13A40000)}},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.save().AttributeApplied = 1;
        const InterpretResult r = f.InterpretExact(c.bytes);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.consumed, c.consumed) << c.bytes.size() << " bytes";
        EXPECT_EQ(f.rec().lines(), c.lines) << c.bytes.size() << " bytes";
        EXPECT_EQ(f.save().TextConsumed, 4 + c.consumed);
    }
}

// With style row (0: 10, 11, 12, 13) each character reports the font of its
// class before it.
TEST(InterpretText, CharacterClassesSelectTheirFonts) {
    struct Case {
        Bytes bytes;
        uint32_t font;
        uint32_t code;
    };
    const Case cases[] = {
        {{0x82, 0xA0}, 10, 0x82A0},
        {{0xE0, 0x40}, 10, 0xE040},
        {{0x81, 0x40}, 10, 0x8140},
        {{0x20}, 10, 0x20},
        {{0xA1}, 11, 0xA1},
        {{0xB1}, 11, 0xB1},
        {{0xDF}, 11, 0xDF},
        {{0x21}, 12, 0x21},
        {{0x2F}, 12, 0x2F},
        {{0x39}, 12, 0x39},
        {{0x41}, 12, 0x41},
        {{0x7F}, 12, 0x7F},
        {{0x80}, 12, 0x80},
        {{0xA0}, 12, 0xA0},
        {{0xFF}, 12, 0xFF},
        {{0x30}, 13, 0x30},
        {{0x38}, 13, 0x38},
        // Control bytes read as a space of class 0.
        {{0x00}, 10, 0x20},
        {{0x0D}, 10, 0x20},
        {{0x10}, 10, 0x20},
        {{0x13}, 10, 0x20},
        {{0x1B}, 10, 0x20},
        {{0x1D}, 10, 0x20},
        {{0x0A}, 10, 0x20},
        {{0x08}, 10, 0x20},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.save().AttributeApplied = 1;
        const InterpretResult r = f.Interpret(c.bytes);
        EXPECT_EQ(r.consumed, c.bytes.size());
        EXPECT_EQ(f.rec().lines(), (Lines{line::Font(c.font), line::Char(c.code)}))
            << std::hex << static_cast<int>(c.bytes[0]);
    }
}

TEST(InterpretText, FontIsSelectedOnlyWhenTheClassChanges) {
    struct Case {
        Bytes bytes;
        size_t selections;
    };
    const Case cases[] = {
        {{0x82, 0xA0, 0x31, 0x32}, 2},        // the double-byte character, then class 3 once
        {{0x82, 0xA0, 0x31, 0x41, 0x31}, 4},  // 3, 2, 3
        {{0x41, 0x42, 0x39, 0x7E}, 1},
        {{0x41, 0x0D, 0x20, 0x82, 0xA0, 0x42}, 3},  // control byte, space and kanji share class 0
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.save().AttributeApplied = 1;
        f.Interpret(c.bytes);
        EXPECT_EQ(f.rec().Only({31}).size(), c.selections);
    }
}

TEST(InterpretText, EmptyStyleFontTableSelectsNothing) {
    TextFixture f;
    f.save().AttributeApplied = 1;
    f.Interpret({0x41, 0x82, 0xA0});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Char(0x41), line::Char(0x82A0)}));
    EXPECT_EQ(f.save().FontClass, -1);
}

TEST(InterpretText, RuledLineCharacters) {
    struct Case {
        uint8_t b1;
        uint32_t code;
    };
    const Case cases[] = {
        {0x20, 0x8140},
        {0x80, 0x8640},
        {0x81, 0x84A0},
        {0x83, 0x84A0},
        {0x84, 0x849F},
        {0x85, 0x84A1},
        {0x86, 0x84A4},
        {0x87, 0x84A5},
        {0x89, 0x84A2},
        {0x8A, 0x84A3},
        {0x8B, 0x84A7},
        {0x8C, 0x849F},
        {0x8D, 0x84A6},
        {0x8E, 0x84A8},
        {0x8F, 0x84A9},
        {0x21, 0x7C},
        {0x23, 0x7C},
        {0x24, 0x2D},
        {0x25, 0x2B},
        {0x2C, 0x2D},
        {0x2F, 0x2B},
        // Outside the table: code 0.
        {0x40, 0},
        {0x30, 0},
        {0x90, 0},
        {0x1F, 0},
        {0x00, 0},
        {0xFF, 0},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.save().AttributeApplied = 1;
        const InterpretResult r = f.Interpret({0xFD, c.b1});
        EXPECT_EQ(r.consumed, 2u);
        EXPECT_EQ(f.rec().lines(), (Lines{line::Font(10), line::Char(c.code)})) << std::hex << int{c.b1};
    }
}

// A ruled line selects the class-0 font every time and leaves a pending
// font override and one-character attribute for the next plain character.
TEST(InterpretText, RuledLineAlwaysSelectsAndLeavesPendingState) {
    TextFixture f;
    f.AddStyleRow(0, 10, 11, 12, 13);
    f.save().AttributeApplied = 1;
    f.Interpret({0xFD, 0x85, 0xFD, 0x2F});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Font(10), line::Char(0x84A1), line::Font(10), line::Char(0x2B)}));

    TextFixture g;
    g.AddStyleRow(0, 10, 11, 12, 13);
    g.save().AttributeApplied = 1;
    g.Interpret({0x12, 0x11, 0x00, 0x11, 0x06, 0x00, 0xFD, 0x85});
    EXPECT_EQ(g.save().FontOverride, 6u);
    EXPECT_EQ(g.save().AttrFlags & kAttrOneChar11, kAttrOneChar11);
    EXPECT_TRUE(g.rec().Only({139}).empty());
}

TEST(InterpretText, ExtendedCharactersAreReportedAsUnicode) {
    struct Case {
        uint8_t selector, code;
        uint32_t codePoint;
    };
    const Case cases[] = {
        {0x20, 0x4F, 0x00E6},  // 0xF99F
        {0x20, 0x5D, 0x01FD},  // 0xF9AD
        {0xF9, 0xA4, 0x025A}, {0xF5, 0x40, 0x329C}, {0xF6, 0x40, 0x21D2},
        {0xF7, 0x40, 0x00C9},  // selector F7 reads table 3
        {0xF8, 0xAE, 0x24B6},  // selector F8 reads table 2
        {0xF7, 0xAE, 0x3000}, {0x2E, 0x00, 0x002D}, {0x41, 0x00, 0x3000},
        {0x00, 0x4F, 0x3000}, {0x20, 0xB0, 0x3000},  // 0xB0 + 0x50 wraps to 0x00: key F900, not held
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.save().AttributeApplied = 1;
        const InterpretResult r = f.Interpret({0x1C, c.selector, c.code});
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(f.rec().lines(),
                  (Lines{line::CharSet(0x14B00000), line::Char(c.codePoint), line::CharSet(0x13A40000)}))
            << std::hex << int{c.selector} << " " << int{c.code};
    }
}

TEST(InterpretText, TabKeepsOverrideAndOneCharacterAttributePending) {
    TextFixture f;
    f.AddStyleRow(0, 10, 11, 12, 13);
    f.save().AttributeApplied = 1;
    f.Interpret({0x11, 0x04, 0x00, 0x12, 0x11, 0x00, 0x09, 0x1C, 0x2E, 0x00, 0x41, 0x42});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Prop(8, 11, 1), line::Special(1), line::CharSet(0x14B00000),
                                      line::Char(0x2D), line::CharSet(0x13A40000), line::Font(4), line::Char(0x41),
                                      line::StyleCode(11, 0xFFFF), line::Font(12), line::Char(0x42)}));
    EXPECT_EQ(f.save().FontOverride, 0u);
}

// Runs: 3 bytes with value 0, then 5 bytes with colour 5 and (8, 2), then a
// long run.
TEST(InterpretText, RunBoundaryReportsTheNextRun) {
    TextFixture f;
    f.SetMainRuns({{3, 0}, {5, 0x00050010}, {100, 0}});
    f.Interpret({'A', 'B', 'C', 'D'});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Style(0xFFFF), line::Char('A'), line::Char('B'), line::Char('C'),
                                      line::StyleCode(33, 0xFFFF), line::Style(0), line::Colour(0xFF),
                                      line::Prop(8, 2, 1), line::Char('D')}));
    EXPECT_EQ(f.save().RunOffset, 1u);
    EXPECT_EQ(f.save().RunLengthIndex, 8);
    EXPECT_EQ(f.save().AttrValueIndex, 8);
}

// A double-byte character over the end of a run takes up the next run
// without a run end; the next boundary falls where the lengths put it.
TEST(InterpretText, DoubleByteCharacterStraddlingARunBoundary) {
    {
        // The new run (1 byte) ends within the character: boundary at once.
        TextFixture f;
        f.SetMainRuns({{3, 0}, {1, 0x10}, {100, 0}});
        f.save().AttributeApplied = 1;
        f.Interpret({'A', 'B', 0x82, 0xA0, 'C'});
        EXPECT_EQ(f.rec().lines(),
                  (Lines{line::Char('A'), line::Char('B'), line::Char(0x82A0), line::Style(0), line::Prop(8, 2, 1),
                         line::StyleCode(33, 0xFFFF), line::Style(0), line::Style(0xFFFF), line::Char('C')}));
    }
    {
        // The new run (5 bytes) holds the second byte and four more.
        TextFixture f;
        f.SetMainRuns({{3, 0}, {5, 0x10}, {100, 0}});
        f.save().AttributeApplied = 1;
        f.Interpret({'A', 'B', 0x82, 0xA0, 'C', 'D', 'E', 'F', 'G'});
        EXPECT_EQ(f.rec().lines(),
                  (Lines{line::Char('A'), line::Char('B'), line::Char(0x82A0), line::Style(0), line::Prop(8, 2, 1),
                         line::Char('C'), line::Char('D'), line::Char('E'), line::Char('F'),
                         line::StyleCode(33, 0xFFFF), line::Style(0), line::Style(0xFFFF), line::Char('G')}));
        EXPECT_EQ(f.save().RunOffset, 1u);
    }
}

// The position inside the run after a straddling unit is the run's own, so
// a second call, which takes the run's length from the list again, finds
// the boundary at the same byte as one call over all the text.
TEST(InterpretText, StraddledRunEndsAtTheSameByteInTheNextCall) {
    const Bytes first = {'A', 'B', 0x82, 0xA0};
    const Bytes second = {'C', 'D', 'E', 'F', 'G'};
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());

    TextFixture whole;
    whole.SetMainRuns({{3, 0}, {5, 0x10}, {100, 0}});
    whole.Interpret(all);

    TextFixture split;
    split.SetMainRuns({{3, 0}, {5, 0x10}, {100, 0}});
    EXPECT_EQ(split.Interpret(first).consumed, 4u);
    EXPECT_EQ(split.save().RunOffset, 1u);
    split.Interpret(second);
    EXPECT_EQ(split.rec().lines(), whole.rec().lines());
    EXPECT_EQ(split.save().RunOffset, whole.save().RunOffset);
}

// Interprets text in two buffers cut at every byte that starts a unit
// (cuts inside a unit are listed in insideUnits), each fixture made ready by
// setup, and expects the calls and positions of `whole`, one buffer over
// all the text.
void ExpectTheSameWhereverTheBufferEnds(const Bytes& text, const std::function<void(TextFixture&)>& setup,
                                        const std::vector<size_t>& insideUnits, TextFixture& whole) {
    for (size_t cut = 1; cut < text.size(); ++cut) {
        if (std::find(insideUnits.begin(), insideUnits.end(), cut) != insideUnits.end()) continue;
        TextFixture split;
        setup(split);
        EXPECT_EQ(split.Interpret(Bytes(text.begin(), text.begin() + cut)).consumed, cut);
        split.Interpret(Bytes(text.begin() + cut, text.end()));
        EXPECT_EQ(split.rec().lines(), whole.rec().lines()) << "cut at " << cut;
        EXPECT_EQ(split.save().RunOffset, whole.save().RunOffset) << "cut at " << cut;
        EXPECT_EQ(split.save().TextConsumed, whole.save().TextConsumed) << "cut at " << cut;
        EXPECT_EQ(split.save().AttrFlags, whole.save().AttrFlags) << "cut at " << cut;
    }
}

// Runs that end inside a stretch of plain characters, one of them followed
// by an empty run and one by a double-byte character over its end: wherever
// one buffer ends and the next begins, the runs end at the same bytes as in
// one buffer over all the text.
TEST(InterpretText, RunsEndAtTheSameBytesWhereverTheBufferEnds) {
    const std::vector<test::MainRun> runs = {{3, 0}, {2, 0x10}, {0, 0x40}, {4, 0x00020000},
                                             {1, 0}, {1, 0x40}, {100, 0}};
    const Bytes text = {'A', 'B', 'C', 0x82, 0xA0, 'D', 'E', 0x83, 0x40, 'F', 'G', 0x84, 0x41, 'H'};
    const auto setup = [&](TextFixture& f) { f.SetMainRuns(runs); };
    TextFixture whole;
    setup(whole);
    whole.Interpret(text);
    ASSERT_EQ(whole.rec().Only({139}).size(), 5u);
    ExpectTheSameWhereverTheBufferEnds(text, setup, {4, 8, 12}, whole);  // the double-byte characters
}

// Codes among plain characters: a break that re-announces the styles makes
// the next character select its font again, one that does not leaves the
// class as it was, a ruled line always selects the font of class 0, and a
// one-character attribute waits over a break for the character.
TEST(InterpretText, CodesAmongCharactersKeepTheClassFontsRight) {
    struct Case {
        Bytes bytes;
        Lines lines;
    };
    const Case cases[] = {
        {{'A', 0xFE, 'C', 'B', 0x82, 0xA0},
         {line::Font(12), line::Char('A'), line::Mark(21), line::Style(0), line::Style(0xFFFF), line::Font(12),
          line::Char('B'), line::Font(10), line::Char(0x82A0)}},
        {{'A', 0xFE, 'H', 'B', 0xFE, 'B', 0x82, 0xA0},
         {line::Font(12), line::Char('A'), line::Char('B'), line::Special(4), line::Font(10), line::Char(0x82A0)}},
        {{'A', 0x09, 0xFD, 0x85, 0xFD, 0x85, 'B', 0x1C, 0x2E, 0x00, 'C'},
         {line::Font(12), line::Char('A'), line::Special(1), line::Font(10), line::Char(0x84A1), line::Font(10),
          line::Char(0x84A1), line::Font(12), line::Char('B'), line::CharSet(0x14B00000), line::Char(0x2D),
          line::CharSet(0x13A40000), line::Char('C')}},
        {{0x12, 0x11, 0x00, 0xFE, 'H', 'B', 'C'},
         {line::Prop(8, 11, 1), line::Font(12), line::Char('B'), line::StyleCode(11, 0xFFFF), line::Char('C')}},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.save().AttributeApplied = 1;
        EXPECT_EQ(f.Interpret(c.bytes).consumed, c.bytes.size());
        EXPECT_EQ(f.rec().lines(), c.lines);
    }
}

// Codes among plain characters: a break that ends a run, one inside a run,
// one over a run's end and one right after a one-character attribute, which
// stays pending over it; a tab, a ruled line and an extended character
// inside a run, and an extended character over a run's end. Wherever one
// buffer ends and the next begins, the calls and the positions are those of
// one buffer over all the text.
TEST(InterpretText, CodesEndRunsAtTheSameBytesWhereverTheBufferEnds) {
    const std::vector<test::MainRun> runs = {{3, 0}, {5, 0x10}, {1, 0}, {16, 0x40}, {1, 0}, {2, 0x10}, {100, 0}};
    const Bytes text = {'A',  0xFE, 'A', 0x82, 0xA0, 0xFE, 'C',  'B',  0xFE, 'E',  0x12, 0x11, 0x00, 0xFE, 'B', '1',
                        0x83, 0x40, 'D', 0x09, 0xFD, 0x21, 0x1C, 0xF5, 0x41, 0x1C, 0xF6, 0x42, 'E',  0x82, 0xA0};
    const auto setup = [&](TextFixture& f) {
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.SetMainRuns(runs);
    };
    TextFixture whole;
    setup(whole);
    whole.Interpret(text);
    ASSERT_EQ(whole.rec().Only({139}).size(), 5u);
    ASSERT_EQ(whole.rec().Only({139})[2], line::StyleCode(11, 0xFFFF));
    ExpectTheSameWhereverTheBufferEnds(text, setup, {2, 4, 6, 9, 11, 12, 14, 17, 21, 23, 24, 26, 27, 30}, whole);
}

TEST(InterpretText, UnitOverSeveralRunsSkipsEmptyOnes) {
    TextFixture f;
    f.SetMainRuns({{1, 0}, {0, 0x10}, {1, 0x40}, {100, 0}});
    f.save().AttributeApplied = 1;
    f.Interpret({0x82, 0xA0, 'A'});
    EXPECT_EQ(f.rec().lines(),
              (Lines{line::Char(0x82A0), line::Style(0), line::Prop(8, 2, 1), line::Style(0), line::Prop(8, 3, 1),
                     line::StyleCode(33, 0xFFFF), line::Style(0), line::Style(0xFFFF), line::Char('A')}));
}

// Lists end in zero entries. A unit past the last real run stops asking for
// runs after 16 empty ones in a row; the rest of the buffer belongs to the
// last run, and the next call ends as well.
TEST(InterpretText, RunAccountingEndsWhenOnlyEmptyRunsRemain) {
    TextFixture f;
    f.SetMainRuns({{2, 0}});
    f.save().AttributeApplied = 1;
    const InterpretResult r = f.Interpret({'A', 'B', 'C', 'D', 'E', 'F'});
    EXPECT_EQ(r.consumed, 6u);
    EXPECT_EQ(f.rec().Only({1}).size(), 6u);
    EXPECT_EQ(f.rec().Only({139}).size(), 1u);       // before C only
    EXPECT_EQ(f.rec().Only({138}).size(), 2u * 17);  // the boundary's run and 16 empty ones
    f.rec().Clear();
    const InterpretResult again = f.Interpret({'G', 'H'});
    EXPECT_EQ(again.consumed, 2u);
    EXPECT_EQ(f.rec().Only({1}).size(), 2u);
    EXPECT_EQ(f.rec().Only({139}).size(), 1u);
}

TEST(InterpretText, FewerThanSixteenEmptyRunsDoNotEndTheLists) {
    std::vector<test::MainRun> runs = {{1, 0}};
    for (int i = 0; i < 15; ++i) runs.push_back({0, 0});
    runs.push_back({3, 0x10});
    runs.push_back({100, 0});
    TextFixture f;
    f.SetMainRuns(runs);
    f.save().AttributeApplied = 1;
    f.Interpret({'A', 'B', 'C', 'D', 'E'});
    // Boundary before B (an empty run, then B takes up 14 more and the run
    // of 3), and again before E.
    EXPECT_EQ(f.rec().Only({139}).size(), 2u);
    EXPECT_EQ(f.rec().Only({141}), (Lines{line::Prop(8, 2, 1)}));
    EXPECT_EQ(f.save().RunLengthIndex, 4 + 17 * 4);
}

TEST(InterpretText, ClosingABlockLevelReportsItsPad) {
    TextFixture f;
    f.AddStyleRow(0, 10, 11, 12, 13);
    f.save().AttributeApplied = 1;
    f.save().levels.BlockTop = 0;
    f.save().levels.BlockRemaining[0] = 2;
    f.save().levels.BlockPad[0] = 3;
    const InterpretResult r = f.Interpret({'A', 'B', 'C'});
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(f.rec().lines(),
              (Lines{line::Font(12), line::Char('A'), line::Char('B'), line::Font(10), line::Char(0x20),
                     line::Char(0x20), line::Char(0x20), line::Font(12), line::Char('C')}));
    EXPECT_EQ(f.save().levels.BlockTop, kNoBlockLevel);
    EXPECT_EQ(f.save().levels.BlockPad[0], 0);
    EXPECT_EQ(f.save().RunOffset, 3u);  // the spaces consume nothing
}

TEST(InterpretText, PadOfALevelEndingAtTheBufferEndComesNextCall) {
    TextFixture f;
    f.save().AttributeApplied = 1;
    f.save().levels.BlockTop = 0;
    f.save().levels.BlockRemaining[0] = 2;
    f.save().levels.BlockPad[0] = 3;
    f.Interpret({'A', 'B'});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Char('A'), line::Char('B')}));
    EXPECT_EQ(f.save().levels.BlockTop, 0);
    f.rec().Clear();
    f.Interpret({'C'});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Char(0x20), line::Char(0x20), line::Char(0x20), line::Char('C')}));
}

TEST(InterpretText, NestedLevelsCloseInnermostFirst) {
    TextFixture f;
    f.save().AttributeApplied = 1;
    f.save().levels.BlockTop = 1;
    f.save().levels.BlockRemaining[0] = 3;
    f.save().levels.BlockRemaining[1] = 1;
    f.save().levels.BlockPad[0] = 1;
    f.save().levels.BlockPad[1] = 0x10002;  // the pad counts as a signed 16-bit number: 2
    f.Interpret({'A', 'B', 'C', 'D'});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Char('A'), line::Char(0x20), line::Char(0x20), line::Char('B'),
                                      line::Char('C'), line::Char(0x20), line::Char('D')}));
    EXPECT_EQ(f.save().levels.BlockTop, kNoBlockLevel);
}

TEST(InterpretText, BothLevelsEndingAtOnceCloseBeforeTheNextUnit) {
    TextFixture f;
    f.save().AttributeApplied = 1;
    f.save().levels.BlockTop = 1;
    f.save().levels.BlockRemaining[0] = 1;
    f.save().levels.BlockRemaining[1] = 1;
    f.save().levels.BlockPad[0] = 1;
    f.save().levels.BlockPad[1] = -1;  // nothing owed
    f.Interpret({'A', 'B'});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Char('A'), line::Char(0x20), line::Char('B')}));
    EXPECT_EQ(f.save().levels.BlockTop, kNoBlockLevel);
}

// Inside a level a break becomes two spaces while the level owes spaces and
// nothing otherwise; it never asks the host and never stops.
TEST(InterpretText, BreakInsideABlockLevel) {
    struct Case {
        int32_t pad;
        Lines lines;
        uint32_t runOffset;
    };
    const Case cases[] = {
        {2, {line::Font(10), line::Char(0x20), line::Char(0x20), line::Font(12), line::Char('A')}, 3},
        {0, {line::Font(12), line::Char('A')}, 1},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.AddStyleRow(0, 10, 11, 12, 13);
        f.rec().StopAtEveryBreak();
        f.save().AttributeApplied = 1;
        f.save().levels.BlockTop = 0;
        f.save().levels.BlockRemaining[0] = 10;
        f.save().levels.BlockPad[0] = c.pad;
        const InterpretResult r = f.Interpret({0xFE, 0x41, 'A'});
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(f.rec().lines(), c.lines);
        EXPECT_EQ(f.save().levels.BlockRemaining[0], 7);
        EXPECT_EQ(f.save().RunOffset, c.runOffset);
        EXPECT_EQ(f.save().TextConsumed, 4u + 3);
    }
}

// Records are consumed with their full length: it counts against the run
// and against every open level, the level the record opens included.
TEST(InterpretText, RecordsCountLikeAnyOtherUnit) {
    {
        TextFixture f;
        f.save().AttributeApplied = 1;
        f.save().levels.BlockTop = 0;
        f.save().levels.BlockRemaining[0] = 5;
        f.save().levels.BlockPad[0] = 1;
        const InterpretResult r = f.Interpret({0x1F, 0x00, 0x04, 0x00, 'A', 'B'});
        EXPECT_EQ(r.consumed, 6u);
        EXPECT_EQ(f.rec().lines(), (Lines{line::Char('A'), line::Char(0x20), line::Char('B')}));
        EXPECT_EQ(f.save().RunOffset, 6u);
        EXPECT_EQ(f.save().TextConsumed, 4u + 6);
    }
    {
        // A block of 20 bytes: its 12-byte record, 8 characters, then 5 spaces.
        TextFixture f;
        f.save().AttributeApplied = 1;
        const InterpretResult r =
            f.Interpret({0x1E, 0x00, 20, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'});
        EXPECT_EQ(r.consumed, 21u);
        Lines expected;
        for (char c = 'A'; c <= 'H'; ++c) expected.push_back(line::Char(static_cast<uint8_t>(c)));
        for (int i = 0; i < 5; ++i) expected.push_back(line::Char(0x20));
        expected.push_back(line::Char('I'));
        EXPECT_EQ(f.rec().lines(), expected);
        EXPECT_EQ(f.save().levels.BlockTop, kNoBlockLevel);
    }
}

// A record that does not fit in the rest of the buffer ends the call before
// it, with nothing done for it and nothing counted.
TEST(InterpretText, RecordThatDoesNotFitEndsTheCallBeforeIt) {
    TextFixture f;
    f.save().AttributeApplied = 1;
    const InterpretResult r = f.Interpret({'A', 0x1F, 0x00, 0x30, 0x00, 0x00, 'B'});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(f.rec().lines(), (Lines{line::Char('A')}));
    EXPECT_EQ(f.save().RunOffset, 1u);
    EXPECT_EQ(f.save().TextConsumed, 4u + 1);
}

}  // namespace
}  // namespace ich6
