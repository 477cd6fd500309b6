// Break, font override and one-character attribute codes as the
// interpreter meets them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ich6_exports.h"
#include "support/text_fixture.h"
#include "text/text.h"

namespace ich6 {
namespace {

using test::InterpretResult;
using test::Lines;
using test::TextFixture;
namespace line = test::line;

using Bytes = std::vector<uint8_t>;

// Routine 5 for the tests that need answers the recorder does not give: it
// answers `answer` to every mark and counts the marks by number.
uint32_t g_answer = 0;
// Filled by AnsweringMark and emptied only by InstallAnsweringMark, so it holds the marks since
// the last install. A test that reads it has to install the routine first, or it sees what an
// earlier test left.
std::vector<uint32_t> g_marks;
uint32_t AnsweringMark(uint32_t mark, uint32_t, Ich6Word, Ich6Word) {
    g_marks.push_back(mark);
    return g_answer;
}
// Takes the place of the fixture's own routine 5, so marks no longer appear in the recorder's
// lines and have to be read from g_marks. The answer and the empty list are set first, so the
// first mark already meets both.
void InstallAnsweringMark(TextFixture& f, uint32_t answer) {
    g_answer = answer;
    g_marks.clear();
    VwSetSoRtn(5, reinterpret_cast<Ich6Routine>(&AnsweringMark), &ProcOf(f.sd()));
}

// With no stop asked for, the break resets the saved paragraph style 7 and font 12 to 0 and
// announces both styles before the next character. The nonzero starting values make the reset
// visible.
TEST(BreakCode, LettersThatMayStopReannounceWhenTheHostGoesOn) {
    for (uint8_t letter : {'A', 'D', 'E', 'F', 'G'}) {
        TextFixture f;
        f.save().AttributeApplied = 1;
        f.save().ParagraphStyle = 7;
        f.save().FontClass = 2;
        f.save().CurrentFont = 12;
        const InterpretResult r = f.Interpret({0xFE, letter, 'A'});
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(f.rec().lines(), (Lines{line::Mark(1), line::Style(0), line::Style(0xFFFF), line::Char('A')}))
            << letter;
        EXPECT_EQ(f.save().ParagraphStyle, 0u);
        EXPECT_EQ(f.save().CurrentFont, 0u);
    }
}

// The stop takes effect right behind the code: 40 characters plus two code bytes make 42 consumed,
// and 'B' is left for the next call. TextConsumed starts at 4 and ends at 46. The mark is the last
// line, so no style is announced after a stop.
TEST(BreakCode, StopsAfterTheBreakInTheMainDocument) {
    TextFixture f;
    f.save().AttributeApplied = 1;
    f.rec().StopAtEveryBreak();
    Bytes text(40, 'A');
    text.push_back(0xFE);
    text.push_back(0x41);
    text.push_back('B');
    const InterpretResult r = f.Interpret(text);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.consumed, 42u);
    EXPECT_EQ(f.save().TextConsumed, 4u + 42);
    EXPECT_EQ(f.save().RunOffset, 42u);
    EXPECT_TRUE(f.rec().Only({138}).empty());
    EXPECT_EQ(f.rec().lines().back(), line::Mark(1));
    EXPECT_EQ(f.rec().Only({1}).size(), 40u);

    // The next call starts after the code.
    f.rec().Clear();
    f.rec().NeverStop();
    const InterpretResult next = f.Interpret({'B'});
    EXPECT_EQ(next.result, 1);
    EXPECT_EQ(f.rec().lines(), (Lines{line::Char('B')}));
}

// A stopping break over the end of a run is accounted like any other unit,
// so reading on after the stop sees the same runs as reading without one.
TEST(BreakCode, StopOverARunEndKeepsTheRunsInStep) {
    // Feeds the same six bytes in one call or in two, split where the stop falls. The filter
    // leaves out the mark and the style announcements, because a stop suppresses the styles and
    // the two ways would differ there.
    auto run = [](bool stop) {
        TextFixture f;
        f.SetMainRuns({{2, 0}, {3, 0x10}, {100, 0}});
        f.save().AttributeApplied = 1;
        if (stop) f.rec().StopAtEveryBreak();
        const InterpretResult r = f.Interpret({'A', 0xFE, 0x41, 'B', 'C', 'D'});
        if (stop) {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.consumed, 3u);
            f.rec().NeverStop();
            f.Interpret({'B', 'C', 'D'});
        }
        return f.rec().Only({1, 139, 141});
    };
    EXPECT_EQ(run(true), run(false));
    // The first run holds two units, 'A' and 0xFE, so its end falls inside the code. The second
    // run's three units are 0x41, 'B' and 'C', which puts its attribute line before 'B' and the
    // closing line before 'D'.
    EXPECT_EQ(run(false), (Lines{line::Char('A'), line::Prop(8, 2, 1), line::Char('B'), line::Char('C'),
                                 line::StyleCode(33, 0xFFFF), line::Char('D')}));
}

