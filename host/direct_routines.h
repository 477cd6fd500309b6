// Routines a sink of a known type can install for the ids the filter calls
// per character or per run (1, 31, 88, 138, 139, 141): they call the sink's
// own method directly, without the generic thunk's virtual dispatch, and
// keep its rules: nothing is called for a null sink or context or after a
// failure, and no exception leaves the routine (it is kept in the context
// and rethrown by the host once the filter call has returned).
//
// A sink opts in by overriding Sink::DirectRoutine:
//   Ich6Routine DirectRoutine(uint32_t id) const override { return DirectRoutines<MySink>::For(id); }
#ifndef ICH6_HOST_DIRECT_ROUTINES_H
#define ICH6_HOST_DIRECT_ROUTINES_H

#include <cstdint>

#include "host/routine_thunks.h"

namespace ich6::host {

template <typename S>
struct DirectRoutines {
    template <typename F>
    static void Call(Ich6Word u1, Ich6Word u2, F&& call) {
        auto* sink = reinterpret_cast<Sink*>(u1);
        auto* ctx = reinterpret_cast<RoutineContext*>(u2);
        if (sink == nullptr || ctx == nullptr || ctx->failure) [[unlikely]]
            return;
        try {
            call(*static_cast<S*>(sink));
        } catch (...) {
            ctx->failure = std::current_exception();
        }
    }
    // Qualified calls: the sink's own methods, not through its vtable.
    static void Char(uint32_t code, Ich6Word u1, Ich6Word u2) {
        Call(u1, u2, [&](S& s) { s.S::Char(code); });
    }
    static void SelectFont(uint32_t key, Ich6Word u1, Ich6Word u2) {
        Call(u1, u2, [&](S& s) { s.S::SelectFont(key); });
    }
    static void Colour(uint32_t which, uint32_t colour, Ich6Word u1, Ich6Word u2) {
        Call(u1, u2, [&](S& s) { s.S::Colour(which, colour); });
    }
    static void SelectStyle(uint32_t key, Ich6Word u1, Ich6Word u2) {
        Call(u1, u2, [&](S& s) { s.S::SelectStyle(key); });
    }
    static void StyleCode(uint32_t code, uint32_t key, uint32_t two, Ich6Word u1, Ich6Word u2) {
        Call(u1, u2, [&](S& s) { s.S::StyleCode(code, key, two); });
    }
    static void Property(uint32_t cls, uint32_t a, uint32_t b, uint32_t zero, Ich6Word u1, Ich6Word u2) {
        Call(u1, u2, [&](S& s) { s.S::Property(cls, a, b, zero); });
    }
    template <int Id>
    static Ich6Routine As(typename Ich6RoutineType<Id>::type fn) {
        return reinterpret_cast<Ich6Routine>(fn);
    }
    static Ich6Routine For(uint32_t id) {
        switch (id) {
            case 1: return As<1>(&Char);
            case 31: return As<31>(&SelectFont);
            case 88: return As<88>(&Colour);
            case 138: return As<138>(&SelectStyle);
            case 139: return As<139>(&StyleCode);
            case 141: return As<141>(&Property);
            default: return nullptr;
        }
    }
};

}  // namespace ich6::host

#endif  // ICH6_HOST_DIRECT_ROUTINES_H
