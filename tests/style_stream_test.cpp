// The style stream: every style of the style list as a style definition
// with its property calls and its style font table row; the walk that steps
// over the other records, index blocks included; and the layout stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "driver/driver.h"
#include "hostkit/driver.h"
#include "hostkit/streams.h"
#include "ich6.h"
#include "layout/layout.h"
#include "support/layout_stream.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "support/test_instance.h"
#include "writer/document.h"

namespace {

using ich6::test::Bytes;
using ich6::test::PutLe16;
using ich6::test::PutLe32;
using ich6::test::RecordStream;
using ich6::test::TestInstance;
using Lines = std::vector<std::string>;

constexpr uint16_t kStyleList = 0x4011;

struct StyleEntry {
    uint16_t spacing = 0, spacingLength = 0;
    uint8_t a = 0, b = 0, c = 0, align = 0xFF, code103 = 0;
    uint16_t code9 = 0;
    uint8_t flag84 = 0, flag812 = 0, colour = 7, bits = 0;
    uint16_t fonts[4] = {0, 0, 0, 0};
    Bytes bytes() const {
        Bytes e(128, 0);
        PutLe16(e, 34, spacing);
        PutLe16(e, 36, spacingLength);
        e[38] = a;
        e[39] = b;
        e[41] = c;
        e[42] = align;
        e[45] = code103;
        PutLe16(e, 46, code9);
        e[50] = flag84;
        e[51] = flag812;
        e[54] = colour;
        e[58] = bits;
        for (int i = 0; i < 4; ++i) PutLe16(e, 66 + 2 * i, fonts[i]);
        return e;
    }
};

// A style list body; `count` defaults to the number of entries given.
Bytes StyleList(const std::vector<StyleEntry>& entries, int64_t count = -1) {
    const uint32_t c = count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count);
    Bytes body(40 + 2 * entries.size(), 0);
    PutLe32(body, 30, c);
    for (const StyleEntry& e : entries) {
        const Bytes b = e.bytes();
        body.insert(body.end(), b.begin(), b.end());
    }
    return body;
}

class Styles {
public:
    explicit Styles(const RecordStream& rs, std::vector<uint32_t> skipped = {}, uint32_t start = 1000)
        : laid_(ich6::test::LayOut(rs.bytes(), start, 512, skipped)), t_(laid_.file) {
        t_.sd().charSetId = ICH6_CS_SHIFT_JIS;
        ich6::test::Install(t_, ich6::MainDoc(t_.sd()), ich6::kStyleStream, laid_, rs.size());
    }
    // Row 0, as definition A of the settings stream leaves it.
    void BaseRow() { ich6::AppendStyleFontRow(doc().fonts, 10, 11, 12, 13, ich6::KeyBase(t_.sd()), t_.sd()); }
    void AsSubDocument(uint16_t index) {
        t_.sd().save.StreamFlags = ich6::kInSubDocument;
        t_.sd().save.objectIndex = index;
        ich6::SubDoc(t_.sd()) = ich6::MainDoc(t_.sd());
        ich6::MainDoc(t_.sd()).dir.entryCount = 0;
        sub_ = true;
    }
    ich6::DocState& doc() { return sub_ ? ich6::SubDoc(t_.sd()) : ich6::MainDoc(t_.sd()); }
    Lines Read() {
        ich6::ReadStyleStream(doc(), t_.sd());
        return t_.recorder().lines();
    }
    std::vector<uint32_t> Row(uint32_t i) {
        const uint32_t* r = doc().fonts.styles.rows + 5 * i;
        return std::vector<uint32_t>(r, r + 5);
    }
    TestInstance& t() { return t_; }

private:
    ich6::test::LaidOutStream laid_;
    TestInstance t_;
    bool sub_ = false;
};

std::string OpenLine(uint32_t key, uint32_t base) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "49 Open tag=0xA008001C key=0x%08X block={size=28 key=0x%08X kind=1 zero1=0 zero2=0 "
                  "baseKey=0x%08X none=0xFFFFFFFF}",
                  key, key, base);
    return buf;
}

