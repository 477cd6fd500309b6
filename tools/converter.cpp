/*
 * Runs a converting command from its arguments to its exit status. RunConverter parses the
 * options, decides where each document goes and keeps up to options.jobs children running, each
 * calling ConvertDocument on one file. As they end it prints what they said, commits or abandons
 * their temporary outputs and records a status per document. ConvertDocument does the work inside
 * the child and reports only through its exit status and standard error. A document's index in
 * files also selects its target, result and temporary and is its key in the pool, so these must
 * keep the same size and order.
 */
#include "tools/converter.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/cp932_decoder.h"
#include "tools/child_pool.h"
#include "tools/command.h"
#include "tools/conversion.h"
#include "tools/document_check.h"
#include "tools/output_file.h"
#include "tools/output_names.h"

namespace ich6::tools {

namespace {

// What became of one document of a run.
struct Result {
    // Starts as success, so only failures have to be recorded.
    int status = kExitOk;
    std::string brief;  // for the summary: why it failed
};

// The wording for the summary of a batch. A status without words of its own, such as kExitChanged,
// falls to the default and shows its number.
std::string StatusBrief(int status) {
    switch (status) {
        case kExitInternal: return "internal error";
        case kExitBadInput: return "not a readable Ichitaro 5/6 document";
        case kExitOutput: return "output could not be written";
        case kExitRejected: return "rejected by the filter";
        case kExitOldVersion: return "a version 4 document";
        case kExitDamaged: return "truncated or malformed";
        case kExitTimeLimit: return "did not finish in time";
        default: return "failed with status " + std::to_string(status);
    }
}

// Compares device and inode rather than names, so "a.jtd" and "./a.jtd", a symbolic link or a hard
// link all count as the same file. When either path cannot be examined, as with an output that
// does not exist yet, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// stat follows symbolic links, so a link to a folder counts as one; a missing path does not.
bool IsDirectory(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "1 second", "2.5 seconds".
std::string SecondsText(std::chrono::milliseconds ms) {
    const auto n = ms.count();
    if (n == 1000) return "1 second";
    if (n % 1000 == 0) return std::to_string(n / 1000) + " seconds";
    std::string frac = std::to_string(n % 1000);
    // Pads to three digits before the trailing zeros go: 50 ms becomes "050", then "05", and
    // prints as "0.05 seconds". The loop below stops in time because whole seconds have returned
    // already, which leaves at least one digit that is not zero.
    frac.insert(0, 3 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    return std::to_string(n / 1000) + "." + frac + " seconds";
}

// The progress line, on a terminal only; cleared before anything else is
// written to standard error.
class Progress {
public:
    Progress(bool enabled, const char* command, size_t total) : enabled_(enabled), command_(command), total_(total) {}
    void Show(size_t done, size_t failed, const std::string& current) {
        if (!enabled_) return;
        std::string name = current;
        // The end of a path tells more than its start: three dots and the last 37 bytes make 40,
        // which helps the line fit a terminal row, since the carriage return rewrites only one
        // row.
        if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
        std::fprintf(stderr, "\r\033[Kich6 %s: %zu/%zu done, %zu failed%s%s", command_, done, total_, failed,
                     name.empty() ? "" : ", converting ", name.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    // Acts only when a line is showing, so callers may call it before any message, and no escape
    // sequences reach a standard error that is not a terminal.
    void Clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    const char* command_;
    size_t total_;
    bool shown_ = false;
};

}  // namespace

// Reads a plain decimal number of seconds into milliseconds: "2" gives 2000, "1.5" gives 1500 and
// ".5" gives 500. Signs, exponents, spaces, a lone "." and a trailing point as in "5." are
// refused, and *out is written only on success.
bool ParseSeconds(const std::string& s, std::chrono::milliseconds* out) {
    // Twelve characters hold at most 999999999999, which times 1000 still fits in 64 bits, so the
    // arithmetic below needs no overflow checks.
    if (s.empty() || s.size() > 12) return false;
    uint64_t whole = 0, frac = 0, scale = 1000;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    if (i == 0 && (s.size() < 2 || s[0] != '.')) return false;
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size()) return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            // scale goes 1000, 100, 10, 1, so three decimals count: "1.2345" gives 1234. Later
            // digits are still checked but add nothing.
            if (scale > 1) {
                scale /= 10;
                frac += static_cast<uint64_t>(s[i] - '0') * scale;
            }
        }
    }
    *out = std::chrono::milliseconds(static_cast<int64_t>(whole * 1000 + frac));
    return true;
}

// Converts one document into out and returns its exit status, having said on standard error what
// went wrong. It neither closes out nor removes what was written to it: after a failure out may
// hold part of a document, and the caller has to discard it.
int ConvertDocument(const OutputFormat& format, const ConvertOptions& options, const std::string& file,
                    std::FILE* out) {
    const CheckedDocument checked = CheckDocument(file, options.check);
    if (checked.status != kExitOk) {
        std::fprintf(stderr, "ich6 %s: %s: %s\n", format.command, file.c_str(), checked.reason.c_str());
        return checked.status;
    }
    auto conversion = Conversion::Load(format.command, options.filterPath);
    if (conversion == nullptr) return kExitInternal;
    // The listener works on the renderer's events by reference, so the renderer is declared first
    // and destroyed last.
    Renderer renderer = format.make(out, options, file);
    host::Listener listener(*renderer.events);
    const int status = conversion->Run(file, listener, host::DriverOptions{});
    // Run has printed the reason already. Finish is skipped, as the output is not going to be
    // kept.
    if (status != kExitOk) return status;
    listener.Finish();
    // The flush brings out write errors still hidden in the stdio buffer, such as a full disk, and
    // ferror those from earlier writes that a successful flush would not repeat. Without both, a
    // cut-off output could be committed as complete.
    if (renderer.failed() || std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "ich6 %s: %s: cannot write the output: %s\n", format.command, file.c_str(),
                     std::strerror(errno));
        return kExitOutput;
    }
    // Neither this warning nor the next changes the status, so the output is still kept.
    if (listener.unconvertible() != 0)
        std::fprintf(stderr, "ich6 %s: %s: warning: %llu character%s had no Unicode equivalent and became U+FFFD\n",
                     format.command, file.c_str(), static_cast<unsigned long long>(listener.unconvertible()),
                     listener.unconvertible() == 1 ? "" : "s");
    if (listener.inconsistencies() != 0)
        std::fprintf(stderr,
                     "ich6 %s: %s: warning: the filter found the file inconsistent %llu time%s; the output may be "
                     "incomplete\n",
                     format.command, file.c_str(), static_cast<unsigned long long>(listener.inconsistencies()),
                     listener.inconsistencies() == 1 ? "" : "s");
    return kExitOk;
}

void PrintDocumentOptionsHelp(std::FILE* out) {
    std::fprintf(out,
                 "  --timeout SECONDS  stop a document that takes longer (default 60; 0: never)\n"
                 "  --no-check         do not check the file's signature and directory first;\n"
                 "                     let the filter decide\n"
                 "  --filter PATH      use the filter library at PATH instead of the one beside\n"
                 "                     this program\n"
                 "  -h, --help         show this help\n");
}

// The statuses are written out as numbers here and have to be kept in step with the kExit
// constants.
void PrintConverterOptionsHelp(std::FILE* out) {
    std::fprintf(out,
                 "  -o, --output PATH  the output file, or the folder for several FILEs; a file\n"
                 "                     appears only once complete and is never an input\n"
                 "  -j, --jobs N       convert up to N documents at once (default: one per\n"
                 "                     processor)\n");
    PrintDocumentOptionsHelp(out);
    std::fprintf(out,
                 "\n"
                 "Each document runs in a process of its own: one that crashes or hangs the\n"
                 "filter is reported and the others are still converted.\n"
                 "\n"
                 "exit status:\n"
                 "  0 success                 5 the filter rejected the document\n"
                 "  1 internal error or crash 6 a version 4 document (not read by ich6)\n"
                 "  2 missing or unreadable   7 truncated or malformed document\n"
                 "    file, a folder, not an  8 several FILEs: at least one failed\n"
                 "    Ichitaro 5/6 document   9 stopped by the time limit\n"
                 "  3 output error\n"
                 "  4 usage error\n");
}

int RunConverter(const OutputFormat& format, const std::vector<std::string>& args) {
    ConvertOptions options;
    std::vector<std::string> files;
    const std::string me = std::string("ich6 ") + format.command;
    auto usage = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s; run '%s --help'\n", me.c_str(), why.c_str(), me.c_str());
        return kExitUsage;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        // Stays bound to the option itself when value() moves i on to its argument, so messages
        // can still name the option.
        const std::string& a = args[i];
        bool missing = false;
        // Accepts "NAME=VALUE" and "NAME VALUE", for short names too, so "-j=4" works but "-j4"
        // does not. True means that the option was recognised, even with its value missing; the
        // caller tests missing first.
        auto value = [&](const char* name, std::string* v) {
            const std::string eq = std::string(name) + "=";
            if (a.rfind(eq, 0) == 0) {
                *v = a.substr(eq.size());
                return true;
            }
            if (a != name) return false;
            if (i + 1 >= args.size()) {
                missing = true;
                return true;
            }
            *v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            format.help(stdout);
            PrintConverterOptionsHelp(stdout);
            return kExitOk;
        } else if (TakeFilterOption(args, i, &options.filterPath, &missing)) {
            if (missing) return usage("--filter needs a path");
        } else if (a == "--no-check") {
            options.check = false;
        } else if (a == "--body-only" && format.bodyOnlyOption) {
            options.bodyOnly = true;
        } else if (value("-o", &v) || value("--output", &v)) {
            if (missing || v.empty()) return usage(a + " needs a path");
            options.output = v;
        } else if (value("--jobs", &v) || value("-j", &v)) {
            char* end = nullptr;
            const unsigned long n = missing ? 0 : std::strtoul(v.c_str(), &end, 10);
            // The order matters: end is still null when the value is missing. "4x" fails because
            // end stops at the x, and "-1" because strtoul wraps it to a huge number.
            if (missing || v.empty() || *end != '\0' || n == 0 || n > 1024)
                return usage("--jobs needs a number from 1 to 1024");
            options.jobs = static_cast<unsigned>(n);
        } else if (value("--timeout", &v)) {
            if (missing || !ParseSeconds(v, &options.timeout)) return usage("--timeout needs a number of seconds");
        } else if (a == "--") {
            // Everything after "--" is a file, even a name that starts with a dash.
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is not an option and goes into files as a name.
            return usage("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usage("no FILE given");
    // Zero means that no --jobs was given. hardware_concurrency may itself return 0 when it cannot
    // tell, hence the minimum of one.
    if (options.jobs == 0) options.jobs = std::max(1u, std::thread::hardware_concurrency());

    // Where each document goes: standard output, one named file, or a
    // folder holding one file per document.
    const bool single = files.size() == 1;
    // An empty target means standard output; the code below tests for that instead of keeping a
    // flag.
    std::vector<std::string> targets(files.size());
    std::string dir;
    if (options.output.empty()) {
        if (!single) return usage("several FILEs need -o DIR");
    } else if (!single || IsDirectory(options.output) || options.output.back() == '/') {
        struct stat st{};
        // Something that exists and is not a folder is a usage error; a path that does not exist
        // yet is created below, with its parents.
        if (::stat(options.output.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return usage("-o must name a folder for several FILEs, and " + options.output + " is not one");
        dir = options.output;
        std::error_code ec;
        // A folder that is already there is no error.
        std::filesystem::create_directories(dir, ec);
        if (ec || !IsDirectory(dir)) {
            std::fprintf(stderr, "%s: cannot create the folder %s: %s\n", me.c_str(), dir.c_str(),
                         ec ? ec.message().c_str() : "it is not a folder");
            return kExitOutput;
        }
        targets = AssignOutputNames(files, dir, format.extension);
    } else {
        // Refused before any child starts, since committing the output would replace the document
        // being read.
        if (SameFile(options.output, files[0])) return usage("the output " + options.output + " is the input");
        targets[0] = options.output;
    }

    // Each document in a child process of its own. In a batch the
    // children's diagnostics are collected and printed whole, so the
    // progress line and the messages of parallel documents do not mix.
    const bool batch = !single;
    // What every child needs, made once here and inherited: the filter
    // library stays mapped (a child's own load of it is then a look-up)
    // and the decoding tables are built.
    std::unique_ptr<host::FilterLibrary> preloaded;
    // Skipped for a single document, where there would be only one child to profit from it.
    if (batch) {
        std::string ignored;  // a child that cannot load it says so itself
        preloaded = host::FilterLibrary::Load(
            options.filterPath.empty() ? DefaultFilterPath() : options.filterPath, &ignored);
        host::Cp932Decoder::Prepare();
    }
    ChildPool pool(options.timeout, batch);
    Progress progress(batch && ::isatty(STDERR_FILENO), format.command, files.size());
    std::vector<Result> results(files.size());
    std::vector<std::unique_ptr<OutputFile>> temps(files.size());
    size_t next = 0, done = 0, failed = 0;
    // Records a failure without counting it; the counting is left to the loop. An empty message
    // takes the general wording for the status.
    auto fail = [&](size_t i, int status, const std::string& message) {
        results[i].status = status;
        results[i].brief = message.empty() ? StatusBrief(status) : message;
    };
    // Each round fills the free places, then waits for children to end. With 5 files and 2 jobs,
    // two start at once and another starts as each place comes free. The loop ends only when
    // nothing is left to start and nothing is running.
    while (next < files.size() || pool.running() > 0) {
        while (next < files.size() && pool.running() < options.jobs) {
            const size_t i = next++;
            std::FILE* out = stdout;
            if (!targets[i].empty()) {
                temps[i] = std::make_unique<OutputFile>();
                std::string error;
                // No child was started for this document, so no outcome will arrive for it: it is
                // counted here, and the loop goes on to the next file without using up a place.
                if (!temps[i]->Create(targets[i], &error)) {
                    progress.Clear();
                    std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), files[i].c_str(), error.c_str());
                    fail(i, kExitOutput, "");
                    ++done;
                    ++failed;
                    continue;
                }
                out = temps[i]->stream();
            }
            const std::string file = files[i];
            // format and options outlive the pool and are captured by reference; file belongs to
            // this iteration and is captured by value.
            pool.Start(i, [&format, &options, file, out] { return ConvertDocument(format, options, file, out); });
        }
        // Names the document started last, which need not be the one that ends next.
        progress.Show(done, failed, next > 0 ? files[next - 1] : "");
        for (auto& [i, outcome] : pool.Wait()) {
            progress.Clear();
            // Printed before this process adds its own line, so what the child said comes first. A
            // child that was cut off in the middle of a line gets its newline here.
            if (!outcome.diagnostics.empty()) {
                std::fwrite(outcome.diagnostics.data(), 1, outcome.diagnostics.size(), stderr);
                if (outcome.diagnostics.back() != '\n') std::fputc('\n', stderr);
            }
            const std::string& file = files[i];
            switch (outcome.kind) {
                case ChildOutcome::Kind::Exited:
                    // Success of the child is not enough: the output gets its final name only in
                    // Commit, and a failure there turns the result into an output error.
                    if (outcome.code == kExitOk) {
                        std::string error;
                        if (temps[i] && !temps[i]->Commit(&error)) {
                            std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), file.c_str(), error.c_str());
                            fail(i, kExitOutput, "");
                        }
                    } else {
                        fail(i, outcome.code, "");
                    }
                    break;
                case ChildOutcome::Kind::Signalled:
                    // A reader that stopped reading (ich6 text FILE | head)
                    // is no crash: the output simply ends there.
                    if (outcome.code == SIGPIPE && targets[i].empty()) {
                        fail(i, kExitOutput, "");
                        break;
                    }
                    std::fprintf(stderr, "%s: %s: the conversion crashed (signal %d, %s)\n", me.c_str(), file.c_str(),
                                 outcome.code, strsignal(outcome.code));
                    fail(i, kExitInternal, "crashed (signal " + std::to_string(outcome.code) + ")");
                    break;
                case ChildOutcome::Kind::TimedOut:
                    std::fprintf(stderr, "%s: %s: stopped after %s without finishing (see --timeout)\n",
                                 me.c_str(), file.c_str(), SecondsText(options.timeout).c_str());
                    fail(i, kExitTimeLimit, "stopped after " + SecondsText(options.timeout));
                    break;
                case ChildOutcome::Kind::NotStarted:
                    std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), file.c_str(), outcome.startError.c_str());
                    fail(i, kExitInternal, "");
                    break;
            }
            // Runs for each outcome, so a document that failed, crashed or ran out of time leaves
            // no temporary file behind.
            if (temps[i]) temps[i]->Abandon();  // nothing left after a commit
            ++done;
            // Tested after Commit, so an output that could not be put in place counts as failed
            // too.
            if (results[i].status != kExitOk) ++failed;
        }
    }
    progress.Clear();
    // A single document passes its own status on; only a batch folds its failures into
    // kExitSomeFailed, with the individual reasons in the summary.
    if (single) return results[0].status;

    std::fprintf(stderr, "%s: %zu document%s: %zu converted into %s, %zu failed\n", me.c_str(), files.size(),
                 files.size() == 1 ? "" : "s", files.size() - failed, dir.c_str(), failed);
    for (size_t i = 0; i < files.size(); ++i)
        if (results[i].status != kExitOk)
            std::fprintf(stderr, "  %s: %s\n", files[i].c_str(), results[i].brief.c_str());
    return failed == 0 ? kExitOk : kExitSomeFailed;
}

}  // namespace ich6::tools
