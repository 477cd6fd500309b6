// The text pump and the main text stage: the text handed to the
// interpreter window by window, the carried tail, the look-ahead at the end
// of the text, exact stop and resume, and the end of the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "container/container.h"
#include "driver/driver.h"
#include "hostkit/driver.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "support/host_memory_check.h"
#include "support/test_instance.h"
#include "writer/document.h"
#include "writer/random_document.h"
#include "writer/writer_error.h"

namespace ich6 {
namespace {

using test::Recorder;
using writer::Document;
using writer::TextBuilder;

struct DriveRun {
    host::DriveResult result;
    std::vector<std::string> lines;
};

enum class Stops { kNever, kEveryBreak, kOneBreak };

DriveRun Drive(const std::vector<uint8_t>& bytes, Stops stops = Stops::kNever, uint64_t which = 0,
               bool roundTrip = false) {
    host::BufferStream stream(bytes);
    Recorder rec;
    host::DriverOptions options;
    if (stops == Stops::kEveryBreak) options.stopAtBreak = [](uint64_t) { return true; };
    if (stops == Stops::kOneBreak) options.stopAtBreak = [which](uint64_t i) { return i == which; };
    options.roundTripSaveData = roundTrip;
    options.maxReadCalls = 100000;
    DriveRun r;
    r.result = host::Drive(test::LinkedFilterApi(), stream.host(), rec, options);
    r.lines = rec.lines();
    return r;
}

// The calls that carry the text: everything except the style and font
// announcements, which a resumed call makes again by design.
std::vector<std::string> Content(const std::vector<std::string>& lines) {
    static const std::set<std::string> announcements = {"138", "31", "88", "141"};
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (announcements.count(l.substr(0, l.find(' '))) == 0) out.push_back(l);
    }
    return out;
}

// Lines of the given routine ids.
std::vector<std::string> Only(const std::vector<std::string>& lines, std::set<std::string> ids) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (ids.count(l.substr(0, l.find(' '))) != 0) out.push_back(l);
    }
    return out;
}

// The characters and special characters the writer says the text shows.
std::vector<std::string> ExpectedChars(const writer::TextEvents& events) {
    std::vector<std::string> out;
    char buf[64];
    for (const writer::TextEvent& e : events) {
        if (e.kind == writer::TextEventKind::kChar) {
            std::snprintf(buf, sizeof buf, "1 Char code=0x%04X", e.value);
            out.push_back(buf);
        } else if (e.kind == writer::TextEventKind::kSpecial) {
            std::snprintf(buf, sizeof buf, "2 Special n=%u", e.value);
            out.push_back(buf);
        }
    }
    return out;
}

// The main text's characters in the document's own codes: those after the
// last routine 5 (9, 0), without the ones announced as Unicode (extended
// characters, which the writer lists apart).
std::vector<std::string> MainChars(const std::vector<std::string>& lines) {
    auto last = std::find(lines.rbegin(), lines.rend(), "5 Mark mark=9 zero=0");
    std::vector<std::string> out;
    bool unicode = false;
    for (auto it = last.base(); it != lines.end(); ++it) {
        if (*it == "90 CharSet charSet=0x14B00000") unicode = true;
        if (*it == "90 CharSet charSet=0x13A40000") unicode = false;
        if (unicode) continue;
        if (it->rfind("1 ", 0) == 0 || it->rfind("2 ", 0) == 0) out.push_back(*it);
    }
    return out;
}

// Text with breaks at many different distances from each other, so that
// stops fall everywhere in the windows, at window ends among them.
TextBuilder BreakyText(size_t approx, unsigned seed) {
    TextBuilder b;
    unsigned x = seed;
    while (b.size() < approx) {
        x = x * 1103515245u + 12345u;
        const unsigned len = (x >> 16) % 23;
        for (unsigned i = 0; i < len; ++i) {
            if ((x >> (i % 16)) & 1)
                b.Text("語");
            else
                b.Char(static_cast<uint16_t>('a' + i % 26));
        }
        b.Break((x >> 8) % 3 == 0 ? 'D' : 'A');
        if ((x >> 12) % 5 == 0) b.Tab();
        if ((x >> 10) % 17 == 0) b.Attr(static_cast<uint32_t>((x >> 4) % 4) << 16);
    }
    return b;
}

