// The local-response and L2 kernels against their scalar references, bit for bit, over lengths around the
// vector widths with codes and offsets over their whole ranges (nothing past n written); and the shared
// approximations against exact values: the 64-bit totals' conversion with ties upward against an integer
// model, the polynomial logarithm, the two-step reciprocal square root and the local-response power within
// their stated errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "sqnorm/sqnorm.h"

namespace {

KERNEL_TARGET_SUITE(SqnormKernels);

// Zero comes first, so the kernels also meet an empty run, where data() of an empty vector may be
// null. The rest sit at, just below or just above 32, 64 and 128, with a few well away from those
// edges.
const std::uint32_t kLengths[] = {0, 1, 3, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 257, 300};
// Spare elements allocated past n and filled with a known value. An overrun shows only if it lands
// within these 8 and changes the fill.
constexpr unsigned kGuard = 8;

// The draw goes through 32 bits because the standard gives uniform_int_distribution no 8-bit
// element type. Its bounds are inclusive, so the largest code occurs and the cast back to E loses
// nothing.
template <typename E> std::vector<E> codes(std::mt19937 &rng, std::uint32_t n) {
    std::uniform_int_distribution<std::uint32_t> u(0, std::numeric_limits<E>::max());
    std::vector<E> v(n);
    for (auto &x : v)
        x = static_cast<E>(u(rng));
    return v;
}
// Zero, the largest code, any code inside the range, and a wider span each come up in about a
// quarter of the draws. The bits argument has to go with the element type of the codes it is used
// beside.
std::int32_t offset_for(std::mt19937 &rng, unsigned bits) {
    const std::int32_t top = bits == 8 ? 255 : 65535;
    switch (rng() % 4) {
    case 0:
        return 0;
    case 1:
        return top;
    case 2:
        return static_cast<std::int32_t>(rng() % (top + 1));
    default:
        // For 8 bits this spans -510 to 509, so some draws still land on real codes. The cast
        // precedes the subtraction because rng() is unsigned and a negative result would wrap.
        return static_cast<std::int32_t>(rng() % (4 * top)) - 2 * top; // outside the code range
    }
}

// ASSERT_EQ leaves only this helper, so the caller carries on with its next length after a
// failure. T is deduced from both the vector and the fill, so callers pass a fill of exactly the
// element type or name T themselves.
template <typename T> void expect_guard(const std::vector<T> &v, std::uint32_t n, T g, const char *what) {
    for (std::uint32_t i = n; i < v.size(); ++i)
        ASSERT_EQ(v[i], g) << what << " wrote past " << n;
}

// E cannot be deduced and is named by the caller, while the two callables are deduced. A 16-bit
// code and offset can lie 65535 + 131070 = 196605 apart, whose square needs more than 32 bits, so
// the kernels must also agree on what a 32-bit element then holds.
template <typename E, typename Fast, typename Ref>
void squares_case(std::mt19937 &rng, unsigned bits, Fast fast, Ref ref) {
    for (const std::uint32_t n : kLengths) {
        const auto q = codes<E>(rng, n);
        const std::int32_t o = offset_for(rng, bits);
        std::vector<std::uint32_t> a(n + kGuard, 0xA5A5A5A5u), b(n + kGuard, 0xA5A5A5A5u);
        fast(a.data(), q.data(), n, o);
        ref(b.data(), q.data(), n, o);
        EXPECT_EQ(a, b) << "n " << n << " offset " << o;
        // Comparing the whole vectors would still pass if both kernels overran in the same way, so
        // the tail is also held against the fill itself.
        expect_guard(a, n, 0xA5A5A5A5u, "squares");
    }
}

TEST_P(SqnormKernels, SquaresMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    squares_case<std::uint8_t>(rng, 8, lrn_squares_u8, kxn::ref::lrn_squares_u8);
    squares_case<std::uint16_t>(rng, 16, lrn_squares_u16, kxn::ref::lrn_squares_u16);
}

TEST_P(SqnormKernels, WindowSumsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    // Short lengths paired with radius 31 make windows that stick out of the run at both ends.
    for (const std::uint32_t n : kLengths)
        for (const std::int32_t r : {0, 1, 2, 5, 31}) {
            std::vector<std::uint32_t> sq(n);
            // About a third of the entries are 0xFFFE0001, which is 65535 squared. Two such
            // neighbours already add up to 8589672450, so a window total kept in 32 bits would
            // wrap.
            for (auto &x : sq)
                x = rng() % 3 == 0 ? 0xFFFE0001u : static_cast<std::uint32_t>(rng());
            std::vector<float> a(n + kGuard, -1.0f), b(n + kGuard, -1.0f);
            lrn_window_sums(a.data(), sq.data(), n, r);
            kxn::ref::lrn_window_sums(b.data(), sq.data(), n, r);
            // Comparing bit patterns tells 0 from -0, which float equality does not. The loop
            // stops at n, so the tail needs its own check below.
            for (std::uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i]))
                    << "depth " << n << " radius " << r << " channel " << i;
            expect_guard(a, n, -1.0f, "window sums");
        }
}

