// The container's building blocks on small byte images: growable buffers
// and lists, the style font table, header and directory, the block-aware
// read, index records and the skip list, SkipAdjust, and the text setup
// with its chain table and attribute lists.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "container/container.h"
#include "host/host_io.h"
#include "hostkit/memory/host_memory.h"
#include "support/test_instance.h"

namespace ich6 {
namespace {

using test::TestInstance;

// A file image with little-endian writers.
struct Image {
    std::vector<uint8_t> bytes;
    explicit Image(size_t n, uint8_t fill = 0) : bytes(n, fill) {}
    // Stores the low byte first. There is no bounds check here or in U32, so the whole value must
    // lie inside the size given to the constructor.
    void U16(size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void U32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Bytes whose value tells their file position: b[i] = i * 7 + (i >> 8).
    static Image Pattern(size_t n) {
        // The term i >> 8 keeps neighbouring 256-byte stretches apart. Without it the bytes would
        // repeat every 256 positions, since 7 * 256 is 0 in a byte, and data read from the wrong
        // 512-byte block would compare equal.
        Image im(n);
        for (size_t i = 0; i < n; ++i) im.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        return im;
    }
};

// Writes the fields straight into the kept header image, low byte first, so a test needs no header
// in its file. Each call rewrites all five fields, defaults included; 0xFFFF as contBlock means no
// continuation block. The members end and blockBase are not touched, so tests that depend on them
// set them separately.
void SetHeader(DocState& d, uint16_t version, uint16_t blockSize, uint16_t dirCount = 0, uint16_t contBlock = 0xFFFF,
               uint16_t dataOffset = 1536) {
    auto put = [&](int at, uint16_t v) {
        d.header.image[at] = static_cast<uint8_t>(v);
        d.header.image[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(kHdrFormatVersion, version);
    put(kHdrDataOffset, dataOffset);
    put(kHdrDirCount, dirCount);
    put(kHdrBlockSize, blockSize);
    put(kHdrContBlock, contBlock);
}

// Puts the given block numbers into the instance's skip list (host memory,
// released by the instance's close).
void SetSkipList(StreamData& sd, const std::vector<uint32_t>& blocks) {
    // Expects an instance whose skip list is still empty, because the handle is overwritten
    // without releasing a previous block. The four spare bytes keep the request above zero even
    // for an empty vector. The count is 16 bits wide, and capacity equals count, so the list has
    // no free slot.
    SkipList& s = sd.skip;
    s.handle = SYSNativeAlloc(static_cast<uint32_t>(blocks.size() * 4 + 4));
    s.entries = static_cast<uint32_t*>(SYSNativeLock(s.handle));
    for (size_t i = 0; i < blocks.size(); ++i) s.entries[i] = blocks[i];
    s.count = static_cast<uint16_t>(blocks.size());
    s.capacity = s.count;
}

// Copies count entries, not capacity, so the zeroed slots behind the list do not show up in
// comparisons.
std::vector<uint32_t> SkipEntries(const StreamData& sd) {
    return std::vector<uint32_t>(sd.skip.entries, sd.skip.entries + sd.skip.count);
}

// ---- HostBuffer ------------------------------------------------------------

TEST(HostBufferTest, GrowKeepsContentsZeroesTheRestAndNeverShrinks) {
    HostBuffer b{};
    ASSERT_TRUE(GrowHostBuffer(b, 256));
    // i | 1 is never zero, so a byte that was lost or cleared while growing cannot pass for one
    // that was kept.
    for (uint32_t i = 0; i < 256; ++i) b.ptr[i] = static_cast<uint8_t>(i | 1);
    ASSERT_TRUE(GrowHostBuffer(b, 1536));
    EXPECT_EQ(b.size, 1536u);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(b.ptr[i], static_cast<uint8_t>(i | 1));
    for (uint32_t i = 256; i < 1536; ++i) ASSERT_EQ(b.ptr[i], 0) << i;
    uint8_t* before = b.ptr;
    // A request below the current size succeeds without doing anything: the size stays 1536 and
    // the pointer is the same, so pointers into the buffer survive such a call.
    EXPECT_TRUE(GrowHostBuffer(b, 64));
    EXPECT_EQ(b.size, 1536u);
    EXPECT_EQ(b.ptr, before);
    ReleaseHostBuffer(b);
    EXPECT_EQ(b.handle, 0u);
    EXPECT_EQ(b.ptr, nullptr);
}

// 70000 does not fit in 16 bits and would wrap to 4464. A clearing loop or size field of that
// width would leave the bytes behind that point unchecked, so the test looks at every one.
TEST(HostBufferTest, FreshBlockIsZeroedBeyondSixteenBits) {
    HostBuffer b{};
    ASSERT_TRUE(GrowHostBuffer(b, 70000));
    for (uint32_t i = 0; i < 70000; ++i) ASSERT_EQ(b.ptr[i], 0) << i;
    ReleaseHostBuffer(b);
}

TEST(HostBufferTest, RefusalKeepsTheOldBlockAndReadsStayInsideIt) {
    TestInstance t(Image::Pattern(4096).bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);

    // The next memory request is refused. On an empty buffer this leaves handle and size at 0, and
    // ReadIntoWork then has nowhere to put data and reports 0 bytes. The refusal is armed again
    // for the second call and switched off with 0.
    Ich6MemFailAt(1);
    EXPECT_FALSE(GrowHostBuffer(sd.work, 100));
    EXPECT_EQ(sd.work.handle, 0u);
    EXPECT_EQ(sd.work.size, 0u);
    Ich6MemFailAt(1);
    EXPECT_EQ(ReadIntoWork(sd, 100), 0u);
    Ich6MemFailAt(0);

    ASSERT_TRUE(GrowHostBuffer(sd.work, 64));
    Ich6MemFailAt(1);  // the resize is refused
    StreamSeek(sd, 600, ICH6_SEEK_SET);
    // The read is cut to the 64 bytes of the old block instead of writing 300 into it. It still
    // starts at the stream position 600, as the first byte shows.
    EXPECT_EQ(ReadIntoWork(sd, 300), 64u);  // only what the block holds
    Ich6MemFailAt(0);
    EXPECT_EQ(sd.work.size, 64u);
    EXPECT_EQ(sd.work.ptr[0], Image::Pattern(4096).bytes[600]);
}

// ---- BlockList -----------------------------------------------------------

struct ListHolder {
    BlockList list{};
    // The list belongs to no instance, so its index and its entries have to be released here. As a
    // destructor this also runs when an ASSERT leaves the test early.
    ~ListHolder() {
        ReleaseKeyIndex(list.index);
        ReleaseBlock(list.entriesHandle, list.entries);
    }
};

TEST(BlockListTest, DistinctValuesGrowByHundredAndClearKeepsTheBlock) {
    ListHolder h;
    BlockList& l = h.list;
    for (uint32_t v = 0; v < 100; ++v) AddBlockOnce(1000 + v, l);
    EXPECT_EQ(l.count, 100);
    EXPECT_EQ(l.freeSlots, 0);
    // The list is exactly full at this point, so a duplicate has to be recognised before room is
    // made. Growing first would show as freeSlots 100.
    AddBlockOnce(1005, l);  // already present: nothing changes
    EXPECT_EQ(l.count, 100);
    EXPECT_EQ(l.freeSlots, 0);
    // The value 101 in number finds no free slot and brings a hundred new ones, of which it takes
    // one: count 101, freeSlots 99. The older entries keep their order when the block grows.
    AddBlockOnce(7, l);
    EXPECT_EQ(l.count, 101);
    EXPECT_EQ(l.freeSlots, 99);
    for (uint32_t v = 0; v < 100; ++v) ASSERT_EQ(l.entries[v], 1000 + v);
    EXPECT_EQ(l.entries[100], 7u);
    EXPECT_TRUE(BlockListContains(l, 1099));
    EXPECT_FALSE(BlockListContains(l, 1100));

    // Only the count goes back to 0; freeSlots stays at 99 and is not raised by the entries given
    // up. Membership must follow the count, so 7 is no longer found although the block is kept.
    BlockListClear(l);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.freeSlots, 99);
    EXPECT_FALSE(BlockListContains(l, 7));
    AddBlockOnce(7, l);
    EXPECT_EQ(l.count, 1);
    EXPECT_TRUE(BlockListContains(l, 7));
}

// Blocks outside the span of the entries are answered without a search;
// the span follows entries added below and above it, and a cleared list
// starts a new one.
TEST(BlockListTest, EveryEntryIsFoundWhereverItExtendsTheSpan) {
    ListHolder h;
    BlockList& l = h.list;
    // The order matters: 400 extends the span downwards, 600 upwards, 450 falls inside, and the
    // last two stretch it to the full 32-bit range. From then on no absent value can be rejected
    // by the span, so the next loop exercises the search itself.
    for (uint32_t v : {500u, 400u, 600u, 450u, 0u, 0xFFFFFFFFu}) {
        AddBlockOnce(v, l);
        EXPECT_TRUE(BlockListContains(l, v)) << v;
    }
    for (uint32_t v : {1u, 399u, 401u, 599u, 601u, 0xFFFFFFFEu}) EXPECT_FALSE(BlockListContains(l, v)) << v;
    BlockListClear(l);
    AddBlockOnce(450, l);
    // The new span is just 450. If the clear had kept the old limits or index, 0, 400, 600 and
    // 0xFFFFFFFF would still be candidates. The neighbours 449 and 451 added next check that both
    // ends of the span are inclusive.
    for (uint32_t v : {0u, 400u, 600u, 0xFFFFFFFFu}) EXPECT_FALSE(BlockListContains(l, v)) << v;
    AddBlockOnce(449, l);
    AddBlockOnce(451, l);
    for (uint32_t v : {449u, 450u, 451u}) EXPECT_TRUE(BlockListContains(l, v)) << v;
}

TEST(BlockListTest, RefusedGrowthDropsTheValueInsteadOfOverrunning) {
    ListHolder h;
    BlockList& l = h.list;
    for (uint32_t v = 0; v < 100; ++v) AddBlockOnce(v, l);
    // With 100 entries the list is full, so adding 500 needs the growth that is refused here. The
    // value is dropped without a sign to the caller, who can find out only by asking
    // BlockListContains.
    Ich6MemFailAt(1);
    AddBlockOnce(500, l);
    Ich6MemFailAt(0);
    EXPECT_EQ(l.count, 100);
    EXPECT_FALSE(BlockListContains(l, 500));
    AddBlockOnce(500, l);  // the next attempt may grow again
    EXPECT_EQ(l.count, 101);
}

// ---- StyleFontTable --------------------------------------------------------

TEST(StyleFontTableTest, ReservedValuesTakeRowZeroAndTheTableGrowsByTen) {
    TestInstance t;
    StreamData& sd = t.sd();
    DocState& d = MainDoc(sd);
    // Row 0 has nothing to fall back on: stored as given, reserved or not.
    AppendStyleFontRow(d.fonts, 0x11, 0x22, 0x0F07, 0x44, 0x1000, sd);
    // The first four numbers go to columns 1 to 4 and the fifth to column 0. Whether a value is
    // reserved is decided by its low 16 bits, and a reserved value is replaced by the same column
    // of row 0. 0x80010005 ends in 0x0005 and is therefore stored as it is.
    AppendStyleFontRow(d.fonts, 0x80010005, 0xFFFE, 0x0F07, 0x80011F17, 0x1001, sd);
    ASSERT_EQ(sd.save.styleFontCount, 2u);
    const uint32_t* r0 = d.fonts.styles.rows;
    EXPECT_EQ(r0[3], 0x0F07u);
    // A row is five values wide, so row k starts at k * 5. The pointer is used before any append
    // that enlarges the table, since growing may move the rows.
    const uint32_t* r1 = d.fonts.styles.rows + 5;
    EXPECT_EQ(r1[0], 0x1001u);
    EXPECT_EQ(r1[1], 0x80010005u);  // not reserved
    EXPECT_EQ(r1[2], 0x22u);        // 0xFFFE
    EXPECT_EQ(r1[3], 0x0F07u);      // row 0's column 3
    EXPECT_EQ(r1[4], 0x44u);        // low 16 bits 0x1F17
    // 0x0101 is reserved in columns 1 and 2 only; 0 in every column.
    AppendStyleFontRow(d.fonts, 0x0101, 0x00020101, 0x0101, 0x10000, 0x1002, sd);
    const uint32_t* r2 = d.fonts.styles.rows + 10;
    EXPECT_EQ(r2[1], 0x11u);
    EXPECT_EQ(r2[2], 0x22u);
    EXPECT_EQ(r2[3], 0x0101u);
    EXPECT_EQ(r2[4], 0x44u);

    // Rows 3 to 9 fill the table to exactly ten, which must not grow it yet; the eleventh row
    // raises the capacity to 20. The row numbers are then checked from the start to show that
    // growing kept the earlier rows.
    for (uint32_t k = 3; k < 10; ++k) AppendStyleFontRow(d.fonts, 1, 2, 3, 4, 0x1000 + k, sd);
    EXPECT_EQ(d.fonts.styles.capacity, 10u);
    AppendStyleFontRow(d.fonts, 5, 6, 7, 8, 0x100A, sd);
    EXPECT_EQ(d.fonts.styles.capacity, 20u);
    EXPECT_EQ(sd.save.styleFontCount, 11u);
    for (uint32_t k = 0; k < 11; ++k) EXPECT_EQ(d.fonts.styles.rows[k * 5], 0x1000 + k);
    EXPECT_EQ(d.fonts.styles.rows[50 + 4], 8u);
}

TEST(StyleFontTableTest, CountBeyondTheTableDropsTheRow) {
    TestInstance t;
    StreamData& sd = t.sd();
    DocState& d = MainDoc(sd);
    AppendStyleFontRow(d.fonts, 1, 2, 3, 4, 9, sd);
    // One append enlarges the table by a single step, from 10 to 20 rows. Row 5000 still lies
    // outside it, so nothing is written and the count is not advanced, which keeps a wrong count
    // from leading to a write behind the block.
    sd.save.styleFontCount = 5000;  // a reading position from elsewhere
    AppendStyleFontRow(d.fonts, 1, 2, 3, 4, 9, sd);
    EXPECT_EQ(sd.save.styleFontCount, 5000u);
    EXPECT_EQ(d.fonts.styles.capacity, 20u);
}

// ---- header and directory --------------------------------------------------

// Places 64-byte directory entries at `at`.
void Entry(Image& im, size_t at, uint16_t id, uint16_t type, uint32_t start, uint32_t length, uint16_t version) {
    // The length sits at offset 16 in version 3 and at 12 in the other versions. The start is a
    // block number at offset 8, and the fixed 0x55 at offset 4 is what the attribute check looks
    // for.
    im.U16(at, id);
    im.U16(at + 2, type);
    im.U16(at + 4, 0x55);
    im.U32(at + 8, start);
    im.U32(at + (version == 3 ? 16 : 12), length);
}

// Loads `count` entries of the image at 1536 into the work buffer the way
// the open does and parses them.
void ParseDirectory(StreamData& sd, const Image& im, uint32_t count) {
    // The header must be set first, with count also given as dirCount, and the image must reach to
    // 1536 + count * 64. blockBase is set before ReadDirectory because the absolute offsets are
    // computed from it.
    GrowHostBuffer(sd.work, count * 64);
    std::memcpy(sd.work.ptr, im.bytes.data() + 1536, count * 64);
    MainDoc(sd).header.blockBase = 1536;
    ReadDirectory(MainDoc(sd).header, MainDoc(sd).dir, sd);
}

TEST(FileHeaderTest, OnlyTheInterpretedFieldsAreKept) {
    TestInstance t;
    StreamData& sd = t.sd();
    GrowHostBuffer(sd.work, 256);
    // Each byte holds its offset plus 1, so a kept byte tells where it came from and differs from
    // the 0 of a field that was left out. The block size comes from offsets 0xE8 and 0xE9, which
    // hold 0xE9 and 0xEA, and low byte first that is 0xEAE9.
    for (int i = 0; i < 256; ++i) sd.work.ptr[i] = static_cast<uint8_t>(i + 1);
    ReadFileHeader(MainDoc(sd).header, sd.work);
    const DocState& d = MainDoc(sd);
    for (int i = 0; i < 256; ++i) {
        const bool kept = i == 0x12 || i == 0x13 || (i >= 0xE0 && i < 0xEC);
        EXPECT_EQ(d.header.image[i], kept ? static_cast<uint8_t>(i + 1) : 0) << i;
    }
    EXPECT_EQ(BlockSize(d.header), 0xEAE9);
}

TEST(DirectoryTest, EntriesByVersionAndAbsoluteOffsets) {
    for (uint16_t version : {2, 3}) {
        TestInstance t;
        StreamData& sd = t.sd();
        Image im(4096);
        Entry(im, 1536, 1, 7, 5, 1234, version);
        Entry(im, 1600, 2, kTextStream, 1, 49, version);
        SetHeader(MainDoc(sd), version, 512, 2);
        // The absolute offset is blockBase plus the start block times the block size: 1536 + 5 *
        // 512 is 4096 and 1536 + 1 * 512 is 2048. FindEntry gives an index into the entries, or -1
        // when the type is missing.
        ParseDirectory(sd, im, 2);
        const DocState& d = MainDoc(sd);
        ASSERT_EQ(d.dir.entryCount, 2);
        EXPECT_EQ(d.dir.entries[0].absOffset, 4096u);
        EXPECT_EQ(d.dir.entries[0].length, 1234u);
        EXPECT_EQ(d.dir.entries[0].attribute, 0x55);
        EXPECT_EQ(d.dir.entries[1].absOffset, 2048u);
        EXPECT_EQ(d.dir.textLength, 49u);
        EXPECT_EQ(FindEntry(d.dir, kTextStream), 1);
        EXPECT_EQ(FindEntry(d.dir, kStyleStream), -1);
    }
}

TEST(DirectoryTest, EndMarkAndLaterTextEntry) {
    TestInstance t;
    StreamData& sd = t.sd();
    Image im(4096);
    Entry(im, 1536, 1, kTextStream, 1, 100, 2);
    Entry(im, 1600, 2, kTextStream, 3, 300, 2);
    // An id of 0xFFFF ends the directory even though the header announces four entries, so the
    // well-formed entry behind it is not taken.
    im.U16(1664, 0xFFFF);
    Entry(im, 1728, 4, 0, 9, 9, 2);
    SetHeader(MainDoc(sd), 2, 512, 4);
    ParseDirectory(sd, im, 4);
    const DocState& d = MainDoc(sd);
    EXPECT_EQ(d.dir.entryCount, 2);
    EXPECT_EQ(d.dir.textLength, 300u);            // the later one
    EXPECT_EQ(FindEntry(d.dir, kTextStream), 0);  // readers take the first
}

TEST(DirectoryTest, ContinuationBlockAddsEntriesFromTheDataOffset) {
    Image im(8192);
    for (int i = 0; i < 3; ++i) Entry(im, 1536 + 64 * i, static_cast<uint16_t>(i + 1), 0, 1, 10, 3);
    // The continuation block itself is found from blockBase, at 1536 + 7 * 512 = 5120. Its entries
    // are instead placed from docOrigin plus the data offset: start block 2 gives 100 + 1000 +
    // 1024 = 2124. The data offset 1000 differs from 1536 on purpose, so that mixing up the two
    // bases shows.
    const size_t cont = 1536 + 7 * 512;
    Entry(im, cont, 4, 15, 2, 20, 3);
    Entry(im, cont + 64, 5, 16, 6, 30, 3);
    im.U16(cont + 128, 0xFFFF);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    sd.save.docOrigin = 100;  // as for a sub-document
    SetHeader(MainDoc(sd), 3, 512, 3, 7, 1000);
    ParseDirectory(sd, im, 3);
    const DocState& d = MainDoc(sd);
    ASSERT_EQ(d.dir.entryCount, 5);
    EXPECT_EQ(d.dir.entries[0].absOffset, 1536u + 512u);
    EXPECT_EQ(d.dir.entries[3].id, 4);
    EXPECT_EQ(d.dir.entries[3].absOffset, 100u + 1000u + 2u * 512u);
    EXPECT_EQ(d.dir.entries[4].absOffset, 100u + 1000u + 6u * 512u);
}

TEST(DirectoryTest, MoreThanSixteenEntriesAreReportedAndNeverStored) {
    // One entry more than the table holds. The inconsistency is reported once, the first sixteen
    // ids stay, and the continuation block with its ids from 100 on must not displace or follow
    // them.
    Image im(1536 + 64 * 17 + 512 * 40);
    for (int i = 0; i < 17; ++i) Entry(im, 1536 + 64 * i, static_cast<uint16_t>(i + 1), 0, 0, 0, 2);
    // A continuation block full of entries as well.
    const size_t cont = 1536 + 30 * 512;
    for (int i = 0; i < 17; ++i) Entry(im, cont + 64 * i, static_cast<uint16_t>(100 + i), 2, 0, 0, 2);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512, 17, 30);
    ParseDirectory(sd, im, 17);
    EXPECT_EQ(t.recorder().Only({20}), (std::vector<std::string>{"20 Inconsistency what=9"}));
    EXPECT_EQ(MainDoc(sd).dir.entryCount, kMaxDirEntries);
    EXPECT_EQ(MainDoc(sd).dir.entries[15].id, 16);
}

TEST(DirectoryTest, ContinuationStopsAtSixteenInAll) {
    Image im(1536 + 512 * 20);
    for (int i = 0; i < 10; ++i) Entry(im, 1536 + 64 * i, static_cast<uint16_t>(i + 1), 0, 0, 0, 2);
    const size_t cont = 1536 + 10 * 512;
    for (int i = 0; i < 10; ++i) Entry(im, cont + 64 * i, static_cast<uint16_t>(20 + i), 0, 0, 0, 2);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512, 10, 10);
    ParseDirectory(sd, im, 10);
    EXPECT_TRUE(t.recorder().Only({20}).empty());
    // Ten entries leave room for six more, so ids 20 to 25 are taken and the rest of the block is
    // ignored. Unlike an excessive count in the header, this is not reported.
    ASSERT_EQ(MainDoc(sd).dir.entryCount, 16);
    EXPECT_EQ(MainDoc(sd).dir.entries[15].id, 25);
}

// ---- ReadBlocks -------------------------------------------------------------

TEST(ReadBlocksTest, StepsOverSkipListedBlocks) {
    const Image im = Image::Pattern(8192);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);
    // Skip list numbers count 512-byte blocks from the start of the file, so block 4 covers 2048
    // to 2559. The read takes 548 bytes up to 2048, jumps to 2560 and takes the other 452, which
    // ends at 3012. Skipped bytes do not count towards the result.
    SetSkipList(sd, {4});
    std::vector<uint8_t> out(1000);
    StreamSeek(sd, 1500, ICH6_SEEK_SET);
    EXPECT_EQ(ReadBlocks(out.data(), 1000, sd), 1000u);
    std::vector<uint8_t> want(im.bytes.begin() + 1500, im.bytes.begin() + 2048);
    want.insert(want.end(), im.bytes.begin() + 2560, im.bytes.begin() + 3012);
    EXPECT_EQ(out, want);
    EXPECT_EQ(StreamTell(sd), 3012u);
}

TEST(ReadBlocksTest, InsideOneBlockAndFromPositionZeroAreSinglePlainReads) {
    const Image im = Image::Pattern(8192);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);
    SetSkipList(sd, {1, 2});
    std::vector<uint8_t> out(1500);
    // Position 1000 lies in block 1, which is listed, yet its bytes are delivered. The list
    // matters when a read goes on into another block, not for the block it starts in.
    StreamSeek(sd, 1000, ICH6_SEEK_SET);
    // The counter is taken just before the call, so reads made while the instance was set up do
    // not disturb the comparison.
    uint64_t reads = t.stream().counters().reads;
    EXPECT_EQ(ReadBlocks(out.data(), 20, sd), 20u);
    EXPECT_EQ(t.stream().counters().reads, reads + 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 20, im.bytes.begin() + 1000));

    StreamSeek(sd, 0, ICH6_SEEK_SET);
    reads = t.stream().counters().reads;
    EXPECT_EQ(ReadBlocks(out.data(), 1500, sd), 1500u);  // the skip list does not apply
    EXPECT_EQ(t.stream().counters().reads, reads + 1);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), im.bytes.begin()));
}

