// The opening and closing of a style definition towards the host, shared by
// the two default definitions of the settings stream and by every style of
// the style stream.
#include "host/host_abi.h"
#include "layout/layout.h"
#include "routines.h"

namespace ich6 {

void BeginStyleDefinition(uint32_t key, uint32_t kind, uint32_t baseKey, StreamData& sd) {
    // Both blocks live only for the calls below; the host copies what it keeps.
    const Ich6StyleDescriptor descriptor{sizeof(Ich6StyleDescriptor), key, kind, 0, 0, baseKey, 0xFFFFFFFFu};
    static_assert(sizeof(Ich6StyleDescriptor) == 28, "the host expects a 28-byte descriptor");
    // Styles are not named in the file: the host gets a one-unit name, a
    // space, and sees the descriptor's last three fields through the pointer.
    const uint16_t name[1] = {0x0020};
    Out<kRoutineStyleName>(sd, name, ICH6_CS_SHIFT_JIS, 1u, &descriptor.zero2);
    Out<kRoutineOpen>(sd, ICH6_TAG_STYLE, key, &descriptor);
    Out<kRoutineCharSet>(sd, ICH6_CS_SHIFT_JIS);
}

void EndStyleDefinition(StreamData& sd) { Out<kRoutineClose>(sd, ICH6_TAG_STYLE, 0xFFFFFFFFu); }

}  // namespace ich6
