// The Welford moment kernels: the fast forms on every target against the scalar references bit for bit (lane counts
// that end inside a vector, one or two columns, every row count of a block, special codes), and the online
// update against exact moments.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "eltwise_f16/eltwise_f16.h"
#include "kernel_test_util.h"
#include "welford/welford.h"

namespace {

namespace k = kxn::welford;
using Codes = std::vector<std::uint16_t>;

// Draws a binary16 code. With specials on, 7 of 64 draws take a table entry: both zeros, the
// smallest subnormal, both infinities, a NaN or the largest finite value. Otherwise a random sign
// joins a code from 0x2000 to 0x4BFF, a normal number from 2^-7 to just under 16.
std::uint16_t random_code(std::mt19937 &rng, bool specials) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x0001, 0x7C00, 0xFC00, 0x7E00, 0x7BFF};
    const unsigned p = rng() % 64;
    if (specials && p < std::size(kSpecials)) return kSpecials[p];
    return static_cast<std::uint16_t>(((rng() & 1u) << 15) | (0x2000u + rng() % 0x2C00u));
}
std::vector<float> floats(std::mt19937 &rng, std::size_t n, float lo, float hi) {
    std::vector<float> v(n);
    for (float &x : v)
        x = std::uniform_real_distribution<float>(lo, hi)(rng);
    return v;
}
// Compares bit patterns rather than values, so +0 and -0 differ while identical NaNs match; ==
// would decide both the other way.
bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return a.size() == b.size();
}

KERNEL_TARGET_SUITE(WelfordKernel);

TEST_P(WelfordKernel, FastFormsEqualTheReferences) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const std::size_t n : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 100u}) {
        std::vector<float> mean = floats(rng, n, -4, 4), m2 = floats(rng, n, 0, 50);
        const std::vector<float> pm = floats(rng, n, -4, 4), pm2 = floats(rng, n, 0, 50), r1 = floats(rng, n, 0, 1),
                                 r2 = floats(rng, n, 0, 30);
        // The merge works in place, so the reference needs copies taken before the fast form
        // changes them.
        std::vector<float> mean_ref = mean, m2_ref = m2;
        k::welford_merge_lanes(mean.data(), m2.data(), pm.data(), pm2.data(), r1.data(), r2.data(), n);
        k::ref::welford_merge_lanes(mean_ref.data(), m2_ref.data(), pm.data(), pm2.data(), r1.data(), r2.data(), n);
        EXPECT_TRUE(same_bits(mean, mean_ref) && same_bits(m2, m2_ref)) << "merge, " << n << " lanes";
    }
    for (const std::uint32_t cols : {1u, 2u})
        for (const bool specials : {false, true}) {
            Codes pair(k::kPairCodes);
            for (auto &c : pair)
                c = random_code(rng, specials);
            std::vector<float> mean = floats(rng, 32, -4, 4), m2 = floats(rng, 32, 0, 50);
            // The first 32 entries are the weights of column 0, the next 32 those of column 1.
            const std::vector<float> rows = floats(rng, 64, 0, 1);
            std::vector<float> mean_ref = mean, m2_ref = m2;
            k::welford_update_pair_hf(mean.data(), m2.data(), pair.data(), cols, rows.data());
            k::ref::welford_update_pair_hf(mean_ref.data(), m2_ref.data(), pair.data(), cols, rows.data());
            EXPECT_TRUE(same_bits(mean, mean_ref) && same_bits(m2, m2_ref)) << "update, " << cols << " columns";
        }
    for (std::uint32_t rows = 0; rows <= 8; ++rows)
        for (const std::uint32_t relu : {0u, 1u}) {
            // 1024 codes make 8 rows of 128. The output starts as 0x5A5A so that rows left alone
            // can be recognised.
            Codes in(1024), gamma(64), got(1024, 0x5A5A);
            for (auto &c : in)
                c = random_code(rng, true);
            for (auto &c : gamma)
                c = random_code(rng, false);
            const std::vector<float> m = floats(rng, 32, -8, 8), r = floats(rng, 32, 0, 4),
                                     beta = floats(rng, 32, -2, 2);
            Codes want = got;
            k::instnorm_apply_hf_block(got.data(), in.data(), gamma.data(), m.data(), r.data(), beta.data(), rows,
                                       relu);
            k::ref::instnorm_apply_hf_block(want.data(), in.data(), gamma.data(), m.data(), r.data(), beta.data(), rows,
                                            relu);
            ASSERT_EQ(got, want) << rows << " rows, relu " << relu;
            // Tests the tail against the fill itself, so a reference that wrote too far could not
            // hide the same error in the fast form. With 3 rows, codes 384 to 1023 must still be
            // 0x5A5A.
            for (std::size_t i = rows * 128; i < 1024; ++i)
                ASSERT_EQ(got[i], 0x5A5A) << "row " << i / 128 << " written with " << rows << " rows";
        }
}

