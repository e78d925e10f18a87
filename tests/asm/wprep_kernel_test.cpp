// The weight preparation kernels: every driver against its scalar reference bit for bit over a table of
// shapes (whole destination buffers, so that bytes past the tensor must stay as they were), then the pinned
// values that the layouts and conversion rules fix, each written out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/block_stream.h"
#include "kernel_test_util.h"
#include "models/conv_kernel_call.h"
#include "support/rng.h"
#include "wprep/wprep.h"

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using kxn::WeightLayout;

constexpr std::size_t kSlack = 300; // bytes after the tensor that no kernel may touch
constexpr u8 kFill = 0xA5;

struct Shape {
    std::uint32_t h, w, din, dout;
};

std::string name_of(const Shape &s) {
    return std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.din) + "x" + std::to_string(s.dout);
}

const Shape kShapes[] = {{1, 1, 32, 32}, {1, 1, 4, 1},  {1, 1, 20, 33}, {3, 3, 32, 32}, {3, 3, 33, 17}, {2, 3, 70, 64},
                         {1, 7, 20, 32}, {5, 5, 8, 40}, {7, 7, 3, 32},  {4, 4, 64, 96}, {3, 1, 1, 1},   {1, 9, 36, 20}};

template <typename T> std::vector<T> random_codes(std::mt19937 &g, std::size_t n, unsigned bits) {
    std::vector<T> v(n);
    for (auto &x : v)
        x = static_cast<T>(g() & ((1u << bits) - 1));
    return v;
}

// Multipliers over the whole signed range, with 1.0 and 2.0 among them so that some channels saturate and
// some do not, and 0.5 and 1.5, whose products with odd differences fall on halves.
std::vector<std::int32_t> random_multipliers(std::mt19937 &g, std::uint32_t dout) {
    std::vector<std::int32_t> m((dout + 31) / 32 * 32);
    for (std::size_t i = 0; i < m.size(); ++i) {
        switch (g() % 6) {
        case 0:
            m[i] = 65536;
            break;
        case 1:
            m[i] = 131072;
            break;
        case 2:
            m[i] = 32768;
            break;
        case 3:
            m[i] = 98304;
            break;
        case 4:
            m[i] = static_cast<std::int32_t>(g() % 200000) - 30000;
            break;
        default:
            m[i] = static_cast<std::int32_t>(g());
        }
    }
    return m;
}

::testing::AssertionResult same_bytes(const std::vector<u8> &got, const std::vector<u8> &want) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << ": " << int(got[i]) << " vs reference " << int(want[i]);
    return ::testing::AssertionSuccess();
}

// Runs fast and reference into buffers of `bytes` plus slack, both pre-filled alike.
template <typename F, typename R>::testing::AssertionResult compare(std::size_t bytes, F &&fast, R &&ref) {
    std::vector<u8> a(bytes + kSlack, kFill), b(bytes + kSlack, kFill);
    fast(a.data());
    ref(b.data());
    return same_bytes(a, b);
}

TEST(WeightPrepKernels, EightBitDriversMatchTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const Shape &s : kShapes) {
        const std::size_t n = std::size_t{s.h} * s.w * s.din * s.dout;
        const auto src = random_codes<u8>(g, n, 8);
        const auto m = random_multipliers(g, s.dout);
        const std::uint32_t zp = g() % 256;
        for (std::uint8_t packed : {0, 1})
            for (const std::int32_t *mult : {m.data(), static_cast<const std::int32_t *>(nullptr)})
                for (std::uint32_t fold : {0u, 4u}) {
                    SCOPED_TRACE(name_of(s) + " packed " + std::to_string(packed) + " fold " + std::to_string(fold) +
                                 (mult ? "" : " unconverted"));
                    const std::size_t bytes = kxn::weights_u8_bytes(packed ? WeightLayout::packed : WeightLayout::block,
                                                                    s.h, s.w, s.din, s.dout);
                    EXPECT_TRUE(compare(
                        bytes,
                        [&](u8 *d) {
                            kxn::w2h_rearrange_weights_u8(src.data(), d, s.h, s.w, s.din, s.dout, zp, packed, mult,
                                                          fold);
                        },
                        [&](u8 *d) {
                            kxn::ref::w2h_rearrange_weights_u8(src.data(), d, s.h, s.w, s.din, s.dout, zp, packed, mult,
                                                               fold);
                        }));
                    if (fold != 0) continue;
                    SCOPED_TRACE("stride 2");
                    EXPECT_TRUE(compare(
                        bytes,
                        [&](u8 *d) {
                            kxn::w2h_rearrange_weights_u8_stride2(src.data(), d, s.h, s.w, s.din, s.dout, zp, packed,
                                                                  mult);
                        },
                        [&](u8 *d) {
                            kxn::ref::w2h_rearrange_weights_u8_stride2(src.data(), d, s.h, s.w, s.din, s.dout, zp,
                                                                       packed, mult);
                        }));
                }
        // The shuffled layout, all channels and a window of input groups.
        const std::size_t bytes = kxn::weights_u8_bytes(WeightLayout::shuffled, s.h, s.w, s.din, s.dout);
        for (const auto &[first, end] : {std::pair{0u, s.din}, std::pair{32u, s.din > 64 ? 64u : s.din}}) {
            SCOPED_TRACE(name_of(s) + " shuffled " + std::to_string(first) + ".." + std::to_string(end));
            EXPECT_TRUE(compare(
                bytes,
                [&](u8 *d) {
                    kxn::w2h_rearrange_weights_u8_shuffled(src.data(), d, s.h, s.w, s.din, s.dout, zp, m.data(), first,
                                                           end);
                },
                [&](u8 *d) {
                    kxn::ref::w2h_rearrange_weights_u8_shuffled(src.data(), d, s.h, s.w, s.din, s.dout, zp, m.data(),
                                                                first, end);
                }));
        }
    }
}

TEST(WeightPrepKernels, SixteenBitAndFp16DriversMatchTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const Shape &s : kShapes) {
        const std::size_t n = std::size_t{s.h} * s.w * s.din * s.dout;
        const auto src = random_codes<u16>(g, n, 16);
        const auto m = random_multipliers(g, 2 * s.dout);
        const std::uint32_t zp = g() % 65536;
        for (std::uint8_t packed : {0, 1}) {
            for (std::uint32_t fold : {0u, 4u}) {
                SCOPED_TRACE(name_of(s) + " packed " + std::to_string(packed) + " fold " + std::to_string(fold));
                const std::size_t bytes = kxn::weights_u8_bytes(packed ? WeightLayout::packed : WeightLayout::block,
                                                                s.h, s.w, s.din, 2 * s.dout);
                EXPECT_TRUE(compare(
                    bytes,
                    [&](u8 *d) {
                        kxn::w2h_rearrange_weights_u16(src.data(), d, s.h, s.w, s.din, s.dout, zp, packed, m.data(),
                                                       fold);
                    },
                    [&](u8 *d) {
                        kxn::ref::w2h_rearrange_weights_u16(src.data(), d, s.h, s.w, s.din, s.dout, zp, packed,
                                                            m.data(), fold);
                    }));
                const std::size_t fp16_bytes = 2 * kxn::weights_f16_elements(packed != 0, s.h, s.w, s.din, s.dout);
                EXPECT_TRUE(compare(
                    fp16_bytes,
                    [&](u8 *d) {
                        kxn::w2h_rearrange_weights_f16(src.data(), reinterpret_cast<u16 *>(d), s.h, s.w, s.din, s.dout,
                                                       packed, fold);
                    },
                    [&](u8 *d) {
                        kxn::ref::w2h_rearrange_weights_f16(src.data(), reinterpret_cast<u16 *>(d), s.h, s.w, s.din,
                                                            s.dout, packed, fold);
                    }));
            }
            const std::size_t fp16_bytes = 2 * kxn::weights_f16_elements(packed != 0, s.h, s.w, s.din, s.dout);
            SCOPED_TRACE(name_of(s) + " fp16 stride 2");
            EXPECT_TRUE(compare(
                fp16_bytes,
                [&](u8 *d) {
                    kxn::w2h_rearrange_weights_f16_stride2(src.data(), reinterpret_cast<u16 *>(d), s.h, s.w, s.din,
                                                           s.dout, packed);
                },
                [&](u8 *d) {
                    kxn::ref::w2h_rearrange_weights_f16_stride2(src.data(), reinterpret_cast<u16 *>(d), s.h, s.w, s.din,
                                                                s.dout, packed);
                }));
        }
    }
}

