// The skip list: the file blocks between the runs of the main document's
// index chain, collected once by VwStreamSection. Every block-aware read
// steps over them.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"
#include "routines.h"

namespace ich6 {

namespace {

constexpr uint16_t kSkipGrow = 10;
// The largest capacity a 16-bit count can use.
constexpr uint16_t kSkipMax = 0xFFFF - 0xFFFF % kSkipGrow;
// A chain with more index records than this is taken to loop.
constexpr uint32_t kMaxChainRecords = 0x10000;

bool AppendSkipBlock(SkipList& list, uint32_t block) {
    // Kept strictly ascending: a block not above the last one (a chain that
    // runs back on itself) is already covered or out of order.
    if (list.count > 0 && list.entries != nullptr && block <= list.entries[list.count - 1]) {
        return true;
    }
    if (list.handle == 0) {
        Ich6Handle h = SYSNativeAlloc(kSkipGrow * 4u);
        if (h == 0) return false;
        list.handle = h;
        list.entries = static_cast<uint32_t*>(SYSNativeLock(h));
        if (list.entries == nullptr) return false;
        list.capacity = kSkipGrow;
        list.count = 0;
        std::memset(list.entries, 0, kSkipGrow * 4u);
    } else if (list.count >= list.capacity) {
        if (list.capacity >= kSkipMax) return false;
        // Steps of 10 while the list is short (every real document); beyond
        // that it doubles, so a chain that declares tens of thousands of
        // skipped blocks costs a few resizes, not thousands of copies.
        const uint32_t step = list.capacity < 10 * kSkipGrow ? kSkipGrow : list.capacity;
        const uint32_t wanted = static_cast<uint32_t>(list.capacity) + step;
        const uint16_t capacity = static_cast<uint16_t>(wanted < kSkipMax ? wanted : kSkipMax);
        SYSNativeUnlock(list.handle);
        Ich6Handle h = SYSNativeReAlloc(list.handle, capacity * 4u);
        if (h != 0) list.handle = h;
        list.entries = static_cast<uint32_t*>(SYSNativeLock(list.handle));
        if (h == 0 || list.entries == nullptr) return false;
        std::memset(list.entries + list.capacity, 0, (capacity - list.capacity) * 4u);
        list.capacity = capacity;
    }
    if (list.entries == nullptr) return false;
    list.entries[list.count++] = block;
    return true;
}

}  // namespace
}  // namespace ich6

using namespace ich6;

extern "C" uint32_t VwStreamSection(Ich6Word /*ignored*/, FilterProc* proc) {
    if (proc == nullptr) return 0;
    StreamData& sd = proc->sd;
    Out<kRoutineSectionStart>(sd, 0u, 0u, 0u);
    Out<kRoutineSection>(sd, 129u);
    DocState& doc = MainDoc(sd);
    const uint32_t bs = BlockSize(doc.header);
    if (bs == 0 || sd.stream == nullptr) return 0;

    // A second call builds the same list again instead of appending to it.
    if (sd.skip.entries != nullptr) std::memset(sd.skip.entries, 0, sd.skip.capacity * 4u);
    sd.skip.count = 0;

    const uint16_t version = FormatVersion(doc.header);
    const uint32_t terminator = version == 3 ? 0xFFFFFFFFu : version == 2 ? 0xFFFFu : 0u;
    const uint32_t base = static_cast<uint16_t>(doc.header.blockBase / bs);
    SaveData& s = sd.save;

    StreamSeek(sd, doc.header.end, ICH6_SEEK_SET);
    ReadIndexRecord(doc.header, sd);
    uint32_t previousIndexBlock = 0;
    for (uint32_t records = 0; s.indexPairs[1][0] != terminator && records < kMaxChainRecords; ++records) {
        // Index blocks follow each other through the file; a chain that
        // names a block not beyond the one it came from loops (or is
        // garbage) and ends here. So the walk reads at most one record per
        // block of the file, whatever the chain says.
        if (records > 0 && s.indexPairs[1][0] <= previousIndexBlock) return 0;
        previousIndexBlock = s.indexPairs[1][0];
        uint32_t last = s.indexPairs[0][1];
        StreamSeek(sd, s.indexPairs[1][0] * bs + doc.header.blockBase, ICH6_SEEK_SET);
        // A record the file does not hold ends the chain.
        if (!ReadIndexRecord(doc.header, sd)) return 0;
        uint32_t first = s.indexPairs[0][0];
        for (uint32_t b = last + 1; b < first && b > last; ++b) {
            uint32_t block = b + base;
            if (block < b) break;  // beyond the last file block a 32-bit position can reach
            const SkipList& list = sd.skip;
            if (list.count > 0 && block <= list.entries[list.count - 1]) {
                // Already covered (a chain that runs back): go on above it.
                b = list.entries[list.count - 1] - base;
                continue;
            }
            if (!AppendSkipBlock(sd.skip, block)) return 0;  // full: the list stays as far as it got
        }
    }
    return 0;
}