TEST(ReadBlocksTest, ShortFileEndsTheReadInsteadOfRepeatingIt) {
    const Image im = Image::Pattern(2000);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);
    std::vector<uint8_t> out(4000, 0xEE);
    StreamSeek(sd, 1500, ICH6_SEEK_SET);
    // The file has 2000 bytes, so 500 are left from position 1500. The 0xEE behind them shows that
    // the rest of the caller's buffer is not written, and the limit on reads catches a loop that
    // keeps asking at the end.
    EXPECT_EQ(ReadBlocks(out.data(), 4000, sd), 500u);
    EXPECT_LE(t.stream().counters().reads, 3u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 500, im.bytes.begin() + 1500));
    EXPECT_EQ(out[500], 0xEE);

    // A host that delivers at most 100 bytes per read: the read ends too.
    t.stream().SetFaults({.maxReadChunk = 100});
    StreamSeek(sd, 600, ICH6_SEEK_SET);
    // Block 1 has 424 bytes left from position 600, but the first read brings 100. A short read
    // ends the whole request, and the caller learns the amount from the result.
    EXPECT_EQ(ReadBlocks(out.data(), 1000, sd), 100u);
}

TEST(ReadBlocksTest, BlockSizeZeroReadsNothingAwayFromPositionZero) {
    TestInstance t(Image::Pattern(4096).bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 0);
    uint8_t out[16] = {};
    StreamSeek(sd, 100, ICH6_SEEK_SET);
    // Away from position 0 the read has to work out its block, which a block size of 0 does not
    // allow. At position 0 the plain read needs no block size, so the 16 bytes still arrive.
    EXPECT_EQ(ReadBlocks(out, 16, sd), 0u);
    StreamSeek(sd, 0, ICH6_SEEK_SET);
    EXPECT_EQ(ReadBlocks(out, 16, sd), 16u);
}

