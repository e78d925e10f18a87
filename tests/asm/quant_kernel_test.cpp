// The quantize and dequantize kernels: fast forms against the scalar references bit for bit over random
// values of every class (normal, huge, tiny, infinite, NaN), at lengths that end inside a vector, and the
// bit constructions against the exact product. The dispatched kernels run on the best and the fallback
// target, over tails that end anywhere in a vector, with a guard past n.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/float16.h"
#include "kxn/quantize.h"
#include "quant/quant.h"
#include "support/rng.h"

namespace {

std::vector<float> random_floats(support::Rng &rng, std::size_t n, float spread) {
    std::vector<float> v(n);
    std::uniform_real_distribution<float> u(-spread, spread);
    for (auto &x : v) {
        const unsigned k = rng() % 16;
        x = k == 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(rng())) : u(rng);
        if (k == 1) x = std::round(x * 2) / 2; // ties
    }
    return v;
}

struct QuantParms {
    float scale_recip;
    std::int32_t offset;
};
const QuantParms kParms[] = {{1.0f, 0}, {3.7f, 128}, {0.01f, -5}, {250.0f, 40000}, {1e-3f, 65535}, {64.0f, 70000}};

KERNEL_TARGET_SUITE(QuantizeKernels);

TEST_P(QuantizeKernels, FastFormsMatchReferences) {
    support::Rng rng(0x51A7);
    for (const std::size_t n : {0u, 5u, 128u, 300u, 1031u})
        for (const QuantParms &p : kParms) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " recip=" << p.scale_recip << " off=" << p.offset);
            const std::vector<float> x = random_floats(rng, n, 300.0f);
            std::vector<std::uint16_t> h(n);
            for (std::size_t i = 0; i < n; ++i)
                h[i] = static_cast<std::uint16_t>(rng());
            std::vector<std::uint8_t> a8(n + 1, 0xEE), b8(n + 1, 0xEE);
            kxn::quantize_sf_to_u8(a8.data(), p.scale_recip, p.offset, x.data(), static_cast<std::uint32_t>(n));
            kxn::ref::quantize_sf_to_u8(b8.data(), p.scale_recip, p.offset, x.data(), static_cast<std::uint32_t>(n));
            EXPECT_EQ(a8, b8);
            EXPECT_EQ(a8[n], 0xEE) << "wrote past n";
            kxn::quantize_hf_to_u8(a8.data(), p.scale_recip, p.offset, h.data(), n);
            kxn::ref::quantize_hf_to_u8(b8.data(), p.scale_recip, p.offset, h.data(), n);
            EXPECT_EQ(a8, b8);
            std::vector<std::uint16_t> a16(n + 1, 0xEEEE), b16(n + 1, 0xEEEE);
            kxn::quantize_sf_to_u16(a16.data(), p.scale_recip, p.offset, x.data(), static_cast<std::uint32_t>(n));
            kxn::ref::quantize_sf_to_u16(b16.data(), p.scale_recip, p.offset, x.data(), static_cast<std::uint32_t>(n));
            EXPECT_EQ(a16, b16);
            EXPECT_EQ(a16[n], 0xEEEE);
            kxn::quantize_hf_to_u16(a16.data(), p.scale_recip, p.offset, h.data(), n);
            kxn::ref::quantize_hf_to_u16(b16.data(), p.scale_recip, p.offset, h.data(), n);
            EXPECT_EQ(a16, b16);
        }
}

