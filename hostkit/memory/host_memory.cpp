/*
 * Handle-based memory over one process-wide table: a handle is a key in a map, and the bytes sit
 * in an array owned by the map entry. Each exported function takes the heap's mutex first and then
 * works through the helpers of Heap, which do not lock and rely on the caller holding it. The
 * mutex covers the table and the counters, not the bytes: a pointer returned by a lock is used
 * after the mutex is released. Misuse is counted and described, and no call aborts because of it.
 */
#include "hostkit/memory/host_memory.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// size is what the caller asked for; the array behind it has at least one byte, so an empty block
// still has an address. locks is a nesting count.
struct Block {
    std::unique_ptr<uint8_t[]> data;
    uint32_t size = 0;
    int locks = 0;
};

constexpr uint8_t kFreshGarbage = 0xCD;
constexpr uint8_t kFreedPoison = 0xDD;

struct Heap {
    std::mutex mu;
    std::unordered_map<Ich6Handle, Block> blocks;
    Ich6Handle next = 0x1000;  // handles are never reused
    bool strict = false;
    uint64_t failAt = 0;
    uint64_t requests = 0;
    Ich6MemStats stats{};
    std::string lastMisuse;

    // Counts the request even when nothing is to be refused. The test is for equality, so with
    // failAt 3 the third request fails and the fourth succeeds.
    bool Refuse() {
        ++requests;
        if (failAt != 0 && requests == failAt) {
            ++stats.refused;
            return true;
        }
        return false;
    }
    void Misuse(const char* what, Ich6Handle h) {
        ++stats.misuse;
        lastMisuse = std::string(what) + " (handle " + std::to_string(h) + ")";
    }
    // Shared by allocation and the strict resize, so it updates only the live and peak figures;
    // the callers count their own calls.
    Ich6Handle Insert(uint32_t size, bool zero) {
        Block b;
        b.data.reset(new uint8_t[size == 0 ? 1 : size]);
        std::memset(b.data.get(), zero ? 0 : kFreshGarbage, size == 0 ? 1 : size);
        b.size = size;
        Ich6Handle h = next;
        next += 0x10;
        blocks.emplace(h, std::move(b));
        ++stats.liveBlocks;
        stats.liveBytes += size;
        if (stats.liveBytes > stats.peakBytes) stats.peakBytes = stats.liveBytes;
        return h;
    }
    void Erase(std::unordered_map<Ich6Handle, Block>::iterator it) {
        // The poison has to be written before the entry is erased, since erasing releases the
        // array.
        std::memset(it->second.data.get(), kFreedPoison, it->second.size == 0 ? 1 : it->second.size);
        --stats.liveBlocks;
        stats.liveBytes -= it->second.size;
        blocks.erase(it);
    }
};

Heap& TheHeap() {
    static Heap heap;
    return heap;
}

}  // namespace

extern "C" {

ICH6SYS_API Ich6Handle SYSNativeAlloc(uint32_t size) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    ++h.stats.allocations;
    if (h.Refuse()) return 0;
    return h.Insert(size, !h.strict);
}

ICH6SYS_API void* SYSNativeLock(Ich6Handle handle) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    auto it = h.blocks.find(handle);
    if (it == h.blocks.end()) {
        h.Misuse("lock of an unknown or freed handle", handle);
        return nullptr;
    }
    // A nested lock is reported only in strict mode, and it still succeeds: two locks need two
    // unlocks.
    if (h.strict && it->second.locks > 0) h.Misuse("lock of a block that is already locked", handle);
    ++it->second.locks;
    return it->second.data.get();
}

ICH6SYS_API void SYSNativeUnlock(Ich6Handle handle) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    auto it = h.blocks.find(handle);
    if (it == h.blocks.end()) {
        h.Misuse("unlock of an unknown or freed handle", handle);
        return;
    }
    if (it->second.locks == 0) {
        h.Misuse("unlock of a block that is not locked", handle);
        return;
    }
    --it->second.locks;
}

