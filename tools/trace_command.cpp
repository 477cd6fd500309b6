// ich6 trace: the raw view of a document, one line per output-routine call
// (docs/trace-format.md).
#include <cstdio>
#include <string>
#include <vector>

#include "host/trace_sink.h"
#include "tools/command.h"
#include "tools/conversion.h"

namespace ich6::tools {

namespace {

void PrintTraceHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: ich6 trace [--filter PATH] [--stop-at-breaks] [--roundtrip] FILE\n"
                 "\n"
                 "Prints every output-routine call the filter makes while reading FILE, one line\n"
                 "per call: the routine id, its role and its arguments, blocks expanded into\n"
                 "their fields. The format is described in docs/trace-format.md.\n"
                 "\n"
                 "options:\n"
                 "  --filter PATH     use the filter library at PATH instead of the one beside\n"
                 "                    this program\n"
                 "  --stop-at-breaks  answer 1 to every break mark 5 (1, 0), so the filter\n"
                 "                    returns from each read call at every break\n"
                 "  --roundtrip       copy the 460-byte reading position out after every read\n"
                 "                    call and put it back before the next one\n"
                 "  --help            show this help\n"
                 "\n"
                 "exit status: 0 success, 1 internal error (filter library not loadable),\n"
                 "2 missing or unreadable file, 3 output error, 4 usage error,\n"
                 "5 the filter rejected the document\n");
}

int RunTrace(const std::vector<std::string>& args) {
    std::string filterPath;
    std::vector<std::string> files;
    host::DriverOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool missing = false;
        if (a == "--help" || a == "-h") {
            PrintTraceHelp(stdout);
            return kExitOk;
        } else if (TakeFilterOption(args, i, &filterPath, &missing)) {
            if (missing) {
                std::fprintf(stderr, "ich6 trace: --filter needs a path\n");
                return kExitUsage;
            }
        } else if (a == "--stop-at-breaks") {
            options.stopAtBreak = [](uint64_t) { return true; };
        } else if (a == "--roundtrip") {
            options.roundTripSaveData = true;
        } else if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "ich6 trace: unknown option '%s'; run 'ich6 trace --help'\n", a.c_str());
            return kExitUsage;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 1) {
        std::fprintf(stderr, "ich6 trace: expected one FILE; run 'ich6 trace --help'\n");
        return kExitUsage;
    }
    auto conversion = Conversion::Load("trace", filterPath);
    if (conversion == nullptr) return kExitInternal;
    host::TraceSink sink(stdout);
    const int status = conversion->Run(files[0], sink, options);
    if (std::fflush(stdout) != 0 || !sink.ok()) {
        std::fprintf(stderr, "ich6 trace: cannot write the trace to standard output\n");
        return kExitOutput;
    }
    return status;
}

}  // namespace

ICH6_REGISTER_COMMAND(trace, "trace", "print every output-routine call, one line each", RunTrace);

}  // namespace ich6::tools
