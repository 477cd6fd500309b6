// A stand-in filter library for the batch tests of the ich6 command: it
// forwards every entry point to the real filter beside it, except that a
// document whose first 64 KiB hold the text "ICH6-TEST-CRASH" makes it crash
// and one holding "ICH6-TEST-HANG" makes it never return; "ICH6-TEST-EXIT"
// makes it end the process with status 0, in the middle of the document. The
// command must survive them and convert the other documents.
//
// With ICH6_TEST_TRUNCATE=SIZE:PATH in the environment, the file PATH is cut
// to SIZE bytes once the filter has opened it, before the text is read: the
// file changes under the reader at a moment the test decides.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ich6_exports.h"

namespace {

struct RealFilter {
    VwGetRtnsFn getRtns = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwStreamOpenFn open = nullptr;
    VwStreamSectionFn section = nullptr;
    VwStreamReadFn read = nullptr;
    VwStreamCloseFn close = nullptr;
    VwGetDataFn getData = nullptr;
    VwSetDataFn setData = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwLocalUpFn localUp = nullptr;
};

template <typename Fn>
void Bind(void* lib, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(dlsym(lib, name));
    if (*out == nullptr) std::abort();
}

const RealFilter& Real() {
    static const RealFilter real = [] {
        Dl_info self{};
        dladdr(reinterpret_cast<void*>(&Real), &self);
        std::string path = self.dli_fname != nullptr ? self.dli_fname : "";
        path = path.substr(0, path.rfind('/') + 1) + ICH6_REAL_FILTER_NAME;
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) std::abort();
        RealFilter r;
        Bind(lib, "VwGetRtns", &r.getRtns);
        Bind(lib, "VwGetInfo", &r.getInfo);
        Bind(lib, "VwStreamOpen", &r.open);
        Bind(lib, "VwStreamSection", &r.section);
        Bind(lib, "VwStreamRead", &r.read);
        Bind(lib, "VwStreamClose", &r.close);
        Bind(lib, "VwGetData", &r.getData);
        Bind(lib, "VwSetData", &r.setData);
        Bind(lib, "VwAllocProc", &r.allocProc);
        Bind(lib, "VwFreeProc", &r.freeProc);
        Bind(lib, "VwSetUser", &r.setUser);
        Bind(lib, "VwSetSoRtn", &r.setSoRtn);
        Bind(lib, "VwLocalUp", &r.localUp);
        return r;
    }();
    return real;
}

bool Holds(const char* data, size_t n, const char* marker) {
    const size_t m = std::strlen(marker);
    for (size_t i = 0; i + m <= n; ++i)
        if (std::memcmp(data + i, marker, m) == 0) return true;
    return false;
}

}  // namespace

extern "C" {

ICH6_EXPORT uint32_t VwStreamOpen(HostStream* stream, Ich6Word a, Ich6Word b, FileInfo* info, FilterProc* proc) {
    static char head[65535];
    uint32_t got = 0;
    stream->Seek(stream, ICH6_SEEK_SET, 0);
    stream->Read(stream, head, sizeof head, &got);
    stream->Seek(stream, ICH6_SEEK_SET, 0);
    if (Holds(head, got, "ICH6-TEST-CRASH")) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        std::abort();  // in case the write above did not fault
    }
    if (Holds(head, got, "ICH6-TEST-HANG")) {
        for (;;) ::sleep(1);
    }
    if (Holds(head, got, "ICH6-TEST-EXIT")) std::exit(0);
    return Real().open(stream, a, b, info, proc);
}

ICH6_EXPORT void VwGetRtns(VwRtns* table, uint32_t length) { Real().getRtns(table, length); }
ICH6_EXPORT uint32_t VwGetInfo(void* out, uint32_t id) { return Real().getInfo(out, id); }
ICH6_EXPORT uint32_t VwStreamSection(Ich6Word w, FilterProc* proc) {
    if (const char* spec = std::getenv("ICH6_TEST_TRUNCATE")) {
        char* path = nullptr;
        const long long size = std::strtoll(spec, &path, 10);
        if (path != nullptr && *path == ':') ::truncate(path + 1, size);
    }
    return Real().section(w, proc);
}
ICH6_EXPORT uint32_t VwStreamRead(Ich6Word w, FilterProc* proc) { return Real().read(w, proc); }
ICH6_EXPORT void VwStreamClose(Ich6Word w, FilterProc* proc) { Real().close(w, proc); }
ICH6_EXPORT void VwGetData(void* d, FilterProc* proc) { Real().getData(d, proc); }
ICH6_EXPORT void VwSetData(const void* s, FilterProc* proc) { Real().setData(s, proc); }
ICH6_EXPORT FilterProc* VwAllocProc(void) { return Real().allocProc(); }
ICH6_EXPORT void VwFreeProc(FilterProc* proc) { Real().freeProc(proc); }
ICH6_EXPORT void VwSetUser(Ich6Word u1, Ich6Word u2, FilterProc* proc) { Real().setUser(u1, u2, proc); }
ICH6_EXPORT void VwSetSoRtn(uint32_t id, Ich6Routine r, FilterProc* proc) { Real().setSoRtn(id, r, proc); }
ICH6_EXPORT void VwLocalUp(Ich6Word v, Ich6Word* out, FilterProc* proc) { Real().localUp(v, out, proc); }

}  // extern "C"
