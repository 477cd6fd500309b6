// The driver's host call order, its routine installation and user words,
// its answers to the break mark, the reading-position round trip and its
// bounds, checked against a scripted stand-in filter whose entry points log
// every call. The stand-in keeps its routine table in a real FilterProc, set
// up by the linked core's own VwAllocProc/VwLocalUp/VwSetSoRtn/VwSetUser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostkit/direct_routines.h"
#include "hostkit/driver.h"
#include "hostkit/memory/host_memory.h"
#include "hostkit/streams.h"
#include "routines.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "writer/random_document.h"

namespace {

using ich6::host::DriveResult;
using ich6::host::DriverOptions;
using ich6::host::FilterApi;
using ich6::test::Recorder;

// What the stand-in does on each read call.
enum class Step { Char, Break, Stage, End };

struct Script {
    uint32_t openResult = ICH6_OPEN_ACCEPTED;
    std::vector<std::vector<Step>> reads;  // one list of steps per read call; past the end: Stage
    std::vector<std::string> log;
    std::vector<uint32_t> breakAnswers;
    size_t readIndex = 0;
    HostStream* stream = nullptr;
    Ich6Word user1 = 0, user2 = 0;
};
Script* g_script = nullptr;

void Log(const std::string& s) { g_script->log.push_back(s); }

void FakeGetRtns(VwRtns* t, uint32_t n) {
    Log("VwGetRtns " + std::to_string(n));
    VwGetRtns(t, n);
}
FilterProc* FakeAllocProc() {
    Log("VwAllocProc");
    return VwAllocProc();
}
void FakeFreeProc(FilterProc* p) {
    Log("VwFreeProc");
    VwFreeProc(p);
}
void FakeLocalUp(Ich6Word v, Ich6Word* out, FilterProc* p) {
    Log("VwLocalUp");
    VwLocalUp(v, out, p);
}
void FakeSetSoRtn(uint32_t id, Ich6Routine r, FilterProc* p) {
    Log("VwSetSoRtn " + std::to_string(id));
    VwSetSoRtn(id, r, p);
}
void FakeSetUser(Ich6Word a, Ich6Word b, FilterProc* p) {
    Log("VwSetUser");
    g_script->user1 = a;
    g_script->user2 = b;
    VwSetUser(a, b, p);
}
uint32_t FakeOpen(HostStream* s, Ich6Word, Ich6Word, FileInfo* info, FilterProc*) {
    Log("VwStreamOpen");
    g_script->stream = s;
    info->fileType = 120;
    return g_script->openResult;
}
uint32_t FakeSection(Ich6Word, FilterProc*) {
    Log("VwStreamSection");
    return 0;
}
uint32_t FakeRead(Ich6Word, FilterProc* p) {
    Log("VwStreamRead");
    Script& s = *g_script;
    std::vector<Step> steps = s.readIndex < s.reads.size() ? s.reads[s.readIndex] : std::vector<Step>{Step::Stage};
    ++s.readIndex;
    for (Step step : steps) {
        switch (step) {
            case Step::Char: ich6::Out<1>(p->sd, 0x41u); break;
            case Step::Break: s.breakAnswers.push_back(ich6::Mark(p->sd, 1)); break;
            case Step::Stage: ich6::Mark(p->sd, 9); return ICH6_READ_MORE;
            case Step::End: ich6::Mark(p->sd, 2); return ICH6_READ_END;
        }
    }
    return ICH6_READ_MORE;
}
void FakeClose(Ich6Word, FilterProc*) { Log("VwStreamClose"); }
void FakeGetData(void* d, FilterProc* p) {
    Log("VwGetData");
    VwGetData(d, p);
}
void FakeSetData(const void* d, FilterProc* p) {
    Log("VwSetData");
    VwSetData(d, p);
}

FilterApi FakeApi() {
    FilterApi a;
    a.VwGetRtns = FakeGetRtns;
    a.VwGetInfo = VwGetInfo;
    a.VwStreamOpen = FakeOpen;
    a.VwStreamSection = FakeSection;
    a.VwStreamRead = FakeRead;
    a.VwStreamClose = FakeClose;
    a.VwGetData = FakeGetData;
    a.VwSetData = FakeSetData;
    a.VwAllocProc = FakeAllocProc;
    a.VwFreeProc = FakeFreeProc;
    a.VwSetUser = FakeSetUser;
    a.VwSetSoRtn = FakeSetSoRtn;
    a.VwLocalUp = FakeLocalUp;
    return a;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { g_script = &script; }
    void TearDown() override { g_script = nullptr; }
    DriveResult Run(Recorder& sink, const DriverOptions& options = {}) {
        return ich6::host::Drive(FakeApi(), stream.host(), sink, options);
    }
    std::vector<std::string> Without(const std::string& prefix) const {
        std::vector<std::string> v;
        for (const auto& l : script.log)
            if (l.rfind(prefix, 0) != 0) v.push_back(l);
        return v;
    }
    Script script;
    ich6::host::BufferStream stream{std::vector<uint8_t>(100, 0)};
};

TEST_F(DriverTest, FollowsTheHostCallOrder) {
    script.reads = {{Step::Char, Step::Stage}, {Step::Break, Step::Stage}, {Step::End}};
    Recorder rec;
    const DriveResult r = Run(rec);
    std::vector<std::string> expected = {"VwGetRtns 36", "VwAllocProc", "VwLocalUp"};
    for (uint32_t id : ich6::host::KnownRoutineIds()) expected.push_back("VwSetSoRtn " + std::to_string(id));
    for (const char* s : {"VwSetUser", "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamRead",
                          "VwStreamRead", "VwStreamClose", "VwFreeProc"})
        expected.push_back(s);
    EXPECT_EQ(script.log, expected);
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.readLimitHit);
    EXPECT_EQ(r.readCalls, 3u);
    EXPECT_EQ(r.openResult, 0u);
    EXPECT_EQ(r.info.fileType, 120u);
    EXPECT_EQ(script.user1, reinterpret_cast<Ich6Word>(&rec));
    EXPECT_NE(script.user2, 0u);
    EXPECT_EQ(rec.lines(),
              (std::vector<std::string>{"1 Char code=0x0041", "5 Mark mark=9 zero=0", "5 Mark mark=1 zero=0",
                                        "5 Mark mark=9 zero=0", "5 Mark mark=2 zero=0"}));
}