TEST(StyleStream, ThreeStylesOfTheMainDocument) {
    StyleEntry first;
    first.fonts[0] = 20;
    first.fonts[1] = 0x0101;  // reserved: row 0's font
    first.fonts[2] = 22;
    first.fonts[3] = 0xFFFE;  // reserved
    Styles s(RecordStream().Record(kStyleList, StyleList({first, StyleEntry{}, StyleEntry{}})));
    s.BaseRow();
    s.Read();
    EXPECT_EQ(s.t().recorder().Only({49}), (Lines{OpenLine(1, 0), OpenLine(2, 0), OpenLine(3, 0)}));
    EXPECT_EQ(s.t().recorder().Only({51})[0],
              "51 StyleName name=[0x0020] charSet=0x13A40000 length=1 tail={zero2=0 baseKey=0x00000000 "
              "none=0xFFFFFFFF}");
    EXPECT_EQ(s.t().recorder().Only({50}).size(), 3u);
    EXPECT_EQ(s.t().sd().save.styleFontCount, 4u);
    EXPECT_EQ(s.Row(1), (std::vector<uint32_t>{1, 20, 11, 22, 13}));
    EXPECT_EQ(s.Row(3), (std::vector<uint32_t>{3, 10, 11, 12, 13}));  // font numbers 0: row 0's
}

TEST(StyleStream, KeysInsideTheSubDocumentOfObjectOne) {
    StyleEntry e;
    e.fonts[0] = 5;
    Styles s(RecordStream().Record(kStyleList, StyleList({e, e, e})));
    s.AsSubDocument(1);
    s.BaseRow();
    s.Read();
    EXPECT_EQ(s.t().recorder().Only({49}), (Lines{OpenLine(0x80010001, 0x80010000), OpenLine(0x80010002, 0x80010000),
                                                  OpenLine(0x80010003, 0x80010000)}));
    EXPECT_EQ(s.Row(1)[0], 0x80010001u);
    EXPECT_EQ(s.Row(1)[1], 0x80010005u);
}

TEST(StyleStream, EveryPropertyOfOneStyleInOrder) {
    StyleEntry e;
    e.spacing = 7;
    e.spacingLength = 400;
    e.a = 0xFE;
    e.b = 10;
    e.align = 8;
    e.code103 = 81;
    e.code9 = 8419;
    e.flag84 = 1;
    e.flag812 = 2;
    e.colour = 3;
    e.bits = 3;
    Styles s(RecordStream().Record(kStyleList, StyleList({e})));
    s.BaseRow();
    EXPECT_EQ(s.Read(),
              (Lines{"51 StyleName name=[0x0020] charSet=0x13A40000 length=1 tail={zero2=0 "
                     "baseKey=0x00000000 none=0xFFFFFFFF}",
                     OpenLine(1, 0), "90 CharSet charSet=0x13A40000", "141 Property class=14 a=515 b=566 zero=0",
                     "99 ParagraphValues code=104 a=5 b=0 c=6", "141 Property class=12 a=2 b=0 zero=0",
                     "99 ParagraphValues code=103 a=40 b=0 c=0", "141 Property class=9 a=11932 b=0 zero=0",
                     "141 Property class=8 a=4 b=1 zero=0", "141 Property class=8 a=12 b=1 zero=0",
                     "88 Colour which=0 colour=0x00FF00FF", "141 Property class=8 a=2 b=1 zero=0",
                     "141 Property class=8 a=3 b=1 zero=0", "50 Close tag=0xA008001C key=0xFFFFFFFF"}));
}

