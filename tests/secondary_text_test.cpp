// The secondary text of the style stream: interpreted whole with its own run
// table, stopped at the host's request and resumed at exactly the next byte,
// and closed so that the main text afterwards reads as if nothing happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "support/test_instance.h"
#include "writer/document.h"

namespace {

namespace w = ich6::writer;

const std::string kStepEnd = "5 Mark mark=9 zero=0";
const std::string kDocEnd = "5 Mark mark=2 zero=0";
const std::string kBreak = "5 Mark mark=1 zero=0";

bool Starts(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

std::string CharLine(uint32_t code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "1 Char code=0x%04X", code);
    return buf;
}

std::vector<std::string> Chars(const w::TextEvents& events) {
    std::vector<std::string> v;
    for (const w::TextEvent& e : events)
        if (e.kind == w::TextEventKind::kChar) v.push_back(CharLine(e.value));
    return v;
}

std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> v;
    for (const std::string& l : lines)
        if (Starts(l, prefix)) v.push_back(l);
    return v;
}

// A reading of a document without objects, split into the part before the
// main text (everything up to the third routine 5 (9, 0) or the second one
// when the first call held objects and layout) and the main text call.
struct Reading {
    std::vector<std::string> secondary;  // the call(s) of the header/footer pass and secondary text
    std::vector<std::string> main;       // the main text call
    uint64_t readCalls = 0;
};

Reading Read(const w::Built& built, bool stopAtEveryBreak, bool roundTrip = false, int stopOnly = -1) {
    ich6::test::Recorder recorder;
    if (stopAtEveryBreak) recorder.StopAtEveryBreak();
    if (stopOnly >= 0) recorder.SetStopPolicy([stopOnly](uint64_t i) { return i == uint64_t(stopOnly); });
    ich6::host::BufferStream stream(built.bytes);
    ich6::host::DriverOptions options;
    options.maxReadCalls = 64;
    options.roundTripSaveData = roundTrip;
    const ich6::host::DriveResult result =
        ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, options);
    EXPECT_TRUE(result.ended);
    Reading r;
    r.readCalls = result.readCalls;
    int stepEnds = 0;
    for (const std::string& l : recorder.lines()) {
        if (stepEnds == 1) r.secondary.push_back(l);
        if (stepEnds == 2) r.main.push_back(l);
        if (l == kStepEnd) ++stepEnds;
    }
    return r;
}

w::Document WithSecondary(const w::TextBuilder& secondary, const char* mainText = "M") {
    w::Document doc;
    doc.text().Text(mainText);
    doc.SecondaryText(secondary);
    return doc;
}

