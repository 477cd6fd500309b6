// The sinks of the measurements. EmptyRoutine gives, for every routine id,
// a function of the id's own prototype that returns at once (routine 5
// answers 0, as an uninstalled routine would), so what is timed is the
// filter and the host's stream with nothing behind the calls. NullSink is
// the host kit's Sink that does nothing, reached through the driver's
// thunks: the filter plus the cost of the kit's dispatch.
#ifndef ICH6_BENCH_NULL_SINK_H
#define ICH6_BENCH_NULL_SINK_H

#include "host/routine_thunks.h"
#include "host/sink.h"

namespace ich6::bench {

class NullSink final : public host::Sink {};

namespace detail {

template <typename F>
struct Empty;

template <typename R, typename... A>
struct Empty<R (*)(A...)> {
    static R Fn(A...) { return R(); }
};

template <int... Ids>
Ich6Routine EmptyAmong(uint32_t id) {
    Ich6Routine fn = nullptr;
    ((id == static_cast<uint32_t>(Ids)
          ? void(fn = reinterpret_cast<Ich6Routine>(&Empty<typename Ich6RoutineType<Ids>::type>::Fn))
          : void()),
     ...);
    return fn;
}

}  // namespace detail

// An empty routine for each id the driver installs; null for any other.
inline Ich6Routine EmptyRoutine(uint32_t id) {
    return detail::EmptyAmong<1, 2, 3, 4, 5, 18, 20, 31, 49, 50, 51, 73, 74, 75, 76, 77, 78, 79, 80, 81,
                              82, 88, 89, 90, 99, 104, 138, 139, 141, 142>(id);
}

}  // namespace ich6::bench

#endif  // ICH6_BENCH_NULL_SINK_H