ICH6SYS_API Ich6Handle SYSNativeReAlloc(Ich6Handle handle, uint32_t size) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    ++h.stats.reallocations;
    auto it = h.blocks.find(handle);
    if (it == h.blocks.end()) {
        h.Misuse("resize of an unknown or freed handle", handle);
        return 0;
    }
    // Only reported: the resize goes on, and a pointer from the earlier lock no longer refers to
    // the block.
    if (it->second.locks > 0) h.Misuse("resize of a locked block", handle);
    // Comes after the lookup, so a bad handle uses up no request, and before any change, so a
    // refused resize leaves the old block and handle valid.
    if (h.Refuse()) return 0;
    const uint32_t oldSize = it->second.size;
    const uint32_t keep = oldSize < size ? oldSize : size;
    if (h.strict) {
        // Strict: the block moves to a new handle and address; the old one
        // is poisoned and gone.
        std::unique_ptr<uint8_t[]> old = std::move(it->second.data);
        // The bytes were moved out above, so they outlive the entry. The old size is subtracted
        // before Insert adds the new one: growing a lone block from 100 to 150 bytes gives a peak
        // of 150, not 250.
        h.blocks.erase(it);
        --h.stats.liveBlocks;
        h.stats.liveBytes -= oldSize;
        Ich6Handle fresh = h.Insert(size, false);
        std::memcpy(h.blocks.find(fresh)->second.data.get(), old.get(), keep);
        std::memset(old.get(), kFreedPoison, oldSize == 0 ? 1 : oldSize);
        return fresh;
    }
    // Otherwise the handle stays and the contents are carried over.
    std::unique_ptr<uint8_t[]> grown(new uint8_t[size == 0 ? 1 : size]);
    std::memset(grown.get(), 0, size == 0 ? 1 : size);
    std::memcpy(grown.get(), it->second.data.get(), keep);
    it->second.data = std::move(grown);
    it->second.size = size;
    h.stats.liveBytes = h.stats.liveBytes - oldSize + size;
    if (h.stats.liveBytes > h.stats.peakBytes) h.stats.peakBytes = h.stats.liveBytes;
    return handle;
}

ICH6SYS_API void SYSNativeFree(Ich6Handle handle) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    ++h.stats.frees;
    auto it = h.blocks.find(handle);
    if (it == h.blocks.end()) {
        h.Misuse("free of an unknown or freed handle", handle);
        return;
    }
    if (it->second.locks > 0) h.Misuse("free of a locked block", handle);
    h.Erase(it);
}

ICH6SYS_API void Ich6MemSetStrict(int strict) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    h.strict = strict != 0;
}

ICH6SYS_API void Ich6MemFailAt(uint64_t n) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    h.failAt = n;
    h.requests = 0;
}

ICH6SYS_API void Ich6MemResetCounters(void) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    // Live figures survive because the blocks do, and later frees subtract from them. The peak
    // restarts at the current live size; strict mode is left as it is.
    Ich6MemStats keep = h.stats;
    h.stats = Ich6MemStats{};
    h.stats.liveBlocks = keep.liveBlocks;
    h.stats.liveBytes = keep.liveBytes;
    h.stats.peakBytes = keep.liveBytes;
    h.failAt = 0;
    h.requests = 0;
    h.lastMisuse.clear();
}

ICH6SYS_API Ich6MemStats Ich6MemGetStats(void) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    return h.stats;
}

ICH6SYS_API const char* Ich6MemLastMisuse(void) {
    Heap& h = TheHeap();
    std::lock_guard<std::mutex> g(h.mu);
    // Each thread gets its own copy, so the returned pointer stays usable after the mutex is
    // released, whatever other threads report meanwhile.
    thread_local std::string copy;
    copy = h.lastMisuse;
    return copy.c_str();
}

}  // extern "C"
