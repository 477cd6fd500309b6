// The one option parser of the commands that read documents through the
// conversion library (text, html, info): the document options every one of
// them takes, the batch options of the converting ones, and each command's
// own switches, with one wording for every usage error.
#ifndef ICH6_TOOLS_COMMAND_LINE_H
#define ICH6_TOOLS_COMMAND_LINE_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ich6::tools {

struct ConvertOptions {
    std::string filterPath;                    // empty: the filter beside the command
    bool check = true;                         // false: --no-check
    std::chrono::milliseconds timeout{60000};  // 0: none
    // The batch options (CommandSyntax::batchOptions).
    unsigned jobs = 0;          // 0: one per processor
    std::string output;         // -o PATH; empty or "-": standard output
    bool skipExisting = false;  // --skip-existing
    bool followLinks = false;   // --follow
    std::string manifest;       // --manifest FILE
    // The commands' own switches (CommandSyntax::switches).
    bool bodyOnly = false;  // --body-only (text)
    bool json = false;      // --json (info)
};

struct CommandSyntax {
    const char* command;                   // "text", for "ich6 text: ..." and its --help hint
    std::function<void(std::FILE*)> help;  // the whole of --help
    bool batchOptions = false;             // -o, -j, --skip-existing, --follow, --manifest
    bool standardInputOnce = false;        // refuse '-' given twice
    // Switches without a value, each setting its flag.
    std::vector<std::pair<const char*, bool ConvertOptions::*>> switches;
};

// Parses args into options and FILEs; returns -1 to go on, or the status to
// end with: kExitOk once --help is printed, kExitUsage after a usage error
// ("ich6 COMMAND: why; run 'ich6 COMMAND --help'" on standard error).
int ParseCommandLine(const CommandSyntax& syntax, const std::vector<std::string>& args, ConvertOptions* options,
                     std::vector<std::string>* files);

// Reads standard input when FILEs name it (tools/standard_input.h); returns
// -1 to go on, or the status to end with after saying why on standard
// error. Called once an InterruptionWatch is in place, so that a signal
// while it reads ends the command with its own status.
int TakeStandardInputOf(const char* command, const std::vector<std::string>& files);

// Parses a --timeout value in seconds ("60", "2.5", "0" for none).
bool ParseSeconds(const std::string& s, std::chrono::milliseconds* out);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_COMMAND_LINE_H
