// The filter's identity data: the overlay record the host reads, and the
// version pointer with the build marker behind it.
#include "ich6_exports.h"

namespace {

// One array keeps the empty version string and the marker adjacent in
// read-only data.
constexpr char kVersionBytes[] = "\0ZEB_VER=8.5.4.9.1901010828";
static_assert(sizeof(kVersionBytes) == 1 + 26 + 1, "zero byte, marker, terminating NUL");

}  // namespace

extern "C" {

ICH6_EXPORT extern const Ich6OverlayIdRecord Ich6OverlayId = {
    {1085 & 0xFF, 1085 >> 8},
    120,
    ICH6_FORMAT_NAME,
};

ICH6_EXPORT extern const char* const version = kVersionBytes;

}  // extern "C"

static_assert(sizeof(Ich6OverlayIdRecord) == 36, "the identity record is 36 bytes");
static_assert(sizeof(ICH6_FORMAT_NAME) == ICH6_FORMAT_NAME_SIZE, "the format name open copies is 14 bytes");
