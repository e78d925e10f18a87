// The detection kernels against plain loops written here and against their scalar references: the prefix
// sum over lengths around the 32-word block (nothing past n read or written, sums that wrap), the descending
// counting sort against a stable sort by the byte (equal bytes in input order), the depth arg-max and the box
// decoding (nothing past the last row or box read).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "argmax/argmax.h"
#include "detection/detection.h"
#include "kernel_test_util.h"

namespace {

KERNEL_TARGET_SUITE(DetectionKernels);

constexpr std::int32_t kUntouched = 0x5A5A5A5A;

using kernel_test::PageEnd;

TEST_P(DetectionKernels, PrefixSumEqualsARunningSum) {
    auto rng = kernel_test::seeded_rng();
    for (std::int32_t n : {0, 1, 5, 31, 32, 33, 63, 64, 65, 257, 1000}) {
        std::vector<std::int32_t> words(static_cast<std::size_t>(n) + 40, kUntouched);
        for (std::int32_t i = 0; i < n; ++i)
            words[i] = static_cast<std::int32_t>(rng());
        std::vector<std::int32_t> want = words, ref = words;
        std::int64_t run = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            run += words[i];
            want[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(run)));
        }
        vexa_prefix_sum_words(words.data(), n);
        kxn::ref::vexa_prefix_sum_words(ref.data(), n);
        EXPECT_EQ(words, want) << "n " << n;
        EXPECT_EQ(ref, want) << "n " << n;
    }
}

TEST_P(DetectionKernels, CountingSortIsAStableDescendingSortOfTheByte) {
    auto rng = kernel_test::seeded_rng();
    // Lists from 1024 items on are sorted in four parts: lengths around the parts' boundaries.
    for (std::uint32_t shift : {0u, 8u, 24u})
        for (std::int32_t n : {0, 1, 2, 33, 500, 1023, 1024, 1025, 1026, 1027, 4000}) {
            std::vector<std::uint32_t> items(static_cast<std::size_t>(n));
            // Few distinct bytes, so that runs of equal ones show the order they keep; the other bits are
            // the input position, which the stable order must keep ascending within a run.
            for (std::int32_t i = 0; i < n; ++i) {
                const std::uint32_t byte = (rng() % 7) * 40u;
                const std::uint32_t pos = static_cast<std::uint32_t>(i) & 0xFFu;
                items[i] = (byte << shift) | (shift == 0 ? (pos << 8) : pos);
            }
            std::vector<std::uint32_t> want = items;
            std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
                return ((a >> shift) & 0xFFu) > ((b >> shift) & 0xFFu);
            });
            std::vector<std::uint32_t> got(items.size() + 8, 0xA5A5A5A5u), ref = got;
            counting_sort_bytes_desc(got.data(), items.data(), n, shift);
            kxn::ref::counting_sort_bytes_desc(ref.data(), items.data(), n, shift);
            want.resize(got.size(), 0xA5A5A5A5u);
            EXPECT_EQ(got, want) << "n " << n << " shift " << shift;
            EXPECT_EQ(ref, want) << "n " << n << " shift " << shift;
        }
}

// The prefix sum reads no word at or past n (the words end where an inaccessible page begins).
TEST_P(DetectionKernels, PrefixSumReadsNothingPastN) {
    PageEnd mem;
    ASSERT_TRUE(mem.ok());
    auto rng = kernel_test::seeded_rng();
    for (std::int32_t n : {1, 7, 31, 33, 257}) {
        std::vector<std::int32_t> words(static_cast<std::size_t>(n));
        for (auto &w : words)
            w = static_cast<std::int32_t>(rng() % 1000);
        std::vector<std::int32_t> want = words;
        kxn::ref::vexa_prefix_sum_words(want.data(), n);
        std::int32_t *at = mem.place(words);
        vexa_prefix_sum_words(at, n);
        EXPECT_EQ(std::vector<std::int32_t>(at, at + n), want) << "n " << n;
    }
}