KERNEL_TARGET_SUITE(WeightPrepOnePass);

// The copy past the cache on every compiled target: memcpy's bytes for destinations at every offset within a
// vector, lengths below one vector, around it and long, and nothing written around the destination.
TEST_P(WeightPrepOnePass, StreamCopyGivesMemcpysBytes) {
    std::mt19937 g = kernel_test::seeded_rng();
    const auto src = random_codes<u8>(g, 70000, 8);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{64}, std::size_t{65},
                                std::size_t{4097}, std::size_t{65536}})
        for (std::size_t at = 0; at < 65; at += 13) {
            SCOPED_TRACE(std::to_string(n) + " bytes at " + std::to_string(at));
            std::vector<u8> got(n + 200, 0x5A), want(n + 200, 0x5A);
            kxn::stream::stream_copy(got.data() + at, src.data() + 3, n);
            std::memcpy(want.data() + at, src.data() + 3, n);
            EXPECT_TRUE(same_bytes(got, want));
        }
}

// The one-pass 8-bit converter with every multiplier of a group within 0..2^16 (its vector rows) on every
// compiled target: multipliers at the ends and around 2^15, unit channels mixed with others, groups of unit
// channels (whole, and all but one), no table, and
// one group with a channel just past 2^16 or below 0 (the general rows), against the reference in both
// layouts, for zero points at both ends of a byte and one past it.
TEST_P(WeightPrepOnePass, VectorRowsMatchTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    const Shape shapes[] = {{1, 1, 32, 32}, {1, 1, 4, 32}, {1, 1, 100, 96}, {1, 1, 256, 64}};
    const std::int32_t edges[] = {0, 1, 2, 32767, 32768, 32769, 65535, 65536};
    for (const Shape &s : shapes)
        for (const std::uint32_t zp : {0u, 255u, static_cast<std::uint32_t>(g() % 256), 256u}) {
            SCOPED_TRACE(name_of(s) + " zero point " + std::to_string(zp));
            const auto src = random_codes<u8>(g, std::size_t{s.din} * s.dout, 8);
            std::vector<std::int32_t> m(s.dout);
            for (std::size_t o = 0; o < m.size(); ++o)
                m[o] = g() % 3 == 0 ? edges[g() % 8] : static_cast<std::int32_t>(g() % 65537);
            if (s.dout > 32) m[32 + g() % 32] = g() % 2 ? 65537 : -1;
            // Groups of unit channels from a table: the first whole, the next with one channel that is not.
            std::vector<std::int32_t> units = m;
            std::fill_n(units.begin(), std::min<std::size_t>(64, units.size()), 65536);
            if (s.dout > 32) units[32 + g() % 32] = static_cast<std::int32_t>(g() % 65536);
            for (const std::int32_t *mult :
                 {static_cast<const std::int32_t *>(m.data()), static_cast<const std::int32_t *>(units.data()),
                  static_cast<const std::int32_t *>(nullptr)})
                for (const std::uint32_t shuffled : {0u, 1u}) {
                    if (shuffled != 0 && s.din % 32 != 0) continue;
                    SCOPED_TRACE(std::string(mult == m.data() ? "table"
                                             : mult           ? "unit groups"
                                                              : "no table") +
                                 (shuffled ? ", shuffled" : ", packed"));
                    const std::size_t bytes = kxn::weights_u8_bytes(
                        shuffled ? WeightLayout::shuffled : WeightLayout::packed, 1, 1, s.din, s.dout);
                    EXPECT_TRUE(compare(
                        bytes,
                        [&](u8 *d) {
                            kxn::convert_u8_weights_for_conv_fast(src.data(), d, s.din, s.dout, zp, mult, shuffled);
                        },
                        [&](u8 *d) {
                            kxn::ref::convert_u8_weights_for_conv_fast(src.data(), d, s.din, s.dout, zp, mult,
                                                                       shuffled);
                        }));
                }
        }
}

TEST(WeightPrepKernels, OnePassConvertersMatchTheReferenceAndTheGeneralRule) {
    std::mt19937 g = kernel_test::seeded_rng();
    const Shape shapes[] = {{1, 1, 4, 32}, {1, 1, 32, 32}, {1, 1, 64, 64}, {1, 1, 100, 96}, {1, 1, 256, 64}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(name_of(s));
        const auto src8 = random_codes<u8>(g, std::size_t{s.din} * s.dout, 8);
        const auto src16 = random_codes<u16>(g, std::size_t{s.din} * s.dout, 16);
        const auto m = random_multipliers(g, s.dout);
        const std::uint32_t zp8 = g() % 256, zp16 = g() % 65536;
        const std::size_t packed = kxn::weights_u8_bytes(WeightLayout::packed, 1, 1, s.din, s.dout);
        // The one-pass 8-bit converter gives the packed layout of the general rule.
        EXPECT_TRUE(compare(
            packed,
            [&](u8 *d) { kxn::convert_u8_weights_for_conv_fast(src8.data(), d, s.din, s.dout, zp8, m.data(), 0); },
            [&](u8 *d) {
                kxn::ref::convert_u8_weights_for_conv_fast(src8.data(), d, s.din, s.dout, zp8, m.data(), 0);
            }));
        EXPECT_TRUE(compare(
            packed,
            [&](u8 *d) { kxn::convert_u8_weights_for_conv_fast(src8.data(), d, s.din, s.dout, zp8, m.data(), 0); },
            [&](u8 *d) {
                kxn::ref::w2h_rearrange_weights_u8(src8.data(), d, 1, 1, s.din, s.dout, zp8, 1, m.data(), 0);
            }));
        if (s.din % 32 == 0) {
            const std::size_t bytes = kxn::weights_u8_bytes(WeightLayout::shuffled, 1, 1, s.din, s.dout);
            EXPECT_TRUE(compare(
                bytes,
                [&](u8 *d) { kxn::convert_u8_weights_for_conv_fast(src8.data(), d, s.din, s.dout, zp8, m.data(), 1); },
                [&](u8 *d) {
                    kxn::ref::convert_u8_weights_for_conv_fast(src8.data(), d, s.din, s.dout, zp8, m.data(), 1);
                }));
            EXPECT_TRUE(compare(
                bytes,
                [&](u8 *d) { kxn::convert_u8_weights_for_conv_fast(src8.data(), d, s.din, s.dout, zp8, m.data(), 1); },
                [&](u8 *d) {
                    kxn::ref::w2h_rearrange_weights_u8_shuffled(src8.data(), d, 1, 1, s.din, s.dout, zp8, m.data(), 0,
                                                                s.din);
                }));
        }
        // The 16-bit converter, with and without a scale table, gives the packed 16-bit layout.
        const std::size_t bytes16 = kxn::weights_u8_bytes(WeightLayout::packed, 1, 1, s.din, 2 * s.dout);
        const std::vector<std::int32_t> ones(s.dout, 65536);
        for (const std::int32_t *scales : {m.data(), static_cast<const std::int32_t *>(nullptr)}) {
            SCOPED_TRACE(scales ? "scales" : "no scales");
            EXPECT_TRUE(compare(
                bytes16,
                [&](u8 *d) { kxn::convert_u16_weights_for_conv1x1_vexa(src16.data(), d, scales, s.din, s.dout, zp16); },
                [&](u8 *d) {
                    kxn::ref::convert_u16_weights_for_conv1x1_vexa(src16.data(), d, scales, s.din, s.dout, zp16);
                }));
            EXPECT_TRUE(compare(
                bytes16,
                [&](u8 *d) { kxn::convert_u16_weights_for_conv1x1_vexa(src16.data(), d, scales, s.din, s.dout, zp16); },
                [&](u8 *d) {
                    kxn::ref::w2h_rearrange_weights_u16(src16.data(), d, 1, 1, s.din, s.dout, zp16, 1,
                                                        scales ? scales : ones.data(), 0);
                }));
        }
    }
}