// The layer-norm row kernels over column groups of one to four chunks, every row: the vectorised loops equal
// the references; the sums leave out the depth padding whatever it holds (NaN and infinities there).
TEST_P(WelfordKernel, LayerNormRowsEqualTheReferences) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const std::uint32_t depth : {5u, 32u, 40u, 64u, 100u, 128u})
        for (std::uint32_t row = 0; row < 8; row += 3) {
            // Rounds up to whole chunks of 32 channels: depth 5 gives 1, 40 gives 2 and 100 gives
            // 4. The enclosing loop takes rows 0, 3 and 6.
            const std::uint32_t chunks = (depth + 31) / 32;
            std::vector<Codes> in(chunks);
            std::vector<void *> it;
            for (auto &b : in) {
                b.resize(1024);
                for (auto &c : b)
                    c = random_code(rng, false);
                // Taken after the resize, which may move the storage. Later writes into the chunks
                // are seen through these same pointers.
                it.push_back(b.data());
            }
            const std::vector<float> weights = floats(rng, 32 * chunks, 0, 1), lm = floats(rng, 160, 0, 1),
                                     l2 = floats(rng, 160, 0, 20);
            // One result for each of the four positions in a row, whose 128 codes hold 32 channels
            // apiece.
            float a[4], b[4], ar[4], br[4];
            k::ln_moments_hf_row(a, b, it.data(), weights.data(), lm.data(), l2.data(), depth, row);
            k::ref::ln_moments_hf_row(ar, br, it.data(), weights.data(), lm.data(), l2.data(), depth, row);
            EXPECT_TRUE(same_bits({a, a + 4}, {ar, ar + 4}) && same_bits({b, b + 4}, {br, br + 4}))
                << "moments " << depth;
            k::ln_sums_hf_row(a, b, it.data(), depth, row);
            k::ref::ln_sums_hf_row(ar, br, it.data(), depth, row);
            EXPECT_TRUE(same_bits({a, a + 4}, {ar, ar + 4}) && same_bits({b, b + 4}, {br, br + 4})) << "sums " << depth;
            // Padding channels of NaN and infinity leave the sums alone.
            for (std::size_t e = 0; e < 128; ++e)
                if ((depth - 1) / 32 * 32 + (e % 64) / 2 >= depth)
                    in[chunks - 1][row * 128 + e] = e % 2 ? 0x7E00 : 0xFC00;
            // ar and br still hold the sums from before the padding was overwritten. At depth 40
            // the last chunk starts at channel 32, so its channels 40 to 63 were replaced, which
            // is e % 64 from 16 up. Depths 32, 64 and 128 have no padding, so nothing changed for
            // them.
            float c1[4], c2[4];
            k::ref::ln_sums_hf_row(c1, c2, it.data(), depth, row);
            EXPECT_TRUE(same_bits({c1, c1 + 4}, {ar, ar + 4}) && same_bits({c2, c2 + 4}, {br, br + 4}))
                << "the padding of depth " << depth << " reached the sums";
            // Both outputs start from the same fill and are compared whole, so writes outside the
            // chosen row must agree as well.
            std::vector<Codes> out(chunks, Codes(1024, 0x1234)), outr = out;
            std::vector<void *> ot, otr;
            for (std::uint32_t q = 0; q < chunks; ++q) {
                ot.push_back(out[q].data());
                otr.push_back(outr[q].data());
            }
            const std::vector<float> gamma = floats(rng, 32 * chunks, -2, 2), beta = floats(rng, 32 * chunks, -1, 1);
            const float mean4[4] = {0.5f, -1.0f, 0.0f, 2.0f}, rstd4[4] = {1.5f, 0.0f, 3.0f, 0.25f};
            k::ln_normalize_hf_row(ot.data(), it.data(), gamma.data(), beta.data(), mean4, rstd4, depth, row);
            k::ref::ln_normalize_hf_row(otr.data(), it.data(), gamma.data(), beta.data(), mean4, rstd4, depth, row);
            EXPECT_EQ(out, outr) << "normalize " << depth;
        }
}

// Elements fed one at a time with weights 1 / (k + 1) give the running mean and the sum of squared
// deviations of the elements so far, within binary32 rounding of the exact values.
TEST(WelfordSteps, UpdatesGiveTheMoments) {
    std::mt19937 rng = kernel_test::seeded_rng();
    float mean[32] = {}, m2[32] = {};
    std::vector<std::vector<double>> seen(32);
    // This k does not get in the way of k::ref below, since a name before :: is looked up only
    // among namespaces, types and templates. Each pass feeds two elements per lane, 200 in all.
    for (unsigned k = 0; k < 200; k += 2) {
        Codes pair(64);
        for (auto &c : pair)
            c = random_code(rng, false);
        std::vector<float> rows(64);
        for (unsigned j = 0; j < 32; ++j) {
            // The first weight is 1, which replaces the zero starting mean. For elements 3 and 5
            // the mean goes 3, 4 and the sum of squared deviations 0, 2.
            rows[j] = 1.0f / float(k + 1);
            rows[32 + j] = 1.0f / float(k + 2);
        }
        k::ref::welford_update_pair_hf(mean, m2, pair.data(), 2, rows.data());
        // Lane j owns two neighbouring codes, one for each column.
        for (unsigned j = 0; j < 32; ++j)
            for (unsigned col = 0; col < 2; ++col)
                seen[j].push_back(kxn::half::ref::half_to_float(pair[2 * j + col]));
    }
    for (unsigned j = 0; j < 32; ++j) {
        // Computed in two passes in double, so the rounding here is far below the tolerances.
        double mu = 0, ss = 0;
        for (double x : seen[j])
            mu += x;
        mu /= double(seen[j].size());
        for (double x : seen[j])
            ss += (x - mu) * (x - mu);
        // The + 1 keeps a usable tolerance when the mean is close to zero, where a purely relative
        // bound would shrink to almost nothing.
        EXPECT_NEAR(mean[j], mu, 1e-5 * (std::fabs(mu) + 1)) << "lane " << j;
        EXPECT_NEAR(m2[j], ss, 1e-4 * ss) << "lane " << j;
    }
}

} // namespace
