// Headers and footers: the page line block, the header and footer items
// with their selectors and positions, block types and numbers, and the
// stored texts with their fonts, attributes and sizes.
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
#include "layout/layout.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "support/test_instance.h"
#include "writer/document.h"

namespace {

using Lines = std::vector<std::string>;
using ich6::test::TestInstance;

constexpr uint32_t kBaseFonts[4] = {0x2078, 0x2079, 0x2350, 0x2351};

class HeaderFooterTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.sd().charSetId = ICH6_CS_SHIFT_JIS;
        SetVersion(3);
        BaseRow(0);
        SetSize(0, 0x2028);  // size 10 for the page line
    }
    void SetVersion(uint16_t v) {
        ich6::MainDoc(t.sd()).header.image[0x12] = static_cast<uint8_t>(v);
        ich6::MainDoc(t.sd()).header.image[0x13] = static_cast<uint8_t>(v >> 8);
    }
    // The main document's style font table with one row of the given key;
    // key 0 is the base paragraph style.
    void BaseRow(uint32_t key) {
        ich6::DocState& doc = ich6::MainDoc(t.sd());
        if (doc.fonts.styles.handle == 0) {
            doc.fonts.styles.handle = SYSNativeAlloc(20);
            doc.fonts.styles.rows = static_cast<uint32_t*>(SYSNativeLock(doc.fonts.styles.handle));
        }
        const uint32_t row[5] = {key, kBaseFonts[0], kBaseFonts[1], kBaseFonts[2], kBaseFonts[3]};
        std::memcpy(doc.fonts.styles.rows, row, sizeof row);
        doc.fonts.styles.capacity = 1;
        t.sd().save.styleFontCount = 1;
    }
    uint8_t* Attr(int entry) { return t.sd().hf.textAttrs + 24 * entry; }
    void SetFont(int entry, int cls, uint16_t font) {
        Attr(entry)[4 + 2 * cls] = static_cast<uint8_t>(font);
        Attr(entry)[5 + 2 * cls] = static_cast<uint8_t>(font >> 8);
    }
    void SetSize(int entry, uint16_t field) {
        Attr(entry)[22] = static_cast<uint8_t>(field);
        Attr(entry)[23] = static_cast<uint8_t>(field >> 8);
    }
    void PageLine(uint8_t flags, uint16_t distance, const std::string& text) {
        ich6::HeaderFooterState& hf = t.sd().hf;
        hf.pageLine[0] = flags;
        std::memcpy(hf.pageLine + 2, text.data(), text.size());
        hf.pageLineDistance[2] = static_cast<uint8_t>(distance);
        hf.pageLineDistance[3] = static_cast<uint8_t>(distance >> 8);
    }
    // Item i of the kind: its flags (position | selector << 2) and text.
    void Item(uint32_t kind, int i, uint8_t flags, const std::string& text) {
        ich6::HeaderFooterState& hf = t.sd().hf;
        uint8_t* settings = kind == ich6::kHeader ? hf.headerSettings : hf.footerSettings;
        uint8_t* texts = kind == ich6::kHeader ? hf.headerTexts : hf.footerTexts;
        settings[2 + 2 * i] = flags;
        std::memcpy(texts + 51 * i, text.data(), text.size());
    }
    void Distance(uint32_t kind, uint16_t d) {
        uint8_t* settings = kind == ich6::kHeader ? t.sd().hf.headerSettings : t.sd().hf.footerSettings;
        settings[0] = static_cast<uint8_t>(d);
        settings[1] = static_cast<uint8_t>(d >> 8);
    }
    // The calls of every pass, as the header/footer pass makes them.
    void AllItems() {
        for (uint32_t kind : {ich6::kHeader, ich6::kFooter}) {
            for (uint32_t s = 0; s < 3; ++s) {
                ich6::EmitHeaderFooterItems(s, kind, t.sd());
                for (uint16_t& f : t.sd().save.headerFooter.positionFlags) f = 0;
            }
        }
    }
    Lines Blocks() { return t.recorder().Only({76, 73}); }
    Lines Text() { return t.recorder().Only({1, 2, 3, 31, 139, 141}); }

    TestInstance t;
};

