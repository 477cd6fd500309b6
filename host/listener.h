// The listener: one small state machine that turns the raw output-routine
// calls into balanced document events (parts, paragraphs, text, tabs,
// formatting), shared by the text and HTML outputs so neither re-derives the
// filter's conventions.
//
// The filter reports a document in this order: embedded sub-documents
// (each preceded by its own settings and styles, its text framed by
// open/close with the sub-document tag), the main document's settings and
// style definitions, the page line, headers and footers (each a framed
// block preceded by its block info), the secondary text, and last the main
// text followed by one description per embedded object. Top-level text
// before the final stage mark can only be the secondary text; the listener
// holds such text back until it knows which one it is (bounded, see
// kHoldLimit).
//
// What the renderer can rely on: parts nest and every BeginPart has its
// EndPart; within a part every paragraph ends with ParagraphBreak (the
// last one too), carrying the paragraph's own format; character formatting
// comes with each piece of text; formatting in force when a part opens is
// back in force when it closes.
#ifndef ICH6_HOST_LISTENER_H
#define ICH6_HOST_LISTENER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/cp932_decoder.h"
#include "host/sink.h"

namespace ich6::host {

class RecordedEvents;

enum class PartKind {
    Body,            // the main text
    SecondaryText,   // the short text kept in the style stream
    SubDocument,     // an embedded sub-document; id = object index
    HeaderFooter,    // a header, footer or the page line; id = block counter
    Frame,           // a frame inside a text; id = object number
};

struct HeaderFooterBlock {
    uint32_t type = 0;    // 8..22, see HeaderFooterName
    uint32_t number = 0;
    uint32_t distance = 0;
    bool header = false;
};
// "header" or "footer" for a block's type code.
std::string HeaderFooterName(uint32_t type);
// The printed pages a block belongs on, by its type code. The page line is
// reported with the every-page codes (14 and 22); the two others, in the
// order of their block numbers, are odd and even pages.
enum class PageSelection { Every, Odd, Even };
PageSelection HeaderFooterPages(uint32_t type);

// Character formatting in force, as the filter switches it.
struct CharFormat {
    bool bold = false;        // attribute (8, 2)
    bool italic = false;      // attribute (8, 3)
    bool underline = false;   // attribute (8, 4)
    bool strike = false;      // attribute (8, 12)
    bool emphasis = false;    // attribute (8, 11), one character
    int32_t colour = -1;      // as reported: 0x00BBGGRR, -1 none (see ColourRgb)
    uint32_t fontKey = 0;     // last selected font, 0 none
    uint32_t sizeTwips = 0;   // property 9 (or a header text's size), 0 = style default
    bool operator==(const CharFormat&) const = default;
};

// 0xRRGGBB of a reported colour. The filter's colour values keep red in the
// low byte: its palettes map to black, blue, red, magenta, green, cyan and
// yellow in the order of the classic eight-colour palette only that way.
uint32_t ColourRgb(int32_t reported);

struct ParaFormat {
    int align = 0;            // 0 unset, 1 left, 2 right, 3 centre
    uint32_t styleKey = 0;
    int32_t lineHeightTwips = 0;  // exact line pitch (property 14, 0x202 or 0x203)
    int32_t lineGapPercent = 0;   // proportional (property 14, 0x205): gap between lines, % of the line
    // Indents from 99 (104, left, right, first line), in characters; the
    // first line's is measured from the same edge as the left indent.
    bool hasIndents = false;
    int32_t indentLeft = 0, indentRight = 0, indentFirst = 0;
    bool operator==(const ParaFormat&) const = default;
};

// What a renderer receives. Text is UTF-8.
class DocumentEvents {
public:
    virtual ~DocumentEvents() = default;
    virtual void BeginPart(PartKind /*kind*/, uint32_t /*id*/, const HeaderFooterBlock* /*hf*/) {}
    virtual void EndPart(PartKind /*kind*/, uint32_t /*id*/) {}
    virtual void Text(const std::string& /*utf8*/, const CharFormat& /*format*/) {}
    virtual void Tab() {}
    virtual void PageNumber() {}
    virtual void LineBreak() {}
    virtual void ParagraphBreak(const ParaFormat& /*ending*/) {}
    virtual void ObjectAnchor(uint32_t /*objectNumber*/) {}
    // A division of the text into `parts` columns, `gapTwips` apart, until
    // DivisionEnd.
    virtual void DivisionBegin(uint32_t /*parts*/, uint32_t /*gapTwips*/) {}
    virtual void DivisionEnd() {}
    virtual void Font(uint32_t /*key*/, const std::string& /*nameUtf8*/) {}
    // One complete list of default tab stops, positions as reported.
    virtual void TabStops(const std::vector<uint32_t>& /*positions*/) {}
    // Page layout of the main document: property class 34, 37 or 20 with
    // its two values in twips.
    virtual void PageProperty(uint32_t /*cls*/, uint32_t /*a*/, uint32_t /*b*/) {}
    virtual void StyleDefinition(uint32_t /*key*/, const ParaFormat& /*para*/, const CharFormat& /*chars*/) {}
    // The description of embedded object `index` (routine 75), at the end.
    virtual void EmbeddedObject(uint32_t /*index*/) {}
    // The filter found the file inconsistent (routine 20).
    virtual void Inconsistency() {}
    virtual void EndDocument() {}
    // False for a renderer that ignores character formatting: text is then
    // not cut into pieces where only the formatting changes.
    virtual bool KeepsCharFormat() const { return true; }
};

class Listener : public Sink {
public:
    explicit Listener(DocumentEvents& out);
    ~Listener() override;

