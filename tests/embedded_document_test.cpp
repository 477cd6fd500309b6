// Embedded sub-documents read through the whole host call order: the stage
// order of the read calls, the keys inside each sub-document, the framing
// by routines 49 and 50, the object descriptions at the end of the main
// text, and what malformed objects do (and do not do) to the main document.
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

std::string Hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string CharLine(uint32_t code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "1 Char code=0x%04X", code);
    return buf;
}

std::string SubOpen(uint32_t i) { return "49 Open tag=0xA0090000 key=" + Hex8(i) + " block=null"; }
std::string SubClose(uint32_t i) { return "50 Close tag=0xA0090000 key=" + Hex8(i); }
const std::string kStepEnd = "5 Mark mark=9 zero=0";
const std::string kDocEnd = "5 Mark mark=2 zero=0";
const std::string kBreakMark = "5 Mark mark=1 zero=0";

bool Starts(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

// The trace of a whole reading, cut into the read calls: every call ends
// with routine 5 (9, 0) or, the last one, with routine 5 (2, 0).
struct Reading {
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> calls;
    ich6::host::DriveResult result;
};

Reading Read(const w::Built& built, bool stopAtEveryBreak = false) {
    ich6::test::Recorder recorder;
    if (stopAtEveryBreak) recorder.StopAtEveryBreak();
    ich6::host::BufferStream stream(built.bytes);
    ich6::host::DriverOptions options;
    options.maxReadCalls = 64;
    Reading r;
    r.result = ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, options);
    std::vector<std::string> call;
    for (const std::string& l : recorder.lines()) {
        if (Starts(l, "18 ") || Starts(l, "142 ")) continue;  // the section start
        r.lines.push_back(l);
        call.push_back(l);
        if (l == kStepEnd || l == kDocEnd) {
            r.calls.push_back(call);
            call.clear();
        }
    }
    if (!call.empty()) r.calls.push_back(call);
    return r;
}

std::vector<std::string> Chars(const w::TextEvents& events) {
    std::vector<std::string> v;
    for (const w::TextEvent& e : events)
        if (e.kind == w::TextEventKind::kChar) v.push_back(CharLine(e.value));
    return v;
}

std::vector<std::string> CharsIn(const std::vector<std::string>& lines) {
    std::vector<std::string> v;
    for (const std::string& l : lines)
        if (Starts(l, "1 Char ")) v.push_back(l);
    return v;
}

// Lines from the opening of sub-document i to its closing, both included;
// empty when it is not framed.
std::vector<std::string> Frame(const std::vector<std::string>& lines, uint32_t i) {
    std::vector<std::string> v;
    bool in = false;
    for (const std::string& l : lines) {
        if (l == SubOpen(i)) in = true;
        if (in) v.push_back(l);
        if (in && l == SubClose(i)) return v;
    }
    return {};
}

// Lines of the main text: after the last header/footer step, i.e. the last call.
const std::vector<std::string>& MainTextCall(const Reading& r) { return r.calls.back(); }

std::string Description(uint32_t i, int32_t value2, int32_t value1) {
    return "75 ObjectDescription zero=0 index=" + std::to_string(i) +
           " description={0=4 2=33 3=33 18=6 19=" + std::to_string(value2) + " 20=" + std::to_string(value1) + "}";
}

size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines) n += Starts(l, prefix) ? 1 : 0;
    return n;
}

w::Document SubDocument(const std::string& text, unsigned pageMm2 = 210, unsigned pageMm1 = 297) {
    w::Document sub;
    sub.text().Text(text);
    w::PageLayout page;
    page.values[0] = w::Mm(pageMm1);
    page.values[1] = w::Mm(pageMm2);
    sub.settings().Set(w::kTagPageLayout, page.Encode());
    return sub;
}

w::Document MainDocument(const std::string& text = "main text") {
    w::Document doc;
    doc.text().Text(text);
    doc.AddStyle(w::StyleEntry{});
    return doc;
}

void ExpectEnded(const Reading& r) {
    EXPECT_EQ(r.result.openResult, 0u);
    EXPECT_TRUE(r.result.ended);
    EXPECT_FALSE(r.result.readLimitHit);
}

