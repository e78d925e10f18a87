// The linear clip and clamp kernels: each fast form against its scalar reference bit for bit on every
// compiled target, over random codes and random words (shifts outside 0..15 among them), every length
// around the vector steps, and the rows of the arithmetic that matter against their exact meaning.

#include "clip/clip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"

namespace {

using kernel_test::seeded_rng;
using kxn::LinearClipWords;

LinearClipWords random_words(std::mt19937 &rng) {
    const auto u = [&rng] { return static_cast<std::uint32_t>(rng()); };
    LinearClipWords w{u(), u(), u(), u() % 20, u()};
    if (u() % 4 == 0) w.w4 = 0xFFFFFFF0u + u() % 16; // negative shift words
    if (u() % 3 == 0) w.w5 = (u() % 64) | (192 + u() % 64) << 16;
    return w;
}

template <typename T> std::vector<T> random_codes(std::mt19937 &rng, std::size_t n) {
    std::vector<T> v(n);
    for (auto &x : v)
        x = static_cast<T>(rng());
    return v;
}

KERNEL_TARGET_SUITE(ClipKernels);

// Exactly n codes are written, for lengths around the vector steps; the fast forms equal the references.
TEST_P(ClipKernels, FlatFormsMatchTheReferenceAndWriteExactlyN) {
    auto rng = seeded_rng();
    for (std::uint32_t n : {1u, 2u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 1000u}) {
        for (int rep = 0; rep < 8; ++rep) {
            const LinearClipWords w = random_words(rng);
            const auto in8 = random_codes<std::uint8_t>(rng, n);
            const auto in16 = random_codes<std::uint16_t>(rng, n);
            std::vector<std::uint8_t> a8(n + 64, 0xA5), b8(n + 64, 0xA5);
            std::vector<std::uint16_t> a16(n + 64, 0xA5A5), b16(n + 64, 0xA5A5);
            kxn::linearclip_flat_u8(a8.data(), in8.data(), n, w);
            kxn::ref::linearclip_flat_u8(b8.data(), in8.data(), n, w);
            EXPECT_EQ(a8, b8) << "8 to 8, n " << n;
            kxn::linearclip_flat_u16(a16.data(), in16.data(), n, w);
            kxn::ref::linearclip_flat_u16(b16.data(), in16.data(), n, w);
            EXPECT_EQ(a16, b16) << "16 to 16, n " << n;
            const std::uint32_t bounds = kxn::clip_detail::u16tou8_bounds(w.w5);
            std::fill(a8.begin(), a8.end(), 0xA5);
            std::fill(b8.begin(), b8.end(), 0xA5);
            kxn::linearclip_u16tou8_flat(a8.data(), in16.data(), w.w1, w.w4, w.w2, bounds, n);
            kxn::ref::linearclip_u16tou8_flat(b8.data(), in16.data(), w.w1, w.w4, w.w2, bounds, n);
            EXPECT_EQ(a8, b8) << "16 to 8, n " << n;
            std::fill(a16.begin(), a16.end(), 0xA5A5);
            kxn::linearclip_x256_flat(a16.data(), in8.data(), n);
            for (std::uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(a16[i], in8[i] * 256u);
            for (std::size_t i = n; i < a16.size(); ++i)
                ASSERT_EQ(a16[i], 0xA5A5) << "x256 wrote past " << n;
            for (std::size_t i = n; i < a8.size(); ++i)
                ASSERT_EQ(a8[i], 0xA5) << "16 to 8 wrote past " << n;
        }
    }
}

TEST_P(ClipKernels, BlockFormsMatchTheReference) {
    auto rng = seeded_rng();
    for (int rep = 0; rep < 40; ++rep) {
        const LinearClipWords w = random_words(rng);
        const auto in8 = random_codes<std::uint8_t>(rng, 2048);
        const auto in16 = random_codes<std::uint16_t>(rng, 1024);
        const auto rows = static_cast<std::uint32_t>(rng() % 10);
        std::vector<std::uint16_t> lo(1024, 7), hi(1024, 7), rlo(1024, 7), rhi(1024, 7);
        kxn::linearclip_block_u8_to_u16(lo.data(), rep % 3 == 0 ? nullptr : hi.data(), in8.data(), rows, w);
        kxn::ref::linearclip_block_u8_to_u16(rlo.data(), rep % 3 == 0 ? nullptr : rhi.data(), in8.data(), rows, w);
        EXPECT_EQ(lo, rlo);
        EXPECT_EQ(hi, rhi);
        const bool scaled = rep % 2 == 0;
        kxn::convert_block_b_h(lo.data(), hi.data(), in8.data(), scaled);
        kxn::ref::convert_block_b_h(rlo.data(), rhi.data(), in8.data(), scaled);
        EXPECT_EQ(lo, rlo);
        EXPECT_EQ(hi, rhi);
        std::vector<std::uint8_t> o(2048, 9), ro(2048, 9);
        const auto half = static_cast<std::uint32_t>(rng() % 2), bounds = kxn::clip_detail::u16tou8_bounds(w.w5);
        kxn::linearclip_block_u16_to_u8(o.data(), in16.data(), half, rows, w.w1, w.w4, w.w2, bounds);
        kxn::ref::linearclip_block_u16_to_u8(ro.data(), in16.data(), half, rows, w.w1, w.w4, w.w2, bounds);
        EXPECT_EQ(o, ro);
        kxn::convert_block_h_b(o.data(), in16.data(), half, rows, scaled);
        kxn::ref::convert_block_h_b(ro.data(), in16.data(), half, rows, scaled);
        EXPECT_EQ(o, ro);
    }
}

// Every 16-bit code through the 16-to-8 flat form for the multipliers at the ends of the Q15 range (-32768
// times the code 65535 is the one product past it), with offsets that saturate and the shifts 0, 1 and 15.
TEST_P(ClipKernels, SixteenToEightOverEveryCode) {
    std::vector<std::uint16_t> in(65536);
    for (std::uint32_t x = 0; x < in.size(); ++x)
        in[x] = static_cast<std::uint16_t>(x);
    for (std::uint32_t mult : {0x8000u, 0x7FFFu, 0xC000u, 0x0001u, 0xFFFFu})
        for (std::uint32_t offset : {0x0000u, 0x7FFFu, 0x8000u, 0x0123u})
            for (std::uint32_t shift : {0u, 1u, 15u}) {
                const std::uint32_t bounds = kxn::clip_detail::u16tou8_bounds(3u | 250u << 16);
                std::vector<std::uint8_t> a(in.size() + 1, 0xA5), b(in.size() + 1, 0xA5);
                kxn::linearclip_u16tou8_flat(a.data(), in.data(), mult, shift, offset, bounds, 65536);
                kxn::ref::linearclip_u16tou8_flat(b.data(), in.data(), mult, shift, offset, bounds, 65536);
                EXPECT_EQ(a, b) << "mult " << mult << " offset " << offset << " shift " << shift;
            }
}

TEST_P(ClipKernels, ClampsMatchTheReference) {
    auto rng = seeded_rng();
    for (std::size_t n : {1u, 31u, 32u, 33u, 128u, 129u, 2048u}) {
        const auto in8 = random_codes<std::uint8_t>(rng, n);
        const auto in32 = random_codes<std::int32_t>(rng, n);
        const auto lo = static_cast<std::uint8_t>(rng()), hi = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> a(n + 8, 1), b(n + 8, 1);
        kxn::clamp_codes_u8(a.data(), in8.data(), n, lo, hi);
        kxn::ref::clamp_codes_u8(b.data(), in8.data(), n, lo, hi);
        EXPECT_EQ(a, b);
        const auto l32 = static_cast<std::int32_t>(rng()), h32 = static_cast<std::int32_t>(rng());
        std::vector<std::int32_t> c(n + 8, 1), d(n + 8, 1);
        kxn::clamp_words_i32(c.data(), in32.data(), n, l32, h32);
        kxn::ref::clamp_words_i32(d.data(), in32.data(), n, l32, h32);
        EXPECT_EQ(c, d);
    }
}

// The rows of the arithmetic that matter, each against its exact meaning.
TEST(ClipReference, StatedRows) {
    struct Row {
        const char *what;
        int widths; // 0: 8 to 8, 1: 16 to 16, 2: 8 to 16, 3: 16 to 8
        LinearClipWords w;
        std::vector<std::uint32_t> in, out;
    };
    // 8 to 8 with k = 2 and m = 2^14: t = x exactly.
    const std::uint32_t k2 = 2u << 16;
    const Row rows[] = {
        {"L > U gives U", 0, {16384, 0, k2, 0, 200 | 50 << 16}, {0, 100, 255}, {50, 50, 50}},
        {"upper above 255 counts as 255", 0, {16384, 0, k2, 0, 0 | 0x1FF << 16}, {0, 255}, {0, 255}},
        // s = 0 adds no rounding term: with o = 1 the code moves by exactly one.
        {"s = 0", 0, {16384, 0, k2 | 1, 0, 0xFF << 16}, {0, 7, 254}, {1, 8, 255}},
        // s = 1: round half up of u / 2.
        {"s = 1 rounds half up", 0, {16384, 0, k2, 1, 0xFF << 16}, {1, 2, 3, 5}, {1, 1, 2, 3}},
        // a0 + 127 x = 32000 + 635 stays below 2^15 at x = 5; at x = 7 it wraps to -32647.
        {"the accumulator wraps", 0, {32767, 32000, 127u << 16, 0, 0xFF << 16}, {5, 7}, {255, 0}},
        // 16 to 16, M = 2^18, B = -M: t = 8 z, u = t, v = z.
        {"16 to 16 offset by 32768",
         1,
         {1u << 18, static_cast<std::uint32_t>(-(1 << 18)), 0, 0, 0xFFFFu << 16},
         {32768, 32769, 32776},
         {0, 1, 8}},
        {"16 to 16 bounds",
         1,
         {1u << 18, static_cast<std::uint32_t>(-(1 << 18)), 0, 0, 5 | 6u << 16},
         {32768, 40000},
         {5, 6}},
        // 8 to 16: k 1, m 2, C 0: q = x; s = 0.
        {"8 to 16 exact", 2, {2, 0, 1u << 16, 0, 0xFFFFu << 16}, {0, 1, 255}, {0, 1, 255}},
        {"8 to 16 negative factor clamps at 0", 2, {2, 0, 0xFFu << 16, 0, 0xFFFFu << 16}, {0, 1, 255}, {0, 0, 0}},
        // 16 to 8: m = -16384 (increasing), o = 16383: u about x / 2, s = 7: y about x / 256. z = 32767 at
        // x = 0 and -32768 at x = 65535.
        {"16 to 8 at both ends", 3, {0xC000, 0x3FFF, 0, 7, 0xFFu << 16}, {0, 65535, 32768}, {0, 255, 128}},
        {"16 to 8 upper bound taken modulo 256", 3, {0xC000, 0x3FFF, 0, 7, 0x100u << 16}, {0, 65535}, {0, 0}},
        {"shift word above 15 counts as 15", 0, {16384, 0, k2 | 0x7FFF, 99, 0xFF << 16}, {0, 255}, {1, 1}},
    };
    for (const Row &r : rows) {
        for (std::size_t i = 0; i < r.in.size(); ++i) {
            std::uint32_t got = 0;
            if (r.widths == 0) {
                const auto x = static_cast<std::uint8_t>(r.in[i]);
                std::uint8_t y = 0;
                kxn::ref::linearclip_flat_u8(&y, &x, 1, r.w);
                got = y;
            } else if (r.widths == 1) {
                std::uint16_t x[2] = {static_cast<std::uint16_t>(r.in[i]), 0}, y[2] = {};
                kxn::ref::linearclip_flat_u16(y, x, 1, r.w);
                got = y[0];
            } else if (r.widths == 2) {
                std::vector<std::uint8_t> x(2048, static_cast<std::uint8_t>(r.in[i]));
                std::vector<std::uint16_t> y(1024);
                kxn::ref::linearclip_block_u8_to_u16(y.data(), nullptr, x.data(), 1, r.w);
                got = y[0];
            } else {
                const auto x = static_cast<std::uint16_t>(r.in[i]);
                std::uint8_t y = 0;
                kxn::ref::linearclip_u16tou8_flat(&y, &x, r.w.w1, r.w.w4, r.w.w2,
                                                  kxn::clip_detail::u16tou8_bounds(r.w.w5), 1);
                got = y;
            }
            EXPECT_EQ(got, r.out[i]) << r.what << ": input " << r.in[i];
        }
    }
}

// Equal codes at neighbouring 16-bit positions differ by one where the sum u is 8n + 3 truncated (odd)
// against 8n + 4 rounded (even): the even position rounds, the odd one truncates.
TEST(ClipReference, EvenPositionsRoundOddOnesTruncate) {
    // M = 2^14: 2 M z = 2^15 z; (2^15 z + 2^15) >> 16 at even = floor((z + 1) / 2), at odd floor(z / 2).
    // B = -M: C = 0. z = 2 (8n + 3) + 1 = 16n + 7: even u = 8n + 4, odd u = 8n + 3.
    const LinearClipWords w{1u << 14, static_cast<std::uint32_t>(-(1 << 14)), 0, 0, 0xFFFFu << 16};
    for (std::uint32_t n : {0u, 5u, 100u}) {
        const auto x = static_cast<std::uint16_t>(32768 + 16 * n + 7);
        const std::uint16_t in[2] = {x, x};
        std::uint16_t out[2] = {};
        kxn::ref::linearclip_flat_u16(out, in, 2, w);
        EXPECT_EQ(out[0], n + 1) << "even position, n " << n;
        EXPECT_EQ(out[1], n) << "odd position, n " << n;
    }
}

// The crouton walks over descriptors: the 16-to-8 walk converts at least three rows of each block and
// fills both halves of an output block from two input column blocks; the fixed conversions as stated.
TEST(ClipWalks, CroutonDescriptorsCoverTheValidBlocks) {
    auto rng = std::mt19937(7);
    const std::uint32_t h = 2, w = 6, d = 40, chunks = 2;
    // Input: 1 row block, 2 column blocks (16-bit, 4 columns each), 2 chunks; output: 1 x 1 x 2.
    std::vector<std::vector<std::uint16_t>> ib(4, std::vector<std::uint16_t>(1024));
    std::vector<std::vector<std::uint8_t>> ob(2, std::vector<std::uint8_t>(2048, 0xEE));
    for (auto &b : ib)
        for (auto &x : b)
            x = static_cast<std::uint16_t>(rng());
    void *it[4] = {ib[0].data(), ib[1].data(), ib[2].data(), ib[3].data()};
    void *ot[2] = {ob[0].data(), ob[1].data()};
    const kxn::crouton_batch_desc od{ot, chunks, chunks, w, h, d}, id{it, chunks, 2 * chunks, w, h, d};
    kxn::convert_h_b_same_quant(&od, &id);
    for (unsigned c = 0; c < chunks; ++c)
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned col = 0; col < 8; ++col)
                for (unsigned ch = 0; ch < 32; ++ch) {
                    const auto &src = ib[(col / 4) * chunks + c];
                    const unsigned x = src[r * 128 + ((col % 4) / 2) * 64 + ch * 2 + col % 2];
                    ASSERT_EQ(ob[c][r * 256 + col * 32 + ch], x > 255 ? 255 : x) << r << " " << col << " " << ch;
                }
    // The clip walk: rows 0 to 2 of the block are converted (h = 2, at least three), rows 3 on untouched.
    for (auto &b : ob)
        std::fill(b.begin(), b.end(), 0xEE);
    kxn::linearclip_u16tou8_crouton(&od, &id, 0x8000, 8, 0x7FFF, 0x00FF);
    for (unsigned r = 0; r < 8; ++r)
        EXPECT_EQ(ob[0][r * 256] != 0xEE || ob[0][r * 256 + 1] != 0xEE, r < 3) << "row " << r;
}

} // namespace