    // Characters that had no Unicode equivalent or no place in text
    // (written as U+FFFD).
    uint64_t unconvertible() const { return unconvertible_; }
    // Inconsistencies the filter reported in the file (routine 20).
    uint64_t inconsistencies() const { return inconsistencies_; }
    // Call after the drive ends; closes what is open and flushes anything
    // held back.
    void Finish();

    static constexpr size_t kHoldLimit = 1 << 20;

    // Most characters are document codes staged as UTF-8: that much is
    // inline, so that the direct routine for id 1 takes it without a call.
    void Char(uint32_t code) override {
        if (!inStyle_ && !unicode_ && stagedLen_ + 4 <= sizeof staged_) [[likely]] {
            bool ok = true;
            stagedLen_ += decoder_.PutText(code, staged_ + stagedLen_, &ok);
            if (!ok) ++unconvertible_;
            return;
        }
        OtherChar(code);
    }
    void Special(uint32_t n) override;
    void Value(uint32_t v) override;
    void TabStop(const Ich6TabStop& t) override;
    uint32_t Mark(uint32_t mark, uint32_t zero) override;
    void Inconsistency(uint32_t what) override;
    void SelectFont(uint32_t key) override;
    void Open(uint32_t tag, uint32_t key, const void* block) override;
    void Close(uint32_t tag, uint32_t key) override;
    void ObjectAnchor(uint32_t, uint32_t key) override;
    void ObjectDescription(uint32_t, uint32_t index, const Ich6ObjectDescription& d) override;
    void HeaderFooterBlock(uint32_t type, uint32_t number, const Ich6HeaderFooterInfo& info) override;
    void DivisionClose() override;
    void DivisionOpen(const Ich6DivisionSpec& spec) override;
    void Colour(uint32_t which, uint32_t colour) override;
    void CharSet(uint32_t id) override;
    void ParagraphValues(uint32_t code, uint32_t a, uint32_t b, uint32_t c) override;
    void Font(uint32_t key, uint32_t flags, const uint16_t* codes, uint32_t count, uint32_t charSet) override;
    void SelectStyle(uint32_t key) override;
    void StyleCode(uint32_t code, uint32_t key, uint32_t) override;
    void Property(uint32_t cls, uint32_t a, uint32_t b, uint32_t) override;
    // The per-character and per-run routines call the listener directly.
    Ich6Routine DirectRoutine(uint32_t id) const override;

private:
    // Paragraph bookkeeping of one text: the top level or an open part.
    struct Context {
        uint32_t tag = 0;
        uint32_t key = 0;
        PartKind kind = PartKind::Body;
        bool hasContent = false;           // the current paragraph holds something
        std::vector<ParaFormat> deferred;  // breaks of empty paragraphs not yet passed on
        CharFormat savedFormat;            // in force when the part opened
        ParaFormat savedPara;
        bool savedUnicode = false;
    };
    void OtherChar(uint32_t code);
    template <typename F> void Structural(F call);
    template <typename F> void Deliver(F call);
    Context& Current();
    bool Holding() const;
    void FlushText();
    // Before a change of character formatting.
    void FormatChanges() {
        if (keepsFormat_) FlushText();
    }
    void Content();
    void PassDeferred();
    void DropOneDeferredBreak();
    void EndParagraph();
    void CloseParagraph();
    void ReleaseHeld(PartKind as);
    void ClosePartsFrom(size_t index);

    DocumentEvents& out_;
    bool keepsFormat_;
    Cp932Decoder decoder_;
    // Top-level events held back until their part is known.
    std::unique_ptr<RecordedEvents> held_;
    bool unicode_ = false;
    uint64_t unconvertible_ = 0;
    uint64_t inconsistencies_ = 0;
    std::string pending_;  // text not yet handed over, all in format_
    // The latest characters of pending_, gathered here first: appending a
    // character to a string costs more than the rest of its way.
    char staged_[256];
    size_t stagedLen_ = 0;
    void Unstage() {
        pending_.append(staged_, stagedLen_);
        stagedLen_ = 0;
    }
    CharFormat format_;
    ParaFormat para_;
    Context top_;
    std::vector<Context> open_;  // parts currently open, innermost last
    bool pendingHeaderFooter_ = false;
    host::HeaderFooterBlock hf_;
    bool inBody_ = false;
    bool inStyle_ = false;
    uint32_t styleKey_ = 0;
    ParaFormat stylePara_;
    CharFormat styleChars_;
    bool inTabList_ = false;
    std::vector<uint32_t> tabStops_;
};

}  // namespace ich6::host

#endif  // ICH6_HOST_LISTENER_H
