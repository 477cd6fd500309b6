// What every converting command shares: finding and loading the filter
// library, opening the input file, driving the filter into a sink, and
// turning each failure into one line on standard error and an exit status.
#ifndef ICH6_TOOLS_CONVERSION_H
#define ICH6_TOOLS_CONVERSION_H

#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/sink.h"
#include "tools/container_summary.h"

namespace ich6::tools {

// The filter library beside the running executable.
std::string DefaultFilterPath();

// Recognises "--filter PATH" and "--filter=PATH" at args[i]; advances i
// past a separate value. Returns false when args[i] is not the option; sets
// *missingValue when the option lacks its path.
bool TakeFilterOption(const std::vector<std::string>& args, size_t& i, std::string* path, bool* missingValue);

class Conversion {
public:
    // Loads the filter (empty path: DefaultFilterPath()). On failure prints
    // "ich6 COMMAND: ..." on standard error and returns null.
    static std::unique_ptr<Conversion> Load(const std::string& command, const std::string& filterPath);

    // Opens the file and drives the filter over it into the sink. Returns
    // kExitOk, or prints one line "ich6 COMMAND: FILE: reason" on standard
    // error and returns the exit status: kExitBadInput for a missing,
    // unreadable or non-regular file, kExitRejected when the filter rejects
    // it, kExitInternal when the filter cannot run, kExitChanged when the
    // file changed or could not be read while the filter read it.
    //
    // `before` is the container as the command's own check read it. Given,
    // a file whose size is no longer the one checked has changed, and a
    // container that runs past the file's end, when the filter did read up
    // to that end, is a document that claims more than the file holds: a
    // warning and kExitIncomplete, the sink having had all there was.
    int Run(const std::string& file, host::Sink& sink, const host::DriverOptions& options,
            host::DriveResult* result = nullptr, const ContainerSummary* before = nullptr) const;

    const host::FilterApi& api() const { return library_->api(); }
    const std::string& command() const { return command_; }

private:
    Conversion() = default;
    std::string command_;
    std::unique_ptr<host::FilterLibrary> library_;
};

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_CONVERSION_H
