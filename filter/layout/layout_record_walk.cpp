// The walk over the tagged records of a document's settings stream or style
// stream. Record lengths come from the file, so the walk trusts none of
// them: it never reads past the directory entry's length and always ends.
#include "container/container.h"
#include "host/host_io.h"
#include "layout/layout.h"
#include "routines.h"

namespace ich6 {

namespace {

// Steps over n body bytes from the current position, adding the bytes of
// the skip-listed blocks that lie inside them.
void StepOver(const FileHeader& header, uint32_t n, StreamData& sd) {
    if (n == 0) return;
    const uint32_t adjust = SkipAdjust(header, 0, n, false, sd);
    StreamSeek(sd, n + adjust, ICH6_SEEK_CUR);
}

}  // namespace

void WalkLayoutRecords(const DocState& doc, uint16_t type, const LayoutRecordReader& reader, StreamData& sd) {
    const int index = FindEntry(doc.dir, type);
    if (index < 0) return;
    const DirEntry& entry = doc.dir.entries[index];
    // A length of 1 to 3 cannot even hold the stream header.
    if (entry.length < kStreamHeaderSize) return;
    StreamSeek(sd, entry.absOffset, ICH6_SEEK_SET);
    ReadIntoWork(sd, kStreamHeaderSize);  // stream header, not interpreted
    uint32_t remaining = entry.length - kStreamHeaderSize;

    while (remaining > 0) {
        if (remaining < kRecordHeaderSize) {  // lengths did not add up to the stream
            Out<kRoutineInconsistency>(sd, 9u);
            return;
        }
        StepPastSkippedBlocks(doc.header, sd);
        if (ReadIntoWork(sd, kRecordHeaderSize) < kRecordHeaderSize) return;  // file ends
        const uint16_t tag = LeU16(sd.work.ptr);
        uint32_t length = LeU32(sd.work.ptr + 2);
        if (length < kRecordHeaderSize) {  // no way to find the next record
            Out<kRoutineInconsistency>(sd, 9u);
            return;
        }
        if (length > remaining) {
            Out<kRoutineInconsistency>(sd, 9u);
            length = remaining;  // the rest of the stream is the last record
        }
        const uint32_t bodyLen = length - kRecordHeaderSize;
        remaining -= length;

        const uint32_t want = reader.want(reader.ctx, tag, bodyLen);
        uint32_t got = 0;
        if (want != kStepOverRecord) {
            const uint32_t n = want < bodyLen ? want : bodyLen;
            if (n > 0) {
                StepPastSkippedBlocks(doc.header, sd);
                got = ReadIntoWork(sd, n);
            }
            reader.handle(reader.ctx, tag, sd.work.ptr, got, sd);
        }
        // The skip-listed bytes are counted over the span of the body still
        // ahead, from where the stream stands now: a header that ran across
        // such a block has already stepped over it and must not count it
        // again, however far the header read moved the stream.
        StepOver(doc.header, bodyLen - got, sd);
    }
}

}  // namespace ich6
