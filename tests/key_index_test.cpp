// The indexes beside the lists the text reader searches for every block and
// every font selection: they must answer exactly what a scan of the list in
// its own order answers (the first position holding a value), follow the
// list as it grows, forget rewritten entries, fall back on the scan when
// the host refuses memory, and give every block back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "container/container.h"
#include "host/host_io.h"
#include "hostkit/memory/host_memory.h"
#include "support/text_fixture.h"
#include "text/text.h"

namespace ich6 {
namespace {

using test::Lines;
using test::TextFixture;
namespace line = test::line;

uint32_t ScanFirst(const std::vector<uint32_t>& v, uint32_t stride, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; ++i)
        if (v[i * stride] == value) return i;
    return kKeyAbsent;
}

struct IndexHolder {
    KeyIndex index{};
    ~IndexHolder() { ReleaseKeyIndex(index); }
};

// Lists around the size where the index starts, with repeated values and
// rows of five words; every value present and a few absent ones asked.
TEST(KeyIndex, AnswersAsTheScanDoesWhileTheListGrows) {
    struct Case {
        uint32_t count;
        uint32_t stride;
        uint32_t distinct;  // values drawn from 0 .. distinct - 1
    };
    const Case cases[] = {{10, 1, 1000}, {47, 1, 30}, {48, 1, 1000}, {200, 5, 60}, {5000, 1, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " stride " << c.stride);
        IndexHolder h;
        std::mt19937 rng(c.count);
        std::vector<uint32_t> values(c.count * c.stride);
        for (uint32_t& v : values) v = rng() % c.distinct;
        // Looked up at several lengths: the index takes in what was appended.
        for (uint32_t count : {c.count / 3, c.count / 2, c.count}) {
            for (uint32_t q = 0; q < c.distinct + 5; ++q) {
                ASSERT_EQ(FindKey(&h.index, values.data(), c.stride, count, q), ScanFirst(values, c.stride, count, q))
                    << "value " << q << " in " << count;
            }
        }
        EXPECT_EQ(h.index.capacity != 0, c.count >= kKeyIndexFrom);
    }
}

TEST(KeyIndex, ShorterCountsAndRewrittenEntries) {
    IndexHolder h;
    std::vector<uint32_t> v(100);
    for (uint32_t i = 0; i < 100; ++i) v[i] = 1000 + i;
    v[90] = 7;  // only beyond the shorter count below
    ASSERT_EQ(FindKey(&h.index, v.data(), 1, 100, 7), 90u);
    // A count restored from elsewhere: entries past it are not there.
    EXPECT_EQ(FindKey(&h.index, v.data(), 1, 60, 7), kKeyAbsent);
    EXPECT_EQ(FindKey(&h.index, v.data(), 1, 60, 1059), 59u);
    // Entries rewritten below what was indexed are seen once the index is
    // reset, and the old values are gone.
    v[10] = 7;
    ResetKeyIndex(h.index);
    EXPECT_EQ(FindKey(&h.index, v.data(), 1, 100, 7), 10u);
    EXPECT_EQ(FindKey(&h.index, v.data(), 1, 100, 1010), kKeyAbsent);
}

TEST(KeyIndex, RefusedMemoryFallsBackOnTheScan) {
    IndexHolder h;
    std::vector<uint32_t> v(300);
    for (uint32_t i = 0; i < 300; ++i) v[i] = i * 3;
    Ich6MemFailAt(1);
    EXPECT_EQ(FindKey(&h.index, v.data(), 1, 300, 297), 99u);
    Ich6MemFailAt(0);
    EXPECT_EQ(h.index.handle, 0u);
    EXPECT_EQ(FindKey(&h.index, v.data(), 1, 300, 298), kKeyAbsent);
    EXPECT_NE(h.index.handle, 0u);
}

// The visited lists: positions in the order taken, no duplicates, a clear
// that really empties them, and the index block given back with the list.
TEST(KeyIndex, VisitedBlockListsKeepTheirOrder) {
    BlockList l{};
    for (uint32_t k = 0; k < 500; ++k) AddBlockOnce((k * 7919u) % 100003u, l);
    ASSERT_EQ(l.count, 500);
    for (uint32_t k = 0; k < 500; k += 37) {
        EXPECT_EQ(BlockListFind(l, (k * 7919u) % 100003u), k);
        AddBlockOnce((k * 7919u) % 100003u, l);  // already there
    }
    EXPECT_EQ(l.count, 500);
    EXPECT_FALSE(BlockListContains(l, 100003u));
    BlockListClear(l);
    EXPECT_FALSE(BlockListContains(l, 7919u));
    for (uint32_t k = 0; k < 60; ++k) AddBlockOnce(60 - k, l);
    EXPECT_EQ(BlockListFind(l, 60), 0u);
    EXPECT_EQ(BlockListFind(l, 1), 59u);
    EXPECT_FALSE(BlockListContains(l, 7919u));
    ReleaseBlock(l.entriesHandle, l.entries);
    ReleaseKeyIndex(l.index);
}

// Many styles: the row of the paragraph style is found through the index,
// and a second document that writes its rows from row 0 again is read with
// its own fonts, not the first one's.
TEST(KeyIndex, StyleRowsOfManyStylesAndOfTheNextDocument) {
    TextFixture f;
    for (uint32_t k = 0; k < 80; ++k) f.AddStyleRow(k, 100 + k, 200 + k, 300 + k, 400 + k);
    f.save().ParagraphStyle = 70;
    SelectClassFont(f.doc(), 2, f.sd());
    f.save().ParagraphStyle = 99;  // no row: row 0
    SelectClassFont(f.doc(), 1, f.sd());
    EXPECT_EQ(f.rec().lines(), (Lines{line::Font(370), line::Font(200)}));

    f.save().styleFontCount = 0;
    for (uint32_t k = 0; k < 80; ++k) f.AddStyleRow(80 - k, 500 + k, 600 + k, 700 + k, 800 + k);
    f.rec().Clear();
    f.save().ParagraphStyle = 70;
    f.save().FontClass = -1;
    SelectClassFont(f.doc(), 2, f.sd());
    EXPECT_EQ(f.rec().lines(), (Lines{line::Font(710)}));
}

// A font table long enough for its index: the font-derived attributes
// follow the table, for keys inside it and outside it.
TEST(KeyIndex, FontKeysOfALongFontList) {
    TextFixture f;
    std::vector<uint32_t> keys;
    for (uint32_t k = 0; k < 60; ++k) keys.push_back(0x100 + 4 * k + 2);  // bit 0x2 set
    f.SetFontKeys(keys);
    f.AddStyleRow(0, 0x100 + 4 * 59 + 2, 0x2, 0, 0);
    SelectClassFont(f.doc(), 0, f.sd());
    SelectClassFont(f.doc(), 1, f.sd());  // 0x2: not in the table, no attribute change
    EXPECT_EQ(f.rec().lines(), (Lines{line::Prop(8, 2, 1), line::Font(0x100 + 4 * 59 + 2), line::Font(0x2)}));
}

}  // namespace
}  // namespace ich6