TEST_F(HeaderFooterTest, FooterPageLine) {
    PageLine(0x05, 400, "- ? -");
    ich6::EmitPageLineBlock(1, t.sd());
    EXPECT_EQ(t.recorder().lines(),
              (Lines{"76 HeaderFooterBlock type=22 number=4 info={0=4 13=12 14=36 16=566}",
                     "73 HeaderFooterValues zero=0 counter=0 number=4",
                     "49 Open tag=0xA00A0000 key=0x00000000 block=null", "141 Property class=12 a=3 b=0 zero=0",
                     "31 SelectFont key=0x00002350",  // all five bytes are class 2
                     "3 Value value=10", "1 Char code=0x002D", "1 Char code=0x0020", "2 Special n=8",
                     "1 Char code=0x0020", "1 Char code=0x002D", "139 StyleCode code=23 key=0x0000FFFF two=2",
                     "50 Close tag=0xA00A0000 key=0x00000000"}));
    EXPECT_EQ(t.sd().save.headerFooter.blockCounter, 1u);
}

TEST_F(HeaderFooterTest, QuestionMarkIsACharacterInAnItem) {
    Item(ich6::kFooter, 0, 0x00, "- ? -");
    ich6::EmitHeaderFooterItems(0, ich6::kFooter, t.sd());
    EXPECT_EQ(t.recorder().Only({1, 2}), (Lines{"1 Char code=0x002D", "1 Char code=0x0020", "1 Char code=0x003F",
                                                "1 Char code=0x0020", "1 Char code=0x002D"}));
}

TEST_F(HeaderFooterTest, PageLineAlignmentByPosition) {
    const char* expected[4] = {"141 Property class=12 a=1 b=0 zero=0", "141 Property class=12 a=3 b=0 zero=0",
                               "141 Property class=12 a=2 b=0 zero=0", nullptr};
    for (uint8_t p = 0; p < 4; ++p) {
        t.recorder().Clear();
        PageLine(static_cast<uint8_t>(0x01 | p << 2), 0, "");
        ich6::EmitPageLineBlock(0, t.sd());
        // One block, always, even for an empty text.
        EXPECT_EQ(t.recorder().Only({76, 50}).size(), 2u);
        const Lines align = t.recorder().Only({141});
        if (expected[p] == nullptr) {
            EXPECT_TRUE(align.empty());
        } else {
            EXPECT_EQ(align, Lines{expected[p]});
        }
    }
}

TEST_F(HeaderFooterTest, ItemAlignmentByPosition) {
    Item(ich6::kHeader, 0, 0x00, "a");
    Item(ich6::kHeader, 1, 0x01, "b");
    Item(ich6::kHeader, 2, 0x02, "c");
    ich6::EmitHeaderFooterItems(0, ich6::kHeader, t.sd());
    EXPECT_EQ(t.recorder().Only({141}),
              (Lines{"141 Property class=12 a=3 b=0 zero=0", "141 Property class=12 a=2 b=0 zero=0"}));
    EXPECT_EQ(t.recorder().Only({50}).size(), 3u);
}

