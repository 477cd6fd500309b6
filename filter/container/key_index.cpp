// An index beside a list that must keep its own order (the visited blocks
// in the order taken, the style rows, the font keys): a hash table from a
// value to the first position that holds it, so that a lookup costs a few
// probes instead of a scan of the whole list. Short lists are scanned; the
// table is built only from kKeyIndexFrom entries on, from the host's memory, and
// brought up to date at each lookup with the entries appended since. If the
// host refuses the memory, lookups fall back to the scan.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

constexpr uint32_t kMaxIndexed = 1u << 17;  // entries; larger lists are scanned
constexpr uint32_t kMinSlots = 128;

uint32_t Slot(uint32_t value, uint32_t mask) {
    uint32_t h = value * 0x9E3779B1u;
    return (h ^ (h >> 15)) & mask;
}

uint32_t Scan(const uint32_t* values, uint32_t stride, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i * stride] == value) return i;
    }
    return kKeyAbsent;
}

// Room for `count` entries at a load of at most one half. A new table is
// empty: everything is indexed again.
bool Reserve(KeyIndex& index, uint32_t count) {
    if (index.slots != nullptr && count <= index.capacity / 2) return true;
    uint32_t capacity = kMinSlots;
    while (capacity / 2 < count) capacity *= 2;
    ReleaseKeyIndex(index);
    Ich6Handle h = SYSNativeAlloc(capacity * 4u);
    if (h == 0) return false;
    uint32_t* slots = static_cast<uint32_t*>(SYSNativeLock(h));
    if (slots == nullptr) {
        SYSNativeFree(h);
        return false;
    }
    std::memset(slots, 0, capacity * 4u);
    index.handle = h;
    index.slots = slots;
    index.capacity = capacity;
    index.indexed = 0;
    return true;
}

}  // namespace

void ResetKeyIndex(KeyIndex& index) {
    if (index.slots != nullptr && index.indexed != 0) std::memset(index.slots, 0, index.capacity * 4u);
    index.indexed = 0;
}

void ReleaseKeyIndex(KeyIndex& index) {
    ReleaseBlock(index.handle, index.slots);
    index.capacity = 0;
    index.indexed = 0;
}

uint32_t FindKey(KeyIndex* indexOrNull, const uint32_t* values, uint32_t stride, uint32_t count, uint32_t value) {
    if (values == nullptr || count == 0) return kKeyAbsent;
    if (indexOrNull == nullptr || count < kKeyIndexFrom || count > kMaxIndexed || !Reserve(*indexOrNull, count)) {
        return Scan(values, stride, count, value);
    }
    KeyIndex& index = *indexOrNull;
    const uint32_t mask = index.capacity - 1;
    // Entries appended since the last lookup; a value already present keeps
    // its first position.
    for (uint32_t i = index.indexed; i < count; ++i) {
        const uint32_t v = values[i * stride];
        uint32_t s = Slot(v, mask);
        while (index.slots[s] != 0 && values[(index.slots[s] - 1) * stride] != v) s = (s + 1) & mask;
        if (index.slots[s] == 0) index.slots[s] = i + 1;
    }
    if (count > index.indexed) index.indexed = count;
    for (uint32_t s = Slot(value, mask); index.slots[s] != 0; s = (s + 1) & mask) {
        const uint32_t i = index.slots[s] - 1;
        // A first position at or past count means that no entry before
        // count holds the value.
        if (values[i * stride] == value) return i < count ? i : kKeyAbsent;
    }
    return kKeyAbsent;
}

}  // namespace ich6
