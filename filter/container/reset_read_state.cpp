// Between documents the whole reading position returns to zero, except the
// progress of the objects stage.
#include <cstring>

#include "container/container.h"

namespace ich6 {

void ResetReadState(AttributeLists& lists, StreamData& sd) {
    SaveData& s = sd.save;
    const uint16_t objectsDone = s.objectsDone;
    const uint16_t objectsBegun = s.objectsBegun;
    const uint16_t flags = s.StreamFlags;
    const uint16_t objectIndex = s.objectIndex;
    const uint32_t objectBase = s.objectBase;
    std::memset(&s, 0, sizeof(s));
    if (lists.values.visited != nullptr) BlockListClear(*lists.values.visited);
    if (lists.runs.visited != nullptr) BlockListClear(*lists.runs.visited);
    s.objectsDone = objectsDone;
    s.objectsBegun = objectsBegun;
    s.StreamFlags = flags;
    s.objectIndex = objectIndex;
    s.objectBase = objectBase;
}

}  // namespace ich6
