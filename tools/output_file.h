// An output file that appears only when it is complete: written under a
// temporary name in the target's own directory and renamed over the target
// at Commit. Abandoned (never committed) output is removed, so a failed
// conversion leaves no partial file behind. A target that exists and is not
// a regular file (a terminal, a pipe, /dev/null) is written directly: it
// cannot be replaced, and must not be.
#ifndef ICH6_TOOLS_OUTPUT_FILE_H
#define ICH6_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace ich6::tools {

// What OutputFile::Commit leaves to others: a batch's worker syncs the
// file it wrote itself (through its own descriptor of the same file), and
// the batch syncs each folder once for many files, before any of them is
// reported done.
struct CommitSteps {
    std::optional<int> syncedByWriter;  // 0: synced; an errno: that sync failed; none: Commit syncs
    bool folderLater = false;           // the caller calls SyncFolderOf(target) before it reports the file
};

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
    bool Commit(std::string* error, const CommitSteps& steps = {});
    // Removes the temporary file; safe to call at any time.
    void Abandon();

private:
    SystemCalls calls_;
    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temporary_;  // empty when writing directly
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

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_OUTPUT_FILE_H
