// The listener: raw output-routine calls in, balanced document events out.
// Each case feeds the calls the filter makes for one situation and compares
// the events with a compact log of them.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostkit/direct_routines.h"
#include "hostkit/driver.h"
#include "hostkit/listener.h"
#include "hostkit/recorded_events.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/rich_document.h"
#include "writer/random_document.h"

namespace {

using ich6::host::CharFormat;
using ich6::host::Listener;
using ich6::host::ParaFormat;
using ich6::host::PartKind;

// Upper-case digits without prefix or padding, so 0xFF reads "FF". A 32-bit value needs at most
// eight digits and the terminator, which fits the 16 bytes.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// Writes just what differs from a default format, in this fixed order however the attributes were
// set: bold, font 7 and size 200 give "{bf7z200}". A default format gives an empty string, so
// plain text shows as a bare quoted piece.
std::string Describe(const CharFormat& f) {
    std::string s;
    if (f.bold) s += "b";
    if (f.italic) s += "i";
    if (f.underline) s += "u";
    if (f.strike) s += "s";
    if (f.emphasis) s += "e";
    // Tested against a negative value, not against zero as the font and the size are: 0 is a
    // colour of its own and prints as "c0".
    if (f.colour >= 0) s += "c" + Hex(static_cast<uint32_t>(f.colour));
    if (f.fontKey != 0) s += "f" + Hex(f.fontKey);
    if (f.sizeTwips != 0) s += "z" + std::to_string(f.sizeTwips);
    return s.empty() ? "" : "{" + s + "}";
}

// Like the character version, but the items are words with a space in front. Alignment 3, line
// height 334 and indents 5, 0, 6 give "{align=3 pitch=334 indent=5,0,6}".
std::string Describe(const ParaFormat& p) {
    std::string s;
    if (p.styleKey != 0) s += " style=" + Hex(p.styleKey);
    if (p.align != 0) s += " align=" + std::to_string(p.align);
    if (p.lineHeightTwips != 0) s += " pitch=" + std::to_string(p.lineHeightTwips);
    if (p.lineGapPercent != 0) s += " gap=" + std::to_string(p.lineGapPercent);
    // The flag decides, not the numbers, so indents that are set but all zero still show as
    // "indent=0,0,0".
    if (p.hasIndents)
        s += " indent=" + std::to_string(p.indentLeft) + "," + std::to_string(p.indentRight) + "," +
             std::to_string(p.indentFirst);
    // The first item's leading space is cut off here. The empty case has to be tested first,
    // because substr(1) throws on an empty string.
    return s.empty() ? "" : "{" + s.substr(1) + "}";
}

const char* PartName(PartKind k) {
    // With no default label, a compiler that warns about unhandled enumerators can point here when
    // a part kind is added.
    switch (k) {
        case PartKind::Body: return "body";
        case PartKind::SecondaryText: return "secondary";
        case PartKind::SubDocument: return "sub";
        case PartKind::HeaderFooter: return "hf";
        case PartKind::Frame: return "frame";
    }
    // Reached only by a value outside the cases above; it keeps the function from running off its
    // end.
    return "?";
}

// Every event as a short token; the log is the tokens joined by spaces.
class EventLog : public ich6::host::DocumentEvents {
public:
    // Compared as a whole string with the expected one, so spacing and order of the tokens count.
    std::string log;
    // The space goes in front of a token unless it is the first, which leaves none at the end of
    // the log.
    void Add(const std::string& t) { log += (log.empty() ? "" : " ") + t; }