TEST_F(DriverTest, KnownRoutineIdsAreTheOnesTheFilterCalls) {
    EXPECT_EQ(ich6::host::KnownRoutineIds(),
              (std::vector<uint32_t>{1,  2,  3,  4,  5,  18, 20, 31, 49, 50, 51,  73,  74,  75,  76,
                                     77, 78, 79, 80, 81, 82, 88, 89, 90, 99, 104, 138, 139, 141, 142}));
}

TEST_F(DriverTest, RejectedOpenIsStillClosed) {
    script.openResult = ICH6_OPEN_REJECTED;
    Recorder rec;
    const DriveResult r = Run(rec);
    EXPECT_EQ(r.openResult, 11u);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.readCalls, 0u);
    EXPECT_EQ(Without("VwSetSoRtn"), (std::vector<std::string>{"VwGetRtns 36", "VwAllocProc", "VwLocalUp", "VwSetUser",
                                                               "VwStreamOpen", "VwStreamClose", "VwFreeProc"}));
}

TEST_F(DriverTest, RefusedContextEndsTheDriveAtOnce) {
    Ich6MemFailAt(1);
    Recorder rec;
    const DriveResult r = Run(rec);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(script.log, (std::vector<std::string>{"VwGetRtns 36", "VwAllocProc"}));
}

