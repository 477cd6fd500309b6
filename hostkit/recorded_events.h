// Document events kept to be passed on later, in their order: the listener
// holds top-level text back in one until it knows which part the text
// belongs to, then replays it into the renderer.
//
//   RecordedEvents held;
//   held.Text("abc", format);            // recorded, nothing rendered yet
//   held.ParagraphBreak(para);
//   held.Replay(renderer);               // renderer.Text(...), renderer.ParagraphBreak(...)
#ifndef ICH6_HOST_RECORDED_EVENTS_H
#define ICH6_HOST_RECORDED_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostkit/document_events.h"

namespace ich6::host {

class RecordedEvents : public DocumentEvents {
public:
    bool empty() const { return pieces_.empty() && calls_.empty(); }
    // The bytes of text recorded, for the listener's limit on holding.
    size_t textBytes() const { return text_.size(); }
    // Passes every recorded event on to out, in the order recorded.
    void Replay(DocumentEvents& out) const;

    void BeginPart(PartKind kind, uint32_t id, const HeaderFooterBlock* hf) override;
    void EndPart(PartKind kind, uint32_t id) override;
    void Text(std::string_view utf8, const CharFormat& format) override;
    void Tab() override;
    void PageNumber() override;
    void LineBreak() override;
    void ParagraphBreak(const ParaFormat& ending) override;
    void ObjectAnchor(uint32_t objectNumber) override;
    void DivisionBegin(uint32_t parts, uint32_t gapTwips) override;
    void DivisionEnd() override;
    void Font(uint32_t key, const std::string& nameUtf8) override;
    void TabStops(const std::vector<uint32_t>& positions) override;
    void PageProperty(uint32_t cls, uint32_t a, uint32_t b) override;
    void StyleDefinition(uint32_t key, const ParaFormat& para, const CharFormat& chars) override;
    void EmbeddedObject(uint32_t index) override;
    void Inconsistency() override;
    void EndDocument() override;

private:
    // Text, which is most of what is held, is kept compactly: its bytes in
    // one string, each piece a slice of it with one of the few formats seen.
    // Every other event is kept as the call to make, after the pieces
    // before it.
    struct Piece {
        uint32_t offset;
        uint32_t length;
        uint32_t format;  // index into formats_
    };
    struct Call {
        size_t piecesBefore;
        std::function<void(DocumentEvents&)> call;
    };
    void Add(std::function<void(DocumentEvents&)> call) { calls_.push_back({pieces_.size(), std::move(call)}); }

    std::string text_;
    std::vector<CharFormat> formats_;
    std::vector<Piece> pieces_;
    std::vector<Call> calls_;
};

}  // namespace ich6::host

#endif  // ICH6_HOST_RECORDED_EVENTS_H