TEST_P(SqnormKernels, FactorsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> s(0.0f, 1.0e6f);
    const kxn::LrnFactorConsts k{0.37f, -0.75f, -1.25f};
    for (const std::uint32_t n : kLengths) {
        std::vector<float> in(n);
        for (auto &x : in)
            x = s(rng);
        std::vector<float> a(n + kGuard, -1.0f), b(n + kGuard, -1.0f);
        lrn_factors(a.data(), in.data(), n, &k);
        kxn::ref::lrn_factors(b.data(), in.data(), n, &k);
        // Vector equality compares floats by value, so a NaN on both sides would count as a
        // mismatch here.
        EXPECT_EQ(a, b) << "n " << n;
        expect_guard(a, n, -1.0f, "factors");
    }
}

template <typename E, typename Fast, typename Ref>
void lrn_apply_case(std::mt19937 &rng, unsigned bits, Fast fast, Ref ref) {
    // Factors of both signs push results towards either end of the code range, so the limits are
    // exercised as well as the rounding.
    std::uniform_real_distribution<float> f(-3.0f, 3.0f);
    for (const std::uint32_t n : kLengths) {
        const auto q = codes<E>(rng, n);
        std::vector<float> fac(n);
        for (auto &x : fac)
            x = f(rng);
        // The two offsets are drawn independently, so swapping them in a kernel changes the codes.
        const std::int32_t ox = offset_for(rng, bits), oo = offset_for(rng, bits);
        std::vector<E> a(n + kGuard, 0x5A), b(n + kGuard, 0x5A);
        fast(a.data(), q.data(), fac.data(), n, ox, oo);
        ref(b.data(), q.data(), fac.data(), n, ox, oo);
        EXPECT_EQ(a, b) << "n " << n << " offsets " << ox << " " << oo;
        expect_guard(a, n, E(0x5A), "apply");
    }
}

TEST_P(SqnormKernels, LocalResponseCodesMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    lrn_apply_case<std::uint8_t>(rng, 8, lrn_apply_u8, kxn::ref::lrn_apply_u8);
    lrn_apply_case<std::uint16_t>(rng, 16, lrn_apply_u16, kxn::ref::lrn_apply_u16);
}

