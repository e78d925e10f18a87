#include "slice/slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_test_util.h"

// The strided-slice copy against its scalar reference, bit for bit, for each element size, over the
// groupings the fast form chooses between: whole consecutive rows (one run per position), rows of stride
// 1 (of the lengths copied with a fixed size and of others), fixed-stride rows (reversal, repetition, every second and
// third element), other strides, an odd number of rows, single rows and single elements, and negative strides on the
// outer axes. The output buffer is exactly as long as the slice, followed by a guard that must survive; the input is
// exactly as long as its dims. A few rows also pin the result against coordinates written by hand.

namespace {

using kxn::slice::slice5d;

struct Case {
    const char *what;
    slice5d g;
};

// Output dims, input dims, begin, stride.
const Case kCases[] = {
    {"whole rows merge into one run", {{1, 2, 3, 4, 7}, {1, 3, 5, 4, 7}, {0, 1, 1, 0, 0}, {1, 1, 1, 1, 1}}},
    {"depth crop, rows of stride 1", {{1, 1, 3, 5, 6}, {1, 1, 7, 11, 11}, {0, 0, 1, 2, 3}, {1, 1, 2, 2, 1}}},
    // Rows of 32 to 256 bytes, by element size: the fixed-size row copies.
    {"rows of 32 elements", {{1, 2, 3, 3, 32}, {1, 2, 6, 5, 40}, {0, 0, 5, 1, 8}, {1, 1, -2, 1, 1}}},
    {"rows of 64 elements", {{1, 1, 2, 3, 64}, {1, 2, 3, 7, 64 * 3}, {0, 1, 0, 6, 64}, {1, 1, 2, -3, 1}}},
    {"innermost reversal", {{2, 1, 2, 3, 9}, {2, 1, 2, 3, 9}, {0, 0, 0, 0, 8}, {1, 1, 1, 1, -1}}},
    {"innermost repetition", {{1, 1, 2, 4, 5}, {1, 1, 3, 4, 6}, {0, 0, 1, 0, 2}, {1, 1, 1, 1, 0}}},
    {"every second element, odd rows", {{1, 1, 1, 5, 8}, {1, 1, 1, 9, 17}, {0, 0, 0, 0, 1}, {1, 1, 1, 2, 2}}},
    {"every third element, backwards rows", {{1, 2, 1, 3, 4}, {1, 2, 2, 7, 12}, {0, 1, 1, 6, 0}, {1, -1, 1, -2, 3}}},
    {"stride 5", {{1, 1, 2, 2, 3}, {1, 1, 2, 3, 15}, {0, 0, 0, 1, 1}, {1, 1, 1, 1, 5}}},
    {"negative stride -3", {{1, 1, 1, 4, 4}, {1, 1, 1, 4, 13}, {0, 0, 0, 0, 12}, {1, 1, 1, 1, -3}}},
    {"single row, strided", {{2, 1, 3, 1, 5}, {3, 2, 4, 3, 10}, {2, 1, 3, 2, 9}, {-1, 1, -1, 1, -2}}},
    {"single element per row", {{1, 2, 2, 5, 1}, {1, 3, 3, 6, 4}, {0, 2, 0, 1, 3}, {1, -2, 2, 1, 2}}},
    {"zero stride on an outer axis", {{3, 1, 2, 2, 4}, {2, 1, 2, 2, 4}, {1, 0, 0, 0, 0}, {0, 1, 1, 1, 1}}},
    {"rank-5 everything backwards", {{2, 2, 2, 2, 2}, {3, 3, 3, 3, 3}, {2, 2, 2, 2, 2}, {-1, -1, -1, -1, -1}}},
    {"empty output", {{1, 0, 3, 4, 5}, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}}},
};

std::size_t count(const std::int32_t *d) {
    std::size_t n = 1;
    for (int k = 0; k < 5; ++k)
        n *= static_cast<std::size_t>(d[k] < 0 ? 0 : d[k]);
    return n;
}

constexpr std::size_t kGuard = 64;

template <typename T> void check_against_reference(std::mt19937 &rng) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.what) + ", element size " + std::to_string(sizeof(T)));
        ASSERT_TRUE(kxn::slice::stridedslice_window_fits(c.g));
        std::vector<T> in(count(c.g.id));
        for (T &v : in)
            v = static_cast<T>(rng());
        const std::size_t n = count(c.g.od);
        std::vector<T> fast(n + kGuard, T(0x5A)), ref(n + kGuard, T(0x5A));
        EXPECT_EQ(kxn::slice::stridedslice_copy_5d(fast.data(), in.data(), c.g), 0);
        EXPECT_EQ(kxn::slice::ref::stridedslice_copy_5d(ref.data(), in.data(), c.g), 0);
        for (std::size_t i = 0; i < n + kGuard; ++i)
            ASSERT_EQ(fast[i], ref[i]) << "element " << i << (i >= n ? " (guard)" : "");
    }
}

