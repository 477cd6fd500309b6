// Interrupting the command: SIGINT, SIGTERM and SIGHUP in the middle of a
// batch of large documents stop it with 128 + the signal, leave only
// complete outputs (each what a conversion of its own gives) and no
// process; SIGKILL of the command itself still leaves no process writing;
// a single conversion leaves no file; standard input being read leaves no
// copy. The batches hold documents that hang the filter, so every signal
// is certain to come in the middle, and the tests wait for conditions, not
// for time.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_process.h"
#include "tools/output_file.h"
#include "writer/document.h"
#include "writer/random_document.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ich6::test::InterruptAndWait;
using ich6::test::NoProcessLeft;
using ich6::test::StartTool;
using ich6::test::WaitForExit;
using ich6::test::WaitUntil;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Interruption : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ich6::test::BecomeSubreaper();
        char tmpl[] = "/tmp/ich6-interrupt-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        inputs_ = tmpl;
        // Large documents, and between them ones that hang the filter, so
        // that with two at a time the batch can never finish by itself.
        for (int i = 1; i <= 6; ++i) {
            const std::string name = "big" + std::to_string(i) + ".jbw";
            ich6::writer::MakeRandomDocument({.seed = static_cast<uint64_t>(i), .approx_size = 1 << 20})
                .document.WriteFile((inputs_ / name).string());
            order_.push_back(name);
            if (i == 2 || i == 3) {
                const std::string hang = "hang" + std::to_string(i) + ".jbw";
                ich6::writer::Document d;
                d.text().Text("ICH6-TEST-HANG");
                d.WriteFile((inputs_ / hang).string());
                order_.push_back(hang);
            }
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(inputs_);
        order_.clear();  // made anew when the suite runs again (--gtest_repeat)
        reference_.clear();
    }
    void SetUp() override { ASSERT_TRUE(NoProcessLeft(0ms)) << "a process was left before the test"; }
    void TearDown() override {
        EXPECT_TRUE(NoProcessLeft(30s)) << "processes left behind";
        ich6::test::KillLeftovers();
        fs::remove_all(inputs_ / "out");
    }

    std::vector<std::string> BatchArgs(const fs::path& out) {
        std::vector<std::string> args = {
            "html", "--filter", ICH6_MISBEHAVING_FILTER_PATH, "--timeout", "0", "--jobs", "2", "-o", out.string()};
        for (const auto& name : order_) args.push_back((inputs_ / name).string());
        return args;
    }
    // What a conversion of its own makes of an input, once per input.
    const std::string& Reference(const std::string& name) {
        auto it = reference_.find(name);
        if (it != reference_.end()) return it->second;
        const fs::path out = inputs_ / "reference.html", err = inputs_ / "reference.err";
        const pid_t pid = StartTool({"html", (inputs_ / name).string()}, out.string(), err.string());
        EXPECT_EQ(WaitForExit(pid), 0) << ReadFile(err);
        return reference_[name] = ReadFile(out);
    }
    static std::set<std::string> Listing(const fs::path& d) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
        return names;
    }
    // A document that hangs the filter has started: its temporary output is
    // there, and it stays until the batch is stopped.
    static bool HasAHangingDocument(const fs::path& d) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(d, ec))
            if (e.path().filename().string().rfind(".hang", 0) == 0) return true;
        return false;
    }
    static bool HasAnOutput(const fs::path& d) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(d, ec))
            if (e.path().filename().string()[0] != '.') return true;
        return false;
    }
    // Every file is the complete output of its input.
    void ExpectOnlyCompleteOutputs(const fs::path& out, const std::set<std::string>& names) {
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            ASSERT_NE(name[0], '.') << "a temporary file was left";
            ASSERT_EQ(name.substr(0, 3), "big") << "a hanging document produced output";
            const std::string input = name.substr(0, name.size() - 5) + ".jbw";
            const std::string got = ReadFile(out / name);
            EXPECT_EQ(got.size(), Reference(input).size());
            EXPECT_TRUE(got == Reference(input));
        }
    }

    static inline fs::path inputs_;
    static inline std::vector<std::string> order_;
    static inline std::map<std::string, std::string> reference_;
};

TEST_F(Interruption, EachSignalStopsABatchCleanly) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path out = inputs_ / "out";
        fs::remove_all(out);
        const fs::path err = inputs_ / "batch.err";
        const pid_t pid = StartTool(BatchArgs(out), "/dev/null", err.string());
        ASSERT_GT(pid, 0);
        // Mid-batch: one output complete, and a document running that can
        // only end by the signal (with two at a time the batch may
        // otherwise be between documents at the moment of the signal).
        ASSERT_TRUE(WaitUntil([&] { return HasAnOutput(out) && HasAHangingDocument(out); }, 120s)) << ReadFile(err);
        EXPECT_EQ(InterruptAndWait(pid, sig), 128 + sig);
        ASSERT_TRUE(NoProcessLeft(30s));
        const std::set<std::string> names = Listing(out);
        EXPECT_FALSE(names.empty());
        ExpectOnlyCompleteOutputs(out, names);

        const std::string log = ReadFile(err);
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_NE(log.find("ich6 html: interrupted by " + name + "\n"), std::string::npos) << log;
        std::smatch m;
        const std::regex summary(
            "8 documents: (\\d+) converted into [^,]*, 0 failed, (\\d+) stopped, (\\d+) not started");
        ASSERT_TRUE(std::regex_search(log, m, summary)) << log;
        EXPECT_EQ(std::stoul(m[1]), names.size());
        EXPECT_EQ(std::stoul(m[1]) + std::stoul(m[2]) + std::stoul(m[3]), 8u);
        EXPECT_GE(std::stoul(m[2]), 1u);  // a hanging document, at least
        for (const char* hang : {"hang2.jbw", "hang3.jbw"}) {
            const bool stopped = log.find((inputs_ / hang).string() + ": stopped by " + name) != std::string::npos;
            const bool started = log.find((inputs_ / hang).string()) != std::string::npos;
            EXPECT_EQ(stopped, started) << log;
        }
    }
}