TEST(ObjectsStage, WithoutObjectListTheFirstCallGoesOnWithTheLayout) {
    w::Document doc = MainDocument();
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    ASSERT_EQ(r.calls.size(), 3u);  // objects + layout, header/footer + secondary, main text
    EXPECT_EQ(Count(r.calls[0], "49 Open tag=0xA008001C key=0x00000000"), 1u);
    EXPECT_EQ(Count(r.lines, "49 Open tag=0xA0090000"), 0u);
    EXPECT_EQ(Count(r.lines, "75 "), 0u);
    EXPECT_EQ(CharsIn(MainTextCall(r)), Chars(doc.text().Events()));
}

TEST(ObjectsStage, ListWithoutKindOneEntriesFinishesTheFirstCallEmpty) {
    w::Document doc = MainDocument();
    doc.AddObjectListEntry({2, 0, 0});
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    ASSERT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[0], (std::vector<std::string>{kStepEnd}));
    EXPECT_EQ(Count(r.calls[1], "49 Open tag=0xA008001C key=0x00000000"), 1u);
    EXPECT_EQ(Count(r.lines, "75 "), 0u);
}

TEST(ObjectsStage, OneObjectIsReadInTheFirstCallWithItsOwnKeys) {
    w::Document doc = MainDocument();
    const w::Document sub = SubDocument("inner");
    doc.Embed(sub);
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    ASSERT_EQ(r.calls.size(), 4u);

    // Call 1: the sub-document's settings and styles under key base
    // 0x80000000, then its text between routines 49 and 50.
    const std::vector<std::string>& first = r.calls[0];
    const std::vector<std::string> frame = Frame(first, 0);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(CharsIn(frame), Chars(sub.text().Events()));
    EXPECT_EQ(frame[frame.size() - 2], kBreakMark);
    EXPECT_EQ(first.back(), kStepEnd);
    EXPECT_EQ(first[first.size() - 2], SubClose(0));
    EXPECT_EQ(first[0],
              "51 StyleName name=[0x0020] charSet=0x13A40000 length=1 "
              "tail={zero2=0 baseKey=0xFFFFFFFF none=0xFFFFFFFF}");
    EXPECT_EQ(Count(first, "49 Open tag=0xA008001C key=0x80000000 "), 1u);
    EXPECT_EQ(Count(first, "49 Open tag=0xA008001C key=0x8000FFFF "), 1u);
    EXPECT_EQ(Count(first, "49 Open tag=0xA008001C key=0x0000"), 0u);
    EXPECT_EQ(frame[1], "138 SelectStyle key=0x80000000");
    EXPECT_EQ(frame[2], "138 SelectStyle key=0x8000FFFF");
    EXPECT_EQ(Count(frame, "138 SelectStyle key=0x0"), 0u);
    // Nothing of the sub-document's page reaches the host as page layout.
    EXPECT_EQ(Count(first, "141 Property class=34 "), 2u);  // definitions A and B only

    // Call 2: the main document's layout with key base 0.
    EXPECT_EQ(Count(r.calls[1], "49 Open tag=0xA008001C key=0x00000000 "), 1u);
    EXPECT_EQ(Count(r.calls[1], "49 Open tag=0xA008001C key=0x8"), 0u);

    // Last call: the main text, then the description of object 0.
    const std::vector<std::string>& last = MainTextCall(r);
    EXPECT_EQ(CharsIn(last), Chars(doc.text().Events()));
    ASSERT_GE(last.size(), 3u);
    EXPECT_EQ(last[last.size() - 3], kBreakMark);
    EXPECT_EQ(last[last.size() - 2], Description(0, 11905, 16837));  // 210 mm, 297 mm
    EXPECT_EQ(last.back(), kDocEnd);
}

// The host's answer 1 to a break inside a sub-document does not stop it:
// the whole sub-document is read in the same call.
TEST(ObjectsStage, BreaksInsideASubDocumentDoNotStopIt) {
    w::Document sub;
    sub.text().Text("one").Break('A').Text("two").Break('D').Text("three");
    w::Document doc = MainDocument();
    doc.Embed(sub);
    const Reading r = Read(doc.Build(), true);
    ExpectEnded(r);
    const std::vector<std::string> frame = Frame(r.calls.at(0), 0);
    EXPECT_EQ(CharsIn(frame), Chars(sub.text().Events()));
    EXPECT_EQ(Count(frame, kBreakMark), 3u);  // two breaks and the closing mark
}

