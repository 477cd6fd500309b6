#include "support/linked_filter.h"

namespace ich6::test {

host::FilterApi LinkedFilterApi() {
    host::FilterApi a;
    a.VwGetRtns = &::VwGetRtns;
    a.VwGetInfo = &::VwGetInfo;
    a.VwStreamOpen = &::VwStreamOpen;
    a.VwStreamSection = &::VwStreamSection;
    a.VwStreamRead = &::VwStreamRead;
    a.VwStreamClose = &::VwStreamClose;
    a.VwGetData = &::VwGetData;
    a.VwSetData = &::VwSetData;
    a.VwAllocProc = &::VwAllocProc;
    a.VwFreeProc = &::VwFreeProc;
    a.VwSetUser = &::VwSetUser;
    a.VwSetSoRtn = &::VwSetSoRtn;
    a.VwLocalUp = &::VwLocalUp;
    return a;
}

}  // namespace ich6::test
