// The host side of the output-routine table: one static thunk per routine
// id, each with exactly the prototype the filter calls it with. User word 1
// carries the Sink, user word 2 a RoutineContext. Shared by the driver and
// by tests that set up a filter instance by hand.
#ifndef ICH6_HOST_ROUTINE_THUNKS_H
#define ICH6_HOST_ROUTINE_THUNKS_H

#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/routine_kinds.h"
#include "hostkit/sink.h"

namespace ich6::host {

// Per-instance state the thunks share. No exception may unwind through the
// filter: a thunk that catches one keeps it here, turns every later call
// into a no-op (routine 5 then answers 1 so the interpreter stops soon), and
// the host rethrows it once the filter call has returned.
struct RoutineContext {
    // When set, decides the answer to routine 5 (1, 0) instead of the sink;
    // called with the number of such marks before this one.
    std::function<bool(uint64_t breakIndex)> stopAtBreak;
    uint64_t breaks = 0;  // routine 5 (1, 0) calls so far
    std::exception_ptr failure;

    void RethrowIfFailed() {
        if (failure) {
            std::exception_ptr f = failure;
            failure = nullptr;
            std::rethrow_exception(f);
        }
    }
};

// Every routine id the filter may call (KnownRoutineIds), as a parameter
// pack for code that makes one thing per id: the thunks, and the bench's
// empty routines.
template <int... Ids>
struct RoutineIdList {};
inline constexpr int kKnownRoutineIds[] = {
#define ICH6_ROUTINE(id, ...) id,
    ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE
};
template <size_t... I>
RoutineIdList<kKnownRoutineIds[I]...> MakeKnownRoutineIdList(std::index_sequence<I...>);
using KnownRoutineIdList = decltype(MakeKnownRoutineIdList(std::make_index_sequence<std::size(kKnownRoutineIds)>{}));

// The thunk for an id, or null for an id the filter never calls.
Ich6Routine RoutineThunk(uint32_t id);

// VwLocalUp, then VwSetSoRtn once per id (ids without a thunk are left to
// SODummy), then VwSetUser(sink, context). ids empty = KnownRoutineIds().
// routineFor, when given, supplies the routine for each id in place of its
// thunk (a null answer keeps the thunk); then an id the sink Declines is
// left out, and the sink's DirectRoutine comes before the thunk.
void InstallRoutines(const FilterApi& api, FilterProc* proc, Sink& sink, RoutineContext& context,
                     const std::vector<uint32_t>& ids = {}, Ich6Routine (*routineFor)(uint32_t id) = nullptr);

}  // namespace ich6::host

#endif  // ICH6_HOST_ROUTINE_THUNKS_H
