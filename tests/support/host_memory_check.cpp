#include "support/host_memory_check.h"

#include "hostkit/memory/host_memory.h"

namespace ich6::test {

void HostMemoryCheck::OnTestStart(const ::testing::TestInfo&) {
    Ich6MemSetStrict(1);
    Ich6MemFailAt(0);
    // Counters restart with each test, so a misuse is charged to the test
    // that made it; live blocks carry over and are compared.
    Ich6MemResetCounters();
    liveAtStart_ = Ich6MemGetStats().liveBlocks;
}

void HostMemoryCheck::OnTestEnd(const ::testing::TestInfo&) {
    Ich6MemFailAt(0);
    const Ich6MemStats s = Ich6MemGetStats();
    EXPECT_EQ(s.liveBlocks, liveAtStart_) << "host memory blocks left alive at the end of the test";
    EXPECT_EQ(s.misuse, 0u) << "host memory misuse during the test: " << Ich6MemLastMisuse();
}

void RegisterHostMemoryCheck() {
    Ich6MemSetStrict(1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new HostMemoryCheck);
}

HostMemoryMark::HostMemoryMark() {
    const Ich6MemStats s = Ich6MemGetStats();
    liveBefore_ = s.liveBlocks;
    misuseBefore_ = s.misuse;
}

void HostMemoryMark::Check() const {
    const Ich6MemStats s = Ich6MemGetStats();
    EXPECT_EQ(s.liveBlocks, liveBefore_) << "host memory blocks left alive";
    EXPECT_EQ(s.misuse, misuseBefore_) << "host memory misuse: " << Ich6MemLastMisuse();
}

}  // namespace ich6::test
