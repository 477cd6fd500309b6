// The document settings stream: the three length conversions, the page
// layout, the two default style definitions, the font list with its
// FontKeyTable, the tab stops, and the walk over records whose lengths do
// not add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/memory/host_memory.h"
#include "hostkit/streams.h"
#include "ich6.h"
#include "container/container.h"
#include "layout/layout.h"
#include "support/layout_stream.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "support/test_instance.h"
#include "writer/document.h"

namespace {

using ich6::test::Bytes;
using ich6::test::PutLe16;
using ich6::test::RecordStream;
using ich6::test::TestInstance;
using Lines = std::vector<std::string>;

// Tags of the records these tests expect to produce calls or stored values. In the stream each
// record has a 6-byte header whose length field counts the header itself, and the stream opens
// with 4 bytes of its own, so the first record body starts at stream offset 10.
constexpr uint16_t kPageLayout = 0x3061, kDefaultStyle = 0x3062, kFontList = 0x30A1, kTabStops = 0x30C1;

// Stored lengths are fortieths of a millimetre: 11880 is the 297 mm of an A4 page further down.
// Twips are 1440 to the inch of 25.4 mm, and the fraction is cut, not rounded.
TEST(LengthConversions, DifferOnPurpose) {
    struct Case {
        uint32_t v;
        // mm drops the part of a millimetre before converting, exact converts the full value. For
        // 8419 that is 210 mm, 11905.5 and so 11905, against 8419 * 1440 / 1016 = 11932. For 39,
        // less than one millimetre, it is 0 against 55. At whole millimetres such as 40 or 720 the
        // two agree.
        int32_t mm, exact;
        // Agrees with exact until the result needs more than 16 bits, then only the low 16 remain:
        // 65535 gives 92884, and 92884 - 65536 = 27348.
        uint16_t integer;
    } cases[] = {
        {39, 0, 55, 55},  {8419, 11905, 11932, 11932}, {65535, 92862, 92884, 27348}, {0, 0, 0, 0},
        {40, 56, 56, 56}, {400, 566, 566, 566},        {720, 1020, 1020, 1020},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ich6::MmTwips(c.v), c.mm) << c.v;
        EXPECT_EQ(ich6::ExactTwips(c.v), c.exact) << c.v;
        EXPECT_EQ(ich6::IntTwips(c.v), c.integer) << c.v;
    }
}

// Lays the six values at offsets 2, 4, ... 12 of a 16-byte body. Bytes 0, 1, 14 and 15 stay zero,
// so a reader that is off by one field would show a zero or a shifted value.
Bytes PageLayoutBody(uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4, uint16_t v5, uint16_t v6) {
    Bytes b(16, 0);
    const uint16_t v[6] = {v1, v2, v3, v4, v5, v6};
    for (int i = 0; i < 6; ++i) PutLe16(b, 2 + 2 * i, v[i]);
    return b;
}

// The members carry the codes under which their values are reported (103, 14, 9). The unchanged
// defaults come out as 80 / 2 = 40, 236 to 334 twips and 148 to 209 twips, the same figures the
// sample documents give.
struct DefaultStyle {
    uint16_t code103 = 80, code14 = 236, code9 = 148, distance1 = 280, distance2 = 280;
    uint16_t fonts[4] = {1, 1, 2, 2};
    Bytes body() const {
        // The gaps between the fields stay zero. The offsets matter to the short-body test, which
        // cuts at byte 20: code9 at 18 survives, the distances at 24 and 26 and the fonts from 28
        // do not.
        Bytes b(64, 0);
        PutLe16(b, 0, code103);
        PutLe16(b, 14, code14);
        PutLe16(b, 18, code9);
        PutLe16(b, 24, distance1);
        PutLe16(b, 26, distance2);
        for (int i = 0; i < 4; ++i) PutLe16(b, 28 + 2 * i, fonts[i]);
        return b;
    }
};

// One 64-byte entry: the number at offset 2, the name in the last 32 bytes. A shorter name is
// padded with zeros, which end it; a name of 32 bytes or more fills the field and leaves no
// terminator.
Bytes FontEntry(uint16_t number, const std::string& name) {
    Bytes e(64, 0);
    PutLe16(e, 2, number);
    std::memcpy(e.data() + 32, name.data(), name.size() < 32 ? name.size() : 32);
    return e;
}

