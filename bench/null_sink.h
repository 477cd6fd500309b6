// The sink of the measurements: takes every output-routine call and does
// nothing, so what is timed is the filter and the host's stream alone.
#ifndef ICH6_BENCH_NULL_SINK_H
#define ICH6_BENCH_NULL_SINK_H

#include "host/sink.h"

namespace ich6::bench {

class NullSink final : public host::Sink {};

}  // namespace ich6::bench

#endif  // ICH6_BENCH_NULL_SINK_H