    // Body and secondary text are logged without their id, the other kinds with it. The block is
    // read during the call and its pointer is not kept, so it may be gone afterwards. A footer
    // with id 0 and distance 1020 reads "<hf 0 footer d=1020>".
    void BeginPart(PartKind kind, uint32_t id, const ich6::host::HeaderFooterBlock* hf) override {
        std::string t = std::string("<") + PartName(kind);
        if (kind != PartKind::Body && kind != PartKind::SecondaryText) t += " " + std::to_string(id);
        if (hf != nullptr) t += " " + ich6::host::HeaderFooterName(hf->type) + " d=" + std::to_string(hf->distance);
        Add(t + ">");
    }
    // The closing token carries no id: the logs check the kind and the nesting of a close, not its
    // number.
    void EndPart(PartKind kind, uint32_t) override { Add(std::string("</") + PartName(kind) + ">"); }
    // One token for a call, so the log also shows where the text was cut: "'a' 'b'" is not the
    // same as "'ab'".
    void Text(std::string_view utf8, const CharFormat& f) override { Add("'" + std::string(utf8) + "'" + Describe(f)); }
    void Tab() override { Add("<tab>"); }
    void PageNumber() override { Add("<#>"); }
    void LineBreak() override { Add("<br>"); }
    void ParagraphBreak(const ParaFormat& p) override { Add("P" + Describe(p)); }
    void ObjectAnchor(uint32_t n) override { Add("<anchor " + std::to_string(n) + ">"); }
    void DivisionBegin(uint32_t parts, uint32_t gap) override {
        Add("<cols " + std::to_string(parts) + " " + std::to_string(gap) + ">");
    }
    void DivisionEnd() override { Add("</cols>"); }
    void Font(uint32_t key, const std::string& name) override { Add("font(" + Hex(key) + "=" + name + ")"); }
    // The whole list makes one token; stops handed over in two calls would show as two.
    void TabStops(const std::vector<uint32_t>& positions) override {
        std::string t = "tabs(";
        for (size_t i = 0; i < positions.size(); ++i) t += (i ? "," : "") + std::to_string(positions[i]);
        Add(t + ")");
    }
    void PageProperty(uint32_t cls, uint32_t a, uint32_t b) override {
        Add("page(" + std::to_string(cls) + "," + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    void StyleDefinition(uint32_t key, const ParaFormat& p, const CharFormat& c) override {
        Add("style(" + Hex(key) + Describe(p) + Describe(c) + ")");
    }
    void EmbeddedObject(uint32_t index) override { Add("<object " + std::to_string(index) + ">"); }
    void Inconsistency() override { Add("<inconsistent>"); }
    void EndDocument() override { Add("<end>"); }
};

// The cast through uint8_t keeps a byte above 0x7F from being sign-extended into a huge character
// code where char is signed.
void Chars(Listener& l, const char* ascii) {
    for (const char* p = ascii; *p; ++p) l.Char(static_cast<uint8_t>(*p));
}

// Fields not named here stay zero. Field 16 is the one the log shows, as the number after "d=".
Ich6HeaderFooterInfo FooterInfo(uint32_t distance) {
    Ich6HeaderFooterInfo info{};
    info.field[0] = 4;
    info.field[13] = 12;
    info.field[14] = 36;
    info.field[16] = distance;
    return info;
}

// One situation: the calls to make on a fresh listener, and the complete log expected after
// Finish.
struct Case {
    const char* name;
    std::function<void(Listener&)> feed;
    const char* expected;
};

// Built on the first call and kept for the rest of the run. The rows do not depend on each other,
// so a new one can go anywhere.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"every paragraph ends with a break, empty ones kept, the last closed at the end",
         [](Listener& l) {
             // The second mark has no text before it and still gives a P of its own; 'c' gets its
             // P from the end mark alone.
             Chars(l, "ab");
             l.Mark(1, 0);
             l.Mark(1, 0);
             Chars(l, "c");
             l.Mark(2, 0);
         },
         "<body> 'ab' P P 'c' P </body> <end>"},
        {"the marks before object descriptions add no paragraph",
         [](Listener& l) {
             // Of the three marks in a row, the first ends 'a' and the second is the empty
             // paragraph; the third gives nothing because an object description follows. What a
             // mark means thus depends on the call after it.
             Chars(l, "a");
             l.Mark(1, 0);
             l.Mark(1, 0);  // an empty paragraph of the text
             l.Mark(1, 0);  // before the description of object 0
             l.ObjectDescription(0, 0, Ich6ObjectDescription{});
             l.Mark(1, 0);
             l.ObjectDescription(0, 1, Ich6ObjectDescription{});
             // Nothing was written since the last object, so the end mark adds no P either.
             l.Mark(2, 0);
         },
         "<body> 'a' P P <object 0> <object 1> </body> <end>"},
        {"the mark after a sub-document ends its last paragraph and adds none",
         [](Listener& l) {
             // One mark before the close gives one P, and in the second sub-document two marks
             // also give one: the close takes the last mark as the sub-document's own end unless
             // the paragraph still needs it.
             l.Open(ICH6_TAG_SUBDOC, 0, nullptr);
             Chars(l, "x");
             l.Mark(1, 0);
             l.Close(ICH6_TAG_SUBDOC, 0);
             l.Open(ICH6_TAG_SUBDOC, 1, nullptr);
             Chars(l, "y");
             l.Mark(1, 0);  // break of the text
             l.Mark(1, 0);  // end of the sub-document
             l.Close(ICH6_TAG_SUBDOC, 1);
             // No top-level text came before this stage mark, so the log has no secondary part.
             l.Mark(9, 0);
             Chars(l, "b");
             l.Mark(2, 0);
         },
         "<sub 0> 'x' P </sub> <sub 1> 'y' P </sub> <body> 'b' P </body> <end>"},
        {"text before a stage mark is the secondary text, text after the last one the body",
         [](Listener& l) {
             // Nothing precedes this mark and it leaves no trace. 's' becomes secondary text only
             // through the next one, which also closes its paragraph although no paragraph mark
             // was sent.
             l.Mark(9, 0);
             Chars(l, "s");
             l.Mark(9, 0);
             Chars(l, "b");
             l.Mark(1, 0);
             l.Mark(2, 0);
         },
         "<secondary> 's' P </secondary> <body> 'b' P </body> <end>"},
        {"a footer block: its info, alignment, page number and size",
         [](Listener& l) {
             // The block's info arrives before the part is opened, and its distance has to be kept
             // until then to appear in the opening token.
             l.HeaderFooterBlock(22, 4, FooterInfo(1020));
             l.HeaderFooterValues(0, 0, 4);
             l.Open(ICH6_TAG_HEADFOOT, 0, nullptr);
             l.Property(12, 3, 0, 0);
             l.SelectFont(7);
             // The 10 comes out as z200: twenty units of the logged size for one passed here.
             // Property 9 in the attribute case passes the logged unit directly.
             l.Value(10);
             Chars(l, "- ");
             l.Special(8);
             Chars(l, " -");
             // Comes after the last text, so ' -' still has the size it was written with. The
             // close then ends the paragraph, with its alignment, without any mark.
             l.StyleCode(23, 0xFFFF, 2);
             // No body text and no end mark follow; the empty body in the expected log is still
             // produced.
             l.Close(ICH6_TAG_HEADFOOT, 0);
         },
         "<hf 0 footer d=1020> '- '{f7z200} <#> ' -'{f7z200} P{align=3} </hf> <body> </body> <end>"},
        {"a frame stands in its paragraph; the runs go on through it",
         [](Listener& l) {
             // Bold is switched on once, before the frame, and holds inside it and after it. 'a'
             // and 'b' share the P after 'b', so the frame does not break the paragraph around it.
             l.Property(8, 2, 1, 0);
             Chars(l, "a");
             // The tag is the one the footer case uses; the object key makes this a frame and
             // supplies its number, 2.
             l.Open(ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(2), nullptr);
             Chars(l, "f");
             l.Mark(1, 0);
             l.Close(ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(2));
             Chars(l, "b");
             l.Mark(1, 0);
             l.Mark(2, 0);
         },
         "<body> 'a'{b} <frame 2> 'f'{b} P </frame> 'b'{b} P </body> <end>"},
        {"a frame left open is closed by the any-frame key",
         [](Listener& l) {
             // Two breaks result: one closes the paragraph inside the frame, the other the
             // paragraph that holds the frame as its content.
             l.Open(ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(1), nullptr);
             Chars(l, "f");
             l.Close(ICH6_TAG_HEADFOOT, 0xFFFFFFFFu);
             l.Mark(9, 0);
         },
         "<secondary> <frame 1> 'f' P </frame> P </secondary> <body> </body> <end>"},
        {"attributes switch on and off; a run boundary ends them but keeps the font",
         [](Listener& l) {
             // The three style codes below each take something different away: 33 drops the bold
             // of 'B', 11 the emphasis of 'D', 23 the size of 'E'. Font 5 outlasts all of them,
             // and 'F' ends with the same format as 'C'.
             l.SelectFont(5);
             l.Property(8, 2, 1, 0);
             l.Property(8, 3, 1, 0);
             Chars(l, "A");
             l.Property(8, 3, 0, 0);
             Chars(l, "B");
             l.StyleCode(33, 0xFFFF, 2);
             l.Colour(0, 0x0000FF);
             l.Property(8, 4, 1, 0);
             l.Property(8, 12, 1, 0);
             Chars(l, "C");
             l.Property(8, 11, 1, 0);
             Chars(l, "D");
             l.StyleCode(11, 0xFFFF, 2);
             l.Property(9, 368, 0, 0);
             Chars(l, "E");
             l.StyleCode(23, 0xFFFF, 2);
             Chars(l, "F");
             l.Mark(2, 0);
         },
         "<body> 'A'{bif5} 'B'{bf5} 'C'{uscFFf5} 'D'{usecFFf5} 'E'{uscFFf5z368} 'F'{uscFFf5} P </body> <end>"},
        {"characters as Unicode, unconvertible codes and control characters become U+FFFD",
         [](Listener& l) {
             // Read as Shift-JIS although no character set was chosen yet, so that is the set the
             // listener starts with.
             l.Char(0x82A0);  // あ
             l.CharSet(ICH6_CS_UNICODE);
             l.Char(0x00E6);
             l.Char(0xFFFF);
             // Needed before the codes below, since a code is read in the set current at the time.
             // The switch does not cut the text: the log has a single piece.
             l.CharSet(ICH6_CS_SHIFT_JIS);
             l.Char(0x01);
             l.Char(0x8540);  // no character in code page 932
             l.Char(0x8740);  // NEC row: circled digit one
             l.Mark(2, 0);
         },
         "<body> 'あæ\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD①' P </body> <end>"},
        {"tabs, page numbers and the two line breaks",
         [](Listener& l) {
             Chars(l, "a");
             l.Special(1);
             Chars(l, "b");
             // This mark and the special code after it both come out as "<br>", and neither ends
             // the paragraph.
             l.Mark(21, 0);
             l.Special(4);
             l.Mark(2, 0);
         },
         "<body> 'a' <tab> 'b' <br> <br> P </body> <end>"},
        {"a paragraph record's values hold for its paragraph only",
         [](Listener& l) {
             l.SelectStyle(3);
             // 0xFFFF leaves the style as it was: both paragraphs are logged with style=3.
             l.SelectStyle(0xFFFF);
             // The last three numbers become the left, right and first-line indents,
             // "indent=5,3,10"; the first one does not show in the log.
             l.ParagraphValues(104, 5, 3, 10);
             l.Property(12, 2, 0, 0);
             l.Property(14, 0x205, 60, 0);
             Chars(l, "a");
             l.Mark(1, 0);
             Chars(l, "b");
             // Sent after 'b' and still part of its paragraph: a break carries the values in force
             // when the paragraph ends. Alignment, gap and indents of the first paragraph are gone
             // by then, the style is not.
             l.Property(14, 0x203, 566, 0);
             l.Mark(1, 0);
             l.Mark(2, 0);
         },
         "<body> 'a' P{style=3 align=2 gap=60 indent=5,3,10} 'b' P{style=3 pitch=566} </body> <end>"},
        {"style definitions collect their properties and show no text",
         [](Listener& l) {
             // Nothing is logged until the close, which gives one token with everything collected.
             // Its items stand in the order of the Describe functions, not of these calls.
             l.Open(ICH6_TAG_STYLE, 1, nullptr);
             l.CharSet(ICH6_CS_SHIFT_JIS);
             l.Property(14, 0x202, 334, 0);
             l.ParagraphValues(104, 5, 0, 6);
             l.Property(12, 3, 0, 0);
             l.Property(9, 209, 0, 0);
             l.Property(8, 2, 1, 0);
             l.Colour(0, 0xFF0000);
             l.Property(34, 16837, 11905, 0);  // the default definitions repeat the page
             l.Close(ICH6_TAG_STYLE, 0xFFFFFFFFu);
             // The same call as inside the definition, where it gave nothing; only this one makes
             // a page token.
             l.Property(34, 16837, 11905, 0);
             l.Mark(2, 0);
         },
         "style(1{align=3 pitch=334 indent=5,0,6}{bcFF0000z209}) page(34,16837,11905) <body> </body> <end>"},
        {"fonts by name, tab stops as one list, divisions",
         [](Listener& l) {
             // The length passed below counts these 16-bit codes, not bytes. The listener converts
             // the name, so the log has it as UTF-8.
             const uint16_t name[] = {0x826C, 0x8272, 0x0020, 0x96BE, 0x92A9};
             l.Font(0x2078, 0x1000, name, 5, ICH6_CS_SHIFT_JIS);
             // The two stops sent between this property and property 23 come out as the single
             // token "tabs(7,15)", from the last field of each.
             l.Property(21, 0, 0, 0);
             l.TabStop(Ich6TabStop{0x501, 0, 0, 7});
             l.TabStop(Ich6TabStop{0x501, 0, 0, 15});
             l.Property(23, 0, 0, 0);
             l.Mark(9, 0);
             // The 2 and the 1417 become "<cols 2 1417>"; the calls for the two parts add no
             // tokens of their own.
             l.DivisionOpen(Ich6DivisionSpec{0x22, 0, 2, 1417, 0});
             l.DivisionPart(Ich6DivisionEntry{1, 0, 0, 0});
             l.DivisionPart(Ich6DivisionEntry{1, 0, 0, 0});
             l.DivisionPartsEnd();
             l.DivisionOpened();
             Chars(l, "x");
             l.Mark(1, 0);
             l.DivisionClose();
             l.Mark(2, 0);
         },
         "font(2078=ＭＳ 明朝) tabs(7,15) <body> <cols 2 1417> 'x' P </cols> </body> <end>"},
        {"an object anchor is content of its paragraph",
         [](Listener& l) {
             // The logged number, 3, comes from the object key and not from the first argument.
             // With no text beside it, the anchor alone gives the paragraph content to end.
             l.ObjectAnchor(1, ICH6_KEY_OBJECT(3));
             l.Mark(1, 0);
             l.Mark(2, 0);
         },
         "<body> <anchor 3> P </body> <end>"},
        {"a sub-document's formatting does not leak into what follows",
         [](Listener& l) {
             // Bold and the Unicode set are left on at the close. If they leaked, the character
             // after it would be logged with {b} and 0x82A0 would be taken as a Unicode value
             // instead of a Shift-JIS code.
             l.Open(ICH6_TAG_SUBDOC, 0, nullptr);
             l.Property(8, 2, 1, 0);
             l.CharSet(ICH6_CS_UNICODE);
             l.Char(0x00E6);
             l.Close(ICH6_TAG_SUBDOC, 0);
             l.Char(0x82A0);
             l.Mark(2, 0);
         },
         "<sub 0> 'æ'{b} P </sub> <body> 'あ' P </body> <end>"},
        {"the filter's inconsistency reports are passed on",
         [](Listener& l) {
             // The code passed is not part of the event. The report goes out ahead of the body, as
             // it belongs to no part.
             l.Inconsistency(9);
             l.Mark(2, 0);
         },
         "<inconsistent> <body> </body> <end>"},
    };
    return cases;
}

