// Wrappers around the host input stream: the filter passes the stream first,
// keeps only the low 16 bits of a count, and turns results into 0 / -1 (or a
// position / 0xFFFFFFFF) without acting on failures itself.
#include "host/host_io.h"

namespace ich6 {

int StreamRead(StreamData& sd, void* buffer, uint32_t count16, uint16_t* got) {
    HostStream* s = sd.stream;
    uint32_t countRead = 0;
    const uint32_t r = s->Read(s, buffer, count16 & 0xFFFF, &countRead);
    if (got != nullptr) *got = static_cast<uint16_t>(countRead & 0xFFFF);
    return r == 0 ? 0 : -1;
}

int StreamSeek(StreamData& sd, uint32_t offset, uint16_t origin) {
    HostStream* s = sd.stream;
    return s->Seek(s, origin, offset) == 0 ? 0 : -1;
}

uint32_t StreamTell(StreamData& sd) {
    HostStream* s = sd.stream;
    uint32_t position = 0;
    return s->Tell(s, &position) == 0 ? position : 0xFFFFFFFFu;
}

}  // namespace ich6
