#include "hostkit/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ich6::host {

namespace {

// Streams keep 64-bit positions but speak 32-bit ones to the filter; a
// relative seek wraps modulo 2^32 exactly like the filter's own arithmetic,
// so a "negative" offset moves backwards.
uint64_t SeekTarget(uint64_t current, uint32_t origin, uint32_t offset, bool* ok) {
    *ok = true;
    if (origin == ICH6_SEEK_SET) return offset;
    if (origin == ICH6_SEEK_CUR) return static_cast<uint32_t>(static_cast<uint32_t>(current) + offset);
    *ok = false;
    return current;
}

constexpr size_t kFileBufferSize = 64 * 1024;
constexpr size_t kFileBuffers = 4;

}  // namespace

StreamBase::StreamBase() {
    hs_.hostMember1 = this;  // the thunks find their object through it
    hs_.Read = &ReadThunk;
    hs_.hostMember3 = nullptr;
    hs_.Seek = &SeekThunk;
    hs_.Tell = &TellThunk;
}

uint32_t StreamBase::ReadThunk(HostStream* s, void* buf, uint32_t n, uint32_t* got) {
    auto* self = static_cast<StreamBase*>(s->hostMember1);
    ++self->counters_.reads;
    if (self->faults_.failReadAfter >= 0 &&
        self->counters_.reads > static_cast<uint64_t>(self->faults_.failReadAfter)) {
        self->NoteFault(ReadFault::Error);
        if (got != nullptr) *got = 0;
        return 1;
    }
    n &= 0xFFFF;  // the count is a 16-bit argument
    if (self->faults_.maxReadChunk > 0) n = std::min(n, self->faults_.maxReadChunk);
    uint32_t delivered = 0;
    const uint32_t r = self->DoRead(buf, n, &delivered);
    self->counters_.bytesRead += delivered;
    if (got != nullptr) *got = delivered;
    return r;
}

uint32_t StreamBase::SeekThunk(HostStream* s, uint32_t origin, uint32_t offset) {
    auto* self = static_cast<StreamBase*>(s->hostMember1);
    ++self->counters_.seeks;
    if (self->faults_.failSeekAfter >= 0 && self->counters_.seeks > static_cast<uint64_t>(self->faults_.failSeekAfter))
        return 1;
    bool ok = false;
    const uint64_t target = SeekTarget(self->pos_, origin & 0xFFFF, offset, &ok);
    if (!ok) return 1;
    self->pos_ = target;
    return 0;
}

uint32_t StreamBase::TellThunk(HostStream* s, uint32_t* pos) {
    auto* self = static_cast<StreamBase*>(s->hostMember1);
    ++self->counters_.tells;
    if (self->faults_.failTellAfter >= 0 && self->counters_.tells > static_cast<uint64_t>(self->faults_.failTellAfter))
        return 1;
    if (pos != nullptr) *pos = static_cast<uint32_t>(self->pos_);
    return 0;
}

// ---- BufferStream ------------------------------------------------------

BufferStream::BufferStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

uint32_t BufferStream::DoRead(void* buf, uint32_t n, uint32_t* got) {
    const uint64_t avail = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
    if (n > avail) NoteFault(ReadFault::PastEnd);
    const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, avail));
    if (k > 0) std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    *got = k;
    return (n > 0 && k == 0) ? 1 : 0;
}

// ---- FileStream --------------------------------------------------------

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) *error = std::strerror(errno);
        return nullptr;
    }
    return Adopt(fd, error);
}

std::unique_ptr<FileStream> FileStream::Adopt(int fd, std::string* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error != nullptr) *error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error != nullptr) *error = "is a directory";
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error != nullptr) *error = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileStream>(new FileStream(fd, IdentityOf(st)));
}

FileStream::FileStream(int fd, const Identity& atOpen)
    : fd_(fd), atOpen_(atOpen), size_(atOpen.size), buffers_(kFileBuffers) {}

FileStream::Identity FileStream::IdentityOf(const struct stat& st) {
    return Identity{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

ReadFault FileStream::SinceOpen() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return ReadFault::Error;
    return IdentityOf(st) == atOpen_ ? ReadFault::None : ReadFault::Changed;
}

ReadFault FileStream::Verify() {
    NoteFault(SinceOpen());
    return fault_;
}

FileStream::~FileStream() { ::close(fd_); }

FileStream::Buffer* FileStream::BufferAt(uint64_t pos) {
    for (Buffer& b : buffers_) {
        if (b.len != 0 && pos >= b.start && pos < b.start + b.len) return &b;
    }
    return nullptr;
}

uint32_t FileStream::DoRead(void* buf, uint32_t n, uint32_t* got) {
    auto* out = static_cast<uint8_t*>(buf);
    uint32_t done = 0;
    bool failed = false;
    // Asked about once: a reader that reads whole blocks asks past a true
    // end too, and asks again and again when its structures claim more.
    if (n > 0 && pos_ + n > size_ && fault_ < ReadFault::PastEnd) {
        const ReadFault since = SinceOpen();
        NoteFault(since == ReadFault::None ? ReadFault::PastEnd : since);
    }
    while (done < n && pos_ < size_) {
        if (Buffer* b = BufferAt(pos_)) {
            const size_t off = static_cast<size_t>(pos_ - b->start);
            const size_t k = std::min<size_t>(n - done, b->len - off);
            std::memcpy(out + done, b->bytes.get() + off, k);
            b->lastUse = ++uses_;
            done += static_cast<uint32_t>(k);
            pos_ += k;
            continue;
        }
        // Refill the buffer used least recently at the current position.
        // A file no larger than all the buffers together (most documents)
        // is read whole into one: one system read, where reading it by
        // places would read much of it more than once.
        Buffer& b = *std::min_element(buffers_.begin(), buffers_.end(),
                                      [](const Buffer& x, const Buffer& y) { return x.lastUse < y.lastUse; });
        const bool whole = size_ <= kFileBuffers * kFileBufferSize;
        const uint64_t start = whole ? 0 : pos_;
        if (b.bytes == nullptr) {
            b.capacity = static_cast<size_t>(whole ? size_ : kFileBufferSize);
            b.bytes.reset(new uint8_t[b.capacity]);
        }
        // Never more than the size at open: bytes a writer appended since
        // are not part of the document that was opened.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(b.capacity, size_ - start));
        ssize_t r;
        do {
            ++systemReads_;
            r = ::pread(fd_, b.bytes.get(), want, static_cast<off_t>(start));
        } while (r < 0 && errno == EINTR);
        if (r <= 0 || start + static_cast<uint64_t>(r) <= pos_) {
            // Nothing where the file had bytes at open: it shrank.
            b.len = 0;
            failed = r < 0;
            NoteFault(r < 0 ? ReadFault::Error : ReadFault::Changed);
            break;
        }
        b.start = start;
        b.len = static_cast<size_t>(r);
        b.lastUse = ++uses_;
    }
    *got = done;
    return (failed || (n > 0 && done == 0)) ? 1 : 0;
}

}  // namespace ich6::host