struct BreakCase {
    const char* name;
    std::function<bool(uint64_t)> driverPolicy;  // options.stopAtBreak
    bool sinkStopsAlways;                        // the Recorder's own policy
    std::vector<uint32_t> answers;
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class DriverBreakTest : public DriverTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(DriverBreakTest, AnswersTheBreakMark) {
    script.reads = {{Step::Break, Step::Break, Step::Break, Step::End}};
    Recorder rec;
    if (GetParam().sinkStopsAlways) rec.StopAtEveryBreak();
    DriverOptions o;
    o.stopAtBreak = GetParam().driverPolicy;
    Run(rec, o);
    EXPECT_EQ(script.breakAnswers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, DriverBreakTest,
    ::testing::Values(BreakCase{"noneAsked", nullptr, false, {0, 0, 0}},
                      BreakCase{"sinkDecides", nullptr, true, {1, 1, 1}},
                      BreakCase{"driverSecondOnly", [](uint64_t i) { return i == 1; }, false, {0, 1, 0}},
                      BreakCase{"driverOverridesSink", [](uint64_t) { return false; }, true, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, RoundTripTakesAndRestoresThePositionBetweenReads) {
    script.reads = {{Step::Stage}, {Step::Stage}, {Step::End}};
    Recorder rec;
    DriverOptions o;
    o.roundTripSaveData = true;
    Run(rec, o);
    EXPECT_EQ(Without("VwSetSoRtn"),
              (std::vector<std::string>{"VwGetRtns 36", "VwAllocProc", "VwLocalUp", "VwSetUser", "VwStreamOpen",
                                        "VwStreamSection", "VwStreamRead", "VwGetData", "VwSetData", "VwStreamRead",
                                        "VwGetData", "VwSetData", "VwStreamRead", "VwStreamClose", "VwFreeProc"}));
    // The stream is moved away between reads, once per taken position.
    EXPECT_EQ(stream.counters().seeks, 2u);
}

TEST_F(DriverTest, ReadLimitBoundsAFilterThatNeverEnds) {
    Recorder rec;  // the script has no End step: every read asks for more
    DriverOptions o;
    o.maxReadCalls = 5;
    const DriveResult r = Run(rec, o);
    EXPECT_TRUE(r.readLimitHit);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.readCalls, 5u);
    EXPECT_EQ(script.log.back(), "VwFreeProc");
}

TEST_F(DriverTest, InstallOnlyLeavesTheOtherRoutinesToTheDummy) {
    script.reads = {{Step::Char, Step::End}};
    Recorder rec;
    DriverOptions o;
    o.installOnly = {5, 999};  // an id without a routine is skipped
    Run(rec, o);
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"5 Mark mark=2 zero=0"}));
    EXPECT_EQ(std::count(script.log.begin(), script.log.end(), "VwSetSoRtn 5"), 1);
    EXPECT_EQ(std::count(script.log.begin(), script.log.end(), "VwSetSoRtn 999"), 0);
}

// A routine supplied in place of a thunk gets the calls of its id, with the
// user words the driver sets; ids it does not supply keep their thunks.
void CountingChar(uint32_t code, Ich6Word user1, Ich6Word) {
    reinterpret_cast<Recorder*>(user1)->SelectFont(0x1000 + code);  // a line no thunk for 1 writes
}
Ich6Routine OnlyCharRoutine(uint32_t id) { return id == 1 ? reinterpret_cast<Ich6Routine>(&CountingChar) : nullptr; }

TEST_F(DriverTest, RoutineForReplacesTheThunksItSupplies) {
    script.reads = {{Step::Char, Step::Char, Step::End}};
    Recorder rec;
    DriverOptions o;
    o.routineFor = &OnlyCharRoutine;
    Run(rec, o);
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"31 SelectFont key=0x00001041", "31 SelectFont key=0x00001041",
                                                     "5 Mark mark=2 zero=0"}));
}

// A routine the sink declines is left out, so the filter does not call it;
// routine 5 is installed whatever the sink says (its answer can stop the
// filter), and a routine supplied in place of the thunk still comes first.
class DecliningSink : public Recorder {
public:
    std::vector<uint32_t> declined;
    bool Declines(uint32_t id) const override { return std::count(declined.begin(), declined.end(), id) != 0; }
};

