// Output files: synced before they get their name, nothing left behind when
// any step of the commit fails, and the sweep of what a killed run left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
        return {&RecordingFsync, &RecordingRename, &::syncfs};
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

// The batch's outputs, synced and named in groups on threads: what each
// thread asks of the system is recorded, and a sync can be held back or
// made to fail, by the temporary file's name (a file's own sync) or for
// all of them (a syncfs, a folder's sync).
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
        holdAll_ = holdSyncfs_ = holdFirstFolder_ = failSyncfs_ = false;
        folderHeld_ = false;
        testDir_ = dir_;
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
        struct stat st {};
        ::fstat(fd, &st);
        std::unique_lock<std::mutex> lock(mutex_);
        if (S_ISDIR(st.st_mode)) {
            log_.push_back("fsync folder");
            changed_.notify_all();
            if (holdFirstFolder_) {
                holdFirstFolder_ = false;
                folderHeld_ = true;
                changed_.wait(lock, [] { return !folderHeld_; });
            }
            return 0;
        }
        const std::string name = NameOf(fd);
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
        synced_[name] = st.st_size;
        return r;
    }
    // A syncfs covers every file of the file system, each with the size it
    // has when the syncfs starts.
    static int Syncfs(int fd) {
        std::map<std::string, off_t> covered;
        for (const auto& e : fs::directory_iterator(testDir_))
            if (IsTemporaryOutputName(e.path().filename().string()))
                covered[e.path().filename().string()] = static_cast<off_t>(e.file_size());
        std::unique_lock<std::mutex> lock(mutex_);
        log_.push_back("syncfs");
        changed_.notify_all();
        changed_.wait(lock, [] { return !holdAll_ && !holdSyncfs_; });
        if (failSyncfs_) {
            errno = EIO;
            return -1;
        }
        lock.unlock();
        const int r = ::syncfs(fd);
        lock.lock();
        for (const auto& [name, size] : covered) synced_[name] = size;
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
    static OutputFile::SystemCalls Calls() { return {&Fsync, &Rename, &Syncfs}; }
    static size_t Logged(const std::string& what) {
        return static_cast<size_t>(
            std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(what, 0) == 0; }));
    }
    // Waits (a while at most) until the log has `count` lines that start
    // with `what`.
    static bool AwaitLogged(const std::string& what, size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return Logged(what) >= count; });
    }
    static void Let(const std::string& temporary) {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(fs::path(temporary).filename().string());
        holdAll_ = false;
        changed_.notify_all();
    }
    static void Set(bool* flag, bool value) {
        const std::lock_guard<std::mutex> lock(mutex_);
        *flag = value;
        changed_.notify_all();
    }
    static std::string Base(const std::string& path) { return fs::path(path).filename().string(); }
    // Adds the outputs as one group: a first output, alone, is held in its
    // sync while the others are added, so that the next group takes them
    // all at once. The first one is then let go, or kept held when
    // holdFirst says so (let it go with Let).
    static void AddAsOneGroup(CommitPool& pool, const Written& first, const std::vector<Written>& group,
                              bool holdFirst = false) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held_.insert(Base(first.temporary));
        }
        pool.Add(0, first.target, first.temporary, first.fd);
        ASSERT_TRUE(AwaitLogged("fsync " + Base(first.temporary), 1));
        for (size_t i = 0; i < group.size(); ++i) pool.Add(i + 1, group[i].target, group[i].temporary, group[i].fd);
        if (!holdFirst) Let(first.temporary);
    }

    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline std::vector<std::string> log_;
    static inline std::map<std::string, off_t> synced_;  // whose sync has returned, and the size it saw
    static inline std::vector<std::string> early_;       // renamed before that
    static inline std::set<std::string> held_, failSync_, failRename_;
    static inline bool holdAll_ = false, holdSyncfs_ = false, failSyncfs_ = false;
    static inline bool holdFirstFolder_ = false, folderHeld_ = false;
    static inline fs::path testDir_;
};

