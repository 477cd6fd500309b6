// The secondary text of the main document: record 0x4022 of the style
// stream, interpreted in one piece with its own run table (record 0x4023).
// A stop at the host's request leaves secondaryOffset and the run-table
// positions in SaveData; the next call reads the whole body again and goes
// on from there.
#include <cstring>

#include "container/container.h"
#include "driver/driver.h"
#include "host/host_io.h"
#include "routines.h"
#include "text/text.h"

namespace ich6 {

namespace {

struct Wanted {
    bool text;
    bool runs;
};

RecordAction NoteSecondaryRecords(void* ctx, uint16_t tag, uint32_t length, uint32_t, StreamData& sd) {
    const auto* wanted = static_cast<const Wanted*>(ctx);
    const uint32_t bodyLen = length >= kRecordHeaderSize ? length - kRecordHeaderSize : 0;
    // The walk stands at the start of the body when it asks.
    if (tag == kSecondaryTextRecord && wanted->text) {
        sd.save.secondaryFilePos = StreamTell(sd);
        sd.save.secondaryLeft = bodyLen;
    } else if (tag == kSecondaryRunsRecord && wanted->runs) {
        sd.secondaryRuns.filePos = StreamTell(sd);
        sd.secondaryRuns.length = bodyLen;
    }
    return kSkipBody;
}

int NoBody(void*, uint16_t, const uint8_t*, uint32_t, StreamData&) { return 0; }

void FindSecondaryRecords(bool text, bool runs, StreamData& sd) {
    Wanted wanted{text, runs};
    const RecordWalker walker{&NoteSecondaryRecords, &NoBody, &wanted};
    WalkRecords(kStyleStream, walker, sd);
}

// Loads the run table; afterwards secondaryRuns.length counts the bytes really
// held, so nothing past them is taken for a run.
void LoadRunTable(StreamData& sd) {
    HostBuffer& buf = sd.secondaryRuns.buffer;
    uint32_t want = sd.secondaryRuns.length;
    uint32_t got = 0;
    if (want != 0) {
        GrowHostBuffer(buf, want);
        if (want > buf.size) want = buf.size;
        if (want != 0) {
            StreamSeek(sd, sd.secondaryRuns.filePos, ICH6_SEEK_SET);
            got = ReadBlocks(buf.ptr, want, sd);
            if (got > want) got = want;
        }
    }
    if (buf.ptr != nullptr && got < buf.size) std::memset(buf.ptr + got, 0, buf.size - got);
    sd.secondaryRuns.length = got;
}

void FinishSecondaryText(StreamData& sd) {
    SaveData& s = sd.save;
    if (s.StreamFlags & kFrameOpen) {
        Out<kRoutineClose>(sd, ICH6_TAG_HEADFOOT, 0xFFFFFFFFu);
        s.StreamFlags &= static_cast<uint16_t>(~kFrameOpen);
    }
    s.RunOffset = 0;
    s.AttributeApplied = 0;
    s.StreamFlags &= static_cast<uint16_t>(~kSecondaryText);
    s.secondaryDone = 1;
}

}  // namespace

StageResult SecondaryTextStage(StreamData& sd) {
    SaveData& s = sd.save;
    DocState& main = MainDoc(sd);
    const bool resuming = s.suspended != 0;

    if (!resuming) {
        if (FindEntry(main.dir, kStyleStream) < 0) {
            s.secondaryDone = 1;
            return kStepFinished;
        }
        FindSecondaryRecords(true, true, sd);
        s.levels.BlockTop = kNoBlockLevel;
    }
    if (s.secondaryLeft == 0) {
        // A stop at the very last unit still has to close what the text
        // opened, or the main text would run with the secondary run table.
        if (resuming) {
            s.suspended = 0;
            FinishSecondaryText(sd);
        } else {
            s.secondaryDone = 1;
        }
        return kStepFinished;
    }

    s.StreamFlags |= kSecondaryText;
    SelectDefaultDefinitions(sd);
    if (s.secondaryRunsLoaded == 0) {
        LoadRunTable(sd);
        s.RunLengthIndex = 4;
        s.AttrValueIndex = 0;
        s.secondaryRunsLoaded = 1;
    } else {
        // A reading position put back into a fresh open has the flag but
        // not the table: find and load it again.
        if (sd.secondaryRuns.buffer.handle == 0) {
            FindSecondaryRecords(false, true, sd);
            LoadRunTable(sd);
        }
        s.RunLengthIndex = s.RunLengthResume;
        s.AttrValueIndex = s.AttrValueResume;
    }

    // The whole body again, then interpretation from secondaryOffset on,
    // with zeroed look-ahead behind the text so that its last units are
    // interpreted as well.
    s.suspended = 0;
    const uint32_t offset = s.secondaryOffset;
    uint32_t length = s.secondaryLeft;
    const uint64_t total = static_cast<uint64_t>(offset) + length;
    uint32_t valid = 0;
    if (total + kLookAhead <= 0xFFFFFFFFu) {
        GrowHostBuffer(sd.work, static_cast<uint32_t>(total + kLookAhead));
        StreamSeek(sd, s.secondaryFilePos, ICH6_SEEK_SET);
        valid = ReadIntoWork(sd, static_cast<uint32_t>(total));
    }
    const uint32_t room = sd.work.size;
    if (valid <= offset || room < offset + kLookAhead + 1) {
        FinishSecondaryText(sd);
        return kStepFinished;
    }
    if (length > valid - offset) length = valid - offset;
    if (length > room - offset - kLookAhead) length = room - offset - kLookAhead;
    std::memset(sd.work.ptr + offset + length, 0, kLookAhead);

    uint32_t consumed = 0;
    if (InterpretText(main, sd.work.ptr + offset, length + kLookAhead, &consumed, sd) == 0) {
        if (consumed > length) consumed = length;
        s.suspended = 1;
        s.secondaryLeft -= consumed;
        s.secondaryOffset += consumed;
        s.AttributeApplied = 0;
        return kStepSuspended;
    }
    FinishSecondaryText(sd);
    return kStepFinished;
}

}  // namespace ich6
