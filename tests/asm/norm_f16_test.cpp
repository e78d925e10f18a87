// The fp16 normalization kernels: fast forms against the scalar references bit for bit on every target,
// over lengths that end inside a vector, rows and depths that end inside a block or a chunk, special codes,
// in-place calls, and nothing written past a run or outside the rows a kernel is given; then the steps they
// share against exact arithmetic: the two-step reciprocal square root and the Newton reciprocal.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "kernel_test_util.h"
#include "norm_f16/norm_f16.h"

namespace {

namespace k = kxn::f16norm;
using Codes = std::vector<std::uint16_t>;

std::uint16_t random_code(std::mt19937 &rng, bool specials) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x0001, 0x83FF, 0x7C00, 0xFC00, 0x7E00, 0xFD01, 0x7BFF};
    const unsigned p = rng() % 64;
    if (specials && p < std::size(kSpecials)) return kSpecials[p];
    return static_cast<std::uint16_t>(((rng() & 1u) << 15) | (0x2000u + rng() % 0x2C00u));
}
Codes random_codes(std::mt19937 &rng, std::size_t n, bool specials) {
    Codes c(n);
    for (auto &x : c)
        x = random_code(rng, specials);
    return c;
}
bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return true;
}

// The same, except that a NaN matches any NaN: where two NaNs meet in one sum, which payload the add keeps
// depends on the order in which the compiler gives it the operands, and the narrowing after these sums makes
// every NaN the one quiet NaN.
bool same_sums(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]) &&
            !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

constexpr std::size_t kLengths[] = {0, 1, 7, 8, 9, 15, 63, 64, 65, 200};

KERNEL_TARGET_SUITE(F16NormKernel);

// The lane sums and the scalings over runs one element past an unaligned start, guarded on both sides.
TEST_P(F16NormKernel, RunsEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    using Sum = void (*)(float *, const std::uint16_t *, std::size_t);
    const struct {
        const char *name;
        Sum fast, ref;
    } sums[] = {{"sumsq_hf", k::sumsq_hf, k::ref::sumsq_hf}, {"abssum_hf", k::abssum_hf, k::ref::abssum_hf}};
    for (const std::size_t n : kLengths)
        for (const bool specials : {false, true}) {
            const Codes x = random_codes(rng, n + 2, specials);
            std::vector<float> start(n + 2);
            for (float &s : start)
                s = std::uniform_real_distribution<float>(0.0f, 50.0f)(rng);
            for (const auto &f : sums) {
                std::vector<float> got = start, want = start;
                f.fast(got.data() + 1, x.data() + 1, n);
                f.ref(want.data() + 1, x.data() + 1, n);
                EXPECT_TRUE(same_bits(got, want)) << f.name << " n " << n << " specials " << specials;
            }
            const float factor = std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
            Codes got(n + 2, 0x5A5A), want = got;
            k::scale_hf(got.data() + 1, x.data() + 1, factor, n);
            k::ref::scale_hf(want.data() + 1, x.data() + 1, factor, n);
            EXPECT_EQ(got, want) << "scale_hf n " << n;
            std::vector<float> lanes(n + 2);
            for (float &l : lanes)
                l = std::uniform_real_distribution<float>(0.0f, 1000.0f)(rng);
            lanes[1] = std::numeric_limits<float>::infinity();
            Codes lgot(n + 2, 0x5A5A), lwant = lgot;
            k::scale_hf_lanes(lgot.data() + 1, x.data() + 1, lanes.data() + 1, n);
            k::ref::scale_hf_lanes(lwant.data() + 1, x.data() + 1, lanes.data() + 1, n);
            EXPECT_EQ(lgot, lwant) << "scale_hf_lanes n " << n;
            EXPECT_EQ(lgot[n + 1], 0x5A5A) << "scale_hf_lanes wrote past " << n;
            Codes inplace(x.begin() + 1, x.end() - 1);
            k::scale_hf(inplace.data(), inplace.data(), factor, n);
            EXPECT_EQ(inplace, Codes(want.begin() + 1, want.end() - 1)) << "scale_hf in place, n " << n;
        }
}