// A signal ignored when the command starts (nohup ignores SIGHUP) stays
// ignored, in the command and its children: the batch goes on, and the
// status says that SIGTERM, not SIGHUP, ended it.
TEST_F(Interruption, ASignalIgnoredFromTheStartStaysIgnored) {
    const fs::path out = inputs_ / "out";
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &before);
    const pid_t pid = StartTool(BatchArgs(out), "/dev/null", "/dev/null");
    ::sigaction(SIGHUP, &before, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return HasAnOutput(out); }, 120s));
    ::kill(pid, SIGHUP);
    EXPECT_EQ(InterruptAndWait(pid, SIGTERM), 143);
    ASSERT_TRUE(NoProcessLeft(30s));
    ExpectOnlyCompleteOutputs(out, Listing(out));
}

// Killed outright, the command cannot clean up; its children die with it
// (none goes on writing), and what is left is complete outputs and
// temporary files by their recognisable name only.
TEST_F(Interruption, ChildrenDieWithAKilledCommand) {
    const fs::path out = inputs_ / "out";
    const pid_t pid = StartTool(BatchArgs(out), "/dev/null", "/dev/null");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return HasAnOutput(out); }, 120s));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(WaitForExit(pid), 128 + SIGKILL);
    ASSERT_TRUE(NoProcessLeft(30s)) << "a child outlived the command";
    std::set<std::string> complete;
    for (const auto& name : Listing(out)) {
        if (name[0] == '.')
            EXPECT_TRUE(ich6::tools::IsTemporaryOutputName(name)) << name;
        else
            complete.insert(name);
    }
    EXPECT_FALSE(complete.empty());
    ExpectOnlyCompleteOutputs(out, complete);
}

// Whether the process has loaded the filter library at path: its
// conversion is under way.
bool HasLoaded(pid_t pid, const std::string& path) {
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(path) != std::string::npos;
}

// One document, stopped while it converts (the filter hangs): the status
// of the signal, the line that says what became of the output, nothing
// written, no file left beside -o. A signal ignored when the command
// started stays ignored.
TEST_F(Interruption, ASingleConversionStopsCleanly) {
    struct Case {
        const char* command;
        int sig;
        bool toFile;      // -o FILE, else standard output
        int ignored = 0;  // ignored from the start, and sent first
    };
    const Case cases[] = {
        {"html", SIGTERM, true}, {"text", SIGINT, true},           {"text", SIGHUP, false},
        {"html", SIGINT, false}, {"text", SIGTERM, false, SIGHUP},
    };
    const fs::path out = inputs_ / "out";
    const fs::path err = inputs_ / "single.err", written = inputs_ / "single.out";
    const std::string input = (inputs_ / "hang2.jbw").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.toFile ? " -o FILE, " : ", ") + strsignal(c.sig));
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string target = (out / (std::string("hang.") + c.command)).string();
        std::vector<std::string> args = {c.command, "--filter", ICH6_MISBEHAVING_FILTER_PATH, "--timeout", "0"};
        if (c.toFile) args.insert(args.end(), {"-o", target});
        args.push_back(input);
        struct sigaction ignore {
        }, before{};
        ignore.sa_handler = SIG_IGN;
        if (c.ignored != 0) ::sigaction(c.ignored, &ignore, &before);
        const pid_t pid = StartTool(args, written.string(), err.string());
        if (c.ignored != 0) ::sigaction(c.ignored, &before, nullptr);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitUntil([&] { return HasLoaded(pid, ICH6_MISBEHAVING_FILTER_PATH); }, 120s)) << ReadFile(err);
        if (c.ignored != 0) ::kill(pid, c.ignored);
        EXPECT_EQ(InterruptAndWait(pid, c.sig), 128 + c.sig);
        EXPECT_TRUE(fs::is_empty(out)) << *Listing(out).begin();
        EXPECT_EQ(ReadFile(written), "");
        const std::string name = c.sig == SIGINT ? "SIGINT" : c.sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(ReadFile(err), std::string("ich6 ") + c.command + ": " + input + ": interrupted by " + name + "; " +
                                     (c.toFile ? target + " was not written" : "the output is incomplete") + "\n");
    }
}

// Stopped while it reads standard input, whenever that is, the command
// ends with 130 and leaves nothing in the temporary folder.
TEST_F(Interruption, StandardInputLeavesNoCopy) {
    const fs::path tmp = inputs_ / "out" / "tmp";
    fs::create_directories(tmp);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        ::execl(ICH6_TOOL_PATH, ICH6_TOOL_PATH, "text", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::unsetenv("TMPDIR");
    ::close(in[0]);
    const std::string part(100000, 'D');
    ASSERT_EQ(::write(in[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    EXPECT_EQ(InterruptAndWait(pid, SIGINT), 130);
    ::close(in[1]);
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