TEST_F(DriverTest, ADeclinedRoutineIsNotInstalled) {
    struct Case {
        const char* name;
        std::vector<uint32_t> declined;
        Ich6Routine (*routineFor)(uint32_t);
        std::vector<uint32_t> leftOut;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"the character routine", {1, 31}, nullptr, {1, 31}, {"5 Mark mark=2 zero=0"}},
        {"the mark", {5}, nullptr, {}, {"1 Char code=0x0041", "5 Mark mark=2 zero=0"}},
        {"a routine supplied instead",
         {1},
         &OnlyCharRoutine,
         {},
         {"31 SelectFont key=0x00001041", "5 Mark mark=2 zero=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script{};
        script.reads = {{Step::Char, Step::End}};
        DecliningSink sink;
        sink.declined = c.declined;
        DriverOptions o;
        o.routineFor = c.routineFor;
        Run(sink, o);
        std::vector<uint32_t> leftOut;
        for (uint32_t id : ich6::host::KnownRoutineIds())
            if (std::count(script.log.begin(), script.log.end(), "VwSetSoRtn " + std::to_string(id)) == 0)
                leftOut.push_back(id);
        EXPECT_EQ(leftOut, c.leftOut);
        EXPECT_EQ(sink.lines(), c.lines);
    }
}

// A sink that fails: the exception must not unwind through the filter; the
// drive stops reading, still closes and frees, and rethrows afterwards.
class ThrowingSink : public Recorder {
public:
    void Char(uint32_t) override { throw std::runtime_error("sink failed"); }
};

TEST_F(DriverTest, SinkExceptionIsRethrownAfterCleanUp) {
    script.reads = {{Step::Char, Step::Break, Step::Stage}, {Step::End}};
    ThrowingSink sink;
    EXPECT_THROW(Run(sink), std::runtime_error);
    EXPECT_EQ(script.readIndex, 1u);                           // no further read call
    EXPECT_EQ(script.breakAnswers, std::vector<uint32_t>{1});  // asked to stop at once
    EXPECT_TRUE(sink.lines().empty());                         // later calls were dropped
    EXPECT_EQ(script.log.back(), "VwFreeProc");
    EXPECT_EQ(script.log[script.log.size() - 2], "VwStreamClose");
}

// A sink's direct routines replace the thunks of the ids it supplies and
// call its own methods, not through its vtable (a subclass's override is
// bypassed), under the same rules: a failure is kept, later calls are
// dropped, the drive still closes and rethrows afterwards.
class DirectSink : public Recorder {
public:
    int chars = 0;
    int failAt = -1;
    void Char(uint32_t code) override {
        if (chars++ == failAt) throw std::runtime_error("sink failed");
        SelectFont(0x2000 + code);  // a line no thunk for 1 writes
    }
    Ich6Routine DirectRoutine(uint32_t id) const override { return ich6::host::DirectRoutines<DirectSink>::For(id); }
};
class OverridingSink : public DirectSink {
public:
    void Char(uint32_t) override { SelectFont(0x3000); }
};

TEST_F(DriverTest, DirectRoutinesCallTheSinkItselfAndKeepTheThunksRules) {
    script.reads = {{Step::Char, Step::Char, Step::End}};
    OverridingSink sink;
    Run(sink);
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{"31 SelectFont key=0x00002041", "31 SelectFont key=0x00002041",
                                                      "5 Mark mark=2 zero=0"}));

    script = Script{};
    script.reads = {{Step::Char, Step::Char, Step::Break, Step::Stage}, {Step::End}};
    DirectSink failing;
    failing.failAt = 0;
    EXPECT_THROW(Run(failing), std::runtime_error);
    EXPECT_EQ(failing.chars, 1);                               // nothing after the failure
    EXPECT_EQ(script.breakAnswers, std::vector<uint32_t>{1});  // asked to stop at once
    EXPECT_EQ(script.log.back(), "VwFreeProc");

    // Called with null user words, a direct routine does nothing.
    const auto charRoutine = reinterpret_cast<Ich6RoutineType<1>::type>(ich6::host::DirectRoutines<DirectSink>::For(1));
    charRoutine('A', 0, 0);
    EXPECT_EQ(ich6::host::DirectRoutines<DirectSink>::For(5), nullptr);  // only the per-character ids
}

// A sink's Take goes first: it takes what it can and the method gets the
// rest, under the same rules: without a sink or a context, or after a
// failure, neither is asked; a method that throws has its failure kept.
class TakingSink : public ich6::host::Sink {
public:
    std::vector<std::string> log;
    bool TakeChar(uint32_t code) noexcept {
        log.push_back("take " + std::to_string(code));
        return code % 2 == 0;
    }
    void Char(uint32_t code) override {
        log.push_back("char " + std::to_string(code));
        if (code == 3) throw std::runtime_error("sink failed");
    }
};

TEST(DirectRoutines, AskTheSinksTakeFirstAndKeepTheThunksRules) {
    TakingSink sink;
    ich6::host::RoutineContext context;
    const auto charRoutine = reinterpret_cast<Ich6RoutineType<1>::type>(ich6::host::DirectRoutines<TakingSink>::For(1));
    const auto u1 = reinterpret_cast<Ich6Word>(&sink);
    const auto u2 = reinterpret_cast<Ich6Word>(&context);
    charRoutine(2, u1, u2);  // taken
    charRoutine(1, u1, u2);  // refused: the method does it
    charRoutine(2, 0, u2);
    charRoutine(2, u1, 0);
    charRoutine(3, u1, u2);  // the method throws
    EXPECT_TRUE(context.failure);
    charRoutine(2, u1, u2);  // nothing after the failure
    EXPECT_EQ(sink.log, (std::vector<std::string>{"take 2", "take 1", "char 1", "take 3", "char 3"}));
}