// Every row count of a block, both forms: the rows past the count keep their codes.
TEST_P(F16NormKernel, BatchNormBlocksEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (std::uint32_t rows = 0; rows <= 8; ++rows)
        for (const std::uint32_t relu : {0u, 1u})
            for (const bool specials : {false, true}) {
                const Codes in = random_codes(rng, k::kBlockCodes, specials);
                const Codes scale = random_codes(rng, k::kPairCodes, specials);
                std::vector<float> bias(k::kLanes);
                for (float &b : bias)
                    b = std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng);
                bias[3] = std::numeric_limits<float>::quiet_NaN();
                const Codes start = random_codes(rng, k::kBlockCodes, false);
                Codes got = start, want = start;
                k::batchnorm_hf_block(got.data(), in.data(), scale.data(), bias.data(), rows, relu);
                k::ref::batchnorm_hf_block(want.data(), in.data(), scale.data(), bias.data(), rows, relu);
                ASSERT_EQ(got, want) << "rows " << rows << " relu " << relu << " specials " << specials;
                for (std::size_t i = rows * k::kRowCodes; i < k::kBlockCodes; ++i)
                    ASSERT_EQ(got[i], start[i]) << "row " << i / k::kRowCodes << " written with rows " << rows;
                if (relu != 0) {
                    for (std::size_t i = 0; i < rows * k::kRowCodes; ++i)
                        ASSERT_LE(got[i], 0x7C00) << "relu stored " << std::hex << got[i];
                }
            }
}

// Column groups of one to four chunks, every row, also in place: the row given is written in every chunk,
// the others are left alone.
TEST_P(F16NormKernel, RmsNormRowsEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const std::uint32_t depth : {1u, 5u, 31u, 32u, 33u, 40u, 64u, 100u, 128u})
        for (std::uint32_t row = 0; row < 8; ++row)
            for (const bool specials : {false, true}) {
                const std::uint32_t chunks = (depth + 31) / 32;
                std::vector<Codes> in(chunks), got(chunks), want(chunks);
                std::vector<void *> it, gt, wt;
                for (std::uint32_t q = 0; q < chunks; ++q) {
                    in[q] = random_codes(rng, k::kBlockCodes, specials);
                    got[q] = want[q] = random_codes(rng, k::kBlockCodes, false);
                    it.push_back(in[q].data());
                    gt.push_back(got[q].data());
                    wt.push_back(want[q].data());
                }
                const Codes gamma = random_codes(rng, k::kPairCodes * chunks, false);
                const float inv = 1.0f / static_cast<float>(depth), eps = (row % 3 == 0) ? 0.0f : 1e-5f;
                const std::vector<Codes> before = got;
                k::rmsnorm_hf_crouton(gt.data(), it.data(), gamma.data(), inv, eps, depth, row);
                k::ref::rmsnorm_hf_crouton(wt.data(), it.data(), gamma.data(), inv, eps, depth, row);
                for (std::uint32_t q = 0; q < chunks; ++q) {
                    ASSERT_EQ(got[q], want[q]) << "depth " << depth << " row " << row << " chunk " << q;
                    for (std::size_t i = 0; i < k::kBlockCodes; ++i)
                        if (i / k::kRowCodes != row) {
                            ASSERT_EQ(got[q][i], before[q][i]) << "other row written";
                        }
                }
                std::vector<Codes> same = in;
                std::vector<void *> st;
                for (Codes &c : same)
                    st.push_back(c.data());
                k::rmsnorm_hf_crouton(st.data(), st.data(), gamma.data(), inv, eps, depth, row);
                for (std::uint32_t q = 0; q < chunks; ++q)
                    for (std::size_t i = row * k::kRowCodes; i < (row + 1) * k::kRowCodes; ++i)
                        ASSERT_EQ(same[q][i], want[q][i]) << "in place, depth " << depth << " row " << row;
            }
}