// The calls each table picks; 103 and 9 are made for every style.
TEST(StyleStream, PropertyTables) {
    const std::string always1 = "99 ParagraphValues code=103 a=0 b=0 c=0";
    const std::string always2 = "141 Property class=9 a=0 b=0 zero=0";
    struct Case {
        const char* name;
        StyleEntry e;
        Lines extra;  // besides the two calls made always
    } cases[] = {
        {"spacing 1", {.spacing = 1}, {"141 Property class=14 a=517 b=180 zero=0"}},
        {"spacing 2", {.spacing = 2}, {"141 Property class=14 a=517 b=160 zero=0"}},
        {"spacing 3", {.spacing = 3}, {"141 Property class=14 a=517 b=120 zero=0"}},
        {"spacing 4", {.spacing = 4}, {"141 Property class=14 a=517 b=80 zero=0"}},
        {"spacing 5", {.spacing = 5}, {"141 Property class=14 a=517 b=60 zero=0"}},
        {"spacing 6", {.spacing = 6}, {}},
        {"spacing 8", {.spacing = 8}, {}},
        {"indent A alone", {.a = 2}, {"99 ParagraphValues code=104 a=0 b=0 c=127"}},
        {"indent C alone", {.c = 9}, {"99 ParagraphValues code=104 a=0 b=4 c=0"}},
        {"no indent", {}, {}},
        {"align 0", {.align = 0}, {"141 Property class=12 a=1 b=0 zero=0"}},
        {"align 4", {.align = 4}, {"141 Property class=12 a=3 b=0 zero=0"}},
        {"align 1", {.align = 1}, {}},
        {"colour 0", {.colour = 0}, {"88 Colour which=0 colour=0x00000000"}},
        {"colour 1", {.colour = 1}, {"88 Colour which=0 colour=0x00FF0000"}},
        {"colour 2", {.colour = 2}, {"88 Colour which=0 colour=0x000000FF"}},
        {"colour 4", {.colour = 4}, {"88 Colour which=0 colour=0x0000FF00"}},
        {"colour 5", {.colour = 5}, {"88 Colour which=0 colour=0x00FFFF00"}},
        {"colour 6", {.colour = 6}, {"88 Colour which=0 colour=0x0000FFFF"}},
        {"colour 200", {.colour = 200}, {}},
        {"bit 1 alone", {.bits = 2}, {"141 Property class=8 a=3 b=1 zero=0"}},
    };
    for (const Case& c : cases) {
        Styles s(RecordStream().Record(kStyleList, StyleList({c.e})));
        s.BaseRow();
        s.Read();
        Lines got = s.t().recorder().Only({88, 99, 141});
        got.erase(std::remove(got.begin(), got.end(), always1), got.end());
        got.erase(std::remove(got.begin(), got.end(), always2), got.end());
        EXPECT_EQ(got, c.extra) << c.name;
        const Lines all = s.t().recorder().lines();
        EXPECT_EQ(std::count(all.begin(), all.end(), always1), 1) << c.name;
        EXPECT_EQ(std::count(all.begin(), all.end(), always2), 1) << c.name;
    }
}

TEST(StyleStream, EmptyListThenAnotherOne) {
    Styles s(RecordStream().Record(kStyleList, StyleList({})).Record(kStyleList, StyleList({StyleEntry{}})));
    s.BaseRow();
    s.Read();
    EXPECT_EQ(s.t().recorder().Only({49}), Lines{OpenLine(1, 0)});
}

// Only entries wholly inside the body are reported, whatever the count says.
TEST(StyleStream, CountLargerThanTheBody) {
    Bytes body = StyleList({StyleEntry{}, StyleEntry{}, StyleEntry{}}, 5);
    body.resize(body.size() - 1);  // the third entry lacks its last byte
    for (uint32_t count : {5u, 0xFFFFFFFFu}) {
        PutLe32(body, 30, count);
        Styles s(RecordStream().Record(kStyleList, body));
        s.BaseRow();
        s.Read();
        // Entries start at 40 + 2 x count: with 5, at 50, and two of them fit;
        // with the huge count they start far behind the body.
        EXPECT_EQ(s.t().recorder().Only({49}).size(), count == 5 ? 2u : 0u) << count;
    }
    Styles s(RecordStream().Record(kStyleList, Bytes(33, 0)));  // not even a whole count
    EXPECT_TRUE(s.Read().empty());
}

