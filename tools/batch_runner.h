// The batch runner of `ich6 text` and `ich6 html`: the plan of where each
// document goes, the running of each with a time limit (one document in
// this process, guarded as tools/conversion_guard.h says; a batch's in
// worker processes, in parallel), with output files that appear only when
// complete, and the summary. `ich6 info` takes
// its pieces for documents one at a time.
#ifndef ICH6_TOOLS_BATCH_RUNNER_H
#define ICH6_TOOLS_BATCH_RUNNER_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ich6/ich6conv.h"
#include "tools/child_pool.h"
#include "tools/command_line.h"

namespace ich6::tools {

struct OutputFormat {
    const char* command;         // "text"
    const char* extension;       // ".txt", for batch output names
    bool bodyOnlyOption;         // accepts --body-only
    ich6conv_format conversion;  // what the conversion library makes of a document
    void (*help)(std::FILE* out);
};

// The options every command that reads documents through the filter takes
// (--timeout, --no-check, --filter, --help), one line each.
void PrintDocumentOptionsHelp(std::FILE* out);
// The options and exit statuses every converting command shares, printed
// after the command's own help.
void PrintConverterOptionsHelp(std::FILE* out);

// The whole command: parses args, plans where each document goes, converts
// (stopping cleanly on SIGINT, SIGTERM or SIGHUP), prints the summary;
// returns the exit status.
int RunConverter(const OutputFormat& format, const std::vector<std::string>& args);

// One document in this process, through the conversion library: the
// checks, the filter, the output into out. Prints every diagnostic itself ("ich6 COMMAND: FILE: reason") and
// returns the exit status.
int ConvertDocument(const OutputFormat& format, const ConvertOptions& options, const std::string& file, std::FILE* out);

// Runs work() in a child process of its own under the time limit, its
// standard error collected; nothing when an interrupting signal came first
// (the child is stopped then).
std::optional<ChildOutcome> RunInChild(std::chrono::milliseconds timeout, std::function<int()> work);

// The child's diagnostics without the "ME: FILE: " each line starts with,
// on one line.
std::string MessageOf(const std::string& diagnostics, const std::string& me, const std::string& file);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_BATCH_RUNNER_H