struct Variant {
    uint16_t version;
    uint16_t blockSize;
    writer::ListPlacement lists;
    uint32_t indexEvery;
};

std::string Name(const Variant& v) {
    return "v" + std::to_string(v.version) + " bs" + std::to_string(v.blockSize) +
           (v.lists == writer::ListPlacement::kInterleaved ? " interleaved" : " after") + " every" +
           std::to_string(v.indexEvery);
}

std::vector<Variant> Variants() {
    std::vector<Variant> out;
    for (uint16_t version : {2, 3}) {
        for (uint16_t bs : {512, 1024, 2048}) {
            for (auto lists : {writer::ListPlacement::kAfterText, writer::ListPlacement::kInterleaved}) {
                out.push_back({version, bs, lists, 5u});
            }
        }
    }
    return out;
}

// A document of the variant with a text of about `approx` bytes. Some text
// lengths put an index block where the reading rules cannot have it; the
// writer refuses those, and the text is made a little longer.
writer::Built Make(const Variant& v, size_t approx, unsigned seed) {
    for (int attempt = 0;; ++attempt) {
        Document doc;
        doc.layout().version = v.version;
        doc.layout().block_size = v.blockSize;
        doc.layout().lists = v.lists;
        doc.layout().index.every = v.indexEvery;
        doc.text().Append(BreakyText(approx + 97 * attempt, seed));
        try {
            return doc.Build();
        } catch (const writer::WriterError&) {
            if (attempt == 20) throw;
        }
    }
}

TEST(TextPumpTest, WholeTextOfEveryLayoutReadsAsWritten) {
    test::HostMemoryMark mark;
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(Name(v));
        const writer::Built b = Make(v, 7000, v.blockSize + v.version);
        const DriveRun r = Drive(b.bytes);
        ASSERT_TRUE(r.result.ended);
        EXPECT_EQ(MainChars(r.lines), ExpectedChars(b.events));
        mark.Check();
    }
}

TEST(TextPumpTest, StopAndResumeAreExact) {
    test::HostMemoryMark mark;
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(Name(v));
        const writer::Built b = Make(v, 5000, 7 * v.blockSize + v.version);
        const DriveRun plain = Drive(b.bytes);
        ASSERT_TRUE(plain.result.ended);
        const std::vector<std::string> want = Content(plain.lines);
        const uint64_t breaks = std::count(want.begin(), want.end(), "5 Mark mark=1 zero=0");
        ASSERT_GT(breaks, 100u);

        const DriveRun every = Drive(b.bytes, Stops::kEveryBreak);
        EXPECT_TRUE(every.result.ended);
        EXPECT_EQ(Content(every.lines), want);
        EXPECT_GT(every.result.readCalls, plain.result.readCalls + breaks / 2);

        const DriveRun trip = Drive(b.bytes, Stops::kEveryBreak, 0, true);
        EXPECT_EQ(Content(trip.lines), want);
        EXPECT_EQ(Drive(b.bytes, Stops::kNever, 0, true).lines, plain.lines);

        for (uint64_t k = 0; k < breaks; k += 37) {
            EXPECT_EQ(Content(Drive(b.bytes, Stops::kOneBreak, k).lines), want) << "stop at break " << k;
        }
        mark.Check();
    }
}

TEST(TextPumpTest, RandomDocumentsReadTheSameWithAndWithoutStops) {
    int read = 0;
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        writer::RandomOptions o;
        o.seed = seed;
        o.approx_size = 3000 + seed * 500;
        o.records = false;  // the text alone
        const writer::RandomDocument rd = writer::MakeRandomDocument(o);
        writer::Built b;
        try {
            b = rd.document.Build();
        } catch (const writer::WriterError& e) {
            // The writer's own limits; the reading is tested on the others.
            std::printf("seed %u: writer refused: %s\n", static_cast<unsigned>(seed), e.what());
            continue;
        }
        ++read;
        const DriveRun plain = Drive(b.bytes);
        ASSERT_TRUE(plain.result.ended);
        if (rd.document.text().events_exact()) {
            const std::vector<std::string> got = MainChars(plain.lines);
            const std::vector<std::string> want = ExpectedChars(b.events);
            const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
            EXPECT_TRUE(diff.first == got.end() && diff.second == want.end())
                << "first difference at " << (diff.first - got.begin()) << " of " << got.size() << "/" << want.size()
                << ": " << (diff.first != got.end() ? *diff.first : "end") << " vs "
                << (diff.second != want.end() ? *diff.second : "end");
        }
        const std::vector<std::string> want = Content(plain.lines);
        EXPECT_EQ(Content(Drive(b.bytes, Stops::kEveryBreak, 0, seed % 2 == 0).lines), want);
        EXPECT_EQ(Content(Drive(b.bytes, Stops::kOneBreak, seed * 3).lines), want);
    }
    EXPECT_GE(read, 16);
}

