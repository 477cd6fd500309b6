// The per-instance context: allocation and release of the FilterProc, the
// two user words, and the copy of the reading position out and back in.
#include <cstring>

#include "ich6.h"

static_assert(sizeof(FilterProc::sd) + sizeof(FilterProc::streamDataPad) == ICH6_STREAM_DATA_SIZE,
              "StreamData must occupy exactly its reported size");

extern "C" {

ICH6_EXPORT FilterProc* VwAllocProc(void) {
    const Ich6Handle handle = SYSNativeAlloc(sizeof(FilterProc));
    if (handle == 0) return nullptr;
    auto* proc = static_cast<FilterProc*>(SYSNativeLock(handle));
    if (proc == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    std::memset(static_cast<void*>(proc), 0, sizeof(FilterProc));
    proc->ownHandle = handle;
    return proc;
}

ICH6_EXPORT void VwFreeProc(FilterProc* proc) {
    if (proc == nullptr) return;
    const Ich6Handle handle = proc->ownHandle;
    if (handle == 0) return;
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

ICH6_EXPORT void VwSetUser(Ich6Word user1, Ich6Word user2, FilterProc* proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

ICH6_EXPORT void VwGetData(void* destination, FilterProc* proc) {
    std::memcpy(destination, &proc->sd.save, sizeof(ich6::SaveData));
}

ICH6_EXPORT void VwSetData(const void* source, FilterProc* proc) {
    std::memcpy(&proc->sd.save, source, sizeof(ich6::SaveData));
}

}  // extern "C"
