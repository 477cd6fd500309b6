// The HTML as a browser renders it. `ich6 html` converts a document; a
// headless browser prints the page to PDF; the PDF tools read back what is
// visible (text, page size) and the pixels. Text in the PDF proves the
// glyphs were drawn with a real font: characters no installed font covers
// come out of the browser's PDF as blanks, not as text. Needs chromium, a
// Japanese font and poppler's tools (scripts/install-deps.sh --browser);
// skips without them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/rich_document.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ich6::test::LongDocument;
using ich6::test::RichDocument;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program (found on PATH) with standard output into `out`; returns
// its exit status, or -1 when it could not be run.
int RunProgram(const std::vector<std::string>& args, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && ::access((fs::path(d) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// Characters a reader sees, without the spacing the PDF's text layer adds.
std::string Letters(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') continue;
        out += static_cast<char>(c);
    }
    return out;
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool Load(const fs::path& ppm) {
        std::ifstream in(ppm, std::ios::binary);
        std::string magic;
        int maxval = 0;
        in >> magic >> width >> height >> maxval;
        in.get();
        if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return false;
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        return static_cast<size_t>(in.gcount()) == rgb.size();
    }
    // Pixels whose colour is clearly (r, g, b): each channel within `slack`.
    size_t Count(int r, int g, int b, int slack) const {
        size_t n = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            if (std::abs(rgb[i] - r) <= slack && std::abs(rgb[i + 1] - g) <= slack && std::abs(rgb[i + 2] - b) <= slack)
                ++n;
        return n;
    }
};

class HtmlRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"chromium", "pdftotext", "pdfinfo", "pdftoppm"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool
                             << " is not installed; scripts/install-deps.sh --browser installs what this test needs";
        char tmpl[] = "/tmp/ich6-render-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty() && std::getenv("ICH6_KEEP_RENDER") == nullptr) fs::remove_all(dir_, ec);
    }

    // Converts the document with ich6 and prints the page to PDF in a fresh
    // browser profile. Returns the PDF's path, empty on failure.
    fs::path RenderToPdf(const fs::path& document) {
        const fs::path html = dir_ / "page.html", pdf = dir_ / "page.pdf", log = dir_ / "log";
        EXPECT_EQ(RunProgram({ICH6_TOOL_PATH, "html", "-o", html.string(), document.string()}, log), 0);
        std::vector<std::string> args = {"chromium",
                                         "--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + (dir_ / "profile").string(),
                                         "--no-pdf-header-footer",
                                         "--print-to-pdf=" + pdf.string()};
        // The browser's sandbox refuses to run as root.
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("file://" + html.string());
        EXPECT_EQ(RunProgram(args, log), 0) << "chromium failed";
        if (!fs::exists(pdf)) return {};
        return pdf;
    }
    // The visible text of the PDF, or of its page `page` (from 1).
    std::string PdfText(const fs::path& pdf, int page = 0) {
        const fs::path txt = dir_ / "page.txt";
        std::vector<std::string> args = {"pdftotext", "-layout"};
        if (page > 0) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
        args.insert(args.end(), {pdf.string(), txt.string()});
        EXPECT_EQ(RunProgram(args, dir_ / "log"), 0);
        return ReadFile(txt);
    }
    std::string PdfInfo(const fs::path& pdf) {
        const fs::path info = dir_ / "info.txt";
        EXPECT_EQ(RunProgram({"pdfinfo", pdf.string()}, info), 0);
        return ReadFile(info);
    }
    Image FirstPage(const fs::path& pdf) {
        Image img;
        EXPECT_EQ(RunProgram({"pdftoppm", "-r", "100", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                              (dir_ / "page").string()},
                             dir_ / "log"),
                  0);
        EXPECT_TRUE(img.Load(dir_ / "page.ppm"));
        return img;
    }

    fs::path dir_;
};

