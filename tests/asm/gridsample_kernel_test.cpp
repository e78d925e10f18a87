// The grid-sampling kernels against their scalar references bit for bit on every compiled target, over
// random codes, block words at their extremes and every padding mode; then rows worked out by hand from the
// arithmetic's definition: a 16.16 coordinate of 3.5 blending columns 3 and 4 equally, fractions of 0
// (weight 65535), the 8-bit horizontal fraction, the nearest tie rule, the border clamp and the reflection.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "gridsample/gridsample.h"
#include "kernel_test_util.h"

namespace {

using i32 = std::int32_t;
using u16 = std::uint16_t;
using u8 = std::uint8_t;

KERNEL_TARGET_SUITE(GridSampleKernels);

kxn::gridsample_axis random_axis(std::mt19937 &g) {
    std::uniform_int_distribution<i32> any(INT32_MIN, INT32_MAX), small(-(1 << 22), 1 << 22);
    std::uniform_int_distribution<i32> size(1, 300), span(0, 2400);
    const bool wild = g() % 4 == 0;
    kxn::gridsample_axis a{};
    a.mul = wild ? any(g) : small(g) * 64;
    a.add = wild ? any(g) : small(g) * 16;
    a.origin = wild ? any(g) : small(g);
    a.low = g() % 2 == 0 ? 0 : -32768;
    // A wild span and high edge take the reflection's sums to the 32-bit limits.
    const bool wild_span = wild && g() % 2 == 0;
    a.span = wild_span ? any(g) : span(g);
    a.high = wild_span ? any(g) : a.low + a.span * 8192;
    a.size = size(g);
    return a;
}

TEST_P(GridSampleKernels, CoordinatesEqualTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 300; ++round) {
        const kxn::gridsample_axis a = random_axis(g);
        const std::uint32_t n = 1 + g() % 70, stride = 1 + g() % 3;
        std::vector<u16> c16(n * stride);
        std::vector<u8> c8(n * stride);
        for (auto &v : c16)
            v = u16(g());
        for (auto &v : c8)
            v = u8(g());
        for (i32 pad : {0, 1, 2, 5}) {
            std::vector<i32> i1(n), i2(n);
            std::vector<u16> f1(n), f2(n);
            gridsample_coords_u16(i1.data(), f1.data(), c16.data(), n, stride, &a, pad);
            kxn::ref::gridsample_coords_u16(i2.data(), f2.data(), c16.data(), n, stride, &a, pad);
            ASSERT_EQ(i1, i2) << "u16, padding " << pad;
            ASSERT_EQ(f1, f2) << "u16, padding " << pad;
            gridsample_coords_u8(i1.data(), f1.data(), c8.data(), n, stride, &a, pad);
            kxn::ref::gridsample_coords_u8(i2.data(), f2.data(), c8.data(), n, stride, &a, pad);
            ASSERT_EQ(i1, i2) << "u8, padding " << pad;
            ASSERT_EQ(f1, f2) << "u8, padding " << pad;
            std::vector<i32> r1(n), r2(n);
            gridsample_nearest_round(r1.data(), i1.data(), f1.data(), n);
            kxn::ref::gridsample_nearest_round(r2.data(), i1.data(), f1.data(), n);
            ASSERT_EQ(r1, r2);
        }
    }
}

// Both axes from (x, y) code pairs against each axis' reference walk with a stride of 2: counts that leave a
// partial last vector and cross several vectors, axes of their own (one of them wild, so one axis takes the
// 64-bit steps and the other the 32-bit ones), every padding mode.
TEST_P(GridSampleKernels, PairCoordinatesEqualEachAxisWalk) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 300; ++round) {
        const kxn::gridsample_axis ax = random_axis(g), ay = random_axis(g);
        const std::uint32_t n = 1 + g() % 140;
        std::vector<u16> c16(2 * n);
        std::vector<u8> c8(2 * n);
        for (auto &v : c16)
            v = u16(g());
        for (auto &v : c8)
            v = u8(g());
        for (i32 pad : {0, 1, 2, 7}) {
            // One past the last position, so a write beyond it shows.
            std::vector<i32> ix(n + 1, 77), iy(n + 1, 77), ex(n + 1, 77), ey(n + 1, 77);
            std::vector<u16> fx(n + 1, 77), fy(n + 1, 77), gx(n + 1, 77), gy(n + 1, 77);
            gridsample_coords_pairs_u16(ix.data(), fx.data(), iy.data(), fy.data(), c16.data(), n, &ax, &ay, pad);
            kxn::ref::gridsample_coords_u16(ex.data(), gx.data(), c16.data(), n, 2, &ax, pad);
            kxn::ref::gridsample_coords_u16(ey.data(), gy.data(), c16.data() + 1, n, 2, &ay, pad);
            ASSERT_EQ(ix, ex) << "u16 x, padding " << pad << ", " << n << " positions";
            ASSERT_EQ(fx, gx) << "u16 x, padding " << pad;
            ASSERT_EQ(iy, ey) << "u16 y, padding " << pad;
            ASSERT_EQ(fy, gy) << "u16 y, padding " << pad;
            gridsample_coords_pairs_u8(ix.data(), fx.data(), iy.data(), fy.data(), c8.data(), n, &ax, &ay, pad);
            kxn::ref::gridsample_coords_u8(ex.data(), gx.data(), c8.data(), n, 2, &ax, pad);
            kxn::ref::gridsample_coords_u8(ey.data(), gy.data(), c8.data() + 1, n, 2, &ay, pad);
            ASSERT_EQ(ix, ex) << "u8 x, padding " << pad << ", " << n << " positions";
            ASSERT_EQ(fx, gx) << "u8 x, padding " << pad;
            ASSERT_EQ(iy, ey) << "u8 y, padding " << pad;
            ASSERT_EQ(fy, gy) << "u8 y, padding " << pad;
        }
    }
}

