// The text window: which blocks of a 2048-byte stretch of the file are
// text, the decisions recorded for a replay after a stop, and whole texts
// of writer-made and real documents read window by window.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "container/container.h"
#include "host/host_io.h"
#include "support/host_memory_check.h"
#include "support/test_instance.h"
#include "writer/document.h"

namespace ich6 {
namespace {

using test::TestInstance;

// Builds small files in memory, points a filter instance at a chosen block and checks which bytes
// ReadTextWindow delivers and what it leaves in the save data. The handmade tests share one path:
// WindowFile makes the bytes, SetUp512 fills in the header and loads the root index record, Window
// seeks and reads, and Cat and ExpectBlocks state the expected blocks and slots. SetUp512 has to
// run before Window, since the read depends on that header and record. The document tests open
// whole files through the entry points instead and loop in ReadTextArea.
constexpr uint32_t kBase = 1536;

// A version-2 file of `blocks` 512-byte blocks whose bytes tell where they
// are; the root index record describes one run 0..last and no next run.
struct WindowFile {
    std::vector<uint8_t> bytes;
    explicit WindowFile(uint32_t blocks, uint16_t last = 1000) : bytes(kBase + blocks * 512) {
        // 13 * 512 is a multiple of 256, so i * 13 alone would give every block the same bytes.
        // Adding i >> 9 makes each byte of block b + 1 one higher than in block b, so a wrong
        // block shows up in a comparison.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        // Four little-endian words: first and last block of this run, then the index block and
        // last block of the next run, with 0xFFFF for none. The default last of 1000 keeps all
        // blocks of a 20-block file inside the run.
        U16(256, 0);
        U16(258, last);
        U16(260, 0xFFFF);
        U16(262, 0xFFFF);
    }
    void U16(size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Numbers count from kBase, not from the start of the file: block 3 is bytes 3072..3583. The
    // block must lie inside the file, as nothing here checks it.
    std::vector<uint8_t> Block(uint32_t b) const {
        auto first = bytes.begin() + kBase + b * 512;
        return std::vector<uint8_t>(first, first + 512);
    }
};

// Sets only what a window read needs, without opening the document. The block size and data offset
// are little-endian words of which only the high byte is written, so 2 gives 0x0200 and 6 gives
// 0x0600; the low bytes must be zero already.
void SetUp512(StreamData& sd) {
    DocState& d = MainDoc(sd);
    d.header.image[kHdrFormatVersion] = 2;
    d.header.image[kHdrBlockSize + 1] = 2;   // 512
    d.header.image[kHdrDataOffset + 1] = 6;  // 1536
    d.header.blockBase = kBase;
    d.header.end = 256;
    SaveData& s = sd.save;
    // No block in these tests has this number, so none is taken for a list block until a test sets
    // other values.
    s.attrNextBlock = 0xFFFFFFFF;
    s.runNextBlock = 0xFFFFFFFF;
    StreamSeek(sd, 256, ICH6_SEEK_SET);
    ReadIndexRecord(d.header, sd);
}

// Reads the window at block `first` into a fresh buffer.
std::vector<uint8_t> Window(StreamData& sd, uint32_t first, WindowRead* r = nullptr) {
    std::vector<uint8_t> out(kWindowSize, 0xEE);
    sd.save.windowFilePos = kBase + first * 512;
    // ReadTextWindow adds to windowFill, so a count left from an earlier call would make the
    // resize below keep too many bytes.
    sd.save.windowFill = 0;
    StreamSeek(sd, sd.save.windowFilePos, ICH6_SEEK_SET);
    WindowRead w = ReadTextWindow(MainDoc(sd), out.data(), sd);
    if (r != nullptr) *r = w;
    out.resize(sd.save.windowFill);
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Checks only as many slots as the list names; later slots go unchecked. The second number of a
// pair is 1 for a block delivered as text and 0 for one passed over.
void ExpectBlocks(const SaveData& s, std::vector<std::pair<uint32_t, uint16_t>> want) {
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(s.windowBlocks[i].block, want[i].first) << "slot " << i;
        EXPECT_EQ(s.windowBlocks[i].read, want[i].second) << "slot " << i;
    }
}

TEST(TextWindowTest, FourTextBlocks) {
    WindowFile f(20);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    WindowRead r{};
    EXPECT_EQ(Window(sd, 3, &r), Cat({f.Block(3), f.Block(4), f.Block(5), f.Block(6)}));
    EXPECT_EQ(r.delivered, 2048u);
    EXPECT_FALSE(r.fileEnded);
    EXPECT_EQ(sd.save.windowFilePos, kBase + 7 * 512);
    ExpectBlocks(sd.save, {{3, 1}, {4, 1}, {5, 1}, {6, 1}});
}

TEST(TextWindowTest, VisitedListBlockAndTheBlockAfterTheRunLengthBlock) {
    WindowFile f(20);
    f.U16(272, 5);  // chain table behind the root record: at 5 go on with 12, 13
    f.U16(274, 12);
    f.U16(276, 13);
    f.U16(278, 0xFFFF);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    DocState& d = MainDoc(sd);
    d.dir.entries[0] = DirEntry{1, kTextStream, 0, 1, 5000, kBase + 512};
    d.dir.entries[1] = DirEntry{2, kAttrValueList, 0, 3, 8, 0};
    d.dir.entries[2] = DirEntry{3, kRunLengthList, 0, 4, 8, 0};
    d.dir.entryCount = 3;
    d.dir.textLength = 5000;
    ASSERT_EQ(LocateText(d, sd), 1);
    ASSERT_EQ(sd.save.attrNextBlock, 10u);  // 5000 bytes take 10 blocks
    sd.save.attrNextBlock = 3;              // the list starts inside the text
    AddBlockOnce(3, *d.lists.values.visited);
    // Of blocks 2..5, block 3 is the visited list block and 4 the run-length block, so two blocks
    // of text remain. Block 5 is text and also the key in the chain table, which is why the
    // next-block numbers become 12 and 13.
    EXPECT_EQ(Window(sd, 2), Cat({f.Block(2), f.Block(5)}));
    ExpectBlocks(sd.save, {{2, 1}, {3, 0}, {4, 0}, {5, 1}});
    EXPECT_EQ(sd.save.attrNextBlock, 12u);
    EXPECT_EQ(sd.save.runNextBlock, 13u);
    // 12 and 13 are recorded now; 14 follows the run-length block and the
    // lookup finds the table's end.
    EXPECT_EQ(Window(sd, 11), Cat({f.Block(11), f.Block(14)}));
    ExpectBlocks(sd.save, {{11, 1}, {12, 0}, {13, 0}, {14, 1}});
    EXPECT_EQ(sd.save.attrNextBlock, 0xFFFFu);
}

TEST(TextWindowTest, IndexBlockSwitchesTheRecordAndNeverTouchesTheCarry) {
    WindowFile f(20, 5);
    f.U16(260, 6);  // next run: index block 6, then 7..15
    f.U16(262, 15);
    // Block 6 starts at 1536 + 3072 = 4608. The root record gives 15 as the end of the next run,
    // this record gives 8, and the blocks expected below show that the newly read record decides.
    const size_t rec = kBase + 6 * 512;
    f.U16(rec, 7);
    f.U16(rec + 2, 8);  // the new run ends at 8: 9 is outside
    f.U16(rec + 4, 0xFFFF);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    // The window lives in the work buffer behind carried bytes, as the pump
    // places it; reading the index record must leave both intact.
    const uint32_t carry = 7;
    GrowHostBuffer(sd.work, carry + kWindowSize + 16);
    std::memset(sd.work.ptr, 0xC7, carry);
    sd.save.windowFilePos = kBase + 5 * 512;
    // The fill starts at the carried bytes and the read counts on from there: three text blocks
    // give 7 + 1536 = 1543.
    sd.save.windowFill = carry;
    StreamSeek(sd, sd.save.windowFilePos, ICH6_SEEK_SET);
    ReadTextWindow(MainDoc(sd), sd.work.ptr + carry, sd);
    ASSERT_EQ(sd.save.windowFill, carry + 3 * 512);
    for (uint32_t i = 0; i < carry; ++i) ASSERT_EQ(sd.work.ptr[i], 0xC7) << i;
    // 1536 is the length of three blocks here; it only happens to equal kBase.
    const std::vector<uint8_t> got(sd.work.ptr + carry, sd.work.ptr + carry + 1536);
    EXPECT_EQ(got, Cat({f.Block(5), f.Block(7), f.Block(8)}));
    ExpectBlocks(sd.save, {{5, 1}, {6, 0}, {7, 1}, {8, 1}});
    EXPECT_EQ(sd.save.indexPairs[0][0], 7u);
    EXPECT_EQ(sd.save.indexPairCursor, 0);
    // The chain table lies 16 bytes behind the start of the current record, just as the root
    // record at 256 has its table at 272.
    EXPECT_EQ(sd.save.chainTablePos, rec + 16);
    // Blocks after the new run are outside it.
    EXPECT_EQ(Window(sd, 9), std::vector<uint8_t>{});
}

TEST(TextWindowTest, HoleBlocksDoNotCountInTheNumbering) {
    WindowFile f(20);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    sd.save.hole.first = 0;
    sd.save.hole.count = 5;  // hole numbers 0..4 count from the data offset
    // The window covers file blocks 3..6. Blocks 3 and 4 lie in the hole, so the number stays at 3
    // for both; file block 5 then counts as 3 and file block 6 as 4. Block() takes file positions,
    // ExpectBlocks the counted numbers.
    EXPECT_EQ(Window(sd, 3), Cat({f.Block(5), f.Block(6)}));
    ExpectBlocks(sd.save, {{3, 0}, {3, 0}, {3, 1}, {4, 1}});
}

TEST(TextWindowTest, ReplayRepeatsTheRecordedDecisionsOnly) {
    WindowFile f(20);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    sd.save.windowBlocks[0] = {8, 1};
    sd.save.windowBlocks[1] = {9, 0};
    sd.save.windowBlocks[2] = {10, 1};
    sd.save.windowBlocks[3] = {11, 1};
    // Nothing else may be consulted: an index record that would skip
    // everything, and no lists at all.
    sd.save.indexPairs[0][0] = 100;
    sd.save.indexPairs[0][1] = 100;
    sd.save.indexPairs[1][0] = 9;
    // Taken before the reads, because Window itself changes windowFilePos and windowFill. Only the
    // fields that a replay must leave alone are compared below.
    const SaveData before = sd.save;
    sd.save.suspended = 1;
    // The second round shows that a replay can be repeated: the first must leave the suspended
    // state and the slots as they were, or blocks 8..11 would be judged by the run 100..100 and
    // dropped.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Window(sd, 8), Cat({f.Block(8), f.Block(10), f.Block(11)}));
        EXPECT_EQ(0, std::memcmp(sd.save.windowBlocks, before.windowBlocks, sizeof before.windowBlocks));
        EXPECT_EQ(0, std::memcmp(sd.save.indexPairs, before.indexPairs, sizeof before.indexPairs));
        EXPECT_EQ(sd.save.chainTablePos, before.chainTablePos);
    }
    EXPECT_EQ(MainDoc(sd).lists.values.visited, nullptr);
}

TEST(TextWindowTest, ReplayAfterAHoleGivesTheSameBytes) {
    WindowFile f(20);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    sd.save.hole.count = 4;
    const std::vector<uint8_t> first = Window(sd, 3);
    ASSERT_EQ(first, Cat({f.Block(4), f.Block(5), f.Block(6)}));
    sd.save.hole.count = 0;  // whatever happened meanwhile
    // From here the slots recorded by the first read decide, and slot 0 says no to file block 3. A
    // fresh decision without the hole would deliver that block too, 2048 bytes in place of 1536.
    sd.save.suspended = 1;
    EXPECT_EQ(Window(sd, 3), first);
}

TEST(TextWindowTest, LargerBlocksUseFewerSlots) {
    for (uint16_t bs : {1024, 2048}) {
        std::vector<uint8_t> bytes(kBase + 8 * bs);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 5 + 1);
        const uint8_t root[8] = {0, 0, 100, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(bytes.data() + 256, root, sizeof root);
        TestInstance t(bytes);
        StreamData& sd = t.sd();
        SetUp512(sd);
        // Replaces the 512 from SetUp512: 1024 >> 8 is 4 and 2048 >> 8 is 8. The index record
        // holds block numbers, not byte offsets, so it stays valid.
        MainDoc(sd).header.image[kHdrBlockSize + 1] = static_cast<uint8_t>(bs >> 8);
        std::vector<uint8_t> out(kWindowSize);
        sd.save.windowFilePos = kBase + 2 * bs;
        sd.save.windowFill = 0;
        // A marker: the window takes two slots with 1024-byte blocks and one with 2048-byte
        // blocks, so slot 2 must survive both.
        sd.save.windowBlocks[2] = {77, 7};
        StreamSeek(sd, sd.save.windowFilePos, ICH6_SEEK_SET);
        ReadTextWindow(MainDoc(sd), out.data(), sd);
        EXPECT_EQ(sd.save.windowFill, 2048);
        EXPECT_EQ(sd.save.windowFilePos, kBase + 2 * bs + 2048);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + kBase + 2 * bs));
        EXPECT_EQ(sd.save.windowBlocks[0].block, 2u);
        EXPECT_EQ(sd.save.windowBlocks[2].block, 77u);  // slots beyond the window untouched
    }
}

