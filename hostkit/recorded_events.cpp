#include "hostkit/recorded_events.h"

#include <optional>

namespace ich6::host {

void RecordedEvents::Replay(DocumentEvents& out) const {
    size_t p = 0;
    auto piece = [&](const Piece& x) {
        out.Text(std::string_view(text_).substr(x.offset, x.length), formats_[x.format]);
    };
    for (const Call& c : calls_) {
        for (; p < c.piecesBefore; ++p) piece(pieces_[p]);
        c.call(out);
    }
    for (; p < pieces_.size(); ++p) piece(pieces_[p]);
}

void RecordedEvents::Text(std::string_view utf8, const CharFormat& format) {
    // Formats repeat: a few recent ones are looked at before adding one.
    uint32_t index = static_cast<uint32_t>(formats_.size());
    for (size_t i = formats_.size(), seen = 0; i-- > 0 && seen < 8; ++seen) {
        if (formats_[i] == format) {
            index = static_cast<uint32_t>(i);
            break;
        }
    }
    if (index == formats_.size()) formats_.push_back(format);
    pieces_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(utf8.size()), index});
    text_ += utf8;
}

void RecordedEvents::BeginPart(PartKind kind, uint32_t id, const HeaderFooterBlock* hf) {
    const std::optional<HeaderFooterBlock> block = hf != nullptr ? std::optional(*hf) : std::nullopt;
    Add([kind, id, block](DocumentEvents& e) { e.BeginPart(kind, id, block ? &*block : nullptr); });
}
void RecordedEvents::EndPart(PartKind kind, uint32_t id) {
    Add([kind, id](DocumentEvents& e) { e.EndPart(kind, id); });
}
void RecordedEvents::Tab() {
    Add([](DocumentEvents& e) { e.Tab(); });
}
void RecordedEvents::PageNumber() {
    Add([](DocumentEvents& e) { e.PageNumber(); });
}
void RecordedEvents::LineBreak() {
    Add([](DocumentEvents& e) { e.LineBreak(); });
}
void RecordedEvents::ParagraphBreak(const ParaFormat& ending) {
    Add([ending](DocumentEvents& e) { e.ParagraphBreak(ending); });
}
void RecordedEvents::ObjectAnchor(uint32_t objectNumber) {
    Add([objectNumber](DocumentEvents& e) { e.ObjectAnchor(objectNumber); });
}
void RecordedEvents::DivisionBegin(uint32_t parts, uint32_t gapTwips) {
    Add([parts, gapTwips](DocumentEvents& e) { e.DivisionBegin(parts, gapTwips); });
}
void RecordedEvents::DivisionEnd() {
    Add([](DocumentEvents& e) { e.DivisionEnd(); });
}
void RecordedEvents::Font(uint32_t key, const std::string& nameUtf8) {
    Add([key, nameUtf8](DocumentEvents& e) { e.Font(key, nameUtf8); });
}
void RecordedEvents::TabStops(const std::vector<uint32_t>& positions) {
    Add([positions](DocumentEvents& e) { e.TabStops(positions); });
}
void RecordedEvents::PageProperty(uint32_t cls, uint32_t a, uint32_t b) {
    Add([cls, a, b](DocumentEvents& e) { e.PageProperty(cls, a, b); });
}
void RecordedEvents::StyleDefinition(uint32_t key, const ParaFormat& para, const CharFormat& chars) {
    Add([key, para, chars](DocumentEvents& e) { e.StyleDefinition(key, para, chars); });
}
void RecordedEvents::EmbeddedObject(uint32_t index) {
    Add([index](DocumentEvents& e) { e.EmbeddedObject(index); });
}
void RecordedEvents::Inconsistency() {
    Add([](DocumentEvents& e) { e.Inconsistency(); });
}
void RecordedEvents::EndDocument() {
    Add([](DocumentEvents& e) { e.EndDocument(); });
}

}  // namespace ich6::host