TEST_P(GridSampleKernels, BlendsEqualTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t n = 1 + g() % 150;
        const bool edges = round % 5 == 0;
        std::vector<u16> p16[4];
        std::vector<u8> p8[4];
        for (int k = 0; k < 4; ++k)
            for (std::uint32_t c = 0; c < n; ++c) {
                p16[k].push_back(edges ? u16(g() % 2 ? 65535 : 0) : u16(g()));
                p8[k].push_back(edges ? u8(g() % 2 ? 255 : 0) : u8(g()));
            }
        const u16 fx = round % 7 == 0 ? 0 : u16(g()), fy = round % 3 == 0 ? 0 : u16(g());
        std::vector<u16> o1(n), o2(n);
        gridsample_blend_u16(o1.data(), p16[0].data(), p16[1].data(), p16[2].data(), p16[3].data(), n, fx, fy);
        kxn::ref::gridsample_blend_u16(o2.data(), p16[0].data(), p16[1].data(), p16[2].data(), p16[3].data(), n, fx,
                                       fy);
        ASSERT_EQ(o1, o2) << "fx " << fx << " fy " << fy;
        std::vector<u8> b1(n), b2(n);
        gridsample_blend_u8(b1.data(), p8[0].data(), p8[1].data(), p8[2].data(), p8[3].data(), n, fx, fy);
        kxn::ref::gridsample_blend_u8(b2.data(), p8[0].data(), p8[1].data(), p8[2].data(), p8[3].data(), n, fx, fy);
        ASSERT_EQ(b1, b2) << "fx " << fx << " fy " << fy;
    }
}

// The row forms: a step of positions over an image, inside, on its edges and outside it (their corners
// reading the outside row), depths that leave partial vectors, fractions of 0 among the others and codes at
// the ends of the range; nothing written past the last position.
TEST_P(GridSampleKernels, RowBlendsEqualTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 120; ++round) {
        // Now and then an image wide and tall enough for offsets past 16 bits, and more positions than one
        // chunk of the table forms.
        const bool large = round % 8 == 3;
        const std::uint32_t W = large ? 200 + g() % 300 : 1 + g() % 9, H = large ? 20 + g() % 40 : 1 + g() % 7,
                            D = 1 + g() % 80, n = 1 + g() % (large ? 200 : 70);
        const bool edges = round % 4 == 0;
        std::vector<u16> img16(std::size_t(W) * H * D), out16(D);
        std::vector<u8> img8(img16.size()), out8(D);
        std::vector<Float16> imgh(img16.size()), outh(D);
        for (std::size_t k = 0; k < img16.size(); ++k) {
            img16[k] = edges ? u16(g() % 2 ? 65535 : 0) : u16(g());
            img8[k] = edges ? u8(g() % 2 ? 255 : 0) : u8(g());
            imgh[k] = Float16(float(int(g() % 2000) - 1000) / 64.0f);
        }
        for (std::uint32_t d = 0; d < D; ++d) {
            out16[d] = u16(g());
            out8[d] = u8(g());
            outh[d] = Float16(float(int(g() % 200) - 100));
        }
        std::vector<i32> ix(n), iy(n);
        std::vector<u16> fx(n), fy(n);
        std::vector<float> hx(n), hy(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            ix[k] = i32(g() % (W + 4)) - 2;
            iy[k] = i32(g() % (H + 4)) - 2;
            // Indices at the ends of the range: their second corner is past the largest index.
            if (g() % 16 == 0) ix[k] = g() % 2 ? INT32_MAX : INT32_MIN;
            if (g() % 16 == 0) iy[k] = g() % 2 ? INT32_MAX : INT32_MIN;
            fx[k] = g() % 5 == 0 ? 0 : u16(g());
            fy[k] = g() % 5 == 0 ? 0 : u16(g());
            hx[k] = g() % 6 == 0 ? 0.0f : float(g() % 1001) / 1000;
            hy[k] = g() % 6 == 0 ? 1.0f : float(g()) / 4294967296.0f;
        }
        const kxn::gridsample_image i16{img16.data(), out16.data(), W, H, D}, i8{img8.data(), out8.data(), W, H, D},
            ih{imgh.data(), outh.data(), W, H, D};
        const std::size_t total = std::size_t(n) * D + 5;
        std::vector<u16> a16(total, 0x5A5A), b16(a16);
        gridsample_rows_u16(a16.data(), &i16, ix.data(), iy.data(), fx.data(), fy.data(), n);
        kxn::ref::gridsample_rows_u16(b16.data(), &i16, ix.data(), iy.data(), fx.data(), fy.data(), n);
        ASSERT_EQ(a16, b16) << W << "x" << H << "x" << D << ", " << n << " positions";
        std::vector<u8> a8(total, 0x5A), b8(a8);
        gridsample_rows_u8(a8.data(), &i8, ix.data(), iy.data(), fx.data(), fy.data(), n);
        kxn::ref::gridsample_rows_u8(b8.data(), &i8, ix.data(), iy.data(), fx.data(), fy.data(), n);
        ASSERT_EQ(a8, b8) << W << "x" << H << "x" << D << ", " << n << " positions";
        std::vector<Float16> ah(total, Float16::from_bits(0x5A5A)), bh(ah);
        gridsample_rows_f16(ah.data(), &ih, ix.data(), iy.data(), hx.data(), hy.data(), n);
        kxn::ref::gridsample_rows_f16(bh.data(), &ih, ix.data(), iy.data(), hx.data(), hy.data(), n);
        for (std::size_t k = 0; k < total; ++k)
            ASSERT_EQ(ah[k].bits, bh[k].bits) << "element " << k << " of " << W << "x" << H << "x" << D;
    }
}