TEST(ReadBlocksTest, SubDocumentUsesItsOwnBlockSize) {
    const Image im = Image::Pattern(8192);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);
    SetHeader(SubDoc(sd), 2, 1024);
    SetSkipList(sd, {2});  // file block 2 of 1024 bytes: 2048..3071
    // The flag makes the sub-document's header supply the block size. From 1500 there are 548
    // bytes to the end of block 1, and the read resumes at 3072. With the main document's 512
    // bytes, block 2 would be 1024 to 1535 and the result would differ.
    sd.save.StreamFlags = kInSubDocument;
    std::vector<uint8_t> out(1500);
    StreamSeek(sd, 1500, ICH6_SEEK_SET);
    EXPECT_EQ(ReadBlocks(out.data(), 1500, sd), 1500u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 548, im.bytes.begin() + 1500));
    EXPECT_TRUE(std::equal(out.begin() + 548, out.end(), im.bytes.begin() + 3072));
}

// ---- index records and the skip list -----------------------------------------

// A version-2 chain: the root record at 256 and one record per index block.
struct Chain {
    Image im;
    uint16_t version;
    explicit Chain(size_t blocks, uint16_t v = 2) : im(1536 + blocks * 512), version(v) {}
    // The values are a flat list of first and last block for each run, eight values making a
    // complete record. Version 3 stores them in 4 bytes each and the others in 2, so a record is
    // 32 or 16 bytes long.
    void Record(size_t at, std::vector<uint32_t> pairs) {
        const size_t w = version == 3 ? 4 : 2;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (w == 4)
                im.U32(at + i * 4, pairs[i]);
            else
                im.U16(at + i * 2, static_cast<uint16_t>(pairs[i]));
        }
    }
    void IndexBlock(uint32_t b, std::vector<uint32_t> pairs) { Record(1536 + b * 512, pairs); }
};