TEST_P(QuantizeKernels, TiledBitPatternsMatchReferenceAndRealRule) {
    support::Rng rng(0x51A8);
    for (const bool sign : {false, true})
        for (const float scale : {1.0f / 256, 0.37f, 3.0f, 1.0f / 65536, 1e-6f})
            for (const std::int32_t offset : {0, 1000, 32768, -200}) {
                const kxn::TileQuant16 p = kxn::make_tile_quant16(scale, offset, sign);
                ASSERT_TRUE(p.ok) << scale << " " << offset;
                const std::vector<float> x = random_floats(rng, 517, 70000.0f * scale);
                std::vector<std::uint16_t> a(x.size()), b(x.size());
                kxn::quantize_f_to_x16_bits(a.data(), x.data(), x.size(), p);
                kxn::ref::quantize_f_to_x16_bits(b.data(), x.data(), x.size(), p);
                ASSERT_EQ(a, b);
                // Within one code of the reference rule for finite inputs.
                const kxn::QParms q = kxn::make_qparms(offset, scale);
                for (std::size_t i = 0; i < x.size(); ++i) {
                    if (!std::isfinite(x[i])) continue;
                    const int want =
                        sign ? kxn::quantize<std::int16_t>(x[i], q) : kxn::quantize<std::uint16_t>(x[i], q);
                    const int got = sign ? static_cast<std::int16_t>(a[i]) : a[i];
                    ASSERT_LE(std::abs(want - got), 1) << "x=" << x[i] << " scale=" << scale << " off=" << offset;
                }
            }
}

KERNEL_TARGET_SUITE(DequantizeKernels);

TEST_P(DequantizeKernels, ExactProductIsTheBitConstruction) {
    support::Rng rng(0xDE0);
    for (const float scale : {0.1f, 1.0f, 3.3333f, 1e-20f, 0x1p100f, 0x1p113f, 0x1p112f, 7.0e-3f}) {
        for (std::int32_t d = -65535; d <= 65535; d += 1 + static_cast<std::int32_t>(rng() % 97)) {
            const float got = kxn::quant_detail::exact_product(d, scale);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got),
                      std::bit_cast<std::uint32_t>(kxn::ref::dequant16_bit_construction(d, scale)))
                << d << " x " << scale;
            if (d >= -255 && d <= 255) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got),
                          std::bit_cast<std::uint32_t>(kxn::ref::dequant8_bit_construction(d, scale)))
                    << d << " x " << scale;
            }
        }
    }
    std::vector<std::uint16_t> codes(1000);
    for (auto &c : codes)
        c = static_cast<std::uint16_t>(rng());
    std::vector<float> a(codes.size()), b(codes.size());
    kxn::dequantize_u16_to_f_exact(a.data(), codes.data(), codes.size(), 30000, 0.0123f);
    kxn::ref::dequantize_u16_to_f_exact(b.data(), codes.data(), codes.size(), 30000, 0.0123f);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * 4));
    std::vector<std::uint16_t> ha(codes.size()), hb(codes.size());
    kxn::dequantize_u16_to_hf(ha.data(), codes.data(), codes.size(), 30000, 0.0123f);
    kxn::ref::dequantize_u16_to_hf(hb.data(), codes.data(), codes.size(), 30000, 0.0123f);
    EXPECT_EQ(ha, hb);
}

KERNEL_TARGET_SUITE(RequantizeI16Targets);

// On every compiled target: the extreme product (-32768 x -32768) saturating, shifts 0 to 7, a tail.
TEST_P(RequantizeI16Targets, SignedSixteenToEightMatchesReference) {
    support::Rng rng(0x1608);
    std::vector<std::int16_t> x(777);
    for (auto &v : x)
        v = static_cast<std::int16_t>(rng());
    x[0] = -32768;
    for (const auto &[m, s, o] : std::vector<std::tuple<std::int16_t, unsigned, std::int32_t>>{
             {16384, 0, 128}, {-32768, 7, 100}, {32767, 3, 0}, {123, 7, 255}}) {
        std::vector<std::uint8_t> a(x.size()), b(x.size());
        kxn::requantize_i16_to_u8(a.data(), x.data(), x.size(), m, s, o);
        kxn::ref::requantize_i16_to_u8(b.data(), x.data(), x.size(), m, s, o);
        EXPECT_EQ(a, b) << m << " " << s << " " << o;
    }
}

