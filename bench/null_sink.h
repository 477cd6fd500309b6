// The sinks of the measurements. EmptyRoutine gives, for every routine id,
// a function of the id's own prototype that returns at once (routine 5
// answers 0, as an uninstalled routine would), so what is timed is the
// filter and the host's stream with nothing behind the calls. NullSink is
// the host kit's Sink that does nothing, reached through the driver's
// thunks: the filter plus the cost of the kit's dispatch. CountingRoutine
// counts the calls, so that the cost of the calls alone can be measured.
#ifndef ICH6_BENCH_NULL_SINK_H
#define ICH6_BENCH_NULL_SINK_H

#include "hostkit/routine_thunks.h"
#include "hostkit/sink.h"

namespace ich6::bench {

class NullSink final : public host::Sink {};

namespace detail {

template <typename F>
struct Empty;

template <typename R, typename... A>
struct Empty<R (*)(A...)> {
    static R Fn(A...) { return R(); }
};

// The measuring tool is single-threaded; the counter is its own.
inline uint64_t routineCalls = 0;

template <typename F>
struct Counting;

template <typename R, typename... A>
struct Counting<R (*)(A...)> {
    static R Fn(A...) {
        ++routineCalls;
        return R();
    }
};

template <template <typename> class Kind, int... Ids>
Ich6Routine Among(uint32_t id, host::RoutineIdList<Ids...>) {
    Ich6Routine fn = nullptr;
    ((id == static_cast<uint32_t>(Ids)
          ? void(fn = reinterpret_cast<Ich6Routine>(&Kind<typename Ich6RoutineType<Ids>::type>::Fn))
          : void()),
     ...);
    return fn;
}

}  // namespace detail

// An empty routine for each id the driver installs; null for any other.
inline Ich6Routine EmptyRoutine(uint32_t id) { return detail::Among<detail::Empty>(id, host::KnownRoutineIdList{}); }

// The same, each counting its calls in RoutineCalls().
inline Ich6Routine CountingRoutine(uint32_t id) {
    return detail::Among<detail::Counting>(id, host::KnownRoutineIdList{});
}
inline uint64_t RoutineCalls() { return detail::routineCalls; }

}  // namespace ich6::bench

#endif  // ICH6_BENCH_NULL_SINK_H