// Gives the instance what a real open would have left for walking the chain: end is the position
// of the root record, blockBase the position of block 0. The block size is fixed at 512, so a test
// that wants another calls SetHeader afterwards.
void OpenChain(StreamData& sd, uint16_t version) {
    SetHeader(MainDoc(sd), version, 512);
    MainDoc(sd).header.end = 256;
    MainDoc(sd).header.blockBase = 1536;
}

TEST(SkipListTest, BlocksBetweenRunsCountFromFileBlockZero) {
    for (uint16_t version : {2, 3}) {
        const uint32_t end = version == 3 ? 0xFFFFFFFF : 0xFFFF;
        Chain c(210, version);
        // The first run ends at 99 and the record in index block 100 continues at 101, so block
        // 100 alone lies between them. The chain counts from 1536, three blocks into the file, and
        // the skip list from 0, hence 103.
        c.Record(256, {0, 99, 100, 199, 0, 0, 0, 0});
        c.IndexBlock(100, {101, 199, end, end, 0, 0, 0, 0});
        TestInstance t(c.im.bytes);
        StreamData& sd = t.sd();
        OpenChain(sd, version);
        EXPECT_EQ(VwStreamSection(0, t.proc()), 0u);
        EXPECT_EQ(SkipEntries(sd), (std::vector<uint32_t>{103}));
        EXPECT_EQ(t.recorder().lines(),
                  (std::vector<std::string>{"18 SectionStart a=0 b=0 c=0", "142 Section what=129"}));
        // Called again: the same list, still ascending.
        EXPECT_EQ(VwStreamSection(0, t.proc()), 0u);
        EXPECT_EQ(SkipEntries(sd), (std::vector<uint32_t>{103}));
    }
}

