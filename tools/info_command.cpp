// ich6 info: what a person asks first about an unknown document: its format
// version, block size and streams (read from the file itself), and what the
// filter reports of it: embedded objects, styles, fonts, page size, headers
// and footers, the size of its text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/batch_runner.h"
#include "tools/child_pool.h"
#include "tools/command.h"
#include "tools/command_line.h"
#include "tools/document_conversion.h"
#include "tools/interruption.h"
#include "tools/standard_input.h"
#include "tools/utf8.h"

namespace ich6::tools {

namespace {

void PrintInfoHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: ich6 info [OPTIONS] FILE...\n"
                 "\n"
                 "Describes each Ichitaro 5/6 document: the format version and layout, whether\n"
                 "it is a template, the block size and the streams of its directory with their\n"
                 "sizes and positions (read from the file), and what the filter reports: the\n"
                 "number of embedded objects, the styles, the fonts by name, the page size and\n"
                 "margins, the headers and footers, and the paragraphs and characters of the\n"
                 "main text. The embedded documents found are those the document's object list\n"
                 "names (read from the file); those the filter delivered none for are counted\n"
                 "as not read. FILE '-' reads the document from standard input (a pipe works).\n"
                 "\n"
                 "options:\n"
                 "  --json             one JSON object per document (an array for several); a\n"
                 "                     document that fails is {\"file\", \"error\", \"status\"}\n");
    PrintDocumentOptionsHelp(out);
    std::fprintf(out,
                 "\n"
                 "exit status: as for 'ich6 text' (0 success, 1 internal error or crash,\n"
                 "2 missing or unreadable file or not an Ichitaro 5/6 document, 3 output error,\n"
                 "4 usage error, 5 rejected by the filter, 6 a version 4 document, 7 truncated\n"
                 "or malformed, 8 several FILEs: at least one failed, 9 time limit, 10 the file\n"
                 "changed or could not be read while it was converted, 11 the document claims\n"
                 "more than the file holds: described as far as the file goes; 129, 130, 143\n"
                 "interrupted by SIGHUP, SIGINT, SIGTERM)\n");
}

// One document, in the child process: the description goes to out.
int DescribeDocument(const ConvertOptions& options, const std::string& file, std::FILE* out) {
    Document doc;
    if (const int status = OpenDocument("info", file, options.filterPath, options.check, &doc); status != kExitOk)
        return status;
    char* description = nullptr;
    size_t size = 0;
    const ich6conv_status s = ich6conv_convert_to_buffer(
        doc.get(), options.json ? ICH6CONV_FORMAT_INFO_JSON : ICH6CONV_FORMAT_INFO_TEXT, nullptr, &description, &size);
    if (s != ICH6CONV_OK) return ReportFailure("info", file, doc.get(), s);
    // The JSON object's newline is left to RunInfo, which joins several
    // objects into one array.
    if (options.json && size > 0 && description[size - 1] == '\n') --size;
    std::fwrite(description, 1, size, out);
    ich6conv_free(description);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "ich6 info: %s: cannot write the description\n", file.c_str());
        return kExitOutput;
    }
    const int status = FinalStatus("info", file, doc.get());
    PrintWarnings("info", file, doc.get());
    return status;
}

// What became of one document: its status, and for a failed one the reason
// its JSON element gives.
struct Described {
    int status = kExitInternal;
    std::string reason;
};

// One document in a child process of its own, its description written into
// buffer; the child's diagnostics are passed on.
Described DescribeInChild(const ConvertOptions& options, const std::string& file, std::FILE* buffer) {
    Described d;
    const std::optional<ChildOutcome> outcome =
        RunInChild(options.timeout, [&] { return DescribeDocument(options, file, buffer); });
    if (!outcome) return d;
    std::fwrite(outcome->diagnostics.data(), 1, outcome->diagnostics.size(), stderr);
    d.reason = MessageOf(outcome->diagnostics, "ich6 info", file);
    switch (outcome->kind) {
        case ChildOutcome::Kind::Exited: d.status = outcome->code; break;
        case ChildOutcome::Kind::Signalled:
            d.reason =
                "the filter crashed (signal " + std::to_string(outcome->code) + ", " + strsignal(outcome->code) + ")";
            std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), d.reason.c_str());
            break;
        case ChildOutcome::Kind::TimedOut:
            d.reason = "stopped after the time limit without finishing";
            std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), d.reason.c_str());
            d.status = kExitTimeLimit;
            break;
        case ChildOutcome::Kind::NotStarted:
            d.reason = outcome->startError;
            std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), d.reason.c_str());
            break;
    }
    return d;
}

int RunInfo(const std::vector<std::string>& args) {
    const CommandSyntax syntax{"info", PrintInfoHelp, false, false, {{"--json", &ConvertOptions::json}}};
    ConvertOptions options;
    std::vector<std::string> files;
    if (const int status = ParseCommandLine(syntax, args, &options, &files); status >= 0) return status;

    const InterruptionWatch watch;
    if (const int status = TakeStandardInputOf("info", files); status >= 0) return status;

    // One document after the other, each in a process of its own; a
    // description is passed on only once complete, so a failed document
    // leaves no half of one behind. With --json a failed document is an
    // element of its own that says why, so that no input goes missing.
    const bool several = files.size() > 1;
    int firstStatus = kExitOk;
    size_t failed = 0, written = 0;
    if (options.json && several) std::fputs("[\n", stdout);
    auto separate = [&] {
        if (written++ > 0) std::fputs(options.json ? ",\n" : "\n", stdout);
    };
    for (const auto& file : files) {
        std::FILE* buffer = std::tmpfile();
        if (buffer == nullptr) {
            std::fprintf(stderr, "ich6 info: cannot create a temporary file: %s\n", std::strerror(errno));
            return kExitOutput;
        }
        const Described described = DescribeInChild(options, file, buffer);
        const int status = described.status;
        std::string reason = described.reason;
        if (const int sig = InterruptingSignal(); sig != 0) {
            std::fclose(buffer);
            std::fflush(stdout);
            std::fprintf(stderr, "ich6 info: interrupted by %s\n", SignalName(sig).c_str());
            return InterruptedStatus(sig);
        }
        if (OutputKept(status)) {
            separate();
            std::rewind(buffer);
            char chunk[8192];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, buffer)) > 0) std::fwrite(chunk, 1, n, stdout);
            if (options.json && !several) std::fputc('\n', stdout);
        }
        if (status != kExitOk) {
            ++failed;
            if (firstStatus == kExitOk) firstStatus = status;
            if (options.json && !OutputKept(status)) {
                separate();
                if (reason.empty()) reason = "failed with status " + std::to_string(status);
                std::fprintf(stdout, "{\"file\": %s, \"error\": %s, \"status\": %d}%s", JsonString(file).c_str(),
                             JsonString(reason).c_str(), status, several ? "" : "\n");
            }
        }
        std::fclose(buffer);
    }
    if (options.json && several) std::fputs("\n]\n", stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ich6 info: cannot write to standard output\n");
        return kExitOutput;
    }
    if (!several) return firstStatus;
    return failed == 0 ? kExitOk : kExitSomeFailed;
}

}  // namespace

ICH6_REGISTER_COMMAND(info, "info", "describe a document: version, streams, styles, fonts, page", RunInfo);

}  // namespace ich6::tools