// Adds no separator and no count, since the number of fonts follows from the body length divided
// by 64.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One settings stream installed in a document of a fresh instance.
class Settings {
public:
    explicit Settings(const RecordStream& rs, std::vector<uint32_t> skipped = {}, uint32_t start = 1000)
        : laid_(ich6::test::LayOut(rs.bytes(), start, 512, skipped)), t_(laid_.file), length_(rs.size()) {
        // Set before the stream is read, because the character set appears in the CharSet,
        // StyleName and Font calls that the tests compare as text.
        t_.sd().charSetId = ICH6_CS_SHIFT_JIS;
        ich6::test::Install(t_, ich6::MainDoc(t_.sd()), ich6::kSettingsStream, laid_, length_);
    }
    // Reads it as a sub-document's settings: DocState #2 of object `index`.
    void AsSubDocument(uint16_t index) {
        // Must come before Read. Keys then take the form 0x80000000 + (index << 16) + number, and
        // doc() hands out the sub-document's state instead of the main one.
        t_.sd().save.StreamFlags = ich6::kInSubDocument;
        t_.sd().save.objectIndex = index;
        ich6::test::Install(t_, ich6::SubDoc(t_.sd()), ich6::kSettingsStream, laid_, length_);
        sub_ = true;
    }
    ich6::DocState& doc() { return sub_ ? ich6::SubDoc(t_.sd()) : ich6::MainDoc(t_.sd()); }
    // Returns what the recorder has gathered so far, not just this call's share: a test that reads
    // twice has to clear the recorder between the reads or look at stored values instead.
    Lines Read(uint16_t objectIndex = 0xFFFF) {
        ich6::ReadDocumentSettings(doc(), objectIndex, t_.sd());
        return t_.recorder().lines();
    }
    TestInstance& t() { return t_; }
    // Changes only the directory entry. The bytes remain in the laid-out file, so a reader that
    // ignored the length would still find real records and report them.
    void SetLength(uint32_t length) { doc().dir.entries[0].length = length; }

private:
    // Has to stay declared before t_: members are initialised in the order of declaration, and t_
    // is built from laid_.file.
    ich6::test::LaidOutStream laid_;
    TestInstance t_;
    // Length of the stream's own bytes. Index blocks that the layout puts in between are not
    // counted in it.
    uint32_t length_;
    bool sub_ = false;
};

TEST(DocumentSettings, PageLayoutOfAnA4PageWith30mmMargins) {
    Settings s(RecordStream().Record(kPageLayout, PageLayoutBody(11880, 8400, 1200, 1200, 1200, 1200)));
    // 297 mm is 16837.8 twips and 210 mm is 11905.5, both cut to whole twips; each 30 mm margin
    // becomes 1700.
    EXPECT_EQ(s.Read(),
              (Lines{"141 Property class=34 a=16837 b=11905 zero=0", "141 Property class=37 a=1700 b=1700 zero=0",
                     "141 Property class=20 a=1700 b=1700 zero=0"}));
    // The document keeps whole millimetres, 11880 / 40 = 297, while the calls carry twips.
    const uint16_t expected[6] = {297, 210, 30, 30, 30, 30};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.doc().settings.pageValues[i], expected[i]);
}

TEST(DocumentSettings, PageLayoutInsideASubDocumentGoesToItsObject) {
    Settings s(RecordStream().Record(kPageLayout, PageLayoutBody(11880, 8400, 1200, 1200, 1200, 1200)));
    ich6::ObjectRecord objects[3] = {};
    s.t().sd().objects.records = objects;  // no handle: the instance does not own it
    s.t().sd().objects.count = 3;
    s.AsSubDocument(2);
    // Inside a sub-document the page size is stored in the object's record and no Property call is
    // made.
    EXPECT_TRUE(s.Read(2).empty());
    EXPECT_EQ(objects[2].pageValue2, 210u);
    EXPECT_EQ(objects[2].pageValue1, 297u);
    // The neighbour stays untouched, so the index picks the record and no offset creeps in.
    EXPECT_EQ(objects[1].pageValue1, 0u);
    // An index outside the table touches nothing.
    s.t().sd().objects.count = 2;
    // The array still has three elements, but the table now claims two. Clearing the record first
    // lets a write at index 2 show up as a non-zero value.
    objects[2] = {};
    s.Read(2);
    EXPECT_EQ(objects[2].pageValue1, 0u);
    // Detaches the local array before s is destroyed; objects is declared later and so goes out of
    // scope first.
    s.t().sd().objects.records = nullptr;
}

TEST(DocumentSettings, DefaultStyleGivesDefinitionsAThenB) {
    DefaultStyle d;
    // Each value is picked to tell one conversion from another: 81 / 2 is cut to 40, 8419 must
    // give 11932 and not 11905, and 39 must give 55 and not 0.
    d.code103 = 81;
    d.code14 = 8419;
    d.code9 = 39;
    Settings s(RecordStream()
                   .Record(kPageLayout, PageLayoutBody(11880, 8400, 1200, 1200, 1200, 1200))
                   .Record(kDefaultStyle, d.body()));
    const Lines props = {"88 Colour which=1 colour=0x00000000", "89 StyleSetup one=1 zero=0"};
    const Lines page = {"141 Property class=34 a=16837 b=11905 zero=0", "141 Property class=37 a=1700 b=1700 zero=0",
                        "141 Property class=20 a=1700 b=1700 zero=0"};
    // The page record comes first, so its three calls are reported once on their own before the
    // two definitions repeat them.
    Lines expected = page;
    // Appends the calls of one definition in the order they must arrive: the name before Open, the
    // values between Open and Close. Line spacing (class 14) belongs to definition A alone.
    auto definition = [&](const char* key, int kind, bool spacing) {
        expected.push_back(
            "51 StyleName name=[0x0020] charSet=0x13A40000 length=1 tail={zero2=0 "
            "baseKey=0xFFFFFFFF none=0xFFFFFFFF}");
        expected.push_back(std::string("49 Open tag=0xA008001C key=") + key + " block={size=28 key=" + key +
                           " kind=" + std::to_string(kind) + " zero1=0 zero2=0 baseKey=0xFFFFFFFF none=0xFFFFFFFF}");
        expected.push_back("90 CharSet charSet=0x13A40000");
        expected.insert(expected.end(), props.begin(), props.end());
        if (spacing) expected.push_back("141 Property class=14 a=514 b=11932 zero=0");
        expected.push_back("99 ParagraphValues code=103 a=40 b=0 c=0");
        expected.push_back("141 Property class=9 a=55 b=0 zero=0");
        // The page values are repeated inside the definition, so they must have been kept from the
        // earlier page layout record.
        expected.insert(expected.end(), page.begin(), page.end());
        expected.push_back("50 Close tag=0xA008001C key=0xFFFFFFFF");
    };
    definition("0x00000000", 1, true);
    definition("0x0000FFFF", 0, false);
    EXPECT_EQ(s.Read(), expected);
    // Two definitions are reported, but they share a single font row.
    EXPECT_EQ(s.t().sd().save.styleFontCount, 1u);
    const uint32_t* row = s.doc().fonts.styles.rows;
    ASSERT_NE(row, nullptr);
    // A row is the style key followed by the four font numbers.
    EXPECT_EQ((std::vector<uint32_t>(row, row + 5)), (std::vector<uint32_t>{0, 1, 1, 2, 2}));
    // Distance 280 is 7 mm, or 396.8 twips, stored as 396 without a call of its own.
    EXPECT_EQ(s.doc().settings.storedDistance[0], 396u);
    // code9 is stored as it was read, 39, and converted to 55 only for the call.
    EXPECT_EQ(s.doc().settings.code9Value, 39u);
}

