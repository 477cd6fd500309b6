// The embedded documents a document's object list names, read by the host
// from the file itself: `ich6 info` sets them beside the sub-documents the
// filter delivered, so that a document whose embedded documents the filter
// could not take shows the loss.
#ifndef ICH6_TOOLS_OBJECT_LIST_H
#define ICH6_TOOLS_OBJECT_LIST_H

#include <cstdint>
#include <string>

#include "tools/container_summary.h"

namespace ich6::tools {

struct ObjectListCount {
    bool found = false;      // the style stream holds an object list record
    uint32_t documents = 0;  // its entries of kind 1 at distinct offsets
};

// Follows the main document's index chain, walks its style stream the way
// the filter does (stepping over the index blocks) and counts the object
// list's embedded documents. Never reads past the file's end; a file it
// cannot follow counts as having no list.
ObjectListCount CountListedDocuments(const ByteSource& bytes, const ContainerSummary& summary);
ObjectListCount CountListedDocuments(const std::string& path, const ContainerSummary& summary);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_OBJECT_LIST_H