// Three objects: object 0 in call 1, objects 1 and 2 in call 2, each with
// its own key base; an index block of the main document lies inside object
// 1, so object 1 is split and object 2 lies one block further on.
TEST(ObjectsStage, ThreeObjectsOneSplitByAnIndexBlock) {
    const std::vector<w::Document> subs = {SubDocument("first", 210, 297), SubDocument("second", 148, 210),
                                           SubDocument("third", 100, 50)};
    auto build = [&](std::vector<uint32_t> indexAt) {
        w::Document doc = MainDocument("body");
        for (const w::Document& s : subs) doc.Embed(s);
        doc.layout().index.at = std::move(indexAt);
        return doc;
    };
    // Find object 1 first, then put an index block into its first 1540
    // bytes, behind its file header.
    const w::Built plain = build({}).Build();
    ASSERT_EQ(plain.report.object_offsets.size(), 3u);
    const uint32_t object1 = plain.report.object_offsets[1];
    const uint32_t block = (object1 + 4 + 256 - 1536 + 511) / 512 + 1;
    const w::Document doc = build({block});
    const w::Built built = doc.Build();
    ASSERT_EQ(built.report.object_offsets.size(), 3u);
    bool splitsObject1 = false;
    for (uint32_t fileBlock : built.report.skip_list) {
        const uint32_t at = fileBlock * 512;
        splitsObject1 |= at > built.report.object_offsets[1] && at < built.report.object_offsets[2];
    }
    ASSERT_TRUE(splitsObject1) << "the fixture must put an index block inside object 1";

    const Reading r = Read(built);
    ExpectEnded(r);
    ASSERT_EQ(r.calls.size(), 5u);
    EXPECT_FALSE(Frame(r.calls[0], 0).empty());
    EXPECT_TRUE(Frame(r.calls[0], 1).empty());
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        const std::vector<std::string>& call = r.calls[i == 0 ? 0 : 1];
        const std::vector<std::string> frame = Frame(call, i);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(CharsIn(frame), Chars(subs[i].text().Events()));
        const std::string base = Hex8(0x80000000u + (i << 16));
        EXPECT_EQ(Count(call, "49 Open tag=0xA008001C key=" + base + " "), 1u);
        EXPECT_EQ(Count(frame, "138 SelectStyle key=" + base), 1u);
    }
    EXPECT_EQ(r.calls[1].back(), kStepEnd);
    EXPECT_EQ(Count(r.calls[2], "49 Open tag=0xA008001C key=0x00000000 "), 1u);
    EXPECT_EQ(Count(r.calls[2], "49 Open tag=0xA0090000"), 0u);

    const std::vector<std::string>& last = MainTextCall(r);
    EXPECT_EQ(CharsIn(last), Chars(doc.text().Events()));
    const std::vector<std::string> tail(last.end() - 7, last.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{kBreakMark, Description(0, 11905, 16837), kBreakMark,
                                        Description(1, 8390, 11905), kBreakMark, Description(2, 5669, 2834), kDocEnd}));
}

// Every sub-document's header lies in the main document's blocks and is read
// with the main document's block size, also after an earlier object left a
// block size of its own behind.
TEST(EmbeddedDocument, EveryHeaderIsReadWithTheMainBlockSize) {
    const w::Document sub0 = SubDocument("zero");
    const w::Document sub1 = SubDocument("one");
    w::Document doc = MainDocument();
    doc.Embed(sub0);
    doc.Embed(sub1);
    const uint32_t object0 = doc.Build().report.object_offsets.at(0);
    // Object 0 states a block size the filter does not read (256): its
    // container is refused, and reading object 1 must not inherit it.
    doc.layout().hostile.patches.push_back({object0 + 4 + 0xE8, {0x00, 0x01}});
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    EXPECT_EQ(Frame(r.lines, 0), (std::vector<std::string>{SubOpen(0), kBreakMark, SubClose(0)}));
    EXPECT_EQ(CharsIn(Frame(r.lines, 1)), Chars(sub1.text().Events()));
    EXPECT_EQ(CharsIn(MainTextCall(r)), Chars(doc.text().Events()));
}

