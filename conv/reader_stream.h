// A host input stream over the caller's read and seek callbacks, and the
// document's bytes read at any offset through them for the checks made
// before the filter runs.
#ifndef ICH6_CONV_READER_STREAM_H
#define ICH6_CONV_READER_STREAM_H

#include <cstddef>
#include <cstdint>

#include "hostkit/streams.h"
#include "ich6/ich6conv.h"

namespace ich6::conv {

class ReaderStream : public host::StreamBase {
public:
    explicit ReaderStream(const ich6conv_reader& reader) : reader_(reader) {}
    // Learns the size (a seek to the end); false when the source cannot
    // seek.
    bool Start();
    uint64_t size() const { return size_; }
    // Exactly n bytes at offset, or false.
    bool ReadAt(uint64_t offset, void* buf, size_t n);
    // A callback failed since the last Rewind: the conversion read less
    // than the document holds.
    bool failed() const { return failed_; }
    void Rewind() {
        failed_ = false;
        pos_ = 0;
    }

protected:
    uint32_t DoRead(void* buf, uint32_t n, uint32_t* got) override;

private:
    bool SourceTo(uint64_t offset);
    ich6conv_reader reader_;
    uint64_t size_ = 0;
    int64_t sourcePos_ = -1;  // where the source stands; -1 unknown
    bool failed_ = false;
};

}  // namespace ich6::conv

#endif  // ICH6_CONV_READER_STREAM_H