TEST(SkipListTest, ListGrowsByTenAndStaysAscending) {
    Chain c(200);
    // The first value of the second pair names the block that holds the next record. 10 leads to
    // index block 10, its 41 leads to block 41, and 0xFFFF there ends the walk. The blocks between
    // the end of one record's first run and the start of the next one's are listed.
    c.Record(256, {0, 9, 10, 20, 0, 0, 0, 0});
    c.IndexBlock(10, {25, 40, 41, 0, 0, 0, 0, 0});      // 11..24
    c.IndexBlock(41, {42, 50, 0xFFFF, 0, 0, 0, 0, 0});  // nothing between 40 and 42 but 41
    TestInstance t(c.im.bytes);
    StreamData& sd = t.sd();
    OpenChain(sd, 2);
    VwStreamSection(0, t.proc());
    // 10..24 (the index block itself among them), then 41; all + 3.
    std::vector<uint32_t> want(15);
    std::iota(want.begin(), want.end(), 10 + 3);
    want.push_back(41 + 3);
    EXPECT_EQ(SkipEntries(sd), want);
    // Sixteen entries need a second step of ten. The slots behind the count must read as 0.
    EXPECT_EQ(sd.skip.capacity, 20);
    for (uint16_t i = sd.skip.count; i < sd.skip.capacity; ++i) EXPECT_EQ(sd.skip.entries[i], 0u);
}

TEST(SkipListTest, LoopingChainAndHugeGapsAreBounded) {
    {
        // Index block 10 points back at itself: the walk must end, and no
        // block enters the list twice.
        Chain c(20);
        c.Record(256, {0, 5, 10, 12, 0, 0, 0, 0});
        c.IndexBlock(10, {11, 12, 10, 12, 0, 0, 0, 0});
        TestInstance t(c.im.bytes);
        OpenChain(t.sd(), 2);
        VwStreamSection(0, t.proc());
        // The first run ends at 5 and index block 10 continues at 11, which lists 6 to 10, or 9 to
        // 13 counted from the file's start. Coming back to the same record finds no gap between 12
        // and 11, so nothing is added.
        EXPECT_EQ(SkipEntries(t.sd()), (std::vector<uint32_t>{9, 10, 11, 12, 13}));
    }
    {
        // Version 3: a run that ends at block 0 and a next run starting near
        // 2^32: the list is capped by its 16-bit count.
        Chain c(20, 3);
        c.Record(256, {0, 0, 10, 12, 0, 0, 0, 0});
        c.IndexBlock(10, {0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFFFu, 0, 0, 0, 0, 0});
        TestInstance t(c.im.bytes);
        OpenChain(t.sd(), 3);
        VwStreamSection(0, t.proc());
        EXPECT_GT(t.sd().skip.count, 60000);
        EXPECT_LE(t.sd().skip.count, t.sd().skip.capacity);
        // The gap starts at block 1, which is 4 when counted from the start of the file. Its far
        // end is never reached, and the count must stay within the capacity.
        EXPECT_EQ(t.sd().skip.entries[0], 4u);
    }
    {
        // A chain that walks off the end of the file ends there.
        Chain c(4);
        c.Record(256, {0, 1, 3000, 3000, 0, 0, 0, 0});
        TestInstance t(c.im.bytes);
        OpenChain(t.sd(), 2);
        VwStreamSection(0, t.proc());
        EXPECT_EQ(t.sd().skip.count, 0);
        // Block 3000 lies far behind the end of this four-block image. The failed read leaves the
        // end mark in the record, which is what stops the walk, and no gap is listed on the
        // strength of data that was not read.
        EXPECT_EQ(t.sd().save.indexPairs[1][0], 0xFFFFu);
    }
}

TEST(SkipListTest, BlockSizeZeroOrUnknownVersionBuildsNothing) {
    Chain c(20);
    c.Record(256, {0, 5, 10, 12, 0, 0, 0, 0});
    c.IndexBlock(10, {14, 15, 0xFFFF, 0, 0, 0, 0, 0});
    for (auto [version, bs] : {std::pair<uint16_t, uint16_t>{2, 0}, {4, 512}}) {
        TestInstance t(c.im.bytes);
        OpenChain(t.sd(), version);
        // OpenChain has just set 512, so the block size of the case has to be written again. The
        // record would otherwise produce a gap from 6 to 13. The two section lines are still
        // reported, so the host sees the section begin in either case.
        SetHeader(MainDoc(t.sd()), version, bs);
        EXPECT_EQ(VwStreamSection(0, t.proc()), 0u);
        EXPECT_EQ(t.sd().skip.count, 0);
        EXPECT_EQ(t.recorder().lines().size(), 2u);
    }
}

TEST(IndexRecordTest, VersionWidthsAndUnknownVersion) {
    Image im(512);
    for (int i = 0; i < 16; ++i) im.U16(256 + 2 * i, static_cast<uint16_t>(0x100 + i));
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);
    sd.save.indexPairCursor = 3;
    // A version 2 record is 16 bytes, so the eighth word, 0x107, is the last one and the stream
    // ends at 272. The cursor starts at 3 to show that a successful read puts it back to 0.
    StreamSeek(sd, 256, ICH6_SEEK_SET);
    ReadIndexRecord(MainDoc(sd).header, sd);
    EXPECT_EQ(sd.save.indexPairs[0][0], 0x100u);
    EXPECT_EQ(sd.save.indexPairs[3][1], 0x107u);
    EXPECT_EQ(sd.save.indexPairCursor, 0);
    EXPECT_EQ(StreamTell(sd), 272u);

    SetHeader(MainDoc(sd), 3, 512);
    StreamSeek(sd, 256, ICH6_SEEK_SET);
    ReadIndexRecord(MainDoc(sd).header, sd);
    // Version 3 joins two neighbouring words of the same bytes, the lower one first: 0x0100 and
    // 0x0101 become 0x01010100.
    EXPECT_EQ(sd.save.indexPairs[0][0], 0x01010100u);
    EXPECT_EQ(sd.save.indexPairs[3][1], 0x010F010Eu);

    SetHeader(MainDoc(sd), 1, 512);
    sd.save.indexPairCursor = 2;
    StreamSeek(sd, 256, ICH6_SEEK_SET);
    // For a version it does not know, the function leaves the pairs, the cursor and the stream
    // position as they are, so the caller goes on with the previous record.
    ReadIndexRecord(MainDoc(sd).header, sd);
    EXPECT_EQ(sd.save.indexPairs[0][0], 0x01010100u);  // kept
    EXPECT_EQ(sd.save.indexPairCursor, 2);
    EXPECT_EQ(StreamTell(sd), 256u);
}

