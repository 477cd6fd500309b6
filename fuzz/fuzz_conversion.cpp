// The whole conversion of one input, as the command converts a file: the
// filter read through the file stream, the listener, the text and the HTML
// renderers and the JSON description of `ich6 info --json`. Besides anything
// the sanitizers see, these are findings: text that is not valid UTF-8, an
// HTML page that is not well formed or lets a markup character of the
// document through unescaped, and a description that is not strict JSON.
//
// The input lives in an anonymous in-memory file, so the file stream with its
// buffers and the host's container summary read it as they read a document
// on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_host.h"
#include "hostkit/driver.h"
#include "hostkit/listener.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "tools/container_summary.h"
#include "tools/html_output.h"
#include "tools/info_record.h"
#include "tools/text_output.h"

namespace {

using namespace ich6;

// ---- checkers ----------------------------------------------------------------
// Written apart from the code they check, and strict: each returns an empty
// string for a good input and what is wrong otherwise.

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::string CheckUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            cp = b & 0x07;
        } else {
            return "byte " + std::to_string(b) + " cannot start a UTF-8 sequence at " + std::to_string(i);
        }
        if (i + n >= s.size()) return "sequence cut short at " + std::to_string(i);
        for (size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return "bad continuation byte at " + std::to_string(i + k);
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return "overlong form at " + std::to_string(i);
        if (cp >= 0xD800 && cp <= 0xDFFF) return "surrogate at " + std::to_string(i);
        if (cp > 0x10FFFF) return "code point above U+10FFFF at " + std::to_string(i);
        i += n + 1;
    }
    return "";
}

// RFC 8259 JSON, one value with optional white space around it; duplicate
// keys in an object count as an error too.
class JsonChecker {
public:
    explicit JsonChecker(std::string_view s) : s_(s) {}
    std::string Check() {
        Space();
        if (!Value(0)) return Error();
        Space();
        if (i_ != s_.size()) {
            why_ = "text after the value";
            return Error();
        }
        return CheckUtf8(s_);
    }

private:
    std::string Error() const { return why_ + " at " + std::to_string(i_); }
    bool Fail(const char* why) {
        why_ = why;
        return false;
    }
    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool Literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return Fail("unknown literal");
        i_ += word.size();
        return true;
    }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }
    bool Number() {
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || !Digit(s_[i_])) return Fail("a number needs a digit");
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && Digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (i_ >= s_.size() || !Digit(s_[i_])) return Fail("a fraction needs a digit");
            while (i_ < s_.size() && Digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !Digit(s_[i_])) return Fail("an exponent needs a digit");
            while (i_ < s_.size() && Digit(s_[i_])) ++i_;
        }
        return true;
    }
    bool String(std::string* out) {
        if (i_ >= s_.size() || s_[i_] != '"') return Fail("a string must start with a quote");
        ++i_;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return Fail("a control character inside a string");
            if (c == '\\') {
                if (++i_ >= s_.size()) break;
                const char e = s_[i_];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (i_ + k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_ + k])))
                            return Fail("\\u needs four hex digits");
                    i_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return Fail("unknown escape");
                }
            }
            if (out != nullptr) out->push_back(static_cast<char>(c));
            ++i_;
        }
        return Fail("unterminated string");
    }
    bool Value(int depth) {
        if (depth > 64) return Fail("nested too deeply");
        if (i_ >= s_.size()) return Fail("a value is missing");
        switch (s_[i_]) {
            case '{': {
                ++i_;
                Space();
                std::set<std::string> keys;
                if (i_ < s_.size() && s_[i_] == '}') {
                    ++i_;
                    return true;
                }
                for (;;) {
                    Space();
                    std::string key;
                    if (!String(&key)) return false;
                    if (!keys.insert(key).second) return Fail("a key given twice");
                    Space();
                    if (i_ >= s_.size() || s_[i_] != ':') return Fail("a colon is missing");
                    ++i_;
                    Space();
                    if (!Value(depth + 1)) return false;
                    Space();
                    if (i_ < s_.size() && s_[i_] == ',') {
                        ++i_;
                        continue;
                    }
                    if (i_ < s_.size() && s_[i_] == '}') {
                        ++i_;
                        return true;
                    }
                    return Fail("a comma or } is missing");
                }
            }
            case '[': {
                ++i_;
                Space();
                if (i_ < s_.size() && s_[i_] == ']') {
                    ++i_;
                    return true;
                }
                for (;;) {
                    Space();
                    if (!Value(depth + 1)) return false;
                    Space();
                    if (i_ < s_.size() && s_[i_] == ',') {
                        ++i_;
                        continue;
                    }
                    if (i_ < s_.size() && s_[i_] == ']') {
                        ++i_;
                        return true;
                    }
                    return Fail("a comma or ] is missing");
                }
            }
            case '"': return String(nullptr);
            case 't': return Literal("true");
            case 'f': return Literal("false");
            case 'n': return Literal("null");
            default: return Number();
        }
    }
    std::string_view s_;
    size_t i_ = 0;
    std::string why_;
};

