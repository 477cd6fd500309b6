// Puts the memory stand-in into strict mode for the guard's lifetime and,
// when the guard ends, expects every block allocated meanwhile to be gone
// and no locking misuse. Guards may nest; strict mode stays on afterwards.
//
//   TEST(Open, RejectsShortFile) {
//       ich6::test::StrictHost strict;
//       ... drive the filter ...
//   }   // fails the test if a block leaked or a handle was misused
#ifndef ICH6_TESTS_SUPPORT_STRICT_HOST_H
#define ICH6_TESTS_SUPPORT_STRICT_HOST_H

#include <gtest/gtest.h>

#include "host/memory/host_memory.h"

namespace ich6::test {

class StrictHost {
public:
    StrictHost() {
        Ich6MemSetStrict(1);
        const Ich6MemStats s = Ich6MemGetStats();
        liveBefore_ = s.liveBlocks;
        misuseBefore_ = s.misuse;
    }
    ~StrictHost() {
        Check();
        Ich6MemFailAt(0);
    }
    StrictHost(const StrictHost&) = delete;
    StrictHost& operator=(const StrictHost&) = delete;

    // May also be called midway, e.g. after each document of a test.
    void Check() const {
        const Ich6MemStats s = Ich6MemGetStats();
        EXPECT_EQ(s.liveBlocks, liveBefore_) << "host memory blocks left alive";
        EXPECT_EQ(s.misuse, misuseBefore_) << "host memory misuse: " << Ich6MemLastMisuse();
    }
    uint64_t liveBefore() const { return liveBefore_; }

private:
    uint64_t liveBefore_ = 0;
    uint64_t misuseBefore_ = 0;
};

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_STRICT_HOST_H