// Entry offsets are 16-bit: entries that would end past 64 KiB are not
// reported instead of wrapping round to the start of the body.
TEST(StyleStream, EntriesPastSixtyFourKilobytes) {
    std::vector<StyleEntry> entries(600);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].code103 = static_cast<uint8_t>(2 * (i % 100));
    Styles s(RecordStream().Record(kStyleList, StyleList(entries)));
    s.BaseRow();
    s.Read();
    const Lines opens = s.t().recorder().Only({49});
    // 40 + 2 * 600 = 1240; (65536 - 1240) / 128 = 502 whole entries.
    ASSERT_EQ(opens.size(), 502u);
    EXPECT_EQ(opens.back(), OpenLine(502, 0));
    EXPECT_EQ(s.t().recorder().Only({99}).back(), "99 ParagraphValues code=103 a=1 b=0 c=0");  // entry 501
}

TEST(StyleStream, OtherRecordsAreNotRead) {
    Styles s(RecordStream()
                 .Record(0x4022, Bytes(5000, 0x41))
                 .Record(0x4012, Bytes(3000, 0x42))
                 .Record(kStyleList, StyleList({StyleEntry{}})));
    s.BaseRow();
    s.Read();
    EXPECT_EQ(s.t().recorder().Only({49}), Lines{OpenLine(1, 0)});
    EXPECT_LT(s.t().stream().counters().bytesRead, 400u);
}

// Index blocks inside the stream. The stream starts at 1000; block 2 is
// 1024..1535, block 3 1536..2047. The style list follows a stepped-over
// record whose body is `pad` bytes: its header starts at 1010 + pad.
TEST(StyleStream, SkipListedBlocksInsideTheStream) {
    struct Case {
        const char* name;
        uint32_t pad;
        std::vector<uint32_t> skipped;
    } cases[] = {
        {"inside a stepped-over body", 100, {2}},
        {"two inside a stepped-over body", 700, {2, 3}},
        {"inside the style list", 0, {2}},
        // The stepped-over record's header runs across the index blocks: the
        // header read has stepped over them already, so the body's skip amount
        // must not count them again, whether the header moved the stream
        // 518 bytes or more than 1024.
        {"one across a stepped-over header", 300, {2}},
        {"two across a stepped-over header", 300, {2, 3}},
        {"where a stepped-over record ends", 14, {2}},
    };
    for (const Case& c : cases) {
        RecordStream rs;
        if (c.name == std::string("one across a stepped-over header") ||
            c.name == std::string("two across a stepped-over header")) {
            // A first record with 10 bytes of body puts the second header at 1020.
            rs.Record(0x4012, Bytes(10, 0x43)).Record(0x4022, Bytes(c.pad, 0x44));
        } else {
            rs.Record(0x4012, Bytes(c.pad, 0x44));
        }
        StyleEntry e;
        e.colour = 5;
        rs.Record(kStyleList, StyleList({e, e}));
        rs.Record(0x4023, Bytes(10, 0x45));
        rs.Record(kStyleList, StyleList({e}));
        Styles s(rs, c.skipped);
        s.BaseRow();
        s.Read();
        EXPECT_EQ(s.t().recorder().Only({49}), (Lines{OpenLine(1, 0), OpenLine(2, 0), OpenLine(1, 0)})) << c.name;
        EXPECT_EQ(s.t().recorder().Only({88}).size(), 3u) << c.name;
        EXPECT_TRUE(s.t().recorder().Only({20}).empty()) << c.name;
    }
}

TEST(StyleStream, MissingStreamAndBadLengths) {
    const RecordStream good = RecordStream().Record(kStyleList, StyleList({StyleEntry{}}));
    for (uint32_t length : {0u, 1u, 3u, 4u}) {
        Styles s(good);
        s.doc().dir.entries[0].length = length;
        EXPECT_TRUE(s.Read().empty()) << length;
    }
    {
        Styles s(good);
        s.doc().dir.entries[0].type = ich6::kSettingsStream;
        EXPECT_TRUE(s.Read().empty());
    }
    {
        Styles s(RecordStream().RawRecord(0x4012, 3, {}).Record(kStyleList, StyleList({StyleEntry{}})));
        EXPECT_EQ(s.Read(), Lines{"20 Inconsistency what=9"});
    }
    {
        // A style list running past the stream is cut at its end: only the
        // entries inside the stream count.
        Bytes body = StyleList({StyleEntry{}, StyleEntry{}});
        RecordStream rs;
        rs.RawRecord(kStyleList, static_cast<uint32_t>(body.size() + 6), body);
        Styles s(rs);
        s.doc().dir.entries[0].length -= 1;
        s.BaseRow();
        s.Read();
        EXPECT_EQ(s.t().recorder().Only({20}), Lines{"20 Inconsistency what=9"});
        EXPECT_EQ(s.t().recorder().Only({49}), Lines{OpenLine(1, 0)});
    }
}