// The same with a block size the filter reads: object 0 is a container of
// 1024-byte blocks, and an index block of the main document lies inside
// object 1's file header, which only the main document's block size steps
// over correctly.
TEST(EmbeddedDocument, HeaderAcrossAnIndexBlockAfterAnObjectOfOtherBlockSize) {
    w::Document sub0 = SubDocument("wide blocks");
    sub0.layout().block_size = 1024;
    const w::Document sub1 = SubDocument("split header");
    const w::Bytes c0 = sub0.Build().bytes;
    const w::Bytes c1 = sub1.Build().bytes;

    // Object 0, `pad` bytes of nothing, then object 1.
    auto build = [&](uint32_t pad, std::vector<uint32_t> indexAt) {
        w::Bytes data = {'O', 'B', 'J', '0'};
        data.insert(data.end(), c0.begin(), c0.end());
        data.insert(data.end(), pad, 0);
        const uint32_t second = static_cast<uint32_t>(data.size());
        data.insert(data.end(), {'O', 'B', 'J', '1'});
        data.insert(data.end(), c1.begin(), c1.end());
        const std::vector<w::ObjectListEntry> entries = {{1, 0, second},
                                                         {1, second, static_cast<uint32_t>(data.size()) - second}};
        w::Document doc = MainDocument();
        doc.styles().Add(w::kTagObjectList, w::EncodeObjectList(entries, data));
        doc.layout().index.at = std::move(indexAt);
        return doc;
    };
    auto find = [](const w::Bytes& bytes) {
        const std::string hay(bytes.begin(), bytes.end());
        return static_cast<uint32_t>(hay.find("OBJ1"));
    };
    // Pad so that a block starts 100 bytes into object 1, and make that
    // block an index block.
    const uint32_t at = find(build(0, {}).Build().bytes);
    const uint32_t pad = (512 - (at + 100 - 1536) % 512) % 512;
    const uint32_t block = (at + pad + 100 - 1536) / 512;
    const w::Document doc = build(pad, {block});
    const w::Built built = doc.Build();
    const uint32_t moved = find(built.bytes);
    bool inHeader = false;
    for (uint32_t fileBlock : built.report.skip_list)
        inHeader |= fileBlock * 512 > moved && fileBlock * 512 < moved + 260;
    ASSERT_TRUE(inHeader) << "the fixture must put an index block inside object 1's header";

    const Reading r = Read(built);
    ExpectEnded(r);
    EXPECT_EQ(CharsIn(Frame(r.lines, 0)), Chars(sub0.text().Events()));
    EXPECT_EQ(CharsIn(Frame(r.lines, 1)), Chars(sub1.text().Events()));
    EXPECT_EQ(CharsIn(MainTextCall(r)), Chars(doc.text().Events()));
}

// A sub-document whose attribute runs fill more than one block of each list:
// the later list blocks are loaded from the sub-document's own blocks.
TEST(EmbeddedDocument, LaterListBlocksComeFromTheSubDocument) {
    w::Document sub;
    std::vector<std::string> colours;
    for (int i = 0; i < 300; ++i) {
        const bool blue = i % 3 == 0;
        sub.text().Attr(blue ? 0x00050010u : 0x00030000u).Text("x");
        colours.push_back(blue ? "88 Colour which=0 colour=0x000000FF" : "88 Colour which=0 colour=0x0000FF00");
    }
    const w::Built subBuilt = sub.Build();
    ASSERT_GE(subBuilt.report.run_blocks.size(), 2u);

    // The container goes into the object list as it stands, behind its
    // 4-byte prefix.
    w::Bytes data = {0, 0, 0, 0};
    data.insert(data.end(), subBuilt.bytes.begin(), subBuilt.bytes.end());
    w::Document doc = MainDocument();
    doc.styles().Add(w::kTagObjectList, w::EncodeObjectList({{1, 0, static_cast<uint32_t>(data.size())}}, data));
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    const std::vector<std::string> frame = Frame(r.lines, 0);
    EXPECT_EQ(CharsIn(frame), Chars(sub.text().Events()));
    std::vector<std::string> got;
    for (const std::string& l : frame)
        if (Starts(l, "88 ")) got.push_back(l);
    EXPECT_EQ(got, colours);
}