const std::size_t kTails[] = {0, 1, 5, 127, 128, 129, 1031};

// Patterns at the rule's edges: zeros, subnormals, infinities, NaNs of both signs and kinds, the last
// pattern below 32768 in fp16 and the first that rounds to it, fp16 rounding ties, 1/64 and 1/2 ties.
std::vector<float> edge_floats() {
    std::vector<float> v;
    for (const std::uint32_t b :
         {0x0u, 0x1u, 0x7FFFFFu, 0x7F800000u, 0x7FC00000u, 0x7F800001u, 0x7FFFFFFFu, 0x46FFEFFFu, 0x46FFF000u,
          0x47000000u, 0x477FE000u, 0x477FF000u, 0x38800000u, 0x387FFFFFu, 0x3F801000u, 0x3F803000u, 0x42FF1000u})
        for (const std::uint32_t sign : {0u, 0x80000000u})
            v.push_back(std::bit_cast<float>(b | sign));
    for (int k = -300; k <= 300; ++k) {
        v.push_back(static_cast<float>(k) / 64.0f);
        v.push_back(static_cast<float>(k) / 128.0f);
        v.push_back(static_cast<float>(k) + 0.5f);
    }
    return v;
}

KERNEL_TARGET_SUITE(QuantizeU8Targets);

TEST_P(QuantizeU8Targets, MatchesReferenceOverEveryClassAndTail) {
    auto rng = kernel_test::seeded_rng();
    support::Rng vals(rng());
    std::vector<float> pool = edge_floats();
    const std::vector<float> more = random_floats(vals, 4000, 300.0f);
    pool.insert(pool.end(), more.begin(), more.end());
    std::vector<std::uint16_t> halves(pool.size());
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = i < 65536 && i % 3 == 0 ? static_cast<std::uint16_t>(i * 21) : static_cast<std::uint16_t>(rng());
    for (const std::uint16_t h : {0x7C00, 0xFC00, 0x7E00, 0x7D00, 0xFE01, 0x0001, 0x83FF, 0x7800, 0xF7FF})
        halves.push_back(h);
    const QuantParms parms[] = {{1.0f, 0},      {3.7f, 128},    {0.01f, -5},    {250.0f, 40000},
                                {1e-3f, 65535}, {64.0f, 70000}, {1.0f, -32768}, {1.0f, 32767},
                                {20.0f, 128},   {1.0f, -32600}, {-0.5f, 100},   {1e30f, 3}};
    for (const QuantParms &p : parms)
        for (const std::size_t n : kTails) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " recip=" << p.scale_recip << " off=" << p.offset);
            // Windows at changing starts, so that each value meets every lane position.
            for (std::size_t start = 0; start + n <= pool.size(); start += n + 37) {
                std::vector<std::uint8_t> a(n + 8, 0xEE), b(n + 8, 0xEE);
                kxn::quantize_sf_to_u8(a.data(), p.scale_recip, p.offset, pool.data() + start,
                                       static_cast<std::uint32_t>(n));
                kxn::ref::quantize_sf_to_u8(b.data(), p.scale_recip, p.offset, pool.data() + start,
                                            static_cast<std::uint32_t>(n));
                ASSERT_EQ(a, b) << "start " << start;
                if (start + n <= halves.size()) {
                    kxn::quantize_hf_to_u8(a.data(), p.scale_recip, p.offset, halves.data() + start, n);
                    kxn::ref::quantize_hf_to_u8(b.data(), p.scale_recip, p.offset, halves.data() + start, n);
                    ASSERT_EQ(a, b) << "fp16 start " << start;
                }
                if (n == 0) break;
            }
        }
}