TEST(BreakCode, AnswerOneInsideASubDocumentOnlyDropsTheReannouncement) {
    TextFixture f;
    f.EnterSubDocument(2);
    f.save().AttributeApplied = 1;
    f.rec().StopAtEveryBreak();
    const InterpretResult r = f.Interpret({0xFE, 0x41, 'A'});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(f.rec().lines(), (Lines{line::Mark(1), line::Char('A')}));
}

TEST(BreakCode, OnlyTheLowSixteenBitsOfTheAnswerCount) {
    struct Case {
        uint32_t answer;
        int32_t result;
    };
    // 0x00010001 has 1 in its low half and stops like a plain 1, while 0x00010000 has 0 there and
    // goes on. The answer 2 goes on too, so being nonzero is not enough to stop.
    for (const Case& c : {Case{1, 0}, Case{0x00010001, 0}, Case{0x00010000, 1}, Case{2, 1}}) {
        TextFixture f;
        f.save().AttributeApplied = 1;
        InstallAnsweringMark(f, c.answer);
        EXPECT_EQ(f.Interpret({0xFE, 0x44, 'A'}).result, c.result) << std::hex << c.answer;
    }
}

TEST(BreakCode, LetterCNeverStopsAndKeepsTheParagraphStyle) {
    for (bool sub : {false, true}) {
        TextFixture f;
        if (sub) f.EnterSubDocument(1);
        f.save().AttributeApplied = 1;
        f.save().ParagraphStyle = 0x80010007;
        f.save().FontClass = 1;
        InstallAnsweringMark(f, 1);
        const InterpretResult r = f.Interpret({0xFE, 0x43, 'A'});
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(g_marks, (std::vector<uint32_t>{21}));
        // In sub-document 1 the value carries the top bit and the object index in its upper half:
        // 0x80000000 | 1 << 16 | 0xFFFF is 0x8001FFFF. The saved paragraph style has that prefix
        // in both rounds and is announced unchanged.
        const uint32_t characterStyle = sub ? 0x8001FFFFu : 0xFFFFu;
        EXPECT_EQ(f.rec().lines(), (Lines{line::Style(0x80010007), line::Style(characterStyle), line::Char('A')}));
        EXPECT_EQ(f.save().FontClass, -1);
    }
}

TEST(BreakCode, OtherLetters) {
    struct Case {
        uint8_t letter;
        Lines lines;
    };
    const Case cases[] = {
        {0x42, {line::Special(4), line::Char('A')}},
        {0x48, {line::Char('A')}},
        {0x40, {line::Char('A')}},
        {0x61, {line::Char('A')}},
        {0x00, {line::Char('A')}},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.save().AttributeApplied = 1;
        // The recorder asks for a stop at every break, so the result 1 shows that none of these
        // letters leads to one. Letters that add no line still consume the two code bytes.
        f.rec().StopAtEveryBreak();
        const InterpretResult r = f.Interpret({0xFE, c.letter, 'A'});
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(f.rec().lines(), c.lines) << int{c.letter};
    }
}

TEST(FontOverrideCode, KeyOfTheDocument) {
    struct Case {
        int subDocument;  // object index, or -1 for the main document
        Bytes code;
        uint32_t key;
    };
    // The number is stored low byte first, so 0x34 0x12 gives 0x1234. Inside a sub-document the
    // key adds the top bit and the object index: number 5 in object 2 is 0x80020005, and number 0
    // in object 0 is still 0x80000000 rather than 0.
    const Case cases[] = {
        {-1, {0x11, 0x05, 0x00}, 5},         {-1, {0x11, 0x34, 0x12}, 0x1234},
        {-1, {0x11, 0x00, 0x00}, 0},  // no override
        {2, {0x11, 0x05, 0x00}, 0x80020005}, {0, {0x11, 0x00, 0x00}, 0x80000000},
    };
    for (const Case& c : cases) {
        TextFixture f;
        if (c.subDocument >= 0) f.EnterSubDocument(static_cast<uint16_t>(c.subDocument));
        f.save().AttributeApplied = 1;
        const InterpretResult r = f.Interpret(c.code);
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(f.save().FontOverride, c.key);
        EXPECT_TRUE(f.rec().lines().empty());
    }
}

