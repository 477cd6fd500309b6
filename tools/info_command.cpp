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
                 "main text. FILE '-' reads the document from standard input (a pipe works).\n"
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
                 "or malformed, 8 several FILEs: at least one failed, 9 time limit)\n");
}

struct InfoOptions {
    bool json = false;
    ConvertOptions convert;
};

// Gathers the filter's reports.
class InfoCollector : public host::DocumentEvents {
public:
    struct FontEntry {
        uint32_t key;
        std::string name;
    };
    std::vector<FontEntry> fonts;
    size_t styles = 0;  // besides the two default definitions
    size_t subDocuments = 0, embeddedObjects = 0, headers = 0, footers = 0, tabStops = 0;
    size_t paragraphs = 0, characters = 0, secondaryCharacters = 0;
    bool hasSize = false, hasMargins = false;
    uint32_t height = 0, width = 0, top = 0, bottom = 0, left = 0, right = 0;

    void BeginPart(host::PartKind kind, uint32_t, const host::HeaderFooterBlock* hf) override {
        parts_.push_back(kind);
        if (kind == host::PartKind::SubDocument) ++subDocuments;
        if (kind == host::PartKind::HeaderFooter) ++(hf != nullptr && hf->header ? headers : footers);
    }
    void EndPart(host::PartKind, uint32_t) override {
        if (!parts_.empty()) parts_.pop_back();
    }
    void Text(const std::string& utf8, const host::CharFormat&) override {
        size_t n = 0;
        for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
        if (InBody()) characters += n;
        if (!parts_.empty() && parts_.back() == host::PartKind::SecondaryText) secondaryCharacters += n;
    }
    void ParagraphBreak(const host::ParaFormat&) override {
        if (InBody()) ++paragraphs;
    }
    void Font(uint32_t key, const std::string& name) override {
        if (key < 0x80000000u) fonts.push_back({key, name});
    }
    void TabStops(const std::vector<uint32_t>& positions) override { tabStops = positions.size(); }
    void PageProperty(uint32_t cls, uint32_t a, uint32_t b) override {
        if (cls == 34) {
            height = a;
            width = b;
            hasSize = true;
        } else if (cls == 20) {
            top = a;
            bottom = b;
            hasMargins = true;
        } else if (cls == 37) {
            left = a;
            right = b;
            hasMargins = true;
        }
    }
    void StyleDefinition(uint32_t key, const host::ParaFormat&, const host::CharFormat&) override {
        if (key < 0x80000000u && key != 0 && key != 0xFFFF) ++styles;
    }
    void EmbeddedObject(uint32_t) override { ++embeddedObjects; }

private:
    bool InBody() const {
        for (auto k : parts_)
            if (k != host::PartKind::Body && k != host::PartKind::Frame) return false;
        return !parts_.empty();
    }
    std::vector<host::PartKind> parts_;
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

// The format as its users name it: the release that writes it and the
// extension files of that kind carry ("Ichitaro 6 template (.juw)").
std::string FormatName(const ContainerSummary& s) {
    const char* kind = s.isTemplate ? "template" : "document";
    if (s.version == 2) return std::string("Ichitaro 5 ") + kind + (s.isTemplate ? " (.jtw)" : " (.jaw)");
    if (s.version == 3) return std::string("Ichitaro 6 ") + kind + (s.isTemplate ? " (.juw)" : " (.jbw)");
    return std::string("unknown ") + kind;
}

void WriteText(std::FILE* out, const std::string& file, const ContainerSummary& s, const InfoCollector& c,
               const host::Listener& l) {
    std::fprintf(out, "file: %s\n", ValidUtf8(file).c_str());
    std::fprintf(out, "format: %s [version word %u, %s]\n", FormatName(s).c_str(), s.version,
                 Layout(s.version).c_str());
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
}

void WriteJson(std::FILE* out, const std::string& file, const ContainerSummary& s, const InfoCollector& c,
               const host::Listener& l) {
    std::string j = "{\n";
    j += "  \"file\": " + JsonString(file) + ",\n";
    j += "  \"size\": " + std::to_string(s.fileSize) + ",\n";
    j += "  \"format\": {\"name\": " + JsonString(FormatName(s)) + ", \"version\": " + std::to_string(s.version) +
         ", \"layout\": \"" +
         (s.version == 3 ? "32-bit" : s.version == 2 ? "16-bit" : "unknown") + "\", \"template\": " + (s.isTemplate ? "true" : "false") + "},\n";
    j += "  \"blockSize\": " + std::to_string(s.blockSize) + ",\n";
    j += "  \"streams\": [";
    for (size_t i = 0; i < s.streams.size(); ++i) {
        const auto& e = s.streams[i];
        j += std::string(i ? ",\n    " : "\n    ") + "{\"id\": " + std::to_string(e.id) +
             ", \"type\": " + std::to_string(e.type) + ", \"name\": " + JsonString(StreamTypeName(e.type)) +
             ", \"length\": " + std::to_string(e.length) + ", \"offset\": " + std::to_string(e.offset) + "}";
    }
    j += s.streams.empty() ? "],\n" : "\n  ],\n";
    j += "  \"embeddedObjects\": " + std::to_string(c.embeddedObjects) + ",\n";
    j += "  \"subDocuments\": " + std::to_string(c.subDocuments) + ",\n";
    j += "  \"styles\": " + std::to_string(c.styles) + ",\n";
    j += "  \"fonts\": [";
    for (size_t i = 0; i < c.fonts.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"key\": " + std::to_string(c.fonts[i].key) +
             ", \"name\": " + JsonString(c.fonts[i].name) + "}";
    j += "],\n";
    if (c.hasSize || c.hasMargins) {
        j += "  \"page\": {\"widthTwips\": " + std::to_string(c.width) + ", \"heightTwips\": " +
             std::to_string(c.height) + ", \"marginTopTwips\": " + std::to_string(c.top) +
             ", \"marginBottomTwips\": " + std::to_string(c.bottom) + ", \"marginLeftTwips\": " +
             std::to_string(c.left) + ", \"marginRightTwips\": " + std::to_string(c.right) + "},\n";
    } else {
        j += "  \"page\": null,\n";
    }
    j += "  \"tabStops\": " + std::to_string(c.tabStops) + ",\n";
    j += "  \"headers\": " + std::to_string(c.headers) + ",\n";
    j += "  \"footers\": " + std::to_string(c.footers) + ",\n";
    j += "  \"secondaryTextCharacters\": " + std::to_string(c.secondaryCharacters) + ",\n";
    j += "  \"paragraphs\": " + std::to_string(c.paragraphs) + ",\n";
    j += "  \"characters\": " + std::to_string(c.characters) + ",\n";
    j += "  \"unconvertibleCharacters\": " + std::to_string(l.unconvertible()) + ",\n";
    j += "  \"inconsistencies\": " + std::to_string(l.inconsistencies()) + "\n";
    j += "}";
    std::fputs(j.c_str(), out);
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
    const int status = conversion->Run(file, listener, host::DriverOptions{});
    if (status != kExitOk) return status;
    listener.Finish();
    if (options.json)
        WriteJson(out, file, checked.summary, collector, listener);
    else
        WriteText(out, file, checked.summary, collector, listener);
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

    const InterruptionWatch watch;
    std::string error;
    if (!TakeStandardInput(files, &error)) {
        std::fprintf(stderr, "ich6 info: %s: %s\n", kStandardInputName, error.c_str());
        return InterruptingSignal() != 0 ? InterruptedStatus(InterruptingSignal()) : kExitBadInput;
    }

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
        int status = kExitInternal;
        std::string reason;  // for the JSON element of a failed document
        {
            ChildPool pool(options.convert.timeout, true);
            pool.Start(0, [&] { return DescribeDocument(options, file, buffer); });
            for (auto& [tag, outcome] : pool.Wait()) {
                (void)tag;
                std::fwrite(outcome.diagnostics.data(), 1, outcome.diagnostics.size(), stderr);
                const std::string prefix = "ich6 info: " + file + ": ";
                for (size_t at = 0; at < outcome.diagnostics.size();) {
                    size_t end = outcome.diagnostics.find('\n', at);
                    if (end == std::string::npos) end = outcome.diagnostics.size();
                    std::string line = outcome.diagnostics.substr(at, end - at);
                    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
                    if (!line.empty()) reason += (reason.empty() ? "" : "; ") + line;
                    at = end + 1;
                }
                if (outcome.kind == ChildOutcome::Kind::Exited) {
                    status = outcome.code;
                } else if (outcome.kind == ChildOutcome::Kind::Signalled) {
                    reason = "the filter crashed (signal " + std::to_string(outcome.code) + ", " +
                             strsignal(outcome.code) + ")";
                    std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), reason.c_str());
                } else if (outcome.kind == ChildOutcome::Kind::TimedOut) {
                    reason = "stopped after the time limit without finishing";
                    std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), reason.c_str());
                    status = kExitTimeLimit;
                } else {
                    reason = outcome.startError;
                    std::fprintf(stderr, "ich6 info: %s: %s\n", file.c_str(), reason.c_str());
                }
            }
        }
        if (const int sig = InterruptingSignal(); sig != 0) {
            std::fclose(buffer);
            std::fflush(stdout);
            std::fprintf(stderr, "ich6 info: interrupted by %s\n", SignalName(sig).c_str());
            return InterruptedStatus(sig);
        }
        if (status == kExitOk) {
            separate();
            std::rewind(buffer);
            char chunk[8192];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, buffer)) > 0) std::fwrite(chunk, 1, n, stdout);
            if (options.json && !several) std::fputc('\n', stdout);
        } else {
            ++failed;
            if (firstStatus == kExitOk) firstStatus = status;
            if (options.json) {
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
