#include "hostkit/listener.h"

#include "hostkit/direct_routines.h"
#include "hostkit/recorded_events.h"

namespace ich6::host {

Listener::Listener(DocumentEvents& out)
    : out_(out),
      keepsFormat_(out.Formatting() == FormatUse::Pieces),
      usesFormat_(out.Formatting() != FormatUse::None),
      held_(std::make_unique<RecordedEvents>()) {}
Listener::~Listener() = default;

// Top-level text (and frames inside it) is held until the listener knows
// whether it is the secondary text or the body.
bool Listener::HoldingOutsideBody() const {
    for (const Context& c : open_)
        if (c.kind != PartKind::Frame) return false;
    return true;
}

template <typename F>
void Listener::Deliver(F call) {
    call(Holding() ? static_cast<DocumentEvents&>(*held_) : out_);
}

void Listener::PassDeferredOf(Context& c) {
    for (const ParaFormat& p : c.deferred) Deliver([p](DocumentEvents& e) { e.ParagraphBreak(p); });
    c.deferred.clear();
}

// Runs once per piece of text (the formatting changes with every attribute
// run and font): text passed on at once stays in pending_, which keeps its
// memory for the next piece.
// Most pieces fit the staging buffer whole and go out from there, without
// a copy into pending_; in the body, with no empty paragraph's break
// waiting, that is all there is to do, and the hand-over is the last step.
void Listener::FlushText() {
    if (pending_.empty() && inBody_) {
        if (stagedLen_ == 0) return;
        Context& c = Current();
        if (c.deferred.empty()) [[likely]] {
            c.hasContent = true;
            const size_t n = stagedLen_;
            // The staged bytes stay as they are until the next character.
            stagedLen_ = 0;
            out_.Text(std::string_view(staged_, n), format_);
            return;
        }
    }
    FlushAnyText();
}

void Listener::FlushAnyText() {
    std::string_view text;
    if (pending_.empty()) {
        if (stagedLen_ == 0) return;
        text = std::string_view(staged_, stagedLen_);
    } else {
        if (stagedLen_ != 0) Unstage();
        text = pending_;
    }
    Content();
    const bool holding = Holding();
    (holding ? *held_ : out_).Text(text, format_);
    pending_.clear();
    stagedLen_ = 0;
    if (holding && held_->textBytes() > kHoldLimit) ReleaseHeld(PartKind::Body);
}

bool Listener::HandOverText() noexcept {
    try {
        FlushText();
        return true;
    } catch (...) {
        handOverFailure_ = std::current_exception();
        return false;
    }
}

// The methods a Take stands for throw its failure first: the Take that
// failed has passed the text on (or dropped it), and would answer true now.
void Listener::ThrowHandOverFailure() {
    std::exception_ptr failure = std::move(handOverFailure_);
    handOverFailure_ = nullptr;
    std::rethrow_exception(failure);
}

// A visible event that is not text: tab, page number, line break, anchor.
template <typename F>
void Listener::Structural(F call) {
    FlushText();
    Content();
    Deliver(call);
}

void Listener::ReleaseHeld(PartKind as) {
    const std::unique_ptr<RecordedEvents> held = std::move(held_);
    held_ = std::make_unique<RecordedEvents>();
    if (as == PartKind::Body) {
        if (!inBody_) {
            inBody_ = true;
            out_.BeginPart(PartKind::Body, 0, nullptr);
        }
        held->Replay(out_);
        return;
    }
    if (held->empty()) return;
    out_.BeginPart(as, 0, nullptr);
    held->Replay(out_);
    out_.EndPart(as, 0);
}

// A break mark: the paragraph ends here. The break of an empty paragraph
// waits until something follows, because the filter also marks the end of
// each sub-document and each object description with the same mark, and
// those must not add an empty paragraph.
void Listener::EndParagraph() {
    FlushText();
    Context& c = Current();
    const ParaFormat p = para_;
    if (c.hasContent) {
        Deliver([p](DocumentEvents& e) { e.ParagraphBreak(p); });
        c.hasContent = false;
    } else {
        c.deferred.push_back(p);
    }
    // A new paragraph starts from its style; the record that follows sets
    // its own values.
    para_ = ParaFormat{};
    para_.styleKey = p.styleKey;
}

// The end of a text: a paragraph still open gets its break.
void Listener::CloseParagraph() {
    FlushText();
    Context& c = Current();
    if (c.hasContent) {
        const ParaFormat p = para_;
        Deliver([p](DocumentEvents& e) { e.ParagraphBreak(p); });
        c.hasContent = false;
    }
    PassDeferred();
}

void Listener::DropOneDeferredBreak() {
    Context& c = Current();
    if (!c.deferred.empty()) c.deferred.pop_back();
}

void Listener::ClosePartsFrom(size_t index) {
    while (open_.size() > index) {
        CloseParagraph();
        Context c = open_.back();
        const uint32_t id = c.kind == PartKind::Frame ? ICH6_OBJECT_OF_KEY(c.key) : c.key;
        const PartKind kind = c.kind;
        if (kind == PartKind::Frame) {
            Deliver([kind, id](DocumentEvents& e) { e.EndPart(kind, id); });
            open_.pop_back();
            // The text around the frame goes on in its own paragraph; the
            // attribute runs carry on through the frame.
            para_ = c.savedPara;
        } else {
            out_.EndPart(kind, id);
            open_.pop_back();
            format_ = c.savedFormat;
            para_ = c.savedPara;
            unicode_ = c.savedUnicode;
            RefreshCharPath();
        }
    }
}

// ---- routines -----------------------------------------------------------------

void Listener::OtherChar(uint32_t code) {
    if (settings_.InStyle()) return;
    if (!unicode_) {
        if (stagedLen_ + 4 > sizeof staged_) Unstage();
        bool ok = true;
        stagedLen_ += decoder_.PutText(code, staged_ + stagedLen_, &ok);
        if (!ok) ++unconvertible_;
        return;
    }
    int64_t cp = static_cast<int64_t>(code);
    if (cp < 0 || cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF) || IsUnwantedInText(static_cast<uint32_t>(cp))) {
        ++unconvertible_;
        cp = 0xFFFD;
    }
    if (stagedLen_ != 0) Unstage();
    AppendUtf8(static_cast<uint32_t>(cp), pending_);
}

