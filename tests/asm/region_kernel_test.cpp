// The region accumulation kernels against their scalar references, bit for bit on every compiled target:
// records of random weights (the extremes included) over depths of 1 to 3 groups, then the store, with the
// 16-bit stores' neighbouring column of each pair left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/crouton_desc.h"
#include "kernel_test_util.h"
#include "region/region.h"

namespace {

KERNEL_TARGET_SUITE(RegionKernels);

template <typename Code> struct Pixels {
    // Four pixels per group, each 32 channels (16-bit: one column of a pair run of its own allocation, pixel
    // i's column the one bit i of parities names, the same in every group).
    std::vector<std::vector<Code>> data;
    std::vector<const Code *> ptr;
    std::uint32_t parities = 0;
};
template <typename Code> Pixels<Code> pixels(std::mt19937 &g, std::uint32_t groups, bool extreme) {
    constexpr unsigned stride = sizeof(Code) == 1 ? 1 : 2;
    Pixels<Code> p;
    p.data.assign(4 * groups, std::vector<Code>(32 * stride));
    for (auto &v : p.data)
        for (auto &x : v)
            x = static_cast<Code>(extreme ? ((g() & 1) ? ~Code{0} : 0) : g());
    if (stride == 2) p.parities = g() % 16;
    for (std::size_t k = 0; k < p.data.size(); ++k)
        p.ptr.push_back(p.data[k].data() + ((p.parities >> (k % 4)) & 1));
    return p;
}

TEST_P(RegionKernels, AccumulationAndStoreEqualTheReferences) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const std::uint32_t depth : {3u, 32u, 40u, 70u})
        for (const bool extreme : {false, true}) {
            const std::uint32_t groups = (depth + 31) / 32;
            SCOPED_TRACE(testing::Message() << "depth " << depth << " extreme " << extreme);
            std::vector<std::int32_t> a8(32 * groups), a16(32 * groups);
            for (auto &x : a8)
                x = extreme ? static_cast<std::int32_t>(g()) : static_cast<std::int32_t>(g() % 100000);
            a16 = a8;
            std::vector<std::int32_t> r8 = a8, r16 = a16;
            for (int rec = 0; rec < 6; ++rec) {
                const auto p8 = pixels<std::uint8_t>(g, groups, extreme);
                const auto p16 = pixels<std::uint16_t>(g, groups, extreme);
                const std::uint32_t packed = extreme ? 0xFFFFFFFFu : g();
                const auto w = [&] { return static_cast<std::uint32_t>(g() % 1025); };
                const std::uint32_t w16[4] = {w(), w(), extreme ? 65535u : w(), w()};
                const auto term8 = static_cast<std::int32_t>(extreme ? g() : g() % 260000);
                const auto term16 = static_cast<std::int32_t>(extreme ? g() : g() % 100000000);
                roi_align_accum_u8(a8.data(), p8.ptr.data(), packed, term8, groups);
                kxn::ref::roi_align_accum_u8(r8.data(), p8.ptr.data(), packed, term8, groups);
                roi_align_accum_u16(a16.data(), p16.ptr.data(), w16, term16, p16.parities, groups);
                kxn::ref::roi_align_accum_u16(r16.data(), p16.ptr.data(), w16, term16, p16.parities, groups);
                ASSERT_EQ(a16, r16) << "u16 record " << rec << " parities " << p16.parities;
                ASSERT_EQ(a8, r8) << "u8 record " << rec;
            }
            for (const std::uint32_t shift : {0u, 1u, 5u, 30u, 31u, 40u}) {
                const std::uint32_t parity = g() % 2;
                const std::uint32_t mult = extreme ? 0xFFFFFFFFu : g();
                const auto off = static_cast<std::int32_t>(extreme ? g() : g() % 300);
                std::vector<std::uint8_t> o8(32 * groups, 0x5A), q8 = o8;
                std::vector<std::uint16_t> o16(64 * groups, 0x5A5A), q16 = o16;
                std::vector<std::uint8_t *> d8, e8;
                std::vector<std::uint16_t *> d16, e16;
                for (std::uint32_t k = 0; k < groups; ++k) {
                    d8.push_back(o8.data() + 32 * k);
                    e8.push_back(q8.data() + 32 * k);
                    d16.push_back(o16.data() + 64 * k + parity);
                    e16.push_back(q16.data() + 64 * k + parity);
                }
                roi_align_store_u8(d8.data(), a8.data(), mult, shift, off, groups);
                kxn::ref::roi_align_store_u8(e8.data(), a8.data(), mult, shift, off, groups);
                roi_align_store_u16(d16.data(), a16.data(), mult, shift, off, parity, groups);
                kxn::ref::roi_align_store_u16(e16.data(), a16.data(), mult, shift, off, parity, groups);
                EXPECT_EQ(o8, q8) << "shift " << shift;
                EXPECT_EQ(o16, q16) << "shift " << shift << " parity " << parity;
                for (std::size_t i = 1 - parity; i < o16.size(); i += 2)
                    ASSERT_EQ(o16[i], 0x5A5A) << "the pair's other column at " << i;
            }
        }
}

