// The flat fp16 matrix product's kernel on every target against its scalar reference bit for bit: depths
// that end inside a chunk or a vector, rows and columns at odd strides, special codes and sums past the
// half range; and the reference against a model of the stated summation order written apart from it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "eltwise_f16/eltwise_f16.h"
#include "kernel_test_util.h"
#include "matmul_f16/matmul_f16.h"

namespace {

namespace k = kxn::f16mm;
using Codes = std::vector<std::uint16_t>;

std::uint16_t random_code(std::mt19937 &rng, bool specials) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x0001, 0x7C00, 0xFC00, 0x7E00, 0x7BFF, 0xFBFF};
    const unsigned p = rng() % 128;
    if (specials && p < std::size(kSpecials)) return kSpecials[p];
    return static_cast<std::uint16_t>(((rng() & 1u) << 15) | (0x2000u + rng() % 0x2C00u));
}
Codes random_codes(std::mt19937 &rng, std::size_t n, bool specials) {
    Codes c(n);
    for (auto &x : c)
        x = random_code(rng, specials);
    return c;
}

KERNEL_TARGET_SUITE(F16MmKernel);

TEST_P(F16MmKernel, ProductsEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const std::size_t K : {1u, 6u, 8u, 40u, 63u, 64u, 65u, 70u, 128u, 200u})
        for (const std::size_t rows : {1u, 3u})
            for (const bool specials : {false, true}) {
                const std::size_t n = 5, lda = K + 3, ldb = K + 1, ldo = n + 2;
                const Codes a = random_codes(rng, rows * lda, specials), b = random_codes(rng, n * ldb, specials),
                            bias = random_codes(rng, n, specials);
                Codes got(rows * ldo, 0x5A5A), want = got;
                k::matmul_hf_nt(got.data(), ldo, a.data(), lda, b.data(), ldb, bias.data(), rows, n, K);
                k::ref::matmul_hf_nt(want.data(), ldo, a.data(), lda, b.data(), ldb, bias.data(), rows, n, K);
                ASSERT_EQ(got, want) << "K " << K << " rows " << rows << " specials " << specials;
            }
}

// The order as stated, written apart: per chunk of 64, lane j adds the product of its even value and then of
// its odd one; the lanes pair up at distances 1, 2, 4, 8, 16; then bias + S, stored by the range rule.
TEST(F16MmSteps, ReferenceFollowsTheStatedOrder) {
    std::mt19937 rng(0xF16);
    const auto half = [](std::uint16_t h) { return kxn::half::ref::half_to_float(h); };
    for (const std::size_t K : {1u, 6u, 40u, 64u, 70u, 129u}) {
        const Codes a = random_codes(rng, K, false), b = random_codes(rng, K, false),
                    bias = random_codes(rng, 1, false);
        std::vector<float> lane(32, 0.0f);
        for (std::size_t i = 0; i < K; ++i) {
            const float p = half(a[i]) * half(b[i]);
            lane[(i % 64) / 2] = lane[(i % 64) / 2] + p;
        }
        for (std::size_t d = 1; d < 32; d *= 2)
            for (std::size_t j = 0; j + d < 32; j += 2 * d)
                lane[j] = lane[j] + lane[j + d];
        const float r = half(bias[0]) + lane[0];
        std::uint16_t got = 0;
        k::ref::matmul_hf_nt(&got, 1, a.data(), K, b.data(), K, bias.data(), 1, 1, K);
        EXPECT_EQ(got, ::Float16(r).bits) << "K " << K;
    }
    // Sums past the half range store the infinities.
    const Codes big(4, 0x5C00); // 256
    Codes neg = big;
    neg[0] = 0xDC00;
    const std::uint16_t zero = 0;
    std::uint16_t out = 0;
    k::ref::matmul_hf_nt(&out, 1, big.data(), 1, big.data(), 1, &zero, 1, 1, 1);
    EXPECT_EQ(out, 0x7C00);
    k::ref::matmul_hf_nt(&out, 1, neg.data(), 1, big.data(), 1, &zero, 1, 1, 1);
    EXPECT_EQ(out, 0xFC00);
}

} // namespace
