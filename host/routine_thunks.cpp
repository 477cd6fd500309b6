/*
 * Connects the filter's plain function-pointer routines to the virtual methods of a Sink.
 * InstallRoutines registers a function for each requested id and gives the filter the addresses of
 * the sink and the context as two user words. Those words come back as the last arguments of a
 * routine call, where the thunk turns them into pointers again and calls the matching sink method.
 * An exception from the sink is stored in the context, and from then on the thunks call nothing
 * more.
 */
#include "host/routine_thunks.h"

namespace ich6::host {

namespace {

// Runs one sink call for a thunk; returns false when nothing was called
// because an earlier call failed.
template <typename F>
bool Deliver(Ich6Word user1, Ich6Word user2, F&& call) {
    auto* sink = reinterpret_cast<Sink*>(user1);
    auto* ctx = reinterpret_cast<RoutineContext*>(user2);
    // A null sink or context also gives false, so a routine called without its user words does
    // nothing.
    if (sink == nullptr || ctx == nullptr || ctx->failure) return false;
    try {
        call(*sink, *ctx);
    } catch (...) {
        // The exception must not unwind through the filter's own frames; current_exception keeps
        // it alive after this handler so that it can be rethrown later.
        ctx->failure = std::current_exception();
        return false;
    }
    return true;
}

// For routines whose argument is a block in memory. The null check runs inside Deliver, so an
// exception from NullBlock is caught like any other. The sink gets a reference to the filter's
// block; nothing is copied here.
template <typename Block, typename F>
void DeliverBlock(uint32_t id, const void* block, Ich6Word u1, Ich6Word u2, F&& call) {
    Deliver(u1, u2, [&](Sink& s, RoutineContext&) {
        if (block == nullptr)
            s.NullBlock(id);
        else
            call(s, *static_cast<const Block*>(block));
    });
}

// Left undefined on purpose: an id without a specialisation fails to compile in AsRoutine.
template <int Id>
struct Thunk;

// The parameter list comes in parentheses so that its commas stay within one macro argument.
// Assigning Fn to the typed kFn makes the compiler check its signature against the one declared
// for the id, which is no longer possible once AsRoutine has cast it.
#define ICH6_THUNK(id, params, body)                          \
    template <>                                               \
    struct Thunk<id> {                                        \
        static void Fn params { body; }                       \
        static constexpr Ich6RoutineType<id>::type kFn = &Fn; \
    }

ICH6_THUNK(1, (uint32_t code, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Char(code); }));
ICH6_THUNK(2, (uint32_t n, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Special(n); }));
ICH6_THUNK(3, (uint32_t v, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Value(v); }));
ICH6_THUNK(4, (const void* t, Ich6Word u1, Ich6Word u2),
           DeliverBlock<Ich6TabStop>(4, t, u1, u2, [](Sink& s, const Ich6TabStop& b) { s.TabStop(b); }));

// Written out because the macro only makes functions returning void, while this routine returns an
// answer to the filter.
template <>
struct Thunk<5> {
    static uint32_t Fn(uint32_t mark, uint32_t zero, Ich6Word u1, Ich6Word u2) {
        // Stays 0 when the sink or context is null, or when Mark itself throws; in the latter case
        // the next mark is answered with 1.
        uint32_t answer = 0;
        auto* ctx = reinterpret_cast<RoutineContext*>(u2);
        // Tested before Deliver, which would also call nothing after a failure but would leave the
        // answer at 0.
        if (ctx != nullptr && ctx->failure) return 1;  // make the filter stop soon
        Deliver(u1, u2, [&](Sink& s, RoutineContext& c) {
            answer = s.Mark(mark, zero);
            if (mark == 1 && zero == 0) {
                // When set, stopAtBreak replaces the sink's answer. It receives the number of
                // breaks before this one: 0 at the first, 1 at the second, so a callback that is
                // true from 2 on stops at the third.
                if (c.stopAtBreak) answer = c.stopAtBreak(c.breaks) ? 1 : 0;
                ++c.breaks;
            }
        });
        return answer;
    }
    static constexpr Ich6RoutineType<5>::type kFn = &Fn;
};

ICH6_THUNK(18, (uint32_t a, uint32_t b, uint32_t c, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.SectionStart(a, b, c); }));
ICH6_THUNK(20, (uint32_t what, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Inconsistency(what); }));
ICH6_THUNK(31, (uint32_t key, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.SelectFont(key); }));
// The block is handed on as it is, so a null one reaches Open and is not reported through
// NullBlock.
ICH6_THUNK(49, (uint32_t tag, uint32_t key, const void* block, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Open(tag, key, block); }));
ICH6_THUNK(50, (uint32_t tag, uint32_t key, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Close(tag, key); }));
// Neither name nor tail is checked for null here; the sink receives both pointers unchanged.
ICH6_THUNK(51,
           (const uint16_t* name, uint32_t charSet, uint32_t length, const void* tail, Ich6Word u1,
            Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) {
               s.StyleName(name, charSet, length, static_cast<const uint32_t*>(tail));
           }));
ICH6_THUNK(73, (uint32_t zero, uint32_t counter, uint32_t number, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.HeaderFooterValues(zero, counter, number); }));
ICH6_THUNK(74, (uint32_t one, uint32_t key, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.ObjectAnchor(one, key); }));
ICH6_THUNK(75, (uint32_t zero, uint32_t index, const void* d, Ich6Word u1, Ich6Word u2),
           DeliverBlock<Ich6ObjectDescription>(75, d, u1, u2, [&](Sink& s, const Ich6ObjectDescription& b) {
               s.ObjectDescription(zero, index, b);
           }));