// The float patterns where the 8-bit rule's roundings turn: the midpoints between neighbouring fp16 values
// (fp16 ties) and the patterns either side, the first patterns a binade below each power of two, the
// points k - 65/128 where the 1/64 rounding and the upward tie meet, each of both signs.
std::vector<float> fp16_turning_points() {
    std::vector<float> v;
    const auto both = [&](float x) {
        for (const float y : {x, std::nextafter(x, INFINITY), std::nextafter(x, -INFINITY)}) {
            v.push_back(y);
            v.push_back(-y);
        }
    };
    for (std::uint16_t h = 0x0400; h < 0x7C00; ++h) {
        const double a = static_cast<float>(Float16::from_bits(h));
        const double b = static_cast<float>(Float16::from_bits(static_cast<std::uint16_t>(h + 1)));
        both(static_cast<float>((a + b) / 2)); // exact: one bit below fp16's last
        if ((h & 0x3FF) == 0) both(static_cast<float>(a));
    }
    for (int k = -40000; k <= 40000; k += k > -300 && k < 300 ? 1 : 97)
        both(static_cast<float>(k - 65.0 / 128));
    return v;
}

// Every fp16 turning point on every target, with scales that leave the products exact (powers of two) and
// offsets across the whole range, the saturating one (below -32512) among them.
TEST_P(QuantizeU8Targets, MatchesReferenceAtEveryFp16TurningPoint) {
    const std::vector<float> x = fp16_turning_points();
    std::vector<std::uint8_t> a(x.size()), b(x.size());
    for (const float recip : {1.0f, 0.25f, 64.0f})
        for (const std::int32_t offset : {0, 128, 255, -1000, 1000, 20000, -20000, 32767, -32512, -32513, -32768}) {
            kxn::quantize_sf_to_u8(a.data(), recip, offset, x.data(), static_cast<std::uint32_t>(x.size()));
            kxn::ref::quantize_sf_to_u8(b.data(), recip, offset, x.data(), static_cast<std::uint32_t>(x.size()));
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(a[i], b[i]) << "x=" << x[i] << " (" << std::hexfloat << x[i] << std::defaultfloat
                                      << ") recip=" << recip << " offset=" << offset;
        }
}

// Every fp16 pattern, for the fp16-input quantizers of both widths.
TEST_P(QuantizeU8Targets, HalfInputsMatchReferenceForEveryPattern) {
    std::vector<std::uint16_t> h(65536);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::uint16_t>(i);
    std::vector<std::uint8_t> a8(h.size()), b8(h.size());
    std::vector<std::uint16_t> a16(h.size()), b16(h.size());
    for (const float recip : {1.0f, 3.7f, -0.5f, 1e-3f, 4096.0f, 1e30f})
        for (const std::int32_t offset : {0, 128, -5, 32768, 65535, -40000, 70000, -32600}) {
            SCOPED_TRACE(::testing::Message() << "recip=" << recip << " offset=" << offset);
            kxn::quantize_hf_to_u8(a8.data(), recip, offset, h.data(), h.size());
            kxn::ref::quantize_hf_to_u8(b8.data(), recip, offset, h.data(), h.size());
            ASSERT_EQ(a8, b8);
            kxn::quantize_hf_to_u16(a16.data(), recip, offset, h.data(), h.size());
            kxn::ref::quantize_hf_to_u16(b16.data(), recip, offset, h.data(), h.size());
            ASSERT_EQ(a16, b16);
        }
}

KERNEL_TARGET_SUITE(HalfToFloatTargets);

// The fp16 casts' conversion for every pattern and at tails, bit for bit (NaN fractions included).
TEST_P(HalfToFloatTargets, MatchesReferenceForEveryPattern) {
    std::vector<std::uint16_t> h(65536 + 9);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::uint16_t>(i * 40503u);
    for (const std::size_t n : {std::size_t{65536}, std::size_t{65536 + 9}, std::size_t{5}, std::size_t{0}}) {
        std::vector<float> a(n + 4, -7.0f), b(n + 4, -7.0f);
        kxn::convert_hf_to_f32(a.data(), h.data(), n);
        kxn::ref::convert_hf_to_f32(b.data(), h.data(), n);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "n=" << n;
    }
    // The engine's scalar conversion agrees.
    for (std::uint32_t i = 0; i < 65536; ++i) {
        const auto p = static_cast<std::uint16_t>(i);
        float r;
        kxn::ref::convert_hf_to_f32(&r, &p, 1);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(r), kxn::fp16::to_float_bits(p)) << i;
    }
}

