// Lengths as the format stores them, in 1/40 mm, and the host's twips: used
// by the layout records and by the paragraph records of the text alike.
#ifndef ICH6_FILTER_FORMAT_LENGTHS_H
#define ICH6_FILTER_FORMAT_LENGTHS_H

#include <stdint.h>

namespace ich6 {

// The three conversions differ on purpose; each call site names its own.
int32_t MmTwips(uint32_t v);     // whole millimetres first
int32_t ExactTwips(uint32_t v);  // exact, in double precision
uint16_t IntTwips(uint32_t v);   // integer arithmetic, low 16 bits kept

}  // namespace ich6

#endif  // ICH6_FILTER_FORMAT_LENGTHS_H
