// The text window: 2048 bytes of the file from windowFilePos, block by
// block, keeping the blocks of the text and stepping over index blocks,
// blocks outside the current run, list blocks and hole blocks. Every
// decision is recorded so that the same window can be read again after a
// stop with exactly the same bytes.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

enum Decision { kRead, kSkip, kHole };

bool Outside(uint32_t b, const uint32_t pair[2]) { return b < pair[0] || b > pair[1]; }

Decision Decide(DocState& doc, uint32_t pos, uint32_t b, StreamData& sd) {
    SaveData& s = sd.save;
    const uint32_t bs = BlockSize(doc.header);
    if (s.hole.count != 0) {
        uint16_t hole = static_cast<uint16_t>((pos - DataOffset(doc.header)) / bs);
        if (static_cast<uint16_t>(hole - s.hole.first) < s.hole.count) return kHole;
    }
    // Only pairs 0 and 1 describe runs; a cursor restored from elsewhere
    // never indexes past the four pairs.
    const uint16_t p = s.indexPairCursor <= 2 ? s.indexPairCursor : 0;
    if (Outside(b, s.indexPairs[p])) {
        if (b == s.indexPairs[p + 1][0]) {
            s.indexPairCursor = static_cast<uint16_t>(p + 1);
            StreamSeek(sd, DataOffset(doc.header) + s.docOrigin + b * bs, ICH6_SEEK_SET);
            ReadIndexRecord(doc.header, sd);
            s.chainTablePos = StreamTell(sd);
            return kSkip;
        }
        if (Outside(b, s.indexPairs[p + 1])) return kSkip;
    }
    if (IsChainBlock(doc, b, sd) == 1) return kSkip;
    return kRead;
}

}  // namespace

WindowRead ReadTextWindow(DocState& doc, uint8_t* dest, StreamData& sd) {
    SaveData& s = sd.save;
    const uint32_t bs = BlockSize(doc.header);
    const bool replay = s.suspended != 0;
    if (!SupportedBlockSize(bs)) {
        s.windowFilePos += kWindowSize;
        return WindowRead{0, true};
    }
    const uint32_t slots = kWindowSize / bs;  // 1, 2 or 4: always within windowBlocks
    uint32_t h = 0;
    uint32_t delivered = 0;
    bool ended = false;  // the file ended inside this window
    uint8_t* out = dest;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        const uint32_t pos = s.windowFilePos;
        const uint32_t b = (pos - doc.header.blockBase - h) / bs;
        Decision d;
        if (replay) {
            // The decision recorded for the same place in the window. The
            // block number is not searched for: after a hole the replay
            // would number the blocks differently.
            d = s.windowBlocks[slot].read == 1 ? kRead : kSkip;
        } else {
            d = Decide(doc, pos, b, sd);
            s.windowBlocks[slot].block = b;
            s.windowBlocks[slot].read = d == kRead ? 1 : 0;
        }
        if (d == kRead && !ended) {
            uint16_t got = 0;
            StreamSeek(sd, pos, ICH6_SEEK_SET);
            StreamRead(sd, out, bs, &got);
            if (got > bs) got = static_cast<uint16_t>(bs);
            // A block the file delivers short is the end of the data: the
            // window ends with it, and nothing after it is read, the same on
            // every reading of the window.
            if (got < bs) {
                std::memset(out + got, 0, bs - got);
                ended = true;
            }
            s.windowFill = static_cast<uint16_t>(s.windowFill + got);
            delivered += got;
            out += got;
        } else if (d == kHole) {
            h += bs;
        }
        s.windowFilePos += bs;
    }
    return WindowRead{delivered, ended};
}

}  // namespace ich6