TEST(DocumentSettings, DefaultStyleBeforeAnyPageLayoutReportsZeroPage) {
    DefaultStyle d;
    // The largest stored value makes the 16-bit result wrap: class 9 is expected to report 27348,
    // not 92884.
    d.code9 = 65535;
    Settings s(RecordStream().Record(kDefaultStyle, d.body()));
    s.Read();
    const Lines props = s.t().recorder().Only({141});
    EXPECT_EQ(props[0], "141 Property class=14 a=514 b=334 zero=0");
    EXPECT_EQ(props[1], "141 Property class=9 a=27348 b=0 zero=0");
    // With no page layout read yet, the page calls are still made, with zeros.
    EXPECT_EQ(props[2], "141 Property class=34 a=0 b=0 zero=0");
}

TEST(DocumentSettings, KeysInsideTheSubDocumentOfObjectTwo) {
    DefaultStyle d;
    d.fonts[0] = 5;
    RecordStream rs;
    rs.Record(kDefaultStyle, d.body()).Record(kFontList, FontEntry(5, "F"));
    Settings s(rs);
    s.AsSubDocument(2);
    s.Read(2);
    // Both definitions are closed before the font is reported, as the style record precedes the
    // font list.
    EXPECT_EQ(s.t().recorder().Only({50, 104}),
              (Lines{"50 Close tag=0xA008001C key=0xFFFFFFFF", "50 Close tag=0xA008001C key=0xFFFFFFFF",
                     "104 Font key=0x80020005 flags=0x00001000 codes=[0x0046] count=1 charSet=0x13A40000"}));
    const Lines opens = s.t().recorder().Only({49});
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_NE(opens[0].find("key=0x80020000 block="), std::string::npos);
    // The second definition keeps its number 0xFFFF in the low half, under the same prefix for
    // object 2.
    EXPECT_NE(opens[1].find("key=0x8002FFFF block="), std::string::npos);
    EXPECT_EQ(s.doc().fonts.styles.rows[0], 0x80020000u);
    // The style row and the key table below hold the same prefixed key for font 5, so a font named
    // by the style can be found in the list.
    EXPECT_EQ(s.doc().fonts.styles.rows[1], 0x80020005u);
    EXPECT_EQ(s.doc().fonts.keys.entries[0], 0x80020005u);
}

// Codes are counted, not bytes: in the first name 82 6C, 82 72, 96 BE and 92 A9 each form one code
// and the space stands alone, so 9 bytes give 5 codes. The third name mixes both widths. An empty
// name is still reported, with count 0.
TEST(DocumentSettings, FontNamesAreTheDocumentsOwnCodes) {
    // "ＭＳ 明朝" and "Times New Roman", as the real documents hold them.
    Settings s(RecordStream().Record(
        kFontList, Join({FontEntry(0x2078, "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9"),
                         FontEntry(0x2350, "Times New Roman"), FontEntry(7, "abc\x82\xA0"), FontEntry(8, "")})));
    EXPECT_EQ(s.Read(),
              (Lines{"104 Font key=0x00002078 flags=0x00001000 codes=[0x826C 0x8272 0x0020 0x96BE 0x92A9] count=5 "
                     "charSet=0x13A40000",
                     "104 Font key=0x00002350 flags=0x00001000 codes=[0x0054 0x0069 0x006D 0x0065 0x0073 0x0020 "
                     "0x004E 0x0065 0x0077 0x0020 0x0052 0x006F 0x006D 0x0061 0x006E] count=15 charSet=0x13A40000",
                     "104 Font key=0x00000007 flags=0x00001000 codes=[0x0061 0x0062 0x0063 0x82A0] count=4 "
                     "charSet=0x13A40000",
                     "104 Font key=0x00000008 flags=0x00001000 codes=[] count=0 charSet=0x13A40000"}));
    EXPECT_EQ(s.doc().fonts.keys.count, 4);
    // Four keys leave room for at least one more entry; the test of the refused table relies on
    // this spare place.
    EXPECT_GE(s.doc().fonts.keys.capacity, 5u);
    EXPECT_EQ((std::vector<uint32_t>(s.doc().fonts.keys.entries, s.doc().fonts.keys.entries + 4)),
              (std::vector<uint32_t>{0x2078, 0x2350, 7, 8}));
}