TEST(Listener, TurnsRoutineCallsIntoBalancedEvents) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, and declared before the listener that writes to it, so it is
        // destroyed after it.
        EventLog log;
        Listener listener(log);
        c.feed(listener);
        // Has to come before the comparison: the last closing tokens and "<end>" may depend on it,
        // as in the footer case, which has no end mark.
        listener.Finish();
        EXPECT_EQ(log.log, c.expected);
    }
}

TEST(Listener, CountsUnconvertibleCharacters) {
    EventLog log;
    Listener listener(log);
    listener.Char(0x41);
    listener.Char(0x8540);
    // DEL counts as unconvertible like the other control characters; with 0x8540 that makes two,
    // while 0x41 converts.
    listener.Char(0x7F);
    listener.Finish();
    EXPECT_EQ(listener.unconvertible(), 2u);
}

// Top-level text is held back until its part is known, but never more than
// the hold limit: past it, the text is taken to be the body and streams.
TEST(Listener, HoldsBackTopLevelTextOnlyUpToTheLimit) {
    EventLog log;
    Listener listener(log);
    // The bound is inclusive on purpose: one character more than the limit is sent, which ends the
    // holding back.
    for (size_t i = 0; i <= Listener::kHoldLimit; ++i) listener.Char('a');
    listener.Mark(1, 0);
    // Checked before Finish, as only then does the text in the log prove that it was streamed.
    // Searching backwards from position 0 is a prefix test, and the message is cut to keep a
    // failure readable.
    EXPECT_EQ(log.log.rfind("<body> 'aaa", 0), 0u) << log.log.substr(0, 40);
    listener.Finish();
}

