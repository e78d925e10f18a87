// The cast kernels against their scalar references, bit for bit, over random codes of every length up to
// a few vectors, with guard elements after the end that must stay untouched.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cast/cast.h"
#include "kernel_test_util.h"

namespace {

template <typename O, typename I>
void compare(const char *what, void (*fast)(O *, const I *, std::size_t), void (*ref)(O *, const I *, std::size_t)) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (std::size_t n = 0; n <= 300; n += (n < 70 ? 1 : 37)) {
        std::vector<I> src(n);
        for (auto &x : src) {
            std::uint64_t bits = (std::uint64_t{rng()} << 32) | rng();
            std::memcpy(&x, &bits, sizeof(I));
        }
        constexpr std::size_t kGuard = 64;
        std::vector<O> a(n + kGuard), b(n + kGuard);
        std::memset(a.data(), 0xA5, a.size() * sizeof(O));
        std::memset(b.data(), 0xA5, b.size() * sizeof(O));
        fast(a.data(), src.data(), n);
        ref(b.data(), src.data(), n);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(O))) << what << " n=" << n;
    }
}

KERNEL_TARGET_SUITE(CastKernels);

TEST_P(CastKernels, FastFormsMatchTheReferencesAndStopAtTheEnd) {
#define KXN_KERNEL(ret, name, types, targets, body, params, args) compare(#name, kxn::name, kxn::ref::name);
#include "cast/cast_kernels.inc"
#undef KXN_KERNEL
}

// Every fp16 pattern and every int32 near the 24-bit and 31-bit edges, where the truncations differ from
// rounding.
TEST_P(CastKernels, EdgesOfTheTruncations) {
    std::vector<std::uint16_t> all(65536);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint16_t>(i);
    std::vector<std::uint8_t> a(all.size()), b(all.size());
    kxn::cast_f16_to_u8_trunc(a.data(), all.data(), all.size());
    kxn::ref::cast_f16_to_u8_trunc(b.data(), all.data(), all.size());
    EXPECT_EQ(a, b);

    std::vector<std::int32_t> ints;
    for (std::int64_t c : {std::int64_t{1} << 24, std::int64_t{1} << 25, std::int64_t{1} << 31})
        for (std::int64_t d = -300; d <= 300; ++d)
            for (std::int64_t s : {1, -1}) {
                const std::int64_t v = s * (c + d);
                if (v >= INT32_MIN && v <= INT32_MAX) ints.push_back(static_cast<std::int32_t>(v));
            }
    std::vector<float> fa(ints.size()), fb(ints.size());
    kxn::cast_i32_to_f32_trunc(fa.data(), ints.data(), ints.size());
    kxn::ref::cast_i32_to_f32_trunc(fb.data(), ints.data(), ints.size());
    EXPECT_EQ(0, std::memcmp(fa.data(), fb.data(), fa.size() * 4));
}

} // namespace
