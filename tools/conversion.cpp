/*
 * Finds and loads the filter library, then drives it over one input file into the caller's sink,
 * turning each way this can fail into an exit status and a line on standard error. Load has to
 * succeed before Run can be called: the Conversion it returns owns the library, and each Run opens
 * its own stream on the file.
 */
#include "tools/conversion.h"

#include <unistd.h>

#include <cstdio>

#include "host/streams.h"
#include "tools/command.h"

namespace ich6::tools {

std::string DefaultFilterPath() {
    std::string exe(4096, '\0');
    // readlink writes no terminating zero but returns the length, so the string is cut to n bytes.
    // "/opt/bin/ich6" gives "/opt/bin"; a failed call leaves the directory as ".".
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    std::string dir = ".";
    if (n > 0) {
        exe.resize(static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        if (slash != std::string::npos) dir = exe.substr(0, slash);
    }
    return dir + "/" + ICH6_DEFAULT_FILTER_NAME;
}

bool TakeFilterOption(const std::vector<std::string>& args, size_t& i, std::string* path, bool* missingValue) {
    const std::string& a = args[i];
    *missingValue = false;
    if (a.rfind("--filter=", 0) == 0) {
        *path = a.substr(9);
        *missingValue = path->empty();
        return true;
    }
    if (a != "--filter") return false;
    // With "--filter" as the last argument, i and *path stay as they were and the result is still
    // true, so callers look at *missingValue before they use the path.
    if (i + 1 >= args.size()) {
        *missingValue = true;
        return true;
    }
    *path = args[++i];
    return true;
}

std::unique_ptr<Conversion> Conversion::Load(const std::string& command, const std::string& filterPath) {
    const std::string path = filterPath.empty() ? DefaultFilterPath() : filterPath;
    std::string error;
    auto lib = host::FilterLibrary::Load(path, &error);
    if (lib == nullptr) {
        std::fprintf(stderr, "ich6 %s: cannot load the filter library: %s\n", command.c_str(), error.c_str());
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<Conversion> c(new Conversion());
    c->command_ = command;
    c->library_ = std::move(lib);
    return c;
}

int Conversion::Run(const std::string& file, host::Sink& sink, const host::DriverOptions& options,
                    host::DriveResult* result, const ContainerSummary* before) const {
    std::string error;
    auto stream = host::FileStream::Open(file, &error);
    if (stream == nullptr) {
        std::fprintf(stderr, "ich6 %s: %s: %s\n", command_.c_str(), file.c_str(), error.c_str());
        return kExitBadInput;
    }
    host::DriveResult r = host::Drive(library_->api(), *stream, sink, options);
    // A size other than the checked one overrides whatever fault the driver noted, so the test for
    // Changed below catches it even when the reads themselves succeeded.
    if (before != nullptr && before->fileSize != stream->size()) r.readFault = host::ReadFault::Changed;
    if (result != nullptr) *result = r;
    if (!r.error.empty()) {
        std::fprintf(stderr, "ich6 %s: %s: %s\n", command_.c_str(), file.c_str(), r.error.c_str());
        return kExitInternal;
    }
    // Relies on the order of the ReadFault values: PastEnd must sort below Changed, or the last
    // test would not be reached. By now the sink may already hold output, so callers go by the
    // status.
    if (r.readFault >= host::ReadFault::Changed) {
        std::fprintf(stderr, "ich6 %s: %s: the file changed or could not be read while it was converted\n",
                     command_.c_str(), file.c_str());
        return kExitChanged;
    }
    if (r.openResult != ICH6_OPEN_ACCEPTED) {
        std::fprintf(stderr, "ich6 %s: %s: not an Ichitaro 5/6 document (the filter rejected it)\n",
                     command_.c_str(), file.c_str());
        return kExitRejected;
    }
    if (r.readLimitHit) {
        std::fprintf(stderr, "ich6 %s: %s: the filter did not finish within %llu read calls\n",
                     command_.c_str(), file.c_str(), static_cast<unsigned long long>(options.maxReadCalls));
        return kExitDamaged;
    }
    // Reading whole blocks, the filter also asks past the end of a complete
    // document; only a container that reaches beyond the file says that
    // something was cut off.
    if (before != nullptr && r.readFault == host::ReadFault::PastEnd && !before->damage.empty()) {
        std::fprintf(stderr,
                     "ich6 %s: %s: warning: the document claims more than the file holds, and the output ends "
                     "where the file does: %s\n",
                     command_.c_str(), file.c_str(), before->damage.c_str());
        return kExitIncomplete;
    }
    // Also reached after a PastEnd fault when the caller passed no summary or its damage is empty.
    return kExitOk;
}

}  // namespace ich6::tools
