// The 256-byte file header: only the version word and the six fields at
// 0xE0 are interpreted; they are kept at their own offsets in the image.
#include <cstring>

#include "container/container.h"

namespace ich6 {

void ReadFileHeader(FileHeader& header, const HostBuffer& w) {
    std::memset(header.image, 0, sizeof(header.image));
    if (w.ptr == nullptr) return;
    auto copy = [&](uint32_t offset, uint32_t len) {
        for (uint32_t i = offset; i < offset + len && i < w.size; ++i) header.image[i] = w.ptr[i];
    };
    copy(kHdrFormatVersion, 2);
    copy(kHdrCopiedE0, 12);
}

}  // namespace ich6
