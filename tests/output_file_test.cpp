// Output files: synced before they get their name, nothing left behind when
// any step of the commit fails, and the sweep of what a killed run left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tools/output_file.h"

namespace {

namespace fs = std::filesystem;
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

// A batch syncs each folder once for many files: the commit then leaves
// the folder's sync out, and nothing else.
TEST_F(OutputFileTest, TheFolderSyncCanBeLeftToTheCaller) {
    OutputFile out(Recording(0, 0));
    std::string error;
    ASSERT_TRUE(out.Create((dir_ / "a.txt").string(), &error)) << error;
    std::fputs("new", out.stream());
    ASSERT_TRUE(out.Commit(&error, {.folderLater = true})) << error;
    EXPECT_EQ(calls_, (std::vector<std::string>{"fsync file of 3", "rename"}));
    EXPECT_EQ(Read(dir_ / "a.txt"), "new");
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

}  // namespace