TEST(StridedSliceCopyModel, FastFormEqualsReferenceForEachElementSize) {
    std::mt19937 rng = kernel_test::seeded_rng();
    check_against_reference<std::uint8_t>(rng);
    check_against_reference<std::uint16_t>(rng);
    check_against_reference<std::uint32_t>(rng);
}

KERNEL_TARGET_SUITE(StridedSliceCopy);

// Hand-written coordinates: a 1x1x1x2x4 input of codes 10 .. 17 reversed along its rows, and its first
// row repeated, for both forms.
TEST_P(StridedSliceCopy, ReversalAndRepetitionByHand) {
    const std::vector<std::uint8_t> in{10, 11, 12, 13, 14, 15, 16, 17};
    const slice5d reverse{{1, 1, 1, 2, 4}, {1, 1, 1, 2, 4}, {0, 0, 0, 0, 3}, {1, 1, 1, 1, -1}};
    const slice5d repeat{{1, 1, 1, 3, 4}, {1, 1, 1, 2, 4}, {0, 0, 0, 0, 0}, {1, 1, 1, 0, 1}};
    std::vector<std::uint8_t> out(8), out_ref(8);
    kxn::slice::stridedslice_copy_5d(out.data(), in.data(), reverse);
    kxn::slice::ref::stridedslice_copy_5d(out_ref.data(), in.data(), reverse);
    const std::vector<std::uint8_t> reversed{13, 12, 11, 10, 17, 16, 15, 14};
    EXPECT_EQ(out, reversed);
    EXPECT_EQ(out_ref, reversed);
    std::vector<std::uint8_t> rep(12), rep_ref(12);
    kxn::slice::stridedslice_copy_5d(rep.data(), in.data(), repeat);
    kxn::slice::ref::stridedslice_copy_5d(rep_ref.data(), in.data(), repeat);
    const std::vector<std::uint8_t> repeated{10, 11, 12, 13, 10, 11, 12, 13, 10, 11, 12, 13};
    EXPECT_EQ(rep, repeated);
    EXPECT_EQ(rep_ref, repeated);
}

KERNEL_TARGET_SUITE(SliceBatchRuns);

// The batch runs: whole runs back to back (pitch equal to the run), runs from every other batch, a single
// run, against the byte-by-byte reference with a guard after the output.
TEST_P(SliceBatchRuns, FastFormEqualsReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct Row {
        std::size_t runs, run, pitch;
    };
    const Row rows[] = {{3, 40, 40}, {4, 33, 66}, {1, 1000, 0}, {5, 1, 7}, {0, 10, 10}};
    for (const Row &r : rows) {
        std::vector<std::uint8_t> in(r.runs == 0 ? 1 : (r.runs - 1) * r.pitch + r.run);
        for (auto &b : in)
            b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> fast(r.runs * r.run + kGuard, 0x5A), ref(fast);
        kxn::slice::slice_batch_runs(fast.data(), in.data(), r.runs, r.run, r.pitch);
        kxn::slice::ref::slice_batch_runs(ref.data(), in.data(), r.runs, r.run, r.pitch);
        EXPECT_EQ(fast, ref) << r.runs << " runs of " << r.run << " at pitch " << r.pitch;
    }
}