// A name of 32 bytes has no terminator; a lead byte in its last byte has
// no trail inside the field and ends the name.
TEST(DocumentSettings, FontNameFillingItsField) {
    const std::string full(32, 'x');
    // 31 single-byte characters and then a lead byte in the last place of the field.
    std::string cut(31, 'y');
    cut += '\x82';
    Settings s(RecordStream().Record(kFontList, Join({FontEntry(1, full), FontEntry(2, cut)})));
    s.Read();
    const Lines fonts = s.t().recorder().Only({104});
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_NE(fonts[0].find("count=32 "), std::string::npos);
    EXPECT_NE(fonts[1].find("count=31 "), std::string::npos);
    // A lead byte joined with whatever lies behind the field would print as a code of the form
    // 0x82xx.
    EXPECT_EQ(fonts[1].find("0x82"), std::string::npos);
}

TEST(DocumentSettings, OnlyWholeFontEntriesAndLaterListsReplaceEarlierKeys) {
    Bytes partial = Join({FontEntry(1, "a"), FontEntry(2, "b"), FontEntry(3, "c")});
    partial.resize(64 * 2 + 40);  // the third entry is cut short
    Settings s(
        RecordStream()
            .Record(kFontList, Join({FontEntry(9, "z"), FontEntry(9, "z"), FontEntry(9, "z"), FontEntry(9, "z")}))
            .Record(kFontList, partial));
    s.Read();
    // Four from the first list, where the repeated number 9 is reported each time, and two from
    // the second: 168 bytes hold two entries of 64 and a rest of 40 that is ignored.
    EXPECT_EQ(s.t().recorder().Only({104}).size(), 6u);
    // The second list starts the table afresh rather than adding to the four earlier keys.
    EXPECT_EQ(s.doc().fonts.keys.count, 2);
    EXPECT_EQ(s.doc().fonts.keys.entries[0], 1u);
    EXPECT_EQ(s.doc().fonts.keys.entries[1], 2u);
}

TEST(DocumentSettings, EmptyFontListStillMakesTheTable) {
    // 63 bytes are one short of an entry: no font is reported, yet the table is allocated with a
    // count of 0.
    Settings s(RecordStream().Record(kFontList, Bytes(63, 0)));
    EXPECT_TRUE(s.Read().empty());
    EXPECT_NE(s.doc().fonts.keys.handle, 0u);
    EXPECT_EQ(s.doc().fonts.keys.count, 0);
}

// Without the table's memory the fonts are still reported; the table
// stays empty (or keeps its old size and holds what fits).
TEST(DocumentSettings, FontKeyTableRefusedByTheHost) {
    {
        Settings s(RecordStream().Record(kFontList, Join({FontEntry(1, "a"), FontEntry(2, "b")})));
        s.Read();  // the work buffer is made here
        s.t().recorder().Clear();
        // Frees the key table of the first read, so the second read has to allocate it again. The
        // work buffer already exists and is reused, which makes the table the very next request.
        ich6::ReleaseDocState(s.doc());
        // Counting starts at this call, so 1 refuses the next request; 0 further down lifts the
        // refusal.
        Ich6MemFailAt(1);  // the table's allocation
        s.Read();
        Ich6MemFailAt(0);
        EXPECT_EQ(s.t().recorder().Only({104}).size(), 2u);
        EXPECT_EQ(s.doc().fonts.keys.handle, 0u);
        EXPECT_EQ(s.doc().fonts.keys.count, 0);
    }
    {
        // The first list holds one font and gets a table for two, one place being spare. The
        // second list has three and needs the resize that is to be refused.
        Settings s(RecordStream()
                       .Record(kFontList, FontEntry(1, "a"))
                       .Record(kFontList, Join({FontEntry(4, "d"), FontEntry(5, "e"), FontEntry(6, "f")})));
        // First the work buffer for header, body, header; then the table;
        // then the work buffer for the larger body; then the table's resize.
        uint64_t requests = 0;
        {
            Settings probe(RecordStream()
                               .Record(kFontList, FontEntry(1, "a"))
                               .Record(kFontList, Join({FontEntry(4, "d"), FontEntry(5, "e"), FontEntry(6, "f")})));
            // Reset after the probe is set up, so that only the requests made while reading are
            // counted.
            Ich6MemResetCounters();
            probe.Read();
            const Ich6MemStats st = Ich6MemGetStats();
            requests = st.allocations + st.reallocations;
        }
        // s reads the same stream as the probe and so makes the same series of requests; refusing
        // the one with the probe's total hits the last of them.
        Ich6MemFailAt(requests);  // the last request: the table's resize
        s.Read();
        Ich6MemFailAt(0);
        // One font from the first list and three from the second: a failed resize does not
        // suppress a report.
        EXPECT_EQ(s.t().recorder().Only({104}).size(), 4u);
        EXPECT_EQ(s.doc().fonts.keys.capacity, 2u);
        // Keys 4 and 5 replace the old content and fill the two places; 6 does not fit and is
        // dropped.
        EXPECT_EQ(s.doc().fonts.keys.count, 2);
        EXPECT_EQ(s.doc().fonts.keys.entries[0], 4u);
        EXPECT_EQ(s.doc().fonts.keys.entries[1], 5u);
    }
}