void Listener::Special(uint32_t n) {
    if (settings_.InStyle()) return;
    switch (n) {
        case 1: Structural([](DocumentEvents& e) { e.Tab(); }); break;
        case 4: Structural([](DocumentEvents& e) { e.LineBreak(); }); break;
        case 8: Structural([](DocumentEvents& e) { e.PageNumber(); }); break;
        default: break;
    }
}

// A header or footer text's size, in points.
void Listener::Value(uint32_t v) {
    if (settings_.InStyle()) return;
    FormatChanges();
    format_.sizeTwips = v * 20;
}

void Listener::TabStop(const Ich6TabStop& t) { settings_.TabStop(t.position); }

uint32_t Listener::Mark(uint32_t mark, uint32_t) {
    switch (mark) {
        case 1: EndParagraph(); break;
        case 21: Structural([](DocumentEvents& e) { e.LineBreak(); }); break;
        case 9:
            // A stage ended: top-level text held so far was the secondary text.
            if (!inBody_ && open_.empty()) {
                CloseParagraph();
                ReleaseHeld(PartKind::SecondaryText);
                top_ = Context{};
                para_ = ParaFormat{};
            }
            break;
        case 2:
            if (open_.empty()) CloseParagraph();
            ReleaseHeld(PartKind::Body);
            break;
        default: break;
    }
    return 0;
}

void Listener::Inconsistency(uint32_t) {
    ++inconsistencies_;
    out_.Inconsistency();
}