// Short depths of 4, 8 and 16 channels over position counts that end inside a vector, positions scattered
// over a block at both columns of a pair and any channel offset that keeps the depth in one chunk, epsilons
// that take the small-value rescale (0, subnormal) and constant positions (M2 = 0), also in place: every
// code outside the positions' channels keeps its value.
TEST_P(F16NormKernel, ShortDepthPositionsEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const std::uint32_t k : {2u, 3u, 4u})
        for (const std::uint32_t n : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 32u})
            for (const float eps : {0.0f, 1e-40f, 1e-5f, 0.25f})
                for (const bool specials : {false, true}) {
                    const std::uint32_t D = 1u << k;
                    Codes in = random_codes(rng, k::kBlockCodes * 2, specials);
                    const Codes start = random_codes(rng, k::kBlockCodes * 2, false);
                    Codes got = start, want = start;
                    std::vector<const std::uint16_t *> ip(n);
                    std::vector<std::uint16_t *> gp(n), wp(n);
                    std::vector<std::size_t> at(n);
                    for (std::uint32_t p = 0; p < n; ++p) {
                        // Distinct positions: position p in row p % 16 (of two blocks), column p / 16.
                        const std::size_t c0 = rng() % (33 - D);
                        at[p] = (p % 16) * k::kRowCodes + ((p / 16) % 4 / 2) * k::kPairCodes + (p / 16) % 2 + 2 * c0;
                        if (p % 5 == 1)
                            for (std::uint32_t c = 0; c < D; ++c)
                                in[at[p] + 2 * c] = in[at[p]]; // a constant position
                        ip[p] = in.data() + at[p];
                        gp[p] = got.data() + at[p];
                        wp[p] = want.data() + at[p];
                    }
                    std::vector<float> gamma(D), beta(D);
                    for (std::uint32_t c = 0; c < D; ++c) {
                        gamma[c] = std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
                        beta[c] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
                    }
                    const float inv = 1.0f / static_cast<float>(D);
                    k::ln_short_hf(gp.data(), ip.data(), n, k, gamma.data(), beta.data(), inv, eps);
                    k::ref::ln_short_hf(wp.data(), ip.data(), n, k, gamma.data(), beta.data(), inv, eps);
                    ASSERT_EQ(got, want) << "depth " << D << " n " << n << " eps " << eps << " specials " << specials;
                    std::vector<bool> touched(got.size());
                    for (std::uint32_t p = 0; p < n; ++p)
                        for (std::uint32_t c = 0; c < D; ++c)
                            touched[at[p] + 2 * c] = true;
                    for (std::size_t i = 0; i < got.size(); ++i)
                        if (!touched[i]) {
                            ASSERT_EQ(got[i], start[i]) << "code " << i << " written, depth " << D << " n " << n;
                        }
                    std::vector<std::uint16_t *> same(n);
                    for (std::uint32_t p = 0; p < n; ++p)
                        same[p] = in.data() + at[p];
                    k::ln_short_hf(same.data(), same.data(), n, k, gamma.data(), beta.data(), inv, eps);
                    for (std::uint32_t p = 0; p < n; ++p)
                        for (std::uint32_t c = 0; c < D; ++c)
                            ASSERT_EQ(in[at[p] + 2 * c], want[at[p] + 2 * c]) << "in place, depth " << D << " n " << n;
                }
}

