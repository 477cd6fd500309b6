// The main of the test programs that drive the filter: GoogleTest's, plus
// the check that every test gives back all host memory it took.
#include <gtest/gtest.h>

#include "support/host_memory_check.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ich6::test::RegisterHostMemoryCheck();
    return RUN_ALL_TESTS();
}