TEST_F(HeaderFooterTest, BlockTypesAndNumbers) {
    struct Case {
        uint32_t kind, selector;
        const char* block;
    } cases[] = {
        {ich6::kHeader, 0, "76 HeaderFooterBlock type=12 number=2 info={0=8 5=1 6=33 8=400}"},
        {ich6::kHeader, 1, "76 HeaderFooterBlock type=10 number=3 info={0=8 5=1 6=33 8=400}"},
        {ich6::kHeader, 2, "76 HeaderFooterBlock type=14 number=1 info={0=8 5=1 6=33 8=400}"},
        {ich6::kFooter, 0, "76 HeaderFooterBlock type=20 number=5 info={0=4 13=12 14=36 16=400}"},
        {ich6::kFooter, 1, "76 HeaderFooterBlock type=18 number=6 info={0=4 13=12 14=36 16=400}"},
        {ich6::kFooter, 2, "76 HeaderFooterBlock type=22 number=4 info={0=4 13=12 14=36 16=400}"},
    };
    for (const Case& c : cases) {
        t.sd().hf = ich6::HeaderFooterState{};
        t.recorder().Clear();
        t.sd().save.headerFooter.blockCounter = 0;
        for (uint16_t& f : t.sd().save.headerFooter.positionFlags) f = 0;
        Distance(c.kind, 400);  // item distances reach the host unconverted
        Item(c.kind, 0, static_cast<uint8_t>(c.selector << 2), "x");
        ich6::EmitHeaderFooterItems(c.selector, c.kind, t.sd());
        ASSERT_FALSE(Blocks().empty());
        EXPECT_EQ(Blocks()[0], c.block);
    }
}

TEST_F(HeaderFooterTest, PageLineAsHeaderThenAHeaderItem) {
    PageLine(0x03, 400, "1");
    Item(ich6::kHeader, 0, 0x00, "h");
    ich6::EmitPageLineBlock(0, t.sd());
    AllItems();
    EXPECT_EQ(Blocks(), (Lines{"76 HeaderFooterBlock type=14 number=1 info={0=8 5=1 6=33 8=566}",
                               "73 HeaderFooterValues zero=0 counter=0 number=1",
                               "76 HeaderFooterBlock type=12 number=3 info={0=8 5=1 6=33}",
                               "73 HeaderFooterValues zero=0 counter=1 number=3"}));
    EXPECT_EQ(t.sd().save.headerFooter.blockCounter, 2u);
}

TEST_F(HeaderFooterTest, OneItemPerPositionAndPass) {
    Item(ich6::kHeader, 0, 0x01, "first");
    Item(ich6::kHeader, 2, 0x01, "third");
    AllItems();
    EXPECT_EQ(t.recorder().Only({50}).size(), 1u);
    EXPECT_EQ(t.recorder().Only({1})[0], "1 Char code=0x0066");
}

TEST_F(HeaderFooterTest, ItemsThatAreNeverReported) {
    Item(ich6::kHeader, 0, 0x0C, "selector 3");
    Item(ich6::kHeader, 1, 0x03, "position 3");
    Item(ich6::kHeader, 2, 0x00, "");
    Item(ich6::kFooter, 3, 0x0F, "both 3");
    AllItems();
    EXPECT_TRUE(t.recorder().lines().empty());
    EXPECT_EQ(t.sd().save.headerFooter.blockCounter, 0u);
}

TEST_F(HeaderFooterTest, ItemTextsAndAttributesAreTheirOwn) {
    Item(ich6::kFooter, 1, 0x04, "ab");  // selector 1
    SetFont(5 + 1, 2, 0x0400);           // footer item 1 uses attribute entry 6
    SetSize(5 + 1, 0x0030);
    AllItems();
    EXPECT_EQ(Text(), (Lines{"31 SelectFont key=0x00000400", "3 Value value=12", "1 Char code=0x0061",
                             "1 Char code=0x0062", "139 StyleCode code=23 key=0x0000FFFF two=2"}));
}

