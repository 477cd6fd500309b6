// Little-endian byte assembly: every multi-byte field of the format is
// unsigned little-endian.
#ifndef ICH6_WRITER_LE_BYTES_H
#define ICH6_WRITER_LE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ich6::writer {

using Bytes = std::vector<uint8_t>;

inline void PutU8(Bytes& b, uint8_t v) { b.push_back(v); }
// Low byte first: 0x1234 is appended as 0x34, 0x12.
inline void PutU16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// `more` must be a different buffer from `b`, since a vector cannot insert a range of itself.
inline void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Appends the characters alone, with no length and no terminating zero.
inline void PutString(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// Writers at a fixed offset; the buffer grows (zero-filled) when needed.
void SetU8(Bytes& b, size_t at, uint8_t v);
void SetU16(Bytes& b, size_t at, uint16_t v);
void SetU32(Bytes& b, size_t at, uint32_t v);
// `p` must not point into `b`: growing the buffer may move its storage before the copy.
void SetBytes(Bytes& b, size_t at, const uint8_t* p, size_t n);
inline void SetBytes(Bytes& b, size_t at, const Bytes& v) { SetBytes(b, at, v.data(), v.size()); }

// Unlike the setters, the getters do not grow the buffer: at() throws std::out_of_range when the
// field runs past the end.
inline uint16_t GetU16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t GetU32(const Bytes& b, size_t at) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the sign
    // bit of an int.
    return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

}  // namespace ich6::writer

#endif  // ICH6_WRITER_LE_BYTES_H
