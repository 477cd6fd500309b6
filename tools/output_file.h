// An output file that appears only when it is complete: written under a
// temporary name in the target's own directory and renamed over the target
// at Commit. Abandoned (never committed) output is removed, so a failed
// conversion leaves no partial file behind. A target that exists and is not
// a regular file (a terminal, a pipe, /dev/null) is written directly: it
// cannot be replaced, and must not be.
#ifndef ICH6_TOOLS_OUTPUT_FILE_H
#define ICH6_TOOLS_OUTPUT_FILE_H

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ich6::tools {

class OutputFile {
public:
    // The system calls Commit makes; tests give ones that fail.
    struct SystemCalls {
        int (*fsync)(int fd);
        int (*rename)(const char* from, const char* to);
    };
    static SystemCalls RealSystemCalls();

    OutputFile() : calls_(RealSystemCalls()) {}
    explicit OutputFile(const SystemCalls& calls) : calls_(calls) {}
    ~OutputFile() { Abandon(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target`; false and *error on failure.
    bool Create(const std::string& target, std::string* error);
    std::FILE* stream() const { return stream_; }
    const std::string& temporaryPath() const { return temporary_; }
    // Flushes, syncs to the disk, closes and renames onto the target, then
    // syncs the folder; false and *error when any of it but the folder's
    // sync fails (the temporary file is then removed).
    bool Commit(std::string* error);
    // Removes the temporary file; safe to call at any time.
    void Abandon();

    // Hands the temporary file over to another process: a descriptor of it
    // (which holds its lock), -1 for an output written directly, and its
    // name in *temporary; this object then forgets it.
    int Release(std::string* temporary);

private:
    SystemCalls calls_;
    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temporary_;  // empty when writing directly
};

// Names, on threads of its own, the outputs a batch's workers wrote and
// released unsynced (OutputFile::Release): each is synced, and only then
// renamed over its target, so that a name never holds a partial file, and
// a worker takes its next document while the disk is at it. The syncs of
// different files run at the same time, which a journal turns into fewer
// commits. Outputs come back in the order they were added; their folders
// are still to be synced (SyncFolderOf) before one is reported done.
// Fork only between PauseForFork and ResumeAfterFork: no thread is then
// inside a step that a child would see half done, and the child closes
// the outputs' descriptors with CloseInChild, so that none stays open (or
// locked) in it.
class CommitPool {
public:
    struct Done {
        size_t tag;
        bool named;         // synced and under its target's name; else removed
        std::string error;  // why not, as OutputFile::Commit says it
    };
    CommitPool(size_t threads, const OutputFile::SystemCalls& calls = OutputFile::RealSystemCalls());
    // Removes the outputs not yet started; waits for those being synced.
    ~CommitPool();
    CommitPool(const CommitPool&) = delete;
    CommitPool& operator=(const CommitPool&) = delete;

    // Takes over fd, a descriptor of temporary (a temporary output of
    // target, written in full), to sync and name it.
    void Add(size_t tag, const std::string& target, const std::string& temporary, int fd);
    // Added and not yet collected.
    size_t pending() const;
    // Readable, for poll(), once an output is done.
    int descriptor() const { return wake_; }
    // The outputs done, from the first added on up to the first not yet
    // done.
    std::vector<Done> Collect();
    // Waits until every output added is done.
    void WaitForAll();

    void PauseForFork();
    void ResumeAfterFork();
    void CloseInChild();

private:
    enum class State { Queued, Syncing, Done };
    struct Item {
        size_t tag;
        std::string target, temporary;
        int fd;
        State state = State::Queued;
        bool named = false;
        std::string error;
    };
    void Run();

    OutputFile::SystemCalls calls_;
    int wake_ = -1;  // an eventfd
    mutable std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Item> items_;    // in the order added, until collected
    std::deque<Item*> queued_;  // not yet started
    bool stopping_ = false;
    size_t started_ = 0;  // threads running
    std::unique_lock<std::mutex> paused_{mutex_, std::defer_lock};
    std::vector<std::thread> threads_;
};

// Syncs the folder that holds target, so that its name lasts.
void SyncFolderOf(const std::string& target);

// The temporary name used for `target`: a hidden name in the same folder
// that ends in ".ich6-tmp-" and six random characters. A caller that
// supervises a conversion removes leftovers of a killed writer with it.
bool IsTemporaryOutputName(const std::string& name);

// Removes from `folder` the temporary outputs an earlier run left when it
// was killed: regular files whose name IsTemporaryOutputName and that no
// live writer holds. Returns how many were removed.
size_t SweepTemporaryOutputs(const std::string& folder);

// The same for the temporary outputs of one target only: what a writer
// that died (a batch's worker that crashed or was stopped) left of it.
size_t RemoveLeftoversOf(const std::string& target);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_OUTPUT_FILE_H