// fp16: 1 to 64 channels, flat (stride 1) and crouton (stride 2, each pixel in either column of its pair, the
// pair run n words long in an allocation of its own), weights of a record and extremes, subnormal codes, and
// with nan set NaN codes of any payload and sign in some channels of the first pixel (one NaN source per
// channel, so that no addition chooses between two payloads).
TEST_P(RegionKernels, Fp16AccumulationEqualsTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const bool nan : {false, true})
        for (const std::uint32_t stride : {1u, 2u})
            for (const std::uint32_t n : {1u, 6u, 32u, 64u}) {
                std::vector<std::vector<std::uint16_t>> pix(4, std::vector<std::uint16_t>(n * stride));
                for (auto &p : pix)
                    for (auto &x : p) {
                        const std::uint32_t r = g() % 8;
                        x = static_cast<std::uint16_t>((r == 0   ? 0x7BFFu
                                                        : r == 1 ? g() % 0x400u
                                                                 : g() % 0x7C00u) |
                                                       (g() & 1 ? 0x8000u : 0u));
                    }
                if (nan)
                    for (auto &x : pix[0])
                        if (g() % 5 == 0)
                            x = static_cast<std::uint16_t>((0x7C01u + g() % 0x3FFu) | (g() & 1 ? 0x8000u : 0u));
                const std::uint32_t parities = stride == 2 ? g() % 16 : 0;
                SCOPED_TRACE(testing::Message()
                             << "stride " << stride << " n " << n << " parities " << parities << " nan " << nan);
                const std::uint16_t *px[4];
                for (unsigned i = 0; i < 4; ++i)
                    px[i] = pix[i].data() + ((parities >> i) & 1);
                const float u = float(g() % 1000) / 1000, v = float(g() % 1000) / 1000;
                const float w[4] = {(1 - u) * (1 - v), (1 - u) * v, u * (1 - v), u * v};
                std::vector<float> a(64), r(64);
                for (std::size_t i = 0; i < 64; ++i)
                    a[i] = r[i] = float(int(g() % 2001) - 1000) / 7;
                for (int rec = 0; rec < 3; ++rec) {
                    roi_align_accum_f16(a.data(), px, w, stride, parities, n);
                    kxn::ref::roi_align_accum_f16(r.data(), px, w, stride, parities, n);
                }
                for (std::size_t i = 0; i < 64; ++i)
                    ASSERT_EQ(std::memcmp(&a[i], &r[i], 4), 0) << "lane " << i;
            }
}

// The fp16 store, flat and either column of a crouton pair, 1 to 64 channels: the codes equal the reference's,
// the other column keeps its halfwords, and nothing outside the pair's run of 2 n halfwords is touched (each
// run sits at the end of its own allocation). Sums cover rounding ties, results below 2^-14, the overflow to
// infinity and NaN.
TEST_P(RegionKernels, Fp16StoreEqualsTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    const auto sum = [&]() -> float {
        switch (g() % 6) {
        case 0:
            return std::bit_cast<float>(static_cast<std::uint32_t>(g()));
        case 1:
            return float(int(g() % 4001) - 2000) / 64 + 0x1p-11f * float(g() % 3);
        case 2:
            return float(int(g() % 2001) - 1000) * 0x1p-20f;
        case 3:
            return float(int(g() % 201) - 100) * 700.0f;
        default:
            return float(int(g() % 20001) - 10000) / 7;
        }
    };
    for (const std::uint32_t stride : {1u, 2u})
        for (const std::uint32_t parity : {0u, 1u})
            for (const std::uint32_t n : {1u, 5u, 8u, 17u, 32u, 64u}) {
                if (stride == 1 && parity == 1) continue;
                SCOPED_TRACE(testing::Message() << "stride " << stride << " parity " << parity << " n " << n);
                std::vector<float> acc(n);
                for (auto &x : acc)
                    x = sum();
                const float scale = g() % 2 ? 0.25f : 1.0f / 9;
                const std::size_t len = stride == 1 ? n : 2 * std::size_t{n};
                std::vector<std::uint16_t> a(len), r(len);
                for (std::size_t i = 0; i < len; ++i)
                    a[i] = r[i] = static_cast<std::uint16_t>(g());
                const std::vector<std::uint16_t> before = a;
                roi_align_store_f16(a.data() + parity, acc.data(), scale, stride, parity, n);
                kxn::ref::roi_align_store_f16(r.data() + parity, acc.data(), scale, stride, parity, n);
                ASSERT_EQ(a, r);
                if (stride == 2) {
                    for (std::size_t i = 1 - parity; i < len; i += 2)
                        ASSERT_EQ(a[i], before[i]) << "the pair's other column at " << i;
                }
            }
}

