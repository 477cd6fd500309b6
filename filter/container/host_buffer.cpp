// The growable host buffers: blocks taken from the host by handle, kept
// locked, grown but never shrunk.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

bool GrowHostBuffer(HostBuffer& buffer, uint32_t n) {
    if (buffer.handle == 0) {
        Ich6Handle h = SYSNativeAlloc(n);
        if (h == 0) {
            buffer.ptr = nullptr;
            buffer.size = 0;
            return false;
        }
        buffer.handle = h;
        buffer.ptr = static_cast<uint8_t*>(SYSNativeLock(h));
        buffer.size = n;
        // The whole block is cleared, not only the low 16 bits of n: bytes a
        // short read leaves untouched then read as zeros, not as garbage.
        if (buffer.ptr != nullptr) std::memset(buffer.ptr, 0, n);
        return buffer.ptr != nullptr || n == 0;
    }
    if (n <= buffer.size) return true;
    SYSNativeUnlock(buffer.handle);
    Ich6Handle h = SYSNativeReAlloc(buffer.handle, n);
    bool grown = h != 0;
    if (grown) buffer.handle = h;
    buffer.ptr = static_cast<uint8_t*>(SYSNativeLock(buffer.handle));
    if (!grown || buffer.ptr == nullptr) return false;  // the old, smaller block stays
    std::memset(buffer.ptr + buffer.size, 0, n - buffer.size);
    buffer.size = n;
    return true;
}

void ReleaseHostBuffer(HostBuffer& buffer) {
    ReleaseBlock(buffer.handle, buffer.ptr);
    buffer.size = 0;
}

}  // namespace ich6