// The weight sums of one output group against the exact sums on every compiled target: a run longer than the
// 16-bit lanes hold (past 256 rows, every byte -128 or 127), runs apart by a stride, rows at both ends of the
// bytes, and the sums added to what the output held.
TEST_P(WeightPrepOnePass, ColumnSumsAreTheExactSumsWrapped) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t run_rows, runs, gap; // gap: rows between runs
        int fill;                          // 0 random, else every byte
    };
    const Case cases[] = {{1, 1, 0, 0},   {8, 8, 24, 0},    {300, 1, 0, -128}, {300, 1, 0, 127},
                          {257, 3, 5, 0}, {9, 64, 1, -128}, {0, 4, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.run_rows) + " rows x " + std::to_string(c.runs) + ", fill " +
                     std::to_string(c.fill));
        const std::size_t stride = std::size_t{c.run_rows + c.gap} * 128;
        std::vector<std::int8_t> rows(stride * c.runs + 128);
        for (auto &b : rows)
            b = static_cast<std::int8_t>(c.fill != 0 ? c.fill : static_cast<int>(g() % 256) - 128);
        std::uint32_t got[32], want[32];
        for (std::uint32_t k = 0; k < 32; ++k)
            got[k] = want[k] = static_cast<std::uint32_t>(g());
        kxn::weights_column_sums_s8(got, rows.data(), c.run_rows, c.runs, stride);
        for (std::uint32_t k = 0; k < 32; ++k) {
            std::int64_t total = 0;
            for (std::uint32_t r = 0; r < c.runs; ++r)
                for (std::uint32_t q = 0; q < c.run_rows; ++q)
                    for (std::uint32_t b = 0; b < 4; ++b)
                        total += rows[r * stride + std::size_t{q} * 128 + 4 * k + b];
            want[k] += static_cast<std::uint32_t>(total);
        }
        EXPECT_TRUE(std::equal(got, got + 32, want));
        std::uint32_t ref[32];
        std::copy(want, want + 32, ref);
        kxn::ref::weights_column_sums_s8(ref, rows.data(), c.run_rows, c.runs, stride);
        kxn::weights_column_sums_s8(want, rows.data(), c.run_rows, c.runs, stride);
        EXPECT_TRUE(std::equal(ref, ref + 32, want));
    }
}

// The sums of whole weight rows, signed and unsigned codes, against the exact sums on every compiled target:
// lengths around a vector and none, rows of every byte at an end of its range (the signed codes' sums go
// below zero and wrap to 32 bits), rows packed one after another.
TEST_P(WeightPrepOnePass, RowSumsAreTheExactSumsWrapped) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Case {
        std::uint64_t rows, n;
        int fill; // 0 random, else every byte (its low 8 bits)
    };
    const Case cases[] = {{3, 0, 0},   {1, 1, 0},    {2, 31, 0},     {5, 32, 0},    {4, 33, 0},    {128, 256, 0},
                          {3, 257, 0}, {2, 1000, 0}, {2, 300, -128}, {2, 300, 127}, {1, 4103, 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.n) + ", fill " + std::to_string(c.fill));
        std::vector<std::uint8_t> bytes(c.rows * c.n);
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(c.fill != 0 ? c.fill : static_cast<int>(g()));
        std::vector<std::uint32_t> signed_sums(c.rows, 0xA5A5A5A5u), unsigned_sums(c.rows, 0xA5A5A5A5u);
        kxn::weights_row_sums_s8(signed_sums.data(), reinterpret_cast<const std::int8_t *>(bytes.data()), c.rows, c.n);
        kxn::weights_row_sums_u8(unsigned_sums.data(), bytes.data(), c.rows, c.n);
        for (std::uint64_t r = 0; r < c.rows; ++r) {
            std::int64_t s = 0, u = 0;
            for (std::uint64_t i = 0; i < c.n; ++i) {
                s += static_cast<std::int8_t>(bytes[r * c.n + i]);
                u += bytes[r * c.n + i];
            }
            EXPECT_EQ(signed_sums[r], static_cast<std::uint32_t>(s)) << "row " << r;
            EXPECT_EQ(unsigned_sums[r], static_cast<std::uint32_t>(u)) << "row " << r;
        }
    }
}

// The per-channel float quotients on every compiled target: each lane the division of its own pair, for
// counts around a vector, with zeros, infinities, NaN, subnormals and quotients that overflow or underflow.
TEST_P(WeightPrepOnePass, QuotientsAreEachPairsDivision) {
    std::mt19937 g = kernel_test::seeded_rng();
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(),
                              1e-30f,
                              3.0f,
                              65536.0f};
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                std::size_t{33}, std::size_t{64}}) {
        std::vector<float> num(n), den(n), q(n + 1, 7.0f);
        for (std::size_t k = 0; k < n; ++k) {
            const auto draw = [&] {
                return g() % 4 == 0
                           ? specials[g() % std::size(specials)] * (g() % 2 ? 1.0f : -1.0f)
                           : std::ldexp(static_cast<float>(g() % 2000000) - 1e6f, static_cast<int>(g() % 40) - 20);
            };
            num[k] = draw();
            den[k] = draw();
        }
        kxn::wprep_fast::divide_f32(q.data(), num.data(), den.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const float want = num[k] / den[k];
            EXPECT_TRUE(std::isnan(want) ? std::isnan(q[k])
                                         : std::bit_cast<std::uint32_t>(want) == std::bit_cast<std::uint32_t>(q[k]))
                << num[k] << " / " << den[k] << " gave " << q[k];
        }
        EXPECT_EQ(q[n], 7.0f) << "written past the count";
    }
}

// Values that sit where the scale and bias pieces' selections change: signed zeros, halves, the ends of the
// 32-bit range, infinities, NaN of either sign, subnormals.
std::vector<float> edge_floats() {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    return {0.0f,
            -0.0f,
            0.5f,
            -0.5f,
            1.5f,
            -1.5f,
            2.5f,
            -2.5f,
            0.49999997f,
            -0.49999997f,
            8388607.5f,
            -8388607.5f,
            16777215.0f,
            2147483520.0f,
            -2147483520.0f,
            2147483648.0f,
            -2147483648.0f,
            3e9f,
            -3e9f,
            inf,
            -inf,
            nan,
            -nan,
            std::numeric_limits<float>::denorm_min(),
            -std::numeric_limits<float>::denorm_min(),
            1e-30f,
            65536.0f,
            -1.0f};
}

std::vector<float> draw_floats(std::mt19937 &g, std::size_t n) {
    const std::vector<float> edges = edge_floats();
    std::vector<float> v(n);
    for (auto &x : v)
        x = g() % 3 == 0
                ? edges[g() % edges.size()]
                : std::ldexp(static_cast<float>(static_cast<int>(g() % 4000001) - 2000000), int(g() % 44) - 22);
    return v;
}

bool same_float(float a, float b) {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

const std::size_t kPieceCounts[] = {0, 1, 7, 8, 9, 16, 33, 64, 100};

// The sum rounded half away from zero in exact double steps, then shifted in 64 bits and kept to its low word.
TEST_P(WeightPrepOnePass, RoundedWordsAreTheRoundedSumShifted) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const std::int32_t shift : {0, 1, 5, 31, 40, -1, -5, -31, -32, -40}) {
        for (const bool with_b : {false, true}) {
            for (const std::size_t n : kPieceCounts) {
                SCOPED_TRACE("shift " + std::to_string(shift) + (with_b ? " a + b" : " a") + " n " + std::to_string(n));
                const std::vector<float> a = draw_floats(g, n), b = draw_floats(g, n);
                std::vector<std::int32_t> o(n + 1, 0x5A5A5A5A);
                const std::size_t outside =
                    kxn::wprep_fast::round_words(o.data(), a.data(), with_b ? b.data() : nullptr, n, shift);
                std::size_t want_outside = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    const float x = with_b ? a[k] + b[k] : a[k];
                    std::int32_t want = 0;
                    if (std::fabs(static_cast<double>(x)) < 2147483648.0) {
                        const auto r = static_cast<std::int64_t>(std::round(static_cast<double>(x)));
                        const std::int64_t v = shift >= 0 ? r >> std::min(shift, 63)
                                                          : static_cast<std::int64_t>(static_cast<std::uint64_t>(r)
                                                                                      << std::min(-shift, 63));
                        want = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
                    } else {
                        ++want_outside;
                    }
                    EXPECT_EQ(o[k], want) << "x = " << x;
                }
                EXPECT_EQ(outside, want_outside);
                EXPECT_EQ(o[n], 0x5A5A5A5A) << "written past the count";
            }
        }
    }
}

