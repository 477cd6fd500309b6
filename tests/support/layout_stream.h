// Settings and style streams written inline by a test: records put back to
// back behind the 4-byte stream header, laid out in the file around
// skip-listed blocks, and installed as one directory entry of a DocState,
// so that the layout readers can be called directly.
//
//   ich6::test::RecordStream rs;
//   rs.Record(0x30C1, body);
//   ich6::test::LaidOutStream laid = ich6::test::LayOut(rs.bytes(), 600, 512, {2});
//   ich6::test::TestInstance t(laid.file);
//   ich6::test::Install(t, ich6::MainDoc(t.sd()), ich6::kSettingsStream, laid, rs.size());
#ifndef ICH6_TESTS_SUPPORT_LAYOUT_STREAM_H
#define ICH6_TESTS_SUPPORT_LAYOUT_STREAM_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/host_abi.h"
#include "ich6.h"
#include "support/test_instance.h"

namespace ich6::test {

using Bytes = std::vector<uint8_t>;

inline void PutLe16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
    PutLe16(b, at, static_cast<uint16_t>(v));
    PutLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The logical bytes of a record stream.
class RecordStream {
public:
    RecordStream() : bytes_(4, 0) {}
    // A record whose length field is right.
    RecordStream& Record(uint16_t tag, const Bytes& body) {
        return RawRecord(tag, static_cast<uint32_t>(body.size() + 6), body);
    }
    // A record with whatever length field the test wants.
    RecordStream& RawRecord(uint16_t tag, uint32_t length, const Bytes& body) {
        const size_t at = bytes_.size();
        PutLe16(bytes_, at, tag);
        PutLe32(bytes_, at + 2, length);
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }
    RecordStream& Raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    Bytes bytes_;
};

struct LaidOutStream {
    Bytes file;
    uint32_t start = 0;
    uint32_t blockSize = 0;
    std::vector<uint32_t> skipped;  // file block numbers
};

// Places the logical bytes at file position `start`; the listed blocks are
// filled with 0xEE and the stream continues behind them, as index blocks
// interrupt a stream. The file ends with a little slack.
inline LaidOutStream LayOut(const Bytes& logical, uint32_t start, uint32_t blockSize,
                            std::vector<uint32_t> skipped = {}) {
    std::sort(skipped.begin(), skipped.end());
    LaidOutStream out{Bytes(start, 0x55), start, blockSize, skipped};
    auto isSkipped = [&](size_t pos) {
        return std::binary_search(skipped.begin(), skipped.end(), static_cast<uint32_t>(pos / blockSize));
    };
    for (uint8_t b : logical) {
        while (isSkipped(out.file.size())) out.file.resize(out.file.size() + blockSize, 0xEE);
        out.file.push_back(b);
    }
    out.file.resize(out.file.size() + 64, 0x77);
    return out;
}

// Makes the stream directory entry `index` of doc (entries before it must
// be set already), sets the block size and installs the skip list.
inline void Install(TestInstance& t, DocState& doc, uint16_t type, const LaidOutStream& laid, uint32_t length,
                    uint16_t index = 0) {
    doc.dir.entries[index] = DirEntry{1, type, 0, 0, length, laid.start};
    if (doc.dir.entryCount < index + 1) doc.dir.entryCount = static_cast<uint16_t>(index + 1);
    doc.header.image[kHdrBlockSize] = static_cast<uint8_t>(laid.blockSize);
    doc.header.image[kHdrBlockSize + 1] = static_cast<uint8_t>(laid.blockSize >> 8);
    if (doc.header.image[kHdrFormatVersion] == 0) doc.header.image[kHdrFormatVersion] = 3;
    SkipList& skip = t.sd().skip;
    if (!laid.skipped.empty() && skip.handle == 0) {
        skip.handle = SYSNativeAlloc(static_cast<uint32_t>(laid.skipped.size() * 4));
        skip.entries = static_cast<uint32_t*>(SYSNativeLock(skip.handle));
        skip.capacity = static_cast<uint16_t>(laid.skipped.size());
        skip.count = static_cast<uint16_t>(laid.skipped.size());
        std::copy(laid.skipped.begin(), laid.skipped.end(), skip.entries);
    }
}

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_LAYOUT_STREAM_H