// The layout stage: the main document's settings, then its styles, then
// the step is finished.
TEST(LayoutStage, SettingsThenStyles) {
    Bytes defaultStyle(36, 0);
    const RecordStream settings = RecordStream().Record(0x3062, defaultStyle);
    const RecordStream styles = RecordStream().Record(kStyleList, StyleList({StyleEntry{}}));
    const uint32_t styleStart = 1000 + settings.size();
    ich6::test::LaidOutStream laid = ich6::test::LayOut(styles.bytes(), styleStart, 512);
    std::copy(settings.bytes().begin(), settings.bytes().end(), laid.file.begin() + 1000);
    for (bool withStyles : {true, false}) {
        TestInstance t(laid.file);
        ich6::DocState& main = ich6::MainDoc(t.sd());
        ich6::test::LaidOutStream settingsAt = laid;
        settingsAt.start = 1000;
        ich6::test::Install(t, main, ich6::kSettingsStream, settingsAt, settings.size(), 0);
        if (withStyles) ich6::test::Install(t, main, ich6::kStyleStream, laid, styles.size(), 1);
        EXPECT_EQ(ich6::LayoutStage(t.sd()), ich6::kStepFinished);
        EXPECT_EQ(t.sd().save.layoutDone, 1);
        Lines expected = {OpenLine(0, 0xFFFFFFFF),
                          "49 Open tag=0xA008001C key=0x0000FFFF block={size=28 "
                          "key=0x0000FFFF kind=0 zero1=0 zero2=0 baseKey=0xFFFFFFFF "
                          "none=0xFFFFFFFF}"};
        if (withStyles) expected.push_back(OpenLine(1, 0));
        EXPECT_EQ(t.recorder().Only({49}), expected);
        EXPECT_EQ(t.sd().save.styleFontCount, withStyles ? 2u : 1u);
    }
}

}  // namespace

