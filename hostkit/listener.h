// The listener: the Sink the text and HTML outputs share, so neither
// re-derives the filter's conventions. It is the balancer of the flow: it
// turns the raw output-routine calls into balanced parts and paragraphs
// with their text, tabs and formatting (the contract is in
// hostkit/document_events.h); the settings-side calls (style definitions, tab
// stops, fonts, page properties) it hands to its StylePageCollector
// (hostkit/style_page_collector.h).
//
// The filter reports a document in this order: embedded sub-documents
// (each preceded by its own settings and styles, its text framed by
// open/close with the sub-document tag), the main document's settings and
// style definitions, the page line, headers and footers (each a framed
// block preceded by its block info), the secondary text, and last the main
// text followed by one description per embedded object. Top-level text
// before the final stage mark can only be the secondary text; the listener
// holds such text back in a RecordedEvents (hostkit/recorded_events.h) until
// it knows which one it is (bounded, see kHoldLimit).
#ifndef ICH6_HOST_LISTENER_H
#define ICH6_HOST_LISTENER_H

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/cp932_decoder.h"
#include "hostkit/document_events.h"
#include "hostkit/sink.h"
#include "hostkit/style_page_collector.h"

namespace ich6::host {

class RecordedEvents;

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
    // inline and cannot throw, so that the direct routine for id 1 takes it
    // without a call (hostkit/direct_routines.h), and it asks one question
    // (stagedRoom_) instead of three.
    bool TakeChar(uint32_t code) noexcept {
        if (stagedLen_ >= stagedRoom_) [[unlikely]]
            return false;
        bool ok = true;
        stagedLen_ += decoder_.PutText(code, staged_ + stagedLen_, &ok);
        if (!ok) [[unlikely]]
            ++unconvertible_;
        return true;
    }
    void Char(uint32_t code) override {
        if (!TakeChar(code)) OtherChar(code);
    }
    void Special(uint32_t n) override;
    void Value(uint32_t v) override;
    void TabStop(const Ich6TabStop& t) override;
    uint32_t Mark(uint32_t mark, uint32_t zero) override;
    void Inconsistency(uint32_t what) override;
    // Called per character class change and per attribute run: inline for
    // the direct routines, text handed over on the way (HandOverText). False
    // only when that failed: the method then throws the failure.
    bool TakeSelectFont(uint32_t key) noexcept {
        if (settings_.InStyle()) return true;
        if (format_.fontKey != key && !FormatMayChange() && !HandOverText()) return false;
        format_.fontKey = key;
        return true;
    }
    bool TakeSelectStyle(uint32_t key) noexcept {
        if (settings_.InStyle()) return true;
        if ((key & 0xFFFFu) != 0xFFFFu) para_.styleKey = key;
        return true;
    }
    bool TakeStyleCode(uint32_t code, uint32_t, uint32_t) noexcept {
        if (settings_.InStyle()) return true;
        if (!FormatMayChange() && !HandOverText()) return false;
        EndAttributes(code);
        return true;
    }
    // Character attributes and size, in a style or in the text.
    bool TakeProperty(uint32_t cls, uint32_t a, uint32_t b, uint32_t) noexcept {
        if (cls != ICH6_PROP_CHAR_ATTRIBUTE && cls != ICH6_PROP_CHAR_SIZE) return false;
        const bool inStyle = settings_.InStyle();
        if (!inStyle && !FormatMayChange() && !HandOverText()) return false;
        SetCharProperty(inStyle ? settings_.StyleChars() : format_, cls, a, b);
        return true;
    }
    bool TakeColour(uint32_t which, uint32_t colour) noexcept {
        if (which != 0) return true;
        const bool inStyle = settings_.InStyle();
        CharFormat& f = inStyle ? settings_.StyleChars() : format_;
        const int32_t c = static_cast<int32_t>(colour & 0xFFFFFF);
        if (!inStyle && f.colour != c && !FormatMayChange() && !HandOverText()) return false;
        f.colour = c;
        return true;
    }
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
    void SelectStyle(uint32_t key) override { TakeSelectStyle(key); }
    void StyleCode(uint32_t code, uint32_t key, uint32_t) override;
    void Property(uint32_t cls, uint32_t a, uint32_t b, uint32_t) override;
    // The per-character and per-run routines call the listener directly.
    Ich6Routine DirectRoutine(uint32_t id) const override;
    // For a renderer that uses no formatting (FormatUse::None), the
    // routines that report nothing else.
    bool Declines(uint32_t id) const override;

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
    // Routine 139's effect on the character format.
    void EndAttributes(uint32_t code) noexcept {
        switch (code) {
            case 33: {  // the attribute run ended: its attributes end with it
                // Field by field: the font's own store over a whole-format
                // store just made measured six times slower. A field added
                // to CharFormat is cleared here too.
                static_assert(sizeof(CharFormat) == 20, "clear every attribute of CharFormat here");
                const CharFormat none;
                format_.bold = none.bold;
                format_.italic = none.italic;
                format_.underline = none.underline;
                format_.strike = none.strike;
                format_.emphasis = none.emphasis;
                format_.colour = none.colour;
                format_.sizeTwips = none.sizeTwips;
                break;
            }
            case 23: format_.sizeTwips = 0; break;
            case 11: format_.emphasis = false; break;
            default: break;
        }
    }
    // Property 8 (an attribute on or off) or 9 (the size) into f.
    static void SetCharProperty(CharFormat& f, uint32_t cls, uint32_t a, uint32_t b) noexcept {
        if (cls == ICH6_PROP_CHAR_SIZE) {
            f.sizeTwips = a;
            return;
        }
        const bool on = b != 0;
        switch (a) {
            case ICH6_ATTR_BOLD: f.bold = on; break;
            case ICH6_ATTR_ITALIC: f.italic = on; break;
            case ICH6_ATTR_UNDERLINE: f.underline = on; break;
            case ICH6_ATTR_EMPHASIS: f.emphasis = on; break;
            case ICH6_ATTR_STRIKE: f.strike = on; break;
            default: break;
        }
    }
    template <typename F>
    void Structural(F call);
    template <typename F>
    void Deliver(F call);
    // These run at every change of character formatting for outputs that
    // keep it (once per few characters): inline, with the rare work apart.
    Context& Current() { return open_.empty() ? top_ : open_.back(); }
    bool Holding() const { return !inBody_ && HoldingOutsideBody(); }
    bool HoldingOutsideBody() const;
    void FlushText();
    void FlushAnyText();
    // FlushText for a Take, which must not throw: false if it failed, the
    // failure kept for the method to throw (ThrowHandOverFailure), under the
    // direct routine's or the thunk's try block.
    bool HandOverText() noexcept;
    [[noreturn]] void ThrowHandOverFailure();
    std::exception_ptr handOverFailure_;
    // Before a change of character formatting.
    void FormatChanges() {
        if (!FormatMayChange()) FlushText();
    }
    // Whether the character format may change without passing text on:
    // it is not kept, or there is no text since the last change. The
    // filter reports a change of format in several calls, and only the
    // first of them finds text.
    bool FormatMayChange() const noexcept { return !keepsFormat_ || (stagedLen_ == 0 && pending_.empty()); }
    // Something visible joins the current paragraph.
    void Content() {
        Context& c = Current();
        if (!c.deferred.empty()) PassDeferredOf(c);
        c.hasContent = true;
    }
    void PassDeferred() { PassDeferredOf(Current()); }
    void PassDeferredOf(Context& c);
    void DropOneDeferredBreak();
    void EndParagraph();
    void CloseParagraph();
    void ReleaseHeld(PartKind as);
    void ClosePartsFrom(size_t index);

    DocumentEvents& out_;
    bool keepsFormat_;  // text is cut where the character format changes
    bool usesFormat_;   // formats and settings are worked out at all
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
    // Char's short way is open while stagedLen_ is below this: room for a
    // 4-byte store, and 0 while a style is open or the text is Unicode,
    // which take OtherChar. RefreshCharPath keeps it so.
    static constexpr size_t kStagedRoom = sizeof staged_ - 3;
    size_t stagedRoom_ = kStagedRoom;
    void RefreshCharPath() { stagedRoom_ = settings_.InStyle() || unicode_ ? 0 : kStagedRoom; }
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
    StylePageCollector settings_;
};

}  // namespace ich6::host

#endif  // ICH6_HOST_LISTENER_H
