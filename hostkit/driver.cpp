/*
 * Binds a filter library's entry points by name and runs one stream through them, with the
 * filter's output arriving at the Sink through installed routines. Load gives either a complete
 * entry table or null, and the FilterLibrary it returns must outlive every drive that uses its
 * table. Drive keeps its per-run state in a RoutineContext, whose recorded failure stops the
 * reading and is rethrown only after the filter has been closed and freed.
 */
#include "hostkit/driver.h"

#include <dlfcn.h>

#include "hostkit/routine_thunks.h"

namespace ich6::host {

// A build with the filter linked in has no library to load: there
// hostkit/filter_library_linked.cpp takes the linked entry points instead.
#ifndef ICH6_LINKED_FILTER
namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out, std::string* missing) {
    dlerror();
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
        // Only the first missing name is kept, so later failures do not overwrite it.
        if (missing->empty()) *missing = name;
        return false;
    }
    *out = reinterpret_cast<Fn>(sym);
    return true;
}

}  // namespace

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path, std::string* error) {
    // RTLD_NOW makes undefined functions fail here instead of in the middle of a drive; RTLD_LOCAL
    // keeps this library's symbols from binding in libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            // Reading dlerror also clears it, so the one result is kept, and it may be null.
            const char* e = dlerror();
            *error = e != nullptr ? e : ("cannot load " + path);
        }
        return nullptr;
    }
    std::unique_ptr<FilterLibrary> lib(new FilterLibrary());
    lib->handle_ = handle;
    lib->path_ = path;
    FilterApi& a = lib->api_;
    std::string missing;
    bool ok = true;
    // &= does not short-circuit: every lookup runs, and the error names the first one missing in
    // this order.
    ok &= Resolve(handle, "VwGetRtns", &a.VwGetRtns, &missing);
    ok &= Resolve(handle, "VwGetInfo", &a.VwGetInfo, &missing);
    ok &= Resolve(handle, "VwStreamOpen", &a.VwStreamOpen, &missing);
    ok &= Resolve(handle, "VwStreamSection", &a.VwStreamSection, &missing);
    ok &= Resolve(handle, "VwStreamRead", &a.VwStreamRead, &missing);
    ok &= Resolve(handle, "VwStreamClose", &a.VwStreamClose, &missing);
    ok &= Resolve(handle, "VwGetData", &a.VwGetData, &missing);
    ok &= Resolve(handle, "VwSetData", &a.VwSetData, &missing);
    ok &= Resolve(handle, "VwAllocProc", &a.VwAllocProc, &missing);
    ok &= Resolve(handle, "VwFreeProc", &a.VwFreeProc, &missing);
    ok &= Resolve(handle, "VwSetUser", &a.VwSetUser, &missing);
    ok &= Resolve(handle, "VwSetSoRtn", &a.VwSetSoRtn, &missing);
    ok &= Resolve(handle, "VwLocalUp", &a.VwLocalUp, &missing);
    if (!ok) {
        if (error != nullptr) *error = path + ": no entry point " + missing;
        return nullptr;  // the destructor closes the library
    }
    return lib;
}

FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}
#endif

DriveResult Drive(const FilterApi& api, HostStream* stream, Sink& sink, const DriverOptions& options) {
    DriveResult result;
    // The host's entry table; this driver calls through the names it
    // resolved, but asks for the table first as every host does.
    VwRtns table{};
    api.VwGetRtns(&table, ICH6_RTNS_ENTRIES);

    FilterProc* proc = api.VwAllocProc();
    if (proc == nullptr) {
        result.error = "the filter could not allocate its context";
        return result;
    }
    // Lives on this stack frame, so it must stay in scope until the filter has been closed and
    // freed.
    RoutineContext context;
    context.stopAtBreak = options.stopAtBreak;
    InstallRoutines(api, proc, sink, context, options.installOnly, options.routineFor);

    result.openResult = api.VwStreamOpen(stream, 0, 0, &result.info, proc);
    if (result.openResult == ICH6_OPEN_ACCEPTED && !context.failure) {
        api.VwStreamSection(0, proc);
        uint8_t saved[ICH6_SAVE_DATA_SIZE];
        while (!context.failure) {
            // Tested before the read: with a limit of 3, a stream whose third call returns the end
            // mark counts as ended, not as limited.
            if (options.maxReadCalls != 0 && result.readCalls >= options.maxReadCalls) {
                result.readLimitHit = true;
                break;
            }
            // The first pass skips this because saved is still uninitialised; it is filled only
            // after a read that did not end.
            if (options.roundTripSaveData && result.readCalls > 0) api.VwSetData(saved, proc);
            const uint32_t r = api.VwStreamRead(0, proc);
            ++result.readCalls;
            if (r == ICH6_READ_END) {
                result.ended = true;
                break;
            }
            if (options.roundTripSaveData) {
                api.VwGetData(saved, proc);
                // A resumed read must take every position from SaveData,
                // never from where the stream was left.
                stream->Seek(stream, ICH6_SEEK_SET, 0);
            }
        }
    }
    // Close even after a rejected open: whatever open allocated is released
    // there.
    api.VwStreamClose(0, proc);
    api.VwFreeProc(proc);
    // Last on purpose: throwing earlier would skip the close and leak proc. The caller then gets
    // no result.
    context.RethrowIfFailed();
    return result;
}

DriveResult Drive(const FilterApi& api, StreamBase& stream, Sink& sink, const DriverOptions& options) {
    DriveResult result = Drive(api, stream.host(), sink, options);
    // Not reached when the inner drive rethrows.
    result.readFault = stream.Verify();
    return result;
}

}  // namespace ich6::host
