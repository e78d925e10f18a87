// The quantize and dequantize kernels: fast forms against the scalar references bit for bit over random
// values of every class (normal, huge, tiny, infinite, NaN), at lengths that end inside a vector, and the
// bit constructions against the exact product.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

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

TEST(QuantizeKernels, FastFormsMatchReferences) {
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

TEST(QuantizeKernels, TiledBitPatternsMatchReferenceAndRealRule) {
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

TEST(DequantizeKernels, ExactProductIsTheBitConstruction) {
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

TEST(RequantizeKernels, SignedSixteenToEightMatchesReference) {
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

} // namespace
