// `ich6 trace`: exit statuses and one-line diagnostics for bad command
// lines and bad inputs, and on real documents a well-formed trace that ends
// the document and does not change when the reading position is
// round-tripped or (apart from style reselection) when the filter is
// stopped at every break.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the command-line tool through the shell and judges it by exit status, standard output and
// standard error. TraceCommand gives each test a scratch directory; Run sends both outputs to
// files there and reads them back into an Outcome, and Write puts made-up input files beside them.
// The failure cases are a table of argument strings whose placeholders are filled in when the test
// runs. The sample tests run one document with different options and compare the traces with each
// other, not with a stored trace.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TraceCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("ich6_trace_command_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // args reaches the shell as it stands and is split into words there, so callers must quote
    // paths themselves. Each call overwrites the files out and err, which is why both are read
    // into the Outcome before returning.
    Outcome Run(const std::string& args) {
        const fs::path out = dir_ / "out", err = dir_ / "err";
        const std::string cmd =
            std::string("'") + ICH6_TOOL_PATH + "' trace " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        Outcome o;
        const int raw = std::system(cmd.c_str());
        // A tool ended by a signal has no exit status; -1 matches none of the expected values, so
        // a crash cannot pass for an ordinary failure.
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = Slurp(out);
        o.err = Slurp(err);
        return o;
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the tool is started.
        std::ofstream(p, std::ios::binary) << bytes;
        return "'" + p.string() + "'";
    }
    fs::path dir_;
};

// Counts line ends, so a last line without one does not count. The failure test's demand for 1
// therefore also requires the message to end with a newline.
size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

struct FailureCase {
    const char* name;
    std::string args;  // "@DIR" is replaced by the scratch directory
    int status;
    const char* errPart;
};
// GoogleTest finds this overload by argument lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TraceCommandFailure : public TraceCommand, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TraceCommandFailure, ExitsWithOneLineOnStandardError) {
    // A copy, because the placeholders are replaced in it. They cannot be filled in the table
    // itself: it is built before the fixture has made dir_.
    FailureCase c = GetParam();
    const size_t at = c.args.find("@DIR");
    if (at != std::string::npos) c.args.replace(at, 4, "'" + dir_.string() + "'");
    // Unlike @DIR, which is replaced wherever it stands, this and the other file placeholders must
    // match the whole argument string.
    if (c.args == "@JUNK") c.args = Write("junk.jtd", std::string(3000, 'x'));
    if (c.args == "@EMPTY") c.args = Write("empty.jtd", "");
    if (c.args == "--no-check @JUNK") c.args = "--no-check " + Write("junk.jtd", std::string(3000, 'x'));
    if (c.args == "@VERSION4") {
        std::string v4(3000, '\0');
        v4.replace(0, 3, "DOC");
        v4[0x12] = 1;  // the version word of a version 4 document
        c.args = Write("old.jtd", v4);
    }
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    EXPECT_NE(o.err.find(c.errPart), std::string::npos) << o.err;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(o.err.rfind("ich6 trace: ", 0), 0u) << o.err;
}

// The expected statuses are 4 for a bad command line, 2 for an input that is missing or no
// document, 6 for a version 4 document, 5 for a rejection by the filter and 1 for a filter library
// that does not load. The same junk bytes appear twice: the tool's own check stops them with 2,
// and with --no-check they reach the filter and give 5.
INSTANTIATE_TEST_SUITE_P(Cases, TraceCommandFailure,
                         ::testing::Values(FailureCase{"noFile", "", 4, "expected one FILE"},
                                           FailureCase{"twoFiles", "a b", 4, "expected one FILE"},
                                           FailureCase{"unknownOption", "--fast x", 4, "unknown option '--fast'"},
                                           FailureCase{"filterWithoutPath", "--filter", 4, "--filter needs a path"},
                                           FailureCase{"missingFile", "/nonexistent/doc.jtd", 2, "no such file"},
                                           FailureCase{"directory", "@DIR", 2, "is a directory"},
                                           FailureCase{"notADocument", "@JUNK", 2, "not an Ichitaro 5/6 document"},
                                           FailureCase{"emptyFile", "@EMPTY", 2, "not an Ichitaro 5/6 document"},
                                           FailureCase{"version4Document", "@VERSION4", 6, "version 4 document"},
                                           FailureCase{"uncheckedJunkIsRejectedByTheFilter", "--no-check @JUNK", 5,
                                                       "the filter rejected it"},
                                           FailureCase{"missingFilter", "--filter /nonexistent/libich6.so x", 1,
                                                       "cannot load the filter library"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceCommand, HelpNamesEveryOptionAndExitStatus) {
    const Outcome o = Run("--help");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.empty());
    for (const char* part :
         {"usage: ich6 trace", "--filter PATH", "--stop-at-breaks", "--roundtrip", "--no-check", "exit status"})
        EXPECT_NE(o.out.find(part), std::string::npos) << part;
}

// Drops the lines numbered 138. The space belongs to the prefix, so a longer number such as 1380
// would be kept.
std::string WithoutStyleSelection(const std::string& trace) {
    std::istringstream in(trace);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("138 ", 0) != 0) kept += line + "\n";
    return kept;
}

class TraceCommandSample : public TraceCommand, public ::testing::WithParamInterface<const char*> {};

TEST_P(TraceCommandSample, TraceIsStableUnderRoundTripAndBreakStops) {
    const fs::path doc = fs::path(ICH6_SAMPLES_DIR) / GetParam();
    // Each sample is a test of its own, so a missing one skips only itself.
    if (!fs::exists(doc)) GTEST_SKIP() << "sample not present: " << doc;
    const std::string quoted = "'" + doc.string() + "'";
    const Outcome plain = Run(quoted);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.err.empty()) << plain.err;
    // regex_match needs the whole line to fit: a number, a capitalised name and, if there are
    // fields, a first one of the form key=value. In "5 Mark mark=2 zero=0" the closing .* takes in
    // everything after the first character of the value.
    const std::regex lineForm("[0-9]+ [A-Z][A-Za-z]*( [a-zA-Z0-9]+=[^ ].*)?");
    std::istringstream lines(plain.out);
    std::string line, last;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
        last = line;
    }
    EXPECT_EQ(last, "5 Mark mark=2 zero=0");
    // Putting the reading position back between reads changes nothing.
    const Outcome roundTrip = Run("--roundtrip " + quoted);
    EXPECT_EQ(roundTrip.status, 0) << roundTrip.err;
    EXPECT_EQ(roundTrip.out, plain.out);
    // Stopping at every break splits the text over more read calls; each
    // resumed call selects the default styles again (138), nothing else
    // differs.
    const Outcome stopped = Run("--stop-at-breaks " + quoted);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(WithoutStyleSelection(stopped.out), WithoutStyleSelection(plain.out));
    const Outcome both = Run("--stop-at-breaks --roundtrip " + quoted);
    EXPECT_EQ(both.status, 0) << both.err;
    // Compared with the stopped trace, not the plain one, because the stops add 138 lines that a
    // round trip must keep unchanged.
    EXPECT_EQ(both.out, stopped.out);
}

INSTANTIATE_TEST_SUITE_P(Samples, TraceCommandSample,
                         ::testing::Values("ver5_taro2016_basic.jaw", "ver5_taro2016_temp.jtw",
                                           "ver6_taro2016_basic.jbw", "ver6_taro2016_temp.juw"),
                         [](const auto& info) {
                             // GoogleTest does not accept a dot in a test name, so
                             // "ver5_taro2016_basic.jaw" becomes "ver5_taro2016_basic_jaw".
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