void Listener::SelectFont(uint32_t key) {
    if (handOverFailure_ || !TakeSelectFont(key)) ThrowHandOverFailure();
}

void Listener::StyleCode(uint32_t code, uint32_t key, uint32_t two) {
    if (handOverFailure_ || !TakeStyleCode(code, key, two)) ThrowHandOverFailure();
}

void Listener::Open(uint32_t tag, uint32_t key, const void*) {
    FlushText();
    if (tag == ICH6_TAG_STYLE) {
        settings_.BeginStyle(key);
        RefreshCharPath();
        return;
    }
    Context c;
    c.tag = tag;
    c.key = key;
    c.savedFormat = format_;
    c.savedPara = para_;
    c.savedUnicode = unicode_;
    const host::HeaderFooterBlock* hf = nullptr;
    if (tag == ICH6_TAG_SUBDOC) {
        c.kind = PartKind::SubDocument;
    } else if (tag == ICH6_TAG_HEADFOOT && pendingHeaderFooter_ && !ICH6_KEY_IS_OBJECT(key)) {
        c.kind = PartKind::HeaderFooter;
        hf = &hf_;
        pendingHeaderFooter_ = false;
    } else {
        c.kind = PartKind::Frame;
    }
    if (c.kind == PartKind::Frame) {
        // A frame stands in the text that holds it.
        Content();
        const uint32_t id = ICH6_OBJECT_OF_KEY(key);
        Deliver([id](DocumentEvents& e) { e.BeginPart(PartKind::Frame, id, nullptr); });
        open_.push_back(c);
        para_ = ParaFormat{};
        para_.styleKey = c.savedPara.styleKey;
        return;
    }
    // Sub-documents and headers are texts of their own; nothing held can
    // precede them in a well-formed report, but if something does, it is
    // not the body.
    if (!inBody_ && open_.empty() && !held_->empty()) {
        CloseParagraph();
        ReleaseHeld(PartKind::SecondaryText);
        top_ = Context{};
    }
    open_.push_back(c);
    para_ = ParaFormat{};
    format_ = CharFormat{};
    out_.BeginPart(c.kind, key, hf);
}

void Listener::Close(uint32_t tag, uint32_t key) {
    FlushText();
    if (tag == ICH6_TAG_STYLE) {
        if (usesFormat_)
            settings_.EndStyle(out_);
        else
            settings_.DropStyle();
        RefreshCharPath();
        return;
    }
    // Close the innermost part with this tag (a frame closed with the
    // "any" key 0xFFFFFFFF included), and whatever is open inside it.
    for (size_t i = open_.size(); i-- > 0;) {
        if (open_[i].tag != tag) continue;
        if (tag == ICH6_TAG_HEADFOOT && key != 0xFFFFFFFFu && open_[i].key != key) continue;
        if (tag == ICH6_TAG_SUBDOC && i + 1 == open_.size()) DropOneDeferredBreak();
        ClosePartsFrom(i);
        break;
    }
}

void Listener::ObjectAnchor(uint32_t, uint32_t key) {
    const uint32_t n = ICH6_OBJECT_OF_KEY(key);
    Structural([n](DocumentEvents& e) { e.ObjectAnchor(n); });
}

void Listener::ObjectDescription(uint32_t, uint32_t index, const Ich6ObjectDescription&) {
    FlushText();
    DropOneDeferredBreak();
    PassDeferred();
    Deliver([index](DocumentEvents& e) { e.EmbeddedObject(index); });
}

void Listener::HeaderFooterBlock(uint32_t type, uint32_t number, const Ich6HeaderFooterInfo& info) {
    hf_ = host::HeaderFooterBlock{};
    hf_.type = type;
    hf_.number = number;
    hf_.header = info.field[0] == 8;
    hf_.distance = hf_.header ? info.field[8] : info.field[16];
    pendingHeaderFooter_ = true;
}

