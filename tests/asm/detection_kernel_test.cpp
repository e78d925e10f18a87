// The detection kernels against plain loops written here and against their scalar references: the prefix
// sum over lengths around the 32-word block (nothing past n written, sums that wrap), and the descending
// counting sort against a stable sort by the byte (equal bytes in input order).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "argmax/argmax.h"
#include "detection/detection.h"
#include "kernel_test_util.h"

namespace {

KERNEL_TARGET_SUITE(DetectionKernels);

constexpr std::int32_t kUntouched = 0x5A5A5A5A;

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
    for (std::uint32_t shift : {0u, 8u, 24u})
        for (std::int32_t n : {0, 1, 2, 33, 500, 4000}) {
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

} // namespace