KERNEL_TARGET_SUITE(QuantizeU16Targets);

// The float 16-bit quantizer on every target over the edge values and tails, at offsets across the whole
// int32 range, where a sum with the offset would wrap, with inputs at the half-away ties near both ends
// of each offset's code range.
TEST_P(QuantizeU16Targets, MatchesReferenceOverEveryClassAndTail) {
    auto rng = kernel_test::seeded_rng();
    support::Rng vals(rng());
    const std::int32_t offsets[] = {0,          32768,           65535,      -70000,      70000,
                                    2147483647, -2147483647 - 1, 1073741924, -1073741824, 2147418112};
    std::vector<float> pool = edge_floats();
    const std::vector<float> more = random_floats(vals, 3000, 70000.0f);
    pool.insert(pool.end(), more.begin(), more.end());
    for (const std::int32_t o : offsets)
        for (const double d : {-3.0, -1.5, -0.5, 0.5, 1.5, 65534.5, 65535.5, 65536.5, -2147483648.0, 2147483520.0})
            pool.push_back(static_cast<float>(d - o));
    for (const float recip : {1.0f, 256.0f, -3.5f, 1e-3f, 1e30f, 0x1p-140f})
        for (const std::int32_t offset : offsets)
            for (const std::size_t n : kTails) {
                SCOPED_TRACE(::testing::Message() << "n=" << n << " recip=" << recip << " off=" << offset);
                for (std::size_t start = 0; start + n <= pool.size(); start += n + 37) {
                    std::vector<std::uint16_t> a(n + 8, 0xEEEE), b(n + 8, 0xEEEE);
                    kxn::quantize_sf_to_u16(a.data(), recip, offset, pool.data() + start,
                                            static_cast<std::uint32_t>(n));
                    kxn::ref::quantize_sf_to_u16(b.data(), recip, offset, pool.data() + start,
                                                 static_cast<std::uint32_t>(n));
                    ASSERT_EQ(a, b) << "start " << start;
                    if (n == 0) break;
                }
            }
}

KERNEL_TARGET_SUITE(QuantizeTileBitsTargets);

// The tiled 16-bit quantizer's bit-pattern kernel on every target over the edge values and tails, unsigned
// and signed, at scales whose limit R falls in different binades and offsets at both ends of the range.
TEST_P(QuantizeTileBitsTargets, MatchesReferenceOverEveryClassAndTail) {
    auto rng = kernel_test::seeded_rng();
    support::Rng vals(rng());
    for (const bool is_signed : {false, true})
        for (const float scale : {1.0f / 256, 0.37f, 3.0f, 1.0f / 65536, 1e-6f, 0x1p-100f})
            for (const std::int32_t offset : {0, 1000, 32768, -200, 65535, -32768, 32767}) {
                const kxn::TileQuant16 p = kxn::make_tile_quant16(scale, offset, is_signed);
                if (!p.ok) continue;
                std::vector<float> pool = edge_floats();
                const std::vector<float> more = random_floats(vals, 2000, 70000.0f * scale);
                pool.insert(pool.end(), more.begin(), more.end());
                for (float &x : pool)
                    if (vals() % 2 == 0) x *= scale;
                for (const std::size_t n : kTails) {
                    SCOPED_TRACE(::testing::Message()
                                 << "n=" << n << " signed=" << is_signed << " scale=" << scale << " off=" << offset);
                    const std::size_t start = n % 11;
                    std::vector<std::uint16_t> a(n + 8, 0xEEEE), b(n + 8, 0xEEEE);
                    kxn::quantize_f_to_x16_bits(a.data(), pool.data() + start, n, p);
                    kxn::ref::quantize_f_to_x16_bits(b.data(), pool.data() + start, n, p);
                    ASSERT_EQ(a, b);
                }
            }
}

