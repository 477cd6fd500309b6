// What every converting command shares: finding and loading the filter
// library, opening the input file, driving the filter into a sink, and
// turning each failure into one line on standard error and an exit status.
#ifndef ICH6_TOOLS_DOCUMENT_CONVERSION_H
#define ICH6_TOOLS_DOCUMENT_CONVERSION_H

#include <memory>
#include <string>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/sink.h"
#include "ich6/ich6conv.h"

namespace ich6::tools {

// The filter library of the running executable (tools/filter_location.h).
std::string DefaultFilterPath();

// Recognises "--filter PATH" and "--filter=PATH" at args[i]; advances i
// past a separate value. Returns false when args[i] is not the option; sets
// *missingValue when the option lacks its path.
bool TakeFilterOption(const std::vector<std::string>& args, size_t& i, std::string* path, bool* missingValue);

// A document opened through the conversion library, closed when it goes.
struct DocumentCloser {
    void operator()(ich6conv_document* d) const { ich6conv_close(d); }
};
using Document = std::unique_ptr<ich6conv_document, DocumentCloser>;

// The exit status of a conversion library status.
int ExitStatusOf(ich6conv_status status);

// Prints the library's message for a failed document ("ich6 COMMAND: FILE:
// message"; a filter that cannot be loaded is no fault of the file's and is
// told without it) and returns the exit status.
int ReportFailure(const char* command, const std::string& file, const ich6conv_document* doc, ich6conv_status status);

// Opens FILE through the conversion library (empty filterPath: the
// library's own); prints the failure and returns its exit status, or kExitOk
// with *doc set.
int OpenDocument(const char* command, const std::string& file, const std::string& filterPath, bool check,
                 Document* doc);

// The warnings of a converted document, one line each on standard error.
void PrintWarnings(const char* command, const std::string& file, const ich6conv_document* doc);

// The status of a converted document: kExitOk, or kExitIncomplete with a
// warning when the document claims more than the file holds and its output
// ends where the file does (read with --no-check).
int FinalStatus(const char* command, const std::string& file, const ich6conv_document* doc);

// A write callback for the conversion library: user is a std::FILE*.
int WriteToFile(void* user, const char* data, size_t size);

// Drives the filter into a sink directly, for the raw view of `ich6 trace`.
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
    int Run(const std::string& file, host::Sink& sink, const host::DriverOptions& options,
            host::DriveResult* result = nullptr) const;

    const host::FilterApi& api() const { return library_->api(); }
    const std::string& command() const { return command_; }

private:
    Conversion() = default;
    std::string command_;
    std::unique_ptr<host::FilterLibrary> library_;
};

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_DOCUMENT_CONVERSION_H