// Packed lanes: every lane its own fractions (zero ones among them) and corners, the extreme codes too.
TEST_P(GridSampleKernels, LaneBlendsEqualTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t n = 1 + g() % 64;
        const bool edges = round % 4 == 0;
        std::vector<u16> c16[4], fx(n), fy(n);
        std::vector<u8> c8[4];
        for (int k = 0; k < 4; ++k)
            for (std::uint32_t l = 0; l < n; ++l) {
                c16[k].push_back(edges ? u16(g() % 2 ? 65535 : 0) : u16(g()));
                c8[k].push_back(edges ? u8(g() % 2 ? 255 : 0) : u8(g()));
            }
        for (std::uint32_t l = 0; l < n; ++l) {
            fx[l] = g() % 5 == 0 ? 0 : u16(g());
            fy[l] = g() % 5 == 0 ? 0 : u16(g());
        }
        const u16 *q16[4] = {c16[0].data(), c16[1].data(), c16[2].data(), c16[3].data()};
        const u8 *q8[4] = {c8[0].data(), c8[1].data(), c8[2].data(), c8[3].data()};
        std::vector<u16> o1(n), o2(n);
        gridsample_lanes_u16(o1.data(), q16, fx.data(), fy.data(), n);
        kxn::ref::gridsample_lanes_u16(o2.data(), q16, fx.data(), fy.data(), n);
        ASSERT_EQ(o1, o2) << n << " lanes";
        std::vector<u8> b1(n), b2(n);
        gridsample_lanes_u8(b1.data(), q8, fx.data(), fy.data(), n);
        kxn::ref::gridsample_lanes_u8(b2.data(), q8, fx.data(), fy.data(), n);
        ASSERT_EQ(b1, b2) << n << " lanes";
    }
}

TEST_P(GridSampleKernels, PinnedArithmetic) {
    // Blends: (p00, p10, p01, p11, fx, fy) -> out.
    struct Blend {
        u16 p00, p10, p01, p11, fx, fy, want16;
        u8 want8;
    };
    const Blend blends[] = {
        {1000, 3000, 1000, 3000, 32768, 0, 2000, 0}, // halfway along x, row 0 by itself
        {1000, 9, 9, 9, 0, 0, 1000, 0},              // fractions of 0 keep a middle code
        {65535, 9, 9, 9, 0, 0, 65533, 0},            // ... but weigh the top code by 65535 twice
        {200, 0, 0, 0, 0, 0, 200, 200},              // 8-bit codes come back unchanged
        {255, 0, 0, 0, 0, 0, 255, 255},
        {100, 200, 100, 200, 0x80FF, 0, 150, 150}, // the 8-bit form keeps fx >> 8 = 128 of the fraction
        {0, 255, 0, 255, 0x00FF, 0, 1, 0},         // ... and below 256 none of it
        // Near the widest miss of the 8-bit form: the exact 255 x 0x81FF / 65536 is 129.49, fh = 0x81 keeps
        // 255 x 129 / 256 = 128.496, which rounds to 128 (the low byte's share and the rounding together).
        {0, 255, 0, 255, 0x81FF, 0, 129, 128},
    };
    for (const Blend &b : blends) {
        u16 o = 0;
        gridsample_blend_u16(&o, &b.p00, &b.p10, &b.p01, &b.p11, 1, b.fx, b.fy);
        EXPECT_EQ(o, b.want16) << b.p00 << " " << b.fx;
        if (b.p00 <= 255 && b.p10 <= 255 && b.p01 <= 255 && b.p11 <= 255) {
            const u8 q[4] = {u8(b.p00), u8(b.p10), u8(b.p01), u8(b.p11)};
            u8 r = 0;
            gridsample_blend_u8(&r, q, q + 1, q + 2, q + 3, 1, b.fx, b.fy);
            EXPECT_EQ(r, b.want8) << b.p00 << " " << b.fx;
        }
    }
    // The nearest tie rule: 2.5 -> 2, 3.5 -> 4, one unit either side.
    const i32 idx[] = {2, 3, 3, 2, -1, -1};
    const u16 frac[] = {32768, 32768, 32769, 32767, 32768, 32769};
    const i32 want[] = {2, 4, 4, 2, 0, 0};
    i32 got[6];
    gridsample_nearest_round(got, idx, frac, 6);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(got[k], want[k]) << k;
    // Coordinates: a 16-bit grid code c maps to round((c - 32768) mul / 2^15) + add.
    struct Coord {
        const char *what;
        kxn::gridsample_axis a;
        i32 pad;
        u16 code;
        i32 i;
        u16 f;
    };
    const Coord coords[] = {
        {"mul 0, add 3.5", {0, 3 * 65536 + 32768, 0, 0, 0, 0, 8}, 0, 12345, 3, 32768},
        {"half a pixel per 2^15 codes", {32768, 0, 0, 0, 0, 0, 8}, 0, 32768 + 32768 / 2, 0, 16384},
        {"zeros: below 0 unclamped", {0, -65536 - 1, 0, 0, 0, 0, 8}, 0, 0, -2, 65535},
        {"border: below 0 is column 0, fraction 0", {0, -65536 - 1, 0, 0, 0, 0, 8}, 1, 0, 0, 0},
        {"border: beyond the last column", {0, 9 * 65536 + 5, 0, 0, 0, 0, 8}, 1, 0, 7, 0},
        {"border: on the last column", {0, 7 * 65536 + 5, 0, 0, 0, 0, 8}, 1, 0, 7, 0},
        // W = 4 with align_corners: span 3 pixels (word 24), high 3.0; 1.5 spans reflect to 1.5 pixels.
        {"reflection: 1.5 spans", {0, 65536 + 32768, 0, 0, 24, 3 * 65536, 4}, 2, 0, 1, 32768},
        {"reflection: -1/3 span is just below 1 pixel", {0, -21845, 0, 0, 24, 3 * 65536, 4}, 2, 0, 0, 65535},
        {"reflection: 2 + 1/3 spans is just past 1 pixel", {0, 2 * 65536 + 21846, 0, 0, 24, 3 * 65536, 4}, 2, 0, 1, 2},
    };
    for (const Coord &c : coords) {
        i32 i = 0;
        u16 f = 0;
        gridsample_coords_u16(&i, &f, &c.code, 1, 1, &c.a, c.pad);
        EXPECT_EQ(i, c.i) << c.what;
        EXPECT_EQ(f, c.f) << c.what;
    }
}