void Listener::DivisionOpen(const Ich6DivisionSpec& spec) {
    FlushText();
    PassDeferred();
    const uint32_t parts = spec.parts;
    const uint32_t gap = spec.distance;
    Deliver([parts, gap](DocumentEvents& e) { e.DivisionBegin(parts, gap); });
}

void Listener::DivisionClose() {
    FlushText();
    PassDeferred();
    Deliver([](DocumentEvents& e) { e.DivisionEnd(); });
}

void Listener::Colour(uint32_t which, uint32_t colour) {
    if (handOverFailure_ || !TakeColour(which, colour)) ThrowHandOverFailure();
}

void Listener::CharSet(uint32_t id) {
    unicode_ = id == ICH6_CS_UNICODE;
    RefreshCharPath();
}

void Listener::ParagraphValues(uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
    if (code != 104) return;
    ParaFormat& p = settings_.InStyle() ? settings_.StylePara() : para_;
    p.hasIndents = true;
    p.indentLeft = static_cast<int32_t>(a);
    p.indentRight = static_cast<int32_t>(b);
    p.indentFirst = static_cast<int32_t>(c);
}

void Listener::Font(uint32_t key, uint32_t, const uint16_t* codes, uint32_t count, uint32_t) {
    settings_.Font(key, codes, count, decoder_, out_);
}

void Listener::Property(uint32_t cls, uint32_t a, uint32_t b, uint32_t) {
    if (handOverFailure_) ThrowHandOverFailure();
    const bool inStyle = settings_.InStyle();
    ParaFormat& p = inStyle ? settings_.StylePara() : para_;
    CharFormat& f = inStyle ? settings_.StyleChars() : format_;
    switch (cls) {
        case ICH6_PROP_CHAR_ATTRIBUTE:
        case ICH6_PROP_CHAR_SIZE:
            if (!inStyle) FormatChanges();
            SetCharProperty(f, cls, a, b);
            break;
        case ICH6_PROP_ALIGNMENT: p.align = static_cast<int>(a); break;
        case ICH6_PROP_LINE_SPACING:
            if (a == ICH6_SPACING_EXACT || a == ICH6_SPACING_MILLIMETRES) {
                p.lineHeightTwips = static_cast<int32_t>(b);
                p.lineGapPercent = 0;
            } else if (a == ICH6_SPACING_PERCENT) {
                p.lineGapPercent = static_cast<int32_t>(b);
                p.lineHeightTwips = 0;
            }
            break;
        case ICH6_PROP_TOP_BOTTOM_MARGINS:
        case ICH6_PROP_PAGE_SIZE:
        case ICH6_PROP_LEFT_RIGHT_MARGINS: settings_.PageProperty(cls, a, b, open_.empty(), out_); break;
        case ICH6_PROP_TAB_STOPS_BEGIN: settings_.BeginTabStops(); break;
        case ICH6_PROP_TAB_STOPS_END: settings_.EndTabStops(out_); break;
        default: break;
    }
}

Ich6Routine Listener::DirectRoutine(uint32_t id) const { return DirectRoutines<Listener>::For(id); }

// A third of the filter's calls (a font at nearly every change between
// single- and double-byte characters, a few per attribute run) report only
// formatting; plain text is spared them.
bool Listener::Declines(uint32_t id) const {
    if (usesFormat_) return false;
    switch (id) {
        case 3:    // a header text's size
        case 4:    // a default tab stop
        case 31:   // a font
        case 88:   // a colour
        case 99:   // paragraph indents
        case 104:  // a font's name
        case 138:  // a paragraph style
        case 139:  // an attribute run's end
        case 141:  // a property of the characters, the paragraph or the page
            return true;
        default: return false;
    }
}

void Listener::Finish() {
    FlushText();
    ClosePartsFrom(0);
    CloseParagraph();
    ReleaseHeld(PartKind::Body);
    out_.EndPart(PartKind::Body, 0);
    out_.EndDocument();
}

}  // namespace ich6::host