// The page as the HTML output writes it: a doctype, then elements of the
// kinds it uses, properly nested, attribute values in double quotes. Outside
// tags no '<', '>', '"' or '\'' appears and every '&' starts a character
// reference, so no markup character of the document got through as it was.
// The style sheet may hold nothing that could end it or leave a CSS string
// open.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The element of a run of characters in one look: c- and its number in
// base 36 (digits and lower-case letters).
bool IsRunElement(std::string_view name) {
    if (name.size() < 3 || name.substr(0, 2) != "c-") return false;
    for (const char c : name.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

std::string CheckHtml(std::string_view s) {
    static const std::set<std::string, std::less<>> kElements = {"html",    "head",  "meta",   "title",  "style",
                                                                 "body",    "div",   "header", "footer", "main",
                                                                 "section", "aside", "p",      "span",   "br"};
    static const std::set<std::string, std::less<>> kVoid = {"meta", "br"};
    const std::string_view doctype = "<!DOCTYPE html>\n";
    if (s.substr(0, doctype.size()) != doctype) return "no doctype at the start";
    std::vector<std::string> open;
    auto at = [](size_t i) { return " at " + std::to_string(i); };
    auto reference = [&](size_t i) -> size_t {  // length of the reference at i, 0 if none
        static const std::string_view kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
        for (std::string_view r : kNamed)
            if (s.substr(i, r.size()) == r) return r.size();
        return 0;
    };
    size_t i = doctype.size();
    while (i < s.size()) {
        const char c = s[i];
        if (c == '&') {
            const size_t n = reference(i);
            if (n == 0) return "a bare '&'" + at(i);
            i += n;
            continue;
        }
        if (c == '>' || c == '"' || c == '\'') return std::string("a bare '") + c + "' in text" + at(i);
        if (c != '<') {
            ++i;
            continue;
        }
        // A tag.
        const bool closing = i + 1 < s.size() && s[i + 1] == '/';
        size_t j = i + (closing ? 2 : 1);
        const size_t nameStart = j;
        while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= '0' && s[j] <= '9') || s[j] == '-')) ++j;
        const std::string name(s.substr(nameStart, j - nameStart));
        if (kElements.find(name) == kElements.end() && !IsRunElement(name))
            return "an element <" + name + "> the output never writes" + at(i);
        if (closing) {
            if (j >= s.size() || s[j] != '>') return "a malformed end tag" + at(i);
            if (open.empty() || open.back() != name) return "</" + name + "> closes what is not open" + at(i);
            open.pop_back();
            i = j + 1;
            continue;
        }
        // Attributes: name="value", the value free of '<' and '"', its '&'
        // references.
        for (;;) {
            if (j >= s.size()) return "a tag cut short" + at(i);
            if (s[j] == '>') break;
            if (s[j] != ' ') return "a tag without a space before an attribute" + at(j);
            ++j;
            const size_t attrStart = j;
            while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '-')) ++j;
            if (j == attrStart) return "an attribute without a name" + at(j);
            if (j >= s.size() || s[j] != '=') return "an attribute without a value" + at(j);
            ++j;
            if (j < s.size() && s[j] != '"') {
                // Unquoted: a class name and nothing else may stand so.
                const size_t valueStart = j;
                while (j < s.size() && IsNameCharacter(s[j])) ++j;
                if (j == valueStart || j >= s.size() || (s[j] != ' ' && s[j] != '>'))
                    return "an unquoted attribute value that is not a plain name" + at(valueStart);
                continue;
            }
            ++j;
            while (j < s.size() && s[j] != '"') {
                if (s[j] == '<' || s[j] == '>') return "a markup character in an attribute value" + at(j);
                if (s[j] == '&') {
                    const size_t n = reference(j);
                    if (n == 0) return "a bare '&' in an attribute value" + at(j);
                    j += n;
                    continue;
                }
                ++j;
            }
            if (j >= s.size()) return "an attribute value cut short" + at(j);
            ++j;
        }
        i = j + 1;
        if (kVoid.find(name) == kVoid.end()) open.push_back(name);
        if (name == "style") {
            // Raw text up to the end tag: nothing in it may look like one,
            // and its strings close on the line they open.
            const size_t end = s.find("</style>", i);
            if (end == std::string_view::npos) return "a style sheet without its end" + at(i);
            const std::string_view css = s.substr(i, end - i);
            if (css.find('<') != std::string_view::npos) return "a '<' in the style sheet" + at(i);
            size_t lineStart = 0;
            while (lineStart < css.size()) {
                size_t lineEnd = css.find('\n', lineStart);
                if (lineEnd == std::string_view::npos) lineEnd = css.size();
                size_t quotes = 0;
                for (size_t k = lineStart; k < lineEnd; ++k) quotes += css[k] == '"';
                if (quotes % 2 != 0) return "a CSS string left open" + at(i + lineStart);
                lineStart = lineEnd + 1;
            }
            i = end;
        }
    }
    if (!open.empty()) return "<" + open.back() + "> never closed";
    return CheckUtf8(s);
}

