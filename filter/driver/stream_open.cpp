// Opening a document: identify it to the host, read the main container's
// header and directory, and accept it or not. Closing gives back every block
// the reading took.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

constexpr uint32_t kFileTypeId = 120;

void ReleaseList(BlockList*& list, Ich6Handle& handle) {
    // The entries block and the index are reached through the header block,
    // so they go first.
    if (handle != 0 && list != nullptr) {
        ReleaseBlock(list->entriesHandle, list->entries);
        ReleaseKeyIndex(list->index);
    }
    ReleaseBlock(handle, list);
}

// Releases everything the instance holds for a document.
void ReleaseStreamBlocks(StreamData& sd) {
    ReleaseDocState(MainDoc(sd));
    ReleaseDocState(SubDoc(sd));
    ReleaseHostBuffer(sd.secondaryRuns.buffer);
    ReleaseBlock(sd.objects.handle, sd.objects.records);
    ReleaseBlock(sd.skip.handle, sd.skip.entries);
    sd.skip.capacity = 0;
    sd.skip.count = 0;
    ReleaseHostBuffer(sd.work);
}

uint32_t Reject(StreamData& sd) {
    ReleaseHostBuffer(sd.work);
    return ICH6_OPEN_REJECTED;
}

}  // namespace

void ReleaseDocState(DocState& doc) {
    ReleaseBlock(doc.fontKeyHandle, doc.fontKeys);
    doc.fontKeyCapacity = 0;
    doc.fontKeyCount = 0;
    ReleaseHostBuffer(doc.attrValueBuffer);
    ReleaseHostBuffer(doc.runLengthBuffer);
    ReleaseList(doc.attrVisited, doc.attrVisitedHandle);
    ReleaseList(doc.runVisited, doc.runVisitedHandle);
    ReleaseBlock(doc.styleFontHandle, doc.styleFontRows);
    doc.styleFontCapacity = 0;
    ReleaseDocIndexes(doc);
}

}  // namespace ich6

using namespace ich6;

ICH6_EXPORT uint32_t VwStreamOpen(HostStream* stream, Ich6Word /*ignored1*/, Ich6Word /*ignored2*/, FileInfo* info,
                                  FilterProc* proc) {
    if (proc == nullptr) return ICH6_OPEN_REJECTED;
    StreamData& sd = proc->sd;
    // An open without a close in between would otherwise lose the blocks
    // of the previous document.
    ReleaseStreamBlocks(sd);
    std::memset(static_cast<void*>(&sd), 0, ICH6_STREAM_DATA_SIZE);

    if (info != nullptr) {
        info->fileType = kFileTypeId;
        info->charSetId = ICH6_CS_SHIFT_JIS;
        // The identity record holds the name and zeros after it; exactly its
        // 14 bytes are copied, whatever the host keeps behind them.
        static_assert(sizeof(Ich6OverlayId.formatName) >= sizeof(info->formatName));
        std::memcpy(info->formatName, Ich6OverlayId.formatName, sizeof(info->formatName));
    }
    sd.charSetId = ICH6_CS_SHIFT_JIS;
    sd.stream = stream;
    if (stream == nullptr) return ICH6_OPEN_REJECTED;

    DocState& doc = MainDoc(sd);
    StreamSeek(sd, 0, ICH6_SEEK_SET);
    ReadIntoWork(sd, kFileHeaderSize);
    doc.headerEnd = StreamTell(sd);
    ReadFileHeader(doc, sd);
    sd.save.docOrigin = 0;
    // Only the two known layouts, and only block sizes that tile the 2048-
    // byte text window, can be read without guessing.
    const uint16_t version = FormatVersion(doc);
    if ((version != 2 && version != 3) || !SupportedBlockSize(BlockSize(doc))) return Reject(sd);

    const uint32_t dirBytes = (static_cast<uint32_t>(DirCount(doc)) * 64u) & 0xFFFFu;
    StreamSeek(sd, 0, ICH6_SEEK_SET);
    ReadIntoWork(sd, kBlockAreaStart);
    doc.blockBase = StreamTell(sd);
    ReadIntoWork(sd, dirBytes);
    ReadDirectory(doc, sd);

    if (doc.entryCount == 0) return ICH6_OPEN_ACCEPTED;
    const int text = FindEntry(doc, kTextStream);
    if (text < 0) return ICH6_OPEN_ACCEPTED;
    StreamSeek(sd, doc.entries[text].absOffset, ICH6_SEEK_SET);
    uint8_t head[4] = {0, 0, 0, 0};
    const uint32_t got = ReadBlocks(head, sizeof(head), sd);
    if (got == sizeof(head) && LeU32(head) == doc.entries[text].length) return ICH6_OPEN_ACCEPTED;
    return Reject(sd);
}

ICH6_EXPORT void VwStreamClose(Ich6Word /*ignored*/, FilterProc* proc) {
    if (proc == nullptr) return;
    ReleaseStreamBlocks(proc->sd);
}