// (p(a) p(b)) s with p keeping what reads as a positive integer and giving 1 for anything else; a null table
// gives 1.
TEST_P(WeightPrepOnePass, ScaleProductsAreTheSelectedFactorsMultiplied) {
    std::mt19937 g = kernel_test::seeded_rng();
    const auto p = [](float x) { return std::bit_cast<std::int32_t>(x) > 0 ? x : 1.0f; };
    for (const float s : {1.0f, 0.0123f, -3.0f}) {
        for (const int tables : {0, 1, 2, 3}) {
            for (const std::size_t n : kPieceCounts) {
                SCOPED_TRACE("s " + std::to_string(s) + " tables " + std::to_string(tables) + " n " +
                             std::to_string(n));
                const std::vector<float> a = draw_floats(g, n), b = draw_floats(g, n);
                const float *pa = tables & 1 ? a.data() : nullptr, *pb = tables & 2 ? b.data() : nullptr;
                std::vector<float> o(n + 1, 7.0f);
                kxn::wprep_fast::scale_products(o.data(), pa, pb, s, n);
                for (std::size_t k = 0; k < n; ++k) {
                    const float fa = pa != nullptr ? p(a[k]) : 1.0f, fb = pb != nullptr ? p(b[k]) : 1.0f;
                    const float ab = fa * fb;
                    EXPECT_TRUE(same_float(o[k], ab * s)) << a[k] << " " << b[k] << " gave " << o[k];
                }
                EXPECT_EQ(o[n], 7.0f) << "written past the count";
            }
        }
    }
}

// The one-word scale field by field: bit 22 set, the exponent of bits + 0x1000 plus 25 modulo 32 at bit 10,
// the 10 mantissa bits below it.
TEST_P(WeightPrepOnePass, ScaleWordsAreTheFieldsOfTheRoundedBits) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const std::size_t n : kPieceCounts) {
        SCOPED_TRACE(n);
        std::vector<float> s = draw_floats(g, n);
        if (n > 1) s[1] = std::bit_cast<float>(0x3F7FF000u); // the carry of + 0x1000 reaches the exponent
        std::vector<std::int32_t> o(n + 1, 0x5A5A5A5A);
        kxn::wprep_fast::scale_words(o.data(), s.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t x = std::uint64_t{std::bit_cast<std::uint32_t>(s[k])} + 0x1000u;
            const std::uint32_t exponent = static_cast<std::uint32_t>((x / 8388608u) % 512u);
            const std::uint32_t mantissa = static_cast<std::uint32_t>((x / 8192u) % 1024u);
            EXPECT_EQ(static_cast<std::uint32_t>(o[k]), 4194304u + (exponent + 25u) % 32u * 1024u + mantissa) << s[k];
        }
        EXPECT_EQ(o[n], 0x5A5A5A5A) << "written past the count";
    }
}

// The Relu words as their rule states them: a positive finite scale doubled one step at a time while the
// rounded quotient exceeds the bound (at most `cap` times), then the split of x = 16 a / s by frexp: its top
// 12 bits above 1, x 2^12 or x 2^19 rounded below, a mantissa of 2^12 halved; (0, 0) for x not positive and
// finite. The split below 2^-19 is the caller's.
struct ReluWord {
    std::uint32_t word;
    bool rare;
};
ReluWord relu_word_model(float scale, double L, double s, std::uint32_t side, int exponent_base, int cap) {
    const double a = scale;
    int t = 0;
    if (a > 0 && std::isfinite(a))
        while (t < cap && std::floor(L / std::ldexp(a, t) + 0.5) > 16384)
            ++t;
    const double x = std::ldexp(a, t) / s * 16;
    long long m = 0;
    int e = 0;
    bool rare = false;
    if (x > 0 && std::isfinite(x)) {
        if (x > 1) {
            int ex = 0;
            const double f = std::frexp(x, &ex);
            m = static_cast<long long>(std::trunc(std::ldexp(f, 12)));
            e = ex;
        } else if (x >= std::ldexp(1.0, -12)) {
            m = static_cast<long long>(std::trunc(std::ldexp(x, 12) + 0.5));
        } else if (x >= std::ldexp(1.0, -19)) {
            m = static_cast<long long>(std::trunc(std::ldexp(x, 19) + 0.5));
            e = -7;
        } else {
            rare = true;
        }
        while (m >= 4096) {
            m /= 2;
            ++e;
        }
    }
    const auto mu = static_cast<std::uint32_t>(m);
    const std::uint32_t word = side | (mu & 1u) << 31 | ((mu >> 11) & 1u ? 0u : 0x10000u) |
                               (static_cast<std::uint32_t>(exponent_base - t + e) & 31u) << 10 | ((mu >> 1) & 0x3FFu);
    return {word, rare};
}

// The Relu words on every compiled target, lane by lane against the rule: scales that take no doubling, many,
// or the cap; quotients at the bound's edge; multipliers above 1, at 1 and just below it (a mantissa that
// rounds up to 2^12), in both lower ranges and below them (marked for the caller); zero, negative, subnormal,
// infinite and NaN scales; counts around a vector (the channels past the returned count untouched).
TEST_P(WeightPrepOnePass, ReluWordsFollowTheirRule) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Row {
        const char *what;
        double L, s;
        int cap;
    };
    const Row rows[] = {{"a float model's range", 2.5, 0.02, 300},
                        {"a wide range", 3.0e6, 0.5, 300},
                        {"an infinite range", std::numeric_limits<double>::infinity(), 1.0, 300},
                        {"few doublings allowed", 1.0e9, 0.25, 5},
                        {"a large output scale", 2.5, 4096.0, 300}};
    const float specials[] = {0.0f,
                              -0.0f,
                              -1.0f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(),
                              1e-30f,
                              1.0f,
                              0.00125f,
                              static_cast<float>(2.5 / 16384.5)};
    for (const Row &r : rows) {
        // Scales whose rounded quotient is the bound or one more (the quotient within a quarter of the edge),
        // also after one and after ten doublings, and that put x = 16 a / s exactly at 1, just below it and at
        // the split's range edges.
        const float edges[] = {static_cast<float>(r.L / 16384.25),
                               static_cast<float>(r.L / 16384.75),
                               static_cast<float>(r.L / 32768.5),
                               static_cast<float>(r.L / 16384.25 / 1024),
                               static_cast<float>(r.s / 16),
                               std::nextafter(static_cast<float>(r.s / 16), 0.0f),
                               static_cast<float>(r.s / 16 * 0x1p-12),
                               static_cast<float>(r.s / 16 * 0x1p-19),
                               std::nextafter(static_cast<float>(r.s / 16 * 0x1p-19), 0.0f)};
        for (const std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{8},
                                    std::size_t{9}, std::size_t{64}}) {
            // The longest count holds every special and edge once, the others draw them now and then.
            std::vector<float> scales(n);
            for (std::size_t k = 0; k < n; ++k) {
                const unsigned pick = g() % 8;
                const std::size_t fixed = std::size(specials) + std::size(edges);
                scales[k] =
                    n == 64 && k < fixed ? (k < std::size(specials) ? specials[k] : edges[k - std::size(specials)])
                    : pick == 0          ? specials[g() % std::size(specials)]
                    : pick == 1          ? edges[g() % std::size(edges)]
                                : std::ldexp(static_cast<float>(1 + g() % 1000000), static_cast<int>(g() % 60) - 60);
            }
            std::vector<std::int32_t> words(n + 1, 7), rare(n + 1, 7);
            const std::uint32_t side = 0x440000u | (g() % 256) << 23;
            const int exponent_base = 15 + static_cast<int>(g() % 5);
            const std::size_t done = kxn::wprep_fast::relu_words(words.data(), rare.data(), scales.data(), n, r.L, r.s,
                                                                 side, exponent_base, r.cap);
            ASSERT_LE(done, n) << r.what;
            for (std::size_t k = 0; k < done; ++k) {
                const ReluWord want = relu_word_model(scales[k], r.L, r.s, side, exponent_base, r.cap);
                EXPECT_EQ(rare[k] != 0, want.rare) << r.what << ": scale " << scales[k];
                if (!want.rare) {
                    EXPECT_EQ(static_cast<std::uint32_t>(words[k]), want.word) << r.what << ": scale " << scales[k];
                }
            }
            for (std::size_t k = done; k <= n; ++k)
                EXPECT_EQ(words[k], 7) << r.what << ": channel " << k << " past the count " << done;
        }
    }
}

