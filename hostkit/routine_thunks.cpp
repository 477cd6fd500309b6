#include "hostkit/routine_thunks.h"

namespace ich6::host {

namespace {

// Runs one sink call for a thunk; returns false when nothing was called
// because an earlier call failed.
template <typename F>
bool Deliver(Ich6Word user1, Ich6Word user2, F&& call) {
    auto* sink = reinterpret_cast<Sink*>(user1);
    auto* ctx = reinterpret_cast<RoutineContext*>(user2);
    if (sink == nullptr || ctx == nullptr || ctx->failure) return false;
    try {
        call(*sink, *ctx);
    } catch (...) {
        ctx->failure = std::current_exception();
        return false;
    }
    return true;
}

template <int Id>
struct Thunk;

// One thunk per routine of the list: the C arguments as the Sink takes
// them; a null block the routine expects goes to NullBlock instead.
#define ICH6_NULL_BLOCK_(arg, a) ICH6_KIND(arg)::IsNull(a) ||
#define ICH6_THUNK_VOID(id, Name, n, ...)                                          \
    template <>                                                                    \
    struct Thunk<id> {                                                             \
        static void Fn(ICH6_ABI_PARAMS(n, __VA_ARGS__) Ich6Word u1, Ich6Word u2) { \
            Deliver(u1, u2, [&](Sink& s, RoutineContext&) {                        \
                if (ICH6_EACH_ARG(ICH6_NULL_BLOCK_, n, __VA_ARGS__) false)         \
                    s.NullBlock(id);                                               \
                else                                                               \
                    s.Name(ICH6_SINK_ARGS(n, __VA_ARGS__));                        \
            });                                                                    \
        }                                                                          \
        static constexpr Ich6RoutineType<id>::type kFn = &Fn;                      \
    };
#define ICH6_THUNK_ANSWER(id, Name, n, ...)  // routine 5's own, below
#define ICH6_ROUTINE(id, Name, result, n, ...) ICH6_THUNK_##result(id, Name, n, __VA_ARGS__)
ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE
#undef ICH6_THUNK_ANSWER
#undef ICH6_THUNK_VOID
#undef ICH6_NULL_BLOCK_

// The answer to a break mark (1, 0) may come from the context's stopAtBreak
// instead of the sink, and after a failure it is 1, so the filter stops soon.
template <>
struct Thunk<5> {
    static uint32_t Fn(uint32_t mark, uint32_t zero, Ich6Word u1, Ich6Word u2) {
        uint32_t answer = 0;
        auto* ctx = reinterpret_cast<RoutineContext*>(u2);
        if (ctx != nullptr && ctx->failure) return 1;  // make the filter stop soon
        Deliver(u1, u2, [&](Sink& s, RoutineContext& c) {
            answer = s.Mark(mark, zero);
            if (mark == 1 && zero == 0) {
                if (c.stopAtBreak) answer = c.stopAtBreak(c.breaks) ? 1 : 0;
                ++c.breaks;
            }
        });
        return answer;
    }
    static constexpr Ich6RoutineType<5>::type kFn = &Fn;
};

template <int Id>
Ich6Routine AsRoutine() {
    return reinterpret_cast<Ich6Routine>(Thunk<Id>::kFn);
}

struct ThunkEntry {
    uint32_t id;
    Ich6Routine fn;
};

template <int... Ids>
std::vector<ThunkEntry> MakeThunks(RoutineIdList<Ids...>) {
    return {{static_cast<uint32_t>(Ids), AsRoutine<Ids>()}...};
}

const std::vector<ThunkEntry>& Thunks() {
    static const std::vector<ThunkEntry> table = MakeThunks(KnownRoutineIdList{});
    return table;
}

}  // namespace

const std::vector<uint32_t>& KnownRoutineIds() {
    static const std::vector<uint32_t> ids = [] {
        std::vector<uint32_t> v;
        for (const auto& t : Thunks()) v.push_back(t.id);
        return v;
    }();
    return ids;
}

Ich6Routine RoutineThunk(uint32_t id) {
    for (const auto& t : Thunks())
        if (t.id == id) return t.fn;
    return nullptr;
}

void InstallRoutines(const FilterApi& api, FilterProc* proc, Sink& sink, RoutineContext& context,
                     const std::vector<uint32_t>& ids, Ich6Routine (*routineFor)(uint32_t id)) {
    Ich6Word localWord = 0;
    api.VwLocalUp(0, &localWord, proc);
    for (uint32_t id : ids.empty() ? KnownRoutineIds() : ids) {
        Ich6Routine fn = routineFor != nullptr ? routineFor(id) : nullptr;
        if (fn == nullptr && id != 5 && sink.Declines(id)) continue;  // VwLocalUp left it out
        if (fn == nullptr) fn = sink.DirectRoutine(id);
        if (fn == nullptr) fn = RoutineThunk(id);
        if (fn != nullptr) api.VwSetSoRtn(id, fn, proc);
    }
    api.VwSetUser(reinterpret_cast<Ich6Word>(&sink), reinterpret_cast<Ich6Word>(&context), proc);
}

}  // namespace ich6::host