TEST(TextWindowTest, UnreadableBlockSizeMovesOnWithoutReading) {
    WindowFile f(8);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    // The low byte joins the high byte 2 from SetUp512 to make 0x0280.
    MainDoc(sd).header.image[kHdrBlockSize] = 0x80;  // 640
    WindowRead r{};
    EXPECT_TRUE(Window(sd, 0, &r).empty());
    EXPECT_TRUE(r.fileEnded);
    // The position moves a full window although nothing was delivered; fileEnded is what tells a
    // loop such as ReadTextArea to stop.
    EXPECT_EQ(sd.save.windowFilePos, kBase + 2048);
}

TEST(TextWindowTest, FileEndingInsideTheWindowEndsIt) {
    WindowFile f(6);
    // Leaves block 3 whole and 100 bytes of block 4, hence the 612 below. The cut must come before
    // the instance is built from these bytes.
    f.bytes.resize(kBase + 4 * 512 + 100);
    TestInstance t(f.bytes);
    StreamData& sd = t.sd();
    SetUp512(sd);
    WindowRead r{};
    const std::vector<uint8_t> got = Window(sd, 3, &r);
    EXPECT_TRUE(r.fileEnded);
    EXPECT_EQ(r.delivered, 612u);
    ASSERT_EQ(got.size(), 612u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), f.bytes.begin() + kBase + 3 * 512));
    EXPECT_EQ(sd.save.windowFilePos, kBase + 7 * 512);
}

