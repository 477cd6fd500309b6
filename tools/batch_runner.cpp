#include "tools/batch_runner.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "tools/child_pool.h"
#include "tools/command.h"
#include "tools/conversion_guard.h"
#include "tools/document_conversion.h"
#include "tools/document_check.h"
#include "tools/filter_location.h"
#include "tools/folder_walk.h"
#include "tools/interruption.h"
#include "tools/output_file.h"
#include "tools/output_names.h"
#include "tools/parallel_for.h"
#include "tools/standard_input.h"
#include "tools/utf8.h"

namespace ich6::tools {

namespace {

std::string StatusBrief(int status) {
    switch (status) {
        case kExitInternal: return "internal error";
        case kExitBadInput: return "not a readable Ichitaro 5/6 document";
        case kExitOutput: return "output could not be written";
        case kExitRejected: return "rejected by the filter";
        case kExitOldVersion: return "a version 4 document";
        case kExitDamaged: return "truncated or malformed";
        case kExitTimeLimit: return "did not finish in time";
        case kExitChanged: return "changed or could not be read while it was converted";
        case kExitIncomplete: return "claims more than the file holds (output kept)";
        default: return "failed with status " + std::to_string(status);
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "1 second", "2.5 seconds".
std::string SecondsText(std::chrono::milliseconds ms) {
    const auto n = ms.count();
    if (n == 1000) return "1 second";
    if (n % 1000 == 0) return std::to_string(n / 1000) + " seconds";
    std::string frac = std::to_string(n % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    return std::to_string(n / 1000) + "." + frac + " seconds";
}

// Why a conversion that did not end by itself failed, as its line on
// standard error and the manifest say it.
std::string CrashReason(int sig) {
    return "the conversion crashed (signal " + std::to_string(sig) + ", " + strsignal(sig) + ")";
}
std::string TimeLimitReason(std::chrono::milliseconds timeout) {
    return "stopped after " + SecondsText(timeout) + " without finishing";
}
// The filter ended the process (it called exit) in the middle of the
// document: whatever status it gave, the output is not a result.
constexpr const char* kUnfinishedReason = "the conversion ended without finishing";

// The progress line, on a terminal only; cleared before anything else is
// written to standard error.
class Progress {
public:
    Progress(bool enabled, const char* command, size_t total) : enabled_(enabled), command_(command), total_(total) {}
    void Show(size_t done, size_t failed, const std::string& current) {
        if (!enabled_) return;
        std::string name = current;
        if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
        std::fprintf(stderr, "\r\033[Kich6 %s: %zu/%zu done, %zu failed%s%s", command_, done, total_, failed,
                     name.empty() ? "" : ", converting ", name.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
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

int ConvertDocument(const OutputFormat& format, const ConvertOptions& options, const std::string& file,
                    std::FILE* out) {
    Document doc;
    if (const int status = OpenDocument(format.command, file, options.filterPath, options.check, &doc);
        status != kExitOk)
        return status;
    ich6conv_convert_options convert;
    ich6conv_convert_options_init(&convert);
    convert.body_only = options.bodyOnly;
    // Text comes in pieces of 64 KiB already; standard output's small
    // buffer would only cut each into several writes. (Nothing has been
    // written to it yet in this process.)
    if (out == stdout && format.conversion == ICH6CONV_FORMAT_TEXT) std::setvbuf(stdout, nullptr, _IONBF, 0);
    const ich6conv_status s = ich6conv_convert(doc.get(), format.conversion, &convert, WriteToFile, out);
    if (s != ICH6CONV_OK) return ReportFailure(format.command, file, doc.get(), s);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "ich6 %s: %s: cannot write the output: %s\n", format.command, file.c_str(),
                     std::strerror(errno));
        return kExitOutput;
    }
    const int status = FinalStatus(format.command, file, doc.get());
    PrintWarnings(format.command, file, doc.get());
    return status;
}

void PrintDocumentOptionsHelp(std::FILE* out) {
    std::fprintf(out,
                 "  --timeout SECONDS  stop a document that takes longer (default 60; 0: never)\n"
                 "  --no-check         do not check the file's signature and directory first;\n"
                 "                     let the filter decide\n"
                 "  --filter PATH      use the filter library at PATH instead of the one installed\n"
                 "                     with ich6 (or $ICH6_FILTER)\n"
                 "  -h, --help         show this help\n");
}

void PrintConverterOptionsHelp(std::FILE* out) {
    std::fprintf(out,
                 "  -o, --output PATH  the output file ('-': standard output), or the folder for\n"
                 "                     several FILEs or a folder FILE; a file appears only once\n"
                 "                     complete and is never an input\n"
                 "  -j, --jobs N       convert up to N documents at once (default: one per\n"
                 "                     processor)\n"
                 "  --skip-existing    leave each output that exists and is newer than its input\n"
                 "                     (resumes an interrupted batch); without it outputs are\n"
                 "                     replaced\n"
                 "  --follow           follow symbolic links to folders inside a folder FILE\n"
                 "  --manifest FILE    write one JSON line per input to FILE: input, output,\n"
                 "                     status, exit, message, bytes, seconds\n");
    PrintDocumentOptionsHelp(out);
    std::fprintf(out,
                 "\n"
                 "FILE '-' reads the document from standard input (a pipe works). A folder FILE\n"
                 "is walked: each Ichitaro 5/6 document in it or below, known by its signature\n"
                 "whatever its name, goes to the same path under -o DIR with the new extension;\n"
                 "other files are skipped and counted.\n"
                 "\n"
                 "A single document is converted in this process (with --manifest, in a process\n"
                 "of its own), a batch in --jobs worker processes. A conversion that crashes the\n"
                 "filter or outlasts --timeout is reported and leaves no output file; in a batch\n"
                 "the other documents are still converted. SIGINT, SIGTERM or SIGHUP stops the\n"
                 "conversions under way and removes their unfinished outputs; finished ones\n"
                 "stay, and the summary says what was and was not converted.\n"
                 "\n"
                 "exit status:\n"
                 "  0 success                 5 the filter rejected the document\n"
                 "  1 internal error or crash 6 a version 4 document (not read by ich6)\n"
                 "  2 missing or unreadable   7 truncated or malformed document\n"
                 "    file, a folder, not an  8 several FILEs: at least one failed\n"
                 "    Ichitaro 5/6 document   9 stopped by the time limit\n"
                 "  3 output error           10 the file changed or could not be read\n"
                 "  4 usage error               while it was converted\n"
                 "                           11 the document claims more than the file\n"
                 "                              holds (--no-check); the output, which\n"
                 "                              ends where the file does, is kept\n"
                 "  129 SIGHUP, 130 SIGINT, 143 SIGTERM: interrupted\n");
}

namespace {

using Clock = std::chrono::steady_clock;

// Outputs of a batch waiting for their sync, at most: the parent hands out
// no more documents until there is room, so that descriptors and memory
// stay bounded even when the disk is slower than the conversions. Two
// groups' worth, one being synced while the next gathers, as long as the
// descriptors they hold (one each) leave room below the limit for the
// workers' (a few each) and the rest.
size_t MaxUnsynced(size_t jobs) {
    rlimit limit{};
    size_t room = 1024;  // the usual soft limit
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = static_cast<size_t>(limit.rlim_cur);
    const size_t others = 64 + WorkerPool::kDescriptorsPerWorker * jobs;
    return std::clamp<size_t>(room > others ? room - others : 0, 8, 2 * CommitPool::kLargestGroup);
}

// What became of one input of a run.
enum class Fate {
    Pending,  // not yet started
    Converted,
    Failed,
    UpToDate,    // --skip-existing: its output is newer than it
    Ignored,     // found in a folder, not an Ichitaro document
    Stopped,     // running when the run was interrupted
    NotStarted,  // still waiting when the run was interrupted
};

const char* FateName(Fate f) {
    switch (f) {
        case Fate::Pending: return "pending";
        case Fate::Converted: return "converted";
        case Fate::Failed: return "failed";
        case Fate::UpToDate: return "up-to-date";
        case Fate::Ignored: return "ignored";
        case Fate::Stopped: return "stopped";
        case Fate::NotStarted: return "not-started";
    }
    return "";
}

struct Job {
    Job(std::string f, std::string t) : file(std::move(f)), target(std::move(t)) {}
    std::string file;          // as given, or as found in a folder
    std::string target;        // the output file; empty: standard output
    bool targetPlain = false;  // the target was seen to be a regular file or absent
    Fate fate = Fate::Pending;
    int status = kExitOk;
    std::string brief;    // for the summary: why it failed
    std::string message;  // what the conversion said, for the manifest
    Clock::time_point started;
    double seconds = 0;
    int64_t bytes = -1;  // the output's size once written
};

// Everything decided before the first document is started.
struct Plan {
    std::vector<Job> jobs;
    std::string dir;      // the output folder; empty for one FILE into a file or standard output
    bool single = false;  // one FILE that is a document: no summary, its own status
};

// The last line of a single document's run that a signal interrupted.
std::string InterruptedLine(const std::string& me, const Job& j, int sig) {
    return me + ": " + j.file + ": interrupted by " + SignalName(sig) + "; " +
           (j.target.empty() ? "the output is incomplete" : j.target + " was not written") + "\n";
}

// Output newer than its input, to the nanosecond.
bool IsUpToDate(const std::string& input, const std::string& output) {
    struct stat in {
    }, out{};
    if (input == kStandardInputName || ::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0 ||
        !S_ISREG(out.st_mode))
        return false;
    return out.st_mtim.tv_sec > in.st_mtim.tv_sec ||
           (out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec > in.st_mtim.tv_nsec);
}

// Where each FILE goes: standard output, one named file, or a folder that
// receives one file per document, with the documents of folders walked.
// Returns -1 to go on, or the status to end with.
int MakePlan(const OutputFormat& format, const ConvertOptions& options, const std::vector<std::string>& files,
             const std::string& me, Plan* plan) {
    auto usage = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s; run '%s --help'\n", me.c_str(), why.c_str(), me.c_str());
        return kExitUsage;
    };
    const bool toStdout = options.output.empty() || options.output == "-";
    // Looked at once each: a batch may name tens of thousands.
    std::vector<struct stat> looked(files.size());
    std::vector<char> found(files.size()), isFolder(files.size());  // not vector<bool>: written at once
    ParallelFor(files.size(), [&](size_t i) {
        found[i] = files[i] != kStandardInputName && ::stat(files[i].c_str(), &looked[i]) == 0;
        isFolder[i] = found[i] && S_ISDIR(looked[i].st_mode);
    });
    const bool anyFolder = std::find(isFolder.begin(), isFolder.end(), 1) != isFolder.end();
    plan->single = files.size() == 1 && !anyFolder;
    if (toStdout) {
        if (plan->single) {
            plan->jobs.push_back(Job{files[0], ""});
            return -1;
        }
        if (files.size() == 1) {
            // A folder alone is no document; say how to convert what it holds.
            std::fprintf(stderr, "%s: %s: is a directory, not a document; give -o DIR to convert the documents in it\n",
                         me.c_str(), files[0].c_str());
            return kExitBadInput;
        }
        return usage(anyFolder ? "a folder FILE needs -o DIR" : "several FILEs need -o DIR");
    }
    if (!plan->single || IsDirectory(options.output) || options.output.back() == '/') {
        struct stat st {};
        if (::stat(options.output.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return usage("-o must name a folder for several FILEs or a folder, and " + options.output + " is not one");
        plan->dir = options.output;
        std::error_code ec;
        std::filesystem::create_directories(plan->dir, ec);
        if (ec || !IsDirectory(plan->dir)) {
            std::fprintf(stderr, "%s: cannot create the folder %s: %s\n", me.c_str(), plan->dir.c_str(),
                         ec ? ec.message().c_str() : "it is not a folder");
            return kExitOutput;
        }
    } else {
        if (SameFile(options.output, files[0])) return usage("the output " + options.output + " is the input");
        plan->jobs.push_back(Job{files[0], options.output});
    }
    if (!plan->dir.empty()) {
        struct stat out {};
        std::set<std::pair<dev_t, ino_t>> skip;
        if (::stat(plan->dir.c_str(), &out) == 0) skip.insert({out.st_dev, out.st_ino});
        std::vector<NamedInput> inputs;
        std::vector<Job> others;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string& f = files[i];
            if (!isFolder[i]) {
                NamedInput in{f, ""};
                if (found[i]) {
                    in.identified = true;
                    in.device = looked[i].st_dev;
                    in.inode = looked[i].st_ino;
                }
                inputs.push_back(std::move(in));
                continue;
            }
            FolderContents found = WalkFolder(f, options.followLinks, skip);
            inputs.insert(inputs.end(), found.documents.begin(), found.documents.end());
            for (auto& o : found.others) {
                Job j{std::move(o), ""};
                j.fate = Fate::Ignored;
                j.message = "not an Ichitaro 5/6 document";
                others.push_back(std::move(j));
            }
            for (auto& [folder, why] : found.unreadable) {
                std::fprintf(stderr, "%s: %s: the folder cannot be read: %s\n", me.c_str(), folder.c_str(),
                             why.c_str());
                Job j{folder, ""};
                j.fate = Fate::Failed;
                j.status = kExitBadInput;
                j.brief = "the folder cannot be read";
                j.message = "the folder cannot be read: " + why;
                others.push_back(std::move(j));
            }
        }
        std::vector<char> plain;
        const std::vector<std::string> targets = AssignOutputNames(inputs, plan->dir, format.extension, &plain);
        for (size_t i = 0; i < inputs.size(); ++i) {
            plan->jobs.push_back(Job{inputs[i].path, targets[i]});
            plan->jobs.back().targetPlain = plain[i] != 0;
        }
        plan->jobs.insert(plan->jobs.end(), std::make_move_iterator(others.begin()),
                          std::make_move_iterator(others.end()));
    }
    if (options.skipExisting)
        ParallelFor(plan->jobs.size(), [&](size_t i) {
            Job& j = plan->jobs[i];
            if (j.fate == Fate::Pending && !j.target.empty() && IsUpToDate(j.file, j.target)) {
                j.fate = Fate::UpToDate;
                j.message = "the output is newer than the input";
            }
        });
    return -1;
}

// --manifest: one JSON line per input, written as each one's fate is
// known, so that even a run that was killed leaves its account so far.
class Manifest {
public:
    bool Open(const std::string& path, std::string* error) {
        if (path.empty()) return true;
        out_ = std::fopen(path.c_str(), "we");
        if (out_ == nullptr) *error = "cannot write the manifest " + path + ": " + std::strerror(errno);
        return out_ != nullptr;
    }
    ~Manifest() {
        if (out_ != nullptr) std::fclose(out_);
    }
    // Whether lines are written at all: what only they report (a
    // document's message, its output's size) is worked out only then.
    bool wanted() const { return out_ != nullptr; }
    void Write(const Job& j) {
        if (out_ == nullptr) return;
        const bool ran = j.fate == Fate::Converted || j.fate == Fate::Failed || j.fate == Fate::Stopped;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", j.seconds);
        std::string line = "{\"input\": " + JsonString(j.file) +
                           ", \"output\": " + (j.target.empty() ? "null" : JsonString(j.target)) + ", \"status\": \"" +
                           FateName(j.fate) + "\"" +
                           ", \"exit\": " + (ran || j.fate == Fate::UpToDate ? std::to_string(j.status) : "null") +
                           ", \"message\": " + JsonString(j.message) +
                           ", \"bytes\": " + (j.bytes >= 0 ? std::to_string(j.bytes) : "null") +
                           ", \"seconds\": " + (ran ? seconds : "null") + "}\n";
        std::fputs(line.c_str(), out_);
        std::fflush(out_);
    }

private:
    std::FILE* out_ = nullptr;
};

// Runs the pending jobs, jobs at a time, until all are done or a signal
// interrupts the run; returns that signal or 0.
int RunJobs(const OutputFormat& format, const ConvertOptions& options, const std::string& me, Plan& plan,
            Manifest& manifest) {
    std::vector<size_t> order;
    for (size_t i = 0; i < plan.jobs.size(); ++i)
        if (plan.jobs[i].fate == Fate::Pending) order.push_back(i);
    // In a batch the children's diagnostics are collected and printed
    // whole, so the progress line and the messages of parallel documents
    // do not mix.
    const bool batch = !plan.single;
    // What every worker needs, made once here and inherited: the filter
    // library stays mapped (a worker's own load of it is then a look-up).
    std::unique_ptr<host::FilterLibrary> preloaded;
    if (batch) {
        std::string ignored;  // a child that cannot load it says so itself
        preloaded =
            host::FilterLibrary::Load(options.filterPath.empty() ? DefaultFilterPath() : options.filterPath, &ignored);
    }
    // A batch goes to long-lived workers. One document is converted in
    // this process, guarded (tools/conversion_guard.h): a child's fork,
    // exit and wait would cost more than a tiny document's conversion.
    // With a manifest it has a child of its own, which writes straight to
    // standard output where that is its output: the manifest's line for a
    // conversion that crashed, hung or was interrupted is written after
    // its end, which a signal handler cannot do.
    const bool here = plan.single && options.manifest.empty();
    ChildPool pool(options.timeout, false);
    // The end of the conversion done here, when it returned.
    std::vector<std::pair<size_t, ChildOutcome>> endedHere;
    // A worker's output is synced and named here, in groups, on threads
    // of their own, while the worker converts its next document.
    std::unique_ptr<CommitPool> commits;
    if (batch) commits = std::make_unique<CommitPool>(std::clamp<size_t>(options.jobs, 4, 8));
    const size_t maxUnsynced = MaxUnsynced(options.jobs);
    auto unsynced = [&] { return commits ? commits->pending() : 0; };
    WorkerPool workers(
        options.jobs, options.timeout,
        [&format, &options, &me](const std::string& file, const std::string& target, bool targetLookedAt) {
            // In the worker: the output written under its temporary
            // name, for this process to sync and name once it takes it.
            OutputFile out;
            std::string error;
            WorkResult result;
            if (!out.Create(target, &error, targetLookedAt)) {
                std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), file.c_str(), error.c_str());
                result.status = kExitOutput;
                return result;
            }
            result.status = ConvertDocument(format, options, file, out.stream());
            if (!OutputKept(result.status)) return result;  // out removes the file
            result.output = out.Release(&result.temporary);
            return result;
        });
    // A worker's copies of the outputs being synced would keep them open
    // and locked; the threads wait while one is forked.
    if (commits)
        workers.SetForkHooks(
            {[&] { commits->PauseForFork(); }, [&] { commits->ResumeAfterFork(); }, [&] { commits->CloseInChild(); }});
    auto running = [&] { return batch ? workers.busy() : pool.running(); };
    Progress progress(batch && ::isatty(STDERR_FILENO), format.command, order.size());
    std::vector<std::unique_ptr<OutputFile>> temps(plan.jobs.size());
    size_t next = 0, done = 0, failed = 0;
    auto finish = [&](Job& j, Fate fate, int status, const std::string& brief) {
        j.fate = fate;
        j.status = status;
        if (fate == Fate::Failed) j.brief = brief.empty() ? StatusBrief(status) : brief;
        if (j.message.empty() && fate == Fate::Failed) j.message = j.brief;
        if (j.started != Clock::time_point{})
            j.seconds = std::chrono::duration<double>(Clock::now() - j.started).count();
        struct stat st {};
        if (manifest.wanted() && fate == Fate::Converted && !j.target.empty() && ::stat(j.target.c_str(), &st) == 0)
            j.bytes = static_cast<int64_t>(st.st_size);
        manifest.Write(j);
        ++done;
        if (fate == Fate::Failed) ++failed;
    };
    std::vector<int> answeredStatus(batch ? plan.jobs.size() : 0);  // of the outputs being synced
    // An output comes back from the commits durable under its name, its
    // folder synced, or removed: only then is it reported.
    auto collect = [&] {
        for (CommitPool::Done& d : commits->Collect()) {
            Job& j = plan.jobs[d.tag];
            const int status = answeredStatus[d.tag];
            if (d.named) {
                finish(j, status == kExitOk ? Fate::Converted : Fate::Failed, status, "");
                continue;
            }
            progress.Clear();
            std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), j.file.c_str(), d.error.c_str());
            j.message = d.error;
            finish(j, Fate::Failed, kExitOutput, "");
        }
    };
    std::filesystem::path madeFolder;  // the last folder made below the output folder
    while ((next < order.size() || running() > 0 || unsynced() > 0) && InterruptingSignal() == 0) {
        // A worker may hold documents behind the one it is on, unless so
        // few are left that another worker would stand idle meanwhile.
        auto room = [&] {
            return batch ? workers.CanTake(order.size() - next > options.jobs * WorkerPool::kDocumentsInHand)
                         : running() < options.jobs;
        };
        while (next < order.size() && room() && unsynced() < maxUnsynced && InterruptingSignal() == 0) {
            const size_t i = order[next++];
            Job& j = plan.jobs[i];
            std::FILE* out = stdout;
            j.started = Clock::now();
            if (!j.target.empty()) {
                std::string error;
                const std::filesystem::path parent = std::filesystem::path(j.target).parent_path();
                std::error_code ec;
                // Folders below the output folder, for documents found in
                // folders; the folder of a single -o FILE must exist.
                if (!plan.dir.empty() && !parent.empty() && parent != madeFolder) {
                    std::filesystem::create_directories(parent, ec);
                    if (!ec) madeFolder = parent;
                }
                if (ec) error = "cannot create the folder " + parent.string() + ": " + ec.message();
                if (error.empty() && batch) {
                    commits->ExpectOutput(j.target);
                    workers.Hand(i, j.file, j.target, j.targetPlain);
                    continue;
                }
                temps[i] = std::make_unique<OutputFile>();
                if (!error.empty() || !temps[i]->Create(j.target, &error)) {
                    progress.Clear();
                    std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), j.file.c_str(), error.c_str());
                    j.message = error;
                    finish(j, Fate::Failed, kExitOutput, "");
                    continue;
                }
                out = temps[i]->stream();
            }
            const std::string file = j.file;
            if (here) {
                GuardedEnds ends;
                ends.timeout = options.timeout;
                ends.timeLimitMessage =
                    me + ": " + file + ": " + TimeLimitReason(options.timeout) + " (see --timeout)\n";
                ends.temporary = temps[i] ? temps[i]->temporaryPath() : "";
                ends.toStandardOutput = j.target.empty();
                ends.crashMessage = [&](int sig) { return me + ": " + file + ": " + CrashReason(sig) + "\n"; };
                ends.interruptionMessage = [&](int sig) { return InterruptedLine(me, j, sig); };
                ends.unfinishedMessage = me + ": " + file + ": " + kUnfinishedReason + "\n";
                const std::optional<int> status =
                    RunGuarded(ends, [&] { return ConvertDocument(format, options, file, out); });
                if (status) {
                    ChildOutcome o;
                    o.kind = ChildOutcome::Kind::Exited;
                    o.code = *status;
                    endedHere.emplace_back(i, std::move(o));
                }
                continue;
            }
            pool.Start(i, [&format, &options, file, out] { return ConvertDocument(format, options, file, out); });
        }
        progress.Show(done, failed, next > 0 ? plan.jobs[order[next - 1]].file : "");
        // A group of outputs waits for more only while workers convert.
        if (commits) commits->ExpectMore(running() > 0);
        for (auto& [i, outcome] :
             batch  ? workers.Wait(Clock::time_point::max(), unsynced() > 0 ? commits->descriptor() : -1)
             : here ? std::exchange(endedHere, {})
                    : pool.Wait()) {
            progress.Clear();
            Job& j = plan.jobs[i];
            if (outcome.began != Clock::time_point{}) j.started = outcome.began;
            if (!outcome.diagnostics.empty()) {
                std::fwrite(outcome.diagnostics.data(), 1, outcome.diagnostics.size(), stderr);
                if (outcome.diagnostics.back() != '\n') std::fputc('\n', stderr);
                if (manifest.wanted()) j.message = MessageOf(outcome.diagnostics, me, j.file);
            }
            // A worker whose process ended in the middle of a document
            // (the filter called exit) left it unfinished, whatever status
            // it ended with.
            if (batch && outcome.kind == ChildOutcome::Kind::Exited && !outcome.answered && OutputKept(outcome.code)) {
                std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), j.file.c_str(), kUnfinishedReason);
                j.message = kUnfinishedReason;
                outcome.code = kExitInternal;
            }
            switch (outcome.kind) {
                case ChildOutcome::Kind::Exited:
                    if (OutputKept(outcome.code)) {
                        std::string error;
                        if (batch) {
                            // The worker's output gets synced and named; one
                            // it wrote directly is complete as it is.
                            if (outcome.output >= 0) {
                                answeredStatus[i] = outcome.code;
                                commits->Add(i, j.target, outcome.temporary, outcome.output);
                            } else if (!outcome.temporary.empty()) {
                                // Written under a temporary name, but its
                                // descriptor never arrived: one of the two
                                // processes had no room for another.
                                error = "cannot write " + j.target + ": " + std::strerror(EMFILE);
                                std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), j.file.c_str(), error.c_str());
                                j.message = error;
                                finish(j, Fate::Failed, kExitOutput, "");
                                // The worker, done with it, may still hold
                                // its lock for a moment: removed by name.
                                if (IsTemporaryOutputName(std::filesystem::path(outcome.temporary).filename()))
                                    ::unlink(outcome.temporary.c_str());
                            } else {
                                finish(j, outcome.code == kExitOk ? Fate::Converted : Fate::Failed, outcome.code, "");
                            }
                        } else if (temps[i] && !temps[i]->Commit(&error)) {
                            std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), j.file.c_str(), error.c_str());
                            j.message = error;
                            finish(j, Fate::Failed, kExitOutput, "");
                        } else if (outcome.code != kExitOk) {
                            finish(j, Fate::Failed, outcome.code, "");
                        } else {
                            finish(j, Fate::Converted, kExitOk, "");
                        }
                    } else {
                        finish(j, Fate::Failed, outcome.code, "");
                    }
                    break;
                case ChildOutcome::Kind::Signalled:
                    // Ctrl-C reaches the children as well as this process:
                    // they were stopped, not crashed.
                    if (InterruptingSignal() != 0) {
                        j.fate = Fate::Stopped;
                        break;
                    }
                    // A reader that stopped reading (ich6 text FILE | head)
                    // is no crash: the output simply ends there.
                    if (outcome.code == SIGPIPE && j.target.empty()) {
                        finish(j, Fate::Failed, kExitOutput, "");
                        break;
                    }
                    j.message = CrashReason(outcome.code);
                    std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), j.file.c_str(), j.message.c_str());
                    finish(j, Fate::Failed, kExitInternal, "crashed (signal " + std::to_string(outcome.code) + ")");
                    break;
                case ChildOutcome::Kind::TimedOut:
                    j.message = TimeLimitReason(options.timeout);
                    std::fprintf(stderr, "%s: %s: %s (see --timeout)\n", me.c_str(), j.file.c_str(), j.message.c_str());
                    finish(j, Fate::Failed, kExitTimeLimit, "stopped after " + SecondsText(options.timeout));
                    break;
                case ChildOutcome::Kind::NotStarted:
                    std::fprintf(stderr, "%s: %s: %s\n", me.c_str(), j.file.c_str(), outcome.startError.c_str());
                    j.message = outcome.startError;
                    finish(j, Fate::Failed, kExitInternal, "");
                    break;
            }
            if (temps[i]) temps[i]->Abandon();  // nothing left after a commit
            // A worker that did not end the document itself left its
            // temporary output behind.
            if (batch && !outcome.answered) RemoveLeftoversOf(j.target);
        }
        if (commits) collect();
    }
    // Also when interrupted: these are complete, or soon will be.
    if (commits) {
        commits->WaitForAll();
        collect();
    }
    progress.Clear();
    const int sig = InterruptingSignal();
    if (sig == 0) return 0;
    // Every child is gone before its temporary file is removed, so none
    // can write after the removal.
    if (batch) {
        const WorkerPool::Stopped stopped = workers.StopAll();
        for (size_t i : stopped.on) plan.jobs[i].fate = Fate::Stopped;
        // Not started as far as this process knows; one may have begun
        // its output in the moment before the end.
        for (size_t i : stopped.waiting) RemoveLeftoversOf(plan.jobs[i].target);
    } else {
        for (size_t i : pool.StopAll()) plan.jobs[i].fate = Fate::Stopped;
    }
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        Job& j = plan.jobs[i];
        if (temps[i]) temps[i]->Abandon();
        if (j.fate == Fate::Stopped && batch) RemoveLeftoversOf(j.target);
        if (j.fate == Fate::Stopped) {
            j.status = InterruptedStatus(sig);
            j.message = "stopped by " + SignalName(sig);
            if (j.started != Clock::time_point{})
                j.seconds = std::chrono::duration<double>(Clock::now() - j.started).count();
            manifest.Write(j);
        } else if (j.fate == Fate::Pending) {
            j.fate = Fate::NotStarted;
            j.message = "not started: the run was interrupted by " + SignalName(sig);
            manifest.Write(j);
        }
    }
    return sig;
}