// 32 position bytes, the count at offset 32 and one zero byte. Give at most 32 stops: more would
// run into the count. The count is separate from the list so that a test can make the two
// disagree.
Bytes TabBody(std::initializer_list<uint8_t> stops, uint8_t count) {
    Bytes b(34, 0);
    size_t i = 0;
    for (uint8_t v : stops) b[i++] = v;
    b[32] = count;
    return b;
}

// Each byte is the stop's own position: the documents hold 7, 15, 23, ...
TEST(DocumentSettings, TabStops) {
    struct Case {
        const char* name;
        Bytes body;
        std::vector<uint32_t> positions;
    } cases[] = {
        {"three", TabBody({10, 20, 30}, 3), {10, 20, 30}},
        {"none", TabBody({10, 20, 30}, 0), {}},
        {"count above 32 stops at the field's end", TabBody({1, 2, 3}, 40), {1, 2, 3}},
        {"body without the count", Bytes{5, 6, 7}, {}},
    };
    for (const Case& c : cases) {
        Settings s(RecordStream().Record(kTabStops, c.body));
        const Lines lines = s.Read();
        ASSERT_GE(lines.size(), 2u) << c.name;
        // The calls of class 21 and class 23 enclose the stops and are made even when there are
        // none.
        EXPECT_EQ(lines.front(), "141 Property class=21 a=0 b=0 zero=0") << c.name;
        EXPECT_EQ(lines.back(), "141 Property class=23 a=0 b=0 zero=0") << c.name;
        Lines tabs = s.t().recorder().Only({4});
        // Compared by name, so the text must be changed together with the case above. A count of
        // 40 yields the field's 32 stops; the 29 after the first three are at position 0 and are
        // cut off before the comparison.
        if (std::string(c.name) == "count above 32 stops at the field's end") {
            ASSERT_EQ(tabs.size(), 32u);
            tabs.resize(3);
        }
        Lines expected;
        for (uint32_t p : c.positions)
            expected.push_back("4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=" + std::to_string(p) + "}");
        EXPECT_EQ(tabs, expected) << c.name;
    }
}

// Records of other tags, header/footer records among them, change nothing.
TEST(DocumentSettings, OtherRecordsAreSteppedOver) {
    // The tab stops come last, so their calls show that the walk landed exactly on the next header
    // after bodies of 20, 300 and 0 bytes.
    Settings s(RecordStream()
                   .Record(0x306A, Bytes(20, 0x05))
                   .Record(0x1234, Bytes(300, 0x61))
                   .Record(0x3001, {})
                   .Record(kTabStops, TabBody({9}, 1)));
    EXPECT_EQ(s.Read(), (Lines{"141 Property class=21 a=0 b=0 zero=0",
                               "4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=9}",
                               "141 Property class=23 a=0 b=0 zero=0"}));
}

// Fields past the end of a short body read as 0; nothing behind the body
// (here the next record) is taken for them.
TEST(DocumentSettings, ShortBodiesReadAsZero) {
    Bytes page = PageLayoutBody(11880, 8400, 1200, 1200, 1200, 1200);
    // Six bytes keep offsets 2 to 5, which hold those two values; the four margins then have to
    // read as 0.
    page.resize(6);  // page values 1 and 2 only
    Bytes style = DefaultStyle{}.body();
    style.resize(20);  // no distances and no fonts
    // The 0xFF filler makes a read past the style's end visible: font numbers or distances taken
    // from it would not be 0.
    Settings s(RecordStream().Record(kPageLayout, page).Record(kDefaultStyle, style).Record(0x7777, Bytes(40, 0xFF)));
    s.Read();
    EXPECT_EQ(s.t().recorder().Only({141})[0], "141 Property class=34 a=16837 b=11905 zero=0");
    EXPECT_EQ(s.t().recorder().Only({141})[1], "141 Property class=37 a=0 b=0 zero=0");
    EXPECT_EQ(s.doc().settings.storedDistance[0], 0u);
    EXPECT_EQ(s.doc().fonts.styles.rows[1], 0u);
}

