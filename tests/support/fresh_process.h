// A test part that must meet process-wide state as its first use leaves it (a cache filled once, a provider made
// on the first call) runs in a new process of the test program: GoogleTest's thread-safe death-test style starts
// the program anew with this test alone, runs the test up to this point there and then the part. So the test
// passes whatever ran before it in the process, also when repeated.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace support {

// Runs body in the new process; a failure there (or a sanitizer's report, which ends it) fails the test.
template <typename Body> void in_fresh_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "the part run in a fresh process failed: its failures are printed above";
}

} // namespace support