// The column extremes on every compiled target: partial and whole 128-column blocks, rows read with the
// row length or a longer stride (the second block of a 256-channel filter), one row and many.
TEST_P(WeightPrepOnePass, ColumnExtremesMatchTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (std::uint32_t rows : {1u, 2u, 7u, 100u, 256u})
        for (std::uint32_t cols : {1u, 50u, 128u, 200u})
            for (std::uint32_t extra : {0u, 128u}) {
                const std::uint32_t stride = cols + extra;
                SCOPED_TRACE(std::to_string(rows) + " rows of " + std::to_string(cols) + ", stride " +
                             std::to_string(stride));
                // Codes within a narrow band, each column's extremes at rows of their own.
                auto src8 = random_codes<u8>(g, std::size_t{rows} * stride, 8);
                auto src16 = random_codes<u16>(g, std::size_t{rows} * stride, 16);
                for (auto &v : src8)
                    v = static_cast<u8>(100 + v % 40);
                for (auto &v : src16)
                    v = static_cast<u16>(30000 + v % 1000);
                for (std::uint32_t j = 0; j < cols; ++j) {
                    const std::size_t lo = std::size_t{g() % rows} * stride + j,
                                      hi = std::size_t{g() % rows} * stride + j;
                    src8[lo] = static_cast<u8>(j % 100);
                    src8[hi] = static_cast<u8>(155 + j % 100);
                    src16[lo] = static_cast<u16>(j);
                    src16[hi] = static_cast<u16>(60000 + j);
                }
                std::vector<u8> a(256), b(256);
                kxn::weights_column_minmax_u8(a.data(), src8.data(), cols, rows, stride);
                kxn::ref::weights_column_minmax_u8(b.data(), src8.data(), cols, rows, stride);
                EXPECT_TRUE(same_bytes(a, b));
                std::vector<u16> c(128), d(128);
                kxn::weights_column_minmax_u16(c.data(), src16.data(), cols, rows, stride);
                kxn::ref::weights_column_minmax_u16(d.data(), src16.data(), cols, rows, stride);
                EXPECT_EQ(c, d);
            }
    // Two whole blocks in one pass: each block's extremes where the reference puts them, rows read with the
    // row length or a longer stride.
    for (std::uint32_t rows : {1u, 2u, 7u, 256u})
        for (std::uint32_t stride : {256u, 384u}) {
            SCOPED_TRACE(std::to_string(rows) + " rows of 256, stride " + std::to_string(stride));
            auto src = random_codes<u8>(g, std::size_t{rows} * stride, 8);
            for (auto &v : src)
                v = static_cast<u8>(100 + v % 40);
            for (std::uint32_t j = 0; j < 256; ++j) {
                src[std::size_t{g() % rows} * stride + j] = static_cast<u8>(j % 100);
                src[std::size_t{g() % rows} * stride + j] = static_cast<u8>(155 + j % 100);
            }
            std::vector<u8> a(512), b(512);
            kxn::wprep_fast::column_minmax_u8_pair(a.data(), src.data(), rows, stride);
            kxn::ref::weights_column_minmax_u8(b.data(), src.data(), 128, rows, stride);
            kxn::ref::weights_column_minmax_u8(b.data() + 256, src.data() + 128, 128, rows, stride);
            EXPECT_TRUE(same_bytes(a, b));
        }
}

// The 8-bit weight scales on every compiled target, for every pair of column extremes at zero points across the
// codes: 1 within 127 below and 128 above the zero point; past them the larger distance over its limit (an
// exact quotient of integers, then correctly rounded to a float) rounded half up to 12 significant bits. The
// kernel writes whole vectors of channels and leaves the rest (fewer than a vector) to the caller; the last
// call's count leaves such a tail.
TEST_P(WeightPrepOnePass, ChannelScalesFollowTheDistanceRule) {
    std::vector<u8> mn, mx;
    for (int lo = 0; lo < 256; ++lo)
        for (int hi = lo; hi < 256; ++hi) {
            mn.push_back(static_cast<u8>(lo));
            mx.push_back(static_cast<u8>(hi));
        }
    for (const std::int32_t zp : {0, 1, 100, 127, 128, 129, 200, 255}) {
        SCOPED_TRACE("zero point " + std::to_string(zp));
        for (const std::size_t n : {mn.size(), std::size_t{13}}) {
            std::vector<float> got(n + 1, -3.0f);
            const std::size_t done = kxn::wprep_fast::channel_scales_u8(got.data(), mn.data(), mx.data(), n, zp);
            ASSERT_LE(done, n);
            // No vector of the host's targets holds more than 16 floats.
            if (std::string(kxn::dispatch::target_name(GetParam())) != "SCALAR") {
                EXPECT_LT(n - done, 16u) << "a whole vector left undone";
            }
            for (std::size_t k = 0; k < done; ++k) {
                const std::int64_t below = (zp - mn[k]) * std::int64_t{127}, above = (mx[k] - zp) * std::int64_t{128};
                const std::int64_t m = std::max(below, above);
                float want = 1.0f;
                if (m > 16256) {
                    // The quotient as a float (exact m over 16256, rounded to nearest), then to 12 bits, ties up.
                    const float q = static_cast<float>(static_cast<double>(m) / 16256.0);
                    int e = 0;
                    const double f = std::frexp(static_cast<double>(q), &e);
                    want = static_cast<float>(std::ldexp(std::floor(f * 4096.0 + 0.5), e - 12));
                }
                if (std::bit_cast<std::uint32_t>(got[k]) != std::bit_cast<std::uint32_t>(want)) {
                    ADD_FAILURE() << "channel " << k << ": extremes " << int{mn[k]} << ", " << int{mx[k]} << " gave "
                                  << got[k] << ", want " << want;
                    break;
                }
            }
            for (std::size_t k = done; k <= n; ++k)
                ASSERT_EQ(got[k], -3.0f) << "channel " << k << " written past the count " << done;
        }
    }
}

TEST(WeightPrepKernels, TransposeAndDecodeMatchTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    const auto tile = random_codes<u8>(g, 32 * 300, 8);
    EXPECT_TRUE(compare(
        3 * 2048 + 1024,
        [&](u8 *d) { kxn::weights_signed_trivial_and_shuffled_transpose_128x32b_flat(d, tile.data() + 7, 2048, 300); },
        [&](u8 *d) {
            kxn::ref::weights_signed_trivial_and_shuffled_transpose_128x32b_flat(d, tile.data() + 7, 2048, 300);
        }));
    for (std::size_t n : {1u, 127u, 128u, 200u, 1000u}) {
        const auto src = random_codes<u8>(g, n, 8);
        EXPECT_TRUE(compare(
            n, [&](u8 *d) { kxn::weights_zigzag_decode(d, src.data(), n); },
            [&](u8 *d) { kxn::ref::weights_zigzag_decode(d, src.data(), n); }));
        // In place.
        std::vector<u8> in_place = src, want(n);
        kxn::weights_zigzag_decode(in_place.data(), in_place.data(), n);
        kxn::ref::weights_zigzag_decode(want.data(), src.data(), n);
        EXPECT_EQ(in_place, want);
    }
}

// --- pinned values ---

// Byte of (tap k, i, o) in Weights_8 for one 32 x 32 channel block.
std::size_t block_byte(std::size_t k, std::uint32_t i, std::uint32_t o) {
    return k * 1024 + (i / 4) * 128 + o * 4 + i % 4;
}