// ---- whole texts, window by window ----------------------------------------

// Opens the document, builds the skip list and reads the text area window
// after window until the text stream's length is covered.
std::vector<uint8_t> ReadTextArea(TestInstance& t, size_t* windows = nullptr) {
    FileInfo info{};
    EXPECT_EQ(VwStreamOpen(t.stream().host(), 0, 0, &info, t.proc()), 0u);
    VwStreamSection(0, t.proc());
    StreamData& sd = t.sd();
    DocState& d = MainDoc(sd);
    std::vector<uint8_t> text;
    // On failure the text is empty and *windows keeps the caller's value.
    if (LocateText(d, sd) != 1) return text;
    std::vector<uint8_t> window(kWindowSize);
    size_t n = 0;
    // A window can consist of skipped blocks alone and add nothing, so the count of 10000 ends the
    // loop if the text length is never reached.
    while (text.size() < d.dir.textLength && n < 10000) {
        sd.save.windowFill = 0;
        StreamSeek(sd, sd.save.windowFilePos, ICH6_SEEK_SET);
        const WindowRead r = ReadTextWindow(d, window.data(), sd);
        text.insert(text.end(), window.begin(), window.begin() + sd.save.windowFill);
        ++n;
        if (r.fileEnded) break;
    }
    if (windows != nullptr) *windows = n;
    // The last window can carry bytes past the end of the text, which are cut here. The minimum
    // keeps a text that ended early short, so that it is not padded with zeros to the expected
    // length.
    text.resize(std::min<size_t>(text.size(), d.dir.textLength));
    return text;
}

