// Output files: synced before they get their name, nothing left behind when
// any step of the commit fails, and the sweep of what a killed run left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/output_file.h"

namespace {

namespace fs = std::filesystem;
using ich6::tools::CommitPool;
using ich6::tools::IsTemporaryOutputName;
using ich6::tools::OutputFile;
using ich6::tools::RemoveLeftoversOf;
using ich6::tools::SweepTemporaryOutputs;

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ich6_output_file_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        calls_.clear();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Touch(const std::string& name) { std::ofstream(dir_ / name) << "left over"; }

    // What the commit asked of the system, in order: "fsync FILE" with the
    // size the file had then, "fsync folder", "rename".
    static inline std::vector<std::string> calls_;
    static inline int failFsyncWith_ = 0, failRenameWith_ = 0;
    static int RecordingFsync(int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        calls_.push_back(S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file of " + std::to_string(st.st_size));
        if (failFsyncWith_ != 0 && !S_ISDIR(st.st_mode)) {
            errno = failFsyncWith_;
            return -1;
        }
        return ::fsync(fd);
    }
    static int RecordingRename(const char* from, const char* to) {
        calls_.push_back("rename");
        if (failRenameWith_ != 0) {
            errno = failRenameWith_;
            return -1;
        }
        return ::rename(from, to);
    }
    static OutputFile::SystemCalls Recording(int fsyncErrno, int renameErrno) {
        failFsyncWith_ = fsyncErrno;
        failRenameWith_ = renameErrno;
        return {&RecordingFsync, &RecordingRename};
    }
    fs::path dir_;
};

TEST_F(OutputFileTest, TheBytesAreSyncedBeforeTheNameAndTheFolderAfterIt) {
    OutputFile out(Recording(0, 0));
    std::string error;
    ASSERT_TRUE(out.Create((dir_ / "a.txt").string(), &error)) << error;
    std::fputs("twelve bytes", out.stream());  // still in the stdio buffer
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(calls_, (std::vector<std::string>{"fsync file of 12", "rename", "fsync folder"}));
    EXPECT_EQ(Read(dir_ / "a.txt"), "twelve bytes");
    EXPECT_EQ(Listing(), (std::set<std::string>{"a.txt"}));
}

TEST_F(OutputFileTest, AFailedSyncOrRenameLeavesNoFileAndKeepsTheOldOne) {
    struct Case {
        const char* name;
        int fsyncErrno, renameErrno;
        const char* reason;
    };
    const Case cases[] = {
        {"sync fails", EIO, 0, "cannot write"},
        {"rename fails", 0, EXDEV, "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_ / "a.txt") << "old";
        OutputFile out(Recording(c.fsyncErrno, c.renameErrno));
        std::string error;
        ASSERT_TRUE(out.Create((dir_ / "a.txt").string(), &error)) << error;
        std::fputs("new", out.stream());
        EXPECT_FALSE(out.Commit(&error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(c.fsyncErrno != 0 ? c.fsyncErrno : c.renameErrno)), std::string::npos)
            << error;
        EXPECT_EQ(Read(dir_ / "a.txt"), "old");
        EXPECT_EQ(Listing(), (std::set<std::string>{"a.txt"}));
        calls_.clear();
    }
}

// What a writer that died left of one target goes; another target's
// temporary file, and one still held by a live writer, stay.
TEST_F(OutputFileTest, LeftoversOfOneTargetAreRemoved) {
    Touch(".a.txt.ich6-tmp-AbC123");
    Touch(".a.txt.ich6-tmp-zzzzzz");
    Touch(".b.txt.ich6-tmp-AbC123");
    Touch("a.txt");
    OutputFile live;
    std::string error;
    ASSERT_TRUE(live.Create((dir_ / "a.txt").string(), &error)) << error;
    const std::string held = fs::path(live.temporaryPath()).filename().string();
    EXPECT_EQ(RemoveLeftoversOf((dir_ / "a.txt").string()), 2u);
    EXPECT_EQ(Listing(), (std::set<std::string>{".b.txt.ich6-tmp-AbC123", "a.txt", held}));
}

TEST_F(OutputFileTest, APipeWrittenDirectlyIsNotSynced) {
    const std::string fifo = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile out(Recording(EINVAL, 0));  // what fsync answers for a pipe
    std::string error;
    ASSERT_TRUE(out.Create(fifo, &error)) << error;
    std::fputs("through", out.stream());
    EXPECT_TRUE(out.Commit(&error)) << error;
    EXPECT_TRUE(calls_.empty());
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 7);
    EXPECT_STREQ(got, "through");
    ::close(reader);
}

TEST_F(OutputFileTest, TheSweepRemovesOnlyLeftoversOfTheExactPattern) {
    const std::vector<std::string> leftovers = {".a.txt.ich6-tmp-AbC123", ".b.html.ich6-tmp-zzzzzz",
                                                "..ich6-tmp-000000"};
    const std::vector<std::string> kept = {
        "a.txt",                       // an output
        "a.txt.ich6-tmp-AbC123",       // not hidden
        ".a.txt.ich6-tmp-AbC12",       // five characters
        ".a.txt.ich6-tmp-AbC1234",     // seven
        ".a.txt.ich6-tmp-AbC123.txt",  // something after the pattern
        ".a.txt.ich6-temp-AbC123",     // another mark
        ".hidden",
    };
    for (const auto& n : leftovers) {
        ASSERT_TRUE(IsTemporaryOutputName(n)) << n;
        Touch(n);
    }
    for (const auto& n : kept) {
        ASSERT_FALSE(IsTemporaryOutputName(n)) << n;
        Touch(n);
    }
    // Of the pattern but no file a run leaves: a folder and a link.
    fs::create_directory(dir_ / ".d.txt.ich6-tmp-folder");
    fs::create_symlink(dir_ / "a.txt", dir_ / ".l.txt.ich6-tmp-linkto");
    // And one that is being written right now.
    OutputFile live;
    std::string error;
    ASSERT_TRUE(live.Create((dir_ / "live.txt").string(), &error)) << error;
    const std::string liveName = fs::path(live.temporaryPath()).filename().string();
    ASSERT_TRUE(IsTemporaryOutputName(liveName)) << liveName;

    EXPECT_EQ(SweepTemporaryOutputs(dir_.string()), leftovers.size());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({".d.txt.ich6-tmp-folder", ".l.txt.ich6-tmp-linkto", liveName});
    EXPECT_EQ(Listing(), expected);
    // The live one still commits.
    std::fputs("done", live.stream());
    ASSERT_TRUE(live.Commit(&error)) << error;
    EXPECT_EQ(Read(dir_ / "live.txt"), "done");
    EXPECT_EQ(SweepTemporaryOutputs((dir_ / "missing").string()), 0u);
}

// The batch's outputs, synced and named on threads: what each thread asks
// of the system is recorded, and a sync can be held back or made to fail,
// by the temporary file's name.
class CommitPoolTest : public OutputFileTest {
protected:
    void SetUp() override {
        OutputFileTest::SetUp();
        const std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
        synced_.clear();
        early_.clear();
        held_.clear();
        failSync_.clear();
        failRename_.clear();
        holdAll_ = false;
    }
    struct Written {
        std::string target, temporary;
        int fd;
    };
    // An output as a worker hands it over: written in full, unsynced.
    Written Write(const std::string& name, const std::string& text) {
        OutputFile out;
        std::string error;
        Written w{(dir_ / name).string(), "", -1};
        EXPECT_TRUE(out.Create(w.target, &error)) << error;
        std::fputs(text.c_str(), out.stream());
        w.fd = out.Release(&w.temporary);
        EXPECT_GE(w.fd, 0);
        return w;
    }
    static std::string NameOf(int fd) {
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
        return n > 0 ? fs::path(std::string(path, static_cast<size_t>(n))).filename().string() : "";
    }
    static int Fsync(int fd) {
        const std::string name = NameOf(fd);
        struct stat st {};
        ::fstat(fd, &st);
        std::unique_lock<std::mutex> lock(mutex_);
        log_.push_back("fsync " + name + " of " + std::to_string(st.st_size));
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holdAll_ && held_.count(name) == 0; });
        if (failSync_.count(name) != 0) {
            errno = EIO;
            return -1;
        }
        lock.unlock();
        const int r = ::fsync(fd);
        lock.lock();
        synced_.insert(name);
        return r;
    }
    static int Rename(const char* from, const char* to) {
        const std::string name = fs::path(from).filename().string();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (synced_.count(name) == 0) early_.push_back(name);
        log_.push_back("rename " + name);
        changed_.notify_all();
        if (failRename_.count(name) != 0) {
            errno = EXDEV;
            return -1;
        }
        return ::rename(from, to);
    }
    static OutputFile::SystemCalls Calls() { return {&Fsync, &Rename}; }
    // Waits (a while at most) until the log has `count` lines that start
    // with `what`.
    static bool AwaitLogged(const std::string& what, size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<size_t>(std::count_if(
                       log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(what, 0) == 0; })) >= count;
        });
    }
    static void Let(const std::string& temporary) {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(fs::path(temporary).filename().string());
        holdAll_ = false;
        changed_.notify_all();
    }
    static std::string Base(const std::string& path) { return fs::path(path).filename().string(); }

    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline std::vector<std::string> log_;
    static inline std::set<std::string> synced_;    // whose fsync has returned
    static inline std::vector<std::string> early_;  // renamed before that
    static inline std::set<std::string> held_, failSync_, failRename_;
    static inline bool holdAll_ = false;
};