template <typename E, typename FL, typename RL, typename FA, typename RA>
void l2_sums_case(std::mt19937 &rng, unsigned bits, FL fast_lanes, RL ref_lanes, FA fast_acc, RA ref_acc) {
    for (const std::uint32_t n : kLengths) {
        const auto q = codes<E>(rng, n);
        const std::int32_t o = offset_for(rng, bits);
        // There are 32 totals whatever n is, even for an empty run. Starting from 7 instead of 0
        // tells adding from overwriting: if only one of the two kernels kept the old content, the
        // totals would differ by 7.
        std::vector<std::uint64_t> a(32, 7), b(32, 7);
        fast_lanes(a.data(), q.data(), n, o);
        ref_lanes(b.data(), q.data(), n, o);
        EXPECT_EQ(a, b) << "lanes n " << n << " offset " << o;
        // Here there is one total per element, again starting from a nonzero value for the same
        // reason, and the 3 doubles as the guard fill.
        std::vector<std::uint64_t> c(n + kGuard, 3), d(n + kGuard, 3);
        fast_acc(c.data(), q.data(), n, o);
        ref_acc(d.data(), q.data(), n, o);
        EXPECT_EQ(c, d) << "accumulate n " << n << " offset " << o;
        expect_guard(c, n, std::uint64_t{3}, "accumulate");
    }
}

TEST_P(SqnormKernels, SumsOfSquaresMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    l2_sums_case<std::uint8_t>(rng, 8, l2_lane_sums_u8, kxn::ref::l2_lane_sums_u8, l2_accumulate_u8,
                               kxn::ref::l2_accumulate_u8);
    l2_sums_case<std::uint16_t>(rng, 16, l2_lane_sums_u16, kxn::ref::l2_lane_sums_u16, l2_accumulate_u16,
                                kxn::ref::l2_accumulate_u16);
}

TEST_P(SqnormKernels, GainsAndL2CodesMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> gd(0.0f, 4.0f);
    for (const std::uint32_t n : kLengths) {
        std::vector<std::uint64_t> t(n);
        // About a quarter of the totals are zero, which has no finite reciprocal root. The others
        // take a 32-bit draw, widened before it is shifted by 0 to 31 places, with a second draw
        // filling the low bits, so their sizes vary up to just below 2^63.
        for (auto &x : t)
            x = rng() % 4 == 0 ? 0 : (std::uint64_t(rng()) << (rng() % 32)) | rng();
        std::vector<float> a(n + kGuard, -1.0f), b(n + kGuard, -1.0f);
        l2_gains(a.data(), t.data(), n, 4.0f, 128.0f);
        kxn::ref::l2_gains(b.data(), t.data(), n, 4.0f, 128.0f);
        EXPECT_EQ(a, b) << "gains n " << n;
        expect_guard(a, n, -1.0f, "gains");

        std::vector<float> g(n);
        for (auto &x : g)
            x = gd(rng);
        // One gain for the whole run, used by the plain forms, while the lanes forms read one gain
        // per element from g.
        const float g1 = gd(rng);
        const auto q8 = codes<std::uint8_t>(rng, n);
        const auto q16 = codes<std::uint16_t>(rng, n);
        const std::int32_t ox8 = offset_for(rng, 8), oo8 = offset_for(rng, 8);
        const std::int32_t ox16 = offset_for(rng, 16), oo16 = offset_for(rng, 16);
        std::vector<std::uint8_t> x(n + kGuard, 0x5A), y(n + kGuard, 0x5A);
        // The captures are by reference, so each call sees the latest contents of x and y. The
        // buffers are not refilled between the three 8-bit kernels: each one rewrites the first n
        // elements, and the tail must still hold the first fill.
        const auto same8 = [&](const char *what) {
            EXPECT_EQ(x, y) << what << " n " << n;
            expect_guard(x, n, std::uint8_t(0x5A), what);
        };
        l2_apply_u8_half(x.data(), q8.data(), n, ox8, g1, oo8);
        kxn::ref::l2_apply_u8_half(y.data(), q8.data(), n, ox8, g1, oo8);
        same8("u8 half");
        l2_apply_u8_half_lanes(x.data(), q8.data(), n, ox8, g.data(), oo8);
        kxn::ref::l2_apply_u8_half_lanes(y.data(), q8.data(), n, ox8, g.data(), oo8);
        same8("u8 half lanes");
        l2_apply_u8_trunc(x.data(), q8.data(), n, ox8, g1, oo8);
        kxn::ref::l2_apply_u8_trunc(y.data(), q8.data(), n, ox8, g1, oo8);
        same8("u8 trunc");
        std::vector<std::uint16_t> u(n + kGuard, 0x5A), v(n + kGuard, 0x5A);
        l2_apply_u16(u.data(), q16.data(), n, ox16, g1, oo16);
        kxn::ref::l2_apply_u16(v.data(), q16.data(), n, ox16, g1, oo16);
        EXPECT_EQ(u, v) << "u16 n " << n;
        l2_apply_u16_lanes(u.data(), q16.data(), n, ox16, g.data(), oo16);
        kxn::ref::l2_apply_u16_lanes(v.data(), q16.data(), n, ox16, g.data(), oo16);
        EXPECT_EQ(u, v) << "u16 lanes n " << n;
        expect_guard(u, n, std::uint16_t(0x5A), "u16");
    }
}