TEST(WeightPrepPinned, ZeroPointAndMultiplierRule) {
    // Code 130 at (0, 0, 5, 7) of a 1x1 32 x 32 filter, zero point 128, multipliers 1.0: weight 2 at its
    // byte, 0 everywhere else.
    std::vector<u8> src(32 * 32, 128);
    src[5 * 32 + 7] = 130;
    const std::vector<std::int32_t> one(32, 65536);
    std::vector<u8> dst(1024, kFill);
    kxn::w2h_rearrange_weights_u8(src.data(), dst.data(), 1, 1, 32, 32, 128, 0, one.data(), 0);
    for (std::size_t b = 0; b < dst.size(); ++b)
        EXPECT_EQ(dst[b], b == block_byte(0, 5, 7) ? 2 : 0) << b;

    // A multiplier of 2.0: differences of 100 and -100 clamp to 127 and -128; 1.0 keeps 100.
    struct Row {
        std::uint8_t code;
        std::int32_t m;
        std::int8_t want;
    };
    const Row rows[] = {{228, 131072, 127}, {28, 131072, -128}, {228, 65536, 100}, {129, 32768, 1}, {127, 32768, 0}};
    for (const Row &r : rows) {
        std::vector<u8> s(32 * 32, 128);
        s[0] = r.code;
        std::vector<std::int32_t> m(32, r.m);
        kxn::w2h_rearrange_weights_u8(s.data(), dst.data(), 1, 1, 32, 32, 128, 0, m.data(), 0);
        EXPECT_EQ(static_cast<std::int8_t>(dst[0]), r.want) << int(r.code) << " x " << r.m;
        kxn::convert_u8_weights_for_conv_fast(s.data(), dst.data(), 32, 32, 128, m.data(), 0);
        EXPECT_EQ(static_cast<std::int8_t>(dst[0]), r.want) << "one pass: " << int(r.code) << " x " << r.m;
    }
    // The one-pass converter: a scale word of 2^16 gives u - z; a difference of 255 with 2^17 gives 127.
    std::vector<u8> s(32 * 32, 0);
    s[0] = 255;
    s[1] = 3;
    std::vector<std::int32_t> m(32, 65536);
    m[0] = 131072;
    kxn::convert_u8_weights_for_conv_fast(s.data(), dst.data(), 32, 32, 0, m.data(), 0);
    EXPECT_EQ(static_cast<std::int8_t>(dst[block_byte(0, 0, 0)]), 127);
    EXPECT_EQ(static_cast<std::int8_t>(dst[block_byte(0, 0, 1)]), 3);
}

// Source codes that name their tap: 10·h + c at every channel pair, unconverted (null multipliers).
std::vector<u8> tap_named(std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t dout) {
    std::vector<u8> src(std::size_t{h} * w * din * dout);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c)
            for (std::size_t k = 0; k < std::size_t{din} * dout; ++k)
                src[(std::size_t{r} * w + c) * din * dout + k] = static_cast<u8>(10 * r + c);
    return src;
}