// A renderer that ignores character formatting gets the text of a paragraph
// in one piece, however often the font and the attributes change in it.
TEST(Listener, TextWithoutFormattingIsNotCutWhereOnlyTheFormatChanges) {
    struct Plain : EventLog {
        ich6::host::FormatUse Formatting() const override { return ich6::host::FormatUse::Merged; }
    };
    Plain log;
    Listener listener(log);
    // Puts the listener in the body first, so that the text below is not held back waiting for its
    // part.
    listener.Mark(2, 0);
    Chars(listener, "ab");
    listener.SelectFont(7);
    listener.Property(8, 2, 1, 0);
    Chars(listener, "cd");
    listener.StyleCode(33, 0xFFFF, 2);
    listener.Colour(0, 0xFF);
    Chars(listener, "e");
    // Unlike the font, attribute and colour changes before it, a tab is content and ends the
    // piece: 'f' starts a new one.
    listener.Special(1);
    Chars(listener, "f");
    listener.Finish();
    // Looks for the piece alone: which format a merged piece is given is not laid down here.
    EXPECT_NE(log.log.find("'abcde'"), std::string::npos) << log.log;
    EXPECT_NE(log.log.find("<tab> 'f'"), std::string::npos) << log.log;
}

// The text and structure a renderer gets, without formats and settings, in
// the formatting use it names: what a renderer that uses no formatting
// must get alike whether the listener works the formatting out or not.
class StructureLog : public EventLog {
public:
    // The use is fixed for the life of the log, so one run of the listener gets one answer
    // throughout.
    explicit StructureLog(ich6::host::FormatUse use) : use_(use) {}
    ich6::host::FormatUse Formatting() const override { return use_; }
    void Text(std::string_view utf8, const CharFormat&) override {
        // No other token of this log ends in a quote, so a quote at the end means text came last.
        // It is removed and the piece goes on: 'ab' followed by cd becomes 'abcd'. Logs thus
        // compare equal however the text was cut.
        if (log.ends_with("'"))
            log.pop_back();
        else
            Add("'");
        log += std::string(utf8) + "'";
    }
    void ParagraphBreak(const ParaFormat&) override { Add("P"); }
    // This and the overrides below drop the events that carry settings, which would otherwise make
    // the logs of the two uses differ.
    void Font(uint32_t, const std::string&) override {}
    void TabStops(const std::vector<uint32_t>&) override {}
    void PageProperty(uint32_t, uint32_t, uint32_t) override {}
    void StyleDefinition(uint32_t, const ParaFormat&, const CharFormat&) override {}

private:
    ich6::host::FormatUse use_;
};

