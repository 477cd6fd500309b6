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