TEST(SecondaryText, AbsentOrEmptyIsNotInterpreted) {
    struct Case {
        const char* name;
        void (*prepare)(w::Document&);
    };
    const Case cases[] = {
        {"no style stream", [](w::Document&) {}},
        {"style stream without a secondary text", [](w::Document& d) { d.AddStyle(w::StyleEntry{}); }},
        {"record of length 6", [](w::Document& d) { d.SecondaryText(w::TextBuilder()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w::Document doc;
        doc.text().Text("M");
        c.prepare(doc);
        const Reading r = Read(doc.Build(), false);
        // Only the header/footer pass's default definitions.
        EXPECT_EQ(r.secondary, (std::vector<std::string>{"138 SelectStyle key=0x00000000",
                                                         "138 SelectStyle key=0x0000FFFF", kStepEnd}));
        EXPECT_EQ(With(r.main, "1 Char "), (std::vector<std::string>{CharLine('M')}));
    }
}

// Every unit of the text is interpreted, those in its last nine bytes too,
// whatever its length.
TEST(SecondaryText, InterpretsTheWholeText) {
    const char* texts[] = {"a", "abc", "123456789", "0123456789", "the secondary text of the document"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        w::TextBuilder secondary;
        secondary.Text(text);
        const Reading r = Read(WithSecondary(secondary).Build(), false);
        EXPECT_EQ(With(r.secondary, "1 Char "), Chars(secondary.Events()));
        EXPECT_EQ(r.secondary.back(), kStepEnd);
        EXPECT_EQ(With(r.main, "1 Char "), (std::vector<std::string>{CharLine('M')}));
    }
}

TEST(SecondaryText, RunTableGivesTheAttributes) {
    w::TextBuilder secondary;
    secondary.Attr(0x00050010).Text("blue").Attr(0).Text("plain text");
    const Reading r = Read(WithSecondary(secondary).Build(), false);
    std::vector<std::string> seen;
    for (const std::string& l : r.secondary)
        if (Starts(l, "1 Char ") || Starts(l, "88 ") || Starts(l, "138 ")) seen.push_back(l);
    std::vector<std::string> expected = {"138 SelectStyle key=0x00000000", "138 SelectStyle key=0x0000FFFF",
                                         "138 SelectStyle key=0x00000000", "138 SelectStyle key=0x0000FFFF",
                                         "88 Colour which=0 colour=0x000000FF"};
    for (char c : std::string("blue")) expected.push_back(CharLine(static_cast<uint8_t>(c)));
    expected.push_back("138 SelectStyle key=0x0000FFFF");
    for (char c : std::string("plain text")) expected.push_back(CharLine(static_cast<uint8_t>(c)));
    EXPECT_EQ(seen, expected);
}

// Stopped at a break, the next call reads the body again and goes on at the
// byte after it, with the run of that byte reported again first.
TEST(SecondaryText, StopAndResumeExactly) {
    w::TextBuilder secondary;
    secondary.Attr(0x00050010).Text("bl").Break('A').Text("ue").Attr(0).Text("plain").Break('A').Text("end");
    const w::Built built = WithSecondary(secondary, "main").Build();
    const std::vector<std::string> chars = Chars(secondary.Events());

    const Reading plain = Read(built, false);
    EXPECT_EQ(With(plain.secondary, "1 Char "), chars);
    for (bool roundTrip : {false, true}) {
        SCOPED_TRACE(roundTrip ? "SaveData copied out and back" : "same instance");
        const Reading stopped = Read(built, true, roundTrip);
        EXPECT_EQ(stopped.readCalls, plain.readCalls + 2);
        EXPECT_EQ(With(stopped.secondary, "1 Char "), chars);
        EXPECT_EQ(With(stopped.secondary, kStepEnd).size(), 1u);  // only the finished step
        EXPECT_EQ(stopped.main, plain.main);

        // After each stop: the default definitions, then the run in force
        // at the stop again: the blue run, later the plain run of value 0.
        std::vector<std::vector<std::string>> afterStop;
        for (size_t i = 0; i < stopped.secondary.size(); ++i) {
            if (stopped.secondary[i] != kBreak) continue;
            const size_t end = std::min(i + 5, stopped.secondary.size());
            afterStop.emplace_back(stopped.secondary.begin() + i + 1, stopped.secondary.begin() + end);
        }
        ASSERT_EQ(afterStop.size(), 2u);
        EXPECT_EQ(afterStop[0], (std::vector<std::string>{
                                    "138 SelectStyle key=0x00000000", "138 SelectStyle key=0x0000FFFF",
                                    "88 Colour which=0 colour=0x000000FF", "141 Property class=8 a=2 b=1 zero=0"}));
        EXPECT_EQ(afterStop[1],
                  (std::vector<std::string>{"138 SelectStyle key=0x00000000", "138 SelectStyle key=0x0000FFFF",
                                            "138 SelectStyle key=0x0000FFFF", "31 SelectFont key=0x00002350"}));
        const std::vector<std::string> firstChars =
            With(std::vector<std::string>(std::find(stopped.secondary.begin(), stopped.secondary.end(), kBreak),
                                          stopped.secondary.end()),
                 "1 Char ");
        ASSERT_FALSE(firstChars.empty());
        EXPECT_EQ(firstChars[0], CharLine('u'));
    }
}

// A stop at the text's very last unit: the next call only has to close the
// secondary text, and the main text then reads with its own lists.
TEST(SecondaryText, StopAtTheLastUnitStillClosesTheText) {
    w::TextBuilder secondary;
    secondary.Text("tail").Break('A');
    w::Document doc = WithSecondary(secondary, "");
    doc.text().Attr(0x00050010).Text("main").Attr(0x00030000).Text("text").Attr(0).Text("end");
    const w::Built built = doc.Build();
    const Reading plain = Read(built, false);
    const Reading stopped = Read(built, false, false, 0);
    EXPECT_EQ(stopped.readCalls, plain.readCalls + 1);
    EXPECT_EQ(With(stopped.secondary, "1 Char "), Chars(secondary.Events()));
    EXPECT_EQ(stopped.main, plain.main);
    EXPECT_EQ(With(plain.main, "88 ").size(), 2u);
}

// A reading position taken at a stop and put into a fresh open of the same
// file continues exactly as the first instance does: the run table, which
// lives outside the reading position, is found and loaded again.
TEST(SecondaryText, ResumesInAFreshOpenFromTheReadingPosition) {
    w::TextBuilder secondary;
    secondary.Attr(0x00050010).Text("bl").Break('A').Text("ue").Attr(0x00030000).Text("green");
    const w::Built built = WithSecondary(secondary, "main").Build();

    auto open = [&](ich6::test::TestInstance& t) {
        FileInfo info{};
        ASSERT_EQ(VwStreamOpen(t.stream().host(), 0, 0, &info, t.proc()), 0u);
        VwStreamSection(0, t.proc());
    };
    auto readToEnd = [](ich6::test::TestInstance& t) {
        for (int i = 0; i < 16; ++i)
            if (VwStreamRead(0, t.proc()) == ICH6_READ_END) return true;
        return false;
    };

    ich6::test::TestInstance first(built.bytes);
    first.recorder().SetStopPolicy([](uint64_t i) { return i == 0; });
    open(first);
    for (int i = 0; i < 2; ++i) VwStreamRead(0, first.proc());  // layout, then the stop
    ASSERT_EQ(first.recorder().lines().back(), kBreak);
    uint8_t position[ICH6_SAVE_DATA_SIZE];
    VwGetData(position, first.proc());
    first.recorder().Clear();
    ASSERT_TRUE(readToEnd(first));

    ich6::test::TestInstance second(built.bytes);
    open(second);
    VwSetData(position, second.proc());
    second.recorder().Clear();
    ASSERT_TRUE(readToEnd(second));
    // The class fonts come from the font tables the layout stage filled in
    // the first instance only; everything else must agree.
    auto withoutFonts = [](const std::vector<std::string>& lines) {
        std::vector<std::string> v;
        for (const std::string& l : lines)
            if (!Starts(l, "31 ")) v.push_back(l);
        return v;
    };
    EXPECT_EQ(withoutFonts(second.recorder().lines()), withoutFonts(first.recorder().lines()));
    EXPECT_EQ(With(second.recorder().lines(), "88 ").size(), 2u);
}

TEST(SecondaryText, FrameLeftOpenIsClosedAtTheEnd) {
    w::TextBuilder secondary;
    w::BlockSpec frame;
    frame.long_header = true;
    frame.kind = 0xF;
    frame.object = 3;
    secondary.Text("a").Block(frame, w::TextBuilder().Text("framed"));
    secondary.Text("after the frame");
    const Reading r = Read(WithSecondary(secondary).Build(), false);
    const std::vector<std::string> closes = With(r.secondary, "50 Close tag=0xA00A0000");
    ASSERT_FALSE(closes.empty());
    EXPECT_EQ(closes.back(), "50 Close tag=0xA00A0000 key=0xFFFFFFFF");
    EXPECT_EQ(With(r.main, "50 Close tag=0xA00A0000").size(), 0u);
}

}  // namespace