// Runs a document the whole way: built to bytes, read by the linked filter through a stream, its
// calls turned into events by the listener and logged with the given use.
std::string StructureOf(const ich6::writer::Document& doc, ich6::host::FormatUse use) {
    const auto built = doc.Build();
    ich6::host::BufferStream stream(built.bytes);
    StructureLog log(use);
    Listener listener(log);
    const auto result = ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), listener);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_TRUE(result.ended);
    listener.Finish();
    return log.log;
}

// A renderer that uses no formatting has the formatting routines left out
// (the filter does not call them): what it gets is still what a renderer
// that takes every routine gets, less the formats. Documents with styles,
// attribute runs, colours, headers, the page line, frames, sub-documents,
// extended characters (Unicode text) and paragraph records.
TEST(Listener, WithoutFormattingGetsTheSameTextAndStructure) {
    std::vector<std::pair<std::string, ich6::writer::Document>> docs;
    docs.emplace_back("rich", ich6::test::RichDocument());
    // Fixed seeds, put into the name so that the trace of a failure tells which document to build
    // again.
    for (uint64_t seed : {3, 17, 42, 99}) {
        ich6::writer::RandomOptions o;
        o.seed = seed;
        o.approx_size = 16 << 10;
        docs.emplace_back("random " + std::to_string(seed), ich6::writer::MakeRandomDocument(o).document);
    }
    for (const auto& [name, doc] : docs) {
        SCOPED_TRACE(name);
        const std::string plain = StructureOf(doc, ich6::host::FormatUse::None);
        // Two empty logs would also be equal; this makes sure there was something to compare.
        EXPECT_GT(plain.size(), 200u);
        EXPECT_EQ(plain, StructureOf(doc, ich6::host::FormatUse::Pieces));
    }
}