TEST(FontOverrideCode, EndsFontAttributesOfAnotherFont) {
    struct Case {
        uint32_t flags, currentFont;
        uint16_t number;
        Lines lines;
        uint32_t flagsAfter;
    };
    // Flags 0x1 and 0x2 are ended with a line each and cleared when the number differs from the
    // current font. 0x4 and 0x8 are left alone, so 0x2 | 0x4 sends one line and keeps 0x4.
    const Case cases[] = {
        {0x3, 9, 5, {line::Prop(8, 2, 0), line::Prop(8, 3, 0)}, 0},
        {0x2 | 0x4, 9, 5, {line::Prop(8, 3, 0)}, 0x4},
        {0x3, 5, 5, {}, 0x3},  // the override names the current font
        {0xC, 9, 5, {}, 0xC},  // the run's attributes stay
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.save().AttributeApplied = 1;
        f.save().AttrFlags = c.flags;
        f.save().CurrentFont = c.currentFont;
        FontOverrideCode(c.number, f.sd());
        EXPECT_EQ(f.rec().lines(), c.lines);
        EXPECT_EQ(f.save().AttrFlags, c.flagsAfter);
    }
}

TEST(CharAttributeCode, Values) {
    struct Case {
        uint8_t a, b;
        Lines lines;
        uint32_t flags;
    };
    // A first byte of 0x11 or 0x22 decides alone. Otherwise the top bit of b must be set, and w is
    // a plus the low four bits of b shifted up by 8. The expected values match w * 144 / 100 cut
    // to a whole number: 256 gives 368.64 and so 368.
    const Case cases[] = {
        {0x11, 0x00, {line::Prop(8, 11, 1)}, 0x20},
        {0x11, 0x01, {line::Prop(8, 11, 1)}, 0x20},  // (8, 11) whatever b holds
        {0x11, 0x80, {line::Prop(8, 11, 1)}, 0x20},
        {0x22, 0x00, {line::Prop(9, 0x180, 0)}, 0x100},
        {0x22, 0x85, {line::Prop(9, 0x180, 0)}, 0x100},
        {0x00, 0x81, {line::Prop(9, 368, 0)}, 0x100},   // w = 256
        {0xFF, 0x8F, {line::Prop(9, 5896, 0)}, 0x100},  // w = 4095, truncated
        {0x64, 0xF0, {line::Prop(9, 144, 0)}, 0x100},   // w = 100; bits 12..15 dropped
        {0x05, 0x00, {}, 0},
        {0x00, 0x7F, {}, 0},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.save().AttributeApplied = 1;
        const InterpretResult r = f.Interpret({0x12, c.a, c.b});
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(f.rec().lines(), c.lines) << std::hex << int{c.a} << " " << int{c.b};
        EXPECT_EQ(f.save().AttrFlags, c.flags);
    }
}

TEST(CharAttributeCode, LastsForOnePlainCharacter) {
    struct Case {
        Bytes bytes;
        Lines lines;
    };
    // The closing line comes after the character it covered. 0x82 0xA0 is one two-byte character,
    // so the attribute lasts over both bytes, and 0x0D, reported as 0x20, uses it up as well.
    const Case cases[] = {
        {{0x12, 0x11, 0x00, 0x41, 0x42},
         {line::Prop(8, 11, 1), line::Char(0x41), line::StyleCode(11, 0xFFFF), line::Char(0x42)}},
        {{0x12, 0x22, 0x00, 0x82, 0xA0}, {line::Prop(9, 0x180, 0), line::Char(0x82A0), line::StyleCode(23, 0xFFFF)}},
        // Both: the size closes first.
        {{0x12, 0x11, 0x00, 0x12, 0x22, 0x00, 0x0D},
         {line::Prop(8, 11, 1), line::Prop(9, 0x180, 0), line::Char(0x20), line::StyleCode(23, 0xFFFF),
          line::StyleCode(11, 0xFFFF)}},
        // Tab, ruled line and extended character leave it pending.
        {{0x12, 0x11, 0x00, 0x09, 0xFD, 0x85, 0x1C, 0x2E, 0x00, 0x41},
         {line::Prop(8, 11, 1), line::Special(1), line::Char(0x84A1), line::CharSet(0x14B00000), line::Char(0x2D),
          line::CharSet(0x13A40000), line::Char(0x41), line::StyleCode(11, 0xFFFF)}},
    };
    for (const Case& c : cases) {
        TextFixture f;
        f.save().AttributeApplied = 1;
        f.Interpret(c.bytes);
        EXPECT_EQ(f.rec().lines(), c.lines);
        EXPECT_EQ(f.save().AttrFlags, 0u);
    }
}

TEST(CharAttributeCode, RunBoundaryForgetsItWithoutClosing) {
    TextFixture f;
    // The first run is exactly as long as the three-byte code, so the boundary falls between the
    // code and its character. The cleared flags keep that character from closing an attribute
    // which the boundary has already dropped.
    f.SetMainRuns({{3, 0}, {100, 0}});
    f.save().AttributeApplied = 1;
    f.Interpret({0x12, 0x11, 0x00, 0x41});
    EXPECT_EQ(f.rec().lines(), (Lines{line::Prop(8, 11, 1), line::StyleCode(33, 0xFFFF), line::Style(0),
                                      line::Style(0xFFFF), line::Char(0x41)}));
    EXPECT_EQ(f.save().AttrFlags, 0u);
}

}  // namespace
}  // namespace ich6