// --- the shared approximations against exact values ---

// The nearest float with ties upward, by integers: the leading 24 bits, plus one when the next bit is set.
// Half codes of moderate magnitude, with some zeros and signed zeros, and optionally infinities and NaNs.
std::vector<std::uint16_t> half_codes(std::mt19937 &rng, std::size_t n, bool specials) {
    static const std::uint16_t kSpecial[] = {0x0000, 0x8000, 0x0001, 0x7C00, 0xFC00, 0x7E00, 0x7BFF, 0x7D01, 0xFE37};
    std::vector<std::uint16_t> c(n);
    for (auto &x : c) {
        // With specials, 9 of the 48 values of p pick a table entry, so about 3 elements in 16 are
        // special. Otherwise the magnitude runs from 0x2400 to 0x47FF, that is from 2^-6 to just
        // under 8 in half precision, with a random sign: no zero, infinity or NaN arises without
        // specials.
        const unsigned p = rng() % 48;
        x = specials && p < std::size(kSpecial)
                ? kSpecial[p]
                : static_cast<std::uint16_t>((rng() & 1u) << 15 | (0x2400 + rng() % 0x2400));
    }
    return c;
}
// Equal bits, every NaN counted as one value: which NaN a sum keeps is not part of the result.
bool same_floats(const std::vector<float> &a, const std::vector<float> &b) {
    // The loop runs over the length of a and the sizes are compared last, so b must be at least as
    // long as a.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]) &&
            !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return a.size() == b.size();
}