// The walk never reads past the directory entry's length and always ends.
TEST(DocumentSettings, RecordLengthsThatDoNotAddUp) {
    const Lines tab9 = {"141 Property class=21 a=0 b=0 zero=0",
                        "4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=9}",
                        "141 Property class=23 a=0 b=0 zero=0"};
    const Lines bad = {"20 Inconsistency what=9"};
    // Takes its first list by value, so tab9 and bad can be reused by several cases.
    auto concat = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The length field counts the 6-byte header, so 6 is the smallest valid value and means an
    // empty body. With less the walk could not move on past the header, so it reports the
    // inconsistency and stops. For a length of 1000 the report comes before the tab stops, because
    // the record is cut first and then handled. Three bytes left after a record cannot hold a
    // header and are reported last.
    struct Case {
        const char* name;
        RecordStream stream;
        Lines expected;
    } cases[] = {
        {"length 0 ends the walk",
         RecordStream().Record(kTabStops, TabBody({9}, 1)).RawRecord(kTabStops, 0, TabBody({9}, 1)), concat(tab9, bad)},
        {"length 5 ends the walk", RecordStream().RawRecord(kTabStops, 5, TabBody({9}, 1)), bad},
        {"length 6 is an empty body", RecordStream().RawRecord(kTabStops, 6, {}).Record(kTabStops, TabBody({9}, 1)),
         concat({"141 Property class=21 a=0 b=0 zero=0", "141 Property class=23 a=0 b=0 zero=0"}, tab9)},
        // The record is cut at the end of the stream and handled as far as it goes.
        {"longer than what remains", RecordStream().RawRecord(kTabStops, 1000, TabBody({9}, 1)), concat(bad, tab9)},
        {"a tail too short for a header", RecordStream().Record(kTabStops, TabBody({9}, 1)).Raw({0x61, 0x30, 9}),
         concat(tab9, bad)},
    };
    for (const Case& c : cases) {
        Settings s(c.stream);
        EXPECT_EQ(s.Read(), c.expected) << c.name;
    }
}

TEST(DocumentSettings, MissingOrEmptyStream) {
    const RecordStream rs = RecordStream().Record(kTabStops, TabBody({9}, 1));
    // Four bytes are the stream's own header, so none of these lengths leaves room for a record.
    // Unlike a short tail after a record, this is not reported as an inconsistency.
    for (uint32_t length : {0u, 1u, 3u, 4u}) {
        Settings s(rs);
        s.SetLength(length);
        EXPECT_TRUE(s.Read().empty()) << length;
    }
    Settings s(rs);
    // The bytes and the length stay valid; what is missing is a directory entry of the settings
    // type.
    s.doc().dir.entries[0].type = ich6::kStyleStream;  // no type-0 entry
    EXPECT_TRUE(s.Read().empty());
}

// Index blocks inside the stream: inside a body that is read, inside one
// that is stepped over, across a record header, and right where a record
// ends.
TEST(DocumentSettings, SkipListedBlocksInsideTheStream) {
    // The stream starts at 1000; block 2 is 1024..1535 and block 3 1536..2047.
    struct Case {
        const char* name;
        uint32_t pad;  // body length of a stepped-over record before the tab stops
        // Numbers of 512-byte blocks the reader has to jump over. With pad 10 the tab header
        // starts at 1020: four of its bytes lie before 1024, and the last two follow at 1536, or
        // at 2048 when blocks 2 and 3 are both skipped. With pad 4 the header ends at 1020 and the
        // break falls after four bytes of the body.
        std::vector<uint32_t> skipped;
    } cases[] = {
        {"inside the tab stop body", 4, {2}},
        {"inside a stepped-over body", 100, {2}},
        {"two inside a stepped-over body", 600, {2, 3}},
        {"across the tab stop header", 10, {2}},
        {"two across the tab stop header", 10, {2, 3}},
        {"where the tab stop header ends", 8, {2}},
        {"where the first record ends", 14, {2}},
    };
    // Stream header 4 + record header 6 + pad: the tab record starts at
    // 1000 + 10 + pad: with pad 10 its header runs across 1024, with pad 8
    // it ends there, and with pad 14 the first record ends there.
    for (const Case& c : cases) {
        // The skipped blocks change where the bytes lie, not the stream itself, so each case
        // expects the same four calls.
        Settings s(RecordStream().Record(0x7777, Bytes(c.pad, 0x41)).Record(kTabStops, TabBody({9, 17}, 2)), c.skipped);
        EXPECT_EQ(s.Read(), (Lines{"141 Property class=21 a=0 b=0 zero=0",
                                   "4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=9}",
                                   "4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=17}",
                                   "141 Property class=23 a=0 b=0 zero=0"}))
            << c.name;
    }
}

}  // namespace