// Many outputs on several threads, the first one's sync held back: the
// others get their names meanwhile, each only after its sync, but come
// back only after the first, in the order they were added.
TEST_F(CommitPoolTest, EachNameComesAfterItsSyncAndTheOutputsComeBackInOrder) {
    std::vector<Written> outputs;
    for (size_t i = 0; i < 40; ++i)
        outputs.push_back(Write("d" + std::to_string(i) + ".txt", std::string(100 + 37 * i, 'a' + i % 26)));
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_.insert(Base(outputs[0].temporary));
    }
    CommitPool pool(8, Calls());
    for (size_t i = 0; i < outputs.size(); ++i) pool.Add(i, outputs[i].target, outputs[i].temporary, outputs[i].fd);
    ASSERT_TRUE(AwaitLogged("rename ", outputs.size() - 1));
    EXPECT_TRUE(pool.Collect().empty());
    EXPECT_EQ(pool.pending(), outputs.size());
    EXPECT_FALSE(fs::exists(outputs[0].target));
    Let(outputs[0].temporary);
    pool.WaitForAll();
    const std::vector<CommitPool::Done> done = pool.Collect();
    ASSERT_EQ(done.size(), outputs.size());
    std::set<std::string> names;
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].tag, i);
        EXPECT_TRUE(done[i].named) << done[i].error;
        EXPECT_EQ(Read(outputs[i].target), std::string(100 + 37 * i, 'a' + i % 26));
        names.insert(Base(outputs[i].target));
    }
    EXPECT_EQ(pool.pending(), 0u);
    const std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(early_.empty()) << early_.size() << " renamed before their sync, first " << early_[0];
    // Every sync saw the whole file.
    for (size_t i = 0; i < outputs.size(); ++i)
        EXPECT_NE(std::find(log_.begin(), log_.end(),
                            "fsync " + Base(outputs[i].temporary) + " of " + std::to_string(100 + 37 * i)),
                  log_.end())
            << i;
    EXPECT_EQ(Listing(), names);  // and no temporary file is left
}