TEST_F(HeaderFooterTest, FontPerCharacterClass) {
    struct Case {
        const char* text;
        Lines fonts;
    } cases[] = {
        {"A1\x82\xA0",
         {"31 SelectFont key=0x00002350", "31 SelectFont key=0x00002351", "31 SelectFont key=0x00002078"}},
        {"AB", {"31 SelectFont key=0x00002350"}},
        {"9", {"31 SelectFont key=0x00002350"}},  // the digit 9 is class 2
        {"8", {"31 SelectFont key=0x00002351"}},
        {"\xB1", {"31 SelectFont key=0x00002079"}},
        {"AA1A", {"31 SelectFont key=0x00002350", "31 SelectFont key=0x00002351", "31 SelectFont key=0x00002350"}},
    };
    for (const Case& c : cases) {
        t.recorder().Clear();
        const std::string text(c.text);
        ich6::EmitStoredText(1, reinterpret_cast<const uint8_t*>(c.text), static_cast<uint32_t>(text.size()), Attr(0),
                             t.sd());
        EXPECT_EQ(t.recorder().Only({31}), c.fonts) << c.text;
    }
}

TEST_F(HeaderFooterTest, FontChoiceByFormatVersion) {
    SetFont(0, 2, 0x0777);
    SetFont(0, 3, 0xFFFE);
    const uint8_t text[] = {'A', '1'};
    struct Case {
        uint16_t version;
        Lines lines;
    } cases[] = {
        // Version 2: always the base fonts, no size and no closing call.
        {2, {"31 SelectFont key=0x00002350", "31 SelectFont key=0x00002351"}},
        // Version 3: the entry's own, unless 0 or 0xFFFE.
        {3,
         {"31 SelectFont key=0x00000777", "3 Value value=10", "31 SelectFont key=0x00002351",
          "139 StyleCode code=23 key=0x0000FFFF two=2"}},
        // Any other version: the entry's numbers as they stand.
        {4,
         {"31 SelectFont key=0x00000777", "3 Value value=10", "31 SelectFont key=0x0000FFFE",
          "139 StyleCode code=23 key=0x0000FFFF two=2"}},
    };
    for (const Case& c : cases) {
        t.recorder().Clear();
        SetVersion(c.version);
        ich6::EmitStoredText(1, text, sizeof text, Attr(0), t.sd());
        EXPECT_EQ(t.recorder().Only({3, 31, 139}), c.lines) << c.version;
    }
}

TEST_F(HeaderFooterTest, FontKeyBitsOfTheFirstCharacter) {
    SetFont(0, 2, 0x0003);
    SetFont(0, 3, 0x0002);
    const uint8_t text[] = {'A', '1', 'A'};
    ich6::EmitStoredText(1, text, sizeof text, Attr(0), t.sd());
    EXPECT_EQ(t.recorder().Only({3, 31, 139, 141}),
              (Lines{"31 SelectFont key=0x00000003", "141 Property class=8 a=3 b=1 zero=0",
                     "141 Property class=8 a=2 b=1 zero=0", "3 Value value=10", "31 SelectFont key=0x00000002",
                     "31 SelectFont key=0x00000003", "141 Property class=8 a=2 b=0 zero=0",
                     "141 Property class=8 a=3 b=0 zero=0", "139 StyleCode code=23 key=0x0000FFFF two=2"}));
}

TEST_F(HeaderFooterTest, SizeIsTheLowTwelveBitsOverFour) {
    SetSize(0, 0xF02B);
    const uint8_t text[] = {'A'};
    ich6::EmitStoredText(1, text, sizeof text, Attr(0), t.sd());
    EXPECT_EQ(t.recorder().Only({3}), Lines{"3 Value value=10"});
}

