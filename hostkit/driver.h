// The driver: loads a filter library (dlopen, so any build of libich6.so
// can be used) or takes linked entry points, follows the host call order,
// installs the output routines and hands every call to a Sink.
#ifndef ICH6_HOST_DRIVER_H
#define ICH6_HOST_DRIVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/sink.h"
#include "hostkit/streams.h"
#include "ich6_exports.h"

namespace ich6::host {

// The entry points a host uses, resolved by name.
struct FilterApi {
    VwGetRtnsFn VwGetRtns = nullptr;
    VwGetInfoFn VwGetInfo = nullptr;
    VwStreamOpenFn VwStreamOpen = nullptr;
    VwStreamSectionFn VwStreamSection = nullptr;
    VwStreamReadFn VwStreamRead = nullptr;
    VwStreamCloseFn VwStreamClose = nullptr;
    VwGetDataFn VwGetData = nullptr;
    VwSetDataFn VwSetData = nullptr;
    VwAllocProcFn VwAllocProc = nullptr;
    VwFreeProcFn VwFreeProc = nullptr;
    VwSetUserFn VwSetUser = nullptr;
    VwSetSoRtnFn VwSetSoRtn = nullptr;
    VwLocalUpFn VwLocalUp = nullptr;
};

class FilterLibrary {
public:
    // dlopen + dlsym; nullptr and *error set when the library or a symbol is
    // missing. Where the filter is linked into the program (the WebAssembly
    // build), its entry points whatever the path.
    static std::unique_ptr<FilterLibrary> Load(const std::string& path, std::string* error);
    ~FilterLibrary();
    const FilterApi& api() const { return api_; }
    const std::string& path() const { return path_; }

private:
    FilterLibrary() = default;
    void* handle_ = nullptr;
    FilterApi api_;
    std::string path_;
};

struct DriverOptions {
    // Answer routine 5 (1, 0), the interpreter's break mark, with 1 (stop)
    // when this returns true; called with the number of such marks so far.
    std::function<bool(uint64_t breakIndex)> stopAtBreak;
    // Take the 460-byte reading position out after every read call, move
    // the stream back to its start, and put the position back before the
    // next read call.
    bool roundTripSaveData = false;
    // Upper bound on VwStreamRead calls; 0 = none. Hitting it ends the drive
    // with DriveResult::readLimitHit.
    uint64_t maxReadCalls = 0;
    // Routine ids the host installs; empty = every id the filter may call.
    std::vector<uint32_t> installOnly;
    // When set, the routine installed under each id instead of the thunk
    // that hands the call to the Sink (null: the thunk). The user words
    // still carry the Sink and the driver's context, so a routine given
    // here must not take them for anything else.
    Ich6Routine (*routineFor)(uint32_t id) = nullptr;
};

struct DriveResult {
    uint32_t openResult = 0;  // 0 accepted, 11 rejected
    bool ended = false;       // VwStreamRead returned 0xFFFFFFFF
    bool readLimitHit = false;
    uint64_t readCalls = 0;
    FileInfo info{};
    std::string error;  // set when the drive could not start (allocation refused)
    // What the stream saw of its data (a drive over one of the kit's
    // streams only): a file that changed or could not be read makes the
    // output worthless, a read past the end of unchanged data is how the
    // filter finds where the data ends.
    ReadFault readFault = ReadFault::None;
};

// Runs the whole host call order over one stream: VwGetRtns, VwAllocProc,
// VwLocalUp, VwSetSoRtn for each routine, VwSetUser, VwStreamOpen,
// VwStreamSection, VwStreamRead until the end, VwStreamClose, VwFreeProc.
DriveResult Drive(const FilterApi& api, HostStream* stream, Sink& sink, const DriverOptions& options = {});
// The same over one of the kit's streams, which also fills readFault (the
// stream takes its last look at the data once the filter is done).
DriveResult Drive(const FilterApi& api, StreamBase& stream, Sink& sink, const DriverOptions& options = {});

// Every routine id the filter may call, ascending.
const std::vector<uint32_t>& KnownRoutineIds();

}  // namespace ich6::host

#endif  // ICH6_HOST_DRIVER_H