TEST_P(GridSampleKernels, TrilinearBlendEqualsTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t n = 1 + g() % 150;
        std::vector<u16> rows[8];
        const u16 *p[8];
        for (int k = 0; k < 8; ++k) {
            for (std::uint32_t c = 0; c < n; ++c)
                rows[k].push_back(round % 4 == 0 ? u16(g() % 2 ? 65535 : 0) : u16(g()));
            p[k] = rows[k].data();
        }
        const u16 fx = round % 5 == 0 ? 0 : u16(g()), fy = round % 3 == 0 ? 0 : u16(g()), fz = u16(g());
        std::vector<u16> o1(n), o2(n);
        gridsample_blend3_u16(o1.data(), p, n, fx, fy, fz);
        kxn::ref::gridsample_blend3_u16(o2.data(), p, n, fx, fy, fz);
        ASSERT_EQ(o1, o2);
    }
    // All fractions 0: the corner (x0, y0, z0), less a unit per pass at the top of the range.
    const u16 v[2] = {1000, 65535};
    for (u16 c : v) {
        const u16 other = 77;
        const u16 *p[8] = {&c, &other, &other, &other, &other, &other, &other, &other};
        u16 o = 0;
        gridsample_blend3_u16(&o, p, 1, 0, 0, 0);
        EXPECT_EQ(o, c == 1000 ? 1000 : 65532);
    }
}

// One fp16-block axis of n pixels with 32 equal lanes.
struct HalfAxis {
    float scale[32], lower[32], span[32], recip[32];
    kxn::gridsample_f32_axis axis;
    HalfAxis(unsigned n, bool ac) {
        for (int l = 0; l < 32; ++l) {
            scale[l] = ac ? (n - 1.0f) / 2 : n / 2.0f;
            lower[l] = ac ? 0.0f : -0.5f;
            span[l] = ac ? n - 1.0f : float(n);
            recip[l] = 1.0f / span[l];
        }
        axis = {scale, lower, span, recip, ac ? 0.0f : 0.5f, i32(n)};
    }
};

TEST_P(GridSampleKernels, HalfFormsEqualTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> where(-3, 3);
    for (int round = 0; round < 200; ++round) {
        const HalfAxis a(1 + g() % 40, g() % 2 == 0);
        const std::uint32_t n = 1 + g() % 64;
        std::vector<float> v(n);
        for (auto &x : v)
            x = round % 9 == 0 ? where(g) * 1e30f : where(g);
        if (round % 7 == 0) v[0] = std::numeric_limits<float>::quiet_NaN();
        for (i32 pad : {0, 1, 2, 3}) {
            std::vector<i32> i1(n), i2(n), r1(n), r2(n);
            std::vector<float> f1(n), f2(n);
            gridsample_coords_f32(i1.data(), f1.data(), v.data(), n, 1, &a.axis, pad);
            kxn::ref::gridsample_coords_f32(i2.data(), f2.data(), v.data(), n, 1, &a.axis, pad);
            ASSERT_EQ(i1, i2) << pad;
            ASSERT_EQ(f1, f2) << pad;
            gridsample_nearest_f16(r1.data(), i1.data(), f1.data(), n);
            kxn::ref::gridsample_nearest_f16(r2.data(), i1.data(), f1.data(), n);
            ASSERT_EQ(r1, r2);
        }
        std::vector<Float16> p[4], o1(n), o2(n);
        for (auto &row : p)
            for (std::uint32_t c = 0; c < n; ++c)
                row.push_back(Float16(where(g)));
        const float fx = float(g() % 1000) / 1000, fy = float(g() % 1000) / 1000;
        gridsample_blend_f16(o1.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data(), n, fx, fy);
        kxn::ref::gridsample_blend_f16(o2.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data(), n, fx, fy);
        for (std::uint32_t c = 0; c < n; ++c)
            ASSERT_EQ(o1[c].bits, o2[c].bits);
    }
}