// approx is a lower bound, since the loop stops only once the size has reached it. Breaks and
// attributes come at steps of 7 and 11, so they fall at varying places between the pieces of text.
writer::TextBuilder LongText(size_t approx) {
    writer::TextBuilder b;
    for (size_t i = 0; b.size() < approx; ++i) {
        b.Text("一太郎 test ");
        b.Char(static_cast<uint16_t>(0x30 + i % 10));
        if (i % 7 == 0) b.Break('A');
        if (i % 11 == 0) b.Attr(static_cast<uint32_t>(i % 3) << 16);
    }
    return b;
}

TEST(TextWindowDocumentsTest, WriterDocumentsDeliverExactlyTheirText) {
    test::HostMemoryMark mark;
    for (uint16_t version : {2, 3}) {
        for (uint16_t bs : {512, 1024, 2048}) {
            for (auto lists : {writer::ListPlacement::kAfterText, writer::ListPlacement::kInterleaved}) {
                SCOPED_TRACE(testing::Message() << "version " << version << " block " << bs << " interleaved "
                                                << (lists == writer::ListPlacement::kInterleaved));
                writer::Document doc;
                doc.layout().version = version;
                doc.layout().block_size = bs;
                doc.layout().index.every = 5;
                doc.layout().index.gap = 1;
                doc.layout().lists = lists;
                doc.layout().continued_directory = true;
                doc.text().Append(LongText(9000));
                const writer::Built b = doc.Build();
                // Without skipped blocks and a continued directory the comparison below would pass
                // without testing either, so both are required first.
                ASSERT_FALSE(b.report.skip_list.empty());
                ASSERT_TRUE(b.report.continuation_block.has_value());
                {
                    // The inner scope destroys the instance before mark.Check(), which would
                    // otherwise run while the instance is still alive.
                    TestInstance t(b.bytes);
                    EXPECT_EQ(ReadTextArea(t), b.text_stream);
                    EXPECT_EQ(std::vector<uint32_t>(t.sd().skip.entries, t.sd().skip.entries + t.sd().skip.count),
                              b.report.skip_list);
                }
                mark.Check();
            }
        }
    }
}