// A lead byte with no trail byte inside the field (or with the ending 0
// as its trail) is an incomplete character: the text ends before it, and
// nothing behind the field is read.
TEST_F(HeaderFooterTest, LeadByteAtTheEndOfTheField) {
    {
        PageLine(0x01, 0, std::string("- 1 -      \x82", 12));
        ich6::EmitPageLineBlock(0, t.sd());
        const Lines chars = t.recorder().Only({1});
        EXPECT_EQ(chars.size(), 11u);
        EXPECT_EQ(chars.back(), "1 Char code=0x0020");
    }
    {
        t.recorder().Clear();
        // Exactly the field, so the sanitizer sees a read behind it.
        const std::vector<uint8_t> field = {'A', 0x82};
        ich6::EmitStoredText(1, field.data(), 2, Attr(0), t.sd());
        EXPECT_EQ(t.recorder().Only({1}), Lines{"1 Char code=0x0041"});
    }
    {
        t.recorder().Clear();
        const uint8_t text[] = {0x82, 0x00, 'B'};
        ich6::EmitStoredText(1, text, sizeof text, Attr(0), t.sd());
        EXPECT_TRUE(t.recorder().lines().empty());
    }
    {
        t.recorder().Clear();
        const uint8_t text[] = {0x82, 0xA0, 'B'};  // a whole character is kept
        ich6::EmitStoredText(1, text, sizeof text, Attr(0), t.sd());
        EXPECT_EQ(t.recorder().Only({1}), (Lines{"1 Char code=0x82A0", "1 Char code=0x0042"}));
    }
}

// Without the base paragraph style's row there are no base fonts: where
// they would be used no font is selected, the characters still come.
TEST_F(HeaderFooterTest, NoBaseRow) {
    BaseRow(5);
    SetFont(0, 3, 0x0444);
    const uint8_t text[] = {'A', '1'};
    ich6::EmitStoredText(1, text, sizeof text, Attr(0), t.sd());
    EXPECT_EQ(t.recorder().Only({1, 3, 31}),
              (Lines{"3 Value value=10", "1 Char code=0x0041", "31 SelectFont key=0x00000444", "1 Char code=0x0031"}));
    t.recorder().Clear();
    t.sd().save.styleFontCount = 0;  // an empty table
    SetVersion(2);
    ich6::EmitStoredText(1, text, sizeof text, Attr(0), t.sd());
    EXPECT_EQ(t.recorder().lines(), (Lines{"1 Char code=0x0041", "1 Char code=0x0031"}));
}

}  // namespace