TEST(WeightPrepPinned, MirroredFoldedAndPhaseTaps) {
    struct Case {
        const char *what;
        std::uint32_t h, w, fold;
        bool stride2;
        std::vector<int> taps; // 10·row + column of each stored tap, in order
    };
    const Case cases[] = {
        {"3 wide, mirrored", 1, 3, 0, false, {2, 1, 0}},
        {"7 wide folded: chunks (6, 5, 4, 3) then (2, 1, 0)",
         2,
         7,
         4,
         false,
         {6, 5, 4, 3, 16, 15, 14, 13, 2, 1, 0, 12, 11, 10}},
        {"5 wide folded as 4 + 1", 1, 5, 4, false, {4, 3, 2, 1, 0}},
        {"5 wide unfolded", 2, 5, 0, false, {4, 3, 2, 1, 0, 14, 13, 12, 11, 10}},
        {"3x3 stride-2 phases 2x2, 2x1, 1x2, 1x1", 3, 3, 0, true, {2, 0, 22, 20, 1, 21, 12, 10, 11}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto src = tap_named(c.h, c.w, 32, 32);
        std::vector<u8> dst(std::size_t{c.h} * c.w * 1024, kFill);
        if (c.stride2)
            kxn::w2h_rearrange_weights_u8_stride2(src.data(), dst.data(), c.h, c.w, 32, 32, 0, 0, nullptr);
        else
            kxn::w2h_rearrange_weights_u8(src.data(), dst.data(), c.h, c.w, 32, 32, 0, 0, nullptr, c.fold);
        for (std::size_t k = 0; k < c.taps.size(); ++k) {
            EXPECT_EQ(dst[block_byte(k, 0, 0)], c.taps[k]) << "tap " << k;
            EXPECT_EQ(dst[block_byte(k, 31, 31)], c.taps[k]) << "tap " << k;
        }
    }
}

TEST(WeightPrepPinned, PaddedChannelsHoldZero) {
    // Din = 20 in Weights_8: input channels 20..31 of the block are weight 0, also with codes far from the
    // zero point; Dout = 20: output channels 20..31 likewise. Unconverted, padding is the zero point.
    std::vector<u8> src(20 * 20, 250);
    const std::vector<std::int32_t> one(32, 65536);
    std::vector<u8> dst(1024, kFill);
    kxn::w2h_rearrange_weights_u8(src.data(), dst.data(), 1, 1, 20, 20, 3, 0, one.data(), 0);
    for (std::uint32_t i = 0; i < 32; ++i)
        for (std::uint32_t o = 0; o < 32; ++o)
            EXPECT_EQ(dst[block_byte(0, i, o)], i < 20 && o < 20 ? 127 : 0) << i << "," << o;
    kxn::w2h_rearrange_weights_u8(src.data(), dst.data(), 1, 1, 20, 20, 3, 0, nullptr, 0);
    EXPECT_EQ(dst[block_byte(0, 25, 3)], 3);
    EXPECT_EQ(dst[block_byte(0, 3, 3)], 250);
}

TEST(WeightPrepPinned, SixteenBitBytePairs) {
    // r = 200, 0x7FFF and 0x0080 (zero point 0, multiplier 1.0) as (low, high) through every 16-bit producer.
    struct Pair {
        u16 code;
        u8 lo, hi;
    };
    const Pair pairs[] = {
        {200, 0xC8, 0x01}, {0x7FFF, 0xFF, 0x7F}, {0x0080, 0x80, 0x01}, {0xFFFF, 0xFF, 0x7F}, {5, 5, 0}};
    for (const Pair &p : pairs) {
        SCOPED_TRACE(std::to_string(p.code));
        const std::vector<std::int32_t> one(32, 65536);
        std::vector<u16> src(4 * 32, 0);
        src[0] = p.code; // (0, 0, 0, 0)
        std::vector<u8> dst(4096, kFill);
        kxn::w2h_rearrange_weights_u16(src.data(), dst.data(), 1, 1, 4, 32, 0, 1, one.data(), 0);
        EXPECT_EQ(dst[0], p.lo);
        EXPECT_EQ(dst[4], p.hi);
        std::fill(dst.begin(), dst.end(), kFill);
        kxn::convert_u16_weights_for_conv1x1_vexa(src.data(), dst.data(), nullptr, 4, 32, 0);
        EXPECT_EQ(dst[0], p.lo);
        EXPECT_EQ(dst[4], p.hi);
        kxn::convert_u16_weights_for_conv1x1_vexa(src.data(), dst.data(), one.data(), 4, 32, 0);
        EXPECT_EQ(dst[0], p.lo);
        EXPECT_EQ(dst[4], p.hi);
        // Folded: a 1x5 filter whose column 4 (stored first) holds the code.
        std::vector<u16> wide(5 * 4 * 32, 0);
        wide[4 * 4 * 32] = p.code;
        kxn::w2h_rearrange_weights_u16(wide.data(), dst.data(), 1, 5, 4, 32, 0, 1, one.data(), 4);
        EXPECT_EQ(dst[0], p.lo);
        EXPECT_EQ(dst[4], p.hi);
    }
}

TEST(WeightPrepPinned, ColumnStatisticsTransposeAndZigzag) {
    // Rows 10, 20, 5 in column 3: minimum 5, maximum 20.
    std::vector<u8> rows(3 * 128, 7);
    rows[3] = 10;
    rows[128 + 3] = 20;
    rows[256 + 3] = 5;
    std::vector<u8> out(256);
    kxn::weights_column_minmax_u8(out.data(), rows.data(), 128, 3, 128);
    EXPECT_EQ(out[3], 5);
    EXPECT_EQ(out[128 + 3], 20);
    EXPECT_EQ(out[4], 7);

    // Source row o holds 128 + o: block q byte ((i mod 32)/4)·128 + o·4 + i mod 4 holds o.
    std::vector<u8> tile(32 * 128);
    for (std::uint32_t o = 0; o < 32; ++o)
        std::fill_n(tile.begin() + o * 128, 128, static_cast<u8>(128 + o));
    tile[0] = 0;
    tile[1] = 255;
    std::vector<u8> blocks(4096, kFill);
    kxn::weights_signed_trivial_and_shuffled_transpose_128x32b_flat(blocks.data(), tile.data(), 1024, 128);
    for (std::uint32_t i = 0; i < 128; ++i)
        for (std::uint32_t o = 0; o < 32; ++o) {
            const int want = o == 0 && i == 0 ? -128 : o == 0 && i == 1 ? 127 : static_cast<int>(o);
            EXPECT_EQ(static_cast<std::int8_t>(blocks[(i / 32) * 1024 + ((i % 32) / 4) * 128 + o * 4 + i % 4]), want);
        }

    const std::vector<u8> codes{0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF};
    std::vector<u8> decoded(6);
    kxn::weights_zigzag_decode(decoded.data(), codes.data(), 6);
    EXPECT_EQ(decoded, (std::vector<u8>{0x00, 0xFF, 0x01, 0xC0, 0x40, 0x80}));
}

// --- every kernel of the family's list against its reference, on every target ---

// The drivers above run on the best target alone; through their dispatched pieces each one is checked here on
// every target too. One call of any kernel of the list: the source bytes and every parameter a line takes.
struct WprepCall {
    const void *src;
    Shape s;
    std::uint32_t zp8, zp16;
    const std::int32_t *mult;
    std::uint8_t packed;
    std::uint32_t fold, first, end, shuffled;
    std::uint32_t columns, rows, stride;     // the column extremes
    std::uint32_t run_rows, runs;            // the column sums
    std::size_t run_stride;                  // the column sums
    std::uint32_t dst_stride, src_stride, n; // the transpose, the decode
};
using i32p = const std::int32_t *;
using U32 = std::uint32_t;
template <class T> void wprep_call(void (*f)(T *, const T *, U32, U32, U32), void *out, const WprepCall &c) {
    f(static_cast<T *>(out), static_cast<const T *>(c.src), c.columns, c.rows, c.stride);
}
void wprep_call(void (*f)(U32 *, const std::int8_t *, U32, U32, std::size_t), void *out, const WprepCall &c) {
    f(static_cast<U32 *>(out), static_cast<const std::int8_t *>(c.src), c.run_rows, c.runs, c.run_stride);
}
void wprep_call(void (*f)(const u8 *, u8 *, U32, U32, U32, U32, U32, std::uint8_t, i32p, U32), void *out,
                const WprepCall &c) {
    f(static_cast<const u8 *>(c.src), static_cast<u8 *>(out), c.s.h, c.s.w, c.s.din, c.s.dout, c.zp8, c.packed, c.mult,
      c.fold);
}
void wprep_call(void (*f)(const u8 *, u8 *, U32, U32, U32, U32, U32, std::uint8_t, i32p), void *out,
                const WprepCall &c) {
    f(static_cast<const u8 *>(c.src), static_cast<u8 *>(out), c.s.h, c.s.w, c.s.din, c.s.dout, c.zp8, c.packed, c.mult);
}
void wprep_call(void (*f)(const u8 *, u8 *, U32, U32, U32, U32, U32, i32p, U32, U32), void *out, const WprepCall &c) {
    f(static_cast<const u8 *>(c.src), static_cast<u8 *>(out), c.s.h, c.s.w, c.s.din, c.s.dout, c.zp8, c.mult, c.first,
      c.end);
}
void wprep_call(void (*f)(const u16 *, u8 *, U32, U32, U32, U32, U32, std::uint8_t, i32p, U32), void *out,
                const WprepCall &c) {
    f(static_cast<const u16 *>(c.src), static_cast<u8 *>(out), c.s.h, c.s.w, c.s.din, c.s.dout, c.zp16, c.packed,
      c.mult, c.fold);
}
void wprep_call(void (*f)(const u16 *, u16 *, U32, U32, U32, U32, std::uint8_t, U32), void *out, const WprepCall &c) {
    f(static_cast<const u16 *>(c.src), static_cast<u16 *>(out), c.s.h, c.s.w, c.s.din, c.s.dout, c.packed, c.fold);
}
void wprep_call(void (*f)(const u16 *, u16 *, U32, U32, U32, U32, std::uint8_t), void *out, const WprepCall &c) {
    f(static_cast<const u16 *>(c.src), static_cast<u16 *>(out), c.s.h, c.s.w, c.s.din, c.s.dout, c.packed);
}
void wprep_call(void (*f)(const u8 *, u8 *, U32, U32, U32, i32p, U32), void *out, const WprepCall &c) {
    f(static_cast<const u8 *>(c.src), static_cast<u8 *>(out), c.s.din, c.s.dout, c.zp8, c.mult, c.shuffled);
}
void wprep_call(void (*f)(const u16 *, u8 *, i32p, U32, U32, U32), void *out, const WprepCall &c) {
    f(static_cast<const u16 *>(c.src), static_cast<u8 *>(out), c.mult, c.s.din, c.s.dout, c.zp16);
}
void wprep_call(void (*f)(u8 *, const u8 *, U32, U32), void *out, const WprepCall &c) {
    f(static_cast<u8 *>(out), static_cast<const u8 *>(c.src), c.dst_stride, c.src_stride);
}
// The word transpose: up to the source stride's words, most counts not a multiple of the vector's four.
void wprep_call(void (*f)(u8 *, const u8 *, U32, std::size_t), void *out, const WprepCall &c) {
    f(static_cast<u8 *>(out), static_cast<const u8 *>(c.src), c.n % (c.src_stride / 4 + 1), c.src_stride);
}
// The row sums: rows of the source stride's codes, as many as the column extremes take.
template <class T>
void wprep_call(void (*f)(U32 *, const T *, std::uint64_t, std::uint64_t), void *out, const WprepCall &c) {
    f(static_cast<U32 *>(out), static_cast<const T *>(c.src), c.rows, c.stride);
}
void wprep_call(void (*f)(u8 *, const u8 *, std::size_t), void *out, const WprepCall &c) {
    f(static_cast<u8 *>(out), static_cast<const u8 *>(c.src), c.n);
}
template <auto F> void wprep_erased(void *out, const WprepCall &c) {
    wprep_call(F, out, c);
}

using ListedWprep = kernel_test::ListedForms<WprepCall>;
const ListedWprep kWpreps[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &wprep_erased<&kxn::name>, &wprep_erased<&kxn::ref::name>},
#include "wprep/wprep_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(WeightPrepList);

// The table of shapes above with random codes, multipliers (or none), zero points, layouts and folds; column
// extremes and sums over rows and strides around a vector; the transpose at source strides around a row; the
// decode at counts around a vector. The output region, large enough for the widest layout of the shape, keeps
// its guard pattern past what a kernel writes in both forms.
TEST_P(WeightPrepList, EveryKernelMatchesItsReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const ListedWprep &k : kWpreps)
        for (int round = 0; round < 48; ++round) {
            WprepCall c{};
            c.s = kShapes[round % std::size(kShapes)];
            const Shape &s = c.s;
            const auto m = random_multipliers(g, 2 * s.dout);
            c.mult = round % 3 == 2 ? nullptr : m.data();
            if (std::string_view(k.name).find("shuffled") != std::string_view::npos ||
                std::string_view(k.name).find("conv1x1") != std::string_view::npos)
                c.mult = m.data(); // these take a table always (the 16-bit one may take none, below)
            if (std::string_view(k.name).find("conv1x1") != std::string_view::npos && round % 4 == 3) c.mult = nullptr;
            c.zp8 = g() % 256;
            c.zp16 = g() % 65536;
            c.packed = static_cast<std::uint8_t>(g() % 2);
            c.fold = g() % 2 ? 4u : 0u;
            c.first = g() % 2 ? 0u : 32u;
            c.end = c.first == 0 ? s.din : (s.din > 64 ? 64u : s.din);
            c.shuffled = s.din % 32 == 0 ? g() % 2 : 0u;
            c.rows = 1 + g() % 256;
            c.columns = 1 + g() % 200;
            c.stride = c.columns + (g() % 2 ? 128u : 0u);
            c.run_rows = g() % 300;
            c.runs = g() % 9;
            c.run_stride = std::size_t{c.run_rows + g() % 25} * 128;
            c.dst_stride = 2048;
            c.src_stride = 128 + g() % 200;
            c.n = g() % 1001;
            std::size_t region = 2 * 256 + 4 * 32 + 4 * 2048 + c.n;
            for (WeightLayout l : {WeightLayout::block, WeightLayout::shuffled, WeightLayout::packed})
                region = std::max(region, kxn::weights_u8_bytes(l, s.h, s.w, s.din, 2 * s.dout));
            for (bool p : {false, true})
                region = std::max(region, 2 * kxn::weights_f16_elements(p, s.h, s.w, s.din, s.dout));
            region = std::max(region, std::size_t{8} * c.dst_stride); // the 8 x 4 x 32 tile's rows
            const std::size_t src_bytes =
                std::max({2 * std::size_t{s.h} * s.w * s.din * s.dout, std::size_t{c.rows} * c.stride * 2,
                          c.run_stride * c.runs + 128, std::size_t{32} * c.src_stride + 7, std::size_t{c.n}});
            const auto src = random_codes<u8>(g, src_bytes, 8);
            c.src = src.data();
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, (region + kSlack) / 4))
                << k.name << " shape " << name_of(s) << (c.mult ? "" : " unconverted") << " packed " << int(c.packed)
                << " fold " << c.fold << " groups " << c.first << ".." << c.end << " shuffled " << c.shuffled
                << " extremes " << c.rows << "x" << c.columns << "/" << c.stride << " sums " << c.run_rows << "x"
                << c.runs << "/" << c.run_stride << " transpose stride " << c.src_stride << " decode " << c.n;
        }
}