TEST(IndexRecordTest, NeverTouchesTheWorkBuffer) {
    Image im(1024);
    im.U16(256, 0x1234);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 3, 512);
    // The work buffer may hold data that a caller is still using while an index record is read.
    // The 0xAB filling shows any write to it.
    GrowHostBuffer(sd.work, 64);
    std::memset(sd.work.ptr, 0xAB, 64);
    StreamSeek(sd, 256, ICH6_SEEK_SET);
    ReadIndexRecord(MainDoc(sd).header, sd);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(sd.work.ptr[i], 0xAB);
    EXPECT_EQ(sd.save.indexPairs[0][0], 0x1234u);
}

// ---- SkipAdjust -------------------------------------------------------------

TEST(SkipAdjustTest, CountsListedBlocksInsideTheSpan) {
    struct Case {
        std::vector<uint32_t> list;
        uint32_t start, length;
        uint32_t bytes;
        uint16_t holes;
    };
    // 130 adjacent listed blocks: more than 64 KiB of them.
    std::vector<uint32_t> run(130);
    for (uint32_t i = 0; i < run.size(); ++i) run[i] = 10 + i;
    // In the third case 600 bytes from block 39 reach 88 bytes into block 40. Counting that block
    // moves the end 512 bytes further, into block 41, which is then counted too: two holes, 1024
    // bytes. The start may lie inside the list, and earlier blocks are not counted.
    const Case cases[] = {
        {{10, 20, 30}, 25 * 512, 10 * 512, 512, 1},
        {{10, 20, 30}, 31 * 512, 10 * 512, 0, 0},
        {{40, 41}, 39 * 512, 600, 1024, 2},
        {{10, 20, 30}, 0, 5 * 512, 0, 0},           // ends before the first listed block
        {{10, 20, 30}, 10 * 512, 0, 0, 0},          // an empty span
        {{10, 11, 12, 20}, 9 * 512, 513, 1536, 3},  // each counted block pushes the end out
        // The count is not cut to 16 bits: 130 blocks are 66560 bytes, not 1024.
        {run, 9 * 512, 513, 130 * 512, 130},
        {run, 9 * 512, 513 + 128 * 512, 130 * 512, 130},
    };
    for (const Case& c : cases) {
        TestInstance t;
        StreamData& sd = t.sd();
        SetHeader(MainDoc(sd), 2, 512);
        SetSkipList(sd, c.list);
        // A value no case expects, so the check shows that the hole count is written even when the
        // answer is 0.
        sd.save.hole.count = 77;
        EXPECT_EQ(SkipAdjust(MainDoc(sd).header, c.start, c.length, true, sd), c.bytes) << c.start;
        EXPECT_EQ(sd.save.hole.count, c.holes);
        EXPECT_EQ(sd.save.hole.first, 0);
    }
}

TEST(SkipAdjustTest, EmptyListLeavesTheHoleRecordAndTellGivesTheStart) {
    TestInstance t(Image(30 * 512).bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);
    sd.save.hole.count = 5;
    EXPECT_EQ(SkipAdjust(MainDoc(sd).header, 0, 100000, true, sd), 0);
    EXPECT_EQ(sd.save.hole.count, 5);
    SetSkipList(sd, {10, 20, 30});
    StreamSeek(sd, 25 * 512, ICH6_SEEK_SET);
    // With false the start argument is not used and the stream position takes its place. Blocks 25
    // to 34 contain the listed block 30, which gives 512; a span from the passed 0 would end
    // before block 10 and give 0.
    EXPECT_EQ(SkipAdjust(MainDoc(sd).header, 0, 10 * 512, false, sd), 512);
}

// ---- chain table, text setup, attribute lists ---------------------------------

TEST(ChainLookupTest, GroupsOfThreeAndTheTerminator) {
    Image im(2048);
    const uint32_t p = 1000;
    im.U16(p, 30);
    im.U16(p + 2, 31);
    im.U16(p + 4, 32);
    im.U16(p + 6, 0xFFFF);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 2, 512);
    struct Case {
        uint32_t key, attr, run, pos;
    };
    // A match hands out the two entries behind it and moves the table position behind those.
    // Entries are compared one by one, so key 31 matches in the middle of the first group and
    // takes 32 and the terminator. A failed search answers 0xFFFF twice and leaves the position
    // alone.
    for (const Case& c : {Case{30, 31, 32, p + 6}, Case{31, 32, 0xFFFF, p + 8}, Case{99, 0xFFFF, 0xFFFF, p}}) {
        sd.save.chainTablePos = p;
        uint32_t a = 0, r = 0;
        ChainLookup(c.key, sd, &a, &r);
        EXPECT_EQ(a, c.attr) << c.key;
        EXPECT_EQ(r, c.run) << c.key;
        EXPECT_EQ(sd.save.chainTablePos, c.pos) << c.key;
    }
}

TEST(ChainLookupTest, StopsAtTheEndOfWhatItRead) {
    // 512 bytes of version-3 entries, none the key nor the terminator, and
    // right behind them the key: it must not be found.
    Image im(2048, 0x11);
    im.U32(512, 77);
    im.U32(516, 5);
    im.U32(520, 6);
    TestInstance t(im.bytes);
    StreamData& sd = t.sd();
    SetHeader(MainDoc(sd), 3, 512);
    sd.save.chainTablePos = 0;
    // Starting from 0 makes it visible that both outputs are written when the key is not found.
    uint32_t a = 0, r = 0;
    ChainLookup(77, sd, &a, &r);
    EXPECT_EQ(a, 0xFFFFu);
    EXPECT_EQ(r, 0xFFFFu);
    EXPECT_EQ(sd.save.chainTablePos, 0u);
    // The key in the last entry read: its two blocks were not read.
    sd.save.chainTablePos = 8;
    // From position 8 the 512 bytes end at 519. They take in the key at 512 and the entry at 516,
    // but not the one at 520, and an incomplete group counts as not found.
    ChainLookup(77, sd, &a, &r);
    EXPECT_EQ(a, 0xFFFFu);
    EXPECT_EQ(sd.save.chainTablePos, 8u);
    // A table cut by the end of the file.
    sd.save.chainTablePos = 2040;
    // Eight bytes are left, which is two entries. Both equal the key, but neither has two entries
    // behind it.
    ChainLookup(0x11111111, sd, &a, &r);
    EXPECT_EQ(a, 0xFFFFu);
}