// Filler characters up to stream offset `at` of the text stream (the
// 4-byte header counted), in single bytes.
void FillTo(TextBuilder& b, size_t at) {
    while (b.size() + 4 < at) b.Char('x');
}

TEST(TextPumpTest, StopInTheLastBytesOfAWindowGoesOnWithTheNextWindow) {
    // No index blocks and 512-byte blocks: the first window is the first
    // 2048 bytes of the text stream. A break ends k bytes before its end.
    for (size_t k = 0; k <= 12; ++k) {
        SCOPED_TRACE(k);
        TextBuilder t;
        FillTo(t, 2048 - 2 - k);
        t.Break('A');
        t.Text("after the stop");
        t.Break('A');
        FillTo(t, 3000);
        t.Text("end");
        Document doc;
        doc.layout().version = 2;
        doc.text().Append(t);
        const writer::Built b = doc.Build();
        const DriveRun plain = Drive(b.bytes);
        const DriveRun stopped = Drive(b.bytes, Stops::kOneBreak, 0);
        EXPECT_EQ(MainChars(stopped.lines), ExpectedChars(b.events));
        EXPECT_EQ(Content(stopped.lines), Content(plain.lines));
        EXPECT_EQ(Content(Drive(b.bytes, Stops::kEveryBreak, 0, true).lines), Content(plain.lines));
    }
}

TEST(TextPumpTest, StopNearTheEndOfTheTextReportsNothingTwice) {
    // The last bytes of the text are handed over with look-ahead in a second
    // pass over the same window; a stop there must resume right after the
    // break.
    for (size_t tail = 0; tail <= 12; ++tail) {
        SCOPED_TRACE(tail);
        TextBuilder t;
        t.Text("start of the text ");
        FillTo(t, 300);
        t.Break('A');
        for (size_t i = 0; i < tail; ++i) t.Char(static_cast<uint16_t>('0' + i % 10));
        Document doc;
        doc.text().Append(t);
        const writer::Built b = doc.Build();
        const DriveRun plain = Drive(b.bytes);
        ASSERT_EQ(MainChars(plain.lines), ExpectedChars(b.events));
        const DriveRun stopped = Drive(b.bytes, Stops::kEveryBreak, 0, true);
        EXPECT_EQ(MainChars(stopped.lines), ExpectedChars(b.events));
        EXPECT_EQ(Content(stopped.lines), Content(plain.lines));
    }
}

TEST(TextPumpTest, WindowsWithoutTextBytesDoNotEndTheText) {
    // 2048-byte blocks, a window each: an index block and the gap block
    // behind it make two windows without a text byte; interleaved lists
    // add windows of list blocks only.
    for (auto lists : {writer::ListPlacement::kAfterText, writer::ListPlacement::kInterleaved}) {
        for (uint16_t version : {2, 3}) {
            Document doc;
            doc.layout().version = version;
            doc.layout().block_size = 2048;
            doc.layout().index.every = 5;
            doc.layout().index.gap = 1;
            doc.layout().lists = lists;
            doc.text().Append(BreakyText(12000, version));
            const writer::Built b = doc.Build();
            const DriveRun r = Drive(b.bytes);
            EXPECT_TRUE(r.result.ended);
            EXPECT_EQ(MainChars(r.lines), ExpectedChars(b.events));
            EXPECT_EQ(Content(Drive(b.bytes, Stops::kEveryBreak).lines), Content(r.lines));
        }
    }
}

