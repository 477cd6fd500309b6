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

std::string JsonDescription(const std::string& file, const ContainerSummary& s, const InfoCollector& c,
                            const host::Listener& l, int status) {
    std::string j = "{\n";
    j += "  \"file\": " + JsonString(file) + ",\n";
    j += "  \"size\": " + std::to_string(s.fileSize) + ",\n";
    j += "  \"format\": {\"version\": " + std::to_string(s.version) + ", \"layout\": \"" +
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
    j += "  \"inconsistencies\": " + std::to_string(l.inconsistencies()) + ",\n";
    j += std::string("  \"incomplete\": ") + (status == kExitIncomplete ? "true" : "false") + "\n";
    j += "}";
    return j;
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
        std::fputs(JsonDescription(file, checked.summary, collector, listener, status).c_str(), out);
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