// A 16-bit crouton block that ends where an inaccessible page begins: pixels of its last pair run's columns
// (the odd one's last channel is the block's last halfword) are accumulated and stored, 8- and 16-bit forms
// and fp16 pieces that end at the block's channel 32, equal to the references without reading or writing a
// byte past the block (which would fault).
TEST_P(RegionKernels, TheBlocksLastColumnIsReadInsideTheBlock) {
    const kernel_test::PageEnd mem(1);
    ASSERT_TRUE(mem.ok());
    std::mt19937 g = kernel_test::seeded_rng();
    auto *block = mem.last<std::uint16_t>(kxn::kCroutonBlockBytes / 2);
    const auto at = [block](unsigned row, unsigned col, unsigned chan) {
        return block + kxn::crouton_offset(2, row, col, chan);
    };
    // The pixels of a record: rows 6 and 7 of columns (6, 7), or every one at (7, 7).
    struct Record {
        unsigned rows[4], cols[4];
    };
    const Record records[] = {{{6, 6, 7, 7}, {6, 7, 6, 7}}, {{7, 7, 7, 7}, {7, 7, 7, 7}}, {{7, 6, 7, 6}, {7, 7, 6, 6}}};
    for (const Record &rec : records) {
        std::uint32_t parities = 0;
        for (unsigned i = 0; i < 4; ++i)
            parities |= (rec.cols[i] % 2) << i;
        SCOPED_TRACE(testing::Message() << "parities " << parities);
        // Any codes for the 16-bit forms, finite fp16 values (no NaN whose payload the additions choose) for
        // the fp16 ones.
        const auto fill = [&](bool finite) {
            for (std::size_t i = 0; i < kxn::kCroutonBlockBytes / 2; ++i)
                block[i] = static_cast<std::uint16_t>(finite ? (g() % 0x7C00u) | (g() & 1 ? 0x8000u : 0u) : g());
        };
        fill(false);
        const std::uint16_t *px[4];
        for (unsigned i = 0; i < 4; ++i)
            px[i] = at(rec.rows[i], rec.cols[i], 0);
        std::uint32_t w16[4];
        for (auto &x : w16)
            x = static_cast<std::uint32_t>(g() % 1025);
        std::vector<std::int32_t> a(32, 17), r = a;
        roi_align_accum_u16(a.data(), px, w16, 1234, parities, 1);
        kxn::ref::roi_align_accum_u16(r.data(), px, w16, 1234, parities, 1);
        EXPECT_EQ(a, r);
        for (const unsigned col : {6u, 7u}) {
            std::uint16_t *out[1] = {at(7, col, 0)};
            const std::vector<std::uint16_t> before(block, block + kxn::kCroutonBlockBytes / 2);
            roi_align_store_u16(out, a.data(), 0x40000000u, 0, 3, col % 2, 1);
            std::vector<std::uint16_t> got(block, block + kxn::kCroutonBlockBytes / 2);
            std::copy(before.begin(), before.end(), block);
            kxn::ref::roi_align_store_u16(out, a.data(), 0x40000000u, 0, 3, col % 2, 1);
            EXPECT_EQ(got, std::vector<std::uint16_t>(block, block + kxn::kCroutonBlockBytes / 2)) << "column " << col;
        }
        fill(true);
        const float w[4] = {0.125f, 0.25f, 0.375f, 0.25f};
        for (const unsigned c0 : {0u, 3u, 16u, 31u}) {
            const std::uint32_t n = 32 - c0;
            for (unsigned i = 0; i < 4; ++i)
                px[i] = at(rec.rows[i], rec.cols[i], c0);
            std::vector<float> fa(n, 0.5f), fr = fa;
            roi_align_accum_f16(fa.data(), px, w, 2, parities, n);
            kxn::ref::roi_align_accum_f16(fr.data(), px, w, 2, parities, n);
            EXPECT_EQ(std::memcmp(fa.data(), fr.data(), 4 * n), 0) << "channels from " << c0;
            const std::vector<std::uint16_t> before(block, block + kxn::kCroutonBlockBytes / 2);
            roi_align_store_f16(at(7, 7, c0), fa.data(), 0.5f, 2, 1, n);
            std::vector<std::uint16_t> got(block, block + kxn::kCroutonBlockBytes / 2);
            std::copy(before.begin(), before.end(), block);
            kxn::ref::roi_align_store_f16(at(7, 7, c0), fa.data(), 0.5f, 2, 1, n);
            EXPECT_EQ(got, std::vector<std::uint16_t>(block, block + kxn::kCroutonBlockBytes / 2))
                << "stored from " << c0;
        }
    }
}