// One crouton position's chunks: a block of its own per chunk (so that a read past a block is a read past an
// allocation), the position at `row` and `col` of each; depths that end inside a vector and inside a chunk, every
// first lane, both columns of both pairs, the last row; sums folded and per lane, scaling by one factor or one
// per channel into outputs of the input's layout, of another first lane or column, and in place. The codes of
// the output blocks that are no channel of the position keep their values.
TEST_P(F16NormKernel, CroutonPositionsEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct Chunks {
        std::vector<Codes> blocks;
        std::vector<std::uint16_t *> at;
        Chunks(std::mt19937 &rng, std::uint32_t count, std::uint32_t row, std::uint32_t col, bool specials)
            : blocks(count), at(count) {
            for (std::uint32_t q = 0; q < count; ++q) {
                blocks[q] = random_codes(rng, k::kBlockCodes, specials);
                at[q] = blocks[q].data() + row * k::kRowCodes + (col / 2) * k::kPairCodes + col % 2;
            }
        }
    };
    const auto count_of = [](std::uint32_t lo, std::uint32_t depth) { return (lo + depth + 31) / 32; };
    for (const std::uint32_t depth : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 70u, 100u})
        for (const std::uint32_t lo : {0u, 1u, 5u, 24u, 31u})
            for (const std::uint32_t col : {0u, 1u, 2u, 3u})
                for (const bool specials : {false, true}) {
                    const std::uint32_t row = rng() % 2 == 0 ? 7 : rng() % 8, count = count_of(lo, depth);
                    const Chunks in(rng, count, row, col, specials);
                    const auto *ip = const_cast<const std::uint16_t *const *>(in.at.data());
                    for (const std::uint32_t fold : {0u, 1u}) {
                        std::vector<float> start(32 * count);
                        for (float &v : start)
                            v = std::uniform_real_distribution<float>(0.0f, 50.0f)(rng);
                        std::vector<float> got = start, want = start;
                        k::crouton_sumsq_hf(got.data(), ip, col % 2, lo, depth, fold);
                        k::ref::crouton_sumsq_hf(want.data(), ip, col % 2, lo, depth, fold);
                        ASSERT_TRUE(same_sums(got, want)) << "sumsq depth " << depth << " lo " << lo << " col " << col;
                        got = want = start;
                        k::crouton_abssum_hf(got.data(), ip, col % 2, lo, depth, fold);
                        k::ref::crouton_abssum_hf(want.data(), ip, col % 2, lo, depth, fold);
                        ASSERT_TRUE(same_sums(got, want)) << "abssum depth " << depth << " lo " << lo << " col " << col;
                    }
                    std::vector<float> factors(32 * count);
                    for (float &f : factors)
                        f = std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
                    factors[lo] = std::numeric_limits<float>::infinity();
                    // The input's layout, then another first lane and column.
                    const std::uint32_t olo[] = {lo, (lo + 7) % 32}, ocol[] = {col, col ^ 1};
                    for (unsigned form = 0; form < 2; ++form)
                        for (const std::uint32_t per_channel : {0u, 1u}) {
                            Chunks got(rng, count_of(olo[form], depth), row, ocol[form], false);
                            Chunks want = got;
                            for (std::uint32_t q = 0; q < want.blocks.size(); ++q)
                                want.at[q] = want.blocks[q].data() + (got.at[q] - got.blocks[q].data());
                            const Chunks start = got;
                            k::crouton_scale_hf(got.at.data(), ocol[form] % 2, olo[form], ip, col % 2, lo, depth,
                                                factors.data(), per_channel);
                            k::ref::crouton_scale_hf(want.at.data(), ocol[form] % 2, olo[form], ip, col % 2, lo, depth,
                                                     factors.data(), per_channel);
                            ASSERT_EQ(got.blocks, want.blocks) << "scale depth " << depth << " lo " << lo << " col "
                                                               << col << " form " << form << " per " << per_channel;
                            std::vector<std::vector<bool>> touched(got.blocks.size(),
                                                                   std::vector<bool>(k::kBlockCodes));
                            for (std::uint32_t d = 0; d < depth; ++d) {
                                const std::uint32_t o = d + olo[form];
                                touched[o / 32][(got.at[o / 32] - got.blocks[o / 32].data()) + 2 * (o % 32)] = true;
                            }
                            for (std::size_t q = 0; q < got.blocks.size(); ++q)
                                for (std::size_t i = 0; i < k::kBlockCodes; ++i)
                                    if (!touched[q][i]) {
                                        ASSERT_EQ(got.blocks[q][i], start.blocks[q][i])
                                            << "block " << q << " code " << i;
                                    }
                        }
                    Chunks same = in;
                    for (std::uint32_t q = 0; q < count; ++q)
                        same.at[q] = same.blocks[q].data() + (in.at[q] - in.blocks[q].data());
                    Chunks want = in;
                    for (std::uint32_t q = 0; q < count; ++q)
                        want.at[q] = want.blocks[q].data() + (in.at[q] - in.blocks[q].data());
                    k::crouton_scale_hf(same.at.data(), col % 2, lo, same.at.data(), col % 2, lo, depth, factors.data(),
                                        1);
                    k::ref::crouton_scale_hf(want.at.data(), col % 2, lo, ip, col % 2, lo, depth, factors.data(), 1);
                    ASSERT_EQ(same.blocks, want.blocks)
                        << "in place, depth " << depth << " lo " << lo << " col " << col;
                }
}

// The reference against a double model of RMS norm over the valid channels only: channels past depth hold
// infinities and NaNs, which must take no part in the mean square (they are still written, from themselves).
TEST(F16NormSteps, RmsNormIgnoresTheDepthPadding) {
    std::mt19937 rng(0x40D);
    for (const std::uint32_t depth : {5u, 33u, 40u, 63u}) {
        const std::uint32_t chunks = (depth + 31) / 32;
        std::vector<Codes> in(chunks), out(chunks, Codes(k::kBlockCodes, 0));
        std::vector<void *> it, ot;
        for (std::uint32_t q = 0; q < chunks; ++q) {
            in[q] = random_codes(rng, k::kBlockCodes, false);
            for (std::size_t e = 0; e < k::kRowCodes; ++e)
                if (q * 32 + (e % k::kPairCodes) / 2 >= depth) in[q][e] = (e % 3 == 0) ? 0x7E00 : 0x7C00;
            it.push_back(in[q].data());
            ot.push_back(out[q].data());
        }
        const Codes gamma(k::kPairCodes * chunks, 0x3C00); // 1.0
        k::ref::rmsnorm_hf_crouton(ot.data(), it.data(), gamma.data(), 1.0f / float(depth), 1e-5f, depth, 0);
        for (unsigned col = 0; col < 4; ++col) {
            const auto at = [col](std::uint32_t c) { return (col / 2) * k::kPairCodes + 2 * (c % 32) + col % 2; };
            double ms = 0;
            for (std::uint32_t c = 0; c < depth; ++c) {
                const double x = double(kxn::half::ref::half_to_float(in[c / 32][at(c)]));
                ms += x * x;
            }
            const double r = 1.0 / std::sqrt(ms / depth + 1e-5);
            for (std::uint32_t c = 0; c < depth; ++c) {
                const double want = double(kxn::half::ref::half_to_float(in[c / 32][at(c)])) * r;
                const double got = kxn::half::ref::half_to_float(out[c / 32][at(c)]);
                const double unit = std::ldexp(1.0, std::ilogb(std::max(std::fabs(want), 0x1p-14)) - 10);
                ASSERT_NEAR(got, want, 1.01 * unit) << "depth " << depth << " column " << col << " channel " << c;
            }
        }
    }
}

