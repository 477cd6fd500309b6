// What `ich6 text` and `ich6 html` share: their options, the checks before
// the filter is asked, and the running of each document in a process of its
// own with a time limit, one document or a whole batch of them in parallel,
// with output files that appear only when complete.
#ifndef ICH6_TOOLS_CONVERTER_H
#define ICH6_TOOLS_CONVERTER_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ich6/ich6conv.h"

namespace ich6::tools {

struct ConvertOptions {
    std::string filterPath;  // empty: the filter beside the command
    bool check = true;       // false: --no-check
    bool bodyOnly = false;   // --body-only (text only)
    unsigned jobs = 0;       // 0: one per processor
    std::chrono::milliseconds timeout{60000};  // 0: none
    std::string output;      // -o PATH; empty: standard output
};

struct OutputFormat {
    const char* command;    // "text"
    const char* extension;  // ".txt", for batch output names
    bool bodyOnlyOption;    // accepts --body-only
    ich6conv_format conversion;  // what the conversion library makes of a document
    void (*help)(std::FILE* out);
};

// The options every command that reads documents through the filter takes
// (--timeout, --no-check, --filter, --help), one line each.
void PrintDocumentOptionsHelp(std::FILE* out);
// The options and exit statuses every converting command shares, printed
// after the command's own help.
void PrintConverterOptionsHelp(std::FILE* out);

// The whole command: parses args, converts, prints the summary; returns
// the exit status.
int RunConverter(const OutputFormat& format, const std::vector<std::string>& args);

// One document in this process, through the conversion library: the
// checks, the filter, the output into out. Prints every diagnostic itself ("ich6 COMMAND: FILE: reason") and
// returns the exit status.
int ConvertDocument(const OutputFormat& format, const ConvertOptions& options, const std::string& file,
                    std::FILE* out);

// Parses a --timeout value in seconds ("60", "2.5", "0" for none).
bool ParseSeconds(const std::string& s, std::chrono::milliseconds* out);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_CONVERTER_H
