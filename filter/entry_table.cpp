// VwGetRtns, which fills the host's entry table, and VwGetInfo, which
// answers the host's numbered questions about the filter.
#include <cstring>

#include "ich6_exports.h"

namespace {

// Drops the function's own type so that differing signatures fit one table; a caller must cast the
// entry back to the real type before calling through it.
template <typename F>
Ich6Entry Entry(F* f) {
    return reinterpret_cast<Ich6Entry>(f);
}

// Copying bytes lets out have any alignment; exactly two bytes are written.
void PutU16(void* out, uint16_t v) { std::memcpy(out, &v, sizeof v); }
void PutU32(void* out, uint32_t v) { std::memcpy(out, &v, sizeof v); }

// The build's own date and time in the compiler's form: "Mmm dd yyyy" (day
// padded with a blank) and "hh:mm:ss".
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12, "build date text is 11 characters and its NUL");
static_assert(sizeof(kBuildTime) == 9, "build time text is 8 characters and its NUL");

}  // namespace

extern "C" {

// Slots 34 and 35 are cleared even for length 0, so the table must have its full 36 entries. Only
// the low 16 bits of the length count: 0x10012 acts as 18 and stops after slot 17.
ICH6_EXPORT void VwGetRtns(VwRtns* table, uint32_t length16) {
    const uint32_t length = length16 & 0xFFFF;
    Ich6Entry* e = table->entry;
    e[34] = nullptr;
    e[35] = nullptr;
    if (length == 0) return;
    e[0] = Entry(&VwStreamOpen);
    e[1] = Entry(&VwStreamSection);
    e[2] = Entry(&VwStreamRead);
    e[3] = Entry(&VwStreamTell);
    e[4] = Entry(&VwStreamSeek);
    e[5] = Entry(&VwGetInfo);
    e[6] = Entry(&VwGetData);
    e[7] = Entry(&VwSetData);
    e[8] = Entry(&VwLocalUp);
    e[9] = Entry(&VwLocalDown);
    e[10] = Entry(&VwAllocProc);
    e[11] = Entry(&VwFreeProc);
    e[12] = Entry(&VwSetUser);
    e[13] = Entry(&VwSetSoRtn);
    e[14] = Entry(&VwStreamClose);
    e[15] = nullptr;
    e[16] = nullptr;
    e[17] = Entry(&VwStreamReadRecord);
    if (length <= 18) return;
    e[18] = Entry(&VwDoSpecial);
    // Each group is written only when the length covers its last slot: 22 leaves slots 19 to 22
    // untouched, 23 clears them.
    if (length <= 22) return;
    for (int i = 19; i <= 22; ++i) e[i] = nullptr;
    if (length <= 29) return;
    for (int i = 23; i <= 33; ++i) e[i] = nullptr;
}

// The id decides how much out must hold: 2 or 4 bytes for numbers, 12 for the date, 9 for the
// time. An unknown id returns 0 and leaves out untouched.
ICH6_EXPORT uint32_t VwGetInfo(void* out, uint32_t id16) {
    switch (id16 & 0xFFFF) {
        case 1: PutU16(out, ICH6_SAVE_DATA_SIZE); return 1;
        case 2: PutU16(out, ICH6_STREAM_DATA_SIZE); return 1;
        case 3: PutU16(out, ICH6_INIT_SIZE); return 1;
        case 4: PutU16(out, 400); return 1;
        case 5: PutU16(out, 440); return 1;
        case 6: PutU16(out, 1); return 1;
        case 7:
            // The first byte goes low: 0x34, 0x12 give 0x1234.
            PutU16(out, static_cast<uint16_t>(Ich6OverlayId.filterId[0] | (Ich6OverlayId.filterId[1] << 8)));
            return 1;
        case 8: std::memcpy(out, kBuildDate, sizeof kBuildDate); return 1;
        case 9: std::memcpy(out, kBuildTime, sizeof kBuildTime); return 1;
        case 10: PutU16(out, 0); return 1;
        case 11: PutU16(out, 0); return 1;
        case 12: PutU32(out, 0x12345678u); return 1;
        case 13: PutU32(out, 0); return 1;
        default: return 0;
    }
}

}  // extern "C"