// The checkers must tell a good input from a bad one, or their silence
// would mean nothing: a few of each, checked once at start-up.
void CheckTheCheckers() {
    struct Case {
        std::string (*check)(std::string_view);
        std::string input;
        bool good;
    };
    auto json = [](std::string_view s) { return JsonChecker(s).Check(); };
    const std::string page =
        "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>a &amp; b</title>"
        "<style>\np{font-family:\"x\\22 y\"}\n</style></head><body><p class=\"c\">";
    const Case cases[] = {
        {CheckUtf8, "plain \xE4\xB8\x80 \xF0\x9F\x98\x80", true},
        {CheckUtf8, "\xC0\xAF", false},          // overlong '/'
        {CheckUtf8, "\xED\xA0\x80", false},      // a surrogate
        {CheckUtf8, "\xE4\xB8", false},          // cut short
        {CheckUtf8, "\xF4\x90\x80\x80", false},  // above U+10FFFF
        {json, "{\"a\": [1, -2.5e3, true, null, \"\\u00e9\\n\"], \"b\": {}}", true},
        {json, "{\"a\": 1,}", false},
        {json, "{\"a\": 1, \"a\": 2}", false},
        {json, "[01]", false},
        {json, "\"tab\there\"", false},
        {json, "{\"a\": 1} x", false},
        {CheckHtml, page + "x &lt;script&gt; &quot;</p><br></body></html>", true},
        {CheckHtml, page + "x <script>alert(1)</script></p></body></html>", false},
        {CheckHtml, page + "<c-12>x</c-12></p></body></html>", true},
        {CheckHtml, page + "<c-a0>x</c-a0></p></body></html>", true},
        {CheckHtml, page + "<c-X>x</c-X></p></body></html>", false},
        {CheckHtml, page + "<c->x</c-></p></body></html>", false},
        {CheckHtml, page + "</p><p class=p1>x</p></body></html>", true},
        {CheckHtml, page + "</p><p class=p1\"x>x</p></body></html>", false},
        {CheckHtml, page + "</p><p class=>x</p></body></html>", false},
        {CheckHtml, page + "Tom & Jerry</p></body></html>", false},
        {CheckHtml, page + "say \"hi\"</p></body></html>", false},
        {CheckHtml, page + "x</p></body>", false},
        {CheckHtml, "<!DOCTYPE html>\n<html><p title=\"a\"b\">x</p></html>", false},
        {CheckHtml, "<!DOCTYPE html>\n<html><style>\np{font-family:\"x}\n</style></html>", false},
    };
    for (const Case& c : cases) {
        const bool good = c.check(c.input).empty();
        if (good != c.good) fuzz::Finding("a checker misjudges \"" + c.input + "\"");
    }
}

