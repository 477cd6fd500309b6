// Whether a block of the text area belongs to one of the two attribute
// lists; the text window steps over such blocks. Meeting the block after
// the run-length block moves both lists on through the chain table.
#include "container/container.h"

namespace ich6 {

namespace {
bool Visited(BlockList* list, uint32_t b) { return list != nullptr && BlockListContains(*list, b); }
void Record(BlockList* list, uint32_t b) {
    if (list != nullptr) AddBlockOnce(b, *list);
}
}  // namespace

int IsChainBlock(DocState& doc, uint32_t block, StreamData& sd) {
    SaveData& s = sd.save;
    if (Visited(doc.lists.values.visited, block) || Visited(doc.lists.runs.visited, block)) return 1;
    if (block < s.attrNextBlock) return 0;
    if (block == s.attrNextBlock) {
        s.AttrValueFill = static_cast<uint16_t>(s.AttrValueFill + BlockSize(doc.header));
        Record(doc.lists.values.visited, block);
        return 1;
    }
    if (block == s.runNextBlock) {
        Record(doc.lists.runs.visited, block);
        return 1;
    }
    if (block == s.runNextBlock + 1) {
        ChainLookup(block, sd, &s.attrNextBlock, &s.runNextBlock);
        Record(doc.lists.values.visited, s.attrNextBlock);
        Record(doc.lists.runs.visited, s.runNextBlock);
        return 0;
    }
    return 0;
}

}  // namespace ich6
