// The text pump: feeds a document's text to the interpreter one 2048-byte
// window at a time, carrying the unfinished tail of each window into the
// next, and rebuilds the window from the file after a stop so that the
// interpretation goes on at exactly the byte after the break.
//
// The work buffer holds the carried bytes, then the window's text blocks,
// windowFill bytes in all, and behind them room for the interpreter's
// look-ahead. The carry in SaveData holds the bytes placed in front of the
// window now in hand; they change only when the next window is filled, so
// a rebuild reproduces the same layout byte for byte.
#include <cstring>

#include "container/container.h"
#include "driver/driver.h"
#include "host/host_io.h"
#include "routines.h"
#include "text/text.h"

namespace ich6 {

namespace {

// Zeroed room behind the window for that look-ahead.
constexpr uint32_t kLookAheadRoom = 16;
// windowFill is 16-bit: a carry and a window must fit in it together. A
// unit whose start would have to be carried further can never fit.
constexpr uint32_t kMaxCarry = 0xFFFFu - kWindowSize;

// Whether the file still holds a byte at pos.
bool FileHasByteAt(StreamData& sd, uint32_t pos) {
    uint8_t byte = 0;
    uint16_t got = 0;
    StreamSeek(sd, pos, ICH6_SEEK_SET);
    StreamRead(sd, &byte, 1, &got);
    return got == 1;
}

// After a window: true when the file can hold no text after it.
bool NothingAfter(const WindowRead& w, uint32_t startPos, StreamData& sd) {
    if (w.fileEnded) return true;
    if (sd.save.windowFilePos < startPos) return true;  // the 32-bit position wrapped
    // A window of skipped blocks only says nothing about the file's end.
    return w.delivered == 0 && !FileHasByteAt(sd, sd.save.windowFilePos);
}

// Reads the window at windowFilePos behind the carry.length bytes already at
// the start of the work buffer (grown to hold them, a window and the
// look-ahead room).
WindowRead ReadWindowBehindCarry(DocState& doc, StreamData& sd) {
    SaveData& s = sd.save;
    s.windowFill = s.carry.length;
    StreamSeek(sd, s.windowFilePos, ICH6_SEEK_SET);
    WindowRead w = ReadTextWindow(doc, sd.work.ptr + s.carry.length, sd);
    std::memset(sd.work.ptr + s.windowFill, 0, kLookAheadRoom);
    return w;
}

// Fills the next window: the bytes not yet interpreted move to the front
// and are kept as the carry. Returns false when that cannot be done.
bool FillWindow(DocState& doc, StreamData& sd, bool* nothingAfter) {
    SaveData& s = sd.save;
    const uint32_t tail = s.windowPos < s.windowFill ? s.windowFill - s.windowPos : 0u;
    // A windowPos beyond the window (the 4-byte stream header before the
    // first window) carries over as bytes to pass in the next one.
    const uint32_t pass = s.windowPos > s.windowFill ? s.windowPos - s.windowFill : 0u;
    if (tail > kMaxCarry) return false;
    if (!GrowHostBuffer(sd.work, tail + kWindowSize + kLookAheadRoom)) return false;
    if (tail > 0) std::memmove(sd.work.ptr, sd.work.ptr + s.windowPos, tail);
    s.carry.length = static_cast<uint16_t>(tail);
    std::memset(s.carry.bytes, 0, kCarrySize);
    std::memcpy(s.carry.bytes, sd.work.ptr, tail < kCarrySize ? tail : kCarrySize);
    s.windowPos = static_cast<uint16_t>(pass);
    const uint32_t start = s.windowFilePos;
    const WindowRead w = ReadWindowBehindCarry(doc, sd);
    *nothingAfter = NothingAfter(w, start, sd);
    return true;
}

// Reloads a list block the way it was first loaded: the first block of a
// list by the text setup, every later one by AdvanceChains.
void ReloadListBlock(const FileHeader& header, AttributeList& list, uint32_t block, StreamData& sd) {
    const BlockList* visited = list.visited;
    const bool first =
        visited != nullptr && visited->entries != nullptr && visited->count > 0 && visited->entries[0] == block;
    if (first) {
        LoadListBlockFromBase(header, list.block, block, sd);
    } else {
        LoadListBlockFromDataOffset(header, list.block, block, sd);
    }
}

// Reads the window of the stop again with its recorded decisions, behind
// the same carried bytes, and reloads the two list blocks in hand.
// `windowPos` is left as it is.
bool RebuildWindow(DocState& doc, StreamData& sd, bool* nothingAfter) {
    SaveData& s = sd.save;
    s.windowFilePos -= kWindowSize;
    if (!GrowHostBuffer(sd.work, s.carry.length + kWindowSize + kLookAheadRoom)) return false;
    const uint32_t kept = s.carry.length < kCarrySize ? s.carry.length : kCarrySize;
    std::memcpy(sd.work.ptr, s.carry.bytes, kept);
    // A carry longer than its bytes hold is the start of one unit longer
    // still, which was interpreted before any stop in this window could
    // happen; its bytes are not looked at again.
    if (s.carry.length > kept) std::memset(sd.work.ptr + kept, 0, s.carry.length - kept);
    const uint32_t start = s.windowFilePos;
    const WindowRead w = ReadWindowBehindCarry(doc, sd);
    *nothingAfter = NothingAfter(w, start, sd);
    s.suspended = 0;
    // The fill counts stay as they were at the stop; only the contents of
    // the buffers are read again.
    if (s.AttrValueFill != 0) ReloadListBlock(doc.header, doc.lists.values, s.attrBlock, sd);
    if (s.RunLengthFill != 0) ReloadListBlock(doc.header, doc.lists.runs, s.runBlock, sd);
    return true;
}

}  // namespace

void SelectDefaultDefinitions(StreamData& sd) {
    SaveData& s = sd.save;
    s.ParagraphStyle = KeyBase(sd);
    Out<kRoutineSelectStyle>(sd, s.ParagraphStyle);
    s.CharacterStyle = KeyBase(sd) + 0xFFFFu;
    Out<kRoutineSelectStyle>(sd, s.CharacterStyle);
    s.FontClass = -1;
}

int PumpText(DocState& doc, StreamData& sd) {
    SaveData& s = sd.save;
    SelectDefaultDefinitions(sd);
    bool nothingAfter = false;
    bool needWindow = true;
    if (s.suspended != 0) {
        if (!RebuildWindow(doc, sd, &nothingAfter)) return 1;
        needWindow = false;
    } else if (s.windowFill != 0 && s.windowPos < s.windowFill) {
        needWindow = false;  // bytes of the window in hand remain
    }
    // The style font table and the FontKeyTable stay as they are while the
    // text is read.
    ClassFontMemo fonts{};
    // Every pass either consumes text, or moves on by a window (the file
    // and the carry being finite), or ends.
    for (;;) {
        if (needWindow) {
            if (!FillWindow(doc, sd, &nothingAfter)) return 1;
            needWindow = false;
        }
        if (s.AttrValueFill == 0 || s.RunLengthFill == 0) AdvanceChains(doc, sd);
        // A unit that ran past the end of the text leaves nothing to read.
        const uint32_t left = s.TextConsumed < doc.dir.textLength ? doc.dir.textLength - s.TextConsumed : 0u;
        if (left == 0) return 1;
        const uint32_t avail = s.windowPos < s.windowFill ? s.windowFill - s.windowPos : 0u;
        uint32_t n = avail;
        if (left <= avail) n = left <= kLookAhead ? left + kLookAhead : left;
        uint32_t consumed = 0;
        const int32_t more = InterpretText(doc, sd.work.ptr + s.windowPos, n, &consumed, sd, fonts);
        if (consumed > n) consumed = n;
        s.windowPos = static_cast<uint16_t>(s.windowPos + consumed);
        if (more == 0) return 0;
        if (left > avail) {
            // The text goes on behind this window: what is left of it is
            // carried into the next one, even when nothing could be used
            // here (a window of list or index blocks only, or a stop just
            // before its end).
            if (nothingAfter) return 1;
            needWindow = true;
        } else if (consumed == 0) {
            // The rest of the text is in hand and no unit of it fits.
            return 1;
        }
    }
}

}  // namespace ich6