TEST(FilterLibrary, LoadReportsMissingLibraryAndMissingEntryPoints) {
    std::string error;
    EXPECT_EQ(ich6::host::FilterLibrary::Load("/nonexistent/libich6.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    // The memory stand-in is a loadable library without the entry points.
    EXPECT_EQ(ich6::host::FilterLibrary::Load("libich6sys.so", &error), nullptr);
    EXPECT_NE(error.find("VwGetRtns"), std::string::npos) << error;
}

TEST(FilterLibrary, LoadsTheBuiltFilter) {
    std::string error;
    auto lib = ich6::host::FilterLibrary::Load(ICH6_FILTER_PATH, &error);
    ASSERT_NE(lib, nullptr) << error;
    uint16_t saveSize = 0;
    EXPECT_EQ(lib->api().VwGetInfo(&saveSize, 1), 1u);
    EXPECT_EQ(saveSize, 460u);
}

// The real filter, loaded with dlopen and linked statically, driven over a
// real document: the drive ends the document, leaves no block alive, and
// both builds report the same calls.
TEST(RealFilter, DlopenedAndLinkedBuildsAgreeOnASample) {
    const std::filesystem::path doc = std::filesystem::path(ICH6_SAMPLES_DIR) / "ver6_taro2016_basic.jbw";
    if (!std::filesystem::exists(doc)) GTEST_SKIP() << "sample not present: " << doc;
    std::ifstream in(doc, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto lib = ich6::host::FilterLibrary::Load(ICH6_FILTER_PATH, &error);
    ASSERT_NE(lib, nullptr) << error;
    std::vector<std::string> lines[2];
    const FilterApi apis[2] = {lib->api(), ich6::test::LinkedFilterApi()};
    for (int i = 0; i < 2; ++i) {
        ich6::host::BufferStream stream(bytes);
        Recorder rec;
        const DriveResult r = ich6::host::Drive(apis[i], stream.host(), rec);
        EXPECT_EQ(r.openResult, 0u);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.info.fileType, 120u);
        EXPECT_STREQ(r.info.formatName, "Ichitaro 56.x");
        ASSERT_FALSE(rec.lines().empty());
        EXPECT_EQ(rec.lines().back(), "5 Mark mark=2 zero=0");
        lines[i] = rec.lines();
    }
    EXPECT_EQ(lines[0], lines[1]);
}

// ---- what the stream saw, in the result ------------------------------------

// A sink that cuts the file at the first character of the text: the file
// shrinks under the filter at a moment the test decides.
class CuttingSink : public ich6::host::Sink {
public:
    CuttingSink(std::string path, off_t size) : path_(std::move(path)), size_(size) {}
    void Char(uint32_t) override {
        if (!cut_) cut_ = ::truncate(path_.c_str(), size_) == 0;
    }
    bool cut() const { return cut_; }

private:
    std::string path_;
    off_t size_;
    bool cut_ = false;
};

TEST(DriveReadFault, TheResultCarriesWhatTheStreamSaw) {
    namespace w = ich6::writer;
    using ich6::host::ReadFault;
    // The filter reads the last window of text in whole blocks, past the
    // end of this complete document: the end of the data, not a fault.
    const w::Bytes whole = w::MakeRandomDocument({.seed = 7, .approx_size = 6144}).document.BuildBytes();
    {
        ich6::host::BufferStream stream(whole);
        Recorder rec;
        const DriveResult r = ich6::host::Drive(ich6::test::LinkedFilterApi(), stream, rec);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.readFault, ReadFault::PastEnd);
    }
    // A file cut while the filter reads its text.
    const w::Bytes large =
        w::MakeRandomDocument({.seed = 3, .approx_size = 400000, .grammar = false}).document.BuildBytes();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ich6_driver_cut_" + std::to_string(::getpid()) + ".jbw")).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(large.data()), static_cast<std::streamsize>(large.size()));
    std::string error;
    auto file = ich6::host::FileStream::Open(path, &error);
    ASSERT_NE(file, nullptr) << error;
    CuttingSink cutter(path, static_cast<off_t>(large.size() / 2));
    const DriveResult cut = ich6::host::Drive(ich6::test::LinkedFilterApi(), *file, cutter);
    std::filesystem::remove(path);
    EXPECT_TRUE(cutter.cut());
    EXPECT_EQ(cut.readFault, ReadFault::Changed);
    // A drive over a bare HostStream knows nothing of the stream's data.
    ich6::host::BufferStream again(whole);
    Recorder rec;
    EXPECT_EQ(ich6::host::Drive(ich6::test::LinkedFilterApi(), again.host(), rec).readFault, ReadFault::None);
}

}  // namespace