// Region max pooling of one bin against the reference: depths below, at and past whole vectors (and the
// several-vector blocks of wider targets), bins of one pixel to 3 x 4, rows of the bin's width or a wider map's,
// codes over the whole byte range (255 and 0 among them). The map ends with the bin's last pixel, in an
// allocation of its own, and the output's bytes past the depth stay as they were.
TEST_P(RegionKernels, PoolingBinMaximumEqualsTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t depth, rows, cols, extra_cols;
    };
    const Case cases[] = {{1, 1, 1, 0},   {5, 2, 3, 1},   {15, 3, 1, 0},  {16, 1, 2, 2},  {31, 2, 2, 0},
                          {32, 3, 4, 1},  {33, 1, 3, 0},  {64, 2, 1, 3},  {70, 3, 3, 1},  {100, 2, 2, 0},
                          {255, 1, 1, 0}, {256, 2, 3, 2}, {257, 3, 2, 0}, {300, 1, 4, 1}, {1000, 2, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " bin " << c.rows << " x " << c.cols
                                        << " map columns " << c.cols + c.extra_cols);
        const std::uint64_t row_stride = std::uint64_t{c.cols + c.extra_cols} * c.depth;
        std::vector<std::uint8_t> map((c.rows - 1) * row_stride + std::size_t{c.cols} * c.depth);
        for (auto &x : map) {
            const auto r = g() % 8;
            x = static_cast<std::uint8_t>(r == 0 ? 255 : r == 1 ? 0 : g());
        }
        std::vector<std::uint8_t> a(c.depth + 40, 0x5A), r = a;
        roi_pooling_max_u8(a.data(), map.data(), c.rows, c.cols, row_stride, c.depth);
        kxn::ref::roi_pooling_max_u8(r.data(), map.data(), c.rows, c.cols, row_stride, c.depth);
        ASSERT_EQ(a, r);
    }
}

// Hand-worked lanes: the u8 subtraction saturates, its products wrap; the u16 term saturates as a whole;
// the store rounds half up.
TEST_P(RegionKernels, PinnedArithmetic) {
    const std::uint8_t ones[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const std::uint8_t *p[4] = {ones, ones, ones, ones};
    std::vector<std::int32_t> acc(32, INT32_MIN + 5);
    roi_align_accum_u8(acc.data(), p, 0x01010101u, 1000, 1); // + 1020, then - 1000 from INT32_MIN + 1025
    EXPECT_EQ(acc[0], INT32_MIN + 25);
    std::fill(acc.begin(), acc.end(), INT32_MIN + 5);
    roi_align_accum_u8(acc.data(), p, 0, 10, 1);
    EXPECT_EQ(acc[7], INT32_MIN);
    std::vector<std::uint16_t> big(64, 65535);
    const std::uint16_t *q[4] = {big.data(), big.data(), big.data(), big.data()};
    const std::uint32_t w[4] = {65535, 65535, 65535, 65535};
    std::fill(acc.begin(), acc.end(), INT32_MAX - 3);
    roi_align_accum_u16(acc.data(), q, w, 0, 0, 1);
    EXPECT_EQ(acc[31], INT32_MAX);
    // acc 3, mult 2^30: 3 * 2^30 * 2 / 2^32 = 1.5, up to 2.
    std::fill(acc.begin(), acc.end(), 3);
    std::uint8_t out[32] = {};
    std::uint8_t *o[1] = {out};
    roi_align_store_u8(o, acc.data(), 1u << 30, 0, 10, 1);
    EXPECT_EQ(out[0], 12);
    std::fill(acc.begin(), acc.end(), -3);
    roi_align_store_u8(o, acc.data(), 1u << 30, 0, 10, 1);
    EXPECT_EQ(out[0], 9); // -1.5 up to -1
}

} // namespace
