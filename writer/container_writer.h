// Turns a Document into file bytes: plans which block holds what, writes the
// header, the index chain with its chain tables, the directory, the text
// area and the record streams, and places embedded sub-documents.
#ifndef ICH6_WRITER_CONTAINER_WRITER_H
#define ICH6_WRITER_CONTAINER_WRITER_H

#include <cstdint>

#include "writer/document.h"
#include "writer/reading_rules.h"

namespace ich6::writer {

// How a container is being built: as a main document, or as an embedded
// sub-document whose chain tables take the main document's entry width and
// whose record streams must stay clear of its own index blocks (the reader
// steps over the main document's index blocks only).
struct ContainerContext {
    bool embedded = false;
    uint16_t chain_version = 3;  // version whose entry width the chain tables use
    uint16_t block_size = 512;   // forced block size (embedded)
    // Embedded in place: the main document's skip list, and the file offset
    // of this container's block 0 (on the file's block grid). The main
    // document's skipped blocks inside the container are left out of the
    // bytes built (the block-aware read steps over them); its text window,
    // which does not, finds a run end before each of them and an index block
    // after. Null: sizing only.
    const SkipModel* main_model = nullptr;
    uint32_t block_base_abs = 0;
};

class ContainerWriter {
public:
    static Built Build(const Document& doc, const ContainerContext& context, bool with_events);
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_CONTAINER_WRITER_H