// A paragraph record of `n` bytes whose single item is not interpreted.
TextBuilder LongParagraph(uint8_t n) {
    writer::Bytes body(n - 6, 0x33);
    return TextBuilder().Paragraph(writer::ParagraphRecord().Item(1, body));
}

TEST(TextPumpTest, TailsLongerThanTheCarryCrossWindowsExactly) {
    // A 250-byte paragraph record starting `before` bytes ahead of the first
    // window's end: its start is carried, more than the 200 bytes kept in
    // the reading position when `before` is large. Stops right before and
    // right after it.
    for (size_t before : {10, 150, 199, 200, 201, 240, 249}) {
        SCOPED_TRACE(before);
        TextBuilder t;
        FillTo(t, 2048 - before - 3);
        t.Break('A');
        t.Char('y');
        t.Append(LongParagraph(250));
        t.Break('A');
        t.Text("behind the record");
        Document doc;
        doc.text().Append(t);
        const writer::Built b = doc.Build();
        const DriveRun plain = Drive(b.bytes);
        EXPECT_EQ(MainChars(plain.lines), ExpectedChars(b.events));
        EXPECT_EQ(Content(Drive(b.bytes, Stops::kEveryBreak, 0, true).lines), Content(plain.lines));
    }
}

TEST(TextPumpTest, UnitsLongerThanAWindowAreCarriedUntilTheyFit) {
    // A block content record with a kind covers its bytes: 5000 of them are
    // stepped over in one unit that spans several windows.
    TextBuilder covered;
    for (int i = 0; i < 500; ++i) covered.Text("hidden ");
    TextBuilder t;
    t.Text("before ");
    TextBuilder inner;
    inner.Text("in");
    writer::BlockContentSpec content;
    content.width = 1;
    content.kind = 3;
    inner.BlockContent(content, covered);
    inner.Text("out");
    writer::BlockSpec block;
    block.width = 2;
    t.Block(block, inner);
    t.Break('A');
    t.Text("after");
    Document doc;
    doc.text().Append(t);
    const writer::Built b = doc.Build();
    const DriveRun plain = Drive(b.bytes);
    EXPECT_TRUE(plain.result.ended);
    EXPECT_EQ(MainChars(plain.lines), ExpectedChars(b.events));
    EXPECT_EQ(Content(Drive(b.bytes, Stops::kEveryBreak, 0, true).lines), Content(plain.lines));
}

TEST(TextPumpTest, UnitThatCanNeverFitEndsTheText) {
    // Inside a block level, a block content record claiming 60000 bytes
    // where the text holds far fewer: the pump ends instead of looping.
    TextBuilder inner;
    writer::BlockContentSpec content;
    content.kind = 3;
    inner.Raw(writer::EncodeBlockContentHeader(content, 60000));
    inner.Text("never reached");
    TextBuilder t;
    t.Text("kept");
    t.Block(writer::BlockSpec(), inner);
    Document doc;
    doc.text().Append(t);
    const writer::Built b = doc.Build();
    const DriveRun r = Drive(b.bytes);
    EXPECT_TRUE(r.result.ended);
    EXPECT_EQ(MainChars(r.lines), (std::vector<std::string>{"1 Char code=0x006B", "1 Char code=0x0065",
                                                            "1 Char code=0x0070", "1 Char code=0x0074"}));
}

TEST(TextPumpTest, TruncatedFileEndsTheText) {
    Document doc;
    doc.layout().index.every = 3;
    doc.text().Append(BreakyText(20000, 5));
    const writer::Built b = doc.Build();
    uint32_t textStart = 0;
    for (const writer::StreamPlacement& p : b.report.streams) {
        if (p.type == kTextStream) textStart = p.abs_offset;
    }
    const std::vector<std::string> all = ExpectedChars(b.events);
    for (uint32_t cut : {textStart + 100, textStart + 2048 + 7, textStart + 9000}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(b.bytes.begin(), b.bytes.begin() + cut);
        const DriveRun r = Drive(bytes);
        EXPECT_TRUE(r.result.ended);
        // What the file still holds, and nothing invented after it but at
        // most the unit cut in two.
        std::vector<std::string> got = MainChars(r.lines);
        ASSERT_LT(got.size(), all.size());
        ASSERT_FALSE(got.empty());
        got.pop_back();
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
        EXPECT_GT(got.size(), (cut - textStart) / 4);
    }
}

