// The stream directory: 64-byte entries in block 0 and, optionally, in a
// continuation block. At most kMaxDirEntries are kept.
#include "container/container.h"
#include "host/host_io.h"
#include "routines.h"

namespace ich6 {

namespace {

constexpr uint32_t kEntrySize = 64;
constexpr uint16_t kEndMark = 0xFFFF;

// Copies one 64-byte entry; the offset is computed by the caller.
void StoreEntry(const FileHeader& header, Directory& dir, DirEntry& e, const uint8_t* p) {
    e.id = LeU16(p);
    e.type = LeU16(p + 2);
    e.attribute = LeU16(p + 4);
    switch (FormatVersion(header)) {
        case 3:
            e.startBlock = LeU32(p + 8);
            e.length = LeU32(p + 16);
            break;
        case 2:
            e.startBlock = LeU32(p + 8);
            e.length = LeU32(p + 12);
            break;
        default:
            // Nothing of the entry is known; a slot reused from an earlier
            // sub-document must not keep that document's values.
            e.startBlock = 0;
            e.length = 0;
            break;
    }
    if (e.type == kTextStream) dir.textLength = e.length;
}

// Number of whole entries that lie in the bytes a directory read delivered.
uint32_t EntriesInWork(const StreamData& sd, uint32_t bytesRead) {
    if (sd.work.ptr == nullptr) return 0;
    uint32_t held = bytesRead < sd.work.size ? bytesRead : sd.work.size;
    return held / kEntrySize;
}

}  // namespace

void ReadDirectory(const FileHeader& header, Directory& dir, StreamData& sd) {
    const uint16_t dirCount = DirCount(header);
    const uint32_t bs = BlockSize(header);
    dir.textLength = 0;
    dir.entryCount = 0;
    if (dirCount > kMaxDirEntries) Out<kRoutineInconsistency>(sd, 9u);

    // First part: the open read dirCount × 64 bytes (taken to 16 bits) at
    // blockBase into the work buffer.
    uint32_t firstBytes = (static_cast<uint32_t>(dirCount) * kEntrySize) & 0xFFFFu;
    uint32_t avail = EntriesInWork(sd, firstBytes);
    uint16_t k = 0;
    for (uint32_t i = 0; i < dirCount && i < avail && k < kMaxDirEntries; ++i) {
        const uint8_t* p = sd.work.ptr + i * kEntrySize;
        if (LeU16(p) == kEndMark) break;
        DirEntry& e = dir.entries[k];
        StoreEntry(header, dir, e, p);
        uint32_t span = e.startBlock * bs;
        e.absOffset = span + header.blockBase + SkipAdjust(header, header.blockBase, span, true, sd);
        ++k;
    }
    dir.entryCount = k;

    if (ContBlock(header) == 0xFFFF) return;
    StreamSeek(sd, static_cast<uint32_t>(ContBlock(header)) * bs + header.blockBase, ICH6_SEEK_SET);
    uint32_t got = ReadIntoWork(sd, firstBytes);
    avail = EntriesInWork(sd, got);
    for (uint32_t j = 0; j < dirCount && j < avail && k < kMaxDirEntries; ++j) {
        const uint8_t* p = sd.work.ptr + j * kEntrySize;
        if (LeU16(p) == kEndMark) break;
        DirEntry& e = dir.entries[k];
        StoreEntry(header, dir, e, p);
        e.absOffset = sd.save.docOrigin + DataOffset(header) + e.startBlock * bs;
        ++k;
    }
    dir.entryCount = k;
}

int FindEntry(const Directory& dir, uint16_t type) {
    for (uint16_t i = 0; i < dir.entryCount && i < kMaxDirEntries; ++i) {
        if (dir.entries[i].type == type) return i;
    }
    return -1;
}

}  // namespace ich6
