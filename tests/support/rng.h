#ifndef TESTS_SUPPORT_RNG_H
#define TESTS_SUPPORT_RNG_H

// The generator randomized tests draw from. Every test starts from a fixed seed so that a run repeats
// exactly; NYRA_TEST_SEED (decimal or 0x-hex) replaces that seed to explore or to replay another run. While
// a generator lives, every failure in its scope carries the seed it started from.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace support {

// NYRA_TEST_SEED when it is set to a number, else fallback.
inline std::uint32_t test_seed(std::uint32_t fallback) {
    const char *env = std::getenv("NYRA_TEST_SEED");
    if (env == nullptr || *env == '\0') return fallback;
    char *end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 0);
    return end != nullptr && *end == '\0' ? static_cast<std::uint32_t>(v) : fallback;
}

class Rng {
public:
    using result_type = std::mt19937::result_type;

    // A generator seeded from default_seed (or NYRA_TEST_SEED) mixed with salt.
    explicit Rng(std::uint32_t default_seed, std::uint32_t salt = 0)
        : base_(test_seed(default_seed)), seed_(base_ ^ salt), engine_(seed_),
          trace_(__FILE__, __LINE__, describe(base_, salt)) {}

    // Salted with the running test's name, so that the tests of one suite draw different values from one seed.
    static std::uint32_t test_name_salt() {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info == nullptr ? 0u : static_cast<std::uint32_t>(std::hash<std::string>{}(info->name()));
    }

    Rng(const Rng &) = delete;
    Rng &operator=(const Rng &) = delete;

    static constexpr result_type min() { return std::mt19937::min(); }
    static constexpr result_type max() { return std::mt19937::max(); }
    result_type operator()() { return engine_(); }

    // An integer in [lo, hi].
    template <typename T> T uniform(T lo, T hi) {
        static_assert(std::is_integral_v<T>);
        using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
        return static_cast<T>(std::uniform_int_distribution<Wide>(lo, hi)(engine_));
    }
    // n bytes, each uniform over 0..255.
    std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (auto &b : v)
            b = uniform<std::uint8_t>(0, 255);
        return v;
    }
    // A real in [lo, hi).
    float uniform_real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
    // 2^e for e uniform in [lo_exp, hi_exp): a scale drawn evenly over orders of magnitude.
    double log_uniform(float lo_exp, float hi_exp) {
        return std::exp2(static_cast<double>(uniform_real(lo_exp, hi_exp)));
    }

    std::uint32_t seed() const { return seed_; }
    std::mt19937 &engine() { return engine_; }

private:
    static std::string describe(std::uint32_t base, std::uint32_t salt) {
        char text[96];
        if (salt == 0)
            std::snprintf(text, sizeof text, "random seed 0x%X (NYRA_TEST_SEED=0x%X replays)", base, base);
        else
            std::snprintf(text, sizeof text, "random seed 0x%X ^ salt 0x%X (NYRA_TEST_SEED=0x%X replays)", base, salt,
                          base);
        return text;
    }

    std::uint32_t base_;
    std::uint32_t seed_;
    std::mt19937 engine_;
    // Pops when the generator goes, so a generator is a local of the test body, never a static.
    ::testing::ScopedTrace trace_;
};

} // namespace support

#endif