// ---- the main text stage --------------------------------------------------

TEST(MainTextStageTest, ObjectDescriptionsAndTheEnd) {
    Document doc;
    doc.text().Text("ab");
    const writer::Built b = doc.Build();
    test::TestInstance t(b.bytes);
    StreamData& sd = t.sd();
    FileInfo info{};
    ASSERT_EQ(VwStreamOpen(t.stream().host(), 0, 0, &info, t.proc()), 0u);
    VwStreamSection(0, t.proc());
    // The earlier stages done; three objects in the table.
    sd.save.objectsBegun = sd.save.objectsDone = sd.save.layoutDone = 1;
    sd.save.settingsPassDone = sd.save.secondaryDone = 1;
    sd.objects.handle = SYSNativeAlloc(3 * sizeof(ObjectRecord));
    sd.objects.records = static_cast<ObjectRecord*>(SYSNativeLock(sd.objects.handle));
    std::memset(sd.objects.records, 0, 3 * sizeof(ObjectRecord));
    sd.objects.records[0].pageValue2 = 210;
    sd.objects.records[0].pageValue1 = 297;
    sd.objects.records[2].pageValue2 = 1;
    sd.objects.count = 3;
    sd.save.StreamFlags = kDivisionOpen;
    t.recorder().Clear();
    EXPECT_EQ(VwStreamRead(0, t.proc()), 0xFFFFFFFFu);
    const std::vector<std::string> lines = Only(t.recorder().lines(), {"1", "5", "75", "79"});
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "1 Char code=0x0061");
    EXPECT_EQ(lines[2], "79 DivisionClose");
    EXPECT_EQ(lines[3], "5 Mark mark=1 zero=0");
    EXPECT_NE(lines[4].find("75 ObjectDescription zero=0 index=0"), std::string::npos);
    EXPECT_NE(lines[4].find("19=11905"), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("20=16837"), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("0=4 "), std::string::npos) << lines[4];
    EXPECT_NE(lines[8].find("index=2"), std::string::npos);
    EXPECT_NE(lines[8].find("19=56"), std::string::npos) << lines[8];
    EXPECT_EQ(lines[9], "5 Mark mark=2 zero=0");
    EXPECT_EQ(sd.save.StreamFlags & kDivisionOpen, 0);

    // A call after the end reads the main text once more.
    t.recorder().Clear();
    EXPECT_EQ(VwStreamRead(0, t.proc()), 0xFFFFFFFFu);
    EXPECT_EQ(Only(t.recorder().lines(), {"1"}).size(), 2u);
}

TEST(MainTextStageTest, EmptyMainTextEndsAtOnceWithoutDescriptions) {
    Document doc;
    const writer::Built b = doc.Build();
    test::TestInstance t(b.bytes);
    StreamData& sd = t.sd();
    FileInfo info{};
    ASSERT_EQ(VwStreamOpen(t.stream().host(), 0, 0, &info, t.proc()), 0u);
    MainDoc(sd).dir.textLength = 0;
    sd.save.objectsBegun = sd.save.objectsDone = sd.save.layoutDone = 1;
    sd.save.settingsPassDone = sd.save.secondaryDone = 1;
    sd.objects.count = 2;  // never looked at
    t.recorder().Clear();
    EXPECT_EQ(VwStreamRead(0, t.proc()), 0xFFFFFFFFu);
    EXPECT_EQ(t.recorder().lines(), (std::vector<std::string>{"5 Mark mark=2 zero=0"}));
}

TEST(MainTextStageTest, DefaultDefinitionsCarryTheKeyBase) {
    test::TestInstance t;
    StreamData& sd = t.sd();
    SelectDefaultDefinitions(sd);
    sd.save.StreamFlags = kInSubDocument;
    sd.save.objectIndex = 2;
    SelectDefaultDefinitions(sd);
    EXPECT_EQ(t.recorder().lines(),
              (std::vector<std::string>{"138 SelectStyle key=0x00000000", "138 SelectStyle key=0x0000FFFF",
                                        "138 SelectStyle key=0x80020000", "138 SelectStyle key=0x8002FFFF"}));
    EXPECT_EQ(sd.save.FontClass, -1);
}

}  // namespace
}  // namespace ich6
