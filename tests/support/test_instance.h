// One filter instance from the linked core, set up the way the driver sets
// one up (VwAllocProc, VwLocalUp, every routine, VwSetUser) with a Recorder
// as its sink and a BufferStream over the given bytes as its input. For
// tests that call internal functions (ReadBlocks, InterpretText, ...)
// directly and compare the recorded trace lines.
//
//   ich6::test::TestInstance t(bytes);
//   uint32_t consumed = 0;
//   ich6::InterpretText(ich6::MainDoc(t.sd()), text, n, &consumed, t.sd());
//   EXPECT_EQ(t.recorder().lines(), (std::vector<std::string>{"1 Char code=0x0041"}));
//
// The destructor calls VwStreamClose, which releases every block the
// internal functions allocated for the document, then VwFreeProc.
#ifndef ICH6_TESTS_SUPPORT_TEST_INSTANCE_H
#define ICH6_TESTS_SUPPORT_TEST_INSTANCE_H

#include <cstdint>
#include <vector>

#include "hostkit/routine_thunks.h"
#include "hostkit/streams.h"
#include "ich6.h"
#include "support/recorder.h"

namespace ich6::test {

class TestInstance {
public:
    explicit TestInstance(std::vector<uint8_t> bytes = {});
    ~TestInstance();
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    FilterProc* proc() { return proc_; }
    StreamData& sd() { return proc_->sd; }
    Recorder& recorder() { return recorder_; }
    host::BufferStream& stream() { return stream_; }
    // Rethrows an exception a sink call raised (kept so it never unwinds
    // through the filter).
    void RethrowIfFailed() { context_.RethrowIfFailed(); }

private:
    host::BufferStream stream_;
    Recorder recorder_;
    host::RoutineContext context_;
    FilterProc* proc_ = nullptr;
};

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_TEST_INSTANCE_H
