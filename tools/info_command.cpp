// ich6 info: what a person asks first about an unknown document: its format
// version, block size and streams (read from the file itself), and what the
// filter reports of it: embedded objects, styles, fonts, page size, headers
// and footers, the size of its text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/child_pool.h"
#include "tools/command.h"
#include "tools/conversion.h"
#include "tools/converter.h"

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
                 "main text.\n"
                 "\n"
                 "options:\n"
                 "  --json             one JSON object per document (an array for several)\n");
    PrintDocumentOptionsHelp(out);
    std::fprintf(out,
                 "\n"
                 "exit status: as for 'ich6 text' (0 success, 1 internal error or crash,\n"
                 "2 missing or unreadable file or not an Ichitaro 5/6 document, 3 output error,\n"
                 "4 usage error, 5 rejected by the filter, 6 a version 4 document, 7 truncated\n"
                 "or malformed, 8 several FILEs: at least one failed, 9 time limit)\n");
}

struct InfoOptions {
    bool json = false;
    ConvertOptions convert;
};

// One document, in the child process: the description goes to out.
int DescribeDocument(const InfoOptions& options, const std::string& file, std::FILE* out) {
    Document doc;
    if (const int status = OpenDocument("info", file, options.convert.filterPath, options.convert.check, &doc);
        status != kExitOk)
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
    return kExitOk;
}

int RunInfo(const std::vector<std::string>& args) {
    InfoOptions options;
    std::vector<std::string> files;
    auto usage = [](const std::string& why) {
        std::fprintf(stderr, "ich6 info: %s; run 'ich6 info --help'\n", why.c_str());
        return kExitUsage;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool missing = false;
        if (a == "--help" || a == "-h") {
            PrintInfoHelp(stdout);
            return kExitOk;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--no-check") {
            options.convert.check = false;
        } else if (TakeFilterOption(args, i, &options.convert.filterPath, &missing)) {
            if (missing) return usage("--filter needs a path");
        } else if (a == "--timeout" || a.rfind("--timeout=", 0) == 0) {
            std::string v = a == "--timeout" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(10);
            if (!ParseSeconds(v, &options.convert.timeout)) return usage("--timeout needs a number of seconds");
        } else if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usage("no FILE given");

    // One document after the other, each in a process of its own; a
    // description is passed on only once complete, so a failed document
    // leaves no half of one behind.
    const bool several = files.size() > 1;
    int firstStatus = kExitOk;
    size_t failed = 0, written = 0;
    if (options.json && several) std::fputs("[\n", stdout);
    for (const auto& file : files) {
        std::FILE* buffer = std::tmpfile();
        if (buffer == nullptr) {
            std::fprintf(stderr, "ich6 info: cannot create a temporary file: %s\n", std::strerror(errno));
            return kExitOutput;
        }
        ChildPool pool(options.convert.timeout, false);
        pool.Start(0, [&] { return DescribeDocument(options, file, buffer); });
        int status = kExitInternal;
        for (auto& [tag, outcome] : pool.Wait()) {
            (void)tag;
            if (outcome.kind == ChildOutcome::Kind::Exited) {
                status = outcome.code;
            } else if (outcome.kind == ChildOutcome::Kind::Signalled) {
                std::fprintf(stderr, "ich6 info: %s: the filter crashed (signal %d, %s)\n", file.c_str(), outcome.code,
                             strsignal(outcome.code));
            } else if (outcome.kind == ChildOutcome::Kind::TimedOut) {
                std::fprintf(stderr, "ich6 info: %s: stopped after the time limit without finishing\n", file.c_str());
                status = kExitTimeLimit;
            } else {
                std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), outcome.startError.c_str());
            }
        }
        if (status == kExitOk) {
            if (written > 0) std::fputs(options.json ? ",\n" : "\n", stdout);
            std::rewind(buffer);
            char chunk[8192];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, buffer)) > 0) std::fwrite(chunk, 1, n, stdout);
            if (options.json && !several) std::fputc('\n', stdout);
            ++written;
        } else {
            ++failed;
            if (firstStatus == kExitOk) firstStatus = status;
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
