// Entry points the host may find in the table or by name that have nothing
// to do: the filter reads forward under its own control, and a reading
// position is saved and restored through VwGetData/VwSetData instead.
#include "ich6_exports.h"

extern "C" {

ICH6_EXPORT uint32_t VwStreamTell(void) { return 0; }
ICH6_EXPORT uint32_t VwStreamSeek(void) { return 0; }
ICH6_EXPORT void VwStreamReadRecord(void) {}
ICH6_EXPORT uint32_t VwDoSpecial(void) { return 0; }
ICH6_EXPORT void VwGetSectionDataFunc(void) {}
ICH6_EXPORT void VwSetSectionDataFunc(void) {}

}  // extern "C"
