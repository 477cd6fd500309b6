// The names of a batch's outputs: one per input, never the same twice and
// never the path of an input, also for batches large enough that the files
// are looked at on several threads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tools/output_names.h"

namespace {

namespace fs = std::filesystem;

class OutputNames : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ich6-names-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Touch(const std::string& relative) {
        const fs::path p = dir_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }
    fs::path dir_;
};

// Thousands of inputs, a second folder whose names repeat the first's, and
// an input inside the output folder that carries an output's name; once
// with the inputs' identities given, once looked up.
TEST_F(OutputNames, ManyInputsGetUniqueNamesThatAreNeverAnInput) {
    constexpr int kFirst = 3000, kSecond = 1000, kClash = 2500;
    std::vector<ich6::tools::NamedInput> inputs;
    for (int n = 0; n < kFirst; ++n) inputs.push_back({Touch("a/d" + std::to_string(n) + ".jbw"), ""});
    for (int n = 0; n < kSecond; ++n) inputs.push_back({Touch("b/d" + std::to_string(n) + ".jbw"), ""});
    inputs.push_back({Touch("out/d" + std::to_string(kClash) + ".txt"), ""});
    const std::string out = (dir_ / "out").string();
    for (const bool identified : {false, true}) {
        SCOPED_TRACE(identified ? "identities given" : "identities looked up");
        std::vector<ich6::tools::NamedInput> given = inputs;
        if (identified)
            for (auto& in : given) {
                struct stat st {};
                ASSERT_EQ(::stat(in.path.c_str(), &st), 0);
                in.identified = true;
                in.device = st.st_dev;
                in.inode = st.st_ino;
            }
        const std::vector<std::string> names = ich6::tools::AssignOutputNames(given, out, ".txt");
        ASSERT_EQ(names.size(), inputs.size());
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
        auto name = [&](const std::string& base) { return out + "/" + base + ".txt"; };
        for (int n = 0; n < kFirst; ++n) {
            const std::string d = "d" + std::to_string(n);
            // d2500.txt is an input: the first document of that stem moves on.
            EXPECT_EQ(names[n], name(n == kClash ? d + "-2" : d)) << n;
        }
        for (int n = 0; n < kSecond; ++n) EXPECT_EQ(names[kFirst + n], name("d" + std::to_string(n) + "-2")) << n;
        EXPECT_EQ(names.back(), name("d" + std::to_string(kClash) + "-3"));
    }
}

}  // namespace

// Whether each chosen name was seen to be a regular file or nothing: only
// then may its writer skip looking at it again. In a folder that holds
// nothing yet no name is looked at, and none is taken.
TEST_F(OutputNames, SaysWhichNamesArePlainFilesOrNothing) {
    const std::vector<ich6::tools::NamedInput> inputs = {
        {Touch("a/x.jbw"), ""}, {Touch("b/x.jbw"), ""}, {Touch("a/fifo.jbw"), ""}, {Touch("a/old.jbw"), ""}};
    struct Case {
        const char* folder;
        bool withFiles;
        std::vector<std::string> names;
        std::vector<char> plain;
    };
    const Case cases[] = {
        {"empty", false, {"x.txt", "x-2.txt", "fifo.txt", "old.txt"}, {1, 1, 1, 1}},
        // A FIFO where an output would go is written into, not replaced:
        // its writer must look at it.
        {"full", true, {"x.txt", "x-2.txt", "fifo.txt", "old.txt"}, {1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path out = dir_ / c.folder;
        fs::create_directories(out);
        if (c.withFiles) {
            ASSERT_EQ(::mkfifo((out / "fifo.txt").c_str(), 0600), 0);
            Touch(std::string(c.folder) + "/old.txt");
        }
        std::vector<char> plain;
        const std::vector<std::string> names = ich6::tools::AssignOutputNames(inputs, out.string(), ".txt", &plain);
        std::vector<std::string> expected;
        for (const std::string& n : c.names) expected.push_back((out / n).string());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(plain, c.plain);
    }
}
