/*
 * Each override turns its call into one small event in a flat list, with bulky arguments copied to
 * side lists or text blocks, and Replay walks the list to make the same calls again. What an
 * override puts in a, b and c is what its case in Replay reads, so the two must change together.
 * Replay alters nothing here and can be repeated; the references and text views it passes on point
 * into this object's own storage.
 */
#include "hostkit/recorded_events.h"

#include <algorithm>
#include <cstring>

namespace ich6::host {

namespace {

// Formats repeat: a few recent ones are looked at before adding one.
template <typename T>
uint32_t IndexOfRecent(std::vector<T>& seen, const T& value) {
    // Searches from the newest back, at most eight entries: with ten stored, indexes 9 down to 2.
    // An older equal value is simply stored again, which costs space but not correctness, since an
    // index only has to lead to an equal value.
    for (size_t i = seen.size(), looked = 0; i-- > 0 && looked < 8; ++looked)
        if (seen[i] == value) return static_cast<uint32_t>(i);
    seen.push_back(value);
    return static_cast<uint32_t>(seen.size() - 1);
}

template <typename T>
uint32_t Append(std::vector<T>& list, const T& value) {
    list.push_back(value);
    return static_cast<uint32_t>(list.size() - 1);
}

}  // namespace

void RecordedEvents::Replay(DocumentEvents& out) const {
    for (const Event& e : events_) {
        switch (e.kind) {
            case Kind::BeginPart:
                // The index is stored plus one so that 0 can mean no block: the first block is
                // recorded as 1 and read from blocks_[0].
                out.BeginPart(static_cast<PartKind>(e.a), e.b, e.c != 0 ? &blocks_[e.c - 1] : nullptr);
                break;
            case Kind::EndPart: out.EndPart(static_cast<PartKind>(e.a), e.b); break;
            // The kept bytes have no terminator, so the length in a is what ends the text. An
            // empty text has a null pointer and length 0, which makes a valid empty view.
            case Kind::Text: out.Text(std::string_view(e.text, e.a), formats_[e.b]); break;
            case Kind::Tab: out.Tab(); break;
            case Kind::PageNumber: out.PageNumber(); break;
            case Kind::LineBreak: out.LineBreak(); break;
            case Kind::ParagraphBreak: out.ParagraphBreak(paras_[e.a]); break;
            case Kind::ObjectAnchor: out.ObjectAnchor(e.a); break;
            case Kind::DivisionBegin: out.DivisionBegin(e.a, e.b); break;
            case Kind::DivisionEnd: out.DivisionEnd(); break;
            case Kind::Font: out.Font(e.a, names_[e.b]); break;
            case Kind::TabStops: out.TabStops(tabStops_[e.a]); break;
            case Kind::PageProperty: out.PageProperty(e.a, e.b, e.c); break;
            case Kind::StyleDefinition: out.StyleDefinition(e.a, paras_[e.b], formats_[e.c]); break;
            case Kind::EmbeddedObject: out.EmbeddedObject(e.a); break;
            case Kind::Inconsistency: out.Inconsistency(); break;
            case Kind::EndDocument: out.EndDocument(); break;
        }
    }
}

void RecordedEvents::Add(Kind kind, uint32_t a, uint32_t b, uint32_t c) {
    // Enough for the paragraphs of a short document at once.
    if (events_.capacity() == 0) events_.reserve(1024);
    events_.push_back(Event{kind, a, b, c, nullptr});
}

const char* RecordedEvents::Keep(std::string_view utf8) {
    if (utf8.empty()) return nullptr;
    // Also true for the first piece, as roomLeft_ starts at 0. A piece is never split, so whatever
    // is left of the current block is given up when the next piece does not fit.
    if (utf8.size() > roomLeft_) {
        // A piece larger than the planned block gets a block of exactly its own size, which it
        // fills.
        const size_t size = std::max(nextBlockSize_, utf8.size());
        textBlocks_.push_back(std::unique_ptr<char[]>(new char[size]));
        room_ = textBlocks_.back().get();
        roomLeft_ = size;
        // The planned sizes run 16, 32, 64, 128 and then 256 KiB for every further block.
        nextBlockSize_ = std::min(nextBlockSize_ * 2, kLargestBlockSize);
    }
    char* at = room_;
    std::memcpy(at, utf8.data(), utf8.size());
    room_ += utf8.size();
    roomLeft_ -= utf8.size();
    return at;
}

void RecordedEvents::Text(std::string_view utf8, const CharFormat& format) {
    const uint32_t f = FormatIndex(format);
    const char* kept = Keep(utf8);
    Add(Kind::Text, static_cast<uint32_t>(utf8.size()), f);
    // Must directly follow Add, because back() has to be the event just recorded.
    events_.back().text = kept;
    textBytes_ += utf8.size();
}

void RecordedEvents::BeginPart(PartKind kind, uint32_t id, const HeaderFooterBlock* hf) {
    // The block is copied, so the caller's pointer need not outlive the call.
    const uint32_t block = hf != nullptr ? Append(blocks_, *hf) + 1 : 0;
    Add(Kind::BeginPart, static_cast<uint32_t>(kind), id, block);
}
void RecordedEvents::EndPart(PartKind kind, uint32_t id) { Add(Kind::EndPart, static_cast<uint32_t>(kind), id); }
void RecordedEvents::Tab() { Add(Kind::Tab); }
void RecordedEvents::PageNumber() { Add(Kind::PageNumber); }
void RecordedEvents::LineBreak() { Add(Kind::LineBreak); }
void RecordedEvents::ParagraphBreak(const ParaFormat& ending) { Add(Kind::ParagraphBreak, ParaIndex(ending)); }
void RecordedEvents::ObjectAnchor(uint32_t objectNumber) { Add(Kind::ObjectAnchor, objectNumber); }
void RecordedEvents::DivisionBegin(uint32_t parts, uint32_t gapTwips) { Add(Kind::DivisionBegin, parts, gapTwips); }
void RecordedEvents::DivisionEnd() { Add(Kind::DivisionEnd); }
void RecordedEvents::Font(uint32_t key, const std::string& nameUtf8) { Add(Kind::Font, key, Append(names_, nameUtf8)); }
void RecordedEvents::TabStops(const std::vector<uint32_t>& positions) {
    Add(Kind::TabStops, Append(tabStops_, positions));
}
void RecordedEvents::PageProperty(uint32_t cls, uint32_t a, uint32_t b) { Add(Kind::PageProperty, cls, a, b); }
void RecordedEvents::StyleDefinition(uint32_t key, const ParaFormat& para, const CharFormat& chars) {
    // Uses the same side lists as text and paragraph breaks, so a style can share an entry with
    // them.
    Add(Kind::StyleDefinition, key, ParaIndex(para), FormatIndex(chars));
}
void RecordedEvents::EmbeddedObject(uint32_t index) { Add(Kind::EmbeddedObject, index); }
void RecordedEvents::Inconsistency() { Add(Kind::Inconsistency); }
void RecordedEvents::EndDocument() { Add(Kind::EndDocument); }

// Sharing rests on the type's ==: a field that it ignored would be replayed with the earlier
// entry's value.
uint32_t RecordedEvents::FormatIndex(const CharFormat& f) { return IndexOfRecent(formats_, f); }
uint32_t RecordedEvents::ParaIndex(const ParaFormat& p) { return IndexOfRecent(paras_, p); }

}  // namespace ich6::host
