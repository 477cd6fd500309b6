// A complete Ichitaro 5/6 document (or template) as the writer builds it:
// the main text, the settings stream, an optional style stream, embedded
// sub-documents and a secondary text, laid out by a Layout.
//
//   Document doc;                       // version 3, 512-byte blocks
//   doc.layout().version = 2;
//   doc.layout().index.every = 4;       // index blocks at 4, 8, 12, ...
//   doc.text().Text("一太郎").Break('A').Text("test");
//   doc.styles();                       // creates the style stream
//   doc.AddStyle(StyleEntry{});
//   Built b = doc.Build();              // bytes + where everything went
//   doc.WriteFile("/tmp/x.jbw");
#ifndef ICH6_WRITER_DOCUMENT_H
#define ICH6_WRITER_DOCUMENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "writer/layout.h"
#include "writer/le_bytes.h"
#include "writer/record_stream.h"
#include "writer/settings_records.h"
#include "writer/style_records.h"
#include "writer/text_builder.h"

namespace ich6::writer {

// Where the writer put things, in the reader's own terms.
struct StreamPlacement {
    uint16_t type = 0;
    uint32_t start_block = 0;
    uint32_t length = 0;      // directory length
    uint32_t abs_offset = 0;  // file offset of the stream's first byte
};

struct LayoutReport {
    uint32_t block_count = 0;                // blocks of the block area
    std::vector<uint32_t> index_blocks{};    // block numbers, in chain order
    std::vector<uint32_t> skip_list{};       // file block numbers the reader's skip list will hold
    std::vector<uint32_t> text_blocks{};     // blocks holding the text stream, in order
    std::vector<uint32_t> attr_blocks{};     // attribute value list blocks, in order
    std::vector<uint32_t> run_blocks{};      // run-length list blocks, in order
    std::vector<StreamPlacement> streams{};  // one per directory entry, in directory order
    std::optional<uint32_t> continuation_block{};
    uint32_t padded_records = 0;             // records padded to keep headers clear
    std::vector<uint32_t> object_offsets{};  // file offsets of each embedded object's 4-byte prefix
};

struct Built {
    Bytes bytes{};
    LayoutReport report;
    Bytes text_stream{};               // the complete type-2 stream, header included
    std::vector<AttributeRun> runs{};  // the runs written into the lists
    TextEvents events;                 // what the main text shows (TextBuilder::Events); empty from BuildBytes
};

class Document {
public:
    Document();  // version 3, 512-byte blocks, DefaultSettings(), no style stream

    Layout& layout() { return layout_; }
    const Layout& layout() const { return layout_; }

    TextBuilder& text() { return text_; }
    const TextBuilder& text() const { return text_; }

    RecordStream& settings() { return settings_; }
    const RecordStream& settings() const { return settings_; }
    // The settings stream is left out of the directory entirely.
    Document& NoSettings() {
        has_settings_ = false;
        return *this;
    }

    // The style stream; created (empty) on first call.
    RecordStream& styles();
    // True when the document will have a style stream: styles() was called,
    // or a style, an embedded object or a secondary text was added.
    bool has_styles() const {
        return styles_ || !style_list_.styles.empty() || !embedded_.empty() || !extra_objects_.empty() || secondary_;
    }

    // Appends a style to the style list record (0x4011), which is written
    // first in the style stream (created when needed).
    Document& AddStyle(const StyleEntry& style);

    // Embeds a sub-document (kind 1 enters the reader's object table). The
    // objects go into the object list record (0x4102) of the style stream,
    // each as a 4-byte prefix and a complete container, which takes the main
    // document's block size. The main document's index blocks may fall
    // anywhere into it: the container is then built for its place (on the
    // file's block grid, its text runs ending before them, its directory
    // counting them as the reader does). It needs three blocks in a row free
    // of them to start; Build throws when the index blocks leave none.
    Document& Embed(const Document& sub, uint16_t kind = 1);
    // Extra raw object list entries, written after those of Embed() (e.g.
    // duplicates or kind 2); offsets relative to the end of the list.
    Document& AddObjectListEntry(const ObjectListEntry& entry);

    // The secondary text (0x4022) with its run table (0x4023) in the style stream.
    Document& SecondaryText(const TextBuilder& text);

    // Builds the file. Throws WriterError when the layout cannot satisfy the
    // reading rules (e.g. an index block where the directory must be).
    Built Build() const;
    // The file only, without the expected events (fast path for large
    // random documents).
    Bytes BuildBytes() const;
    // Writes to a temporary name beside `path` and renames it when complete.
    void WriteFile(const std::string& path) const;

private:
    struct Embedded {
        std::shared_ptr<const Document> doc;
        uint16_t kind;
    };
    friend class ContainerWriter;

    Layout layout_;
    TextBuilder text_;
    RecordStream settings_;
    bool has_settings_ = true;
    std::shared_ptr<RecordStream> styles_;
    std::vector<Embedded> embedded_{};
    std::vector<ObjectListEntry> extra_objects_{};
    std::optional<TextBuilder> secondary_{};
    StyleList style_list_;
};

// Writes bytes to `path` through a temporary file renamed when complete; a
// path that names a device, a pipe or a socket is written in place.
void WriteFileAtomically(const std::string& path, const Bytes& bytes);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_DOCUMENT_H
