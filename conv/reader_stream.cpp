/*
 * Serves sequential reads by clipping them to the size_ that Start finds. Until Start succeeds,
 * DoRead delivers nothing. The source's position is kept apart from pos_, so ReadAt calls in
 * between leave sequential reading undisturbed.
 */
#include "conv/reader_stream.h"

#include <cstdio>

namespace ich6::conv {

bool ReaderStream::Start() {
    const int64_t end = reader_.seek(reader_.user, 0, SEEK_END);
    if (end < 0) return false;
    size_ = static_cast<uint64_t>(end);
    sourcePos_ = end;
    return true;
}

bool ReaderStream::SourceTo(uint64_t offset) {
    if (sourcePos_ >= 0 && static_cast<uint64_t>(sourcePos_) == offset) return true;
    const int64_t r = reader_.seek(reader_.user, static_cast<int64_t>(offset), SEEK_SET);
    if (r < 0 || static_cast<uint64_t>(r) != offset) {
        // The source may have moved, so the next call must seek again.
        sourcePos_ = -1;
        return false;
    }
    sourcePos_ = r;
    return true;
}

bool ReaderStream::ReadAt(uint64_t offset, void* buf, size_t n) {
    if (!SourceTo(offset)) return false;
    auto* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        const int64_t r = reader_.read(reader_.user, out + done, n - done);
        // Zero fails too: the source ended before n bytes arrived.
        if (r <= 0 || static_cast<uint64_t>(r) > n - done) {
            sourcePos_ = -1;
            return false;
        }
        done += static_cast<size_t>(r);
        sourcePos_ += r;
    }
    return true;
}

uint32_t ReaderStream::DoRead(void* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    const uint64_t avail = pos_ < size_ ? size_ - pos_ : 0;
    // With size_ 100 and pos_ 90, a request for 20 delivers 10; the next returns 1 with failed_
    // unchanged.
    const uint32_t want = static_cast<uint32_t>(n < avail ? n : avail);
    if (want == 0) return n > 0 ? 1 : 0;
    if (!ReadAt(pos_, buf, want)) {
        failed_ = true;
        return 1;
    }
    pos_ += want;
    *got = want;
    return 0;
}

}  // namespace ich6::conv