namespace {

// ---- the real documents -----------------------------------------------------

struct Sample {
    const char* file;
    Lines font;  // what selects the page line's font (and its size)
};

class RealDocumentPageLine : public ::testing::TestWithParam<Sample> {};

// Their footer page line "- ? -", centred, 18 mm from the edge, with the
// page number as special character 8. The 16-bit layout takes the base
// font of the class (Times New Roman); the 32-bit one the number its
// attribute entry holds, and the size there.
TEST_P(RealDocumentPageLine, FooterPageLine) {
    const std::string path = std::string(ICH6_SAMPLES_DIR) + "/" + GetParam().file;
    std::string error;
    auto stream = ich6::host::FileStream::Open(path, &error);
    if (stream == nullptr) GTEST_SKIP() << "real documents absent";
    ich6::test::Recorder recorder;
    const ich6::host::DriveResult r = ich6::host::Drive(ich6::test::LinkedFilterApi(), stream->host(), recorder, {});
    EXPECT_TRUE(r.ended);
    const Lines& lines = recorder.lines();
    const auto open =
        std::find(lines.begin(), lines.end(), "76 HeaderFooterBlock type=22 number=4 info={0=4 13=12 14=36 16=1020}");
    ASSERT_NE(open, lines.end());
    const auto close = std::find(open, lines.end(), "50 Close tag=0xA00A0000 key=0x00000000");
    ASSERT_NE(close, lines.end());
    Lines expected = {"76 HeaderFooterBlock type=22 number=4 info={0=4 13=12 14=36 16=1020}",
                      "73 HeaderFooterValues zero=0 counter=0 number=4",
                      "49 Open tag=0xA00A0000 key=0x00000000 block=null", "141 Property class=12 a=3 b=0 zero=0"};
    expected.insert(expected.end(), GetParam().font.begin(), GetParam().font.end());
    for (const char* c :
         {"1 Char code=0x002D", "1 Char code=0x0020", "2 Special n=8", "1 Char code=0x0020", "1 Char code=0x002D"})
        expected.push_back(c);
    if (GetParam().font.size() > 1) expected.push_back("139 StyleCode code=23 key=0x0000FFFF two=2");
    expected.push_back("50 Close tag=0xA00A0000 key=0x00000000");
    EXPECT_EQ(Lines(open, close + 1), expected);
    // It is the only header or footer block: every item is at position 3.
    EXPECT_EQ(recorder.Only({76}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, RealDocumentPageLine,
    ::testing::Values(Sample{"ver5_taro2016_basic.jaw", {"31 SelectFont key=0x00002350"}},
                      Sample{"ver5_taro2016_temp.jtw", {"31 SelectFont key=0x00002350"}},
                      Sample{"ver6_taro2016_basic.jbw", {"31 SelectFont key=0x0000A994", "3 Value value=0"}},
                      Sample{"ver6_taro2016_temp.juw", {"31 SelectFont key=0x0000A994", "3 Value value=0"}}));

}  // namespace

namespace {

// ---- a document made by the writer -----------------------------------------

namespace w = ich6::writer;

class WriterHeaderFooter : public ::testing::TestWithParam<uint16_t> {};

// The page line as a header block and items of both kinds on every page
// selector, through the whole read: block order, types, numbers, counter,
// alignment, fonts and texts.
TEST_P(WriterHeaderFooter, PageLineAndItems) {
    const uint16_t version = GetParam();
    w::Document doc;
    doc.layout().version = version;
    doc.layout().index.every = 3;
    w::RecordStream& st = doc.settings();
    w::DefaultStyle style;
    style.fonts = {1, 2, 2, 2};  // the base fonts of classes 0 to 3
    st.Set(w::kTagDefaultStyle, style.Encode());
    w::PageLine pageLine;
    pageLine.flags = 0x03 | (2 << 2);  // present, header, position 2
    pageLine.text = {'p', '?'};
    st.Add(w::kTagPageLine, pageLine.Encode());
    st.Add(w::kTagPageLineDistance, w::PageLineDistance{400}.Encode());
    w::HeaderFooterSettings header{200, {0x00, 0x05, 0x01, 0x08}};  // (s0,p0) (s1,p1) (s0,p1) (s2,p0)
    w::HeaderFooterSettings footer{300, {0x0F, 0x0A, 0x03, 0x0B}};  // never, (s2,p2), never, never
    st.Add(w::kTagHeaderSettings, header.Encode());
    st.Add(w::kTagFooterSettings, footer.Encode());
    w::HeaderFooterTexts headerTexts;
    headerTexts.texts = {w::Bytes{'a'}, w::Bytes{'b'}, w::Bytes{'c'}, w::FontName("表")};
    w::HeaderFooterTexts footerTexts;
    footerTexts.texts = {w::Bytes{'w'}, w::Bytes{'x', '1'}, w::Bytes{'y'}, w::Bytes{'z'}};
    st.Add(w::kTagHeaderText, headerTexts.Encode());
    st.Add(w::kTagFooterText, footerTexts.Encode());
    w::TextAttrs attrs;
    for (auto& e : attrs.entries) e.size_field = 0x0030;
    attrs.entries[6].fonts = {0, 0, 0x0777, 0xFFFE};  // footer item 1
    st.Add(w::kTagTextAttr, attrs.Encode());
    const w::Built built = doc.Build();

    ich6::host::BufferStream stream(built.bytes);
    ich6::test::Recorder recorder;
    ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, {});
    const Lines lines = recorder.lines();
    // From the first header/footer block to the end of the pass.
    const auto begin =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("76 ", 0) == 0; });
    ASSERT_NE(begin, lines.end());
    const auto end = std::find(begin, lines.end(), "5 Mark mark=9 zero=0");
    Lines got(begin, end);
    got.erase(std::remove_if(got.begin(), got.end(), [](const std::string& l) { return l.rfind("49 ", 0) == 0; }),
              got.end());

