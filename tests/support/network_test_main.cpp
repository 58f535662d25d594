// Entry of the test programs that run servers: the whole process moves into a
// private network namespace before any test (or thread) starts.
#include "tests/support/private_network.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as CTest does to find them) needs no network.
    if (!GTEST_FLAG_GET(list_tests) && !enter_private_network())
        fprintf(stderr, "No private network namespace (needs root): network tests are skipped.\n");
    return RUN_ALL_TESTS();
}
