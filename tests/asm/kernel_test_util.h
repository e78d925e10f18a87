#ifndef TESTS_ASM_KERNEL_TEST_UTIL_H
#define TESTS_ASM_KERNEL_TEST_UTIL_H

// Shared by the kernel suites: runs of a suite on every dispatch target, and seeded randomness that says
// how to replay a failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "dispatch/dispatch.h"

namespace kernel_test {

// The best vector target the processor runs, and the static fallback.
enum class Target { best, fallback };

inline const char *target_label(Target t) {
    return t == Target::best ? "best" : "fallback";
}
inline void PrintTo(Target t, std::ostream *os) {
    *os << target_label(t);
}

class TargetFixture : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        if (GetParam() == Target::best && !kxn::dispatch::vector_target_available())
            GTEST_SKIP() << "no vector target here: the best build is the fallback";
        kxn::dispatch::use_fallback_target(GetParam() == Target::fallback);
    }
    void TearDown() override { kxn::dispatch::use_fallback_target(false); }
};

#define KERNEL_TARGET_SUITE(name)                                                                                      \
    class name : public kernel_test::TargetFixture {};                                                                 \
    INSTANTIATE_TEST_SUITE_P(Targets, name,                                                                            \
                             ::testing::Values(kernel_test::Target::best, kernel_test::Target::fallback),              \
                             [](const auto &info) { return std::string(kernel_test::target_label(info.param)); })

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