namespace {

// ---- the real documents -----------------------------------------------------

// The whole trace of a real document, or nothing when it is absent.
bool TraceOfSample(const char* file, Lines* lines) {
    const std::string path = std::string(ICH6_SAMPLES_DIR) + "/" + file;
    std::string error;
    auto stream = ich6::host::FileStream::Open(path, &error);
    // A file that cannot be opened leaves *lines as it was, and the caller skips its test.
    if (stream == nullptr) return false;
    ich6::test::Recorder recorder;
    ich6::host::DriverOptions options;
    // Puts a bound on the run: a filter that never reports its end makes the test fail instead of
    // hang.
    options.maxReadCalls = 1000;
    const ich6::host::DriveResult r =
        ich6::host::Drive(ich6::test::LinkedFilterApi(), stream->host(), recorder, options);
    EXPECT_TRUE(r.ended) << file;
    *lines = recorder.lines();
    return true;
}

// Keeps lines that begin with the prefix. End the prefix with a space: "4" alone would also match
// "49 Open" and "4 TabStop" alike, and "class=3" would match class=34 and class=37.
Lines Matching(const Lines& lines, const std::string& prefix) {
    Lines out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

class RealDocument : public ::testing::TestWithParam<const char*> {};

TEST_P(RealDocument, ReportsItsSettings) {
    Lines lines;
    if (!TraceOfSample(GetParam(), &lines)) GTEST_SKIP() << "real documents absent";
    // A4, 297 x 210 mm, with 30 mm margins: on the page and in both defaults.
    const Lines page = {"141 Property class=34 a=16837 b=11905 zero=0", "141 Property class=37 a=1700 b=1700 zero=0",
                        "141 Property class=20 a=1700 b=1700 zero=0"};
    const Lines pageCalls = Matching(lines, "141 Property class=34 ");
    // Once for the page record and once in each of the two definitions.
    EXPECT_EQ(pageCalls.size(), 3u);
    for (const std::string& l : pageCalls) EXPECT_EQ(l, page[0]);
    // Looks for the three page calls as one unbroken run, in this order.
    auto at = std::search(lines.begin(), lines.end(), page.begin(), page.end());
    EXPECT_NE(at, lines.end());

    // The default style: definition A (with the line spacing) and B.
    const Lines opens = Matching(lines, "49 Open tag=0xA008001C ");
    // Asserted, since the elements are used right after it.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0],
              "49 Open tag=0xA008001C key=0x00000000 block={size=28 key=0x00000000 kind=1 zero1=0 zero2=0 "
              "baseKey=0xFFFFFFFF none=0xFFFFFFFF}");
    EXPECT_EQ(opens[1],
              "49 Open tag=0xA008001C key=0x0000FFFF block={size=28 key=0x0000FFFF kind=0 zero1=0 zero2=0 "
              "baseKey=0xFFFFFFFF none=0xFFFFFFFF}");
    // One element, because only definition A carries the line spacing.
    EXPECT_EQ(Matching(lines, "141 Property class=14 "), Lines{"141 Property class=14 a=514 b=334 zero=0"});
    EXPECT_EQ(Matching(lines, "99 ParagraphValues code=103 "),
              (Lines{"99 ParagraphValues code=103 a=40 b=0 c=0", "99 ParagraphValues code=103 a=40 b=0 c=0"}));
    EXPECT_EQ(Matching(lines, "141 Property class=9 ").size(), 2u);
    // 209 is what a stored 148 converts to: 148 * 1440 / 1016 = 209.8, cut.
    EXPECT_EQ(Matching(lines, "141 Property class=9 ")[0], "141 Property class=9 a=209 b=0 zero=0");

    // Two fonts, as the document's own codes: ＭＳ 明朝 and Times New Roman.
    EXPECT_EQ(Matching(lines, "104 Font "),
              (Lines{"104 Font key=0x00002078 flags=0x00001000 codes=[0x826C 0x8272 0x0020 0x96BE 0x92A9] count=5 "
                     "charSet=0x13A40000",
                     "104 Font key=0x00002350 flags=0x00001000 codes=[0x0054 0x0069 0x006D 0x0065 0x0073 0x0020 "
                     "0x004E 0x0065 0x0077 0x0020 0x0052 0x006F 0x006D 0x0061 0x006E] count=15 charSet=0x13A40000"}));

    // 32 tab stops, one every 8 columns: 7, 15, ..., 255.
    const Lines tabs = Matching(lines, "4 TabStop ");
    ASSERT_EQ(tabs.size(), 32u);
    // The last position, 8 * 31 + 7 = 255, is the highest a single byte can hold.
    for (size_t i = 0; i < tabs.size(); ++i)
        EXPECT_EQ(tabs[i],
                  "4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=" + std::to_string(8 * i + 7) + "}");
    // Call 20 reports record lengths that do not add up; none may occur in these documents.
    EXPECT_TRUE(Matching(lines, "20 ").empty());
}

INSTANTIATE_TEST_SUITE_P(Samples, RealDocument,
                         ::testing::Values("ver5_taro2016_basic.jaw", "ver6_taro2016_basic.jbw",
                                           "ver5_taro2016_temp.jtw", "ver6_taro2016_temp.juw"));

}  // namespace

namespace {

// ---- documents made by the writer -----------------------------------------

namespace w = ich6::writer;

// The calls of the layout stage: everything up to its step mark.
Lines LayoutCalls(const w::Built& built) {
    // Runs the whole filter over the built file, not just the settings reader, so the directory
    // and the skip list written by the writer are exercised too.
    ich6::host::BufferStream stream(built.bytes);
    ich6::test::Recorder recorder;
    const ich6::host::DriveResult r = ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, {});
    EXPECT_TRUE(r.ended);
    Lines out;
    for (const std::string& l : recorder.lines()) {
        // Later stages are not compared. If the mark never came, their calls would stay in the
        // list and the comparison would fail.
        if (l == "5 Mark mark=9 zero=0") break;
        // Calls 18 and 142 are left out, so the comparison says nothing about them.
        if (l.rfind("18 ", 0) != 0 && l.rfind("142 ", 0) != 0) out.push_back(l);
    }
    return out;
}

// True when an index block (a skip-listed file block) lies inside the
// stream of the given type.
bool IndexBlockInside(const w::Built& built, uint16_t type, uint32_t blockSize) {
    for (const w::StreamPlacement& p : built.report.streams) {
        if (p.type != type) continue;
        // The stream's length leaves out index blocks, so its extent in the file grows by a block
        // for each one inside it; adding the whole list gives the upper limit. The 64-bit products
        // cannot overflow.
        const uint64_t end = p.abs_offset + p.length + uint64_t{blockSize} * built.report.skip_list.size();
        // A block that begins exactly at the stream's offset does not count, since no byte of the
        // stream lies before it.
        for (uint32_t b : built.report.skip_list)
            if (uint64_t{b} * blockSize > p.abs_offset && uint64_t{b} * blockSize < end) return true;
    }
    return false;
}