// A lone output is synced by itself; the many that waited meanwhile are
// synced together, with one syncfs. Each name comes only after the sync
// that covered the whole file, and a group comes back only after its
// folder's sync: the first group's is held back, the later groups get
// their names and their folder's sync meanwhile, but come back only after
// the first, in the order the outputs were added.
TEST_F(CommitPoolTest, EachNameComesAfterItsGroupsSyncAndNothingComesBackBeforeItsFolders) {
    CommitPool pool(8, Calls());
    pool.ExpectOutput((dir_ / "any.txt").string());
    auto text = [](size_t i) { return std::string(100 + 37 * i, 'a' + i % 26); };
    std::vector<Written> outputs;
    for (size_t i = 0; i < 40; ++i) outputs.push_back(Write("d" + std::to_string(i) + ".txt", text(i)));
    Set(&holdFirstFolder_, true);
    AddAsOneGroup(pool, outputs[0], std::vector<Written>(outputs.begin() + 1, outputs.end()));
    ASSERT_TRUE(AwaitLogged("rename ", outputs.size()));
    // A later group is done once the descriptor is readable: it is not
    // handed back before the first.
    pollfd readable{pool.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 20000), 1);
    ASSERT_TRUE(AwaitLogged("fsync folder", 2));
    EXPECT_TRUE(pool.Collect().empty());
    EXPECT_EQ(pool.pending(), outputs.size());
    EXPECT_EQ(Read(outputs[0].target), text(0));  // named, and not yet reported
    Set(&folderHeld_, false);
    pool.WaitForAll();
    const std::vector<CommitPool::Done> done = pool.Collect();
    ASSERT_EQ(done.size(), outputs.size());
    std::set<std::string> names;
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].tag, i);
        EXPECT_TRUE(done[i].named) << done[i].error;
        EXPECT_EQ(Read(outputs[i].target), text(i));
        names.insert(Base(outputs[i].target));
    }
    EXPECT_EQ(pool.pending(), 0u);
    const std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(early_.empty()) << early_.size() << " renamed before their sync, first " << early_[0];
    // Every sync saw the whole file.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto s = synced_.find(Base(outputs[i].temporary));
        ASSERT_NE(s, synced_.end()) << i;
        EXPECT_EQ(s->second, static_cast<off_t>(text(i).size())) << i;
    }
    // The 39 waited together: one syncfs, none of them synced by itself.
    EXPECT_EQ(Logged("syncfs"), 1u);
    EXPECT_EQ(Logged("fsync .d"), 1u);
    EXPECT_EQ(Listing(), names);  // and no temporary file is left
}

// A sync or a rename that fails fails its own output only, with the
// message a commit gives; the file it would have replaced stays as it was.
// A syncfs that fails says nothing of which file it could not write: each
// file of its group is then synced by itself. An output in a folder nobody
// announced is synced by itself as well.
TEST_F(CommitPoolTest, AFailedSyncOrRenameFailsOnlyItsOutput) {
    struct Case {
        const char* name;
        bool announced, syncfsFails;
    };
    const Case cases[] = {{"syncfs fails", true, true}, {"not announced", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::ofstream(dir_ / "b.txt") << "old b";
        std::ofstream(dir_ / "c.txt") << "old c";
        CommitPool pool(4, Calls());
        if (c.announced) pool.ExpectOutput((dir_ / "a.txt").string());
        const Written first = Write("first.txt", "first");
        std::vector<Written> outputs = {Write("a.txt", "new a"), Write("b.txt", "new b"), Write("c.txt", "new c"),
                                        Write("d.txt", "new d")};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            failSync_.insert(Base(outputs[1].temporary));
            failRename_.insert(Base(outputs[2].temporary));
            failSyncfs_ = c.syncfsFails;
        }
        AddAsOneGroup(pool, first, outputs);
        pool.WaitForAll();
        const std::vector<CommitPool::Done> done = pool.Collect();
        ASSERT_EQ(done.size(), 5u);
        EXPECT_TRUE(done[0].named && done[1].named && done[4].named);
        EXPECT_FALSE(done[2].named);
        EXPECT_EQ(done[2].error, "cannot write " + outputs[1].target + ": " + std::strerror(EIO));
        EXPECT_FALSE(done[3].named);
        EXPECT_EQ(done[3].error, "cannot create " + outputs[2].target + ": " + std::strerror(EXDEV));
        EXPECT_EQ(Read(dir_ / "a.txt"), "new a");
        EXPECT_EQ(Read(dir_ / "b.txt"), "old b");
        EXPECT_EQ(Read(dir_ / "c.txt"), "old c");
        EXPECT_EQ(Read(dir_ / "d.txt"), "new d");
        EXPECT_EQ(Listing(), (std::set<std::string>{"first.txt", "a.txt", "b.txt", "c.txt", "d.txt"}));
        const std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_TRUE(early_.empty());
        EXPECT_EQ(Logged("syncfs"), c.announced ? 1u : 0u);
        for (const Written& w : outputs) EXPECT_EQ(Logged("fsync " + Base(w.temporary)), 1u) << w.target;
    }
}

