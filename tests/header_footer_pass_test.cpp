// The header/footer pass: the second walk over the main document's settings
// stream, which copies the header and footer records, reports record 0x306B
// as the page record, and then has the page line and the items reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "writer/document.h"

namespace {

namespace w = ich6::writer;

const std::string kStepEnd = "5 Mark mark=9 zero=0";
const std::string kDocEnd = "5 Mark mark=2 zero=0";
const std::string kDefaults[] = {"138 SelectStyle key=0x00000000", "138 SelectStyle key=0x0000FFFF"};

bool Starts(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

// The lines of the second read call of a document without objects: the
// header/footer pass and the secondary text.
std::vector<std::string> PassCall(const w::Document& doc) {
    ich6::test::Recorder recorder;
    ich6::host::BufferStream stream(doc.Build().bytes);
    ich6::host::DriverOptions options;
    options.maxReadCalls = 16;
    const ich6::host::DriveResult result =
        ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, options);
    EXPECT_TRUE(result.ended);
    std::vector<std::vector<std::string>> calls(1);
    for (const std::string& l : recorder.lines()) {
        calls.back().push_back(l);
        if (l == kStepEnd || l == kDocEnd) calls.emplace_back();
    }
    EXPECT_GE(calls.size(), 3u);
    return calls.size() >= 2 ? calls[1] : std::vector<std::string>{};
}

std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> v;
    for (const std::string& l : lines)
        if (Starts(l, prefix)) v.push_back(l);
    return v;
}

w::Bytes Text51(const std::string& ascii) { return w::Bytes(ascii.begin(), ascii.end()); }

TEST(HeaderFooterPass, NothingWithoutASettingsStream) {
    struct Case {
        const char* name;
        void (*prepare)(w::Document&);
    };
    const Case cases[] = {
        {"no type-0 entry", [](w::Document& d) { d.NoSettings(); }},
        {"type-0 entry of length 0", [](w::Document& d) { d.settings().LengthField(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w::Document doc;
        doc.text().Text("t");
        c.prepare(doc);
        EXPECT_EQ(PassCall(doc), (std::vector<std::string>{kStepEnd}));
    }
}

TEST(HeaderFooterPass, StreamWithoutRecordsStillSelectsTheDefaults) {
    w::Document doc;
    doc.text().Text("t");
    doc.settings().Clear();
    EXPECT_EQ(PassCall(doc), (std::vector<std::string>{kDefaults[0], kDefaults[1], kStepEnd}));
}

TEST(HeaderFooterPass, PageRecordReportsBitOneOfItsFirstByte) {
    struct Case {
        const char* name;
        w::Bytes body;
        const char* line;
    };
    const Case cases[] = {
        {"bit 1 set", w::PageRecord{0x02}.Encode(), "77 PageRecord one=1 record={4=8 5=1 7=4294967295} zero=0"},
        {"bit 1 clear", w::PageRecord{0xFD}.Encode(), "77 PageRecord one=1 record={4=1 5=1 7=4294967295} zero=0"},
        {"empty body", {}, "77 PageRecord one=1 record={4=1 5=1 7=4294967295} zero=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w::Document doc;
        doc.text().Text("t");
        doc.settings().Add(w::kTagPageRecord, c.body);
        const std::vector<std::string> call = PassCall(doc);
        // Reported during the walk, before the default definitions.
        EXPECT_EQ(call, (std::vector<std::string>{c.line, kDefaults[0], kDefaults[1], kStepEnd}));
    }
}

TEST(HeaderFooterPass, PageLineAsFooterOrHeader) {
    struct Case {
        uint8_t flags;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {0x05, {"76 HeaderFooterBlock type=22 number=4"}},  // footer, position 1
        {0x07, {"76 HeaderFooterBlock type=14 number=1"}},  // header
        {0x04, {}},                                         // no page line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        w::Document doc;
        doc.text().Text("t");
        w::PageLine line;
        line.flags = c.flags;
        doc.settings().Add(w::kTagPageLine, line.Encode());
        doc.settings().Add(w::kTagPageLineDistance, w::PageLineDistance{}.Encode());
        std::vector<std::string> blocks;
        for (const std::string& l : With(PassCall(doc), "76 ")) blocks.push_back(l.substr(0, l.find(" info=")));
        EXPECT_EQ(blocks, c.blocks);
    }
}

TEST(HeaderFooterPass, PositionFlagsClearAfterEachSelector) {
    // Header items 0 and 1 both at position 1, for selectors 0 and 1: each
    // pass reports its own, since the position flags are cleared between.
    w::Document doc;
    doc.text().Text("t");
    w::HeaderFooterSettings settings;
    settings.item_flags = {0x01, 0x05, 0x0F, 0x0F};
    w::HeaderFooterTexts texts;
    texts.texts[0] = Text51("even");
    texts.texts[1] = Text51("odd");
    doc.settings().Add(w::kTagHeaderSettings, settings.Encode());
    doc.settings().Add(w::kTagHeaderText, texts.Encode());
    std::vector<std::string> blocks;
    for (const std::string& l : With(PassCall(doc), "76 ")) blocks.push_back(l.substr(0, l.find(" info=")));
    EXPECT_EQ(blocks, (std::vector<std::string>{"76 HeaderFooterBlock type=12 number=2",
                                                "76 HeaderFooterBlock type=10 number=4"}));
}

// A body shorter than its field fills only what it holds; the rest reads as
// zeros, never as the bytes an earlier record left in the work buffer.
TEST(HeaderFooterPass, ShortBodyFillsOnlyWhatItHolds) {
    w::Document doc;
    doc.text().Text("t");
    w::HeaderFooterSettings footer;
    footer.item_flags = {0x0F, 0x0F, 0x0F, 0x0F};  // no footer item is reported
    w::HeaderFooterTexts footerTexts;
    footerTexts.texts[1] = Text51("FOOT");
    w::HeaderFooterSettings header;
    header.item_flags = {0x00, 0x01, 0x0F, 0x0F};  // items 0 and 1, selector 0
    doc.settings().Add(w::kTagFooterSettings, footer.Encode());
    doc.settings().Add(w::kTagFooterText, footerTexts.Encode());
    doc.settings().Add(w::kTagHeaderSettings, header.Encode());
    doc.settings().Add(w::kTagHeaderText, Text51(std::string("HEAD") + '\0'));
    const std::vector<std::string> call = PassCall(doc);
    EXPECT_EQ(With(call, "1 Char "), (std::vector<std::string>{"1 Char code=0x0048", "1 Char code=0x0045",
                                                               "1 Char code=0x0041", "1 Char code=0x0044"}));
    EXPECT_EQ(With(call, "76 ").size(), 1u);

    // A settings record cut after the distance leaves every item flag 0:
    // position 0, selector 0, and only items with a text are reported.
    w::Document cut;
    cut.text().Text("t");
    w::HeaderFooterTexts one;
    one.texts[2] = Text51("X");
    cut.settings().Add(w::kTagHeaderSettings, w::Bytes{0x20, 0x03});
    cut.settings().Add(w::kTagHeaderText, one.Encode());
    const std::vector<std::string> cutCall = PassCall(cut);
    EXPECT_EQ(With(cutCall, "1 Char "), (std::vector<std::string>{"1 Char code=0x0058"}));
    ASSERT_EQ(With(cutCall, "76 ").size(), 1u);
    EXPECT_EQ(With(cutCall, "76 ")[0].substr(0, 37), "76 HeaderFooterBlock type=12 number=2");
}

}  // namespace