TEST_F(HtmlRenderTest, BrowserShowsHeadersStylesAndJapaneseText) {
    const fs::path doc = dir_ / "rich.jbw";
    RichDocument().WriteFile(doc.string());
    const fs::path pdf = RenderToPdf(doc);
    ASSERT_FALSE(pdf.empty());

    // Visible text, in reading order: header, body with the sub-document at
    // its anchor, footer with the page's number.
    const std::string text = Letters(PdfText(pdf));
    size_t at = 0;
    for (const char* piece :
         {"報告書の見出し", "一太郎文書の本文です。", "赤い文字太字の文字", "埋め込まれた文書", "最後の段落", "-1-"}) {
        const size_t found = text.find(piece, at);
        EXPECT_NE(found, std::string::npos) << piece << " not shown, or out of order, in: " << text;
        if (found != std::string::npos) at = found;
    }

    // The page is A4, as the document's page layout says.
    std::smatch m;
    const std::string infoText = PdfInfo(pdf);
    ASSERT_TRUE(std::regex_search(infoText, m, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts")));
    EXPECT_NEAR(std::stod(m[1]), 595.3, 1.5);
    EXPECT_NEAR(std::stod(m[2]), 841.9, 1.5);

    // The coloured run is drawn in red, the rest in black on white.
    const Image page = FirstPage(pdf);
    EXPECT_GT(page.Count(255, 0, 0, 90), 20u) << "no red text";
    EXPECT_GT(page.Count(0, 0, 0, 60), 200u) << "no black text";
    EXPECT_GT(page.Count(255, 255, 255, 0), page.rgb.size() / 3 / 2) << "not a white page";
}

// Printed, a long document is pages: each with the page line at its foot
// carrying its own number, and the header of odd pages on odd pages only,
// that of even pages on even pages only. On screen it stays one sheet.
TEST_F(HtmlRenderTest, PrintedPagesCarryTheirHeadersAndNumberedFooters) {
    const fs::path doc = dir_ / "long.jbw";
    LongDocument(150, "Odd page header", "Even page header").WriteFile(doc.string());
    const fs::path pdf = RenderToPdf(doc);
    ASSERT_FALSE(pdf.empty());
    std::smatch m;
    const std::string info = PdfInfo(pdf);
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Pages: +([0-9]+)")));
    const int pages = std::stoi(m[1]);
    ASSERT_GE(pages, 3) << "150 paragraphs should fill several pages";
    for (int page = 1; page <= pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const std::string text = Letters(PdfText(pdf, page));
        EXPECT_NE(text.find("-" + std::to_string(page) + "-"), std::string::npos) << text;
        const bool odd = page % 2 == 1;
        EXPECT_EQ(text.find("Oddpageheader") != std::string::npos, odd) << text;
        EXPECT_EQ(text.find("Evenpageheader") != std::string::npos, !odd) << text;
    }
    // The sheet on screen: the headers once, above the text.
    const std::string html = ReadFile(dir_ / "page.html");
    const std::string body = html.substr(html.find("<body>"));
    EXPECT_NE(body.find("Odd page header"), std::string::npos);
    EXPECT_EQ(body.find("Odd page header"), body.rfind("Odd page header"));
    EXPECT_EQ(body.find("ich6-sheet"), body.rfind("ich6-sheet"));
}

// The bundled sample: everything `ich6 text` reads from its body is
// visible in the browser.
TEST_F(HtmlRenderTest, BrowserShowsTheBundledSample) {
    fs::path sample;
    if (fs::exists(ICH6_SOURCE_DIR "/examples"))
        for (const auto& e : fs::directory_iterator(ICH6_SOURCE_DIR "/examples"))
            if (e.path().extension() == ".jbw" || e.path().extension() == ".jaw") sample = e.path();
    if (sample.empty()) GTEST_SKIP() << "no bundled sample in examples/ yet";
    const fs::path body = dir_ / "body.txt";
    ASSERT_EQ(RunProgram({ICH6_TOOL_PATH, "text", "--body-only", sample.string()}, body), 0);
    const fs::path pdf = RenderToPdf(sample);
    ASSERT_FALSE(pdf.empty());
    const std::string shown = Letters(PdfText(pdf));
    std::stringstream lines(ReadFile(body));
    std::string line;
    size_t checked = 0;
    while (std::getline(lines, line)) {
        const std::string letters = Letters(line);
        if (letters.empty()) continue;
        EXPECT_NE(shown.find(letters), std::string::npos) << "not shown: " << line;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