// A pool that ends (the run was interrupted) in the middle of a group
// finishes that group, its folder's sync included, and removes the outputs
// still waiting: never a temporary file left, never a name on a file that
// was not synced.
TEST_F(CommitPoolTest, EndingFinishesTheGroupUnderWayAndRemovesTheRest) {
    const Written first = Write("first.txt", "first");
    std::vector<Written> group = {Write("a.txt", "new a"), Write("b.txt", "new b"), Write("c.txt", "new c"),
                                  Write("d.txt", "new d")};
    std::vector<Written> waiting = {Write("e.txt", "new e"), Write("f.txt", "new f")};
    Set(&holdSyncfs_, true);
    std::thread letGo;
    {
        CommitPool pool(2, Calls());
        pool.ExpectOutput(first.target);
        AddAsOneGroup(pool, first, group);
        ASSERT_TRUE(AwaitLogged("syncfs", 1));
        for (size_t i = 0; i < waiting.size(); ++i)
            pool.Add(10 + i, waiting[i].target, waiting[i].temporary, waiting[i].fd);
        EXPECT_TRUE(pool.Collect().size() <= 1);  // the first one at most
        // Let the syncfs under way go only once the pool, ending, has
        // removed the outputs that wait.
        letGo = std::thread([&] {
            for (int i = 0; i < 20000 && (fs::exists(waiting[0].temporary) || fs::exists(waiting[1].temporary)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Set(&holdSyncfs_, false);
        });
    }
    letGo.join();
    for (const Written& w : group) EXPECT_EQ(Read(w.target), "new " + fs::path(w.target).stem().string());
    EXPECT_EQ(Listing(), (std::set<std::string>{"first.txt", "a.txt", "b.txt", "c.txt", "d.txt"}));
    const std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(early_.empty());
    // The group's folder was synced after its last name, before the pool
    // was gone.
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), "fsync folder");
    EXPECT_EQ(Logged("rename "), 5u);
}

// A worker forked while outputs are being synced or wait for it holds
// none of them open (a copy of a descriptor would keep the file, and its
// lock, alive), nor the pool's own descriptors.
TEST_F(CommitPoolTest, AChildForkedInAPauseHasNoneOfThePoolsDescriptorsOpen) {
    std::vector<bool> before(1024);
    for (int fd = 0; fd < 1024; ++fd) before[fd] = ::fcntl(fd, F_GETFD) >= 0;
    const Written first = Write("first.txt", "first");
    std::vector<Written> group = {Write("a.txt", "new a"), Write("b.txt", "new b"), Write("c.txt", "new c"),
                                  Write("d.txt", "new d")};
    const Written waiting = Write("e.txt", "new e");
    Set(&holdSyncfs_, true);
    CommitPool pool(2, Calls());
    pool.ExpectOutput(first.target);
    AddAsOneGroup(pool, first, group);
    ASSERT_TRUE(AwaitLogged("syncfs", 1));
    pool.Add(5, waiting.target, waiting.temporary, waiting.fd);
    pool.PauseForFork();
    const pid_t pid = ::fork();
    if (pid == 0) {
        pool.CloseInChild();
        int open = 0;
        for (int fd = 0; fd < 1024; ++fd) open += !before[fd] && ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
        ::_exit(open);
    }
    pool.ResumeAfterFork();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptors still open in the child";
    for (const Written& w : group) EXPECT_GE(::fcntl(w.fd, F_GETFD), 0);  // and all of them here
    EXPECT_GE(::fcntl(waiting.fd, F_GETFD), 0);
    Set(&holdSyncfs_, false);
    pool.WaitForAll();
    EXPECT_EQ(pool.Collect().size(), 6u);
    EXPECT_EQ(Listing(), (std::set<std::string>{"first.txt", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
}

}  // namespace
