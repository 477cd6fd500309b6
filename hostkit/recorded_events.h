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
#include <memory>
#include <string>
#include <vector>

#include "hostkit/document_events.h"

namespace ich6::host {

class RecordedEvents : public DocumentEvents {
public:
    bool empty() const { return events_.empty(); }
    // The bytes of text recorded, for the listener's limit on holding.
    size_t textBytes() const { return textBytes_; }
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
    // A held document is mostly text and paragraph breaks, a few per line:
    // each event is one small record, its arguments inline, and what is
    // bigger (formats, header/footer blocks, names, tab stop lists) is an
    // index into a side list. Formats repeat, so those lists stay short.
    enum class Kind : uint8_t {
        BeginPart,  // a = kind, b = id, c = header/footer block + 1, 0 none
        EndPart,    // a = kind, b = id
        Text,       // text, a = length, b = format
        Tab,
        PageNumber,
        LineBreak,
        ParagraphBreak,  // a = paragraph format
        ObjectAnchor,    // a = object number
        DivisionBegin,   // a = parts, b = gap
        DivisionEnd,
        Font,             // a = key, b = name
        TabStops,         // a = list
        PageProperty,     // a = class, b, c = its values
        StyleDefinition,  // a = key, b = paragraph format, c = character format
        EmbeddedObject,   // a = index
        Inconsistency,
        EndDocument,
    };
    struct Event {
        Kind kind;
        uint32_t a = 0, b = 0, c = 0;
        const char* text = nullptr;
    };
    void Add(Kind kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
    uint32_t FormatIndex(const CharFormat& f);
    uint32_t ParaIndex(const ParaFormat& p);
    // A copy of the bytes that stays where it is until this is destroyed.
    const char* Keep(std::string_view utf8);
    // Blocks double from a size that suits a short document's text to one
    // that keeps their number small for the most held (a megabyte).
    static constexpr size_t kFirstBlockSize = 16 * 1024, kLargestBlockSize = 256 * 1024;

    std::vector<Event> events_;
    std::vector<CharFormat> formats_;
    std::vector<ParaFormat> paras_;
    std::vector<HeaderFooterBlock> blocks_;
    std::vector<std::string> names_;
    std::vector<std::vector<uint32_t>> tabStops_;
    // Text is kept in blocks that are never moved (a growing string would
    // copy all of it at every growth), each piece whole in one block.
    std::vector<std::unique_ptr<char[]>> textBlocks_;
    char* room_ = nullptr;
    size_t roomLeft_ = 0;
    size_t nextBlockSize_ = kFirstBlockSize;
    size_t textBytes_ = 0;
};

}  // namespace ich6::host

#endif  // ICH6_HOST_RECORDED_EVENTS_H
