// An output file that appears only when it is complete: written under a
// temporary name in the target's own directory and renamed over the target
// at Commit. Abandoned (never committed) output is removed, so a failed
// conversion leaves no partial file behind. A target that exists and is not
// a regular file (a terminal, a pipe, /dev/null) is written directly: it
// cannot be replaced, and must not be.
#ifndef ICH6_TOOLS_OUTPUT_FILE_H
#define ICH6_TOOLS_OUTPUT_FILE_H

#include <sys/types.h>

#include <chrono>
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
    // The system calls Commit (and CommitPool) makes; tests give ones that
    // fail.
    struct SystemCalls {
        int (*fsync)(int fd);
        int (*rename)(const char* from, const char* to);
        int (*syncfs)(int fd);
    };
    static SystemCalls RealSystemCalls();

    OutputFile() : calls_(RealSystemCalls()) {}
    explicit OutputFile(const SystemCalls& calls) : calls_(calls) {}
    ~OutputFile() { Abandon(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target`; false and *error on
    // failure. targetLookedAt: the caller has seen that the target is a
    // regular file or absent, so it is not looked up again. (A batch looks
    // at all its targets before it starts; a look-up of a name its folder
    // does not hold waits for every file being created there.)
    bool Create(const std::string& target, std::string* error, bool targetLookedAt = false);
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
// released unsynced (OutputFile::Release), in groups: a group is every
// output waiting (at most kLargestGroup), its bytes made durable with one
// syncfs per file system, then each renamed over its target, then each
// folder that received one synced once; only then does the group come
// back, so that a name never holds a partial file and nothing is reported
// that a power loss could take away. A sync of each file costs the disk a
// journal commit per file, whatever the number of threads; one syncfs for
// a group costs one, and a worker takes its next document meanwhile.
// Outputs come back in the order they were added. Fork only between
// PauseForFork and ResumeAfterFork: no thread is then inside a step that a
// child would see half done, and the child closes the outputs' (and the
// file systems') descriptors with CloseInChild, so that none stays open
// (or locked) in it.
class CommitPool {
public:
    struct Done {
        size_t tag;
        bool named;         // durable under its target's name; else removed
        std::string error;  // why not, as OutputFile::Commit says it
    };
    // The most outputs one group takes: a syncfs costs a part that does
    // not depend on the files (the journal's commit, the disk's cache
    // flush) and one that grows with their bytes, so larger groups pay
    // until the bytes dominate; each output waiting holds a descriptor.
    static constexpr size_t kLargestGroup = 256;
    // A group waits for more outputs while more are on their way (see
    // ExpectMore), until its first output has waited this long: the disk's
    // cost per sync is large, so fewer, larger groups get more done; beyond
    // about this long the groups stop growing (kLargestGroup) and an output
    // would only wait longer to be reported.
    static constexpr std::chrono::milliseconds kGatherFor{20};
    // Groups smaller than this are synced file by file, on the threads at
    // once: for one to three files that costs no more than a syncfs on this
    // kind of disk, and it does not wait for whatever else (other
    // processes' files) is dirty on the same file system.
    static constexpr size_t kSmallestSharedSync = 4;

    CommitPool(size_t threads, const OutputFile::SystemCalls& calls = OutputFile::RealSystemCalls());
    // Removes the outputs not yet started; waits for the group under way.
    ~CommitPool();
    CommitPool(const CommitPool&) = delete;
    CommitPool& operator=(const CommitPool&) = delete;

    // An output of target is about to be written: opens, once per file
    // system, the descriptor its syncfs goes through. A syncfs reports only
    // the write errors that came after its descriptor was opened, so this
    // comes before the output's first byte; an output on a file system
    // nobody announced is synced by itself.
    void ExpectOutput(const std::string& target);
    // Whether more outputs are on their way (a worker is converting): if
    // not, the group being gathered is synced at once. WaitForAll also
    // stops the gathering.
    void ExpectMore(bool more);
    // Takes over fd, a descriptor of temporary (a temporary output of
    // target, written in full), to sync and name it.
    void Add(size_t tag, const std::string& target, const std::string& temporary, int fd);
    // Added and not yet collected.
    size_t pending() const;
    // Readable, for poll(), once an output is done.
    int descriptor() const { return wake_; }
    // The outputs done (named and their folder synced, or failed), from
    // the first added on up to the first not yet done.
    std::vector<Done> Collect();
    // Waits until every output added is done.
    void WaitForAll();

    void PauseForFork();
    void ResumeAfterFork();
    void CloseInChild();

private:
    enum class State { Queued, Grouped, Done };
    struct Item {
        size_t tag = 0;
        std::string target, temporary, folder;
        int fd = -1;
        dev_t device = 0;
        std::chrono::steady_clock::time_point added;
        State state = State::Queued;
        bool byItself = false;  // synced with fsync, not with its file system
        int syncErr = -1;       // -1: not yet synced; 0: synced; else errno
        int nameErr = -1;       // the same for its rename
        bool named = false;
        std::string error;
    };
    struct FileSystem {
        dev_t device;
        int fd;
    };
    void Run();
    // Commits the outputs queued, up to kLargestGroup, as one group; lock
    // is held on entry and on return.
    void CommitGroup(std::unique_lock<std::mutex>& lock);
    // Syncs one file of group waiting for a sync of its own; lock held.
    void SyncOneFile(std::unique_lock<std::mutex>& lock);

    OutputFile::SystemCalls calls_;
    int wake_ = -1;  // an eventfd
    mutable std::mutex mutex_;
    std::condition_variable work_, done_;
    std::condition_variable gather_;  // the leader, while a group gathers
    std::deque<Item> items_;          // in the order added, until collected
    std::deque<Item*> queued_;        // not yet in a group
    std::deque<Item*> byItself_;      // of the group under way, waiting for a thread to fsync them
    size_t unsyncedOfGroup_ = 0;      // of those, not yet synced
    bool leading_ = false;            // a thread is syncing and naming a group
    bool more_ = true;                // ExpectMore
    bool stopping_ = false;
    size_t started_ = 0;  // threads running
    size_t threadCount_ = 0;
    std::vector<FileSystem> fileSystems_;
    std::string lastExpected_;  // the folder ExpectOutput saw last
    std::unique_lock<std::mutex> paused_{mutex_, std::defer_lock};
    std::vector<std::thread> threads_;
};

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
