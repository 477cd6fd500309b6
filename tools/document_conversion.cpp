/*
 * Takes a document to the filter by two routes and turns each outcome into an exit status, with a
 * line on standard error when something went wrong. OpenDocument goes through the conversion
 * library and yields an owned handle, from which PrintWarnings and FinalStatus read their counts
 * and reason once the document has been converted. Conversion loads the filter itself and drives
 * it straight into a sink. Both routes open the path that OpenablePath returns but name the file
 * in messages as the user gave it.
 */
#include "tools/document_conversion.h"

#include <unistd.h>

#include <cstdio>

#include "hostkit/streams.h"
#include "tools/command.h"
#include "tools/filter_location.h"
#include "tools/standard_input.h"

namespace ich6::tools {

std::string DefaultFilterPath() {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    // readlink adds no terminator and returns the length, so the string is cut to that. On failure
    // it becomes empty, FolderOf turns it into ".", and the search starts in the current folder.
    exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return FindFilter(FolderOf(exe), FilterSeenFrom::Executable);
}

int ExitStatusOf(ich6conv_status status) {
    switch (status) {
        case ICH6CONV_OK: return kExitOk;
        case ICH6CONV_NOT_DOCUMENT:
        case ICH6CONV_IO_ERROR: return kExitBadInput;
        case ICH6CONV_OLD_VERSION: return kExitOldVersion;
        case ICH6CONV_DAMAGED: return kExitDamaged;
        case ICH6CONV_REJECTED: return kExitRejected;
        case ICH6CONV_WRITE_FAILED: return kExitOutput;
        case ICH6CONV_NO_MEMORY:
        case ICH6CONV_INTERNAL:
        case ICH6CONV_INVALID_ARGUMENT:
        case ICH6CONV_NO_FILTER: return kExitInternal;
        case ICH6CONV_CHANGED: return kExitChanged;
    }
    // Reached only by a value outside the cases above, which counts as an internal error.
    return kExitInternal;
}

int ReportFailure(const char* command, const std::string& file, const ich6conv_document* doc, ich6conv_status status) {
    // Without a handle there is no message to ask for, so the bare status name is printed.
    const char* message = doc != nullptr ? ich6conv_message(doc) : ich6conv_status_name(status);
    if (status == ICH6CONV_NO_FILTER)
        std::fprintf(stderr, "ich6 %s: %s\n", command, message);
    else
        std::fprintf(stderr, "ich6 %s: %s: %s\n", command, file.c_str(), message);
    return ExitStatusOf(status);
}

int OpenDocument(const char* command, const std::string& file, const std::string& filterPath, bool check,
                 Document* doc) {
    ich6conv_open_options open;
    ich6conv_open_options_init(&open);
    open.filter_path = filterPath.empty() ? nullptr : filterPath.c_str();
    open.no_check = !check;
    open.name = file.c_str();  // "-" for standard input, read from where it was kept
    ich6conv_document* raw = nullptr;
    const ich6conv_status status = ich6conv_open_file(OpenablePath(file).c_str(), &open, &raw);
    // Ownership is taken before the status is looked at, because a failed open may still give a
    // handle. ReportFailure reads its message from that handle, and *doc closes it later.
    doc->reset(raw);
    if (status != ICH6CONV_OK) return ReportFailure(command, file, raw, status);
    return kExitOk;
}

void PrintWarnings(const char* command, const std::string& file, const ich6conv_document* doc) {
    const uint64_t unconvertible = ich6conv_unconvertible_count(doc);
    const uint64_t inconsistencies = ich6conv_inconsistency_count(doc);
    // The count also picks the plural: 1 gives "1 character had", 3 gives "3 characters had".
    if (unconvertible != 0)
        std::fprintf(stderr, "ich6 %s: %s: warning: %llu character%s had no Unicode equivalent and became U+FFFD\n",
                     command, file.c_str(), static_cast<unsigned long long>(unconvertible),
                     unconvertible == 1 ? "" : "s");
    if (inconsistencies != 0)
        std::fprintf(stderr,
                     "ich6 %s: %s: warning: the filter found the file inconsistent %llu time%s; the output may be "
                     "incomplete\n",
                     command, file.c_str(), static_cast<unsigned long long>(inconsistencies),
                     inconsistencies == 1 ? "" : "s");
}

int FinalStatus(const char* command, const std::string& file, const ich6conv_document* doc) {
    const char* incomplete = ich6conv_incomplete_reason(doc);
    if (incomplete == nullptr) return kExitOk;
    std::fprintf(stderr,
                 "ich6 %s: %s: warning: the document claims more than the file holds, and the output ends where "
                 "the file does: %s\n",
                 command, file.c_str(), incomplete);
    return kExitIncomplete;
}

// Anything short of a full write returns 1, which reports failure. A return of 0 means only that
// stdio took the bytes; since it buffers, a full disk may show up only at a later write, flush or
// close.
int WriteToFile(void* user, const char* data, size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(user)) == size ? 0 : 1;
}

bool TakeFilterOption(const std::vector<std::string>& args, size_t& i, std::string* path, bool* missingValue) {
    const std::string& a = args[i];
    *missingValue = false;
    // The prefix is 9 characters long, so "--filter=/x" leaves "/x". A bare "--filter=" is still
    // recognised, with the value marked as missing.
    if (a.rfind("--filter=", 0) == 0) {
        *path = a.substr(9);
        *missingValue = path->empty();
        return true;
    }
    if (a != "--filter") return false;
    // True when the option is the last argument. Otherwise i moves onto the value, so with the
    // option at 0 it ends at 1 and the caller's own step passes both.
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
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Conversion> c(new Conversion());
    c->command_ = command;
    c->library_ = std::move(lib);
    return c;
}

int Conversion::Run(const std::string& file, host::Sink& sink, const host::DriverOptions& options,
                    host::DriveResult* result) const {
    std::string error;
    auto stream = host::FileStream::Open(OpenablePath(file), &error);
    if (stream == nullptr) {
        std::fprintf(stderr, "ich6 %s: %s: %s\n", command_.c_str(), file.c_str(), error.c_str());
        return kExitBadInput;
    }
    host::DriveResult r = host::Drive(library_->api(), *stream, sink, options);
    // Copied out before the outcome is judged, so the caller has the details of a failed drive
    // too. When the file cannot be opened, *result is left untouched.
    if (result != nullptr) *result = r;
    if (!r.error.empty()) {
        std::fprintf(stderr, "ich6 %s: %s: %s\n", command_.c_str(), file.c_str(), r.error.c_str());
        return kExitInternal;
    }
    // Depends on the order of the ReadFault enumerators: Changed and everything after it count. It
    // is tested before the filter's verdict so that a file that changed while being read is not
    // reported as rejected.
    if (r.readFault >= host::ReadFault::Changed) {
        std::fprintf(stderr, "ich6 %s: %s: the file changed or could not be read while it was converted\n",
                     command_.c_str(), file.c_str());
        return kExitChanged;
    }
    if (r.openResult != ICH6_OPEN_ACCEPTED) {
        std::fprintf(stderr, "ich6 %s: %s: not an Ichitaro 5/6 document (the filter rejected it)\n", command_.c_str(),
                     file.c_str());
        return kExitRejected;
    }
    if (r.readLimitHit) {
        std::fprintf(stderr, "ich6 %s: %s: the filter did not finish within %llu read calls\n", command_.c_str(),
                     file.c_str(), static_cast<unsigned long long>(options.maxReadCalls));
        return kExitDamaged;
    }
    return kExitOk;
}

}  // namespace ich6::tools