KERNEL_TARGET_SUITE(DequantizeU8ExactTargets);

// The arithmetic form against the table it must reproduce, including scales and offsets where it cannot
// (results below the normal range or beyond it, differences past 2^24) and the table takes over.
TEST_P(DequantizeU8ExactTargets, MatchesTableOverScalesAndTails) {
    auto rng = kernel_test::seeded_rng();
    std::vector<std::uint8_t> codes(2048);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = i < 256 ? static_cast<std::uint8_t>(i) : static_cast<std::uint8_t>(rng());
    std::vector<std::pair<std::int32_t, float>> cases = {
        {128, 0.05f},    {0, 1.0f},       {255, 3.0f},           {128, -0.05f},    {0, 0x1p-140f},
        {77, 0x1p-126f}, {128, 0x1p120f}, {-3, 0x1.fffffep127f}, {1 << 25, 0.37f}, {-(1 << 26), 1e-3f},
        {1000000, 7.7f}, {17, 1e-38f},    {128, 0x1.000002p0f}};
    for (int k = 0; k < 40; ++k)
        cases.emplace_back(static_cast<std::int32_t>(rng() % 512) - 128,
                           std::bit_cast<float>(static_cast<std::uint32_t>(0x30000000u + rng() % 0x1E000000u)));
    for (const auto &[offset, scale] : cases) {
        float lut[256];
        kxn::dequant8_table_f(lut, offset, scale, false, kxn::Dequant8Rule::exact);
        for (const std::size_t n : kTails) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << offset << " scale=" << scale);
            const std::size_t start = n % 7;
            std::vector<float> a(n + 8, -7.0f), b(n + 8, -7.0f);
            kxn::dequantize_u8_exact_f(a.data(), codes.data() + start, n, offset, scale, lut);
            for (std::size_t i = 0; i < n; ++i)
                b[i] = lut[codes[start + i]];
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
            // Its two steps: where the arithmetic is said to agree, it gives the table as well.
            if (kxn::dequantize_u8_exact_f_agrees(offset, scale, lut)) {
                std::fill(a.begin(), a.end(), -7.0f);
                kxn::dequantize_u8_exact_f_agreed(a.data(), codes.data() + start, n, offset, scale);
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
                // By runs of 32 codes to places 40 floats apart: each run the table's, the gaps untouched.
                const std::size_t runs = n / 32;
                std::vector<float> c(runs * 40 + 8, -7.0f), d(c.size(), -7.0f);
                for (std::size_t j = 0; j < runs; ++j)
                    for (std::size_t i = 0; i < 32; ++i)
                        d[40 * j + i] = lut[codes[start + 32 * j + i]];
                kxn::dequantize_u8_exact_f_agreed_runs(c.data(), 40, codes.data() + start, runs, offset, scale);
                ASSERT_EQ(0, std::memcmp(c.data(), d.data(), c.size() * sizeof(float)));
            }
        }
    }
    // A negative scale gives -0 for the offset's own code where the table holds +0: no agreement.
    float lut[256];
    kxn::dequant8_table_f(lut, 128, -0.05f, false, kxn::Dequant8Rule::exact);
    EXPECT_FALSE(kxn::dequantize_u8_exact_f_agrees(128, -0.05f, lut));
    kxn::dequant8_table_f(lut, 128, 0.05f, false, kxn::Dequant8Rule::exact);
    EXPECT_TRUE(kxn::dequantize_u8_exact_f_agrees(128, 0.05f, lut));
}

KERNEL_TARGET_SUITE(DequantizeU16HalfTargets);

