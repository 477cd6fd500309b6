/*
 * Writes little-endian fields and byte ranges at given offsets; every setter calls Reach first, so
 * a write past the end zero-fills the space before it.
 */
#include "writer/le_bytes.h"

#include <cstring>

namespace ich6::writer {

namespace {
void Reach(Bytes& b, size_t end) {
    if (b.size() < end) b.resize(end, 0);
}
}  // namespace

void SetU8(Bytes& b, size_t at, uint8_t v) {
    Reach(b, at + 1);
    b[at] = v;
}

void SetU16(Bytes& b, size_t at, uint16_t v) {
    Reach(b, at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void SetU32(Bytes& b, size_t at, uint32_t v) {
    Reach(b, at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void SetBytes(Bytes& b, size_t at, const uint8_t* p, size_t n) {
    // An empty write leaves the buffer's size alone, even past its end.
    if (n == 0) return;
    Reach(b, at + n);
    std::memcpy(b.data() + at, p, n);
}

}  // namespace ich6::writer
