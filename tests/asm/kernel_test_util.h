#ifndef TESTS_ASM_KERNEL_TEST_UTIL_H
#define TESTS_ASM_KERNEL_TEST_UTIL_H

// Shared by the kernel suites: runs of a suite on every dispatch target, and seeded randomness that says
// how to replay a failure.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// Single-precision operands of the float kernel suites: mostly ordinary values of either sign in [-4, 4); with
// special, about one in 24 an infinity, x86's default NaN (every NaN of the operands is that one, so that any NaN
// result has its bits whichever operand it came from: which NaN a fused multiply-add passes on when two meet is
// the processor's choice), a zero of either sign, a subnormal, or a value whose products overflow or underflow.
inline const float kDefaultNaN = std::bit_cast<float>(0xFFC00000u);
inline float float_value(std::mt19937 &g, bool special) {
    if (special && g() % 24 == 0) {
        const float edges[] = {std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               kDefaultNaN,
                               0.0f,
                               -0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               -1.0e-40f,
                               3.0e-39f,
                               1.0e30f,
                               -2.0e25f,
                               1.0e-30f};
        return edges[g() % std::size(edges)];
    }
    return std::uniform_real_distribution<float>(-4.0f, 4.0f)(g);
}
inline std::vector<float> float_values(std::mt19937 &g, std::size_t n, bool special) {
    std::vector<float> v(n);
    for (float &x : v)
        x = float_value(g, special);
    return v;
}

// A listed kernel's fast and reference forms run on one call, each into its own copy of an output filled
// with a guard pattern: every word must agree, the guard past what either form may write included.
template <class Call>
::testing::AssertionResult forms_agree(void (*fast)(void *, const Call &), void (*ref)(void *, const Call &),
                                       const Call &call, std::size_t out_words) {
    std::vector<std::uint32_t> got(out_words, 0x5A5A5A5Au), want = got;
    ref(want.data(), call);
    fast(got.data(), call);
    for (std::size_t i = 0; i < out_words; ++i)
        if (got[i] != want[i]) {
            // Formatted here: the failure takes each value on its own, so a stream flag would not carry over.
            std::ostringstream words;
            words << std::hex << "0x" << got[i] << " where the reference wrote 0x" << want[i];
            return ::testing::AssertionFailure() << "word " << i << " of " << out_words << ": " << words.str();
        }
    return ::testing::AssertionSuccess();
}

// A row of a list-driven table: a listed kernel's name and its fast and reference forms, each called through the
// suite's record of one call (as forms_agree takes them).
template <class Call> struct ListedForms {
    const char *name;
    void (*fast)(void *, const Call &);
    void (*ref)(void *, const Call &);
};

// Memory whose last accessible byte ends where an inaccessible page begins: a kernel that reads or writes past
// an operand placed at end() faults.
class PageEnd {
public:
    explicit PageEnd(std::size_t pages = 2) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), pages_(pages) {
        map_ = mmap(nullptr, (pages_ + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ != MAP_FAILED && mprotect(end(), page_, PROT_NONE) != 0) {
            munmap(map_, (pages_ + 1) * page_);
            map_ = MAP_FAILED;
        }
    }
    ~PageEnd() {
        if (map_ != MAP_FAILED) munmap(map_, (pages_ + 1) * page_);
    }
    PageEnd(const PageEnd &) = delete;
    PageEnd &operator=(const PageEnd &) = delete;
    bool ok() const { return map_ != MAP_FAILED; }
    std::size_t room() const { return pages_ * page_; }
    // The first inaccessible byte.
    char *end() const { return static_cast<char *>(map_) + pages_ * page_; }
    // n elements of T (at most room() bytes) ending at the inaccessible page.
    template <typename T> T *last(std::size_t n) const { return reinterpret_cast<T *>(end()) - n; }
    // The elements of src (at most room() bytes) ending at the inaccessible page.
    template <typename T> T *place(const std::vector<T> &src) const {
        T *p = last<T>(src.size());
        std::copy(src.begin(), src.end(), p);
        return p;
    }

private:
    std::size_t page_, pages_;
    void *map_;
};

} // namespace kernel_test

#endif