// The fp16 local-response kernels over channel counts that end inside a chunk of 64, radii from 0 past the
// run's length (a window wider than the run), windows of 1 to 7 rows or columns, constants that drive the
// power through small and large arguments; nothing past n written, and the across form in place.
TEST_P(SqnormKernels, HalfLocalResponseMatchesTheReference) {
    auto rng = kernel_test::seeded_rng();
    // The last rows drive the power's bit steps past their range: u negative, zero, subnormal, infinite, and
    // exponents past the float range both ways.
    const kxn::LrnHalfConsts consts[] = {
        {1e-4f, 0.75f, 1.0f}, {0.5f, 0.5f, 2.0f},    {0.0f, 0.75f, 3.0f}, {3.0f, 1.5f, 0.01f},  {-1.0f, 0.75f, 0.5f},
        {0.0f, 0.75f, 0.0f},  {0.0f, -8.0f, 1e-40f}, {1e38f, 2.0f, 1.0f}, {1.0f, 20.0f, 1e-3f}, {1e-3f, -40.0f, 50.0f}};
    for (const std::uint32_t n : kLengths)
        for (const kxn::LrnHalfConsts &k : consts)
            for (const bool specials : {false, true}) {
                const auto x = half_codes(rng, n + kGuard, specials);
                for (const std::uint32_t r : {0u, 1u, 2u, 5u, 31u, 40u, 400u}) {
                    // The radius is capped at n, as a wider window reaches no further channels: n
                    // = 3 with r = 400 gives 3 + 6 + 1 = 10 floats. The same scratch serves all
                    // three calls below without being cleared, so a result must not depend on what
                    // the previous call left there.
                    std::vector<float> scratch(n + 2 * std::min(r, n) + 1);
                    std::vector<std::uint16_t> got(n + kGuard, 0x5A5A), want = got;
                    lrn_across_hf(got.data(), x.data(), scratch.data(), n, r, &k);
                    kxn::ref::lrn_across_hf(want.data(), x.data(), scratch.data(), n, r, &k);
                    ASSERT_EQ(got, want) << "across n " << n << " r " << r << " alpha " << k.alpha << " specials "
                                         << specials;
                    expect_guard<std::uint16_t>(got, n, 0x5A5A, "lrn_across_hf");
                    std::vector<std::uint16_t> same = x;
                    lrn_across_hf(same.data(), same.data(), scratch.data(), n, r, &k);
                    // Only the first n codes can be compared: past them, want holds the fill and
                    // same holds the input codes it was copied from.
                    ASSERT_TRUE(std::equal(want.begin(), want.begin() + n, same.begin())) << "in place, n " << n;
                }
                for (const std::uint32_t lines : {1u, 2u, 3u, 7u}) {
                    std::vector<std::vector<std::uint16_t>> rows;
                    std::vector<const std::uint16_t *> rp;
                    for (std::uint32_t i = 0; i < lines; ++i)
                        rows.push_back(half_codes(rng, n, specials));
                    // The pointers do not own their rows, so rows must stay alive and unchanged
                    // until both kernels have run.
                    for (const auto &row : rows)
                        rp.push_back(row.data());
                    std::vector<float> tg(n + kGuard, -7.0f), tw = tg;
                    lrn_row_squares_hf(tg.data(), rp.data(), lines, n);
                    kxn::ref::lrn_row_squares_hf(tw.data(), rp.data(), lines, n);
                    // Special inputs can make a sum NaN, and plain vector equality would reject
                    // even matching NaNs.
                    ASSERT_TRUE(same_floats(tg, tw)) << "rows n " << n << " lines " << lines;
                    std::vector<std::vector<float>> cols(lines, std::vector<float>(n));
                    std::vector<const float *> cp;
                    for (auto &col : cols) {
                        // The column values are never negative, as fits totals of squares, so any
                        // negative argument to the power comes from the constants.
                        for (float &v : col)
                            v = std::uniform_real_distribution<float>(0.0f, 30.0f)(rng);
                        cp.push_back(col.data());
                    }
                    std::vector<std::uint16_t> got(n + kGuard, 0x5A5A), want = got;
                    lrn_cols_apply_hf(got.data(), x.data(), cp.data(), lines, n, &k);
                    kxn::ref::lrn_cols_apply_hf(want.data(), x.data(), cp.data(), lines, n, &k);
                    ASSERT_EQ(got, want) << "columns n " << n << " lines " << lines;
                    expect_guard<std::uint16_t>(got, n, 0x5A5A, "lrn_cols_apply_hf");
                }
            }
}

// Integer model of the conversion. For t = 2^24 + 1, n is 25, m starts as 2^23, the dropped bit is
// 1 and raises it to 2^23 + 1, and scaling by 2 gives 16777218.
float ties_up_model(std::uint64_t t) {
    if (t == 0) return 0.0f;
    const int n = 64 - std::countl_zero(t);
    // Up to 24 significant bits fit a float exactly. Returning here also keeps the shift by n - 25
    // below from going negative.
    if (n <= 24) return static_cast<float>(t);
    std::uint64_t m = t >> (n - 24);
    // The increment may carry m to 2^24, which a float still holds exactly: t = 2^25 - 1 gives m =
    // 2^24 and the result 2^25.
    m += (t >> (n - 25)) & 1u;
    return std::ldexp(static_cast<float>(m), n - 24);
}