// A renderer that fails as the text is handed over at a change of format:
// each per-run routine keeps the failure in its context, as a routine whose
// method throws does, and nothing more is asked of the renderer; called as
// a method (a thunk's way), the change throws it.
TEST(Listener, KeepsARendererFailureAtAChangeOfFormat) {
    struct Failing : EventLog {
        int pieces = 0;
        void Text(std::string_view, const CharFormat&) override {
            // Counted before the throw, so the number tells how often the renderer was asked,
            // failures included.
            ++pieces;
            throw std::runtime_error("renderer failed");
        }
    };
    using Direct = ich6::host::DirectRoutines<Listener>;
    // The routines as the filter calls them, with the two user words last. The number given to For
    // and the one given to Ich6RoutineType must agree, since a call through the wrong function
    // type is undefined.
    const std::vector<std::function<void(Ich6Word, Ich6Word)>> changes = {
        [](Ich6Word u1, Ich6Word u2) { reinterpret_cast<Ich6RoutineType<31>::type>(Direct::For(31))(7, u1, u2); },
        [](Ich6Word u1, Ich6Word u2) {
            reinterpret_cast<Ich6RoutineType<139>::type>(Direct::For(139))(33, 0xFFFF, 2, u1, u2);
        },
        [](Ich6Word u1, Ich6Word u2) {
            reinterpret_cast<Ich6RoutineType<141>::type>(Direct::For(141))(ICH6_PROP_CHAR_ATTRIBUTE, 2, 1, 0, u1, u2);
        },
        [](Ich6Word u1, Ich6Word u2) { reinterpret_cast<Ich6RoutineType<88>::type>(Direct::For(88))(0, 0xFF, u1, u2); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        Failing log;
        Listener listener(log);
        listener.Mark(2, 0);  // the body: its text is handed over, not held
        // Leaves text pending; the change of format that follows has to hand it over, and that is
        // where the renderer throws.
        Chars(listener, "ab");
        ich6::host::RoutineContext context;
        // Converted to the base pointer before it becomes a number: the address of a base can
        // differ from that of the whole object, and a plain word no longer knows its type.
        const auto u1 = reinterpret_cast<Ich6Word>(static_cast<ich6::host::Sink*>(&listener));
        const auto u2 = reinterpret_cast<Ich6Word>(&context);
        changes[i](u1, u2);
        // Fatal, because rethrowing an empty exception pointer on the next line would be
        // undefined.
        ASSERT_TRUE(context.failure);
        EXPECT_THROW(std::rethrow_exception(context.failure), std::runtime_error);
        // The same context again, with its failure still set: the count stays at 1 only if the
        // routine returns without reaching the renderer.
        changes[i](u1, u2);  // after a failure nothing is called
        EXPECT_EQ(log.pieces, 1);
    }
    Failing log;
    Listener listener(log);
    listener.Mark(2, 0);
    Chars(listener, "ab");
    EXPECT_THROW(listener.SelectFont(7), std::runtime_error);
}

// The outer bytes change places and the middle one stays, which the yellow value shows. The event
// logs above print the colour as passed, so red reads "cFF" there.
TEST(Listener, ReportsColoursWithRedInTheLowByte) {
    EXPECT_EQ(ich6::host::ColourRgb(0x0000FF), 0xFF0000u);  // red
    EXPECT_EQ(ich6::host::ColourRgb(0xFF0000), 0x0000FFu);  // blue
    EXPECT_EQ(ich6::host::ColourRgb(0x00FFFF), 0xFFFF00u);  // yellow
}

}  // namespace