std::vector<uint8_t> ReadSample(const char* name) {
    const std::filesystem::path p = std::filesystem::path(ICH6_SAMPLES_DIR) / name;
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(TextWindowDocumentsTest, RealDocumentsDeliverTheirFortyFiveTextBytes) {
    for (const char* name :
         {"ver5_taro2016_basic.jaw", "ver6_taro2016_basic.jbw", "ver5_taro2016_temp.jtw", "ver6_taro2016_temp.juw"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = ReadSample(name);
        // GTEST_SKIP returns from the whole test, so one missing sample also ends the loop for
        // those after it.
        if (bytes.empty()) GTEST_SKIP() << "samples not present";
        TestInstance t(bytes);
        size_t windows = 0;
        const std::vector<uint8_t> text = ReadTextArea(t, &windows);
        const DocState& d = MainDoc(t.sd());
        const int e = FindEntry(d.dir, kTextStream);
        ASSERT_GE(e, 0);
        const DirEntry& entry = d.dir.entries[e];
        ASSERT_EQ(text.size(), entry.length);
        // A straight comparison with the file works only because the text lies in one piece, which
        // the skip count of 0 confirms.
        EXPECT_TRUE(std::equal(text.begin(), text.end(), bytes.begin() + entry.absOffset));
        EXPECT_EQ(windows, 1u);
        EXPECT_EQ(t.sd().skip.count, 0);
        // Only the two basic samples have their content checked: the stream is 49 bytes, 4 before
        // the text and 45 of text that starts with "test".
        if (std::string(name).find("basic") != std::string::npos) {
            EXPECT_EQ(entry.length - 4, 45u);
            EXPECT_EQ(std::string(text.begin() + 4, text.begin() + 8), "test");
        }
    }
}

}  // namespace
}  // namespace ich6