// Codes of every kind (subnormal, infinite, NaN, the largest finite) and results that land below 2^-14 or
// past 65504, where Float16's own rounding differs from a processor's; fractions near 0 and 1 for the
// nearest rule, whose halves are subnormal there.
TEST_P(GridSampleKernels, HalfFormsEqualTheReferenceAtTheEdgesOfTheFormat) {
    std::mt19937 g = kernel_test::seeded_rng();
    const u16 special[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0x7C01};
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t n = 1 + g() % 70;
        const int kind = round % 3;
        std::vector<Float16> p[4], o1(n), o2(n);
        for (auto &row : p)
            for (std::uint32_t c = 0; c < n; ++c) {
                // 0: any bits; 1: tiny magnitudes; 2: mostly normal with a special code now and then.
                const u16 bits = kind == 0       ? u16(g())
                                 : kind == 1     ? u16((g() & 0x8000u) | (g() % 0x0600u))
                                 : g() % 16 == 0 ? special[g() % std::size(special)]
                                                 : u16((g() & 0x8000u) | (0x3000u + g() % 0x4BFFu));
                row.push_back(Float16::from_bits(bits));
            }
        const float fx = round % 4 == 0 ? 0.0f : float(g() % 1001) / 1000,
                    fy = round % 5 == 0 ? 1.0f : float(g()) / 4294967296.0f;
        gridsample_blend_f16(o1.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data(), n, fx, fy);
        kxn::ref::gridsample_blend_f16(o2.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data(), n, fx, fy);
        for (std::uint32_t c = 0; c < n; ++c)
            ASSERT_EQ(o1[c].bits, o2[c].bits) << "channel " << c << " of " << n << ", fx " << fx << " fy " << fy;
        std::vector<float> frac(n);
        std::vector<i32> idx(n), r1(n), r2(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            const float tiny = std::ldexp(float(g() % 4096), -int(14 + g() % 16));
            frac[k] = kind == 0 ? tiny : kind == 1 ? 1.0f - tiny : float(g()) / 4294967296.0f;
            if (g() % 32 == 0) frac[k] = std::numeric_limits<float>::quiet_NaN();
            idx[k] = i32(g() % 100) - 50;
        }
        gridsample_nearest_f16(r1.data(), idx.data(), frac.data(), n);
        kxn::ref::gridsample_nearest_f16(r2.data(), idx.data(), frac.data(), n);
        ASSERT_EQ(r1, r2);
    }
}

TEST_P(GridSampleKernels, HalfPinnedCoordinates) {
    struct Row {
        const char *what;
        unsigned n;
        bool ac;
        i32 pad;
        float g;
        i32 i, nearest;
        float f;
    };
    const Row rows[] = {
        {"gx -1 without align_corners: x0 -1, fx 0.5", 8, false, 0, -1.0f, -1, -1, 0.5f},
        {"... and under border column 0, fx 0", 8, false, 1, -1.0f, 0, 0, 0.0f},
        {"gx +1 with align_corners: the last column", 8, true, 0, 1.0f, 7, 7, 0.0f},
        {"x 2.5 takes the lower column", 8, false, 0, -0.25f, 2, 2, 0.5f},
        {"x 2.7 takes column 3", 10, false, 0, (3.2f / 5.0f) - 1.0f, 2, 3, 0.7f},
        {"reflection: x -0.75 folds to -0.25, then column 0", 4, false, 2, -1.125f, 0, 0, 0.0f},
        {"reflection: x W - 0.5 with align_corners folds to W - 1.5", 4, true, 2, 1.0f + 1.0f / 3.0f, 2, 2, 0.5f},
    };
    for (const Row &r : rows) {
        const HalfAxis a(r.n, r.ac);
        i32 i = 0, k = 0;
        float f = 0;
        gridsample_coords_f32(&i, &f, &r.g, 1, 1, &a.axis, r.pad);
        gridsample_nearest_f16(&k, &i, &f, 1);
        EXPECT_EQ(i, r.i) << r.what;
        EXPECT_NEAR(f, r.f, 1e-5) << r.what;
        EXPECT_EQ(k, r.nearest) << r.what;
    }
}

// The fp16 coordinate step with 32 distinct lanes of constants and points read in pairs (the grid's x and y
// side by side), as the operators call it: point k must take lane k / 2, whichever padding.
TEST_P(GridSampleKernels, HalfCoordinatesTakeTheirOwnLanes) {
    std::mt19937 g = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> where(-3, 3), jitter(0.9f, 1.1f);
    for (int round = 0; round < 100; ++round) {
        const unsigned size = 1 + g() % 40;
        float scale[32], lower[32], span[32], recip[32];
        for (int l = 0; l < 32; ++l) {
            scale[l] = size / 2.0f * jitter(g);
            lower[l] = g() % 2 ? -0.5f : 0.0f;
            span[l] = float(size) * jitter(g);
            recip[l] = 1.0f / span[l];
        }
        const kxn::gridsample_f32_axis a{scale, lower, span, recip, g() % 2 ? 0.5f : 0.0f, i32(size)};
        const std::uint32_t n = 1 + g() % 64;
        std::vector<float> v(2 * n + 1);
        for (auto &x : v)
            x = g() % 23 == 0 ? std::numeric_limits<float>::infinity() : where(g);
        for (std::uint32_t stride : {1u, 2u})
            for (i32 pad : {0, 1, 2}) {
                std::vector<i32> i1(n), i2(n);
                std::vector<float> f1(n), f2(n);
                gridsample_coords_f32(i1.data(), f1.data(), v.data() + 1, n, stride, &a, pad);
                kxn::ref::gridsample_coords_f32(i2.data(), f2.data(), v.data() + 1, n, stride, &a, pad);
                ASSERT_EQ(i1, i2) << "stride " << stride << " padding " << pad;
                for (std::uint32_t k = 0; k < n; ++k)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(f1[k]), std::bit_cast<std::uint32_t>(f2[k]))
                        << "point " << k << " stride " << stride << " padding " << pad;
            }
    }
}