    // The base fonts are the default style's 1, 2, 2, 2; font 2 has bit 1
    // set and font 1 bit 0, which switch attributes 8/2 and 8/3.
    const bool v3 = version == 3;
    Lines expected;
    auto block = [&](const std::string& info, uint32_t counter, uint32_t number, const char* align, const Lines& text) {
        expected.push_back("76 HeaderFooterBlock " + info);
        expected.push_back("73 HeaderFooterValues zero=0 counter=" + std::to_string(counter) +
                           " number=" + std::to_string(number));
        if (align != nullptr) expected.push_back(align);
        expected.insert(expected.end(), text.begin(), text.end());
        expected.push_back("50 Close tag=0xA00A0000 key=0x0000000" + std::to_string(counter));
    };
    // A text in one font: the selection, the attributes of the font key,
    // in the 32-bit layout the size; the characters; the closing calls.
    auto oneFont = [&](uint32_t font, const Lines& chars) {
        char select[64];
        std::snprintf(select, sizeof select, "31 SelectFont key=0x%08X", font);
        Lines out{select};
        if (font & 1) out.push_back("141 Property class=8 a=3 b=1 zero=0");
        if (font & 2) out.push_back("141 Property class=8 a=2 b=1 zero=0");
        if (v3) out.push_back("3 Value value=12");
        out.insert(out.end(), chars.begin(), chars.end());
        if (font & 2) out.push_back("141 Property class=8 a=2 b=0 zero=0");
        if (font & 1) out.push_back("141 Property class=8 a=3 b=0 zero=0");
        if (v3) out.push_back("139 StyleCode code=23 key=0x0000FFFF two=2");
        return out;
    };
    const char* align1 = "141 Property class=12 a=3 b=0 zero=0";
    const char* align2 = "141 Property class=12 a=2 b=0 zero=0";
    const std::string headerInfo = "info={0=8 5=1 6=33 8=200}";
    // The page line: a header block in selector 2's row, counter 0.
    block("type=14 number=1 info={0=8 5=1 6=33 8=566}", 0, 1, align2,
          oneFont(2, {"1 Char code=0x0070", "2 Special n=8"}));
    // Header, selector 0: item 0 (position 0), then item 2 (position 1).
    block("type=12 number=3 " + headerInfo, 1, 3, nullptr, oneFont(2, {"1 Char code=0x0061"}));
    block("type=12 number=4 " + headerInfo, 2, 4, align1, oneFont(2, {"1 Char code=0x0063"}));
    // Header, selector 1: item 1; selector 2: item 3, a double-byte character.
    block("type=10 number=6 " + headerInfo, 3, 6, align1, oneFont(2, {"1 Char code=0x0062"}));
    block("type=14 number=5 " + headerInfo, 4, 5, nullptr, oneFont(1, {"1 Char code=0x955C"}));
    // Footer, selector 2: item 1 at position 2; in the 32-bit layout with
    // the fonts of its own attribute entry.
    Lines footerText;
    if (v3) {
        footerText = {"31 SelectFont key=0x00000777",
                      "141 Property class=8 a=3 b=1 zero=0",
                      "141 Property class=8 a=2 b=1 zero=0",
                      "3 Value value=12",
                      "1 Char code=0x0078",
                      "31 SelectFont key=0x00000002",
                      "1 Char code=0x0031",
                      "141 Property class=8 a=2 b=0 zero=0",
                      "141 Property class=8 a=3 b=0 zero=0",
                      "139 StyleCode code=23 key=0x0000FFFF two=2"};
    } else {
        footerText = {"31 SelectFont key=0x00000002", "141 Property class=8 a=2 b=1 zero=0",
                      "1 Char code=0x0078",           "31 SelectFont key=0x00000002",
                      "1 Char code=0x0031",           "141 Property class=8 a=2 b=0 zero=0"};
    }
    block("type=22 number=9 info={0=4 13=12 14=36 16=300}", 5, 9, align2, footerText);
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, WriterHeaderFooter, ::testing::Values(uint16_t{2}, uint16_t{3}));

}  // namespace