size_t CountFate(const Plan& plan, Fate f) {
    return static_cast<size_t>(
        std::count_if(plan.jobs.begin(), plan.jobs.end(), [f](const Job& j) { return j.fate == f; }));
}

// The last lines of a run, and its exit status.
int Summarise(const std::string& me, const Plan& plan, int sig) {
    if (plan.single) {
        const Job& j = plan.jobs[0];
        if (sig == 0) return j.fate == Fate::UpToDate ? kExitOk : j.status;
        std::fputs(InterruptedLine(me, j, sig).c_str(), stderr);
        return InterruptedStatus(sig);
    }
    const size_t documents = plan.jobs.size() - CountFate(plan, Fate::Ignored);
    const size_t failed = CountFate(plan, Fate::Failed), upToDate = CountFate(plan, Fate::UpToDate);
    const size_t stopped = CountFate(plan, Fate::Stopped), notStarted = CountFate(plan, Fate::NotStarted);
    const size_t ignored = CountFate(plan, Fate::Ignored);
    std::string line = std::to_string(documents) + (documents == 1 ? " document: " : " documents: ") +
                       std::to_string(CountFate(plan, Fate::Converted)) + " converted into " + plan.dir + ", " +
                       std::to_string(failed) + " failed";
    if (upToDate != 0) line += ", " + std::to_string(upToDate) + " up to date";
    if (sig != 0) line += ", " + std::to_string(stopped) + " stopped, " + std::to_string(notStarted) + " not started";
    if (ignored != 0)
        line += "; " + std::to_string(ignored) + (ignored == 1 ? " other file" : " other files") + " skipped";
    if (sig != 0) std::fprintf(stderr, "%s: interrupted by %s\n", me.c_str(), SignalName(sig).c_str());
    std::fprintf(stderr, "%s: %s\n", me.c_str(), line.c_str());
    for (const Job& j : plan.jobs) {
        if (j.fate == Fate::Failed) std::fprintf(stderr, "  %s: %s\n", j.file.c_str(), j.brief.c_str());
        if (j.fate == Fate::Stopped)
            std::fprintf(stderr, "  %s: stopped by %s\n", j.file.c_str(), SignalName(sig).c_str());
    }
    if (sig != 0) return InterruptedStatus(sig);
    return failed == 0 ? kExitOk : kExitSomeFailed;
}

}  // namespace

