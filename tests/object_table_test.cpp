// BuildObjectTable over an inline object list: which entries enter the
// table, where objectBase lies, how far the list is read, and the split
// correction for index blocks inside an object's data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "container/container.h"
#include "driver/driver.h"
#include "hostkit/memory/host_memory.h"
#include "ich6.h"
#include "support/test_instance.h"

namespace {

using ich6::ObjectRecord;
using ich6::StreamData;

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kDataOffset = 1536;
constexpr uint32_t kBodyAt = 1000;  // file position of the record body

struct Entry {
    uint16_t kind;
    uint32_t offset;
    uint32_t length;
};

void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A file of fileSize bytes holding, at kBodyAt, a list body with the given
// count and entries (the count may claim more entries than follow).
std::vector<uint8_t> ListFile(uint16_t count, const std::vector<Entry>& entries, uint32_t fileSize = 8192) {
    std::vector<uint8_t> b(fileSize, 0xEE);
    PutU16(b, kBodyAt, count);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = kBodyAt + 2 + 10 * i;
        PutU16(b, at, entries[i].kind);
        PutU32(b, at + 2, entries[i].offset);
        PutU32(b, at + 6, entries[i].length);
    }
    return b;
}

// The main document's header fields the table needs: block size and data
// offset; the skip list points at a caller-owned array.
void SetUpMainDocument(StreamData& sd, uint32_t* skip = nullptr, uint16_t skipCount = 0) {
    ich6::DocState& main = ich6::MainDoc(sd);
    main.header.image[ich6::kHdrBlockSize] = kBlockSize & 0xFF;
    main.header.image[ich6::kHdrBlockSize + 1] = kBlockSize >> 8;
    main.header.image[ich6::kHdrDataOffset] = kDataOffset & 0xFF;
    main.header.image[ich6::kHdrDataOffset + 1] = kDataOffset >> 8;
    sd.skip.entries = skip;
    sd.skip.count = skipCount;
    sd.skip.capacity = skipCount;
}

void Build(ich6::test::TestInstance& t, uint32_t bodyLength, uint32_t skipAdjust = 0) {
    StreamData& sd = t.sd();
    sd.stream->Seek(sd.stream, ICH6_SEEK_SET, kBodyAt);
    ich6::BuildObjectTable(skipAdjust, bodyLength, sd);
}

std::vector<uint32_t> Offsets(const StreamData& sd) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < sd.objects.count; ++i) v.push_back(sd.objects.records[i].offset);
    return v;
}

struct SelectionCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<uint32_t> takenOffsets;
};

TEST(BuildObjectTable, TakesDistinctKindOneEntriesComparedByPosition) {
    const std::vector<SelectionCase> cases = {
        {"kinds 1, 2, 1 with distinct offsets", {{1, 100, 10}, {2, 200, 10}, {1, 300, 10}}, {100, 300}},
        {"two kind-1 entries with the same offset", {{1, 100, 10}, {1, 100, 20}}, {100}},
        // The second entry meets the unfilled offset 0 of record 0.
        {"offset 0 behind a kind-2 entry", {{2, 100, 10}, {1, 0, 10}}, {}},
        {"offset 0 first", {{1, 0, 10}, {1, 50, 10}}, {0, 50}},
        {"offset 0 after a filled record", {{1, 40, 10}, {1, 0, 10}}, {40, 0}},
        {"no entries", {}, {}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ich6::test::TestInstance t(ListFile(static_cast<uint16_t>(c.entries.size()), c.entries));
            SetUpMainDocument(t.sd());
            Build(t, 2 + 10 * static_cast<uint32_t>(c.entries.size()) + 1000);
            EXPECT_EQ(Offsets(t.sd()), c.takenOffsets);
            EXPECT_EQ(t.sd().save.objectBase, kBodyAt + 2 + 10 * c.entries.size());
            for (uint32_t i = 0; i < t.sd().objects.count; ++i) {
                const ObjectRecord& r = t.sd().objects.records[i];
                EXPECT_EQ(r.kind, 1);
                EXPECT_EQ(r.length, 10u);
                EXPECT_EQ(r.splitFlag, 0);
                EXPECT_EQ(r.pageValue1, 0u);
                EXPECT_EQ(r.pageValue2, 0u);
            }
            EXPECT_TRUE(t.recorder().lines().empty());
        }
    }
}

TEST(BuildObjectTable, AllocatesRoomForEveryListEntry) {
    ich6::test::TestInstance t(ListFile(3, {{2, 100, 10}, {1, 0, 10}, {2, 300, 10}}));
    SetUpMainDocument(t.sd());
    t.sd().stream->Seek(t.sd().stream, ICH6_SEEK_SET, kBodyAt);
    ich6::ReadIntoWork(t.sd(), 64);  // the work buffer exists before, as in a real walk
    const uint64_t bytesBefore = Ich6MemGetStats().liveBytes;
    Build(t, 1000);
    EXPECT_EQ(t.sd().objects.count, 0);
    ASSERT_NE(t.sd().objects.handle, 0u);
    EXPECT_EQ(Ich6MemGetStats().liveBytes - bytesBefore, 3 * sizeof(ObjectRecord));
}

TEST(BuildObjectTable, NeverReadsTheListBeyondItsRecord) {
    // The count claims five entries; the record's body holds two and a
    // half. Only the two whole entries are read, objectBase lies behind
    // them, and nothing of the rest is taken for an object.
    std::vector<Entry> entries = {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}};
    ich6::test::TestInstance t(ListFile(5, entries));
    SetUpMainDocument(t.sd());
    Build(t, 2 + 25);
    EXPECT_EQ(Offsets(t.sd()), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(t.sd().save.objectBase, kBodyAt + 22);

    // A body too short even for the count reads nothing at all.
    Build(t, 1);
    EXPECT_EQ(t.sd().objects.count, 0);
    EXPECT_EQ(t.sd().save.objectBase, kBodyAt);
}