// Scales and offsets that reach every class of result: fp16 subnormals, overflow to infinity, NaN from an
// infinite scale times a zero difference, negative zeros.
TEST_P(DequantizeU16HalfTargets, MatchesReferenceOverClassesAndTails) {
    auto rng = kernel_test::seeded_rng();
    std::vector<std::uint16_t> codes(2100);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = i < 256    ? static_cast<std::uint16_t>(i)
                   : i < 1024 ? static_cast<std::uint16_t>(i * 64 + i % 64)
                              : static_cast<std::uint16_t>(rng());
    const std::pair<std::int32_t, float> cases[] = {{32768, 1.0f / 4096},
                                                    {0, 1.0f},
                                                    {30000, 0.0123f},
                                                    {100, 1e-7f},
                                                    {0, 3.0f},
                                                    {65535, -2.5e-3f},
                                                    {5, INFINITY},
                                                    {7, NAN},
                                                    {1000, 0x1p-24f},
                                                    {40000, -1e-9f},
                                                    // At and below the smallest scale whose products all stay normal;
                                                    // subnormals that truncate and round apart.
                                                    {3, 0x1p-14f},
                                                    {3, -0x1p-14f},
                                                    {3, 0x1.fffffep-15f},
                                                    {3, 0x1.23cp-16f},
                                                    {3, -0x1.23cp-15f},
                                                    {3, 0x1.fffffep127f}};
    for (const auto &[offset, scale] : cases)
        for (const std::size_t n : kTails) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << offset << " scale=" << scale);
            const std::size_t start = n % 5;
            std::vector<std::uint16_t> a(n + 8, 0xEEEE), b(n + 8, 0xEEEE);
            kxn::dequantize_u16_to_hf(a.data(), codes.data() + start, n, offset, scale);
            kxn::ref::dequantize_u16_to_hf(b.data(), codes.data() + start, n, offset, scale);
            ASSERT_EQ(a, b);
        }
}

// --- every kernel of the family's list against its reference ---

// One call of any kernel of the list: the count, the input words, and the parameters each signature takes
// (a quantizer's reciprocal and offset, a dequantizer's offset and scale, the tiled quantizer's words, the
// 16-bit requantizer's multiplier, shift and output offset).
struct QuantCall {
    std::size_t n;
    const void *in;
    float recip, scale;
    std::int32_t offset, code_offset; // a quantizer's any offset, a dequantizer's within the codes
    kxn::TileQuant16 tile;
    std::int16_t m;
    unsigned s;
    std::int32_t out_offset;
};
template <auto F> void quant_erased(void *out, const QuantCall &c) {
    using F_t = decltype(F);
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    const auto n32 = static_cast<std::uint32_t>(c.n);
    if constexpr (std::is_invocable_v<F_t, u8 *, float, std::int32_t, const float *, std::uint32_t>)
        F(static_cast<u8 *>(out), c.recip, c.offset, static_cast<const float *>(c.in), n32);
    else if constexpr (std::is_invocable_v<F_t, u16 *, float, std::int32_t, const float *, std::uint32_t>)
        F(static_cast<u16 *>(out), c.recip, c.offset, static_cast<const float *>(c.in), n32);
    else if constexpr (std::is_invocable_v<F_t, u8 *, float, std::int32_t, const u16 *, std::size_t>)
        F(static_cast<u8 *>(out), c.recip, c.offset, static_cast<const u16 *>(c.in), c.n);
    else if constexpr (std::is_invocable_v<F_t, u16 *, float, std::int32_t, const u16 *, std::size_t>)
        F(static_cast<u16 *>(out), c.recip, c.offset, static_cast<const u16 *>(c.in), c.n);
    else if constexpr (std::is_invocable_v<F_t, float *, const u16 *, std::size_t>)
        F(static_cast<float *>(out), static_cast<const u16 *>(c.in), c.n);
    else if constexpr (std::is_invocable_v<F_t, u16 *, const float *, std::size_t, const kxn::TileQuant16 &>)
        F(static_cast<u16 *>(out), static_cast<const float *>(c.in), c.n, c.tile);
    else if constexpr (std::is_invocable_v<F_t, float *, const u16 *, std::size_t, std::int32_t, float>)
        F(static_cast<float *>(out), static_cast<const u16 *>(c.in), c.n, c.code_offset, c.scale);
    else if constexpr (std::is_invocable_v<F_t, u16 *, const u16 *, std::size_t, std::int32_t, float>)
        F(static_cast<u16 *>(out), static_cast<const u16 *>(c.in), c.n, c.code_offset, c.scale);
    else
        F(static_cast<u8 *>(out), static_cast<const std::int16_t *>(c.in), c.n, c.m, c.s, c.out_offset);
}