// Held-back events come out of the recording as they went in: every kind of
// event, text pieces between the others with formats that repeat, and a
// header/footer block that no longer exists when it is replayed.
TEST(RecordedEvents, ReplaysEveryEventInItsOrder) {
    // Takes any receiver of events, so the same sequence goes once straight into a log and once
    // into the recording, and no expected text has to be written out.
    auto feed = [](ich6::host::DocumentEvents& e) {
        CharFormat bold;
        bold.bold = true;
        CharFormat red;
        red.colour = 0x0000FF;
        ParaFormat centred;
        centred.align = 3;
        e.Font(0x10, "Mincho");
        e.TabStops({720, 1440});
        e.PageProperty(34, 16838, 11906);
        e.StyleDefinition(0x1001, centred, bold);
        e.Text("a", bold);
        e.Text("b", red);
        {
            // Destroyed at the end of this inner scope, before any replay, so the recording must
            // hold its contents and not its address.
            ich6::host::HeaderFooterBlock hf;
            hf.type = 18;
            hf.distance = 567;
            e.BeginPart(PartKind::HeaderFooter, 7, &hf);
        }
        e.Text("c", bold);
        e.Tab();
        e.PageNumber();
        e.LineBreak();
        e.ParagraphBreak(centred);
        e.EndPart(PartKind::HeaderFooter, 7);
        e.BeginPart(PartKind::Frame, 2, nullptr);
        e.ObjectAnchor(2);
        e.DivisionBegin(2, 360);
        e.Text("d", red);
        // Same format as the piece before: joining the two would give 'de' and differ from the
        // direct log.
        e.Text("e", red);
        e.DivisionEnd();
        e.EndPart(PartKind::Frame, 2);
        e.EmbeddedObject(1);
        e.Inconsistency();
        e.EndDocument();
        // Sent after the end of the document to show that the recording keeps plain order and
        // imposes no structure.
        e.Text("f", CharFormat{});
    };
    EventLog direct;
    feed(direct);

    ich6::host::RecordedEvents held;
    feed(held);
    EXPECT_FALSE(held.empty());
    // Six pieces of one byte each, 'a' to 'f'. The font name is not counted; with it the sum would
    // be 12.
    EXPECT_EQ(held.textBytes(), 6u);
    EventLog replayed;
    held.Replay(replayed);
    EXPECT_EQ(replayed.log, direct.log);
    // Equal logs could both lack the block's values; this checks that they are there.
    EXPECT_NE(direct.log.find("<hf 7 footer d=567>"), std::string::npos) << direct.log;

    EXPECT_TRUE(ich6::host::RecordedEvents{}.empty());
}