ICH6_THUNK(76, (uint32_t type, uint32_t number, const void* info, Ich6Word u1, Ich6Word u2),
           DeliverBlock<Ich6HeaderFooterInfo>(76, info, u1, u2, [&](Sink& s, const Ich6HeaderFooterInfo& b) {
               s.HeaderFooterBlock(type, number, b);
           }));
ICH6_THUNK(77, (uint32_t one, const void* r, uint32_t zero, Ich6Word u1, Ich6Word u2),
           DeliverBlock<Ich6PageRecord>(77, r, u1, u2,
                                        [&](Sink& s, const Ich6PageRecord& b) { s.PageRecord(one, b, zero); }));
ICH6_THUNK(78, (Ich6Word u1, Ich6Word u2), Deliver(u1, u2, [](Sink& s, RoutineContext&) { s.DivisionOpened(); }));
ICH6_THUNK(79, (Ich6Word u1, Ich6Word u2), Deliver(u1, u2, [](Sink& s, RoutineContext&) { s.DivisionClose(); }));
ICH6_THUNK(80, (const void* spec, Ich6Word u1, Ich6Word u2),
           DeliverBlock<Ich6DivisionSpec>(80, spec, u1, u2,
                                          [](Sink& s, const Ich6DivisionSpec& b) { s.DivisionOpen(b); }));
ICH6_THUNK(81, (const void* entry, Ich6Word u1, Ich6Word u2),
           DeliverBlock<Ich6DivisionEntry>(81, entry, u1, u2,
                                           [](Sink& s, const Ich6DivisionEntry& b) { s.DivisionPart(b); }));
ICH6_THUNK(82, (Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [](Sink& s, RoutineContext&) { s.DivisionPartsEnd(); }));
ICH6_THUNK(88, (uint32_t which, uint32_t colour, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Colour(which, colour); }));
ICH6_THUNK(89, (uint32_t one, uint32_t zero, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.StyleSetup(one, zero); }));
ICH6_THUNK(90, (uint32_t id, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.CharSet(id); }));
ICH6_THUNK(99, (uint32_t code, uint32_t a, uint32_t b, uint32_t c, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.ParagraphValues(code, a, b, c); }));
ICH6_THUNK(104,
           (uint32_t key, uint32_t flags, const uint16_t* codes, uint32_t count, uint32_t charSet,
            Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Font(key, flags, codes, count, charSet); }));
ICH6_THUNK(138, (uint32_t key, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.SelectStyle(key); }));
ICH6_THUNK(139, (uint32_t code, uint32_t key, uint32_t two, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.StyleCode(code, key, two); }));
ICH6_THUNK(141, (uint32_t cls, uint32_t a, uint32_t b, uint32_t zero, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Property(cls, a, b, zero); }));
ICH6_THUNK(142, (uint32_t what, Ich6Word u1, Ich6Word u2),
           Deliver(u1, u2, [&](Sink& s, RoutineContext&) { s.Section(what); }));

#undef ICH6_THUNK

// Routines of different signatures share one pointer type from here on, so the id must always
// travel with the pointer: it alone tells which arguments to pass.
template <int Id>
Ich6Routine AsRoutine() {
    return reinterpret_cast<Ich6Routine>(Thunk<Id>::kFn);
}

struct ThunkEntry {
    uint32_t id;
    Ich6Routine fn;
};

// The pack expands to one entry per id, in the order of the list.
template <int... Ids>
std::vector<ThunkEntry> MakeThunks(RoutineIdList<Ids...>) {
    return {{static_cast<uint32_t>(Ids), AsRoutine<Ids>()}...};
}

const std::vector<ThunkEntry>& Thunks() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<ThunkEntry> table = MakeThunks(KnownRoutineIdList{});
    return table;
}

}  // namespace

const std::vector<uint32_t>& KnownRoutineIds() {
    static const std::vector<uint32_t> ids = [] {
        std::vector<uint32_t> v;
        // Taken from the thunk table itself, so the ids reported and the thunks available cannot
        // drift apart.
        for (const auto& t : Thunks()) v.push_back(t.id);
        return v;
    }();
    return ids;
}

// A linear search over a short table; null means the id has no thunk.
Ich6Routine RoutineThunk(uint32_t id) {
    for (const auto& t : Thunks())
        if (t.id == id) return t.fn;
    return nullptr;
}

// Only the addresses of sink and context are passed on, so both must outlive the filter's calls.
// An empty ids list installs every known routine.
void InstallRoutines(const FilterApi& api, FilterProc* proc, Sink& sink, RoutineContext& context,
                     const std::vector<uint32_t>& ids, Ich6Routine (*routineFor)(uint32_t id)) {
    Ich6Word localWord = 0;
    api.VwLocalUp(0, &localWord, proc);
    for (uint32_t id : ids.empty() ? KnownRoutineIds() : ids) {
        Ich6Routine fn = routineFor != nullptr ? routineFor(id) : nullptr;
        // The first non-null choice wins: the caller's routineFor, then the sink's direct routine,
        // then the generic thunk. With a sink using DirectRoutines, id 1 gets its direct routine,
        // while id 2 yields null there and falls through to the thunk. An id that none of them
        // knows is not registered.
        if (fn == nullptr) fn = sink.DirectRoutine(id);
        if (fn == nullptr) fn = RoutineThunk(id);
        if (fn != nullptr) api.VwSetSoRtn(id, fn, proc);
    }
    // The address must be that of the Sink base, since the routines cast the word straight back to
    // Sink*; a derived object's address could differ.
    api.VwSetUser(reinterpret_cast<Ich6Word>(&sink), reinterpret_cast<Ich6Word>(&context), proc);
}

}  // namespace ich6::host