// A sync or a rename that fails fails its own output only, with the
// message a commit gives; the file it would have replaced stays as it was.
TEST_F(CommitPoolTest, AFailedSyncOrRenameFailsOnlyItsOutput) {
    std::ofstream(dir_ / "b.txt") << "old b";
    std::ofstream(dir_ / "c.txt") << "old c";
    std::vector<Written> outputs = {Write("a.txt", "new a"), Write("b.txt", "new b"), Write("c.txt", "new c"),
                                    Write("d.txt", "new d")};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        failSync_.insert(Base(outputs[1].temporary));
        failRename_.insert(Base(outputs[2].temporary));
    }
    CommitPool pool(4, Calls());
    for (size_t i = 0; i < outputs.size(); ++i) pool.Add(i, outputs[i].target, outputs[i].temporary, outputs[i].fd);
    pool.WaitForAll();
    const std::vector<CommitPool::Done> done = pool.Collect();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_TRUE(done[0].named && done[3].named);
    EXPECT_FALSE(done[1].named);
    EXPECT_EQ(done[1].error, "cannot write " + outputs[1].target + ": " + std::strerror(EIO));
    EXPECT_FALSE(done[2].named);
    EXPECT_EQ(done[2].error, "cannot create " + outputs[2].target + ": " + std::strerror(EXDEV));
    EXPECT_EQ(Read(dir_ / "a.txt"), "new a");
    EXPECT_EQ(Read(dir_ / "b.txt"), "old b");
    EXPECT_EQ(Read(dir_ / "c.txt"), "old c");
    EXPECT_EQ(Read(dir_ / "d.txt"), "new d");
    EXPECT_EQ(Listing(), (std::set<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
}

// A pool that ends with outputs still to do finishes the one being synced
// and removes the others: never a temporary file left, never a name on a
// file that was not synced.
TEST_F(CommitPoolTest, EndingFinishesTheSyncUnderWayAndRemovesTheRest) {
    std::vector<Written> outputs = {Write("a.txt", "new a"), Write("b.txt", "new b"), Write("c.txt", "new c")};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        holdAll_ = true;
    }
    std::thread letGo;
    {
        CommitPool pool(1, Calls());
        for (size_t i = 0; i < outputs.size(); ++i) pool.Add(i, outputs[i].target, outputs[i].temporary, outputs[i].fd);
        ASSERT_TRUE(AwaitLogged("fsync ", 1));
        // Let the sync under way go only once the pool, ending, has
        // removed the others.
        letGo = std::thread([&] {
            for (int i = 0; i < 20000 && (fs::exists(outputs[1].temporary) || fs::exists(outputs[2].temporary)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Let(outputs[0].temporary);
        });
    }
    letGo.join();
    EXPECT_EQ(Read(dir_ / "a.txt"), "new a");
    EXPECT_EQ(Listing(), (std::set<std::string>{"a.txt"}));
    const std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(early_.empty());
}

// A worker forked while outputs are being synced holds none of them open
// (a copy of a descriptor would keep the file, and its lock, alive).
TEST_F(CommitPoolTest, AChildForkedInAPauseHasNoneOfTheOutputsOpen) {
    std::vector<Written> outputs = {Write("a.txt", "new a"), Write("b.txt", "new b"), Write("c.txt", "new c")};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        holdAll_ = true;
    }
    CommitPool pool(2, Calls());
    for (size_t i = 0; i < outputs.size(); ++i) pool.Add(i, outputs[i].target, outputs[i].temporary, outputs[i].fd);
    ASSERT_TRUE(AwaitLogged("fsync ", 2));
    pool.PauseForFork();
    const pid_t pid = ::fork();
    if (pid == 0) {
        pool.CloseInChild();
        int open = 0;
        for (const Written& w : outputs) open += ::fcntl(w.fd, F_GETFD) >= 0 ? 1 : 0;
        open += ::fcntl(pool.descriptor(), F_GETFD) >= 0 ? 1 : 0;
        ::_exit(open);
    }
    pool.ResumeAfterFork();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptors still open in the child";
    for (const Written& w : outputs) EXPECT_GE(::fcntl(w.fd, F_GETFD), 0);  // and all of them here
    Let(outputs[0].temporary);
    pool.WaitForAll();
    EXPECT_EQ(pool.Collect().size(), outputs.size());
    EXPECT_EQ(Listing(), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

}  // namespace
