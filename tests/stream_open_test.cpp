// Opening and closing: identification, the main container's header and
// directory, acceptance by the text stream's header, and every block given
// back at close.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/container.h"
#include "hostkit/driver.h"
#include "hostkit/memory/host_memory.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "support/host_memory_check.h"
#include "support/test_instance.h"
#include "writer/document.h"

namespace ich6 {
namespace {

using test::TestInstance;

// A file that cannot be opened and an empty file both give an empty vector, which REQUIRE_SAMPLE
// takes as absent.
std::vector<uint8_t> ReadSample(const std::string& name) {
    const std::filesystem::path p = std::filesystem::path(ICH6_SAMPLES_DIR) / name;
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A macro because it declares var in the caller's scope and GTEST_SKIP returns from the function
// it is expanded in. It expands to two statements, so it cannot be the body of an if without
// braces. Inside a loop, one absent sample also ends the rounds still to come.
#define REQUIRE_SAMPLE(var, name)                      \
    const std::vector<uint8_t> var = ReadSample(name); \
    if (var.empty()) GTEST_SKIP() << "samples not present: " << name

// Stores the low byte first: 17 becomes 0x11, 0x00. The caller must make sure that at + 1 lies
// inside the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Blocks alive now, the instance's own context included.
uint64_t Live() { return Ich6MemGetStats().liveBlocks; }

// Callers that do not look at the identification leave info out, and a local record takes its
// place for the length of the call.
uint32_t Open(TestInstance& t, FileInfo* info = nullptr) {
    FileInfo local{};
    return VwStreamOpen(t.stream().host(), 0, 0, info != nullptr ? info : &local, t.proc());
}

TEST(StreamOpenTest, RealDocumentsOpenWithTheirDirectory) {
    for (const char* name :
         {"ver5_taro2016_basic.jaw", "ver6_taro2016_basic.jbw", "ver5_taro2016_temp.jtw", "ver6_taro2016_temp.juw"}) {
        SCOPED_TRACE(name);
        REQUIRE_SAMPLE(bytes, name);
        TestInstance t(bytes);
        // Counted after the instance is built, so the comparison after the close covers only what
        // open and section took.
        const uint64_t live = Live();
        FileInfo info{};
        // A known pattern in the host's own part of the record makes any write to it visible.
        std::memset(info.host, 0x5A, sizeof info.host);
        ASSERT_EQ(Open(t, &info), 0u);
        EXPECT_EQ(info.fileType, 120u);
        EXPECT_EQ(info.charSetId, 0x13A40000u);
        EXPECT_STREQ(info.formatName, "Ichitaro 56.x");
        for (uint8_t b : info.host) EXPECT_EQ(b, 0x5A);
        StreamData& sd = t.sd();
        const DocState& d = MainDoc(sd);
        EXPECT_EQ(sd.charSetId, 0x13A40000u);
        EXPECT_EQ(d.header.end, 256u);
        EXPECT_EQ(d.header.blockBase, 1536u);
        EXPECT_EQ(BlockSize(d.header), 512);
        EXPECT_EQ(DataOffset(d.header), 1536);
        // The version is the byte at 0x12 of the file, the same place that
        // UnreadableHeadersAreRejected overwrites.
        EXPECT_EQ(FormatVersion(d.header), bytes[0x12]);
        // Every stored entry as the bytes of block 0 say.
        const uint16_t version = FormatVersion(d.header);
        uint16_t n = 0;
        // Walks the raw 64-byte entries from the block base at 1536. The walk ends at the header's
        // count or at an entry starting with 0xFFFF, whichever comes first, and n must then equal
        // the stored count.
        for (size_t at = 1536; at < 1536 + 64u * DirCount(d.header); at += 64) {
            if (LeU16(&bytes[at]) == 0xFFFF) break;
            const DirEntry& e = d.dir.entries[n++];
            const uint32_t start = LeU32(&bytes[at + 8]);
            EXPECT_EQ(e.type, LeU16(&bytes[at + 2]));
            EXPECT_EQ(e.startBlock, start);
            // The length field lies at byte 16 of an entry in version 3 and at byte 12 otherwise.
            EXPECT_EQ(e.length, LeU32(&bytes[at + (version == 3 ? 16 : 12)]));
            // Start blocks count from the block base: block 1 lies at 1536 + 1 * 512 = 2048, the
            // offset expected of the text stream below.
            EXPECT_EQ(e.absOffset, 1536 + start * 512);
        }
        EXPECT_EQ(d.dir.entryCount, n);
        const int text = FindEntry(d.dir, kTextStream);
        ASSERT_GE(text, 0);
        EXPECT_EQ(d.dir.entries[text].absOffset, 2048u);
        EXPECT_EQ(d.dir.textLength, d.dir.entries[text].length);
        VwStreamSection(0, t.proc());
        EXPECT_EQ(t.sd().skip.count, 0);
        VwStreamClose(0, t.proc());
        EXPECT_EQ(Live(), live);
    }
}

TEST(StreamOpenTest, WritesNothingOfTheHostsRecordButTheNumbersAndTheName) {
    // The host's record may be larger than the part the filter fills, and
    // hold its own bytes around it; accepted or rejected, open writes the
    // two numbers and the 14 bytes of the name only.
    writer::Document good;
    good.text().Text("x");
    writer::Document rejected;
    rejected.text().Text("x");
    // A text stream header of 3 turns the otherwise equal document into the rejected one.
    rejected.layout().hostile.text_header = 3;
    for (const writer::Document* doc : {&good, &rejected}) {
        TestInstance t(doc->BuildBytes());
        // Raw bytes let the comparison also cover the gaps and the space behind the record. The
        // alignment is needed because the array is used as a FileInfo.
        alignas(FileInfo) uint8_t record[64];
        std::memset(record, 0x5A, sizeof record);
        const uint32_t r = Open(t, reinterpret_cast<FileInfo*>(record));
        EXPECT_EQ(r, doc == &good ? 0u : 11u);
        std::vector<uint8_t> expected(sizeof record, 0x5A);
        // The file type 120 and the character set 0x13A40000, each as four bytes with the lowest
        // first.
        const uint8_t numbers[8] = {120, 0, 0, 0, 0x00, 0x00, 0xA4, 0x13};
        std::memcpy(expected.data(), numbers, sizeof numbers);
        // The 13 characters and their terminating zero make 14 bytes at offset 24; bytes 8 to 23
        // and those from 38 on keep 0x5A.
        std::memcpy(expected.data() + 24, "Ichitaro 56.x", 14);
        EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof record), expected);
        VwStreamClose(0, t.proc());
    }
}

TEST(StreamOpenTest, OlderVersionIsRejectedAndItsBufferReleased) {
    REQUIRE_SAMPLE(bytes, "ver4_taro2016_basic.jsw");
    TestInstance t(bytes);
    const uint64_t live = Live();
    FileInfo info{};
    EXPECT_EQ(Open(t, &info), 11u);
    // Identified to the host all the same.
    EXPECT_EQ(info.fileType, 120u);
    EXPECT_STREQ(info.formatName, "Ichitaro 56.x");
    EXPECT_EQ(t.sd().work.handle, 0u);
    EXPECT_EQ(Live(), live);  // nothing held after a rejection
    // Closing after a rejected open, even twice, must leave the block count unchanged.
    VwStreamClose(0, t.proc());
    VwStreamClose(0, t.proc());
    EXPECT_EQ(Live(), live);
}

TEST(StreamOpenTest, TextStreamHeaderMustRepeatItsLength) {
    REQUIRE_SAMPLE(good, "ver6_taro2016_basic.jbw");
    const uint32_t length = LeU32(&good[2048]);
    // The last value moves the low byte of the length to the top, so a length of 0x123 would
    // become 0x23000000. Together with length + 1 and 0 it shows that the whole 32-bit value has
    // to match.
    for (uint32_t header : {length, length + 1, 0u, length << 24}) {
        std::vector<uint8_t> bytes = good;
        // The text stream starts at 2048 and its first four bytes repeat its length, lowest byte
        // first.
        bytes[2048] = static_cast<uint8_t>(header);
        bytes[2049] = static_cast<uint8_t>(header >> 8);
        bytes[2050] = static_cast<uint8_t>(header >> 16);
        bytes[2051] = static_cast<uint8_t>(header >> 24);
        TestInstance t(bytes);
        const uint64_t live = Live();
        EXPECT_EQ(Open(t), header == length ? 0u : 11u) << header;
        // An accepted open may hold blocks until it is closed, so the count is compared for
        // rejections only.
        if (header != length) {
            EXPECT_EQ(Live(), live);
        }
    }
}

TEST(StreamOpenTest, UnreadableHeadersAreRejected) {
    REQUIRE_SAMPLE(good, "ver5_taro2016_basic.jaw");
    struct Case {
        size_t at;
        uint16_t value;
    };
    // Each case changes one 16-bit value in a fresh copy of a good file, so the rejection can only
    // come from that value.
    for (const Case& c :
         {Case{0xE8, 0}, Case{0xE8, 256}, Case{0xE8, 768}, Case{0xE8, 4096}, Case{0x12, 4}, Case{0x12, 0}}) {
        std::vector<uint8_t> bytes = good;
        Put16(bytes, c.at, c.value);
        TestInstance t(bytes);
        EXPECT_EQ(Open(t), 11u) << c.at << " " << c.value;
        EXPECT_EQ(t.sd().work.handle, 0u);
    }
    // A file shorter than its header.
    TestInstance t(std::vector<uint8_t>(good.begin(), good.begin() + 100));
    // The 100 bytes left are fewer than the 256 of the header.
    EXPECT_EQ(Open(t), 11u);
}

TEST(StreamOpenTest, DirectoryCountBeyondSixteenIsReported) {
    REQUIRE_SAMPLE(good, "ver5_taro2016_basic.jaw");
    {
        std::vector<uint8_t> bytes = good;
        // The count is the 16-bit value at 0xE4. With 17, one above the limit, routine 20 is
        // called, but the open still succeeds.
        Put16(bytes, 0xE4, 17);
        TestInstance t(bytes);
        EXPECT_EQ(Open(t), 0u);
        EXPECT_EQ(t.recorder().Only({20}), (std::vector<std::string>{"20 Inconsistency what=9"}));
        EXPECT_EQ(MainDoc(t.sd()).dir.entryCount, 4);  // block 0 ends with 0xFFFF after 4
    }
    {
        // 1024 entries: 1024 × 64 taken to 16 bits is a read of 0 bytes.
        std::vector<uint8_t> bytes = good;
        Put16(bytes, 0xE4, 1024);
        TestInstance t(bytes);
        const uint64_t readsBefore = t.stream().counters().bytesRead;
        EXPECT_EQ(Open(t), 0u);
        // The total of 1792 bytes has no share for the directory, because its read asks for
        // nothing. The entry count below is 0 for the same reason.
        EXPECT_EQ(t.stream().counters().bytesRead - readsBefore, 256u + 1536u);
        EXPECT_EQ(t.recorder().Only({20}).size(), 1u);
        EXPECT_EQ(MainDoc(t.sd()).dir.entryCount, 0);
    }
}

TEST(StreamOpenTest, ReopenAndCloseGiveEveryBlockBack) {
    REQUIRE_SAMPLE(bytes, "ver6_taro2016_basic.jbw");
    TestInstance t(bytes);
    const uint64_t live = Live();
    StreamData& sd = t.sd();
    ASSERT_EQ(Open(t), 0u);
    VwStreamSection(0, t.proc());
    ASSERT_EQ(LocateText(MainDoc(sd), sd), 1);  // takes list blocks and buffers
    // Adds blocks outside the main document's lists, so the reopen and the close have to give back
    // those of the sub document and of the secondary runs too.
    AppendStyleFontRow(SubDoc(sd).fonts, 1, 2, 3, 4, 5, sd);
    GrowHostBuffer(sd.secondaryRuns.buffer, 30);
    // Opening again without a close in between loses nothing.
    ASSERT_EQ(Open(t), 0u);
    ASSERT_EQ(LocateText(MainDoc(sd), sd), 1);
    VwStreamClose(0, t.proc());
    // Close sets the handles back to 0, and the second close below must not release anything
    // again.
    EXPECT_EQ(MainDoc(sd).lists.values.visitedHandle, 0u);
    EXPECT_EQ(sd.work.handle, 0u);
    EXPECT_EQ(Live(), live);
    VwStreamClose(0, t.proc());  // twice: nothing released again
    EXPECT_EQ(Live(), live);
}

TEST(StreamOpenTest, WithoutStreamOrContext) {
    TestInstance t;
    FileInfo info{};
    // The result is 11, yet the file type is filled in: identification does not depend on having a
    // stream.
    EXPECT_EQ(VwStreamOpen(nullptr, 0, 0, &info, t.proc()), 11u);
    EXPECT_EQ(info.fileType, 120u);
    EXPECT_EQ(VwStreamOpen(t.stream().host(), 0, 0, &info, nullptr), 11u);
    VwStreamClose(0, nullptr);
    // Reading without a context gives the same 0xFFFFFFFF as reading from a context whose open had
    // no stream.
    EXPECT_EQ(VwStreamRead(0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(VwStreamRead(0, t.proc()), 0xFFFFFFFFu);  // the open had no stream
}

TEST(StreamOpenTest, EmptyDirectoryOrNoTextStreamIsAccepted) {
    REQUIRE_SAMPLE(good, "ver5_taro2016_basic.jaw");
    {
        std::vector<uint8_t> bytes = good;
        // An end mark in the very first entry makes the directory empty. With no text stream
        // found, there is no header to compare and the open is accepted.
        Put16(bytes, 1536, 0xFFFF);
        TestInstance t(bytes);
        EXPECT_EQ(Open(t), 0u);
        EXPECT_EQ(MainDoc(t.sd()).dir.entryCount, 0);
    }
    {
        std::vector<uint8_t> bytes = good;
        // Bytes 2 and 3 of an entry hold its type. The text stream is still in the file but can no
        // longer be found, which counts as having none.
        Put16(bytes, 1536 + 2, 9);  // the text entry becomes type 9
        TestInstance t(bytes);
        EXPECT_EQ(Open(t), 0u);
        EXPECT_EQ(FindEntry(MainDoc(t.sd()).dir, kTextStream), -1);
    }
}

}  // namespace
}  // namespace ich6

namespace ich6 {
namespace {

TEST(StreamOpenWriterTest, WriterDocumentsOpenAndHostileOnesAreRefused) {
    // Set before the first instance exists; each Check below compares the host memory with this
    // state.
    test::HostMemoryMark mark;
    for (uint16_t version : {2, 3}) {
        // Two versions with three block sizes give six documents, and each of them must open.
        for (uint16_t bs : {512, 1024, 2048}) {
            writer::Document doc;
            doc.layout().version = version;
            doc.layout().block_size = bs;
            doc.layout().index.every = 5;
            doc.layout().continued_directory = true;
            doc.text().Text("一太郎 test");
            const writer::Built b = doc.Build();
            {
                TestInstance t(b.bytes);
                EXPECT_EQ(Open(t), 0u) << version << " " << bs;
                EXPECT_EQ(MainDoc(t.sd()).dir.entryCount, b.report.streams.size());
            }
            // Stands after the inner scope, when the instance is destroyed, so blocks still held
            // at this point are left over.
            mark.Check();
        }
    }
    struct Hostile {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*apply)(writer::Layout&);
    };
    const Hostile cases[] = {
        {"text header differs", [](writer::Layout& l) { l.hostile.text_header = 12345; }},
        {"block size 0", [](writer::Layout& l) { l.header.block_size = 0; }},
        {"block size 1000", [](writer::Layout& l) { l.header.block_size = 1000; }},
        {"version 4", [](writer::Layout& l) { l.header.version = 4; }},
        {"cut inside the header", [](writer::Layout& l) { l.hostile.truncate_to = 200; }},
        {"cut before the text", [](writer::Layout& l) { l.hostile.truncate_to = 1600; }},
    };
    for (const Hostile& h : cases) {
        writer::Document doc;
        doc.text().Text("abc");
        h.apply(doc.layout());
        const writer::Built b = doc.Build();
        {
            TestInstance t(b.bytes);
            const uint64_t live = Live();
            EXPECT_EQ(Open(t), 11u) << h.name;
            // Compared while the instance is still alive: the rejected open itself has to give its
            // blocks back and cannot leave that to the destructor.
            EXPECT_EQ(Live(), live) << h.name;
        }
        mark.Check();
    }
}

// Every allocation of a whole reading refused in turn: nothing may crash,
// leak or misuse a handle, and the reading still ends.
TEST(StreamOpenWriterTest, RefusingEachAllocationInTurn) {
    test::HostMemoryMark mark;
    writer::Document doc;
    doc.layout().index.every = 5;
    doc.layout().lists = writer::ListPlacement::kInterleaved;
    // Much text with many breaks, together with the index and the interleaved lists, gives the
    // reading varied work during which an allocation can be refused.
    for (int i = 0; i < 300; ++i) doc.text().Text("テスト text ").Break('A');
    const writer::Built b = doc.Build();
    // Round n refuses the n-th allocation. If a reading needed 40, rounds 1 to 40 would each
    // refuse one and round 41 would refuse none and end the loop.
    for (uint64_t n = 1;; ++n) {
        // Without the reset, refusals of earlier rounds would still be counted and the loop could
        // not see that a round had none.
        Ich6MemResetCounters();
        host::BufferStream stream(b.bytes);
        test::Recorder rec;
        host::DriverOptions options;
        // Bounds the reading, so that one which no longer advances after a refusal shows up as
        // readLimitHit and does not hang the test.
        options.maxReadCalls = 1000;
        // Armed after the stream and the recorder are built and switched off with 0 right after
        // the drive, so the refusal falls within the reading.
        Ich6MemFailAt(n);
        const host::DriveResult r = host::Drive(test::LinkedFilterApi(), stream.host(), rec, options);
        const uint64_t refused = Ich6MemGetStats().refused;
        Ich6MemFailAt(0);
        EXPECT_FALSE(r.readLimitHit) << n;
        // Checked in every round, so a leak is noticed at the refusal that caused it.
        mark.Check();
        if (refused == 0) break;
        // Stops the test if refusals still occur at n = 500, as the loop has no other upper bound.
        ASSERT_LT(n, 500u);
    }
}

}  // namespace
}  // namespace ich6