TEST(SqnormApproximations, TotalsConvertToTheNearestFloatWithTiesUpward) {
    struct Case {
        std::uint64_t t;
        float want;
    };
    const Case cases[] = {
        {0, 0.0f},
        {1, 1.0f},
        {(1u << 24) - 1, 16777215.0f},
        {(1u << 24) + 1, 16777218.0f}, // a tie: up, where ties to even gives 2^24
        {(1u << 24) + 3, 16777220.0f},
        {(1u << 25) - 1, 33554432.0f}, // the rounding carry raises the exponent
        {0xFFFFFFFFull, 4294967296.0f},
        {(1ull << 32) + (1ull << 8), 4294967808.0f}, // a tie across the two words
        {~0ull, 18446744073709551616.0f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::sqnorm::sum_to_f32_ties_up(c.t), c.want) << c.t;
    std::mt19937_64 rng(0x5EED87);
    for (int i = 0; i < 200000; ++i) {
        // The random shift spreads the totals over all bit lengths. Unshifted draws would nearly
        // all be 60 bits or longer and hardly reach the exact range or the edge at 24 bits.
        const std::uint64_t t = rng() >> (rng() % 64);
        ASSERT_EQ(kxn::sqnorm::sum_to_f32_ties_up(t), ties_up_model(t)) << t;
    }
}

TEST(SqnormApproximations, LogarithmRootAndPowerStayWithinTheirErrors) {
    std::mt19937 rng(0x5EED88);
    for (int i = 0; i < 100000; ++i) {
        // The fraction is a multiple of 2^-23, so the sum lies in [1, 2) without rounding. With
        // exponents from -60 to 59, y covers 2^-60 up to just under 2^60.
        const float y = std::ldexp(1.0f + float(rng() % (1u << 23)) / float(1u << 23), int(rng() % 120) - 60);
        // The quartic's own error peaks near 1.5e-5 (m about 0.84); the scaling by e ln 2 adds rounding.
        ASSERT_NEAR(kxn::sqnorm::poly_ln(y), std::log(double(y)), 1.6e-5 + 5e-7 * std::fabs(std::log(double(y)))) << y;
        // The root ranges from about 2^-30 to 2^30, so its bound is relative. The logarithm passes
        // through zero at y = 1, so its bound has a fixed part plus one that grows with its size,
        // about 3.7e-5 in all at y = 2^-60.
        const double r = 1.0 / std::sqrt(double(y));
        ASSERT_NEAR(kxn::sqnorm::rsqrt_two_steps(y), r, 1e-5 * r) << y;
    }
    // (s_x / s_out) (alpha s_x^2 (S + c'))^(-beta) through the natural-log constants of the factor step.
    const double sx = 0.02, so = 0.01, alpha = 1e-4, beta = 0.75, c = 2.0 / (sx * sx * alpha);
    // This is minus the logarithm of everything that does not depend on s, so the power equals
    // exp(-beta ln(s + c) - k). Here c is 5e7 and k about -13.469; at s = 0 the exponent is about
    // 0.173 and the result 1.189, the same as 2 times 2^-0.75.
    const double k = beta * std::log(alpha * sx * sx) - std::log(sx) - std::log(1.0 / so);
    // The added 13 moves s off zero, and the factor 1.7 then covers the range up to 2e7 in few
    // steps, evenly on a logarithmic scale.
    for (double s = 0.0; s < 2e7; s = s * 1.7 + 13.0) {
        const double want = (sx / so) * std::pow(alpha * sx * sx * (s + c), -beta);
        const float got = kxn::sqnorm::lrn_power(float(s), float(c), float(-beta), float(k));
        ASSERT_NEAR(got, want, 3e-4 * want) << s;
    }
}

} // namespace
