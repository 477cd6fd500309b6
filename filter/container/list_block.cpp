// Loading one block of an attribute list into its buffer. The text setup
// places list blocks from blockBase and reads them block-aware; moving on
// places them from the data offset and reads them plainly. A window rebuilt
// after a stop reloads a block the same way it was first loaded.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

uint32_t Prepare(const FileHeader& header, HostBuffer& buffer) {
    const uint32_t bs = BlockSize(header);
    GrowHostBuffer(buffer, bs);
    if (buffer.ptr == nullptr) return 0;
    return buffer.size < bs ? buffer.size : bs;
}

}  // namespace

uint16_t LoadListBlockFromBase(const FileHeader& header, HostBuffer& buffer, uint32_t block, StreamData& sd) {
    StreamSeek(sd, block * BlockSize(header) + header.blockBase, ICH6_SEEK_SET);
    const uint32_t n = Prepare(header, buffer);
    if (n == 0) return 0;
    const uint32_t got = ReadBlocks(buffer.ptr, n, sd);
    if (got < n) std::memset(buffer.ptr + got, 0, n - got);
    return static_cast<uint16_t>(n);
}

uint16_t LoadListBlockFromDataOffset(const FileHeader& header, HostBuffer& buffer, uint32_t block, StreamData& sd) {
    // A sub-document's blocks count from its own origin (0 for the main
    // document), as every other read of its blocks does.
    StreamSeek(sd, block * BlockSize(header) + DataOffset(header) + sd.save.docOrigin, ICH6_SEEK_SET);
    const uint32_t n = Prepare(header, buffer);
    if (n == 0) return 0;
    uint16_t got = 0;
    StreamRead(sd, buffer.ptr, n, &got);
    if (got < n) std::memset(buffer.ptr + got, 0, n - got);
    return static_cast<uint16_t>(n);
}

}  // namespace ich6
