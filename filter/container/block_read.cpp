// The block-aware read: data that is logically contiguous is read block by
// block, stepping over the blocks of the skip list.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

// The list is strictly ascending as VwStreamSection builds it, so a binary
// search finds a block: a read across many blocks then costs a few
// comparisons per block even when a hostile chain fills the whole list.
bool InSkipList(const SkipList& list, uint32_t block) {
    if (list.entries == nullptr) return false;
    uint32_t lo = 0, hi = list.count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (list.entries[mid] == block) return true;
        if (list.entries[mid] < block)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

// One host read; never reports more than was asked.
uint32_t PlainRead(StreamData& sd, uint8_t* dest, uint32_t n) {
    uint16_t got = 0;
    StreamRead(sd, dest, n & 0xFFFFu, &got);
    return got < (n & 0xFFFFu) ? got : (n & 0xFFFFu);
}

}  // namespace

uint32_t ReadBlocks(void* buffer, uint32_t n, StreamData& sd) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t bs = BlockSize((InSubDocument(sd) ? SubDoc(sd) : MainDoc(sd)).header);
    uint32_t pos = StreamTell(sd);
    if (pos == 0) return PlainRead(sd, out, n);
    if (bs == 0) return 0;

    // Bytes left in the block the read starts in; that block is always read.
    uint32_t inBlock = bs - pos % bs;
    if (n < inBlock) return PlainRead(sd, out, n);
    uint32_t delivered = PlainRead(sd, out, inBlock);
    // A read that delivers less than asked means the data has ended: stop
    // instead of asking for the same bytes again.
    if (delivered < inBlock) return delivered;
    uint32_t cur = StreamTell(sd);
    uint32_t remaining = n - inBlock;
    uint32_t k = pos / bs;
    while (remaining > 0) {
        ++k;
        if (InSkipList(sd.skip, k)) {
            // The seek below, before the next block read, takes the stream
            // past every listed block at once.
            cur += bs;
            continue;
        }
        StreamSeek(sd, cur, ICH6_SEEK_SET);
        uint32_t want = remaining < bs ? remaining : bs;
        uint32_t got = PlainRead(sd, out + delivered, want);
        delivered += got;
        remaining -= got;
        if (got < want) break;
        cur = StreamTell(sd);
    }
    return delivered;
}

uint32_t ReadIntoWork(StreamData& sd, uint32_t n) {
    GrowHostBuffer(sd.work, n);
    if (sd.work.ptr == nullptr) return 0;
    uint32_t want = n < sd.work.size ? n : sd.work.size;
    uint32_t got = ReadBlocks(sd.work.ptr, want, sd);
    // Bytes the file did not deliver read as zeros, not as what an earlier
    // reader left there.
    if (got < want) std::memset(sd.work.ptr + got, 0, want - got);
    return got;
}

void StepPastSkippedBlocks(const FileHeader& header, StreamData& sd) {
    const uint32_t pos = StreamTell(sd);
    const uint32_t adjust = SkipAdjust(header, pos, 1, true, sd);
    if (adjust != 0) StreamSeek(sd, pos + adjust, ICH6_SEEK_SET);
}

}  // namespace ich6
