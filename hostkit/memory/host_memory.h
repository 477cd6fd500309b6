// Stand-in for the host's utility library: handle-based memory services
// (SYSNativeAlloc and friends, declared in filter/host/host_abi.h) plus the
// controls tests use. In strict mode every resize moves the block to a new
// handle and address, fresh blocks are filled with garbage, freed memory is
// poisoned, the N-th allocation can be refused, and locking misuse is
// counted. The services are thread-safe.
#ifndef ICH6_HOST_MEMORY_H
#define ICH6_HOST_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "host/host_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ICH6SYS_API __attribute__((visibility("default")))

typedef struct Ich6MemStats {
    uint64_t allocations; /* SYSNativeAlloc calls */
    uint64_t reallocations;
    uint64_t frees;
    uint64_t refused; /* requests answered with handle 0 */
    uint64_t liveBlocks;
    uint64_t liveBytes;
    uint64_t peakBytes;
    uint64_t misuse; /* locking misuse and bad handles */
} Ich6MemStats;

ICH6SYS_API void Ich6MemSetStrict(int strict);
/* Refuse the n-th allocation request (SYSNativeAlloc or SYSNativeReAlloc),
 * counted from this call, 1-based; 0 refuses nothing. */
ICH6SYS_API void Ich6MemFailAt(uint64_t n);
/* Clears the counters (not the blocks) and the refusal. */
ICH6SYS_API void Ich6MemResetCounters(void);
ICH6SYS_API Ich6MemStats Ich6MemGetStats(void);
/* Text of the last misuse, empty if none; valid until the next call. */
ICH6SYS_API const char *Ich6MemLastMisuse(void);

#ifdef __cplusplus
}
#endif

#endif