// Both axes from fp16 (x, y) pairs, each axis with 32 distinct lanes of its own, against the reference:
// grid codes of every kind (NaNs of either sign and any payload, infinities, subnormals, the largest finite,
// values in and around [-1, 1]), counts that leave a partial last vector, every padding mode; nothing written
// past the last point.
TEST_P(GridSampleKernels, HalfPairCoordinatesEqualTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> where(-1.5f, 1.5f), jitter(0.9f, 1.1f);
    const u16 special[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x0400, 0x7BFF, 0xFBFF,
                           0x7C00, 0xFC00, 0x7E00, 0x7C01, 0xFFFF, 0x3C00, 0xBC00};
    struct Lanes {
        float scale[32], lower[32], span[32], recip[32];
    };
    for (int round = 0; round < 200; ++round) {
        Lanes l[2];
        kxn::gridsample_f32_axis a[2];
        const float shift = g() % 2 ? 0.5f : 0.0f;
        for (int ax = 0; ax < 2; ++ax) {
            const unsigned size = 1 + g() % 40;
            for (int k = 0; k < 32; ++k) {
                l[ax].scale[k] = size / 2.0f * jitter(g);
                l[ax].lower[k] = shift != 0.0f ? -0.5f : 0.0f;
                l[ax].span[k] = float(size) * jitter(g);
                l[ax].recip[k] = 1.0f / l[ax].span[k];
            }
            a[ax] = {l[ax].scale, l[ax].lower, l[ax].span, l[ax].recip, shift, i32(size)};
        }
        const std::uint32_t n = 1 + g() % 64;
        std::vector<Float16> grid(2 * n);
        for (auto &v : grid) {
            const unsigned kind = g() % 8;
            v = kind == 0   ? Float16::from_bits(special[g() % std::size(special)])
                : kind == 1 ? Float16::from_bits(u16(g()))
                            : Float16(where(g));
        }
        for (i32 pad : {0, 1, 2, 3}) {
            std::vector<i32> ix(n + 1, 77), iy(n + 1, 77), ex(n + 1, 77), ey(n + 1, 77);
            std::vector<float> fx(n + 1, 7.0f), fy(n + 1, 7.0f), gx(n + 1, 7.0f), gy(n + 1, 7.0f);
            gridsample_coords_pairs_f16(ix.data(), fx.data(), iy.data(), fy.data(), grid.data(), n, &a[0], &a[1], pad);
            kxn::ref::gridsample_coords_pairs_f16(ex.data(), gx.data(), ey.data(), gy.data(), grid.data(), n, &a[0],
                                                  &a[1], pad);
            ASSERT_EQ(ix, ex) << "x, padding " << pad << ", " << n << " points";
            ASSERT_EQ(iy, ey) << "y, padding " << pad << ", " << n << " points";
            for (std::uint32_t k = 0; k <= n; ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(fx[k]), std::bit_cast<std::uint32_t>(gx[k]))
                    << "x of point " << k << ", padding " << pad;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(fy[k]), std::bit_cast<std::uint32_t>(gy[k]))
                    << "y of point " << k << ", padding " << pad;
            }
        }
    }
}

// The packed fp16 and volumetric blends: every lane its own corners and fractions (zero and one among the
// fp16 ones, fp16 codes of every kind), against blends of one lane at a time.
TEST_P(GridSampleKernels, HalfAndVolumeLaneBlendsEqualTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    const u16 special[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00};
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t n = 1 + g() % 64;
        std::vector<Float16> h[4];
        std::vector<float> fx(n), fy(n);
        for (auto &row : h)
            for (std::uint32_t l = 0; l < n; ++l)
                row.push_back(g() % 16 == 0    ? Float16::from_bits(special[g() % std::size(special)])
                              : round % 3 == 0 ? Float16::from_bits(u16(g()))
                                               : Float16(float(int(g() % 2000) - 1000) / 64.0f));
        for (std::uint32_t l = 0; l < n; ++l) {
            fx[l] = g() % 6 == 0 ? float(g() % 2) : float(g() % 1001) / 1000;
            fy[l] = g() % 6 == 0 ? float(g() % 2) : float(g()) / 4294967296.0f;
        }
        const Float16 *qh[4] = {h[0].data(), h[1].data(), h[2].data(), h[3].data()};
        std::vector<Float16> o1(n + 1, Float16::from_bits(0x5A5A)), o2(o1);
        gridsample_lanes_f16(o1.data(), qh, fx.data(), fy.data(), n);
        kxn::ref::gridsample_lanes_f16(o2.data(), qh, fx.data(), fy.data(), n);
        for (std::uint32_t l = 0; l <= n; ++l)
            ASSERT_EQ(o1[l].bits, o2[l].bits) << "lane " << l << " of " << n;

        std::vector<u16> c[8], wx(n), wy(n), wz(n);
        const u16 *q[8];
        for (int k = 0; k < 8; ++k) {
            for (std::uint32_t l = 0; l < n; ++l)
                c[k].push_back(round % 4 == 0 ? u16(g() % 2 ? 65535 : 0) : u16(g()));
            q[k] = c[k].data();
        }
        for (std::uint32_t l = 0; l < n; ++l) {
            wx[l] = g() % 5 == 0 ? 0 : u16(g());
            wy[l] = g() % 5 == 0 ? 0 : u16(g());
            wz[l] = g() % 5 == 0 ? 0 : u16(g());
        }
        std::vector<u16> v1(n + 1, 0x5A5A), v2(v1);
        gridsample_lanes3_u16(v1.data(), q, wx.data(), wy.data(), wz.data(), n);
        kxn::ref::gridsample_lanes3_u16(v2.data(), q, wx.data(), wy.data(), wz.data(), n);
        ASSERT_EQ(v1, v2) << n << " lanes";
    }
}

