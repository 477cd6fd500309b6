// Lists of distinct block numbers (the visited blocks of the two attribute
// lists), in the order taken. The entries block grows in steps of 100. The
// text reader asks about every block it meets, and the lists grow with the
// document, so a long list is searched through its index.
#include "container/container.h"

namespace ich6 {

namespace {
constexpr uint16_t kGrowStep = 100;
}

uint32_t BlockListFind(BlockList& list, uint32_t value) {
    return FindKey(&list.index, list.entries, 1, list.count, value);
}

// The text reader asks about every block of the text, and the lists' blocks
// mostly lie together, before or after it: those are answered by the span.
bool BlockListContains(BlockList& list, uint32_t value) {
    if (list.count == 0 || value < list.lowest || value > list.highest) return false;
    return BlockListFind(list, value) != kKeyAbsent;
}

void AddBlockOnce(uint32_t value, BlockList& list) {
    if (BlockListContains(list, value)) return;
    if (list.freeSlots == 0 || list.entries == nullptr) {
        // A 16-bit count cannot describe more entries.
        if (list.count > 0xFFFF - kGrowStep) return;
        uint32_t bytes = (static_cast<uint32_t>(list.count) + kGrowStep) * 4u;
        Ich6Handle h;
        if (list.entriesHandle == 0) {
            h = SYSNativeAlloc(bytes);
        } else {
            SYSNativeUnlock(list.entriesHandle);
            h = SYSNativeReAlloc(list.entriesHandle, bytes);
        }
        if (h != 0) list.entriesHandle = h;
        list.entries = list.entriesHandle != 0 ? static_cast<uint32_t*>(SYSNativeLock(list.entriesHandle)) : nullptr;
        // Refused: the list keeps its old block and the value is not recorded,
        // rather than written past the block.
        if (h == 0 || list.entries == nullptr) {
            list.freeSlots = 0;
            return;
        }
        list.freeSlots = kGrowStep;
    }
    if (list.count == 0 || value < list.lowest) list.lowest = value;
    if (list.count == 0 || value > list.highest) list.highest = value;
    list.entries[list.count] = value;
    ++list.count;
    --list.freeSlots;
}

void BlockListClear(BlockList& list) {
    if (list.entries != nullptr) {
        for (uint16_t i = 0; i < list.count; ++i) list.entries[i] = 0;
    }
    list.count = 0;
    ResetKeyIndex(list.index);
}

}  // namespace ich6