// What a broken object may do: it gets an empty frame (or no table entry),
// the main document is read in full afterwards, nothing leaks or hangs.
TEST(EmbeddedDocument, MalformedObjectsLeaveTheMainDocumentIntact) {
    struct Case {
        const char* name;
        // Applied to the document once its object offsets are known.
        void (*spoil)(w::Document& doc, const w::LayoutReport& report);
        std::vector<bool> framedWithText;  // per object
    };
    const Case cases[] = {
        {"object 0 of an unknown format version",
         [](w::Document& d, const w::LayoutReport& rep) {
             d.layout().hostile.patches.push_back({rep.object_offsets[0] + 4 + 0x12, {7, 0}});
         },
         {false, true}},
        {"object 1 with block size 0",
         [](w::Document& d, const w::LayoutReport& rep) {
             d.layout().hostile.patches.push_back({rep.object_offsets[1] + 4 + 0xE8, {0, 0}});
         },
         {true, false}},
        {"object 0 with a directory of 1024 entries and no continuation",
         [](w::Document& d, const w::LayoutReport& rep) {
             d.layout().hostile.patches.push_back({rep.object_offsets[0] + 4 + 0xE4, {0x00, 0x04}});
         },
         {false, true}},
        {"object 1 whose text stream lies beyond the file",
         [](w::Document& d, const w::LayoutReport& rep) {
             // The directory lies in block 0, at the origin + 1536; every
             // entry's start block becomes 0x000FFFFF (about 512 MB on).
             for (uint32_t e = 0; e < 8; ++e) {
                 d.layout().hostile.patches.push_back(
                     {rep.object_offsets[1] + 4 + 1536 + 64 * e + 8, {0xFF, 0xFF, 0x0F, 0x00}});
             }
         },
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const w::Document sub0 = SubDocument("zero");
        const w::Document sub1 = SubDocument("one");
        w::Document doc = MainDocument("the main text follows");
        doc.Embed(sub0);
        doc.Embed(sub1);
        const w::LayoutReport report = doc.Build().report;
        c.spoil(doc, report);
        const Reading r = Read(doc.Build());
        ExpectEnded(r);
        const w::Document* subs[] = {&sub0, &sub1};
        for (uint32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("object " + std::to_string(i));
            const std::vector<std::string> frame = Frame(r.lines, i);
            ASSERT_FALSE(frame.empty());
            if (c.framedWithText[i]) {
                EXPECT_EQ(CharsIn(frame), Chars(subs[i]->text().Events()));
            } else {
                EXPECT_TRUE(CharsIn(frame).empty());
            }
        }
        EXPECT_EQ(CharsIn(MainTextCall(r)), Chars(doc.text().Events()));
        EXPECT_EQ(Count(MainTextCall(r), "75 "), 2u);
        EXPECT_EQ(Count(r.calls.at(r.calls.size() - 3), "49 Open tag=0xA008001C key=0x00000000 "), 1u);
    }
}

TEST(EmbeddedDocument, FileEndingInsideAnObject) {
    const w::Document sub0 = SubDocument("zero");
    w::Document doc = MainDocument("main");
    doc.Embed(sub0);
    doc.Embed(SubDocument("one"));
    const w::LayoutReport report = doc.Build().report;
    doc.layout().hostile.truncate_to = report.object_offsets[1] + 100;  // inside its header
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    EXPECT_EQ(CharsIn(Frame(r.lines, 0)), Chars(sub0.text().Events()));
    EXPECT_EQ(Frame(r.lines, 1), (std::vector<std::string>{SubOpen(1), kBreakMark, SubClose(1)}));
    EXPECT_EQ(CharsIn(MainTextCall(r)), Chars(doc.text().Events()));
}

TEST(EmbeddedDocument, ListEntriesOutsideTheRecordAreNotObjects) {
    const w::Document sub = SubDocument("only");
    w::Document doc = MainDocument();
    doc.Embed(sub);
    doc.AddObjectListEntry({1, 0x7FFFFFF0u, 4096});   // far beyond the record and the file
    doc.AddObjectListEntry({1, 0xFFFFFF00u, 0x200});  // wraps around 32 bits
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    EXPECT_EQ(CharsIn(Frame(r.lines, 0)), Chars(sub.text().Events()));
    EXPECT_TRUE(Frame(r.lines, 1).empty());
    EXPECT_EQ(Count(MainTextCall(r), "75 "), 1u);
}

// A division and a text frame the sub-document's text leaves open are
// closed inside its frame, so the main document opens its own division and
// has no frame to close.
TEST(EmbeddedDocument, DivisionAndFrameLeftOpenAreClosedInsideTheFrame) {
    w::Document sub;
    w::BlockSpec textFrame;
    textFrame.long_header = true;
    textFrame.kind = 0xF;
    textFrame.object = 5;
    sub.text().Paragraph(w::ParagraphRecord().Division(1, 1)).Text("cols");
    sub.text().Block(textFrame, w::TextBuilder().Text("framed")).Text("after");
    w::Document doc = MainDocument();
    doc.text().Paragraph(w::ParagraphRecord().Division(1, 2)).Text("main cols");
    doc.Embed(sub);
    const Reading r = Read(doc.Build());
    ExpectEnded(r);
    const std::vector<std::string> frame = Frame(r.lines, 0);
    ASSERT_GE(frame.size(), 4u);
    EXPECT_EQ(Count(frame, "80 DivisionOpen"), 1u);
    EXPECT_EQ(Count(frame, "49 Open tag=0xA00A0000 key=0xA0000005"), 1u);
    EXPECT_EQ(std::vector<std::string>(frame.end() - 4, frame.end()),
              (std::vector<std::string>{"79 DivisionClose", "50 Close tag=0xA00A0000 key=0xFFFFFFFF", kBreakMark,
                                        SubClose(0)}));
    const std::vector<std::string>& last = MainTextCall(r);
    EXPECT_EQ(Count(last, "80 DivisionOpen"), 1u);
    EXPECT_EQ(Count(last, "79 DivisionClose"), 1u);
    EXPECT_EQ(Count(r.lines, "50 Close tag=0xA00A0000"), 1u);
}

// After the last object the reading position is the main document's: its
// origin 0, no stream flag of a sub-document, every later stage still to do.
TEST(EmbeddedDocument, AfterTheLastObjectTheMainDocumentStartsClean) {
    w::Document withDivision;
    withDivision.text().Paragraph(w::ParagraphRecord().Division(1, 1)).Text("cols");
    w::Document doc = MainDocument();
    doc.Embed(SubDocument("zero"));
    doc.Embed(withDivision);
    doc.Embed(SubDocument("two"));
    ich6::test::TestInstance t(doc.Build().bytes);
    FileInfo info{};
    ASSERT_EQ(VwStreamOpen(t.stream().host(), 0, 0, &info, t.proc()), 0u);
    VwStreamSection(0, t.proc());
    const ich6::SaveData& s = t.sd().save;

    EXPECT_EQ(VwStreamRead(0, t.proc()), 0u);  // object 0
    EXPECT_EQ(s.objectIndex, 1);
    EXPECT_EQ(s.objectsDone, 0);
    EXPECT_EQ(VwStreamRead(0, t.proc()), 0u);  // objects 1 and 2
    EXPECT_EQ(s.objectIndex, 3);
    EXPECT_EQ(s.objectsBegun, 1);
    EXPECT_EQ(s.objectsDone, 1);
    EXPECT_EQ(s.docOrigin, 0u);
    EXPECT_EQ(s.StreamFlags, 0);
    EXPECT_EQ(s.layoutDone + s.settingsPassDone + s.secondaryDone + s.suspended, 0);
    EXPECT_EQ(t.sd().objects.count, 3);
}

// ---- many objects among frequent index blocks ----------------------------------

// Documents whose object list record is crossed by index blocks again and
// again. Kept whole, each object lies between two index blocks, so every
// index block of the record lies between objects and the list offsets after
// it count it: the offsets then reach past the record's own length, though
// not past its span in the file. With more than 64 KiB of index blocks
// inside the record, stepping over it must reach exactly as far as they do,
// or the records behind it (the secondary text, the styles) are lost.
struct ManyObjectsCase {
    const char* name;  // the test's name
    uint32_t count;
    uint16_t blockSize;
    uint32_t every;
    bool gaps;          // objects kept whole between the index blocks
    bool objectsFirst;  // the style list after the object list
    bool over64KiB;     // the record holds more than 64 KiB of index blocks
};

enum class HostMode { kStraight, kStopAtEveryBreak, kStopAndRoundTrip };

std::vector<std::string> ReadAllLines(const w::Built& built, HostMode mode) {
    ich6::test::Recorder recorder;
    ich6::host::BufferStream stream(built.bytes);
    ich6::host::DriverOptions options;
    options.maxReadCalls = 10000;
    if (mode != HostMode::kStraight) options.stopAtBreak = [](uint64_t) { return true; };
    options.roundTripSaveData = mode == HostMode::kStopAndRoundTrip;
    const ich6::host::DriveResult result =
        ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, options);
    EXPECT_EQ(result.openResult, 0u);
    EXPECT_TRUE(result.ended);
    return recorder.lines();
}

