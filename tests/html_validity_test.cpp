// The pages `ich6 html` writes are valid HTML5: a strict HTML5 parser
// (Debian's python3-html5lib, run by tests/support/check_html.py) reads
// them without a single parse error, every <style> is in <head>, and every
// class and run element used has its rule. Checked on writer documents of
// every kind of content, random writer documents of both layouts and all
// block sizes, the bundled sample and the real documents when present.
// Skips without the parser (scripts/install-deps.sh installs it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/rich_document.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kChecker = ICH6_SOURCE_DIR "/tests/support/check_html.py";

// Runs a program with its standard output and error into `out`; returns its
// exit status, -1 when it could not be run.
int RunTool(const std::vector<std::string>& args, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HtmlValidityTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ich6-valid-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        if (RunTool({kPython, "-c", "import html5lib"}, dir_ / "log") != 0)
            GTEST_SKIP() << "python3-html5lib is missing; scripts/install-deps.sh installs it";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Problems the checker finds in the pages, one per line; empty if none.
    std::string Check(const std::vector<fs::path>& pages) {
        std::vector<std::string> args = {kPython, kChecker};
        for (const auto& p : pages) args.push_back(p.string());
        const int status = RunTool(args, dir_ / "problems");
        const std::string problems = ReadFile(dir_ / "problems");
        EXPECT_EQ(status == 0, problems.empty()) << "status " << status << ": " << problems;
        return problems;
    }
    fs::path Page(const fs::path& document) {
        const fs::path page = dir_ / (document.filename().string() + ".html");
        EXPECT_EQ(RunTool({ICH6_TOOL_PATH, "html", "-o", page.string(), document.string()}, dir_ / "log"), 0)
            << ReadFile(dir_ / "log");
        return page;
    }
    fs::path dir_;
};

TEST_F(HtmlValidityTest, PagesOfEveryKindOfDocumentAreValid) {
    std::vector<fs::path> documents;
    ich6::test::RichDocument().WriteFile((dir_ / "rich.jbw").string());
    ich6::test::LongDocument(20, "奇数ページ", "偶数ページ").WriteFile((dir_ / "long.jbw").string());
    documents = {dir_ / "rich.jbw", dir_ / "long.jbw", ICH6_SOURCE_DIR "/examples/sample.jbw"};
    int seed = 1;
    for (const char* version : {"2", "3"})
        for (const char* block : {"512", "1024", "2048"}) {
            const fs::path doc = dir_ / ("random" + std::to_string(seed) + ".jbw");
            ASSERT_EQ(RunTool({ICH6_TOOL_PATH, "make", "--random", std::to_string(seed++), "--size", "16k", "--version",
                               version, "--block-size", block, "-o", doc.string()},
                              dir_ / "log"),
                      0);
            documents.push_back(doc);
        }
    const fs::path samples = ICH6_SAMPLES_DIR;
    if (!samples.empty() && fs::is_directory(samples))
        for (const auto& e : fs::directory_iterator(samples))
            if (e.path().extension() != ".txt" && e.path().extension() != ".md" && e.path().extension() != ".jsw")
                documents.push_back(e.path());
    std::vector<fs::path> pages;
    for (const auto& d : documents) pages.push_back(Page(d));
    EXPECT_EQ(Check(pages), "");
}

// The checker must notice each fault it looks for.
TEST_F(HtmlValidityTest, CheckerFindsFaults) {
    const std::string head = "<!DOCTYPE html><html lang=ja><head><title>t</title><style>.a{}c-0{}</style></head><body>";
    const std::pair<const char*, std::string> faults[] = {
        {"valid HTML5", head + "<p>x</span></body></html>"},
        {"outside <head>", head + "<p class=a>x</p><style>p{}</style></body></html>"},
        {"class b has no rule", head + "<p class=\"a b\">x</p></body></html>"},
        {"<c-1> has no rule", head + "<p><c-0>x</c-0><c-1>y</c-1></p></body></html>"},
    };
    for (const auto& [problem, page] : faults) {
        std::ofstream(dir_ / "bad.html") << page;
        EXPECT_NE(Check({dir_ / "bad.html"}).find(problem), std::string::npos) << page;
    }
    std::ofstream(dir_ / "good.html") << head + "<p class=a><c-0>x</c-0></p></body></html>";
    EXPECT_EQ(Check({dir_ / "good.html"}), "");
}

}  // namespace
