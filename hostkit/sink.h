// The typed sink: one virtual per output routine the filter calls, named by
// its role in the routine list. The driver turns every raw routine call into one of these; the
// trace, text and HTML outputs and the tests are sinks.
#ifndef ICH6_HOST_SINK_H
#define ICH6_HOST_SINK_H

#include <cstdint>

#include "host/host_abi.h"
#include "hostkit/routine_kinds.h"

namespace ich6::host {

// One virtual per routine of the list (filter/host/routine_list.h), named
// as there, its arguments a1..an of the kinds there: a Char(uint32_t a1)
// for routine 1, a TabStop(const Ich6TabStop& a1) for routine 4. Each does
// nothing by default; Mark answers 0.
class Sink {
public:
    virtual ~Sink() = default;
#define ICH6_SINK_UNUSED_(arg, a) (void)a;
#define ICH6_SINK_DEFAULT_VOID
#define ICH6_SINK_DEFAULT_ANSWER return 0;
#define ICH6_ROUTINE(id, Name, result, n, ...)                                 \
    virtual ICH6_SINK_RESULT_##result Name(ICH6_SINK_PARAMS(n, __VA_ARGS__)) { \
        ICH6_EACH_ARG(ICH6_SINK_UNUSED_, n, __VA_ARGS__)                       \
        ICH6_SINK_DEFAULT_##result                                             \
    }
    ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE
#undef ICH6_SINK_DEFAULT_ANSWER
#undef ICH6_SINK_DEFAULT_VOID
#undef ICH6_SINK_UNUSED_
    // The filter passed a null pointer where routine `id` expects a block
    // (4, 75, 76, 77, 80, 81); the routine's own method is not called.
    virtual void NullBlock(uint32_t /*id*/) {}
    // A routine of the sink's own for id, installed in place of the generic
    // thunk (see hostkit/direct_routines.h), or null for the thunk. Worth it
    // only for the ids called once per character or run.
    virtual Ich6Routine DirectRoutine(uint32_t /*id*/) const { return nullptr; }
    // True for a routine whose calls the sink has no use for: it is not
    // installed, so the filter does not make them (it skips a routine the
    // host left out). Routine 5 is installed whatever the answer: its
    // answer can stop the filter.
    virtual bool Declines(uint32_t /*id*/) const { return false; }
};

}  // namespace ich6::host

#endif  // ICH6_HOST_SINK_H
