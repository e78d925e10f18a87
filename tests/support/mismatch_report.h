#ifndef TESTS_SUPPORT_MISMATCH_REPORT_H
#define TESTS_SUPPORT_MISMATCH_REPORT_H

// What a scan of an output's elements against their expected values reports: every miss is counted, the
// first few are described, so that a wrong kernel shows its pattern without flooding the log.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>

namespace support {

class MismatchReport {
public:
    // describe(std::ostream &) writes one miss, without a line break.
    template <typename Describe> void miss(Describe &&describe) {
        if (++misses_ <= kDescribed) describe(described_ << "\n  element ");
    }

    // Success when nothing missed; else the described misses and "<misses> of <total> <what>".
    ::testing::AssertionResult result(std::uint32_t total, const char *what) {
        if (misses_ == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << described_.str() << "\n  " << misses_ << " of " << total << " " << what;
    }

private:
    static constexpr unsigned kDescribed = 4;
    unsigned misses_ = 0;
    std::ostringstream described_;
};

} // namespace support

#endif
