// Lengths in the layout streams are 16-bit counts of 1/40 mm; the host
// wants twips. The three conversions below are not interchangeable: each
// reproduces the rounding of one kind of call site, so they disagree on
// the same value (39 gives 0, 55 and 55).
#include "format/lengths.h"

namespace ich6 {

namespace {

// Truncates toward zero into the signed 32-bit range. The inputs are 16-bit
// file values, whose results fit; larger inputs saturate instead of being
// undefined.
int32_t TruncateToInt32(double d) {
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(d);
}

}  // namespace

int32_t MmTwips(uint32_t v) {
    const uint32_t wholeMm = v / 40;
    return TruncateToInt32(static_cast<double>(wholeMm) * 1440.0 / 25.4);
}

int32_t ExactTwips(uint32_t v) { return TruncateToInt32(static_cast<double>(v) / 40.0 * 1440.0 / 25.4); }

uint16_t IntTwips(uint32_t v) {
    // 1016 = 40 * 25.4; the product wraps in 32 bits and only the low half
    // of the quotient is kept, which is what the 16-bit fields receive.
    return static_cast<uint16_t>((v * 1440u) / 1016u);
}

}  // namespace ich6
