// ich6 trace: the raw view of a document, one line per output-routine call
// (docs/trace-format.md).
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostkit/trace_sink.h"
#include "tools/command.h"
#include "tools/document_conversion.h"
#include "tools/document_check.h"
#include "tools/standard_input.h"

namespace ich6::tools {

namespace {

// A reader that goes away (ich6 trace FILE | head) ends the trace at once,
// quietly and with the output status, as text and html end; the rest of
// the document would be read for nobody.
class StdoutTrace : public host::TraceSink {
public:
    StdoutTrace() : TraceSink(stdout) {}

protected:
    // Works together with the ignored SIGPIPE in RunTrace: the write then fails with EPIPE instead
    // of killing the process. errno is looked at only after ok() turns false and directly after
    // the write, before another call can change it. _Exit skips destructors and the flushing of
    // stdio, which has no reader left to flush to.
    void Line(const std::string& line) override {
        TraceSink::Line(line);
        if (!ok() && errno == EPIPE) std::_Exit(kExitOutput);
    }
};

// The text is the fprintf format itself, so a literal percent sign would need doubling. The
// statuses listed at its end have to stay in step with what RunTrace returns.
void PrintTraceHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: ich6 trace [--filter PATH] [--stop-at-breaks] [--roundtrip] [--no-check] FILE\n"
                 "\n"
                 "Prints every output-routine call the filter makes while reading FILE, one line\n"
                 "per call: the routine id, its role and its arguments, blocks expanded into\n"
                 "their fields. The format is described in docs/trace-format.md. FILE '-' reads\n"
                 "the document from standard input (a pipe works). A reader that stops reading\n"
                 "ends the trace quietly with status 3.\n"
                 "\n"
                 "options:\n"
                 "  --filter PATH     use the filter library at PATH instead of the one installed\n"
                 "                    with ich6 (or $ICH6_FILTER)\n"
                 "  --stop-at-breaks  answer 1 to every break mark 5 (1, 0), so the filter\n"
                 "                    returns from each read call at every break\n"
                 "  --roundtrip       copy the 460-byte reading position out after every read\n"
                 "                    call and put it back before the next one\n"
                 "  --no-check        do not check the file's signature first; let the filter\n"
                 "                    decide (a damaged document is traced either way)\n"
                 "  --help            show this help\n"
                 "\n"
                 "exit status: 0 success, 1 internal error (filter library not loadable),\n"
                 "2 missing or unreadable file or not an Ichitaro 5/6 document, 3 output\n"
                 "error, 4 usage error, 5 the filter rejected the document, 6 a version 4\n"
                 "document (not read by ich6), 10 the file changed or could not be read\n"
                 "while it was traced\n");
}

// Parses the arguments, stores standard input if it is asked for, loads the filter, checks the
// document and only then runs the trace. Each stage returns its own exit status, so a usage error
// is reported before any input is read.
int RunTrace(const std::vector<std::string>& args) {
    std::string filterPath;
    std::vector<std::string> files;
    host::DriverOptions options;
    bool checkContent = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool missing = false;
        // Takes effect at once, in argument order: "--help --bogus" prints the help and succeeds,
        // while "--bogus --help" is a usage error.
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
        } else if (a == "--no-check") {
            checkContent = false;
        } else if (a == "--") {
            // Everything after "--" is a FILE, so "-- --help" traces a document named --help.
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "ich6 trace: unknown option '%s'; run 'ich6 trace --help'\n", a.c_str());
            return kExitUsage;
        } else {
            // A lone "-" arrives here too, because the option test above asks for more than one
            // character.
            files.push_back(a);
        }
    }
    // Counted after the loop, so names given before and after "--" add up; none and two are
    // refused alike.
    if (files.size() != 1) {
        std::fprintf(stderr, "ich6 trace: expected one FILE; run 'ich6 trace --help'\n");
        return kExitUsage;
    }
    std::string error;
    // Has to come before CheckDocument and Run, which are both handed the name "-" and depend on
    // the stored copy.
    if (!TakeStandardInput(files, &error)) {
        std::fprintf(stderr, "ich6 trace: %s: %s\n", kStandardInputName, error.c_str());
        return kExitBadInput;
    }
    ::signal(SIGPIPE, SIG_IGN);
    auto conversion = Conversion::Load("trace", filterPath);
    if (conversion == nullptr) return kExitInternal;
    // A file that is no Ichitaro 5/6 document, or a version 4 one, is refused
    // as the converters refuse it; a damaged document is still traced, since
    // that is when a trace is wanted most.
    const CheckedDocument checked = CheckDocument(files[0], checkContent);
    if (checked.status != 0 && checked.status != kExitDamaged) {
        std::fprintf(stderr, "ich6 trace: %s: %s\n", files[0].c_str(), checked.reason.c_str());
        return checked.status;
    }
    StdoutTrace sink;
    // Kept back until the output is known to be complete: an output error below takes precedence
    // over the filter's status.
    const int status = conversion->Run(files[0], sink, options);
    // The last lines may still sit in stdio's buffer. Their failure never passes through
    // StdoutTrace::Line, so EPIPE is tested once more and ends just as quietly.
    if (std::fflush(stdout) != 0 || !sink.ok()) {
        if (errno == EPIPE) return kExitOutput;
        std::fprintf(stderr, "ich6 trace: cannot write the trace to standard output\n");
        return kExitOutput;
    }
    return status;
}

}  // namespace

ICH6_REGISTER_COMMAND(trace, "trace", "print every output-routine call, one line each", RunTrace);

}  // namespace ich6::tools