// Both depth arg-max kernels read no value past the last row's window (placed at the end of the memory), for
// windows shorter and longer than a vector and rows closer than a vector.
TEST_P(DetectionKernels, DepthArgMaxReadsNothingPastTheLastRow) {
    PageEnd mem;
    ASSERT_TRUE(mem.ok());
    auto rng = kernel_test::seeded_rng();
    struct Shape {
        std::int32_t rows, stride, start, count;
    };
    for (const Shape &sh : {Shape{9, 3, 1, 2}, Shape{5, 40, 3, 37}, Shape{3, 300, 0, 300}, Shape{17, 1, 0, 1}})
        for (std::int32_t is_max : {0, 1}) {
            const auto n = static_cast<std::size_t>((sh.rows - 1) * sh.stride + sh.start + sh.count);
            std::vector<std::uint8_t> b(n);
            std::vector<std::uint16_t> h(n);
            for (std::size_t i = 0; i < n; ++i) {
                b[i] = static_cast<std::uint8_t>(rng() % 5);
                h[i] = static_cast<std::uint16_t>((rng() % 5) * 1000);
            }
            std::vector<std::int32_t> got(static_cast<std::size_t>(sh.rows)), want = got;
            vexa_find_max_and_index_in_depth_b(got.data(), mem.place(b), sh.rows, sh.stride, sh.start, sh.count, is_max,
                                               1);
            kxn::ref::vexa_find_max_and_index_in_depth_b(want.data(), b.data(), sh.rows, sh.stride, sh.start, sh.count,
                                                         is_max, 1);
            EXPECT_EQ(got, want) << "8-bit, " << sh.rows << " rows of " << sh.count;
            vexa_find_max_and_index_in_depth_h(got.data(), mem.place(h), sh.rows, sh.stride, sh.start, sh.count, is_max,
                                               1);
            kxn::ref::vexa_find_max_and_index_in_depth_h(want.data(), h.data(), sh.rows, sh.stride, sh.start, sh.count,
                                                         is_max, 1);
            EXPECT_EQ(got, want) << "16-bit, " << sh.rows << " rows of " << sh.count;
        }
}

// A 16-bit row longer than its index field: the reference's reduction over (key, start + j mod 2^16), which
// the kernel must give too, equal extremes far apart included.
TEST_P(DetectionKernels, DepthArgMaxOfHalfwordsPastTheIndexField) {
    auto rng = kernel_test::seeded_rng();
    const std::int32_t count = 70000, start = 9;
    std::vector<std::uint16_t> in(static_cast<std::size_t>(2 * count + start));
    for (auto &v : in)
        v = static_cast<std::uint16_t>(rng() % 60000);
    for (std::size_t at : {std::size_t{100}, std::size_t{65600}, std::size_t{count + 5}, std::size_t{count + 65530}})
        in[start + at] = 60001; // row 0: at 100 and 65600; row 1 (from count): at 5 and 65530
    for (std::int32_t is_max : {0, 1}) {
        std::vector<std::int32_t> got(2), want(2);
        vexa_find_max_and_index_in_depth_h(got.data(), in.data(), 2, count, start, count, is_max, 1);
        kxn::ref::vexa_find_max_and_index_in_depth_h(want.data(), in.data(), 2, count, start, count, is_max, 1);
        EXPECT_EQ(got, want) << "max " << is_max;
    }
}

