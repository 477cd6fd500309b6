// The output-routine table: installing a routine under its id, filling the
// table with SODummy, and the word hand-over of VwLocalUp/VwLocalDown.
#include "routines.h"

extern "C" {

ICH6_EXPORT void VwSetSoRtn(uint32_t id16, Ich6Routine routine, FilterProc* proc) {
    if (routine == nullptr) routine = &SODummy;
    const int position = ich6::RoutinePosition(id16 & 0xFFFF);
    if (position < 0) return;
    proc->routines[position] = routine;
}

ICH6_EXPORT void VwLocalUp(Ich6Word value, Ich6Word* out, FilterProc* proc) {
    *out = value;
    // Positions 127 and 128 belong to no id and keep what they hold.
    for (uint32_t id = 1; id <= 148; ++id) {
        const int position = ich6::RoutinePosition(id);
        if (position >= 0) proc->routines[position] = &SODummy;
    }
}

ICH6_EXPORT void VwLocalDown(Ich6Word value, Ich6Word* out) { *out = value; }

ICH6_EXPORT void SODummy(void) {}

}  // extern "C"
