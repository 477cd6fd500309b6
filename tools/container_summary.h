// A host-side look at a document's container: the signature, the format
// version, the block size and the stream directory, read from the file
// without the filter. The command uses it to refuse files that are not
// Ichitaro 5/6 documents before the filter is asked, to recognise damaged
// ones, and for `ich6 info`.
#ifndef ICH6_TOOLS_CONTAINER_SUMMARY_H
#define ICH6_TOOLS_CONTAINER_SUMMARY_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ich6::tools {

enum class Signature {
    Document,     // "DOC" and a zero byte, version word 2 or 3
    OldVersion,   // the same start with version word 1: a version 4 document
    NotDocument,  // anything else
};

struct StreamEntry {
    uint16_t id = 0;
    uint16_t type = 0;
    uint16_t attribute = 0;
    uint32_t startBlock = 0;
    uint32_t length = 0;
    uint64_t offset = 0;        // absolute file position of the stream's first byte
    bool continuation = false;  // listed in the directory continuation block
};

struct ContainerSummary {
    uint64_t fileSize = 0;
    Signature signature = Signature::NotDocument;
    uint16_t version = 0;     // the word at 0x12
    bool isTemplate = false;  // byte 0x2B is 0
    uint16_t dataOffset = 0;
    uint16_t dirCount = 0;
    uint16_t blockSize = 0;
    uint16_t contBlock = 0xFFFF;
    std::vector<StreamEntry> streams;  // in directory order
    // Empty when the container is consistent with the file; otherwise why
    // it is not (a truncated or malformed file), in words for a person.
    std::string damage;
};

// Recognises the signature from the first bytes of a file (at least 0x14
// of them are needed for a document).
Signature ReadSignature(const uint8_t* bytes, size_t n);

// Reads the header and directory through pread on fd. Never reads past the
// file's end; a file too short for its header or directory, or whose
// directory points past the end, gets `damage` set. Only meaningful when
// the signature is Signature::Document.
ContainerSummary ReadContainerSummary(int fd, uint64_t fileSize);

// Reads exactly n bytes at offset into buf, or returns false.
using ByteSource = std::function<bool(uint64_t offset, uint8_t* buf, size_t n)>;
// The same over any source of the document's bytes.
ContainerSummary ReadContainerSummary(const ByteSource& source, uint64_t fileSize);

// The name of a stream type for people ("text", "styles", ...), or
// "type N" for the types the reader does not use.
std::string StreamTypeName(uint16_t type);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_CONTAINER_SUMMARY_H
