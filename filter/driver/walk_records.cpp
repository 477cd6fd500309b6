// The walk over a tagged record stream of the main document (the settings
// stream and the style stream): a 4-byte stream header, then records of a
// 16-bit tag and a 32-bit length that counts the 6-byte record header.
#include "container/container.h"
#include "driver/driver.h"
#include "host/host_io.h"

namespace ich6 {

int WalkRecords(uint16_t type, const RecordWalker& walker, StreamData& sd) {
    DocState& doc = MainDoc(sd);
    const int index = FindEntry(doc.dir, type);
    if (index < 0) return 0;
    const DirEntry& entry = doc.dir.entries[index];
    StreamSeek(sd, entry.absOffset + kStreamHeaderSize, ICH6_SEEK_SET);
    uint32_t remaining = entry.length > kStreamHeaderSize ? entry.length - kStreamHeaderSize : 0;
    // Every record takes at least its 6-byte header from what remains, so
    // the walk ends.
    while (remaining > 0) {
        // A record may begin exactly where a skip-listed block does.
        StepPastSkippedBlocks(doc.header, sd);
        const uint32_t p0 = StreamTell(sd);
        if (ReadIntoWork(sd, kRecordHeaderSize) < kRecordHeaderSize) return 1;
        const uint16_t tag = LeU16(sd.work.ptr);
        const uint32_t length = LeU32(sd.work.ptr + 2);
        // A length that cannot hold its own header, or that runs past the
        // stream, leaves nothing trustworthy after it: the walk ends.
        if (length < kRecordHeaderSize || length > remaining) return 1;
        const uint32_t p1 = StreamTell(sd);
        StreamSeek(sd, p0, ICH6_SEEK_SET);
        const uint32_t adjust = SkipAdjust(doc.header, 0, length, false, sd);
        StreamSeek(sd, p1, ICH6_SEEK_SET);
        // So that the position a caller notes, or reads from, is the body's.
        if (length > kRecordHeaderSize) StepPastSkippedBlocks(doc.header, sd);
        const RecordAction action =
            walker.decide != nullptr ? walker.decide(walker.ctx, tag, length, adjust, sd) : kSkipBody;
        if (action == kEndWalk) return 1;
        const uint32_t bodyLen = length - kRecordHeaderSize;
        if (action == kReadBody) {
            const uint32_t got = ReadIntoWork(sd, bodyLen);
            if (walker.body != nullptr && walker.body(walker.ctx, tag, sd.work.ptr, got, sd) != 0) {
                return 1;
            }
            if (got < bodyLen) return 1;  // the file or the memory ran out inside the body
        } else if (bodyLen > 0) {
            // Count the skip-listed blocks over the body still ahead, from
            // where the header read left the stream: a header that ran
            // across such a block has stepped over it already.
            const uint32_t bodyAdjust = SkipAdjust(doc.header, 0, bodyLen, false, sd);
            StreamSeek(sd, bodyLen + bodyAdjust, ICH6_SEEK_CUR);
        }
        remaining -= length;
    }
    return 1;
}

}  // namespace ich6