// The nearest gathers against the general walk (each axis' nearest index, then the pixel's row or the
// outside row copied): depths of every fixed copy size and between, 8- and 16-bit codes, positions inside, on
// the edges, outside and at the ends of the index range, ties of the rounding, runs of consecutive pixels (an
// identity grid row, moved as one run) broken by an outside position, and nothing written past the last one.
TEST_P(GridSampleKernels, NearestTakesEqualTheGeneralWalk) {
    std::mt19937 g = kernel_test::seeded_rng();
    const auto walk = [](unsigned char *out, const kxn::gridsample_image &im, std::size_t elem, const i32 *ix,
                         const i32 *iy, const u16 *fx, const u16 *fy, std::uint32_t n) {
        std::vector<i32> nx(n), ny(n);
        kxn::ref::gridsample_nearest_round(nx.data(), ix, fx, n);
        kxn::ref::gridsample_nearest_round(ny.data(), iy, fy, n);
        const std::size_t row = std::size_t(im.depth) * elem;
        std::vector<const unsigned char *> rows(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            const bool in = nx[k] >= 0 && ny[k] >= 0 && std::int64_t{nx[k]} < std::int64_t{im.width} &&
                            std::int64_t{ny[k]} < std::int64_t{im.height};
            rows[k] = in ? static_cast<const unsigned char *>(im.pixels) +
                               (std::size_t(ny[k]) * im.width + std::size_t(nx[k])) * row
                         : static_cast<const unsigned char *>(im.outside);
        }
        kxn::ref::gridsample_copy_rows(out, std::uint32_t(row), rows.data(), n, std::uint32_t(row));
    };
    const std::uint32_t depths[] = {1, 2, 3, 4, 5, 8, 16, 17, 32, 33, 64, 70};
    for (int round = 0; round < 240; ++round) {
        const bool large = round % 4 == 0 || round % 4 == 3, runs = round % 3 == 0;
        const std::uint32_t W = large ? 100 + g() % 200 : 1 + g() % 9, H = large ? 10 + g() % 30 : 1 + g() % 7;
        const std::uint32_t D = depths[g() % std::size(depths)], n = 1 + g() % 150;
        std::vector<u16> img16(std::size_t(W) * H * D), out16(D);
        std::vector<u8> img8(img16.size()), out8(D);
        for (std::size_t k = 0; k < img16.size(); ++k) {
            img16[k] = u16(g());
            img8[k] = u8(g());
        }
        for (std::uint32_t d = 0; d < D; ++d) {
            out16[d] = u16(g());
            out8[d] = u8(g());
        }
        std::vector<i32> ix(n), iy(n);
        std::vector<u16> fx(n), fy(n);
        const i32 row0 = i32(g() % H), col0 = i32(g() % W);
        for (std::uint32_t k = 0; k < n; ++k) {
            if (runs) {
                // Consecutive columns of one row from col0, then past the row's end (outside), now and then
                // a position elsewhere.
                ix[k] = col0 + i32(k);
                iy[k] = g() % 40 == 0 ? i32(g() % (H + 2)) - 1 : row0;
                fx[k] = g() % 2 ? 0 : u16(g() % 32768);
                fy[k] = u16(g() % 32768);
                continue;
            }
            ix[k] = i32(g() % (W + 4)) - 2;
            iy[k] = i32(g() % (H + 4)) - 2;
            if (g() % 16 == 0) ix[k] = g() % 2 ? INT32_MAX : INT32_MIN;
            if (g() % 16 == 0) iy[k] = g() % 2 ? INT32_MAX : INT32_MIN;
            const auto frac = [&] { return g() % 4 == 0 ? u16(g() % 2 ? 32768 : 32767 + g() % 3) : u16(g()); };
            fx[k] = frac();
            fy[k] = frac();
        }
        const kxn::gridsample_image i16{img16.data(), out16.data(), W, H, D}, i8{img8.data(), out8.data(), W, H, D};
        const std::size_t total = std::size_t(n) * D + 5;
        std::vector<u16> a16(total, 0x5A5A), b16(a16);
        gridsample_take_u16(a16.data(), &i16, ix.data(), iy.data(), fx.data(), fy.data(), n);
        walk(reinterpret_cast<unsigned char *>(b16.data()), i16, 2, ix.data(), iy.data(), fx.data(), fy.data(), n);
        ASSERT_EQ(a16, b16) << W << "x" << H << "x" << D << ", " << n << " positions" << (runs ? ", runs" : "");
        std::vector<u16> r16(total, 0x5A5A);
        kxn::ref::gridsample_take_u16(r16.data(), &i16, ix.data(), iy.data(), fx.data(), fy.data(), n);
        ASSERT_EQ(r16, b16) << "reference, " << W << "x" << H << "x" << D;
        std::vector<u8> a8(total, 0x5A), b8(a8), r8(a8);
        gridsample_take_u8(a8.data(), &i8, ix.data(), iy.data(), fx.data(), fy.data(), n);
        walk(b8.data(), i8, 1, ix.data(), iy.data(), fx.data(), fy.data(), n);
        ASSERT_EQ(a8, b8) << W << "x" << H << "x" << D << ", " << n << " positions" << (runs ? ", runs" : "");
        kxn::ref::gridsample_take_u8(r8.data(), &i8, ix.data(), iy.data(), fx.data(), fy.data(), n);
        ASSERT_EQ(r8, b8) << "reference, " << W << "x" << H << "x" << D;
    }
}

