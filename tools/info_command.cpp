// ich6 info: what a person asks first about an unknown document: its format
// version, block size and streams (read from the file itself), and what the
// filter reports of it: embedded objects, styles, fonts, page size, headers
// and footers, the size of its text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/listener.h"
#include "tools/child_pool.h"
#include "tools/command.h"
#include "tools/conversion.h"
#include "tools/converter.h"
#include "tools/document_check.h"
#include "tools/info_report.h"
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
                 "or malformed, 8 several FILEs: at least one failed, 9 time limit, 10 the file\n"
                 "changed or could not be read while it was converted, 11 the document claims\n"
                 "more than the file holds: described as far as the file goes)\n");
}

struct InfoOptions {
    bool json = false;
    ConvertOptions convert;
};

// Twips as millimetres to a tenth: 16836 -> "297".
std::string Mm(uint32_t twips) {
    const uint64_t tenths = (uint64_t{twips} * 254 + 720) / 1440;
    std::string s = std::to_string(tenths / 10);
    if (tenths % 10 != 0) s += "." + std::to_string(tenths % 10);
    return s;
}

std::string Layout(uint16_t version) {
    return version == 3 ? "32-bit layout" : version == 2 ? "16-bit layout" : "unknown layout";
}

void WriteText(std::FILE* out, const std::string& file, const ContainerSummary& s, const InfoCollector& c,
               const host::Listener& l, int status) {
    std::fprintf(out, "file: %s\n", ValidUtf8(file).c_str());
    std::fprintf(out, "format: Ichitaro 5/6 %s (version word %u, %s)\n", s.isTemplate ? "template" : "document",
                 s.version, Layout(s.version).c_str());
    std::fprintf(out, "size: %llu bytes\n", static_cast<unsigned long long>(s.fileSize));
    std::fprintf(out, "block size: %u bytes\n", s.blockSize);
    std::fprintf(out, "streams: %zu\n", s.streams.size());
    for (const auto& e : s.streams)
        std::fprintf(out, "  %-22s %10u bytes at %llu%s\n", (StreamTypeName(e.type) + ":").c_str(), e.length,
                     static_cast<unsigned long long>(e.offset), e.continuation ? " (continuation block)" : "");
    std::fprintf(out, "embedded objects: %zu\n", c.embeddedObjects);
    std::fprintf(out, "styles: %zu (besides the two default definitions)\n", c.styles);
    std::fprintf(out, "fonts: %zu\n", c.fonts.size());
    for (const auto& f : c.fonts) std::fprintf(out, "  %s\n", f.name.c_str());
    if (c.hasSize)
        std::fprintf(out, "page: %s x %s mm (%s)\n", Mm(c.width).c_str(), Mm(c.height).c_str(),
                     c.width > c.height ? "landscape" : "portrait");
    else
        std::fprintf(out, "page: not given\n");
    if (c.hasMargins)
        std::fprintf(out, "margins: top %s, bottom %s, left %s, right %s mm\n", Mm(c.top).c_str(),
                     Mm(c.bottom).c_str(), Mm(c.left).c_str(), Mm(c.right).c_str());
    std::fprintf(out, "tab stops: %zu\n", c.tabStops);
    std::fprintf(out, "headers: %zu\nfooters: %zu\n", c.headers, c.footers);
    std::fprintf(out, "secondary text: %zu characters\n", c.secondaryCharacters);
    std::fprintf(out, "main text: %zu paragraphs, %zu characters\n", c.paragraphs, c.characters);
    if (l.unconvertible() != 0)
        std::fprintf(out, "characters without a Unicode equivalent: %llu\n",
                     static_cast<unsigned long long>(l.unconvertible()));
    if (l.inconsistencies() != 0)
        std::fprintf(out, "inconsistencies reported by the filter: %llu\n",
                     static_cast<unsigned long long>(l.inconsistencies()));
    if (status == kExitIncomplete) std::fprintf(out, "incomplete: the document claims more than the file holds\n");
}

// One document, in the child process: the description goes to out.
int DescribeDocument(const InfoOptions& options, const std::string& file, std::FILE* out) {
    const CheckedDocument checked = CheckDocument(file, options.convert.check);
    if (checked.status != kExitOk) {
        std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), checked.reason.c_str());
        return checked.status;
    }
    auto conversion = Conversion::Load("info", options.convert.filterPath);
    if (conversion == nullptr) return kExitInternal;
    InfoCollector collector;
    host::Listener listener(collector);
    const int status = conversion->Run(file, listener, host::DriverOptions{}, nullptr, &checked.summary);
    if (!OutputKept(status)) return status;
    listener.Finish();
    if (options.json)
        std::fputs(JsonDescription(file, checked.summary, collector, listener, status == kExitIncomplete).c_str(), out);
    else
        WriteText(out, file, checked.summary, collector, listener, status);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "ich6 info: %s: cannot write the description\n", file.c_str());
        return kExitOutput;
    }
    WarnAboutListenerCounts("info", file, listener);
    return status;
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
        if (OutputKept(status)) {
            if (written > 0) std::fputs(options.json ? ",\n" : "\n", stdout);
            std::rewind(buffer);
            char chunk[8192];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, buffer)) > 0) std::fwrite(chunk, 1, n, stdout);
            if (options.json && !several) std::fputc('\n', stdout);
            ++written;
        }
        if (status != kExitOk) {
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