struct ListedQuant {
    const char *name;
    std::size_t out_bytes;
    bool float_in;
    void (*fast)(void *, const QuantCall &);
    void (*ref)(void *, const QuantCall &);
};
const ListedQuant kQuants[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, sizeof(KXN_KERNEL_OUT types), std::is_same_v<KXN_KERNEL_IN types, float>, &quant_erased<&kxn::name>,       \
     &quant_erased<&kxn::ref::name>},
#define KXN_KERNEL_PART(...)
#include "quant/quant_kernels.inc"
#undef KXN_KERNEL_PART
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(QuantList);

// Counts that end inside a vector, on its edge and past it; inputs of every class (floats near the codes,
// ties, any bit pattern; any 16-bit pattern), reciprocals, scales and offsets across their ranges, the tiled
// words built from them and the requantizer's words within their limits. The guard past what a kernel may
// write keeps its pattern in both forms.
TEST_P(QuantList, EveryKernelMatchesItsReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const float recips[] = {1.0f, 3.7f, 0.01f, 250.0f, -3.5f, 1e-3f, 256.0f, 0x1p-140f};
    const float scales[] = {1.0f / 4096, 0.05f, 3.0f, 1e-7f, -2.5e-3f, 0x1p-14f, 0x1.23cp-16f};
    const std::int32_t offsets[] = {0, 128, -5, 255, 32768, 65535, 70000, -70000, 2147483647};
    constexpr std::size_t kGuardWords = 64;
    for (const ListedQuant &k : kQuants)
        for (std::size_t n : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1031}) {
            std::vector<std::uint32_t> in(n + 1);
            std::uniform_real_distribution<float> near(-300.0f, 300.0f);
            for (std::uint32_t &w : in) {
                w = static_cast<std::uint32_t>(rng());
                if (k.float_in && rng() % 4 != 0) {
                    float x = near(rng);
                    if (rng() % 3 == 0) x = std::round(x * 2) / 2; // ties
                    w = std::bit_cast<std::uint32_t>(x);
                }
            }
            QuantCall c{};
            c.n = n;
            c.in = in.data();
            c.recip = recips[rng() % std::size(recips)];
            c.scale = scales[rng() % std::size(scales)];
            c.offset = offsets[rng() % std::size(offsets)];
            c.code_offset = static_cast<std::int32_t>(rng() % 65536);
            c.tile = kxn::make_tile_quant16(std::fabs(c.scale), c.offset % 65536, rng() % 2 != 0);
            if (std::string_view(k.name) == "quantize_f_to_x16_bits" && !c.tile.ok)
                c.tile = kxn::make_tile_quant16(0.37f, 1000, false);
            c.m = static_cast<std::int16_t>(rng());
            c.s = static_cast<unsigned>(rng() % 16);
            c.out_offset = static_cast<std::int32_t>(rng() % (std::min(255u, 32767u >> c.s) + 1));
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, (n * k.out_bytes + 3) / 4 + kGuardWords))
                << k.name << " n " << n << " recip " << c.recip << " scale " << c.scale << " offset " << c.offset
                << " code offset " << c.code_offset << " m " << c.m << " s " << c.s << " out offset " << c.out_offset;
        }
}

} // namespace
