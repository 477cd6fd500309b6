// Routines a sink of a known type can install for the ids the filter calls
// per character or per run (1, 31, 88, 138, 139, 141), made from the
// routine list like the thunks: they call the sink's
// own method directly, without the generic thunk's virtual dispatch, and
// keep its rules: nothing is called for a null sink or context or after a
// failure, and no exception leaves the routine (it is kept in the context
// and rethrown by the host once the filter call has returned).
//
// A sink opts in by overriding Sink::DirectRoutine:
//   Ich6Routine DirectRoutine(uint32_t id) const override { return DirectRoutines<MySink>::For(id); }
// For a routine whose usual case cannot throw, a sink may also offer
// `bool TakeName(args) noexcept` beside its `Name(args)`, say
// `bool TakeChar(uint32_t code) noexcept`: it does the usual case and
// answers true, or does nothing and answers false for the method to do
// it. The routine asks it first, after the same checks, and calls the
// method (under the try block) only on false, so the usual case pays
// neither that call nor the frame the exception's landing pad needs.
#ifndef ICH6_HOST_DIRECT_ROUTINES_H
#define ICH6_HOST_DIRECT_ROUTINES_H

#include <concepts>
#include <cstdint>

#include "hostkit/routine_thunks.h"

namespace ich6::host {

template <typename S>
struct DirectRoutines {
    // The sink, or null when nothing may be called: a null sink or
    // context, or an earlier failure.
    static S* Usable(Ich6Word u1, Ich6Word u2) {
        auto* sink = reinterpret_cast<Sink*>(u1);
        auto* ctx = reinterpret_cast<RoutineContext*>(u2);
        if (sink == nullptr || ctx == nullptr || ctx->failure) [[unlikely]]
            return nullptr;
        return static_cast<S*>(sink);
    }
    template <typename F>
    static void Call(Ich6Word u1, Ich6Word u2, F&& call) {
        S* s = Usable(u1, u2);
        if (s == nullptr) return;
        try {
            call(*s);
        } catch (...) {
            reinterpret_cast<RoutineContext*>(u2)->failure = std::current_exception();
        }
    }
    // Call, out of line: the way on from a Take that answered false. The
    // method's arguments come first, where the routine received its own.
    template <typename F>
    [[gnu::noinline]] static void CallAfterTake(F call, Ich6Word u1, Ich6Word u2) {
        Call(u1, u2, call);
    }
    // One per routine of the list (filter/host/routine_list.h), named as the
    // Sink's method it calls: qualified, the sink's own method, not through
    // its vtable. Routine 5 has none: its answer is the thunk's to give.
#define ICH6_DIRECT_NULL_BLOCK_(arg, a) ICH6_KIND(arg)::IsNull(a) ||
#define ICH6_DIRECT_VOID(id, Name, n, ...)                                         \
    static void Name(ICH6_ABI_PARAMS(n, __VA_ARGS__) Ich6Word u1, Ich6Word u2) {   \
        const auto method = [=](S& s) {                                            \
            if (ICH6_EACH_ARG(ICH6_DIRECT_NULL_BLOCK_, n, __VA_ARGS__) false)      \
                s.NullBlock(id);                                                   \
            else                                                                   \
                s.S::Name(ICH6_SINK_ARGS(n, __VA_ARGS__));                         \
        };                                                                         \
        if constexpr (requires(S & s) {                                            \
                          { s.Take##Name(ICH6_SINK_ARGS(n, __VA_ARGS__)) }         \
                          noexcept->std::same_as<bool>;                            \
                      }) {                                                         \
            S* s = Usable(u1, u2);                                                 \
            if (s == nullptr) return;                                              \
            if (!(ICH6_EACH_ARG(ICH6_DIRECT_NULL_BLOCK_, n, __VA_ARGS__) false) && \
                s->S::Take##Name(ICH6_SINK_ARGS(n, __VA_ARGS__))) [[likely]]       \
                return;                                                            \
            CallAfterTake(method, u1, u2);                                         \
        } else {                                                                   \
            Call(u1, u2, method);                                                  \
        }                                                                          \
    }
#define ICH6_DIRECT_ANSWER(id, Name, n, ...)
#define ICH6_ROUTINE(id, Name, result, n, ...) ICH6_DIRECT_##result(id, Name, n, __VA_ARGS__)
    ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE

    // The ids the filter calls once per character or per run: only for them
    // is a direct routine worth it.
    static constexpr bool PerCharacter(uint32_t id) {
        return id == 1 || id == 31 || id == 88 || id == 138 || id == 139 || id == 141;
    }

    static Ich6Routine For(uint32_t id) {
        if (!PerCharacter(id)) return nullptr;
        switch (id) {
#define ICH6_DIRECT_FOR_VOID(id, Name) \
    case id:                           \
        return reinterpret_cast<Ich6Routine>(static_cast<Ich6RoutineType<id>::type>(&Name));
#define ICH6_DIRECT_FOR_ANSWER(id, Name)
#define ICH6_ROUTINE(id, Name, result, n, ...) ICH6_DIRECT_FOR_##result(id, Name)
            ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE
#undef ICH6_DIRECT_FOR_ANSWER
#undef ICH6_DIRECT_FOR_VOID
            default: return nullptr;
        }
    }
#undef ICH6_DIRECT_ANSWER
#undef ICH6_DIRECT_VOID
#undef ICH6_DIRECT_NULL_BLOCK_
};

}  // namespace ich6::host

#endif  // ICH6_HOST_DIRECT_ROUTINES_H
