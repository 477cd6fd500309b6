// The embedded-object list of the style stream (record 0x4102) turned into
// the table of ObjectRecord that the objects stage reads sub-documents from
// and that the main text stage describes to the host at the very end.
#include <cstring>

#include "container/container.h"
#include "driver/driver.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

constexpr uint32_t kCountBytes = 2;
constexpr uint32_t kEntryBytes = 10;
constexpr uint16_t kTakenKind = 1;
// File positions are 32-bit: nothing at or beyond this can be read.
constexpr uint64_t kFileLimit = uint64_t{1} << 32;

// (Re)creates the table with room for n records, all fields zero: the
// duplicate test below reads offsets of records not yet filled, and page
// values stay 0 for a sub-document that never states its page.
bool AllocateTable(uint32_t n, StreamData& sd) {
    ReleaseBlock(sd.objects.handle, sd.objects.records);
    if (n == 0) return false;
    const uint32_t bytes = n * static_cast<uint32_t>(sizeof(ObjectRecord));
    Ich6Handle h = SYSNativeAlloc(bytes);
    if (h == 0) return false;
    void* p = SYSNativeLock(h);
    if (p == nullptr) {
        SYSNativeFree(h);
        return false;
    }
    std::memset(p, 0, bytes);
    sd.objects.handle = h;
    sd.objects.records = static_cast<ObjectRecord*>(p);
    return true;
}

// Index blocks inside an object's data push everything behind it further
// into the file; mark the object as split and move the later ones on.
void CorrectForIndexBlocks(StreamData& sd) {
    const DocState& main = MainDoc(sd);
    const uint32_t blockSize = BlockSize(main.header);
    for (uint32_t i = 0; i < sd.objects.count; ++i) {
        ObjectRecord& rec = sd.objects.records[i];
        const uint32_t extra = SkipAdjust(main.header, sd.save.objectBase + rec.offset, rec.length, true, sd);
        if (extra == 0) continue;
        rec.splitFlag = 1;
        rec.splitPos = blockSize * sd.save.hole.first + DataOffset(main.header);
        const uint32_t shift = blockSize * sd.save.hole.count;
        for (uint32_t k = i + 1; k < sd.objects.count; ++k) sd.objects.records[k].offset += shift;
    }
}

}  // namespace

void BuildObjectTable(uint32_t skipAdjust, uint32_t bodyLength, StreamData& sd) {
    sd.objects.count = 0;
    const DocState& main = MainDoc(sd);

    // The record's span in the file: its body and the index blocks inside
    // it, as far as the walk steps over it. Object data lies in there; its
    // offsets, once corrected for index blocks, count file bytes, so they
    // are bounded by the span and not by the body's length alone.
    const uint32_t bodyAt = StreamTell(sd);
    const uint64_t spanEnd =
        uint64_t{bodyAt} + bodyLength + CountSkippedBlocks(main.header, bodyAt, bodyLength, sd.skip).bytes;
    const uint64_t recordEnd = spanEnd < kFileLimit ? spanEnd : kFileLimit;

    // The list never reaches past its record: entries the count claims but
    // the body does not hold are not read.
    uint32_t n = 0;
    if (bodyLength >= kCountBytes && ReadIntoWork(sd, kCountBytes) == kCountBytes) {
        n = LeU16(sd.work.ptr);
        const uint32_t room = (bodyLength - kCountBytes) / kEntryBytes;
        if (n > room) n = room;
    }
    if (n != 0) {
        const uint32_t got = ReadIntoWork(sd, n * kEntryBytes);
        if (got / kEntryBytes < n) n = got / kEntryBytes;
    }
    sd.save.objectBase = StreamTell(sd);

    if (!AllocateTable(n, sd)) return;
    const uint8_t* list = sd.work.ptr;
    const bool corrected = skipAdjust != 0;
    const uint32_t blockSize = BlockSize(main.header);
    uint64_t shift = 0;  // the correction the records taken so far give the next one
    uint16_t taken = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = list + i * kEntryBytes;
        const uint16_t kind = LeU16(e);
        const uint32_t offset = LeU32(e + 2);
        const uint32_t length = LeU32(e + 6);
        if (kind != kTakenKind) continue;
        // Compared with the first i records by position, filled or not.
        bool repeated = false;
        for (uint32_t j = 0; j < i && !repeated; ++j) repeated = sd.objects.records[j].offset == offset;
        if (repeated) continue;
        // An object whose data leaves the record would be read from
        // whatever lies behind it (other records, other streams); one whose
        // corrected offset wraps around 32 bits, from somewhere inside the
        // record that is not its own.
        const uint64_t at = uint64_t{sd.save.objectBase} + offset + shift;
        if (at >= kFileLimit) continue;
        const SkippedBlocks inside = CountSkippedBlocks(main.header, static_cast<uint32_t>(at), length, sd.skip);
        if (at + length + inside.bytes > recordEnd) continue;
        if (corrected) shift += uint64_t{blockSize} * inside.holes;
        ObjectRecord& rec = sd.objects.records[taken++];
        rec.kind = kTakenKind;
        rec.offset = offset;
        rec.length = length;
        rec.splitFlag = 0;
        rec.splitPos = 0;
    }
    sd.objects.count = taken;

    if (corrected) CorrectForIndexBlocks(sd);
}

}  // namespace ich6
