// The checks made before the filter is asked to read a file: that it can
// be read, that it is an Ichitaro 5/6 document by its signature, and that
// its container fits in the file. Each failure carries the exit status and
// the reason a person reads.
#ifndef ICH6_TOOLS_DOCUMENT_CHECK_H
#define ICH6_TOOLS_DOCUMENT_CHECK_H

#include <string>

#include "tools/container_summary.h"

namespace ich6::tools {

struct CheckedDocument {
    int status = 0;           // an ExitStatus; 0 when the document may be read
    std::string reason;       // why not, without the file name
    bool unreadable = false;  // the file is missing or cannot be opened
    ContainerSummary summary;
};

// checkContent false (--no-check) keeps only the file-system checks
// (missing, unreadable, a directory or other non-regular file) and leaves
// the rest to the filter.
CheckedDocument CheckDocument(const std::string& path, bool checkContent);
// The same, keeping the file that passed open for the conversion, so that
// it is opened once: *kept receives its descriptor, which the caller then
// owns, or -1 when a check failed.
CheckedDocument CheckDocument(const std::string& path, bool checkContent, int* kept);

// The content checks alone, on a container read from anywhere.
CheckedDocument CheckContainer(ContainerSummary summary, bool checkContent);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_DOCUMENT_CHECK_H