TEST(BuildObjectTable, DropsObjectsWhoseDataLeavesTheRecord) {
    // Behind a two-entry list the body holds 300 bytes of object data.
    const std::vector<Entry> entries = {{1, 0, 300}, {1, 100, 201}};
    ich6::test::TestInstance t(ListFile(2, entries));
    SetUpMainDocument(t.sd());
    Build(t, 2 + 20 + 300);
    EXPECT_EQ(Offsets(t.sd()), (std::vector<uint32_t>{0}));

    // Offsets and lengths whose sum wraps around 32 bits lie outside too.
    ich6::test::TestInstance w(ListFile(1, {{1, 0xFFFFFF00u, 0x200}}));
    SetUpMainDocument(w.sd());
    Build(w, 2 + 10 + 300);
    EXPECT_EQ(w.sd().objects.count, 0);
}

// Index blocks inside the record but in no object's data: the offsets of
// the objects after them count them, and reach past the record's length
// while staying inside its span in the file. The body starts at 1000, so
// objectBase is 1022 for two entries; file block 4 (2048..2559) is an index
// block.
TEST(BuildObjectTable, ObjectsAreBoundedByTheRecordsSpanInTheFile) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        uint32_t dataLength;  // record bytes after the list, index blocks not counted
        std::vector<uint32_t> takenOffsets;
    };
    const Case cases[] = {
        // Object 0 ends where the index block begins; object 1 follows it
        // and ends exactly where the record's span does.
        {"an index block between two objects", {{1, 0, 1026}, {1, 1538, 400}}, 1426, {0, 1538}},
        {"the second object one byte beyond the span", {{1, 0, 1026}, {1, 1538, 401}}, 1426, {0}},
        // Object 0 holds the index block: object 1 moves one block on and
        // again ends exactly with the span.
        {"an index block inside the first object", {{1, 0, 1100}, {1, 1100, 300}}, 1400, {0, 1100 + kBlockSize}},
        {"the moved object one byte beyond the span", {{1, 0, 1100}, {1, 1100, 301}}, 1400, {0}},
        // Moved on by one block, the offset wraps around 32 bits to a
        // place inside the record that is not its own.
        {"a corrected offset that wraps", {{1, 0, 1100}, {1, 0xFFFFFF00u, 10}}, 1400, {0}},
        // A refused object moves nothing: the first entry would hold the
        // index block, yet the third still lies right behind it.
        // (objectBase 1032: three entries.)
        {"a refused object that would hold the index block",
         {{1, 500, 3000}, {1, 8, 1000}, {1, 1536, 400}},
         1424,
         {8, 1536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t skip[] = {4};
        ich6::test::TestInstance t(ListFile(static_cast<uint16_t>(c.entries.size()), c.entries));
        SetUpMainDocument(t.sd(), skip, 1);
        const uint32_t listBytes = 2 + 10 * static_cast<uint32_t>(c.entries.size());
        Build(t, listBytes + c.dataLength, kBlockSize);
        EXPECT_EQ(Offsets(t.sd()), c.takenOffsets);
        t.sd().skip = {};
    }
}

TEST(BuildObjectTable, FileEndingInsideTheListKeepsTheWholeEntries) {
    std::vector<uint8_t> file = ListFile(3, {{1, 0, 10}, {1, 20, 10}, {1, 40, 10}});
    file.resize(kBodyAt + 2 + 10 + 7);  // the second entry is cut
    ich6::test::TestInstance t(file);
    SetUpMainDocument(t.sd());
    Build(t, 2 + 30 + 100);
    EXPECT_EQ(Offsets(t.sd()), (std::vector<uint32_t>{0}));
}

TEST(BuildObjectTable, IndexBlockInsideAnObjectSplitsItAndMovesTheLaterOnes) {
    // objectBase = 1032. Object 1 spans 1132..2131 and holds file block 4
    // (2048..2559); object 2 then lies one block further on.
    uint32_t skip[] = {4};
    const std::vector<Entry> entries = {{1, 0, 100}, {1, 100, 1000}, {1, 1100, 50}};
    ich6::test::TestInstance t(ListFile(3, entries));
    SetUpMainDocument(t.sd(), skip, 1);
    Build(t, 2 + 30 + 1150, 512);
    ASSERT_EQ(t.sd().objects.count, 3);
    const ObjectRecord* r = t.sd().objects.records;
    EXPECT_EQ(t.sd().save.objectBase, kBodyAt + 32);
    EXPECT_EQ(r[0].splitFlag, 0);
    EXPECT_EQ(r[1].splitFlag, 1);
    EXPECT_EQ(r[1].splitPos, kBlockSize * t.sd().save.hole.first + kDataOffset);
    EXPECT_EQ(r[2].splitFlag, 0);
    EXPECT_EQ(Offsets(t.sd()), (std::vector<uint32_t>{0, 100, 1100 + kBlockSize}));

    // Without the walk's adjustment the records stay as listed.
    Build(t, 2 + 30 + 1150, 0);
    EXPECT_EQ(Offsets(t.sd()), (std::vector<uint32_t>{0, 100, 1100}));
    EXPECT_EQ(t.sd().objects.records[1].splitFlag, 0);
    t.sd().skip = {};
}

}  // namespace