std::string MessageOf(const std::string& diagnostics, const std::string& me, const std::string& file) {
    const std::string prefix = me + ": " + file + ": ";
    std::string out, line;
    std::istringstream in(diagnostics);
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
        if (line.empty()) continue;
        out += (out.empty() ? "" : "; ") + line;
    }
    return out;
}

std::optional<ChildOutcome> RunInChild(std::chrono::milliseconds timeout, std::function<int()> work) {
    ChildPool pool(timeout, true);
    pool.Start(0, std::move(work));
    for (auto& [tag, outcome] : pool.Wait()) {
        (void)tag;
        return std::move(outcome);
    }
    return std::nullopt;
}

int RunConverter(const OutputFormat& format, const std::vector<std::string>& args) {
    const std::string me = std::string("ich6 ") + format.command;
    CommandSyntax syntax{format.command,
                         [&format](std::FILE* out) {
                             format.help(out);
                             PrintConverterOptionsHelp(out);
                         },
                         true,
                         true,
                         {}};
    if (format.bodyOnlyOption) syntax.switches.push_back({"--body-only", &ConvertOptions::bodyOnly});
    ConvertOptions options;
    std::vector<std::string> files;
    if (const int status = ParseCommandLine(syntax, args, &options, &files); status >= 0) return status;
    // From here on an interruption is caught, so that it ends the run
    // cleanly: while standard input is read, while documents are converted.
    const InterruptionWatch watch;
    if (const int status = TakeStandardInputOf(format.command, files); status >= 0) return status;
    Plan plan;
    if (const int status = MakePlan(format, options, files, me, &plan); status >= 0) return status;
    // What a killed earlier run left where this one writes goes first.
    if (!plan.dir.empty()) {
        std::set<std::string> folders{plan.dir};
        for (const Job& j : plan.jobs)
            if (!j.target.empty()) folders.insert(FolderOf(j.target));
        for (const std::string& folder : folders) SweepTemporaryOutputs(folder);
    }
    Manifest manifest;
    if (std::string error; !manifest.Open(options.manifest, &error)) {
        std::fprintf(stderr, "%s: %s\n", me.c_str(), error.c_str());
        return kExitOutput;
    }
    for (const Job& j : plan.jobs)
        if (j.fate != Fate::Pending) manifest.Write(j);
    const int sig = RunJobs(format, options, me, plan, manifest);
    return Summarise(me, plan, sig);
}

}  // namespace ich6::tools