struct WriterCase {
    uint16_t version;
    bool guardRecords;  // false: record headers may run across index blocks
};

class WriterSettings : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterSettings, EveryRecordKindAcrossIndexBlocks) {
    w::Document doc;
    doc.layout().version = GetParam().version;
    doc.layout().index.every = 3;
    doc.layout().guard_records = GetParam().guardRecords;
    w::RecordStream& st = doc.settings();
    // Removes the records the document may start with, because the full list of calls is compared
    // below.
    st.Clear();
    // Six different lengths, so that swapped fields show: 257 and 182 mm go to class 34 as 14570
    // and 10318, 20 and 25 mm to class 20 as 1133 and 1417, and 15 and 10 mm to class 37 as 850
    // and 566.
    st.Add(w::kTagPageLayout,
           w::PageLayout{{w::Mm(257), w::Mm(182), w::Mm(20), w::Mm(25), w::Mm(15), w::Mm(10)}}.Encode());
    st.Add(0x3081, Bytes(700, 0x41));  // a record the settings ignore, spanning an index block
    w::DefaultStyle style;
    style.code103 = 81;
    style.code14 = 8419;
    style.code9 = 39;
    // Neither the distance nor the four fonts lead to a call, so the expected list has no line for
    // them.
    style.distance1 = 400;
    style.fonts = {3, 4, 5, 6};
    st.Add(w::kTagDefaultStyle, style.Encode());
    w::PageLine pageLine;
    st.Add(w::kTagPageLine, pageLine.Encode());  // read by the header/footer pass, not here
    std::vector<w::Font> fonts;
    // Twenty entries of 64 bytes make a body of 1280 bytes, longer than two blocks of 512.
    for (uint16_t i = 0; i < 20; ++i) fonts.push_back({static_cast<uint16_t>(3 + i), w::FontName("明朝")});
    st.Add(w::kTagFontList, w::FontList{fonts}.Encode());
    // With -1 in place of a count, the three stops listed are the ones expected.
    st.Add(w::kTagTabStops, w::TabStops{{8, 16, 24}, -1}.Encode());
    const w::Built built = doc.Build();
    // Makes sure the layout really puts an index block into the settings; without one the
    // comparison below would pass and prove nothing about crossing it.
    ASSERT_TRUE(IndexBlockInside(built, ich6::kSettingsStream, 512));

    const Lines page = {"141 Property class=34 a=14570 b=10318 zero=0", "141 Property class=37 a=850 b=566 zero=0",
                        "141 Property class=20 a=1133 b=1417 zero=0"};
    Lines expected = page;
    for (const char* key : {"0x00000000", "0x0000FFFF"}) {
        const bool a = std::string(key) == "0x00000000";
        expected.push_back(
            "51 StyleName name=[0x0020] charSet=0x13A40000 length=1 tail={zero2=0 "
            "baseKey=0xFFFFFFFF none=0xFFFFFFFF}");
        expected.push_back(std::string("49 Open tag=0xA008001C key=") + key + " block={size=28 key=" + key +
                           " kind=" + (a ? "1" : "0") + " zero1=0 zero2=0 baseKey=0xFFFFFFFF none=0xFFFFFFFF}");
        expected.push_back("90 CharSet charSet=0x13A40000");
        expected.push_back("88 Colour which=1 colour=0x00000000");
        expected.push_back("89 StyleSetup one=1 zero=0");
        if (a) expected.push_back("141 Property class=14 a=514 b=11932 zero=0");
        expected.push_back("99 ParagraphValues code=103 a=40 b=0 c=0");
        expected.push_back("141 Property class=9 a=55 b=0 zero=0");
        expected.insert(expected.end(), page.begin(), page.end());
        expected.push_back("50 Close tag=0xA008001C key=0xFFFFFFFF");
    }
    // Numbers 3 to 22 in list order, printed in hexadecimal, so the last key is 0x00000016.
    for (uint16_t i = 0; i < 20; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "104 Font key=0x%08X flags=0x00001000 codes=[0x96BE 0x92A9] count=2 charSet=0x13A40000", 3 + i);
        expected.push_back(line);
    }
    expected.push_back("141 Property class=21 a=0 b=0 zero=0");
    for (int p : {8, 16, 24})
        expected.push_back("4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=" + std::to_string(p) + "}");
    expected.push_back("141 Property class=23 a=0 b=0 zero=0");
    // The same calls are expected whether or not record headers run across index blocks.
    EXPECT_EQ(LayoutCalls(built), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WriterSettings,
                         ::testing::Values(WriterCase{2, true}, WriterCase{3, true}, WriterCase{2, false},
                                           WriterCase{3, false}),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                             // The name is built from letters and digits because googletest
                             // accepts only those and underscores, and it must differ for each
                             // case.
                             return "Version" + std::to_string(info.param.version) +
                                    (info.param.guardRecords ? "HeadersClear" : "HeadersAcross");
                         });

}  // namespace
