#ifndef TESTS_ASM_KERNEL_TEST_UTIL_H
#define TESTS_ASM_KERNEL_TEST_UTIL_H

// Shared by the kernel suites: runs of a suite on every dispatch target, and seeded randomness that says
// how to replay a failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "dispatch/dispatch.h"

namespace kernel_test {

// A suite's cases run once per compiled kernel target that this processor runs, each forced in turn; a
// target it lacks makes no cases at all, rather than a skipped copy of every one.
class TargetFixture : public ::testing::TestWithParam<std::int64_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(kxn::dispatch::target_supported(GetParam())) << kxn::dispatch::target_name(GetParam());
        kxn::dispatch::use_target(GetParam());
    }
    void TearDown() override { kxn::dispatch::use_target(0); }
};

inline std::string target_param_name(const ::testing::TestParamInfo<std::int64_t> &info) {
    return kxn::dispatch::target_name(info.param);
}

#define KERNEL_TARGET_SUITE(name)                                                                                      \
    class name : public kernel_test::TargetFixture {};                                                                 \
    INSTANTIATE_TEST_SUITE_P(Targets, name, ::testing::ValuesIn(kxn::dispatch::runnable_compiled_targets()),           \
                             kernel_test::target_param_name)

// A generator seeded from NYRA_TEST_SEED (printed once) and the running test's name.
inline std::mt19937 seeded_rng() {
    static const std::uint32_t seed = [] {
        const char *env = std::getenv("NYRA_TEST_SEED");
        const auto s = env ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 0)) : 0x5EED2222u;
        std::printf("kernel tests: seed 0x%X (set NYRA_TEST_SEED to replay)\n", s);
        return s;
    }();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::mt19937(seed ^ static_cast<std::uint32_t>(std::hash<std::string>{}(info->name())));
}

} // namespace kernel_test

#endif