class ManyObjects : public ::testing::TestWithParam<ManyObjectsCase> {};

TEST_P(ManyObjects, EveryObjectAndEverythingAfterTheListIsReported) {
    const ManyObjectsCase& c = GetParam();
    std::vector<w::Document> subs;
    for (uint32_t i = 0; i < c.count; ++i) subs.push_back(SubDocument("埋め込み " + std::to_string(i)));
    w::Document doc = MainDocument("the main text after the objects");
    doc.layout().block_size = c.blockSize;
    doc.layout().index.every = c.every;
    doc.layout().object_gaps = c.gaps;
    doc.layout().objects_first = c.objectsFirst;
    for (const w::Document& sub : subs) doc.Embed(sub);
    const w::TextBuilder secondary = w::TextBuilder().Text("副文 after the list");
    doc.SecondaryText(secondary);
    const w::Built built = doc.Build();

    // The fixture is what the case says: index blocks among the objects,
    // more than 64 KiB of them where asked for.
    const w::LayoutReport& rep = built.report;
    ASSERT_EQ(rep.object_offsets.size(), c.count);
    const uint32_t firstBlock = rep.object_offsets.front() / c.blockSize;
    const uint32_t lastBlock = rep.object_offsets.back() / c.blockSize;
    const auto among = static_cast<uint32_t>(std::count_if(
        rep.skip_list.begin(), rep.skip_list.end(), [&](uint32_t b) { return b > firstBlock && b < lastBlock; }));
    EXPECT_GE(among, 3u);
    EXPECT_EQ(among * c.blockSize > 0x10000u, c.over64KiB) << among << " index blocks among the objects";

    // Sub-documents in order, the secondary text, the main text:
    // nothing else shows characters.
    std::vector<std::string> expected;
    for (const w::Document& sub : subs) {
        const std::vector<std::string> chars = Chars(sub.text().Events());
        expected.insert(expected.end(), chars.begin(), chars.end());
    }
    const std::vector<std::string> secondaryChars = Chars(secondary.Events());
    expected.insert(expected.end(), secondaryChars.begin(), secondaryChars.end());
    const std::vector<std::string> mainChars = Chars(doc.text().Events());
    expected.insert(expected.end(), mainChars.begin(), mainChars.end());

    for (HostMode mode : {HostMode::kStraight, HostMode::kStopAtEveryBreak, HostMode::kStopAndRoundTrip}) {
        SCOPED_TRACE(mode == HostMode::kStraight           ? "read straight through"
                     : mode == HostMode::kStopAtEveryBreak ? "host stops at every break"
                                                           : "host stops and puts the reading position back");
        const std::vector<std::string> lines = ReadAllLines(built, mode);
        EXPECT_EQ(Count(lines, "49 Open tag=0xA0090000 "), c.count);
        EXPECT_EQ(Count(lines, "75 ObjectDescription "), c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            const std::vector<std::string> frame = Frame(lines, i);
            if (frame.empty() || CharsIn(frame) != Chars(subs[i].text().Events())) {
                ADD_FAILURE() << "object " << i << " of " << c.count << " is missing or shows other text";
                break;
            }
        }
        const std::vector<std::string> shown = CharsIn(lines);
        EXPECT_TRUE(shown == expected) << shown.size() << " characters shown, " << expected.size() << " written";
        // The main document's own style, wherever it lies in the stream.
        EXPECT_EQ(Count(lines, "49 Open tag=0xA008001C key=0x00000001 "), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ManyObjects,
    ::testing::Values(ManyObjectsCase{"objects20Blocks2048Every8KeptWhole", 20, 2048, 8, true, false, false},
                      ManyObjectsCase{"objects25Blocks1024Every8KeptWhole", 25, 1024, 8, true, false, false},
                      ManyObjectsCase{"objects20Blocks512Every12KeptWhole", 20, 512, 12, true, false, false},
                      ManyObjectsCase{"objects60Blocks2048Every8KeptWhole", 60, 2048, 8, true, false, true},
                      ManyObjectsCase{"objects60Blocks2048Every8StylesAfterTheList", 60, 2048, 8, false, true, true},
                      ManyObjectsCase{"objects100Blocks1024Every5StylesAfterTheList", 100, 1024, 5, false, true, true},
                      ManyObjectsCase{"objects150Blocks512Every6", 150, 512, 6, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
