// The entry points of a filter linked into the program, in the form the
// driver takes. Only for programs that link the filter's objects (the
// tests, the WebAssembly module), which drive it without dlopen.
#ifndef ICH6_HOST_LINKED_FILTER_H
#define ICH6_HOST_LINKED_FILTER_H

#include "hostkit/driver.h"

namespace ich6::host {

inline FilterApi LinkedFilterApi() {
    FilterApi a;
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

}  // namespace ich6::host

#endif  // ICH6_HOST_LINKED_FILTER_H