// What a long held text looks like: pieces that fill the recording's text
// blocks exactly, run past them or are larger than any block, empty
// pieces, and formats that come back after more than a few others, so
// that a piece that is cut, moved or given another's format shows.
TEST(RecordedEvents, ReplaysLongTextWithFormatsThatComeBack) {
    auto feed = [](ich6::host::DocumentEvents& e) {
        size_t sent = 0;
        char fill = 'a';
        // The letter moves on after each piece, empty ones included, so neighbouring pieces differ
        // and a swap or a wrong cut changes the log.
        auto text = [&](size_t n, const CharFormat& f) {
            e.Text(std::string(n, fill), f);
            fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
            sent += n;
        };
        for (int i = 0; i < 40; ++i) {
            // Mostly one of a few formats, now and then one of its own.
            const bool own = i % 6 == 5;
            CharFormat f;
            // Four sizes, bold or not, make at most eight shared formats that keep returning. Each
            // sixth piece has a size of its own, 1100 at i = 5, and comes in between.
            f.sizeTwips = own ? 1000 + 20 * static_cast<uint32_t>(i) : 200 + 20 * static_cast<uint32_t>(i % 4);
            f.bold = i % 3 == 0;
            ParaFormat p;
            p.indentLeft = own ? 100 + i : i % 3;
            p.hasIndents = i % 2 == 0;
            const size_t sizes[] = {16 * 1024, 1, 0, 7000, 33 * 1024, 300 * 1024, 5};
            // Seven sizes against a cycle of six for the formats, so the pairing shifts from round
            // to round. The 40 pieces add up to 1,879,087 bytes.
            text(sizes[static_cast<size_t>(i) % std::size(sizes)], f);
            if (i % 5 == 0) e.Tab();
            e.ParagraphBreak(p);
            if (i % 7 == 0) e.StyleDefinition(0x1000 + static_cast<uint32_t>(i), p, f);
        }
        return sent;
    };
    EventLog direct;
    // The letter and the sum start afresh in each call, so both feeds send the same text and this
    // count holds for the recording too.
    const size_t sent = feed(direct);
    ich6::host::RecordedEvents held;
    feed(held);
    EXPECT_EQ(held.textBytes(), sent);
    EventLog replayed;
    held.Replay(replayed);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both logs on a failure, nearly two
    // megabytes each.
    EXPECT_TRUE(replayed.log == direct.log) << "the replay differs from the events passed straight through";
}
