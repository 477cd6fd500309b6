// Moving both attribute lists on to their next blocks once the run-length
// block in hand is used up: in the order the text window recorded, or
// derived where nothing is recorded.
#include "container/container.h"

namespace ich6 {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The entry after value in the list, or kNone.
uint32_t Successor(BlockList* list, uint32_t value, bool* found) {
    *found = false;
    if (list == nullptr || list->entries == nullptr) return kNone;
    const uint32_t i = BlockListFind(*list, value);
    if (i == kKeyAbsent || i + 1 >= list->count) return kNone;
    *found = true;
    return list->entries[i + 1];
}

}  // namespace

void AdvanceChains(DocState& doc, StreamData& sd) {
    SaveData& s = sd.save;
    const uint32_t bs = BlockSize(doc.header);
    if (!SupportedBlockSize(bs)) return;
    if (s.RunLengthFill != 0 && s.RunLengthFill != s.RunLengthIndex) return;

    bool known = false;
    uint32_t nextAttr = Successor(doc.lists.values.visited, s.attrBlock, &known);
    if (known && nextAttr != kNone) {
        bool runKnown = false;
        uint32_t nextRun = Successor(doc.lists.runs.visited, s.runBlock, &runKnown);
        s.attrBlock = nextAttr;
        s.runBlock = runKnown ? nextRun : kNone;
    } else {
        if (s.runBlock - s.attrBlock != 1) {
            s.attrBlock += 1;
            s.runBlock += 1;
        } else if (FormatVersion(doc.header) == 3) {
            s.attrBlock += 2;
            s.runBlock += 2;
        } else {
            ChainLookup(s.attrBlock + 1, sd, &s.attrBlock, &s.runBlock);
        }
        if (doc.lists.values.visited != nullptr) AddBlockOnce(s.attrBlock, *doc.lists.values.visited);
        if (doc.lists.runs.visited != nullptr) AddBlockOnce(s.runBlock, *doc.lists.runs.visited);
    }
    s.AttrValueFill = LoadListBlockFromDataOffset(doc.header, doc.lists.values.block, s.attrBlock, sd);
    s.RunLengthFill = LoadListBlockFromDataOffset(doc.header, doc.lists.runs.block, s.runBlock, sd);
    if (s.RunLengthIndex == bs) {
        s.RunLengthIndex = 0;
        s.AttrValueIndex = 0;
    }
}

}  // namespace ich6
