// A soak of the batch: a folder of small writer documents (good ones,
// damaged ones, version 4 ones, and files that are no documents) converted
// three times with as many jobs as processors: once whole, once interrupted
// by SIGINT at a random point into a fresh folder, and once more with
// --skip-existing into that folder. In the end every good document's output
// is byte for byte what a conversion of its own gives, every bad one is
// reported with the status a conversion of its own gives, the resumed run
// redid nothing that was done, and no temporary file or process is left.
//
// ICH6_SOAK_DOCUMENTS sets the number of documents (default 1000, 300 in
// a sanitizer build, whose point there is the memory and thread checks,
// not the count); scripts/soak.sh runs the full 10,000. ICH6_SOAK_SEED picks the point of
// interruption (default: from the clock; it is printed either way).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json_value.h"
#include "support/tool_process.h"
#include "tools/child_pool.h"
#include "writer/document.h"
#include "writer/random_document.h"
#include "writer/writer_error.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kDefaultDocuments = 300;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kDefaultDocuments = 300;
#else
constexpr size_t kDefaultDocuments = 1000;
#endif
#else
constexpr size_t kDefaultDocuments = 1000;
#endif
using Clock = std::chrono::steady_clock;
using ich6::test::JsonValue;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t EnvNumber(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// What a conversion of its own gives for one document.
struct Reference {
    int status = -1;
    std::string text;
};

struct Manifest {
    std::map<std::string, JsonValue> byInput;
    std::map<std::string, size_t> statuses;  // "converted" -> count
};

Manifest ReadManifest(const fs::path& p) {
    Manifest m;
    std::istringstream in(ReadFile(p));
    for (std::string line; std::getline(in, line);) {
        JsonValue v;
        std::string error;
        EXPECT_TRUE(ich6::test::ParseJson(line, &v, &error)) << error << ": " << line;
        ++m.statuses[v["status"].string];
        EXPECT_TRUE(m.byInput.emplace(v["input"].string, v).second) << "twice: " << line;
    }
    return m;
}

size_t LineCount(const fs::path& p) {
    const std::string s = ReadFile(p);
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

class BatchSoak : public ::testing::Test {
protected:
    void SetUp() override {
        ich6::test::BecomeSubreaper();
        char tmpl[] = "/tmp/ich6-soak-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        EXPECT_TRUE(ich6::test::NoProcessLeft(30s));
        ich6::test::KillLeftovers();
        fs::remove_all(dir_);
    }

    // n documents in 20 folders under docs/, with assorted extensions;
    // returns their paths. A few files that are no documents lie among them.
    std::vector<std::string> MakeDocuments(size_t n) {
        static const char* kExtensions[] = {".jbw", ".jaw", ".JBW", "", ".juw", ".bak"};
        std::vector<std::string> paths;
        uint64_t seed = 1;
        for (size_t i = 0; i < n; ++i) {
            const fs::path folder = dir_ / "docs" / ("f" + std::to_string(i % 20));
            fs::create_directories(folder);
            const fs::path path = folder / ("d" + std::to_string(i) + kExtensions[i % 6]);
            ich6::writer::Bytes bytes;
            for (;;) {
                try {
                    bytes = ich6::writer::MakeRandomDocument({.seed = seed++, .approx_size = 200 + (i * 37) % 1800})
                                .document.BuildBytes();
                    break;
                } catch (const ich6::writer::WriterError&) {
                    // a seed the writer cannot lay out: take the next
                }
            }
            std::string doc(bytes.begin(), bytes.end());
            switch (i % 10) {
                case 7:  // cut anywhere past the header: damaged or not, as a conversion of its own says
                    doc.resize(256 + (i * 7919) % (doc.size() - 256));
                    break;
                case 8:  // cut inside the directory
                    doc.resize(1600);
                    break;
                case 9:  // version word 1: a version 4 document
                    doc[0x12] = 1;
                    doc[0x13] = 0;
                    break;
                default: break;
            }
            std::ofstream(path, std::ios::binary) << doc;
            paths.push_back(path.string());
            if (i % 100 == 0) std::ofstream(folder / ("notes" + std::to_string(i) + ".txt")) << "not a document\n";
        }
        return paths;
    }

    // Every document converted on its own, as many at once as there are
    // processors.
    std::map<std::string, Reference> ConvertEachAlone(const std::vector<std::string>& paths, unsigned jobs) {
        const fs::path ref = dir_ / "reference";
        fs::create_directories(ref);
        std::map<std::string, Reference> out;
        std::map<pid_t, size_t> running;
        auto reap = [&] {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, 0);
            ASSERT_GT(pid, 0);
            auto it = running.find(pid);
            if (it == running.end()) return;  // an orphan handed to this process
            const size_t i = it->second;
            running.erase(it);
            Reference& r = out[paths[i]];
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.text = ReadFile(ref / std::to_string(i));
            fs::remove(ref / std::to_string(i));
        };
        for (size_t i = 0; i < paths.size(); ++i) {
            while (running.size() >= jobs) reap();
            const pid_t pid =
                ich6::test::StartTool({"text", paths[i]}, (ref / std::to_string(i)).string(), "/dev/null");
            EXPECT_GT(pid, 0);
            running[pid] = i;
        }
        while (!running.empty()) reap();
        return out;
    }

    // The output that a document's relative path under docs/ gives.
    fs::path OutputFor(const fs::path& out, const std::string& input) const {
        fs::path rel = fs::relative(input, dir_ / "docs");
        const std::string name = rel.filename().string();
        const size_t dot = name.rfind('.');
        rel.replace_filename((dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".txt");
        return out / rel;
    }

    // Every file below out is a complete output, as its document alone
    // gives it; returns how many there are.
    size_t ExpectOnlyCompleteOutputs(const fs::path& out, const std::map<std::string, Reference>& refs) {
        std::map<fs::path, const Reference*> expected;
        for (const auto& [input, r] : refs)
            if (r.status == 0) expected[OutputFor(out, input)] = &r;
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (e.is_directory()) continue;
            ++n;
            const std::string name = e.path().filename().string();
            EXPECT_NE(name[0], '.') << "left behind: " << e.path();
            auto it = expected.find(e.path());
            if (it == expected.end()) {
                ADD_FAILURE() << "not the output of a good document: " << e.path();
                continue;
            }
            const std::string got = ReadFile(e.path());
            EXPECT_TRUE(got == it->second->text) << e.path() << " differs from the conversion of its own";
        }
        return n;
    }

    fs::path dir_;
};

TEST_F(BatchSoak, ThreeRunsWithAnInterruptionEndWithEveryOutputRight) {
    const size_t count = EnvNumber("ICH6_SOAK_DOCUMENTS", kDefaultDocuments);
    const unsigned jobs = ich6::tools::UsableProcessors();
    const uint64_t seed = EnvNumber("ICH6_SOAK_SEED", static_cast<size_t>(Clock::now().time_since_epoch().count()));
    std::printf("soak: %zu documents, --jobs %u, seed %llu\n", count, jobs, static_cast<unsigned long long>(seed));

    auto started = Clock::now();
    const std::vector<std::string> paths = MakeDocuments(count);
    std::printf("soak: documents written in %.2f s\n", Seconds(started));
    started = Clock::now();
    const std::map<std::string, Reference> refs = ConvertEachAlone(paths, jobs);
    std::printf("soak: each converted alone in %.2f s\n", Seconds(started));
    size_t good = 0;
    std::map<int, size_t> badByStatus;
    for (const auto& [input, r] : refs) {
        if (r.status == 0)
            ++good;
        else
            ++badByStatus[r.status];
    }
    ASSERT_EQ(badByStatus.count(6) != 0 && badByStatus.count(7) != 0, true)
        << "the mix lacks version 4 or damaged documents";
    ASSERT_GT(good, count / 2);
    std::string mix;
    for (const auto& [status, n] : badByStatus)
        mix += ", " + std::to_string(n) + " with status " + std::to_string(status);
    std::printf("soak: %zu good%s\n", good, mix.c_str());

    const std::string docs = (dir_ / "docs").string();
    auto batch = [&](const fs::path& out, const fs::path& manifest, bool skipExisting) {
        std::vector<std::string> args = {"text", "--jobs",    std::to_string(jobs), "--manifest", manifest.string(),
                                         "-o",   out.string()};
        if (skipExisting) args.push_back("--skip-existing");
        args.push_back(docs);
        return args;
    };
    // Every bad document is in the manifest with the status it has alone,
    // and named in the summary.
    auto expectBadReported = [&](const Manifest& m, const std::string& log) {
        for (const auto& [input, r] : refs) {
            if (r.status == 0) continue;
            const JsonValue& line = m.byInput.count(input) ? m.byInput.at(input) : JsonValue{};
            EXPECT_EQ(line["status"].string, "failed") << input;
            EXPECT_EQ(line["exit"].number, r.status) << input;
            EXPECT_NE(log.find("\n  " + input + ": "), std::string::npos) << input;
        }
    };

    // 1: the whole folder.
    const fs::path out1 = dir_ / "out1", out2 = dir_ / "out2";
    const fs::path err = dir_ / "batch.err";
    started = Clock::now();
    int status =
        ich6::test::WaitForExit(ich6::test::StartTool(batch(out1, dir_ / "m1", false), "/dev/null", err.string()));
    std::printf("soak: run 1 (whole) in %.2f s\n", Seconds(started));
    EXPECT_EQ(status, 8);
    const std::string log1 = ReadFile(err);
    EXPECT_NE(log1.find(std::to_string(count) + " documents: " + std::to_string(good) + " converted"),
              std::string::npos)
        << log1.substr(0, 2000);
    EXPECT_EQ(ExpectOnlyCompleteOutputs(out1, refs), good);
    Manifest m1 = ReadManifest(dir_ / "m1");
    EXPECT_EQ(m1.statuses["converted"], good);
    EXPECT_EQ(m1.statuses["ignored"], (count + 99) / 100);
    expectBadReported(m1, log1);

    // 2: interrupted once the manifest holds a random number of lines.
    std::mt19937_64 random(seed);
    const size_t at = 1 + random() % (count / 2);
    started = Clock::now();
    const pid_t pid = ich6::test::StartTool(batch(out2, dir_ / "m2", false), "/dev/null", err.string());
    ASSERT_TRUE(ich6::test::WaitUntil([&] { return LineCount(dir_ / "m2") >= at; }, 300s));
    status = ich6::test::InterruptAndWait(pid, SIGINT);
    std::printf("soak: run 2 interrupted after %zu manifest lines, %.2f s\n", at, Seconds(started));
    EXPECT_EQ(status, 130);
    ASSERT_TRUE(ich6::test::NoProcessLeft(30s));
    const size_t kept = ExpectOnlyCompleteOutputs(out2, refs);
    Manifest m2 = ReadManifest(dir_ / "m2");
    EXPECT_EQ(m2.byInput.size(), count + (count + 99) / 100) << "a line for every input, even when interrupted";
    EXPECT_EQ(m2.statuses["converted"], kept);
    EXPECT_GT(m2.statuses["stopped"] + m2.statuses["not-started"], 0u);

    // 3: resumed.
    started = Clock::now();
    status = ich6::test::WaitForExit(ich6::test::StartTool(batch(out2, dir_ / "m3", true), "/dev/null", err.string()));
    std::printf("soak: run 3 (--skip-existing, %zu already done) in %.2f s\n", kept, Seconds(started));
    EXPECT_EQ(status, 8);
    EXPECT_EQ(ExpectOnlyCompleteOutputs(out2, refs), good);
    Manifest m3 = ReadManifest(dir_ / "m3");
    EXPECT_EQ(m3.statuses["up-to-date"], kept);
    EXPECT_EQ(m3.statuses["converted"], good - kept);
    for (const auto& [input, line] : m3.byInput)
        if (line["status"].string == "up-to-date") {
            EXPECT_EQ(m2.byInput.at(input)["status"].string, "converted") << input;
        }
    expectBadReported(m3, ReadFile(err));
}

}  // namespace