namespace {

// ---- documents made by the writer -----------------------------------------

namespace w = ich6::writer;

// Where the record headers of the stream of the given type, whose bytes
// are `logical`, lie relative to the index blocks (skip-listed file blocks).
struct HeaderPlacement {
    bool across = false;       // a header runs across an index block
    bool rightBehind = false;  // a header or body starts where an index block ends
};
HeaderPlacement PlaceHeaders(const w::Built& built, uint16_t type, const Bytes& logical, uint32_t bs) {
    HeaderPlacement out;
    const std::vector<uint32_t>& skip = built.report.skip_list;
    for (const w::StreamPlacement& p : built.report.streams) {
        if (p.type != type) continue;
        std::vector<uint64_t> phys(logical.size());
        uint64_t pos = p.abs_offset;
        for (size_t i = 0; i < logical.size(); ++i, ++pos) {
            while (pos % bs == 0 && std::find(skip.begin(), skip.end(), pos / bs) != skip.end()) pos += bs;
            phys[i] = pos;
        }
        for (size_t o = 4; o + 6 <= logical.size(); o += ich6::LeU32(logical.data() + o + 2)) {
            if (phys[o + 5] - phys[o] != 5) out.across = true;
            if (phys[o] - phys[o - 1] != 1) out.rightBehind = true;
            if (o + 6 < logical.size() && phys[o + 6] - phys[o + 5] != 1) out.rightBehind = true;
        }
    }
    return out;
}

// Where two traces part, for a readable failure.
std::string FirstDifference(const Lines& a, const Lines& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "line " + std::to_string(i) + ": " + (i < a.size() ? a[i] : "(end)") + " / " +
           (i < b.size() ? b[i] : "(end)");
}

// A style stream whose records index blocks interrupt, with records the
// style list reader steps over before and after the list. The length of the
// record behind the list moves every later header through all positions
// relative to the index blocks, so headers also run across them when the
// writer does not keep them clear.
TEST(WriterStyles, StylesAcrossIndexBlocks) {
    Lines expected;
    const char* spacing[6] = {nullptr,
                              "141 Property class=14 a=517 b=180 zero=0",
                              "141 Property class=14 a=517 b=160 zero=0",
                              "141 Property class=14 a=517 b=120 zero=0",
                              "141 Property class=14 a=517 b=80 zero=0",
                              "141 Property class=14 a=517 b=60 zero=0"};
    const char* colour[6] = {"0x00000000", "0x00FF0000", "0x000000FF", "0x00FF00FF", "0x0000FF00", "0x00FFFF00"};
    for (uint32_t i = 0; i < 6; ++i) {
        expected.push_back(
            "51 StyleName name=[0x0020] charSet=0x13A40000 length=1 tail={zero2=0 "
            "baseKey=0x00000000 none=0xFFFFFFFF}");
        expected.push_back(OpenLine(i + 1, 0));
        expected.push_back("90 CharSet charSet=0x13A40000");
        if (spacing[i] != nullptr) expected.push_back(spacing[i]);
        expected.push_back("99 ParagraphValues code=103 a=" + std::to_string(i) + " b=0 c=0");
        expected.push_back("141 Property class=9 a=396 b=0 zero=0");
        expected.push_back(std::string("88 Colour which=0 colour=") + colour[i]);
        expected.push_back("50 Close tag=0xA008001C key=0xFFFFFFFF");
    }
    int across = 0;
    for (bool guard : {true, false}) {
        for (uint32_t pad = 600; pad < 600 + 520; ++pad) {
            w::Document doc;
            doc.layout().index.every = 3;
            doc.layout().guard_records = guard;
            w::StyleList list;
            for (uint8_t i = 0; i < 6; ++i) {
                w::StyleEntry e;
                e.spacing_selector = i;
                e.colour = i;
                e.code103 = static_cast<uint8_t>(2 * i);
                e.code9 = 280;  // 7 mm
                e.fonts = {static_cast<uint16_t>(10 + i), 2, 2, 2};
                list.styles.push_back(e);
            }
            // The style list comes last, so that any record stepped over
            // wrongly before it shows.
            w::RecordStream& styles = doc.styles();
            styles.Add(0x4012, Bytes(400, 0x41));
            styles.Add(0x4013, Bytes(pad, 0x42));
            styles.Add(0x4014, Bytes(20, 0x43));
            styles.Add(w::kTagStyleList, list.Encode());
            const w::Built built = doc.Build();
            const Bytes logical = styles.Encode();  // as written when unguarded
            const HeaderPlacement placed = PlaceHeaders(built, ich6::kStyleStream, logical, 512);
            // A header or body that begins exactly where an index block
            // begins cannot be written unguarded: the writer puts it where
            // the index record lies.
            if (placed.rightBehind) continue;
            if (placed.across) ++across;

            ich6::host::BufferStream stream(built.bytes);
            ich6::test::Recorder recorder;
            ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, {});
            Lines lines = recorder.lines();
            lines.erase(std::find(lines.begin(), lines.end(), "5 Mark mark=9 zero=0"), lines.end());
            // Past the two default definitions of the settings stream.
            const auto first = std::find(lines.begin(), lines.end(), OpenLine(1, 0));
            ASSERT_NE(first, lines.end()) << pad;
            const Lines got(first - 1, lines.end());
            ASSERT_EQ(got, expected) << "pad " << pad << (guard ? " headers clear" : "") << "\n"
                                     << FirstDifference(got, expected);
        }
    }
    EXPECT_GE(across, 5);  // each of the five bytes after which a header can be cut
}

}  // namespace