// The LRN power against pow over the exponents the normalization reaches: within 1e-4 relatively for
// |beta ln u| up to 20 and beta up to 1; the logarithm's error scales with beta, 1.5e-4 allowed to 2.5.
TEST(F16NormSteps, LrnPowerIsWithinItsBound) {
    std::mt19937 rng(0x1A7);
    for (const auto &[top, bound] : {std::pair{1.0f, 1e-4}, std::pair{2.5f, 1.5e-4}}) {
        double worst = 0;
        for (int i = 0; i < 200000; ++i) {
            const float beta = std::uniform_real_distribution<float>(0.05f, top)(rng);
            const float u = std::exp(std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng));
            if (std::fabs(beta * std::log(u)) > 20) continue;
            const double exact = std::pow(double(u), -double(beta));
            worst = std::max(worst, std::fabs(k::lrn_power(u, beta) - exact) / exact);
        }
        EXPECT_LT(worst, bound) << "beta up to " << top;
    }
    EXPECT_NEAR(k::lrn_power(1.0f, 0.75f), 1.0f, 1e-4f);
    EXPECT_NEAR(k::lrn_power(16.0f, 0.5f), 0.25f, 0.25e-4f);
}

// The two-step iteration over normal inputs of every exponent is within 4.8e-6 of 1/sqrt(x); x = 0 takes
// the seed's value to a finite result.
TEST(F16NormSteps, TwoStepReciprocalSquareRoot) {
    std::mt19937 rng(0x2A5F);
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        const auto bits = static_cast<std::uint32_t>(0x00800000u + rng() % 0x7F000000u);
        const float x = std::bit_cast<float>(bits);
        const double exact = 1.0 / std::sqrt(double(x));
        worst = std::max(worst, std::fabs(double(k::rsqrt_two_step(x)) - exact) / exact);
    }
    EXPECT_LT(worst, 4.8e-6);
    const float at0 = k::rsqrt_two_step(0.0f);
    EXPECT_TRUE(std::isfinite(at0));
    EXPECT_NEAR(at0 / 2.97e19f, 1.0f, 0.01f);
}

// The Newton reciprocal within one unit in the last place of the rounded 1/s over normals, subnormals and
// the ends: 0 gives infinity, infinity 0, NaN NaN, and sums whose reciprocal overflows give infinity.
TEST(F16NormSteps, NewtonReciprocalIsWithinOneUnit) {
    std::mt19937 rng(0x1F17);
    for (int i = 0; i < 200000; ++i) {
        const float s = std::bit_cast<float>(static_cast<std::uint32_t>(1u + rng() % 0x7F7FFFFFu));
        const float want = 1.0f / s, got = k::recip_newton(s);
        if (std::isinf(want)) {
            EXPECT_TRUE(std::isinf(got)) << s;
            continue;
        }
        const std::int64_t units = std::int64_t(std::bit_cast<std::uint32_t>(got)) - std::bit_cast<std::uint32_t>(want);
        ASSERT_LE(std::llabs(units), 1) << "s " << s << " got " << got << " want " << want;
    }
    EXPECT_EQ(k::recip_newton(0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(k::recip_newton(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_TRUE(std::isnan(k::recip_newton(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(k::recip_newton(1.0f), 1.0f);
    EXPECT_EQ(k::recip_newton(4.0f), 0.25f);
}

} // namespace
