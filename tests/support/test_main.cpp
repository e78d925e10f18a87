#include <gtest/gtest.h>

// Shared main: suites that need process-wide set-up add a gtest Environment of their own.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