// --- the 8 x 4 x 32 transposing kernel against the layout the matrix unit reads ---

// Transposed 1x1 weights as a crouton holds them: positions (y, x) of 4 columns are output channel 4 y + x,
// the channels the inputs; code(o, i) is what the tile holds, written through the crouton's own addressing.
struct TransposedCrouton {
    std::uint32_t din, dout;
    fx::conv::CroutonImage ci;
    TransposedCrouton(std::uint32_t i, std::uint32_t o, u8 fill)
        : din(i), dout(o), ci(fx::conv::make_crouton(o / 4, 4, i, 0, 0, fill)) {}
    u8 &code(std::uint32_t o, std::uint32_t i) { return ci.cell(o / 4, o % 4, i); }
    // The tile of input group g and output group p: 8 rows of one block, 256 bytes apart.
    const u8 *tile(std::uint32_t g, std::uint32_t p) { return &ci.cell(8 * p, 0, 32 * g); }
};

// Edge codes (0, 1, 127, 128, 129, 254, 255) among random ones.
u8 edge_or_random(std::mt19937 &g) {
    constexpr u8 kEdges[] = {0, 1, 127, 128, 129, 254, 255};
    return g() % 3 == 0 ? kEdges[g() % std::size(kEdges)] : static_cast<u8>(g());
}

KERNEL_TARGET_SUITE(WeightPrepTransposeTile);

// Each block row lands at its stride with (o, i) at 4 o + i % 4 as code - 128; the bytes between the rows
// and the other half of every crouton row (a code no tile holds) are left alone.
TEST_P(WeightPrepTransposeTile, EveryWeightLandsWhereTheShuffledBlockKeepsIt) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (std::uint32_t dst_stride : {128u, 256u, 1024u + 32u}) {
        TransposedCrouton t(32, 32, 0x33);
        for (std::uint32_t o = 0; o < 32; ++o)
            for (std::uint32_t i = 0; i < 32; ++i)
                do
                    t.code(o, i) = edge_or_random(g);
                while (t.code(o, i) == 0x33);
        // The all-extreme corners and the two codes either side of the zero point, pinned.
        t.code(0, 0) = 0;
        t.code(31, 31) = 255;
        t.code(5, 7) = 127;
        t.code(7, 5) = 129;
        std::vector<u8> dst(8 * std::size_t{dst_stride} + kSlack, kFill);
        kxn::weights_signed_trivial_and_shuffled_transpose_8x4x32_crt(dst.data(), t.tile(0, 0), dst_stride, 256);
        std::vector<bool> written(dst.size(), false);
        for (std::uint32_t o = 0; o < 32; ++o)
            for (std::uint32_t i = 0; i < 32; ++i) {
                const std::size_t at = std::size_t{i / 4} * dst_stride + 4 * o + i % 4;
                ASSERT_EQ(static_cast<std::int8_t>(dst[at]), int{t.code(o, i)} - 128)
                    << "output " << o << " input " << i << " stride " << dst_stride;
                written[at] = true;
            }
        for (std::size_t b = 0; b < dst.size(); ++b)
            if (!written[b]) {
                ASSERT_EQ(dst[b], kFill) << "byte " << b << " stride " << dst_stride;
            }
        EXPECT_EQ(static_cast<std::int8_t>(dst[0]), -128);
        EXPECT_EQ(static_cast<std::int8_t>(dst[7 * std::size_t{dst_stride} + 127]), 127);
        EXPECT_EQ(static_cast<std::int8_t>(dst[std::size_t{1} * dst_stride + 4 * 5 + 3]), -1);
        EXPECT_EQ(static_cast<std::int8_t>(dst[std::size_t{1} * dst_stride + 4 * 7 + 1]), 1);
    }
}

// A 1x1 convolution of 64 x 64 channels whose shuffled weights are the four tiles' blocks, as the matrix unit's
// 1x1 kernel reads them, equals the convolution model over the transposed codes minus 128; the blocks are
// also the conv model's own placement of those weights.
TEST_P(WeightPrepTransposeTile, TheMatrixUnitReadsTheTilesAsTheirConvolution) {
    support::Rng rng(0x8432, support::Rng::test_name_salt());
    std::mt19937 g = kernel_test::seeded_rng();
    fx::conv::KernelCallSpec s = fx::conv::random_spec(rng, 1, 1, 64, 64, 2, 13, fx::conv::Layout::sb);
    TransposedCrouton t(64, 64, 0x00);
    for (std::uint32_t o = 0; o < 64; ++o)
        for (std::uint32_t i = 0; i < 64; ++i) {
            t.code(o, i) = edge_or_random(g);
            s.filter.at(0, 0, i, o) = static_cast<std::int8_t>(int{t.code(o, i)} - 128);
        }
    std::vector<u8> blocks(4 * 1024, kFill);
    for (std::uint32_t ig = 0; ig < 2; ++ig)
        for (std::uint32_t og = 0; og < 2; ++og)
            kxn::weights_signed_trivial_and_shuffled_transpose_8x4x32_crt(blocks.data() + (2 * ig + og) * 1024,
                                                                          t.tile(ig, og), 128, 256);
    const std::vector<std::int8_t> placed = fx::conv::place_weights(s.filter, fx::conv::Layout::sb);
    ASSERT_EQ(placed.size(), blocks.size());
    EXPECT_EQ(std::memcmp(placed.data(), blocks.data(), blocks.size()), 0);

    // The call is composed over zero weights, so that what it convolves is the tiles' bytes alone.
    fx::conv::KernelCallSpec zero = s;
    std::fill(zero.filter.v.begin(), zero.filter.v.end(), std::int8_t{0});
    fx::conv::KernelCall call(zero);
    ASSERT_EQ(call.weight_bytes, blocks.size());
    std::memcpy(reinterpret_cast<void *>(call.p.weights_addr), blocks.data(), blocks.size());
    ASSERT_EQ(call.run("teml_v73_convbbb1x1deep_stride1"), 0);
    const fx::conv::Image want = fx::conv::model_conv(s.input, s.filter, s.requant, s.out_h, s.out_w);
    EXPECT_TRUE(call.result(s.out_h, s.out_w, 64).v == want.v);
    EXPECT_GT(std::set<u8>(want.v.begin(), want.v.end()).size(), 8u);
}

} // namespace