// The window check: the first and last coordinate of every non-empty axis inside the input.
TEST(StridedSliceCopyModel, WindowCheck) {
    struct Row {
        const char *what;
        slice5d g;
        bool fits;
    };
    const Row rows[] = {
        {"last index", {{1, 1, 1, 1, 3}, {1, 1, 1, 1, 5}, {0, 0, 0, 0, 2}, {1, 1, 1, 1, 1}}, true},
        {"one past the end", {{1, 1, 1, 1, 3}, {1, 1, 1, 1, 5}, {0, 0, 0, 0, 3}, {1, 1, 1, 1, 1}}, false},
        {"backwards below 0", {{1, 1, 1, 1, 3}, {1, 1, 1, 1, 5}, {0, 0, 0, 0, 1}, {1, 1, 1, 1, -1}}, false},
        {"negative begin", {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 5}, {0, 0, 0, -1, 0}, {1, 1, 1, 1, 1}}, false},
        {"stride overshoots", {{1, 1, 2, 1, 1}, {1, 1, 4, 1, 1}, {0, 0, 0, 0, 0}, {1, 1, 4, 1, 1}}, false},
        {"huge stride does not wrap",
         {{1, 1, 3, 1, 1}, {1, 1, 4, 1, 1}, {0, 0, 0, 0, 0}, {1, 1, 0x7FFFFFFF, 1, 1}},
         false},
        {"empty output reads nothing", {{1, 1, 0, 1, 1}, {1, 1, 4, 1, 1}, {0, 0, 9, 0, 0}, {1, 1, 1, 1, 1}}, true},
        {"zero stride at the last index", {{1, 1, 5, 1, 1}, {1, 1, 4, 1, 1}, {0, 0, 3, 0, 0}, {1, 1, 0, 1, 1}}, true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(kxn::slice::stridedslice_window_fits(r.g), r.fits) << r.what;
}

// --- every kernel of the family's list against its reference, on every target ---

// One call of any kernel of the list: the input bytes and either a strided geometry or the batch runs.
struct SliceCall {
    const void *in;
    slice5d g;
    std::size_t runs, run, pitch;
};
template <class T> void slice_call(int (*f)(T *, const T *, const slice5d &), void *out, const SliceCall &c) {
    f(static_cast<T *>(out), static_cast<const T *>(c.in), c.g);
}
void slice_call(void (*f)(std::uint8_t *, const std::uint8_t *, std::size_t, std::size_t, std::size_t), void *out,
                const SliceCall &c) {
    f(static_cast<std::uint8_t *>(out), static_cast<const std::uint8_t *>(c.in), c.runs, c.run, c.pitch);
}
template <auto F> void slice_erased(void *out, const SliceCall &c) {
    slice_call(F, out, c);
}
struct ListedSlice {
    const char *name;
    std::size_t element;
    bool runs;
    void (*fast)(void *, const SliceCall &);
    void (*ref)(void *, const SliceCall &);
};
// The strided copy is one name for three element sizes: each line picks its overload by its own signature.
const ListedSlice kSlices[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, sizeof(KXN_KERNEL_OUT types), std::string_view(#name) == "slice_batch_runs",                               \
     &slice_erased<static_cast<ret(*) params>(&kxn::slice::name)>,                                                     \
     &slice_erased<static_cast<ret(*) params>(&kxn::slice::ref::name)>},
#include "slice/slice_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(SliceList);

// A random window that fits an input of random dims: strides from -3 to 3 on every axis, rows that end inside
// a vector, on its edge and past it, now and then an empty output.
slice5d random_window(std::mt19937 &rng) {
    slice5d g{};
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int k = 0; k < 5; ++k) {
        g.id[k] = k == 4 ? any(1, 300) : any(1, 4);
        g.s[k] = any(-3, 3);
        const int most = g.s[k] == 0 ? 4 : (g.id[k] - 1) / std::abs(g.s[k]) + 1;
        g.od[k] = k == 4 && g.s[k] == 1 ? std::min(most, any(1, 300)) : any(1, std::min(most, k == 4 ? 300 : 4));
        const int span = (g.od[k] - 1) * std::abs(g.s[k]);
        g.b[k] = g.s[k] < 0 ? any(span, g.id[k] - 1) : any(0, g.id[k] - 1 - (g.s[k] > 0 ? span : 0));
    }
    if (rng() % 16 == 0) g.od[rng() % 5] = 0;
    return g;
}

TEST_P(SliceList, EveryKernelMatchesItsReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const ListedSlice &k : kSlices)
        for (int round = 0; round < 300; ++round) {
            SliceCall c{};
            std::size_t out_bytes = 0, in_bytes = 0;
            if (k.runs) {
                c.runs = rng() % 6;
                c.run = rng() % 4 == 0 ? rng() % 8 : rng() % 300;
                c.pitch = c.runs <= 1 && rng() % 2 ? 0 : c.run + rng() % 70;
                out_bytes = c.runs * c.run;
                in_bytes = c.runs == 0 ? 1 : (c.runs - 1) * c.pitch + c.run;
            } else {
                c.g = random_window(rng);
                ASSERT_TRUE(kxn::slice::stridedslice_window_fits(c.g));
                out_bytes = count(c.g.od) * k.element;
                in_bytes = count(c.g.id) * k.element;
            }
            std::vector<std::uint8_t> in(in_bytes);
            for (auto &b : in)
                b = static_cast<std::uint8_t>(rng());
            c.in = in.data();
            const slice5d &g = c.g;
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, (out_bytes + 3) / 4 + kGuard))
                << k.name << " element " << k.element << " runs " << c.runs << " of " << c.run << " at " << c.pitch
                << " out " << g.od[0] << "x" << g.od[1] << "x" << g.od[2] << "x" << g.od[3] << "x" << g.od[4] << " in "
                << g.id[0] << "x" << g.id[1] << "x" << g.id[2] << "x" << g.id[3] << "x" << g.id[4] << " begin "
                << g.b[0] << "," << g.b[1] << "," << g.b[2] << "," << g.b[3] << "," << g.b[4] << " stride " << g.s[0]
                << "," << g.s[1] << "," << g.s[2] << "," << g.s[3] << "," << g.s[4];
        }
}

} // namespace
