// The ich6 command as a user meets it: the built program run on writer-made
// documents, good and damaged, and on the real documents; its exit statuses,
// messages, output files and batch behaviour, including a batch in which
// one document crashes the filter and one hangs it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_value.h"
#include "writer/document.h"
#include "writer/random_document.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ich6::writer::Document;

struct RunResult {
    int status = -1;
    std::string out, err;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The manifest's lines by their input; a line that is not JSON fails the
// test.
std::map<std::string, ich6::test::JsonValue> ManifestByInput(const fs::path& manifest) {
    std::map<std::string, ich6::test::JsonValue> lines;
    std::istringstream in(ReadFile(manifest));
    for (std::string line; std::getline(in, line);) {
        ich6::test::JsonValue v;
        std::string error;
        if (!ich6::test::ParseJson(line, &v, &error)) {
            ADD_FAILURE() << error << ": " << line;
            continue;
        }
        lines[v["input"].string] = v;
    }
    return lines;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/ich6-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // How the command's standard input and output are connected.
    enum class Input { None, Pipe, File };
    struct Io {
        Input input = Input::None;
        std::string bytes;          // what standard input holds
        bool closedOutput = false;  // standard output: a pipe nobody reads
    };

    // Runs ich6 with args; standard output and error are collected.
    RunResult Run(const std::vector<std::string>& args) { return Run(args, Io{}); }
    RunResult Run(const std::vector<std::string>& args, const Io& io) {
        const std::string outPath = (dir_ / ".stdout").string(), errPath = (dir_ / ".stderr").string();
        const std::string inPath = (dir_ / ".stdin").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (io.input == Input::Pipe) {
            EXPECT_EQ(::pipe(in), 0);
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        } else if (io.input == Input::File) {
            std::ofstream(inPath, std::ios::binary) << io.bytes;
            posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (io.closedOutput) {
            EXPECT_EQ(::pipe(out), 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all{ICH6_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        RunResult r;
        // This process ignores SIGPIPE (a command that stops reading its
        // input must not end the test); the command gets the default back.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        EXPECT_EQ(posix_spawn(&pid, ICH6_TOOL_PATH, &actions, &attr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (io.closedOutput) {
            ::close(out[1]);
            ::close(out[0]);  // the reader is gone before the first line
        }
        if (io.input == Input::Pipe) {
            ::close(in[0]);
            // Written in pieces, as a slow producer would; the command must
            // read to the end, not take what the pipe holds at first.
            for (size_t at = 0; at < io.bytes.size();) {
                const size_t n = std::min<size_t>(4096, io.bytes.size() - at);
                const ssize_t w = ::write(in[1], io.bytes.data() + at, n);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            ::close(in[1]);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadFile(outPath);
        r.err = ReadFile(errPath);
        fs::remove(outPath);
        fs::remove(errPath);
        fs::remove(inPath);
        return r;
    }

    std::string Write(const std::string& name, const Document& doc) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        doc.WriteFile(p.string());
        return p.string();
    }
    std::string WriteBytes(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Every file in a folder, temporary ones included.
    std::set<std::string> Listing(const fs::path& d) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir_;
};

// What a page shows: its markup taken out (font changes split the text
// into spans).
std::string TextOf(const std::string& html) {
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<') inTag = true;
        if (!inTag) out += c;
        if (c == '>') inTag = false;
    }
    return out;
}

Document TextDocument(const std::string& utf8) {
    Document doc;
    doc.text().Text(utf8);
    return doc;
}

const std::string kSampleBody = "test\n\nテスト\n\n一太郎\n\nsheet1\n\nシート1\n";

// ---- the real documents --------------------------------------------------------

TEST_F(CliTest, PrintsTheTextOfEachRealDocument) {
    const fs::path samples = ICH6_SAMPLES_DIR;
    if (!fs::exists(samples / "ver6_taro2016_basic.jbw")) GTEST_SKIP() << "no real documents in " << samples;
    for (const char* name :
         {"ver5_taro2016_basic.jaw", "ver6_taro2016_basic.jbw", "ver5_taro2016_temp.jtw", "ver6_taro2016_temp.juw"}) {
        SCOPED_TRACE(name);
        const RunResult body = Run({"text", "--body-only", (samples / name).string()});
        EXPECT_EQ(body.status, 0) << body.err;
        EXPECT_EQ(body.out, kSampleBody);
        EXPECT_EQ(body.err, "");
        // The whole text: the page line "- ? -" is a footer, then the body.
        const RunResult all = Run({"text", (samples / name).string()});
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.out, "[footer]\n- # -\n\n[body]\n" + kSampleBody);
    }
}

TEST_F(CliTest, RefusesTheVersion4DocumentWithItsOwnMessage) {
    const fs::path old = fs::path(ICH6_SAMPLES_DIR) / "ver4_taro2016_basic.jsw";
    if (!fs::exists(old)) GTEST_SKIP() << "no real documents in " << ICH6_SAMPLES_DIR;
    for (const char* command : {"text", "html", "info"}) {
        SCOPED_TRACE(command);
        const RunResult r = Run({command, old.string()});
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(old.string() + ": an Ichitaro version 4 document"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(CliTest, DescribesARealDocument) {
    const fs::path doc = fs::path(ICH6_SAMPLES_DIR) / "ver5_taro2016_temp.jtw";
    if (!fs::exists(doc)) GTEST_SKIP() << "no real documents in " << ICH6_SAMPLES_DIR;
    const RunResult r = Run({"info", doc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : {"format: Ichitaro 5 template (.jtw) [version word 2, 16-bit layout]\n",
                             "block size: 512 bytes\n", "streams: 4\n", "  ＭＳ 明朝\n",
                             "page: 210 x 297 mm (portrait)\n", "margins: top 30, bottom 30, left 30, right 30 mm\n",
                             "footers: 1\n", "main text: 9 paragraphs, 20 characters\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// ---- writer documents: what each command makes of them ----------------------------

TEST_F(CliTest, InfoReportsStreamsObjectsStylesAndFonts) {
    Document doc;
    doc.layout().version = 2;
    doc.layout().block_size = 1024;
    doc.text().Text("本文").Break('A').Text("two");
    for (int i = 0; i < 3; ++i) doc.AddStyle(ich6::writer::StyleEntry{});
    doc.Embed(TextDocument("inner one"));
    doc.Embed(TextDocument("inner two"));
    const std::string path = Write("rich.jaw", doc);

    const RunResult text = Run({"info", path});
    EXPECT_EQ(text.status, 0) << text.err;
    for (const char* line :
         {"format: Ichitaro 5 document (.jaw) [version word 2, 16-bit layout]\n", "block size: 1024 bytes\n",
          "embedded objects: 2\n", "styles: 3 (besides the two default definitions)\n", "fonts: 2\n", "  明朝\n",
          "  Serif\n", "main text: 2 paragraphs, 5 characters\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    EXPECT_NE(text.out.find("  style:"), std::string::npos) << text.out;

    const RunResult json = Run({"info", "--json", path, path});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.front(), '[');
    for (const char* field :
         {"\"blockSize\": 1024", "\"embeddedObjects\": 2", "\"styles\": 3", "{\"key\": 8312, \"name\": \"明朝\"}",
          "\"format\": {\"name\": \"Ichitaro 5 document (.jaw)\", \"version\": 2", "\"name\": \"text\""})
        EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{'), std::count(json.out.begin(), json.out.end(), '}'));
}

// The embedded documents the object list names, beside those the filter
// delivered, so that a loss shows. The list is found behind index blocks and
// behind a record over more than 64 KiB of them.
TEST_F(CliTest, InfoCountsTheEmbeddedDocumentsFoundAndNotRead) {
    struct Case {
        const char* name;
        Document doc;
        size_t found, notRead;
    };
    std::vector<Case> cases;
    cases.push_back({"no object list", TextDocument("plain"), 0, 0});
    {
        Document doc = TextDocument("main");
        doc.Embed(TextDocument("one"));
        doc.Embed(TextDocument("two"));
        doc.AddObjectListEntry({1, 0x7FFFFFF0u, 4096});  // far beyond its record
        doc.AddObjectListEntry({2, 0x100, 10});          // not an embedded document
        cases.push_back({"one entry outside its record", doc, 3, 1});
    }
    {
        Document doc = TextDocument("main");
        doc.layout().block_size = 1024;
        doc.layout().index.every = 3;
        doc.styles().Add(0x4005, ich6::writer::Bytes(140000, 0x22));
        for (int i = 0; i < 5; ++i) doc.Embed(TextDocument("document " + std::to_string(i)));
        doc.AddObjectListEntry({1, 0xFFFFFF00u, 0x200});  // wraps around 32 bits
        cases.push_back({"behind a record over 64 KiB of index blocks", doc, 6, 1});
    }
    {
        Document doc = TextDocument("main");
        doc.layout().block_size = 2048;
        doc.layout().index.every = 8;
        doc.layout().object_gaps = true;
        for (int i = 0; i < 20; ++i) doc.Embed(TextDocument("document " + std::to_string(i)));
        cases.push_back({"20 objects kept whole between index blocks", doc, 20, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("objects.jbw", c.doc);
        const RunResult text = Run({"info", path});
        EXPECT_EQ(text.status, 0) << text.err;
        const std::string line =
            "embedded documents: " + std::to_string(c.found) + " found, " + std::to_string(c.notRead) + " not read\n";
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
        const RunResult json = Run({"info", "--json", path});
        EXPECT_EQ(json.status, 0) << json.err;
        for (const std::string& field : {"\"embeddedDocumentsFound\": " + std::to_string(c.found) + ",",
                                         "\"embeddedDocumentsNotRead\": " + std::to_string(c.notRead) + ","})
            EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
    }
}

TEST_F(CliTest, TextCountsUnconvertibleCodesInOneWarning) {
    Document doc;
    doc.text().Text("a").Char(0x8540).Text("b").Char(0x8541);
    const RunResult r = Run({"text", Write("odd.jbw", doc)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\n");
    EXPECT_NE(r.err.find("warning: 2 characters had no Unicode equivalent and became U+FFFD"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(CliTest, BodyOnlyLeavesOutEverythingButTheMainText) {
    Document doc;
    doc.text().Text("main");
    doc.settings().Set(ich6::writer::kTagPageLine, ich6::writer::PageLine{}.Encode());
    doc.SecondaryText(ich6::writer::TextBuilder().Text("aside text").Break('A').Text("more"));
    doc.Embed(TextDocument("inner"));
    const std::string path = Write("parts.jbw", doc);
    const RunResult all = Run({"text", path});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "[footer]\n- # -\n\n[secondary text]\naside text\nmore\n\n[body]\nmain\n\n"
              "[embedded document 1]\ninner\n\n");
    const RunResult body = Run({"text", "--body-only", path});
    EXPECT_EQ(body.out, "main\n");
}

TEST_F(CliTest, EverySubDocumentAppearsOnceAfterTheBody) {
    // Three objects, at least one of them split by an index block of the
    // main document (checked on the writer's layout report).
    Document doc;
    doc.layout().index.every = 4;
    doc.text().Text("head").Break('A').Text("tail");
    for (const char* inner : {"first", "second", "third"}) {
        Document sub;
        sub.text().Text(std::string(inner) + " " + std::string(600, 'x'));
        doc.Embed(sub);
    }
    const auto report = doc.Build().report;
    ASSERT_EQ(report.object_offsets.size(), 3u);
    bool split = false;
    for (uint32_t b : report.index_blocks) {
        const uint64_t at = 1536 + uint64_t{b} * 512;
        split = split || (at > report.object_offsets[0] && at < report.object_offsets[2] + 1536);
    }
    EXPECT_TRUE(split) << "no index block falls inside the objects";
    const RunResult r = Run({"text", Write("three.jbw", doc)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("head\ntail\n"), 0u) << r.out;
    for (const char* inner : {"first", "second", "third"}) {
        const std::string body = std::string(inner) + " " + std::string(600, 'x');
        const size_t at = r.out.find(body);
        ASSERT_NE(at, std::string::npos) << inner << " missing in:\n" << r.out;
        EXPECT_EQ(r.out.find(body, at + 1), std::string::npos) << inner << " appears twice";
    }
    EXPECT_LT(r.out.find("[embedded document 1]\nfirst"), r.out.find("[embedded document 3]\nthird"));
}

TEST_F(CliTest, HtmlIsOnePageWithTheDocumentInIt) {
    Document doc;
    doc.text().Text("<一太郎> & test");
    const RunResult r = Run({"html", Write("a.jbw", doc)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<!DOCTYPE html>\n<html lang=\"ja\">", 0), 0u);
    EXPECT_NE(TextOf(r.out).find("&lt;一太郎&gt; &amp; test"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("@page{size:595.25pt 841.85pt;margin:85pt 85pt 85pt 85pt;}"), std::string::npos);
    EXPECT_NE(r.out.find("<title>a.jbw</title>"), std::string::npos);
}

// ---- errors ----------------------------------------------------------------

TEST_F(CliTest, EachFaultHasItsMessageAndStatus) {
    struct Fault {
        const char* name;
        std::function<std::string()> make;  // returns the path to convert
        int status;
        const char* reason;  // in the one line of standard error
    };
    auto doc = [this](const char* name, std::function<void(Document&)> change) {
        return [this, name, change] {
            Document d = TextDocument("text");
            change(d);
            return Write(name, d);
        };
    };
    const std::vector<Fault> faults = {
        {"missing file", [this] { return (dir_ / "nothing.jbw").string(); }, 2, ": no such file"},
        {"a folder",
         [this] {
             fs::create_directories(dir_ / "folder.jbw");
             return (dir_ / "folder.jbw").string();
         },
         2, ": is a directory"},
        {"an empty file", [this] { return WriteBytes("empty.jbw", ""); }, 2, ": is empty"},
        {"plain text", [this] { return WriteBytes("notes.jbw", "DOCUMENT, not a document\n"); }, 2,
         ": not an Ichitaro 5/6 document"},
        {"version word 7", doc("v7.jbw", [](Document& d) { d.layout().header.version = 7; }), 2,
         ": not an Ichitaro 5/6 document"},
        {"version word 1", doc("v1.jbw", [](Document& d) { d.layout().header.version = 1; }), 6,
         ": an Ichitaro version 4 document"},
        {"cut inside the header", doc("cut.jbw", [](Document& d) { d.layout().hostile.truncate_to = 200; }), 7,
         ": truncated or malformed: the file ends inside its 256-byte header"},
        {"cut inside the directory", doc("cut2.jbw", [](Document& d) { d.layout().hostile.truncate_to = 1600; }), 7,
         ": truncated or malformed: the file ends inside its stream directory"},
        {"cut inside the streams", doc("cut3.jbw", [](Document& d) { d.layout().hostile.truncate_to = 2100; }), 7,
         "stream (directory entry"},
        {"a directory entry past the end",
         doc("far.jbw",
             [](Document& d) {
                 d.layout().hostile.extra_entries.push_back({1, 5, 0, 100000, 64, false});
             }),
         7, ": truncated or malformed: the type 5 stream (directory entry"},
        {"block size 0", doc("bs0.jbw", [](Document& d) { d.layout().header.block_size = 0; }), 7,
         ": truncated or malformed: the header gives a block size of 0"},
        {"text header and length disagree", doc("hdr.jbw", [](Document& d) { d.layout().hostile.text_header = 3; }), 5,
         "(the filter rejected it)"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        const std::string path = f.make();
        for (const char* command : {"text", "html", "info"}) {
            SCOPED_TRACE(command);
            const RunResult r = Run({command, path});
            EXPECT_EQ(r.status, f.status) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(std::string("ich6 ") + command + ": " + path, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(f.reason), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// ---- files that change, and documents that claim more than they hold ---------

// ICH6_TEST_TRUNCATE for the stand-in filter, for one run.
class TruncateWhileReading {
public:
    TruncateWhileReading(const std::string& path, uintmax_t size) {
        ::setenv("ICH6_TEST_TRUNCATE", (std::to_string(size) + ":" + path).c_str(), 1);
    }
    ~TruncateWhileReading() { ::unsetenv("ICH6_TEST_TRUNCATE"); }
};

// A file cut while it is read, as another program that rewrites it would:
// in a small document after the one read that took it all in (only the
// look at the file at the end can tell), in a large one before the text is
// read (the reads come up short).
TEST_F(CliTest, AFileThatChangesWhileItIsReadIsNeverASuccess) {
    const auto large =
        ich6::writer::MakeRandomDocument({.seed = 3, .approx_size = 300000, .grammar = false}).document.BuildBytes();
    ASSERT_GT(large.size(), 200000u);
    const std::string kMessage = ": the file changed or could not be read while it was converted\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"small",
         [] {
             const auto b = TextDocument("a short text").BuildBytes();
             return std::string(b.begin(), b.end());
         }()},
        {"large", std::string(large.begin(), large.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* command : {"text", "html", "info"}) {
            SCOPED_TRACE(command);
            const std::string doc = WriteBytes(std::string("in/") + c.name + ".jbw", c.bytes);
            fs::create_directories(dir_ / "out");
            std::vector<std::string> args = {command, "--filter", ICH6_MISBEHAVING_FILTER_PATH};
            if (std::string(command) != "info") args.insert(args.end(), {"-o", (dir_ / "out" / "doc").string()});
            args.push_back(doc);
            TruncateWhileReading cut(doc, c.bytes.size() / 3);
            const RunResult r = Run(args);
            EXPECT_EQ(r.status, 10) << r.err;
            EXPECT_EQ(r.err, std::string("ich6 ") + command + ": " + doc + kMessage);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(Listing(dir_ / "out"), std::set<std::string>{});
            EXPECT_EQ(fs::file_size(doc), c.bytes.size() / 3);  // the cut did happen
        }
    }
    // In a batch the others are still converted.
    const std::string good = Write("in/good.jbw", TextDocument("unchanged"));
    const std::string cutDoc = WriteBytes("in/cut.jbw", std::string(large.begin(), large.end()));
    TruncateWhileReading cut(cutDoc, 100000);
    // One at a time, the cut document first: every child's filter cuts the
    // file once it opened its own, so a later one must not cut it before
    // its own conversion has checked it.
    const RunResult r = Run({"text", "--filter", ICH6_MISBEHAVING_FILTER_PATH, "--jobs", "1", "-o",
                             (dir_ / "batch").string(), cutDoc, good});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.err.find("ich6 text: " + cutDoc + kMessage), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  " + cutDoc + ": changed or could not be read while it was converted\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(Listing(dir_ / "batch"), std::set<std::string>{"good.txt"});
    EXPECT_EQ(ReadFile(dir_ / "batch" / "good.txt"), "unchanged\n");
}

// A text stream whose directory entry claims almost 2 GB in a 4 KB file:
// the check refuses it; read anyway (--no-check), what the file holds is
// converted and kept, with a warning and a status of its own.
TEST_F(CliTest, ADocumentThatClaimsMoreThanTheFileHoldsIsNoSilentSuccess) {
    const std::string recipe = WriteBytes("claims.recipe",
                                          "text-header 2000000000\n"
                                          "text-length 2000000000\n"
                                          "text the part that is there\\n\\nand more of it\n");
    const std::string doc = (dir_ / "in" / "claims.jbw").string();
    fs::create_directories(dir_ / "in");
    ASSERT_EQ(Run({"make", recipe, "-o", doc}).status, 0);
    const std::string kWarning =
        "warning: the document claims more than the file holds, and the output ends where "
        "the file does: the text stream (directory entry 1) runs past the end of the file";
    EXPECT_EQ(Run({"text", doc}).status, 7);
    for (const char* command : {"text", "html"}) {
        SCOPED_TRACE(command);
        const fs::path out = dir_ / (std::string("out.") + command);
        const RunResult r = Run({command, "--no-check", "-o", out.string(), doc});
        EXPECT_EQ(r.status, 11) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("ich6 ") + command + ": " + doc + ": " + kWarning, 0), 0u) << r.err;
        EXPECT_NE(TextOf(ReadFile(out)).find("the part that is there"), std::string::npos);
    }
    const RunResult info = Run({"info", "--no-check", "--json", doc});
    EXPECT_EQ(info.status, 11) << info.err;
    EXPECT_EQ(info.err.rfind("ich6 info: " + doc + ": " + kWarning, 0), 0u) << info.err;
    EXPECT_NE(info.out.find("\"incomplete\": true\n}"), std::string::npos) << info.out;

    // A whole document that the filter also reads past the end of (it
    // reads the last window of text in whole blocks) is a plain success.
    const auto whole = ich6::writer::MakeRandomDocument({.seed = 7, .approx_size = 6144}).document.BuildBytes();
    const std::string good = WriteBytes("in/whole.jbw", std::string(whole.begin(), whole.end()));
    const RunResult ok = Run({"info", "--no-check", "--json", good});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err.find("claims more"), std::string::npos) << ok.err;
    EXPECT_NE(ok.out.find("\"incomplete\": false\n}"), std::string::npos) << ok.out;

    const RunResult batch = Run({"text", "--no-check", "-o", (dir_ / "batch").string(), doc, good});
    EXPECT_EQ(batch.status, 8) << batch.err;
    EXPECT_NE(batch.err.find("  " + doc + ": claims more than the file holds (output kept)\n"), std::string::npos)
        << batch.err;
    EXPECT_EQ(Listing(dir_ / "batch"), (std::set<std::string>{"claims.txt", "whole.txt"}));
}

// info tells of a file the filter found inconsistent as text and html do:
// the same warning on standard error, the same status, and the count in
// the description.
TEST_F(CliTest, InfoWarnsOfInconsistenciesAsTextAndHtmlDo) {
    const std::string recipe = WriteBytes("bad-record.recipe",
                                          "text a settings record whose length does not add up\n"
                                          "record 0x3001 0102 length=3\n");
    const std::string doc = (dir_ / "bad-record.jbw").string();
    ASSERT_EQ(Run({"make", recipe, "-o", doc}).status, 0);
    const std::string kWarning = ": " + doc +
                                 ": warning: the filter found the file inconsistent 1 time; the output may be "
                                 "incomplete\n";
    for (const char* command : {"text", "html", "info"}) {
        SCOPED_TRACE(command);
        const RunResult r = Run({command, doc});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("ich6 ") + command + kWarning);
    }
    const RunResult json = Run({"info", "--json", doc});
    EXPECT_EQ(json.err, "ich6 info" + kWarning);
    EXPECT_NE(json.out.find("\"inconsistencies\": 1,"), std::string::npos) << json.out;
    const RunResult text = Run({"info", doc});
    EXPECT_NE(text.out.find("inconsistencies reported by the filter: 1\n"), std::string::npos) << text.out;
}

// A batch begins by removing what a killed earlier run left in its folder,
// and nothing else.
TEST_F(CliTest, ABatchSweepsTheTemporaryFilesOfAKilledRun) {
    const std::string a = Write("in/a.jbw", TextDocument("a")), b = Write("in/b.jbw", TextDocument("b"));
    fs::create_directories(dir_ / "out");
    for (const char* name : {".a.txt.ich6-tmp-Xy12Zq", ".old.html.ich6-tmp-000000", "keep.txt", ".keep.ich6-tmp-1"})
        std::ofstream(dir_ / "out" / name) << "left";
    const RunResult r = Run({"text", "-o", (dir_ / "out").string(), a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"a.txt", "b.txt", "keep.txt", ".keep.ich6-tmp-1"}));
}

// Each output waiting for its group's sync holds a descriptor in the
// command: under a low descriptor limit a batch of many quick documents
// still converts every one (fewer wait at once), and an output whose
// descriptor could not be taken over would be reported failed, never
// converted without its file.
TEST_F(CliTest, ABatchUnderALowDescriptorLimitConvertsEveryDocument) {
    const std::string one = Write("in/d0.jbw", TextDocument("short"));
    std::vector<std::string> args = {"text", "--jobs", "4", "-o", (dir_ / "out").string()};
    for (int i = 0; i < 400; ++i) {
        const std::string copy = (dir_ / "in" / ("d" + std::to_string(i) + ".jbw")).string();
        if (i > 0) fs::copy_file(one, copy);
        args.push_back(copy);
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 128);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const RunResult r = Run(args);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const std::set<std::string> names = Listing(dir_ / "out");
    EXPECT_EQ(names.size(), 400u);
    for (const std::string& name : names) {
        EXPECT_NE(name[0], '.') << "left behind: " << name;
        EXPECT_EQ(ReadFile(dir_ / "out" / name), "short\n") << name;
    }
}

TEST_F(CliTest, UnreadableFileIsBadInput) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = Write("locked.jbw", TextDocument("x"));
    fs::permissions(path, fs::perms::none);
    const RunResult r = Run({"text", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(path + ": cannot be opened: permission denied"), std::string::npos) << r.err;
}

TEST_F(CliTest, NoCheckLeavesTheDecisionToTheFilter) {
    const std::string notes = WriteBytes("notes.jbw", std::string(4096, 'x'));
    const RunResult checked = Run({"text", notes});
    EXPECT_EQ(checked.status, 2);
    const RunResult unchecked = Run({"text", "--no-check", notes});
    EXPECT_EQ(unchecked.status, 5) << unchecked.err;
    EXPECT_NE(unchecked.err.find("the filter rejected it"), std::string::npos) << unchecked.err;
}

TEST_F(CliTest, UsageErrors) {
    const std::string doc = Write("a.jbw", TextDocument("x"));
    const std::vector<std::vector<std::string>> cases = {
        {"text"},
        {"text", "--frobnicate", doc},
        {"text", doc, doc},
        {"html", "--jobs", "0", "-o", (dir_ / "out").string(), doc},
        {"text", "--timeout", "soon", doc},
        {"text", "-o"},
        {"html", "--body-only", doc},
        {"text", "-o", doc, doc},        // several FILEs, -o names a file
        {"html", "-o", doc, "--", doc},  // the output would be the input
        {"info"},
        {"nonsense"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(ReadFile(doc).substr(0, 3), "DOC");  // "-o INPUT" left the input alone
}

// Every option a command's --help lists is one the command knows.
TEST_F(CliTest, HelpIsTruthfulAboutOptions) {
    const std::string doc = Write("a.jbw", TextDocument("x"));
    for (const char* command : {"text", "html", "info", "trace"}) {
        SCOPED_TRACE(command);
        const RunResult help = Run({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: ich6 ") + command, 0), 0u) << help.out;
        std::set<std::string> options;
        const std::regex option("(^|[ ,])(--[a-z-]+)");
        for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator();
             ++it)
            options.insert((*it)[2]);
        EXPECT_FALSE(options.empty());
        for (const auto& o : options) {
            if (o == "--help") continue;
            std::vector<std::string> args{command, o};
            if (o == "--filter") args.push_back(ICH6_FILTER_PATH);
            if (o == "--output") args.push_back((dir_ / "help-out.txt").string());
            if (o == "--jobs") args.push_back("1");
            if (o == "--timeout") args.push_back("30");
            if (o == "--manifest") args.push_back((dir_ / "help-manifest.jsonl").string());
            args.push_back(doc);
            const RunResult r = Run(args);
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << o << ": " << r.err;
            EXPECT_NE(r.status, 4) << o << ": " << r.err;
        }
    }
    const RunResult top = Run({"--help"});
    for (const char* command : {"text", "html", "info", "trace"})
        EXPECT_NE(top.out.find(std::string("  ") + command), std::string::npos);
}

// ---- output files -----------------------------------------------------------

TEST_F(CliTest, OutputFileAppearsOnlyWhenComplete) {
    const std::string good = Write("in/good.jbw", TextDocument("written"));
    const std::string bad = WriteBytes("in/bad.jbw", "not a document");
    fs::create_directories(dir_ / "out");
    const RunResult ok = Run({"text", "-o", (dir_ / "out" / "good.txt").string(), good});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ReadFile(dir_ / "out" / "good.txt"), "written\n");
    const RunResult failed = Run({"html", "-o", (dir_ / "out" / "bad.html").string(), bad});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"good.txt"}));
    // An existing file is replaced only by a complete conversion.
    const RunResult again = Run({"text", "-o", (dir_ / "out" / "good.txt").string(), bad});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(ReadFile(dir_ / "out" / "good.txt"), "written\n");
    // -o naming a folder puts NAME.txt into it.
    const RunResult intoFolder = Run({"text", "-o", (dir_ / "out").string(), good});
    EXPECT_EQ(intoFolder.status, 0) << intoFolder.err;
    EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"good.txt"}));
}

TEST_F(CliTest, OutputErrorsAreReported) {
    const std::string doc = Write("a.jbw", TextDocument("x"));
    const RunResult full = Run({"text", "-o", "/dev/full", doc});
    EXPECT_EQ(full.status, 3) << full.err;
    const RunResult noFolder = Run({"text", "-o", (dir_ / "no" / "such" / "x.txt").string(), doc});
    EXPECT_EQ(noFolder.status, 3) << noFolder.err;
    EXPECT_NE(noFolder.err.find("cannot create a file in"), std::string::npos) << noFolder.err;
}

// ---- batches ----------------------------------------------------------------

TEST_F(CliTest, BatchSurvivesACrashAndAHang) {
    std::vector<std::string> inputs = {
        Write("in/one.jbw", TextDocument("first")),   Write("in/crash.jbw", TextDocument("ICH6-TEST-CRASH")),
        Write("in/two.jaw", TextDocument("second")),  Write("in/hang.jbw", TextDocument("ICH6-TEST-HANG")),
        WriteBytes("in/notes.jbw", "not a document"), Write("in/three.jbw", TextDocument("third")),
    };
    const fs::path out = dir_ / "out";
    // The time limit leaves the good documents ample time on a loaded machine.
    std::vector<std::string> args = {"text", "--filter",  ICH6_MISBEHAVING_FILTER_PATH, "--jobs", "3", "--timeout", "4",
                                     "-o",   out.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Listing(out), (std::set<std::string>{"one.txt", "two.txt", "three.txt"}));
    EXPECT_EQ(ReadFile(out / "one.txt"), "first\n");
    EXPECT_EQ(ReadFile(out / "two.txt"), "second\n");
    EXPECT_EQ(ReadFile(out / "three.txt"), "third\n");
    EXPECT_NE(r.err.find("6 documents: 3 converted into " + out.string() + ", 3 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  " + inputs[1] + ": "), std::string::npos) << r.err;  // the crash, in the summary
    EXPECT_NE(r.err.find("  " + inputs[3] + ": stopped after 4 seconds"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(inputs[3] + ": stopped after 4 seconds without finishing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  " + inputs[4] + ": not a readable Ichitaro 5/6 document"), std::string::npos) << r.err;
}

// A batch's documents go to long-lived workers. One that crashes or hangs
// takes only the document it was on: that one is reported as a child of
// its own would have been, a new worker takes the next, and every other
// output is what converting it alone gives, one worker or several.
TEST_F(CliTest, AWorkerThatDiesLosesOnlyItsDocument) {
    std::vector<std::string> inputs, good;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const auto bytes = ich6::writer::MakeRandomDocument({.seed = seed, .approx_size = 20000}).document.BuildBytes();
        good.push_back(WriteBytes("in/r" + std::to_string(seed) + ".jbw", std::string(bytes.begin(), bytes.end())));
        inputs.push_back(good.back());
        if (seed == 2) inputs.push_back(Write("in/crash.jbw", TextDocument("ICH6-TEST-CRASH")));
        if (seed == 4) inputs.push_back(Write("in/hang.jbw", TextDocument("ICH6-TEST-HANG")));
    }
    inputs.push_back(Write("in/crash2.jbw", TextDocument("ICH6-TEST-CRASH")));  // the last, with nothing after it
    std::map<std::string, std::string> alone;
    for (const std::string& g : good) {
        const RunResult r = Run({"text", g});
        ASSERT_EQ(r.status, 0) << r.err;
        alone[fs::path(g).stem().string() + ".txt"] = r.out;
    }
    // What the crash gives alone: death by SIGSEGV, or under a sanitizer
    // its report and status 1.
    const RunResult crashAlone = Run({"text", "--filter", ICH6_MISBEHAVING_FILTER_PATH, inputs[2]});
    ASSERT_EQ(crashAlone.status, 1) << crashAlone.err;
    const bool bySignal = crashAlone.err.find(": the conversion crashed (signal 11") != std::string::npos;
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const fs::path out = dir_ / (std::string("out") + jobs);
        std::vector<std::string> args = {
            "text", "--filter", ICH6_MISBEHAVING_FILTER_PATH, "--jobs", jobs, "--timeout", "2", "-o", out.string()};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_NE(r.err.find("9 documents: 6 converted into " + out.string() + ", 3 failed"), std::string::npos)
            << r.err;
        for (const std::string& crash : {inputs[2], inputs.back()}) {
            if (bySignal) {
                EXPECT_NE(r.err.find("ich6 text: " + crash + ": the conversion crashed (signal 11"), std::string::npos)
                    << r.err;
            }
            EXPECT_NE(r.err.find("  " + crash + (bySignal ? ": crashed (signal 11)\n" : ": internal error\n")),
                      std::string::npos)
                << r.err;
        }
        // What a worker wrote before it died (a sanitizer's report) reaches
        // standard error.
        if (!bySignal) {
            EXPECT_NE(r.err.find("runtime error"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.err.find("ich6 text: " + inputs[5] + ": stopped after 2 seconds without finishing"),
                  std::string::npos)
            << r.err;
        std::set<std::string> names;
        for (const auto& [name, text] : alone) names.insert(name);
        EXPECT_EQ(Listing(out), names);
        for (const auto& [name, text] : alone) EXPECT_EQ(ReadFile(out / name), text) << name;
    }
}

// Documents that go wrong in the filter (cut, inconsistent, unconvertible
// codes) among good ones, all through one worker: each gives the status,
// the message and the output it gives converted alone, so nothing of one
// document reaches the next.
TEST_F(CliTest, AWorkerConvertsEachDocumentAsIfItWereAlone) {
    std::vector<std::string> inputs;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const auto bytes = ich6::writer::MakeRandomDocument({.seed = seed, .approx_size = 30000}).document.BuildBytes();
        const std::string whole(bytes.begin(), bytes.end());
        const std::string name = "in/r" + std::to_string(seed);
        inputs.push_back(WriteBytes(name + "-cut.jbw", whole.substr(0, whole.size() * 2 / 3)));
        inputs.push_back(WriteBytes(name + ".jbw", whole));
    }
    Document header = TextDocument("text");
    header.layout().hostile.text_header = 3;
    inputs.insert(inputs.begin() + 3, Write("in/header.jbw", header));
    Document claims = TextDocument("claims");
    claims.layout().hostile.extra_entries.push_back({1, 5, 0, 100000, 64, false});
    inputs.insert(inputs.begin() + 6, Write("in/claims.jbw", claims));
    const fs::path out = dir_ / "out", manifest = dir_ / "m.jsonl";
    std::vector<std::string> args = {"text",       "--no-check",      "--jobs", "1",
                                     "--manifest", manifest.string(), "-o",     out.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult batch = Run(args);
    EXPECT_EQ(batch.status, 8) << batch.err;
    std::map<std::string, ich6::test::JsonValue> lines = ManifestByInput(manifest);
    ASSERT_EQ(lines.size(), inputs.size());
    std::set<int> statuses;
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const std::string name = fs::path(input).stem().string() + ".txt";
        const RunResult alone = Run({"text", "--no-check", "-o", (dir_ / name).string(), input});
        statuses.insert(alone.status);
        const auto& line = lines[input];
        EXPECT_EQ(line["exit"].number, alone.status);
        // The manifest's message: what it said alone, each line without
        // "ich6 text: FILE: ", joined.
        const std::string prefix = "ich6 text: " + input + ": ";
        std::string message;
        std::istringstream err(alone.err);
        for (std::string l; std::getline(err, l);) {
            if (l.rfind(prefix, 0) == 0) l.erase(0, prefix.size());
            if (!l.empty()) message += (message.empty() ? "" : "; ") + l;
        }
        EXPECT_EQ(line["message"].string, message);
        EXPECT_EQ(fs::exists(out / name), fs::exists(dir_ / name));
        if (fs::exists(dir_ / name)) {
            EXPECT_EQ(ReadFile(out / name), ReadFile(dir_ / name));
        }
    }
    // The mix really holds successes and failures of more than one kind.
    EXPECT_GE(statuses.size(), 3u) << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses.count(0), 1u);
}

TEST_F(CliTest, BatchNamesAreUniqueInsideTheFolderAndNeverAnInput) {
    const fs::path out = dir_ / "out";
    const std::vector<std::string> inputs = {
        Write("a/report.jbw", TextDocument("from a")),
        Write("b/report.jbw", TextDocument("from b")),
        Write("out/report.html", TextDocument("input inside the folder")),
        Write("c/../c/.hidden", TextDocument("hidden")),
    };
    std::vector<std::string> args = {"html", "-j", "2", "-o", out.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(out), (std::set<std::string>{"report.html", "report-2.html", "report-3.html", "report-4.html",
                                                   ".hidden.html"}));
    // The input that carried an output's name is untouched.
    EXPECT_EQ(ReadFile(out / "report.html").substr(0, 3), "DOC");
    EXPECT_NE(TextOf(ReadFile(out / "report-2.html")).find("from a"), std::string::npos);
    EXPECT_NE(TextOf(ReadFile(out / "report-3.html")).find("from b"), std::string::npos);
    EXPECT_NE(TextOf(ReadFile(out / "report-4.html")).find("input inside the folder"), std::string::npos);
    EXPECT_NE(r.err.find("4 documents: 4 converted"), std::string::npos) << r.err;
}

bool IsValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Random documents and cut-off copies of them: each is converted or
// refused for a reason the summary names, never a crash or a hang, and
// nothing half-written is left; without the checks the filter reads what
// it can of the cut copies, still without a crash.
TEST_F(CliTest, RandomAndCutDocumentsEndCleanly) {
    std::vector<std::string> inputs;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const auto bytes = ich6::writer::MakeRandomDocument({.seed = seed, .approx_size = 6000}).document.BuildBytes();
        const std::string whole(bytes.begin(), bytes.end());
        inputs.push_back(WriteBytes("in/r" + std::to_string(seed) + ".jbw", whole));
        for (size_t cut : {whole.size() / 3, whole.size() * 3 / 4})
            inputs.push_back(
                WriteBytes("in/r" + std::to_string(seed) + "-" + std::to_string(cut) + ".jbw", whole.substr(0, cut)));
    }
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "checked" : "--no-check");
        const fs::path out = dir_ / (check ? "checked" : "unchecked");
        std::vector<std::string> args = {"text", "-j", "4", "-o", out.string()};
        if (!check) args.push_back("--no-check");
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult r = Run(args);
        EXPECT_TRUE(r.status == 0 || r.status == 8) << r.err;
        const size_t at = r.err.find(" documents: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        std::stringstream summary(r.err.substr(at));
        std::string line;
        std::getline(summary, line);
        // No cut document passes for a whole one: the check refuses it, or
        // the filter does, or (unchecked) it runs into the end of the file
        // that its directory reaches beyond.
        size_t reported = 0;
        while (std::getline(summary, line)) {
            ++reported;
            EXPECT_NE(line.find(".jbw: "), std::string::npos) << line;
            EXPECT_NE(line.find('-'), std::string::npos) << "a whole document failed: " << line;
            EXPECT_TRUE(line.find(": truncated or malformed") != std::string::npos ||
                        line.find(": rejected by the filter") != std::string::npos ||
                        (!check && line.find(": claims more than the file holds (output kept)") != std::string::npos))
                << line;
        }
        EXPECT_EQ(reported, 12u) << r.err;
        for (const auto& name : Listing(out)) {
            EXPECT_EQ(name[0] == '.', false) << "left behind: " << name;
            EXPECT_TRUE(IsValidUtf8(ReadFile(out / name))) << name;
        }
        if (check) {
            for (uint64_t seed = 1; seed <= 6; ++seed)
                EXPECT_EQ(Listing(out).count("r" + std::to_string(seed) + ".txt"), 1u) << seed;
        }
    }
}

// One document that crashes or hangs the filter, whatever its input and
// output: the line and status a child of its own gave, nothing on standard
// output, and no file left beside -o. Under a sanitizer the crash is its
// report instead, with status 1.
TEST_F(CliTest, SingleDocumentCrashOrHangIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    enum class Fault { kCrash, kHang, kExit };
    struct Misbehaviour {
        const char* marker;
        const char* document;
        int status;
        const char* line;
    };
    const std::map<Fault, Misbehaviour> faults = {
        {Fault::kCrash,
         {"ICH6-TEST-CRASH", "crash.jbw", 1, ": the conversion crashed (signal 11, Segmentation fault)\n"}},
        {Fault::kHang,
         {"ICH6-TEST-HANG", "hang.jbw", 9, ": stopped after 0.5 seconds without finishing (see --timeout)\n"}},
        // The filter's own exit status (0) is not the conversion's.
        {Fault::kExit, {"ICH6-TEST-EXIT", "exit.jbw", 1, ": the conversion ended without finishing\n"}},
    };
    struct Case {
        const char* name;
        const char* command;
        Fault fault;
        bool fromStandardInput;
        const char* output;  // -o, in the test's folder; null: standard output
    };
    const Case cases[] = {
        {"crash, text to standard output", "text", Fault::kCrash, false, nullptr},
        {"crash, html into a file", "html", Fault::kCrash, false, "c.html"},
        {"crash, text from standard input into a file", "text", Fault::kCrash, true, "c.txt"},
        {"hang, html to standard output", "html", Fault::kHang, false, nullptr},
        {"hang, text into a file", "text", Fault::kHang, false, "h.txt"},
        {"hang, html from standard input into a file", "html", Fault::kHang, true, "h.html"},
        {"exit, text to standard output", "text", Fault::kExit, false, nullptr},
        {"exit, html into a file", "html", Fault::kExit, false, "e.html"},
    };
    std::set<std::string> documents;
    for (const auto& [fault, m] : faults) {
        Write(m.document, TextDocument(m.marker));
        documents.insert(m.document);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Misbehaviour& m = faults.at(c.fault);
        std::vector<std::string> args = {c.command, "--filter", ICH6_MISBEHAVING_FILTER_PATH, "--timeout", "0.5"};
        if (c.output != nullptr) {
            args.push_back("-o");
            args.push_back((dir_ / c.output).string());
        }
        Io io;
        std::string file = (dir_ / m.document).string();
        if (c.fromStandardInput) {
            io.input = Input::File;
            const auto b = TextDocument(m.marker).BuildBytes();
            io.bytes.assign(b.begin(), b.end());
            file = "-";
        }
        args.push_back(file);
        const RunResult r = Run(args, io);
        EXPECT_EQ(r.status, m.status) << r.err;
        const std::string line = std::string("ich6 ") + c.command + ": " + file + m.line;
        if (c.fault != Fault::kCrash || !kSanitized)
            EXPECT_EQ(r.err, line);
        else
            EXPECT_NE(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Listing(dir_), documents);
    }
}

// ---- pipes ---------------------------------------------------------------------

// "-" is standard input for every command, a pipe as well as a redirected
// file, and gives what the file itself gives; "-o -" is standard output.
// The stored copy of standard input leaves nothing in the temporary folder.
TEST_F(CliTest, StandardInputAndOutputWorkLikeFiles) {
    // More than a pipe holds, so that it arrives in many pieces.
    const auto bytes = ich6::writer::MakeRandomDocument({.seed = 3, .approx_size = 300000}).document.BuildBytes();
    const std::string doc(bytes.begin(), bytes.end());
    const std::string path = WriteBytes("doc.jbw", doc);
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    for (const char* command : {"text", "html", "info", "trace"}) {
        SCOPED_TRACE(command);
        const RunResult byName = Run({command, path});
        ASSERT_EQ(byName.status, 0) << byName.err;
        // The name of the input shows in the page title and in info.
        std::string expected = byName.out;
        for (const std::string& name : {path, std::string("doc.jbw")})
            for (size_t at; (at = expected.find(name)) != std::string::npos;) expected.replace(at, name.size(), "-");
        for (const Input how : {Input::Pipe, Input::File}) {
            SCOPED_TRACE(how == Input::Pipe ? "pipe" : "redirected file");
            const RunResult r = Run({command, "-"}, Io{how, doc});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), expected.size());
            EXPECT_TRUE(r.out == expected);
        }
    }
    const RunResult dash = Run({"text", "-o", "-", path});
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, Run({"text", path}).out);
    // Standard input in a batch is "stdin.txt".
    const RunResult batch = Run({"text", "-o", (dir_ / "out").string(), "-", path}, Io{Input::Pipe, doc});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"stdin.txt", "doc.txt"}));
    EXPECT_EQ(ReadFile(dir_ / "out" / "stdin.txt"), ReadFile(dir_ / "out" / "doc.txt"));
    EXPECT_TRUE(fs::is_empty(tmp));
    ::unsetenv("TMPDIR");
}

TEST_F(CliTest, StandardInputThatIsNoDocumentIsReportedAsDash) {
    struct Case {
        std::string input;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"", 2, "ich6 text: -: is empty"},
        {"plain words, no document", 2, "ich6 text: -: not an Ichitaro 5/6 document"},
    };
    for (const Case& c : cases) {
        const RunResult r = Run({"text", "-"}, Io{Input::Pipe, c.input});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const RunResult twice = Run({"text", "-o", (dir_ / "out").string(), "-", "-"}, Io{Input::Pipe, "x"});
    EXPECT_EQ(twice.status, 4) << twice.err;
}

// A reader that stops reading before the first line (a closed pipe) ends
// text, html and trace alike: status 3, nothing on standard error.
TEST_F(CliTest, AReaderThatGoesAwayEndsEveryCommandQuietly) {
    const std::string path = Write("long.jbw", TextDocument(std::string(200000, 'a')));
    for (const char* command : {"text", "html", "trace"}) {
        SCOPED_TRACE(command);
        Io io;
        io.closedOutput = true;
        const RunResult r = Run({command, path}, io);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "");
    }
}

// ---- folders, resuming, manifests ------------------------------------------------

// Every file below a folder, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) names.insert(fs::relative(e.path(), root).string());
    return names;
}

// A folder is walked: each document, whatever its name, becomes the same
// relative path under -o DIR with the new extension; other files and
// linked folders are skipped and counted; a version 4 document is refused
// by name; two inputs with the same relative name get -2.
TEST_F(CliTest, AFolderIsConvertedTreeAndAll) {
    Write("in/a.jbw", TextDocument("a"));
    Write("in/sub/deeper/b.odd", TextDocument("b"));
    Write("in/sub/noext", TextDocument("c"));
    WriteBytes("in/notes.txt", "plain notes");
    WriteBytes("in/sub/DOC", "DOC");
    Document v4 = TextDocument("old");
    v4.layout().header.version = 1;
    const std::string old = Write("in/old.jsw", v4);
    Write("elsewhere/linked.jbw", TextDocument("linked"));
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "in" / "link");
    Write("in2/a.jaw", TextDocument("a from in2"));
    const fs::path out = dir_ / "out";

    const RunResult r = Run({"text", "-o", out.string(), (dir_ / "in").string(), (dir_ / "in2").string()});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(Tree(out), (std::set<std::string>{"a.txt", "a-2.txt", "sub/deeper/b.txt", "sub/noext.txt"}));
    EXPECT_EQ(ReadFile(out / "a.txt"), "a\n");
    EXPECT_EQ(ReadFile(out / "a-2.txt"), "a from in2\n");
    EXPECT_EQ(ReadFile(out / "sub/deeper/b.txt"), "b\n");
    EXPECT_NE(r.err.find("5 documents: 4 converted into " + out.string() + ", 1 failed; 3 other files skipped"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("  " + old + ": a version 4 document"), std::string::npos) << r.err;

    const RunResult followed = Run({"html", "--follow", "-o", (dir_ / "followed").string(), (dir_ / "in").string()});
    EXPECT_EQ(Tree(dir_ / "followed").count("link/linked.html"), 1u) << followed.err;
    EXPECT_NE(followed.err.find("5 documents: 4 converted"), std::string::npos) << followed.err;
}

// --skip-existing leaves an output that is newer than its input (even one
// whose content is not what a conversion gives: it is not looked at), and
// converts the rest; without it every output is replaced.
TEST_F(CliTest, SkipExistingResumesAndWithoutItOutputsAreReplaced) {
    const std::vector<std::string> inputs = {Write("in/one.jbw", TextDocument("one")),
                                             Write("in/two.jbw", TextDocument("two")),
                                             Write("in/three.jbw", TextDocument("three"))};
    const fs::path out = dir_ / "out";
    std::vector<std::string> args = {"text", "-o", out.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(Run(args).status, 0);
    const auto later = [](const fs::path& p) { return fs::last_write_time(p) + std::chrono::seconds(10); };
    std::ofstream(out / "one.txt") << "kept\n";
    fs::last_write_time(out / "one.txt", later(inputs[0]));
    Write("in/two.jbw", TextDocument("two, edited"));
    fs::last_write_time(inputs[1], later(out / "two.txt"));
    fs::remove(out / "three.txt");

    std::vector<std::string> resume = args;
    resume.insert(resume.begin() + 1, {"--skip-existing", "--manifest", (dir_ / "m.jsonl").string()});
    const RunResult r = Run(resume);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(out / "one.txt"), "kept\n");
    EXPECT_EQ(ReadFile(out / "two.txt"), "two, edited\n");
    EXPECT_EQ(ReadFile(out / "three.txt"), "three\n");
    EXPECT_NE(r.err.find("3 documents: 2 converted into " + out.string() + ", 0 failed, 1 up to date"),
              std::string::npos)
        << r.err;
    const std::string manifest = ReadFile(dir_ / "m.jsonl");
    EXPECT_NE(manifest.find("{\"input\": \"" + inputs[0] + "\", \"output\": \"" + (out / "one.txt").string() +
                            "\", \"status\": \"up-to-date\""),
              std::string::npos)
        << manifest;

    ASSERT_EQ(Run(args).status, 0);
    EXPECT_EQ(ReadFile(out / "one.txt"), "one\n");
}

// --manifest: one JSON line per input with its input, output, status, exit
// status, message, bytes written and seconds taken.
TEST_F(CliTest, ManifestHasOneLinePerInput) {
    const std::string good = Write("in/good.jbw", TextDocument("good"));
    Document cut = TextDocument("cut");
    cut.layout().hostile.truncate_to = 1600;
    const std::string bad = Write("in/cut.jbw", cut);
    const std::string other = WriteBytes("in/readme.txt", "not a document");
    const fs::path out = dir_ / "out", manifest = dir_ / "manifest.jsonl";
    const RunResult r = Run({"text", "--manifest", manifest.string(), "-o", out.string(), (dir_ / "in").string()});
    EXPECT_EQ(r.status, 8) << r.err;
    std::map<std::string, ich6::test::JsonValue> lines = ManifestByInput(manifest);
    for (const auto& [input, v] : lines)
        for (const char* key : {"input", "output", "status", "exit", "message", "bytes", "seconds"})
            EXPECT_TRUE(v.Has(key)) << key << ": " << input;
    ASSERT_EQ(lines.size(), 3u);
    const auto& g = lines[good];
    EXPECT_EQ(g["status"].string, "converted");
    EXPECT_EQ(g["exit"].number, 0);
    EXPECT_EQ(g["output"].string, (out / "good.txt").string());
    EXPECT_EQ(g["bytes"].number, static_cast<double>(fs::file_size(out / "good.txt")));
    EXPECT_GE(g["seconds"].number, 0);
    const auto& b = lines[bad];
    EXPECT_EQ(b["status"].string, "failed");
    EXPECT_EQ(b["exit"].number, 7);
    EXPECT_NE(b["message"].string.find("the file ends inside its stream directory"), std::string::npos)
        << b["message"].string;
    EXPECT_EQ(b["bytes"].kind, ich6::test::JsonValue::Kind::Null);
    EXPECT_EQ(lines[other]["status"].string, "ignored");
    EXPECT_EQ(lines[other]["exit"].kind, ich6::test::JsonValue::Kind::Null);
}

// ---- info ------------------------------------------------------------------------

// info --json gives one element per input, a failed one as its file, the
// reason and the status, and the exit status still says what failed.
TEST_F(CliTest, InfoJsonKeepsEveryInput) {
    const std::string good = Write("good.jbw", TextDocument("x"));
    const std::string junk = WriteBytes("junk.jbw", "no document");
    Document v4 = TextDocument("old");
    v4.layout().header.version = 1;
    const std::string old = Write("old.jbw", v4);
    const std::string missing = (dir_ / "missing.jbw").string();
    const RunResult r = Run({"info", "--json", good, junk, missing, old});
    EXPECT_EQ(r.status, 8) << r.err;
    ich6::test::JsonValue v;
    std::string error;
    ASSERT_TRUE(ich6::test::ParseJson(r.out, &v, &error)) << error << "\n" << r.out;
    ASSERT_EQ(v.array.size(), 4u) << r.out;
    EXPECT_EQ(v.array[0]["format"]["name"].string, "Ichitaro 6 document (.jbw)");
    const struct {
        const std::string& file;
        int status;
        const char* says;
    } failures[] = {{junk, 2, "not an Ichitaro 5/6 document"}, {missing, 2, "no such file"}, {old, 6, "version 4"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& e = v.array[i + 1];
        EXPECT_EQ(e.object.size(), 3u);
        EXPECT_EQ(e["file"].string, failures[i].file);
        EXPECT_EQ(e["status"].number, failures[i].status);
        EXPECT_NE(e["error"].string.find(failures[i].says), std::string::npos) << e["error"].string;
    }
    const RunResult one = Run({"info", "--json", junk});
    EXPECT_EQ(one.status, 2);
    ASSERT_TRUE(ich6::test::ParseJson(one.out, &v, &error)) << error << "\n" << one.out;
    EXPECT_EQ(v["status"].number, 2);
}

TEST_F(CliTest, InfoNamesTheFormatAsUsersDo) {
    const struct {
        uint16_t version;
        bool isTemplate;
        const char* line;
    } cases[] = {
        {2, false, "format: Ichitaro 5 document (.jaw) [version word 2, 16-bit layout]\n"},
        {2, true, "format: Ichitaro 5 template (.jtw) [version word 2, 16-bit layout]\n"},
        {3, false, "format: Ichitaro 6 document (.jbw) [version word 3, 32-bit layout]\n"},
        {3, true, "format: Ichitaro 6 template (.juw) [version word 3, 32-bit layout]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Document d = TextDocument("x");
        d.layout().version = c.version;
        d.layout().is_template = c.isTemplate;
        const RunResult r = Run({"info", Write("doc", d)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

// ---- small habits -----------------------------------------------------------------

// make names every bad line of a recipe at once, with its number and the
// line as the recipe writes it, and writes nothing.
TEST_F(CliTest, MakeReportsEveryBadRecipeLine) {
    const std::string recipe = WriteBytes("bad.recipe",
                                          "text fine\n"
                                          "char 0xZZ\n"
                                          "  embed kind=many {\n"
                                          "    frobnicate 3\n"
                                          "  }\n"
                                          "block colour=red\n"
                                          "text also fine\n");
    const std::string out = (dir_ / "x.jbw").string();
    const RunResult r = Run({"make", recipe, "-o", out});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(out));
    const std::string at = "ich6 make: " + recipe + ":";
    EXPECT_EQ(r.err, at + "2: 'char 0xZZ': '0xZZ' is not a number\n" + at +
                         "3: 'embed kind=many {': 'many' is not a number\n" + at +
                         "4: 'frobnicate 3': unknown directive 'frobnicate'\n" + at +
                         "6: 'block colour=red': unknown option 'colour'\n");
}

// The ./ich6 wrapper finds its checkout through a symbolic link, as when it
// is linked from ~/bin: here a copy of it in a checkout of nothing but a
// stand-in for the built program.
TEST_F(CliTest, TheWrapperWorksThroughASymbolicLink) {
    const fs::path checkout = dir_ / "checkout";
    for (const char* d : {"filter", "host", "tools", "writer", "build/default/bin"})
        fs::create_directories(checkout / d);
    fs::copy_file(fs::path(ICH6_SOURCE_DIR) / "ich6", checkout / "ich6");
    const fs::path program = checkout / "build/default/bin/ich6";
    std::ofstream(program) << "#!/bin/sh\necho \"built program: $*\"\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(checkout / "ich6", dir_ / "bin" / "ich6");
    const std::string command = "cd / && '" + (dir_ / "bin" / "ich6").string() + "' text a.jbw 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << got;
    EXPECT_EQ(got, "built program: text a.jbw\n");
}

// The manual page's synopsis shows every command, and the page describes
// every option each command's --help lists.
TEST_F(CliTest, TheManualPageCoversEveryCommandAndOption) {
    const std::string page = ReadFile(fs::path(ICH6_SOURCE_DIR) / "docs" / "ich6.1");
    const size_t from = page.find(".SH SYNOPSIS"), to = page.find(".SH DESCRIPTION");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string synopsis = page.substr(from, to - from);
    // Options appear in the page with their hyphens escaped.
    std::string plain = page;
    for (size_t at; (at = plain.find("\\-")) != std::string::npos;) plain.replace(at, 2, "-");
    const RunResult top = Run({"--help"});
    const std::regex commandLine("\n  ([a-z]+) +");
    size_t commands = 0;
    for (auto it = std::sregex_iterator(top.out.begin(), top.out.end(), commandLine); it != std::sregex_iterator();
         ++it) {
        const std::string command = (*it)[1];
        ++commands;
        EXPECT_NE(synopsis.find(".B ich6 " + command), std::string::npos) << command;
        const RunResult help = Run({command, "--help"});
        const std::regex option("(^|[ ,\\[])(--[a-z-]+)");
        for (auto o = std::sregex_iterator(help.out.begin(), help.out.end(), option); o != std::sregex_iterator(); ++o)
            EXPECT_NE(plain.find((*o)[2].str()), std::string::npos) << command << " " << (*o)[2];
    }
    EXPECT_EQ(commands, 5u) << top.out;
}

}  // namespace
