// HostStream implementations: over a file and over a byte buffer, each with
// fault injection for tests.
#ifndef ICH6_HOST_STREAMS_H
#define ICH6_HOST_STREAMS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_abi.h"

struct stat;

namespace ich6::host {

struct StreamFaults {
    uint32_t maxReadChunk = 0;   // >0: every read delivers at most this many bytes
    int64_t failReadAfter = -1;  // >=0: reads fail (deliver 0, return nonzero) after this many reads
    int64_t failSeekAfter = -1;  // >=0: seeks fail after this many seeks
    int64_t failTellAfter = -1;  // >=0: tells fail after this many tells
};

struct StreamCounters {
    uint64_t reads = 0, seeks = 0, tells = 0, bytesRead = 0;
};

// What a stream learned about its data while it was read, in rising order
// of gravity; a stream keeps the gravest. A read that delivers less than it
// asked for means different things: the data ended where it always did
// (PastEnd: the reader asked for more than there is, which a reader that
// reads whole blocks also does at a true end), or the data is no longer
// what it was at open (Changed), or the system could not read it (Error).
enum class ReadFault {
    None,
    PastEnd,  // a read asked for bytes beyond the end of unchanged data
    Changed,  // the file shrank, grew or was rewritten after it was opened
    Error,    // a read failed (an I/O error or an injected read fault)
};

// Base of both streams. The filter sees only the HostStream record; its
// first member points back at this object so the thunks find it.
// Read delivers what is there and returns 0, or returns 1 when it could
// deliver nothing (end of data, injected fault, I/O error). Seek and tell
// are the base's own: every stream keeps one 64-bit position, and a seek
// accepts any target, also past the end (later reads deliver nothing);
// origin 1 adds the offset modulo 2^32. Counts and origins are taken as
// 16-bit values.
class StreamBase {
public:
    StreamBase();
    virtual ~StreamBase() = default;
    StreamBase(const StreamBase&) = delete;
    StreamBase& operator=(const StreamBase&) = delete;
    HostStream* host() { return &hs_; }
    void SetFaults(const StreamFaults& f) { faults_ = f; }
    const StreamCounters& counters() const { return counters_; }
    ReadFault readFault() const { return fault_; }
    // A last look at the data once the reading is over (a file compares
    // its size and modification time with those at open); returns
    // readFault() after it.
    virtual ReadFault Verify() { return fault_; }

protected:
    virtual uint32_t DoRead(void* buf, uint32_t n, uint32_t* got) = 0;
    void NoteFault(ReadFault f) {
        if (f > fault_) fault_ = f;
    }
    HostStream hs_;
    StreamFaults faults_;
    StreamCounters counters_;
    ReadFault fault_ = ReadFault::None;
    uint64_t pos_ = 0;  // where the next read starts

private:
    static uint32_t ReadThunk(HostStream* s, void* buf, uint32_t n, uint32_t* got);
    static uint32_t SeekThunk(HostStream* s, uint32_t origin, uint32_t offset);
    static uint32_t TellThunk(HostStream* s, uint32_t* pos);
};

class BufferStream : public StreamBase {
public:
    explicit BufferStream(std::vector<uint8_t> bytes);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

protected:
    uint32_t DoRead(void* buf, uint32_t n, uint32_t* got) override;

private:
    std::vector<uint8_t> bytes_;
};

// Buffered: a 512-byte block read costs no system call when it falls
// inside one of the buffers. A document is read in a few places at once
// (the text, the attribute value list, the run-length list), so there are
// several buffers, each filled where it is needed and the one used least
// recently filled anew.
class FileStream : public StreamBase {
public:
    static std::unique_ptr<FileStream> Open(const std::string& path, std::string* error);
    // A file opened for reading elsewhere; the stream owns fd from here on,
    // and closes it when it fails.
    static std::unique_ptr<FileStream> Adopt(int fd, std::string* error);
    ~FileStream() override;
    // The size seen at open; reads never go beyond it.
    uint64_t size() const { return size_; }
    ReadFault Verify() override;
    // System read calls made so far (the buffering's effect).
    uint64_t systemReads() const { return systemReads_; }

protected:
    uint32_t DoRead(void* buf, uint32_t n, uint32_t* got) override;

private:
    struct Identity {
        uint64_t size = 0;
        int64_t mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity IdentityOf(const struct stat& st);
    FileStream(int fd, const Identity& atOpen);
    // None while the file is still the one opened, Changed when it is not,
    // Error when the system cannot tell.
    ReadFault SinceOpen() const;
    int fd_;
    Identity atOpen_;
    uint64_t size_;
    struct Buffer {
        // Left uninitialised: only the bytes read into it are ever used.
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        uint64_t start = 0;
        size_t len = 0;
        uint64_t lastUse = 0;
    };
    Buffer* BufferAt(uint64_t pos);  // the buffer holding pos, or null
    std::vector<Buffer> buffers_;
    uint64_t uses_ = 0;
    uint64_t systemReads_ = 0;
};

}  // namespace ich6::host

#endif  // ICH6_HOST_STREAMS_H