// The 16-bit depth arg-max of the fast score select: the largest (or smallest) value of each row with the
// smallest index among equals, packed (value << 16) | index or the index alone; a row of no values answers
// value 0 (maximum) or 65535 (minimum) with index 65535.
TEST_P(DetectionKernels, DepthArgMaxOfHalfwordsTakesTheFirstExtreme) {
    auto rng = kernel_test::seeded_rng();
    for (std::int32_t count : {-1, 0, 1, 5, 64, 65, 200})
        for (std::int32_t is_max : {0, 1})
            for (std::int32_t pack : {0, 1}) {
                const std::int32_t rows = 7, stride = std::max(count, 0) + 3, start = 2;
                std::vector<std::uint16_t> in(static_cast<std::size_t>(rows * stride + start + 8));
                for (auto &v : in) // few distinct values, so that extremes repeat within a row
                    v = static_cast<std::uint16_t>((rng() % 4) * 0x5555u);
                std::vector<std::int32_t> got(rows + 4, kUntouched), ref = got, want = got;
                for (std::int32_t r = 0; r < rows; ++r) {
                    std::uint32_t best = is_max ? 0 : 0xFFFF, at = 0xFFFF;
                    for (std::int32_t j = 0; j < count; ++j) {
                        const std::uint32_t v = in[static_cast<std::size_t>(r * stride + start + j)];
                        if (at == 0xFFFF || (is_max ? v > best : v < best)) {
                            best = v;
                            at = static_cast<std::uint32_t>(start + j);
                        }
                    }
                    want[r] = static_cast<std::int32_t>(at | (pack ? best << 16 : 0u));
                }
                vexa_find_max_and_index_in_depth_h(got.data(), in.data(), rows, stride, start, count, is_max, pack);
                kxn::ref::vexa_find_max_and_index_in_depth_h(ref.data(), in.data(), rows, stride, start, count, is_max,
                                                             pack);
                EXPECT_EQ(got, want) << "count " << count << " max " << is_max << " pack " << pack;
                EXPECT_EQ(ref, want) << "count " << count << " max " << is_max << " pack " << pack;
            }
}

// E(x) ~ exp(x) / 2 written again from its steps, in 64-bit integers: the test's own model of the bit
// construction.
float exp_half_model(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const std::int64_t m = (bits & 0x7FFFFF) | 0x800000;
    const std::int64_t e = (bits >> 23) & 0xFF;
    const std::int64_t p = (m * 0x5C551D80LL + (1LL << 30)) / (1LL << 31);
    std::int64_t y;
    const std::int64_t k = std::min<std::int64_t>(126 - e, 31);
    if (k >= 0)
        y = p / (1LL << k);
    else
        y = -k >= 32 ? 0 : (p * (1LL << -k)) & 0xFFFFFFFF;
    const std::int64_t b = ((bits >> 31) ? 0x3F800000LL - y : 0x3F800000LL + y) & 0xFFFFFFFF;
    const std::int64_t f = (b / 128) % 65536;
    const std::int64_t t1 = 0x1CF480 + (f * 0x4FD) / 128;
    const std::int64_t t2 = ((t1 * f) >> 16) - 0x26F0A0;
    const std::int64_t c = ((t2 * f) >> 16) - 0x272;
    const auto r = static_cast<std::uint32_t>((b + c - 0x800000) & 0xFFFFFFFF);
    float v;
    std::memcpy(&v, &r, 4);
    return v;
}

TEST_P(DetectionKernels, DecodeEqualsTheModelAndLeavesTheTail) {
    auto rng = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> u(-8.0f, 8.0f), pos(1.0f, 50.0f);
    for (std::int32_t n : {0, 1, 16, 17, 33}) {
        std::vector<float> enc(4 * n), anc(4 * n);
        for (auto &v : enc)
            v = u(rng);
        for (std::int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k)
                anc[4 * i + k] = k < 2 ? u(rng) * 10.0f : pos(rng);
        const float recip[4] = {1.0f / 10.0f, 1.0f / 10.0f, 1.0f / 5.0f, 1.0f / 5.0f};
        std::vector<float> got(4 * n + 8, 1234.5f), ref = got, want = got;
        for (std::int32_t i = 0; i < n; ++i) {
            const float *e = &enc[4 * i], *a = &anc[4 * i];
            const float x0 = e[0] * recip[0], x1 = e[1] * recip[1];
            const float c0 = a[0] + x0 * a[2], c1 = a[1] + x1 * a[3];
            const float h0 = exp_half_model(e[2] * recip[2]) * a[2], h1 = exp_half_model(e[3] * recip[3]) * a[3];
            want[4 * i] = c0 - h0;
            want[4 * i + 1] = c1 - h1;
            want[4 * i + 2] = c0 + h0;
            want[4 * i + 3] = c1 + h1;
        }
        decode_center_size_boxes_vexa(got.data(), enc.data(), anc.data(), recip, n);
        kxn::ref::decode_center_size_boxes_vexa(ref.data(), enc.data(), anc.data(), recip, n);
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                << "n " << n << " at " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(ref[i]), std::bit_cast<std::uint32_t>(want[i]))
                << "n " << n << " at " << i;
        }
    }
}

