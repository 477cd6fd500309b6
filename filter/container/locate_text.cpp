// Setting up the reading of a document's text: where the text stream
// starts, the index record in hand there, and the first block of each of
// the two attribute lists.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint16_t kListSlots = 100;
// Index records followed while bringing the chain forward to the text; a
// chain longer than this runs in a circle.
constexpr uint32_t kMaxForward = 0x10000;

// Creates the list of visited blocks on first use; afterwards empties it,
// keeping its block.
void PrepareVisited(AttributeList& attributes) {
    BlockList*& list = attributes.visited;
    Ich6Handle& handle = attributes.visitedHandle;
    if (handle == 0) {
        handle = SYSNativeAlloc(sizeof(BlockList));
        if (handle == 0) return;
        list = static_cast<BlockList*>(SYSNativeLock(handle));
        if (list == nullptr) return;
        std::memset(list, 0, sizeof(BlockList));
    }
    if (list == nullptr) return;
    uint16_t capacity = static_cast<uint16_t>(list->count + list->freeSlots);
    if (list->entriesHandle == 0) {
        list->entriesHandle = SYSNativeAlloc(kListSlots * 4u);
        list->entries = list->entriesHandle != 0 ? static_cast<uint32_t*>(SYSNativeLock(list->entriesHandle)) : nullptr;
        capacity = list->entries != nullptr ? kListSlots : 0;
    }
    // A text located a second time (a read after the end of the document)
    // starts with nothing visited; the free slots never exceed the block.
    BlockListClear(*list);
    list->freeSlots = capacity;
}

}  // namespace

bool SupportedBlockSize(uint32_t blockSize) { return blockSize == 512 || blockSize == 1024 || blockSize == 2048; }

int LocateText(DocState& doc, StreamData& sd) {
    SaveData& s = sd.save;
    s.windowPos = 4;
    s.windowFill = 0;
    s.TextConsumed = 4;
    s.windowFilePos = 0;
    const uint32_t bs = BlockSize(doc.header);
    // The text window and the lists are laid out in whole blocks of these
    // sizes only; any other size leaves the text unreadable.
    if (!SupportedBlockSize(bs)) return 0;

    int run = FindEntry(doc.dir, kRunLengthList);
    int attr = FindEntry(doc.dir, kAttrValueList);
    int text = FindEntry(doc.dir, kTextStream);
    s.runNextBlock = run >= 0 ? doc.dir.entries[run].startBlock : kNone;
    s.attrNextBlock = attr >= 0 ? doc.dir.entries[attr].startBlock : kNone;
    if (text >= 0) {
        uint32_t len = doc.dir.entries[text].length;
        uint32_t c = len / bs + (len % bs != 0 ? 1 : 0);
        if (c > s.attrNextBlock) s.attrNextBlock = c;
    }

    StreamSeek(sd, doc.header.end, ICH6_SEEK_SET);
    ReadIndexRecord(doc.header, sd);
    s.chainTablePos = StreamTell(sd);
    if (text < 0) return 0;

    s.windowFilePos = doc.dir.entries[text].absOffset;
    const uint32_t t = static_cast<uint16_t>((s.windowFilePos - doc.header.blockBase) / bs);
    if (t != 1) {
        for (uint32_t i = 0; i < kMaxForward && s.indexPairs[0][0] < t && s.indexPairs[1][0] < t; ++i) {
            StreamSeek(sd, DataOffset(doc.header) + s.docOrigin + s.indexPairs[1][0] * bs, ICH6_SEEK_SET);
            ReadIndexRecord(doc.header, sd);
            s.chainTablePos = StreamTell(sd);
        }
    }
    s.levels.BlockTop = kNoBlockLevel;

    PrepareVisited(doc.lists.values);
    PrepareVisited(doc.lists.runs);

    if (s.attrNextBlock != kNone) {
        if (doc.lists.values.visited != nullptr) AddBlockOnce(s.attrNextBlock, *doc.lists.values.visited);
        s.AttrValueFill = LoadListBlockFromBase(doc.header, doc.lists.values.block, s.attrNextBlock, sd);
        s.AttrValueIndex = 4;
        s.attrBlock = s.attrNextBlock;
    }
    if (s.runNextBlock == kNone) return 1;
    if (doc.lists.runs.visited != nullptr) AddBlockOnce(s.runNextBlock, *doc.lists.runs.visited);
    s.RunLengthFill = LoadListBlockFromBase(doc.header, doc.lists.runs.block, s.runNextBlock, sd);
    s.RunLengthIndex = 4;
    s.runBlock = s.runNextBlock;
    return 1;
}

}  // namespace ich6