// ---- the conversion ------------------------------------------------------------

// An in-memory file holding the input, open while the input is converted.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(::memfd_create("ich6-fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) fuzz::Finding("memfd_create failed");
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) fuzz::Finding("cannot write the in-memory file");
            done += static_cast<size_t>(n);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Output written to a FILE, kept in memory.
class MemoryOutput {
public:
    MemoryOutput() : stream_(::open_memstream(&data_, &size_)) {
        if (stream_ == nullptr) fuzz::Finding("open_memstream failed");
    }
    ~MemoryOutput() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(data_);
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;
    std::FILE* stream() const { return stream_; }
    std::string Take() {
        std::fclose(stream_);
        stream_ = nullptr;
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_;
};

// One drive of the filter over the file into the events, as the command
// makes it; false when the filter did not accept the file (nothing was
// rendered then).
bool Convert(const MemoryFile& file, host::DocumentEvents& events) {
    std::string error;
    auto stream = host::FileStream::Open(file.path(), &error);
    if (stream == nullptr) fuzz::Finding("cannot open the in-memory file: " + error);
    host::Listener listener(events);
    host::DriverOptions options;
    // A document that never ends is the document target's finding; here it
    // only has to stop.
    options.maxReadCalls = 4096;
    const host::DriveResult r = host::Drive(test::LinkedFilterApi(), *stream, listener, options);
    if (!r.error.empty()) fuzz::Finding(r.error);
    if (r.readFault >= host::ReadFault::Changed) fuzz::Finding("the in-memory file changed under the reader");
    if (r.openResult != ICH6_OPEN_ACCEPTED) return false;
    listener.Finish();
    return true;
}

// The JSON description, as `ich6 info --json` renders it.
std::string Describe(const MemoryFile& file, size_t size) {
    const tools::ContainerSummary summary = tools::ReadContainerSummary(file.fd(), size);
    std::string error;
    auto stream = host::FileStream::Open(file.path(), &error);
    if (stream == nullptr) fuzz::Finding("cannot open the in-memory file: " + error);
    tools::InfoCollector collector;
    host::Listener listener(collector);
    host::DriverOptions options;
    options.maxReadCalls = 4096;
    const host::DriveResult r = host::Drive(test::LinkedFilterApi(), *stream, listener, options);
    listener.Finish();
    const bool incomplete = r.readFault == host::ReadFault::PastEnd && !summary.damage.empty();
    // The file name as a file system may hand it over: any bytes.
    char* json = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&json, &length);
    if (out == nullptr) fuzz::Finding("cannot open a memory stream");
    tools::WriteJson(out, "in \"quotes\"\\ \x01 \xFF.jbw", summary, collector, listener, incomplete);
    std::fclose(out);
    std::string description(json, length);
    std::free(json);
    return description;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CheckTheCheckers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StrictMemory memory;
    {
        const MemoryFile file(data, size);
        MemoryOutput textOut;
        tools::TextOutput text(textOut.stream(), tools::TextOptions{});
        // A file the filter rejects gets no output and no description.
        if (Convert(file, text)) {
            if (text.failed()) fuzz::Finding("the text output failed");
            const std::string why = CheckUtf8(textOut.Take());
            if (!why.empty()) fuzz::Finding("text: " + why);

            MemoryOutput htmlOut;
            // A title with every character that must be escaped.
            tools::HtmlOutput html(htmlOut.stream(), tools::HtmlOptions{"<script>\"&'</script>.jbw"});
            Convert(file, html);
            if (html.failed()) fuzz::Finding("the HTML output failed");
            const std::string page = htmlOut.Take();
            const std::string bad = CheckHtml(page);
            if (!bad.empty()) fuzz::Finding("HTML: " + bad + "\n" + page.substr(0, 4096));

            const std::string json = Describe(file, size);
            const std::string wrong = JsonChecker(json).Check();
            if (!wrong.empty()) fuzz::Finding("JSON: " + wrong + "\n" + json);
        }
    }
    memory.Check("after the conversion");
    return 0;
}