// Any float pattern as an encoding (NaN, infinities, zeros, subnormals, exponents far past the range of E)
// against the reference bit for bit; and the last partial group of boxes read from the end of the memory.
TEST_P(DetectionKernels, DecodeEqualsTheReferenceForEveryPatternAndReadsOnlyNBoxes) {
    PageEnd mem;
    ASSERT_TRUE(mem.ok());
    auto rng = kernel_test::seeded_rng();
    for (std::int32_t n : {1, 2, 3, 5, 17, 100}) {
        std::vector<float> enc(4 * n), anc(4 * n);
        for (auto &v : enc) {
            const std::uint32_t pick = rng() % 8;
            const std::uint32_t bits = pick == 0   ? 0x7FC00000u + rng() % 4
                                       : pick == 1 ? 0x7F800000u | (rng() & 0x80000000u)
                                       : pick == 2 ? rng() & 0x807FFFFFu
                                                   : static_cast<std::uint32_t>(rng());
            v = std::bit_cast<float>(bits);
        }
        for (auto &v : anc)
            v = static_cast<float>(static_cast<std::int32_t>(rng() % 2000) - 1000) / 16.0f;
        const float recip[4] = {0.1f, 0.25f, 0.2f, 1.0f};
        std::vector<float> got(4 * n), want(4 * n);
        decode_center_size_boxes_vexa(got.data(), mem.place(enc), anc.data(), recip, n);
        kxn::ref::decode_center_size_boxes_vexa(want.data(), enc.data(), anc.data(), recip, n);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                << "n " << n << " at " << i << " encoding " << enc[i];
        decode_center_size_boxes_vexa(got.data(), enc.data(), mem.place(anc), recip, n);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << "n " << n;
    }
}

TEST_P(DetectionKernels, DecodeOfAZeroEncodingAndTheExponentialsError) {
    const float enc[4] = {0, 0, 0, 0}, anc[4] = {10, 20, 4, 8}, one[4] = {1, 1, 1, 1};
    float out[4];
    decode_center_size_boxes_vexa(out, enc, anc, one, 1);
    const float want[4] = {8, 16, 12, 24};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], want[k], 1e-3) << k;
    EXPECT_NEAR(exp_half_model(0.0f), 0.49998, 2e-5);
    // Scales (10, 10, 5, 5), encodings (10, -10, 0, 0), anchor (0, 0, 2, 2): centers (2, -2).
    const float enc2[4] = {10, -10, 0, 0}, anc2[4] = {0, 0, 2, 2}, recip2[4] = {0.1f, 0.1f, 0.2f, 0.2f};
    decode_center_size_boxes_vexa(out, enc2, anc2, recip2, 1);
    const float want2[4] = {1, -3, 3, -1};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], want2[k], 1e-3) << k;
    for (float x = -8.0f; x <= 8.0f; x += 0.0625f)
        EXPECT_NEAR(exp_half_model(x) / (std::exp(static_cast<double>(x)) / 2), 1.0, 2e-4) << x;
}

} // namespace
