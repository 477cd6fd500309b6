// The output-routine table: ids map to fixed positions of SoRoutineTable;
// Out<Id>() calls the routine installed under an id with its own typed
// prototype and the two user words appended.
#ifndef ICH6_FILTER_ROUTINES_H
#define ICH6_FILTER_ROUTINES_H

#include "ich6.h"

namespace ich6 {

// Position of an id in the table, or -1 for ids without one (0, 119, 120,
// above 148).
constexpr int RoutinePosition(uint32_t id) {
    if (id == 0 || id == 119 || id == 120 || id > 148) return -1;
    if (id == 1) return 0;
    if (id == 138) return 1;
    if (id == 139) return 2;
    if (id == 129) return 3;
    if (id == 146) return 4;
    if (id == 131) return 5;
    if (id == 132) return 6;
    if (id >= 2 && id <= 26) return static_cast<int>(id) + 5;
    if (id == 135) return 32;
    if (id == 136) return 33;
    if (id >= 27 && id <= 30) return static_cast<int>(id) + 7;
    if (id == 113) return 38;
    if (id >= 109 && id <= 112) return static_cast<int>(id) - 70;
    if (id >= 31 && id <= 35) return static_cast<int>(id) + 12;
    if (id == 104) return 48;
    if (id >= 36 && id <= 69) return static_cast<int>(id) + 13;
    if (id == 122) return 83;
    if (id >= 70 && id <= 75) return static_cast<int>(id) + 14;
    if (id == 114) return 90;
    if (id >= 76 && id <= 103) return static_cast<int>(id) + 15;
    if (id >= 105 && id <= 108) return static_cast<int>(id) + 14;
    if (id >= 115 && id <= 118) return static_cast<int>(id) + 8;
    if (id == 121) return 129;
    if (id >= 123 && id <= 128) return static_cast<int>(id) + 7;
    if (id == 130) return 136;
    if (id == 133) return 137;
    if (id == 134) return 138;
    if (id == 137) return 139;
    if (id == 140) return 140;
    if (id == 143) return 141;
    if (id == 141) return 142;
    if (id == 142) return 143;
    if (id == 144) return 144;
    if (id == 145) return 145;
    if (id == 147) return 146;
    if (id == 148) return 147;
    return -1;
}

// The routine installed under Id, typed, or null when the slot holds null
// (the host never called VwLocalUp) or SODummy. A loop that calls one
// routine many times may load it once: the host installs routines before
// it reads, never during a call, so the answer holds for a whole read call.
template <int Id>
inline typename Ich6RoutineType<Id>::type InstalledRoutine(StreamData& sd) {
    static_assert(RoutinePosition(Id) >= 0, "routine id has no table position");
    Ich6Routine r = ProcOf(sd).routines[RoutinePosition(Id)];
    if (r == nullptr || r == &SODummy) return nullptr;
    return reinterpret_cast<typename Ich6RoutineType<Id>::type>(r);
}

// Calls output routine Id, unless it is not installed.
template <int Id, typename... A>
inline void Out(StreamData& sd, A... args) {
    if (const auto r = InstalledRoutine<Id>(sd)) r(args..., ProcOf(sd).user1, ProcOf(sd).user2);
}

// Output routine 5 (mark, 0). Returns the host's answer; a routine the host
// did not install answers 0 (SODummy returns nothing, so its "result" would
// be whatever the register held).
inline uint32_t Mark(StreamData& sd, uint32_t mark) {
    const auto r = InstalledRoutine<kRoutineMark>(sd);
    return r != nullptr ? r(mark, 0, ProcOf(sd).user1, ProcOf(sd).user2) : 0;
}

}  // namespace ich6

#endif  // ICH6_FILTER_ROUTINES_H