// A version-2 main document whose directory holds the given entries
// (type, start block, length), at blockBase 1536 with 512-byte blocks.
struct TextDoc {
    TestInstance t;
    // Fills the directory by hand instead of parsing one, so the image needs no directory bytes.
    // OpenChain comes first because the setup relies on its header and positions. At most sixteen
    // entries fit, and a later text entry overrides textLength, as in ReadDirectory.
    TextDoc(const Image& im, uint16_t version, std::vector<std::array<uint32_t, 3>> entries) : t(im.bytes) {
        StreamData& sd = t.sd();
        OpenChain(sd, version);
        DocState& d = MainDoc(sd);
        for (size_t i = 0; i < entries.size(); ++i) {
            DirEntry& e = d.dir.entries[i];
            e.type = static_cast<uint16_t>(entries[i][0]);
            e.startBlock = entries[i][1];
            e.length = entries[i][2];
            e.absOffset = 1536 + e.startBlock * 512;
            if (e.type == kTextStream) d.dir.textLength = e.length;
        }
        d.dir.entryCount = static_cast<uint16_t>(entries.size());
    }
};

// The pattern bytes let a test recognise which block was loaded. The root record is laid over them
// afterwards, and its single run ends the chain, so LocateText needs no further index record.
Image ListImage(size_t blocks) {
    Image im = Image::Pattern(1536 + blocks * 512);
    // The root index record: one run over everything.
    im.U16(256, 0);
    im.U16(258, static_cast<uint16_t>(blocks));
    im.U16(260, 0xFFFF);
    return im;
}

TEST(LocateTextTest, FirstListBlocksAndTheAttributeStart) {
    const Image im = ListImage(60);
    {
        TextDoc doc(im, 2, {{kTextStream, 1, 10000}, {kAttrValueList, 40, 8}, {kRunLengthList, 41, 8}});
        StreamData& sd = doc.t.sd();
        DocState& d = MainDoc(sd);
        EXPECT_EQ(LocateText(d, sd), 1);
        const SaveData& s = sd.save;
        EXPECT_EQ(s.attrNextBlock, 40u);
        EXPECT_EQ(s.runNextBlock, 41u);
        // The text starts in block 1, at 1536 + 512, and reading begins 4 bytes into it, which is
        // why TextConsumed already stands at 4. The lists begin at index 4 of their first blocks
        // too. The chain table follows the 16-byte root record, at 256 + 16 = 272.
        EXPECT_EQ(s.windowFilePos, 1536u + 512u);
        EXPECT_EQ(s.windowPos, 4);
        EXPECT_EQ(s.TextConsumed, 4u);
        EXPECT_EQ(s.windowFill, 0);
        EXPECT_EQ(s.chainTablePos, 272u);
        EXPECT_EQ(s.levels.BlockTop, kNoBlockLevel);
        EXPECT_EQ(s.AttrValueFill, 512);
        EXPECT_EQ(s.AttrValueIndex, 4);
        EXPECT_EQ(s.RunLengthFill, 512);
        EXPECT_EQ(s.RunLengthIndex, 4);
        EXPECT_EQ(s.attrBlock, 40u);
        EXPECT_EQ(s.runBlock, 41u);
        EXPECT_TRUE(
            std::equal(d.lists.values.block.ptr, d.lists.values.block.ptr + 512, im.bytes.begin() + 1536 + 40 * 512));
        EXPECT_TRUE(
            std::equal(d.lists.runs.block.ptr, d.lists.runs.block.ptr + 512, im.bytes.begin() + 1536 + 41 * 512));
        EXPECT_TRUE(BlockListContains(*d.lists.values.visited, 40));
        EXPECT_TRUE(BlockListContains(*d.lists.runs.visited, 41));
        // A block below attrNextBlock in no list is text, and nothing moves.
        EXPECT_EQ(IsChainBlock(d, 39, sd), 0);
        EXPECT_EQ(s.attrNextBlock, 40u);
        EXPECT_EQ(d.lists.values.visited->count, 1);
    }
    {
        // The attribute list may not start inside the text: 10000 bytes
        // take 20 blocks. Without a run-length list only one block loads.
        TextDoc doc(im, 2, {{kTextStream, 1, 10000}, {kAttrValueList, 12, 8}});
        StreamData& sd = doc.t.sd();
        EXPECT_EQ(LocateText(MainDoc(sd), sd), 1);
        EXPECT_EQ(sd.save.attrNextBlock, 20u);
        // 0xFFFFFFFF stands for a missing run-length list. Nothing is allocated or filled for it,
        // while the attribute list loads as usual.
        EXPECT_EQ(sd.save.runNextBlock, 0xFFFFFFFFu);
        EXPECT_EQ(sd.save.RunLengthFill, 0);
        EXPECT_EQ(MainDoc(sd).lists.runs.block.handle, 0u);
        EXPECT_EQ(sd.save.AttrValueFill, 512);
    }
    {
        // Without a text entry there is nothing to read, and the result is 0 even though an
        // attribute list exists.
        TextDoc doc(im, 2, {{kAttrValueList, 12, 8}});
        EXPECT_EQ(LocateText(MainDoc(doc.t.sd()), doc.t.sd()), 0);
    }
}

TEST(LocateTextTest, BringsTheIndexRecordForwardToTheText) {
    Image im = ListImage(60);
    im.U16(256, 0);
    im.U16(258, 9);
    im.U16(260, 10);
    im.U16(262, 30);
    im.U16(1536 + 10 * 512, 11);  // the record of index block 10: run 11..30
    im.U16(1536 + 10 * 512 + 2, 30);
    im.U16(1536 + 10 * 512 + 4, 0xFFFF);
    TextDoc doc(im, 2, {{kTextStream, 12, 100}});
    StreamData& sd = doc.t.sd();
    EXPECT_EQ(LocateText(MainDoc(sd), sd), 1);
    // The root run ends at block 9 but the text starts at 12, so the record of index block 10 has
    // to take over before any text is read. The chain table position moves along with it and ends
    // up 16 bytes into that block.
    EXPECT_EQ(sd.save.indexPairs[0][0], 11u);
    EXPECT_EQ(sd.save.chainTablePos, 1536u + 10 * 512 + 16);
}

TEST(LocateTextTest, UnreadableBlockSizeLeavesNoText) {
    for (uint16_t bs : {0, 256, 768, 4096}) {
        TextDoc doc(ListImage(8), 2, {{kTextStream, 1, 100}});
        StreamData& sd = doc.t.sd();
        // TextDoc always sets 512, so the size under test is written over it afterwards. The
        // directory and the chain stay valid, which leaves the block size as the sole reason for
        // the result 0.
        SetHeader(MainDoc(sd), 2, bs);
        EXPECT_EQ(LocateText(MainDoc(sd), sd), 0) << bs;
    }
}

TEST(LocateTextTest, LocatingAgainStartsWithEmptyListsInsideTheirBlocks) {
    TextDoc doc(ListImage(60), 2, {{kTextStream, 1, 100}, {kAttrValueList, 2, 8}, {kRunLengthList, 3, 8}});
    StreamData& sd = doc.t.sd();
    DocState& d = MainDoc(sd);
    ASSERT_EQ(LocateText(d, sd), 1);
    // With the first block this makes 151 entries, so the list has grown to 200 slots. Locating
    // again leaves one entry and 199 free slots, so here the given-up slots do count as free
    // again. Of the 200 values added next, 199 fit and the last one needs growth.
    for (uint32_t b = 100; b < 250; ++b) AddBlockOnce(b, *d.lists.values.visited);
    ASSERT_EQ(LocateText(d, sd), 1);
    EXPECT_EQ(d.lists.values.visited->count, 1);
    EXPECT_EQ(d.lists.values.visited->count + d.lists.values.visited->freeSlots, 200);
    for (uint32_t b = 300; b < 500; ++b) AddBlockOnce(b, *d.lists.values.visited);  // stays inside
    EXPECT_EQ(d.lists.values.visited->count, 201);
}

