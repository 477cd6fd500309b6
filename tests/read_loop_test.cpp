// The read loop's stage order and the three ways a call ends, and the walk
// over a tagged record stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/container.h"
#include "driver/driver.h"
#include "host/host_io.h"
#include "support/test_instance.h"
#include "writer/document.h"

namespace ich6 {
namespace {

using test::TestInstance;
using writer::Document;

// Clearing the recorder at the end keeps whatever opening the document reported out of the first
// read call's lines. ASSERT_EQ needs a function returning void, which is why the instance is
// passed in and nothing is returned.
void OpenDoc(TestInstance& t) {
    FileInfo info{};
    ASSERT_EQ(VwStreamOpen(t.stream().host(), 0, 0, &info, t.proc()), 0u);
    VwStreamSection(0, t.proc());
    t.recorder().Clear();
}

// The routine 5 lines of one read call and its result.
struct Call {
    // 0 while there is more to read, 0xFFFFFFFF once the document has ended.
    uint32_t result;
    std::vector<std::string> marks;
    size_t chars;
};

// The recorder is emptied first, so marks and chars belong to this one call and never add up over
// several.
Call ReadOnce(TestInstance& t) {
    t.recorder().Clear();
    Call c;
    c.result = VwStreamRead(0, t.proc());
    c.marks = t.recorder().Only({5});
    c.chars = t.recorder().Only({1}).size();
    return c;
}

// The tests tell how a call ended by its last mark: 9 closes a finished step, 1 is reported for a
// break in the text, 2 for the end of the document.
const std::string kStep = "5 Mark mark=9 zero=0";
const std::string kBreak = "5 Mark mark=1 zero=0";
const std::string kEnd = "5 Mark mark=2 zero=0";

TEST(ReadLoopTest, StagesOfADocumentWithoutStylesOrObjects) {
    Document doc;
    doc.text().Text("one").Break('A').Text("two");
    const writer::Built b = doc.Build();
    TestInstance t(b.bytes);
    OpenDoc(t);
    // Call 1: the objects stage finds nothing and the layout runs at once.
    Call c1 = ReadOnce(t);
    EXPECT_EQ(c1.result, 0u);
    // Asserted, not expected, because back() on an empty vector is undefined.
    ASSERT_FALSE(c1.marks.empty());
    EXPECT_EQ(c1.marks.back(), kStep);
    EXPECT_EQ(t.sd().save.objectsDone, 1);
    EXPECT_EQ(t.sd().save.layoutDone, 1);
    // Call 2: the header/footer pass and the secondary text.
    Call c2 = ReadOnce(t);
    EXPECT_EQ(c2.result, 0u);
    ASSERT_FALSE(c2.marks.empty());
    EXPECT_EQ(c2.marks.back(), kStep);
    EXPECT_EQ(t.sd().save.settingsPassDone, 1);
    EXPECT_EQ(t.sd().save.secondaryDone, 1);
    // Call 3: the main text and the end.
    Call c3 = ReadOnce(t);
    EXPECT_EQ(c3.result, 0xFFFFFFFFu);
    EXPECT_EQ(c3.marks, (std::vector<std::string>{kBreak, kEnd}));
    // "one" and "two" give three characters each; the break between them shows up as a mark and
    // not as a character.
    EXPECT_EQ(c3.chars, 6u);
}

// With a stop at every break the main text comes out in pieces, one per call: "one", then "two",
// then, with stopping turned off, "three" and the end mark.
TEST(ReadLoopTest, StopInTheMainTextReturnsWithoutFinishingTheStep) {
    Document doc;
    doc.text().Text("one").Break('A').Text("two").Break('A').Text("three");
    const writer::Built b = doc.Build();
    TestInstance t(b.bytes);
    OpenDoc(t);
    // These two calls use up the stages before the main text, so the stop requested below can only
    // act on the main text.
    ReadOnce(t);
    ReadOnce(t);
    t.recorder().StopAtEveryBreak();
    Call c3 = ReadOnce(t);
    EXPECT_EQ(c3.result, 0u);
    EXPECT_EQ(c3.marks, (std::vector<std::string>{kBreak}));  // no routine 5 (9, 0)
    EXPECT_EQ(c3.chars, 3u);
    EXPECT_EQ(t.sd().save.suspended, 1);
    Call c4 = ReadOnce(t);
    EXPECT_EQ(c4.result, 0u);
    EXPECT_EQ(c4.chars, 3u);
    t.recorder().NeverStop();
    Call c5 = ReadOnce(t);
    EXPECT_EQ(c5.result, 0xFFFFFFFFu);
    EXPECT_EQ(c5.marks, (std::vector<std::string>{kEnd}));
    // Five characters are "three" alone, so the call went on behind the second break and repeated
    // nothing.
    EXPECT_EQ(c5.chars, 5u);
    EXPECT_EQ(t.sd().save.suspended, 0);
}

// A file that cannot be opened gives an empty vector, which the caller takes as a reason to skip.
std::vector<uint8_t> ReadSample(const char* name) {
    std::ifstream in(std::filesystem::path(ICH6_SAMPLES_DIR) / name, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadLoopTest, RealDocumentsTakeThreeCalls) {
    for (const char* name : {"ver5_taro2016_basic.jaw", "ver6_taro2016_basic.jbw"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = ReadSample(name);
        // GTEST_SKIP returns from the whole test, so one absent sample also ends the loop over the
        // others.
        if (bytes.empty()) GTEST_SKIP() << "samples not present";
        TestInstance t(bytes);
        OpenDoc(t);
        EXPECT_EQ(ReadOnce(t).result, 0u);
        EXPECT_EQ(ReadOnce(t).result, 0u);
        Call c3 = ReadOnce(t);
        EXPECT_EQ(c3.result, 0xFFFFFFFFu);
        EXPECT_EQ(c3.marks.size(), 9u);  // eight breaks, then the end
        // "test", "テスト", "一太郎", "sheet1", "シート1"
        EXPECT_EQ(c3.chars, 4u + 3u + 3u + 6u + 4u);
    }
}

// ---- WalkRecords --------------------------------------------------------------

struct Seen {
    uint16_t tag;
    uint32_t length;
    // Stays empty for a record whose body was stepped over.
    std::vector<uint8_t> body;
};

struct Walk {
    std::vector<Seen> seen;
    // The default 0 leaves both stops off, as the tests write no record with tag 0.
    uint16_t endAt = 0;      // tag whose header ends the walk
    uint16_t stopAfter = 0;  // tag whose body ends the walk
    uint32_t endPos = 0;
};

// The lambdas capture nothing and reach the Walk through ctx, so w has to outlive the walk. decide
// appends an entry for each header, and body fills the last one, which relies on a body being
// delivered before the next header.
RecordWalker Walker(Walk& w) {
    RecordWalker r;
    r.ctx = &w;
    r.decide = [](void* ctx, uint16_t tag, uint32_t length, uint32_t, StreamData& sd) {
        Walk& w = *static_cast<Walk*>(ctx);
        w.seen.push_back({tag, length, {}});
        // Checked before the even or odd choice, so a walk can end at a tag of either kind.
        if (tag == w.endAt) {
            w.endPos = StreamTell(sd);
            return kEndWalk;
        }
        // Consecutive tags alternate between reading and skipping, so a wrong step over one body
        // shows up in the next record.
        return tag % 2 == 0 ? kReadBody : kSkipBody;
    };
    r.body = [](void* ctx, uint16_t tag, const uint8_t* body, uint32_t len, StreamData&) {
        Walk& w = *static_cast<Walk*>(ctx);
        w.seen.back().body.assign(body, body + len);
        return tag == w.stopAfter ? 1 : 0;
    };
    return r;
}

// The bytes rise by 3 from the seed, modulo 256: Body(10, 1) is 1, 4, 7 up to 28. A body read from
// a shifted position therefore does not match.
writer::Bytes Body(size_t n, uint8_t seed) {
    writer::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

// A settings stream of records of many sizes, with index blocks inside it.
Document RecordDoc(uint16_t version, uint16_t bs) {
    Document doc;
    doc.layout().version = version;
    doc.layout().block_size = bs;
    doc.layout().index.every = 5;
    doc.text().Text("x");
    doc.settings().Clear();
    for (uint16_t i = 0; i < 40; ++i) {
        // Sizes run from 0 for the first record to 2406 for i = 38 (37 * 38 + 2 * 500), more than
        // the largest block size tested, so some bodies must span blocks.
        doc.settings().Add(static_cast<uint16_t>(0x5000 + i), Body(37 * i + (i % 3) * 500, static_cast<uint8_t>(i)));
    }
    return doc;
}

TEST(WalkRecordsTest, ReadsAndStepsOverRecordsAcrossIndexBlocks) {
    for (uint16_t version : {2, 3}) {
        for (uint16_t bs : {512, 1024, 2048}) {
            SCOPED_TRACE(testing::Message() << version << " " << bs);
            const Document doc = RecordDoc(version, bs);
            const writer::Built b = doc.Build();
            TestInstance t(b.bytes);
            OpenDoc(t);
            Walk w;
            ASSERT_EQ(WalkRecords(kSettingsStream, Walker(w), t.sd()), 1);
            const auto& records = doc.settings().records();
            // The layout may end the stream with a record of its own.
            ASSERT_GE(w.seen.size(), records.size());
            ASSERT_LE(w.seen.size(), records.size() + 1);
            for (size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(w.seen[i].tag, records[i].tag);
                // Walker skips the bodies of odd tags, so there is nothing to compare.
                if (records[i].tag % 2 != 0) continue;
                // The layout may pad a body; what was written comes first.
                ASSERT_GE(w.seen[i].body.size(), records[i].body.size()) << i;
                // std::equal takes its length from the written body alone; the size assertion
                // above keeps it from running past the one read.
                EXPECT_TRUE(std::equal(records[i].body.begin(), records[i].body.end(), w.seen[i].body.begin())) << i;
            }
        }
    }
}

TEST(WalkRecordsTest, EndsEarlyOnRequestAndOnBadLengths) {
    {
        const Document doc = RecordDoc(3, 512);
        const writer::Built b = doc.Build();
        TestInstance t(b.bytes);
        OpenDoc(t);
        Walk w;
        // The header that ends the walk is recorded too: 0x5000 to 0x5003 make four entries.
        w.endAt = 0x5003;
        WalkRecords(kSettingsStream, Walker(w), t.sd());
        EXPECT_EQ(w.seen.size(), 4u);
        EXPECT_NE(w.endPos, 0u);
        Walk w2;
        // Has to be an even tag, since only those reach the body callback. The count of five also
        // shows that a second walk on the same instance starts again at the first record.
        w2.stopAfter = 0x5004;
        WalkRecords(kSettingsStream, Walker(w2), t.sd());
        EXPECT_EQ(w2.seen.size(), 5u);
    }
    for (uint32_t bad : {0u, 5u, 0xFFFFFFFFu, 100000u}) {
        SCOPED_TRACE(bad);
        Document doc;
        doc.text().Text("x");
        doc.settings().Clear();
        doc.settings().Add(0x6000, Body(10, 1));
        // The header states the bad length while the body keeps its ten bytes, with a good record
        // on either side.
        doc.settings().Add(writer::Record{.tag = 0x6002, .body = Body(10, 2), .length = bad});
        doc.settings().Add(0x6004, Body(10, 3));
        const writer::Built b = doc.Build();
        TestInstance t(b.bytes);
        OpenDoc(t);
        Walk w;
        // The result is still 1: it tells that the stream was there to walk, not that every record
        // was sound.
        EXPECT_EQ(WalkRecords(kSettingsStream, Walker(w), t.sd()), 1);
        EXPECT_EQ(w.seen.size(), 1u);  // the bad record is not handed on
    }
}

TEST(WalkRecordsTest, AbsentStreamIsNotWalked) {
    Document doc;
    doc.text().Text("x");
    doc.NoSettings();
    const writer::Built b = doc.Build();
    TestInstance t(b.bytes);
    OpenDoc(t);
    Walk w;
    // 0 sets a missing stream apart from one that ended early; neither callback runs, so nothing
    // is seen.
    EXPECT_EQ(WalkRecords(kSettingsStream, Walker(w), t.sd()), 0);
    EXPECT_EQ(WalkRecords(kStyleStream, Walker(w), t.sd()), 0);
    EXPECT_TRUE(w.seen.empty());
}

}  // namespace
}  // namespace ich6
