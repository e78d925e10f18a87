// A test part that must meet process-wide state as its first use leaves it (a cache filled once, a provider made
// on the first call) runs in a new process of the test program: GoogleTest's thread-safe death-test style starts
// the program anew with this test alone, runs the test up to this point there and then the part. So the test
// passes whatever ran before it in the process, also when repeated.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace support {

namespace detail {
// In the new process: body's failures go to the error output, and the exit status says whether there were any.
template <typename Body> [[noreturn]] void run_and_exit(Body &body) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult &r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        failed = 1;
    }
    std::exit(failed);
}
} // namespace detail

// Runs body in the new process; a failure there (or a sanitizer's report, which ends it) fails the test, with the
// new process's messages.
template <typename Body> void in_fresh_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(detail::run_and_exit(body), ::testing::ExitedWithCode(0), "") << "in a fresh process";
}

} // namespace support