TEST(ChainBlockTest, ListBlocksAndTheBlockAfterTheRunLengthBlock) {
    Image im = ListImage(60);
    im.U16(272, 6);  // chain table behind the root record: at 6 go on with 9 and 10
    im.U16(274, 9);
    im.U16(276, 10);
    im.U16(278, 0xFFFF);
    TextDoc doc(im, 2, {{kTextStream, 1, 1500}, {kAttrValueList, 4, 8}, {kRunLengthList, 5, 8}});
    StreamData& sd = doc.t.sd();
    DocState& d = MainDoc(sd);
    // Locating records blocks 4 and 5 as visited and makes them the next attribute and run-length
    // blocks. The order of the checks below matters, because the question about block 6 changes
    // this state.
    ASSERT_EQ(LocateText(d, sd), 1);
    EXPECT_EQ(IsChainBlock(d, 3, sd), 0);
    EXPECT_EQ(IsChainBlock(d, 4, sd), 1);  // visited
    EXPECT_EQ(IsChainBlock(d, 5, sd), 1);
    EXPECT_EQ(IsChainBlock(d, 6, sd), 0);  // runNextBlock + 1: text, lists move on
    EXPECT_EQ(sd.save.attrNextBlock, 9u);
    EXPECT_EQ(sd.save.runNextBlock, 10u);
    EXPECT_EQ(sd.save.chainTablePos, 278u);
    EXPECT_EQ(IsChainBlock(d, 9, sd), 1);  // recorded by the lookup
    // runNextBlock is 10 now, so 11 is again the block behind it. The table has only the
    // terminator left, and the block is still reported as text.
    EXPECT_EQ(IsChainBlock(d, 11, sd), 0);
    // The next attribute block not yet recorded: its bytes are counted.
    sd.save.attrNextBlock = 20;
    const uint16_t fill = sd.save.AttrValueFill;
    EXPECT_EQ(IsChainBlock(d, 20, sd), 1);
    EXPECT_EQ(sd.save.AttrValueFill, fill + 512);
    EXPECT_TRUE(BlockListContains(*d.lists.values.visited, 20));
}

TEST(AdvanceChainsTest, RecordedOrderFirstThenDerived) {
    const Image im = ListImage(120);
    struct Case {
        uint16_t version;
        uint32_t attr, run, wantAttr, wantRun;
    };
    // The version 2 case moves both lists on by one block, the version 3 case by two, where the
    // attribute and run-length blocks are neighbours: 50 and 51 become 52 and 53.
    for (const Case& c : {Case{2, 50, 60, 51, 61}, Case{3, 50, 51, 52, 53}}) {
        TextDoc doc(im, c.version, {{kTextStream, 1, 100}, {kAttrValueList, c.attr, 8}, {kRunLengthList, c.run, 8}});
        StreamData& sd = doc.t.sd();
        DocState& d = MainDoc(sd);
        ASSERT_EQ(LocateText(d, sd), 1);
        // LocateText has loaded 512 bytes of run lengths, so this index means that the block is
        // finished. Both lists then move together, and their indexes restart at 0 rather than at
        // the 4 used in the first block.
        sd.save.RunLengthIndex = 512;  // used up
        AdvanceChains(d, sd);
        EXPECT_EQ(sd.save.attrBlock, c.wantAttr);
        EXPECT_EQ(sd.save.runBlock, c.wantRun);
        EXPECT_EQ(sd.save.RunLengthIndex, 0);
        EXPECT_EQ(sd.save.AttrValueIndex, 0);
        EXPECT_TRUE(std::equal(d.lists.runs.block.ptr, d.lists.runs.block.ptr + 512,
                               im.bytes.begin() + 1536 + c.wantRun * 512));
        EXPECT_TRUE(BlockListContains(*d.lists.values.visited, c.wantAttr));
    }
    {
        // Recorded successors win over derivation.
        TextDoc doc(im, 2, {{kTextStream, 1, 100}, {kAttrValueList, 50, 8}, {kRunLengthList, 60, 8}});
        StreamData& sd = doc.t.sd();
        DocState& d = MainDoc(sd);
        ASSERT_EQ(LocateText(d, sd), 1);
        // The visited lists now hold 50, 70 and 60, 90. The entry behind the current block is the
        // one taken, where derivation would have given 51 and 61.
        AddBlockOnce(70, *d.lists.values.visited);
        AddBlockOnce(90, *d.lists.runs.visited);
        sd.save.RunLengthIndex = 100;  // not used up: nothing happens
        AdvanceChains(d, sd);
        EXPECT_EQ(sd.save.attrBlock, 50u);
        sd.save.RunLengthIndex = 512;
        AdvanceChains(d, sd);
        EXPECT_EQ(sd.save.attrBlock, 70u);
        EXPECT_EQ(sd.save.runBlock, 90u);
    }
}

TEST(ResetReadStateTest, KeepsStageProgressAndEmptiesTheLists) {
    TextDoc doc(ListImage(60), 2, {{kTextStream, 1, 100}, {kAttrValueList, 2, 8}, {kRunLengthList, 3, 8}});
    StreamData& sd = doc.t.sd();
    DocState& d = MainDoc(sd);
    ASSERT_EQ(LocateText(d, sd), 1);
    SaveData& s = sd.save;
    // Each field gets a nonzero value, so that keeping and clearing can be told apart. LocateText
    // has already filled the text position, the list state and the visited lists for the same
    // reason.
    s.objectsDone = 1;
    s.objectsBegun = 1;
    s.StreamFlags = kInSubDocument | kFrameOpen;
    s.objectIndex = 3;
    s.objectBase = 4444;
    s.layoutDone = 1;
    s.styleFontCount = 7;
    s.docOrigin = 99;
    ResetReadState(d.lists, sd);
    // The object progress, the stream flags and the object's index and base outlive the reset,
    // since the reader needs them to know where it stands among the sub-documents. The layout
    // state, the font row count, the document origin and the text and list positions start again
    // from 0.
    EXPECT_EQ(s.objectsDone, 1);
    EXPECT_EQ(s.objectsBegun, 1);
    EXPECT_EQ(s.StreamFlags, kInSubDocument | kFrameOpen);
    EXPECT_EQ(s.objectIndex, 3);
    EXPECT_EQ(s.objectBase, 4444u);
    EXPECT_EQ(s.layoutDone, 0);
    EXPECT_EQ(s.TextConsumed, 0u);
    EXPECT_EQ(s.windowFilePos, 0u);
    EXPECT_EQ(s.AttrValueFill, 0);
    EXPECT_EQ(s.attrNextBlock, 0u);
    EXPECT_EQ(s.styleFontCount, 0u);
    EXPECT_EQ(s.docOrigin, 0u);
    EXPECT_EQ(d.lists.values.visited->count, 0);
    EXPECT_EQ(d.lists.runs.visited->count, 0);
}

}  // namespace
}  // namespace ich6
