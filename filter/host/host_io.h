// The filter's wrappers around the host input stream and memory services.
#ifndef ICH6_FILTER_HOST_IO_H
#define ICH6_FILTER_HOST_IO_H

#include "../ich6.h"

namespace ich6 {

// read: 0 on success, -1 otherwise; *got receives the low 16 bits of the
// count the host delivered (0 when it delivered nothing).
int StreamRead(StreamData& sd, void* buffer, uint32_t count16, uint16_t* got);
// seek: 0 on success, -1 otherwise. origin ICH6_SEEK_SET or ICH6_SEEK_CUR.
int StreamSeek(StreamData& sd, uint32_t offset, uint16_t origin);
// tell: the position, or 0xFFFFFFFF when the host fails.
uint32_t StreamTell(StreamData& sd);

// Releases a locked block: unlock, free, clear the handle and the pointer.
// Does nothing for handle 0.
template <typename T>
inline void ReleaseBlock(Ich6Handle& handle, T*& ptr) {
    if (handle != 0) {
        SYSNativeUnlock(handle);
        SYSNativeFree(handle);
        handle = 0;
    }
    ptr = nullptr;
}

}  // namespace ich6

#endif  // ICH6_FILTER_HOST_IO_H
