// Every test program but the memory stand-in's own starts from
// tests/main/test_main.cpp, which puts the host memory services into strict
// mode and registers HostMemoryCheck: each test fails when it ends with more
// live blocks than it began with, or after any misuse of a handle. A test
// that checks several documents in turn can place a HostMemoryMark to find
// the one that leaks:
//
//   ich6::test::HostMemoryMark mark;
//   for (const auto& doc : docs) {
//       ... drive the filter over doc ...
//       mark.Check();  // this document gave every block back
//   }
#ifndef ICH6_TESTS_SUPPORT_HOST_MEMORY_CHECK_H
#define ICH6_TESTS_SUPPORT_HOST_MEMORY_CHECK_H

#include <gtest/gtest.h>

#include <cstdint>

namespace ich6::test {

class HostMemoryCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override;
    // Runs before the result printer's, so a failure here is reported as the
    // test's own.
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    uint64_t liveAtStart_ = 0;
};

// Installs strict mode and the check; called by the test programs' main.
void RegisterHostMemoryCheck();

class HostMemoryMark {
public:
    HostMemoryMark();
    // Expects as many live blocks as when the mark was placed and no misuse
    // since then.
    void Check() const;
    uint64_t liveBefore() const { return liveBefore_; }

private:
    uint64_t liveBefore_ = 0;
    uint64_t misuseBefore_ = 0;
};

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_HOST_MEMORY_CHECK_H