// The nearest forms' row moves and the crouton column pick: rows of every length up to past two vectors, each
// ending at an inaccessible page (a read past its bytes would fault), zeros up to a longer pitch, and nothing
// written past the last pitch.
TEST_P(GridSampleKernels, RowMovesReadAndWriteExactlyTheirBytes) {
    const kernel_test::PageEnd mem(1);
    ASSERT_TRUE(mem.ok());
    auto *end = reinterpret_cast<unsigned char *>(mem.end());
    std::mt19937 g = kernel_test::seeded_rng();
    for (std::uint32_t bytes = 0; bytes <= 140; ++bytes)
        for (const std::uint32_t extra : {0u, 1u, 29u}) {
            const std::uint32_t pitch = bytes + extra, n = 1 + g() % 9;
            std::vector<const unsigned char *> rows(n);
            for (std::uint32_t k = 0; k < n; ++k) {
                // Rows overlapping one another, the last byte of one of them the page's last.
                const std::size_t back = bytes + (k == 0 ? 0 : g() % 64);
                rows[k] = end - back;
            }
            for (unsigned char *b = end - 300; b < end; ++b)
                *b = static_cast<unsigned char>(g());
            std::vector<unsigned char> o1(std::size_t(n) * pitch + 8, 0xA5), o2(o1);
            gridsample_copy_rows(o1.data(), pitch, rows.data(), n, bytes);
            kxn::ref::gridsample_copy_rows(o2.data(), pitch, rows.data(), n, bytes);
            ASSERT_EQ(o1, o2) << bytes << " bytes, pitch " << pitch;
        }
    for (const std::uint32_t count : {1u, 3u, 8u, 15u, 16u, 17u, 31u, 32u}) {
        const auto *run = reinterpret_cast<const u16 *>(end) - 2 * count;
        for (const std::uint32_t parity : {0u, 1u}) {
            std::vector<u16> o1(count + 4, 0xA5A5), o2(o1);
            gridsample_pick_u16(o1.data(), run, parity, count);
            kxn::ref::gridsample_pick_u16(o2.data(), run, parity, count);
            ASSERT_EQ(o1, o2) << count << " values, parity " << parity;
        }
    }
}

// The fp16 pixel moves and row blends over images whose last element is a page's last (a load past the image
// would fault): depths to past two vectors, positions inside, on the edges of and outside the image, calls of
// more than 64 points, wider images whose points keep off the last rows, codes of every kind now and then among
// normal ones (where the processor's narrowing and
// Float16's part) and fractions of 0 and 1; nothing written past the last point.
TEST_P(GridSampleKernels, HalfPixelsAndRowsStayInsideTheImage) {
    const kernel_test::PageEnd mem(8);
    ASSERT_TRUE(mem.ok());
    const std::size_t room = mem.room();
    auto *end = reinterpret_cast<Float16 *>(mem.end());
    const u16 special[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0x7C01};
    std::mt19937 g = kernel_test::seeded_rng();
    for (int round = 0; round < 400; ++round) {
        // Every third round a wider image of few channels whose points keep off its last rows, so that whole
        // calls load at their pixels.
        const bool wide = round % 3 == 2;
        const std::uint32_t W = wide ? 8 + g() % 40 : 1 + g() % 9, H = wide ? 4 + g() % 30 : 1 + g() % 7,
                            D = wide ? 1 + g() % 8 : 1 + g() % 40, n = 1 + g() % 150;
        const std::size_t count = std::size_t(W) * H * D;
        ASSERT_LE(count * sizeof(Float16), room);
        Float16 *img = end - count;
        const bool wild = round % 3 == 0;
        const auto code = [&] {
            return wild && g() % 8 == 0 ? Float16::from_bits(special[g() % std::size(special)])
                                        : Float16(float(int(g() % 2000) - 1000) / 64.0f);
        };
        for (std::size_t k = 0; k < count; ++k)
            img[k] = code();
        std::vector<Float16> outside(D);
        for (auto &v : outside)
            v = code();
        std::vector<i32> ix(n), iy(n);
        std::vector<float> fx(n), fy(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            // Every third round mostly the last pixels, whose loads end at the image's end.
            const bool late = round % 3 == 1 && g() % 2 == 0;
            ix[k] = late ? i32(W) - 1 - i32(g() % 2) : i32(g() % (W + 4)) - 2;
            iy[k] = late ? i32(H) - 1 - i32(g() % 2) : wide ? i32(g() % H) - 2 : i32(g() % (H + 4)) - 2;
            fx[k] = g() % 6 == 0 ? 0.0f : float(g() % 1001) / 1000;
            fy[k] = g() % 6 == 0 ? 1.0f : float(g()) / 4294967296.0f;
        }
        const kxn::gridsample_image im{img, outside.data(), W, H, D};
        const std::size_t total = std::size_t(n) * D + 9;
        std::vector<Float16> a(total, Float16::from_bits(0x5A5A)), b(a);
        gridsample_pixels_f16(a.data(), &im, ix.data(), iy.data(), n);
        kxn::ref::gridsample_pixels_f16(b.data(), &im, ix.data(), iy.data(), n);
        for (std::size_t k = 0; k < total; ++k)
            ASSERT_EQ(a[k].bits, b[k].bits) << "moved element " << k << " of " << W << "x" << H << "x" << D;
        std::fill(a.begin(), a.end(), Float16::from_bits(0x5A5A));
        std::fill(b.begin(), b.end(), Float16::from_bits(0x5A5A));
        gridsample_rows_f16(a.data(), &im, ix.data(), iy.data(), fx.data(), fy.data(), n);
        kxn::ref::gridsample_rows_f16(b.data(), &im, ix.data(), iy.data(), fx.data(), fy.data(), n);
        for (std::size_t k = 0; k < total; ++k)
            ASSERT_EQ(a[k].bits, b[k].bits) << "blended element " << k << " of " << W << "x" << H << "x" << D;
    }
}

} // namespace
