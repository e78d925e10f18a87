// The flat 8-bit bilinear slice kernels against their scalar references on every compiled target: the
// upscale by 4 also against the fixed-ratio model of the coordinate convention, and the table-driven kernel
// against the float bilinear value at its tables' coordinates; neither writes a byte past its output rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "models/resize_model.h"
#include "resize/resize_flat.h"
#include "support/resize_slices.h"

namespace {

using kernel_test::seeded_rng;

// Spare bytes after each output, filled with 0xA5 before the call; a kernel that runs past its
// last row changes one of them and the test sees it.
constexpr std::size_t kGuard = 256;

// Draws int and narrows, because std::uniform_int_distribution is not defined for 8-bit types.
std::vector<std::uint8_t> random_bytes(std::mt19937 &rng, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto &x : v)
        x = std::uint8_t(std::uniform_int_distribution<int>(0, 255)(rng));
    return v;
}

// Declares the fixture that the TEST_P bodies below name, so it has to come before them.
KERNEL_TARGET_SUITE(ResizeFlatKernels);

TEST_P(ResizeFlatKernels, UpscaleBy4EqualsItsReferenceAndTheModel) {
    std::mt19937 rng = seeded_rng();
    // Both ends are inclusive, so callers must keep lo <= hi.
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    // Cycled by round % 4, so the 24 rounds give each depth six times.
    const std::uint32_t depths[] = {40, 3, 4, 32};
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t b = any(1, 3), h = any(1, 9), w = any(1, 9), d = depths[round % 4];
        // The ranges overshoot on purpose: ho and wo may pass four times the input by 2, and start
        // may lie past the last row. With h = 1, ho reaches 6 and start reaches 2, so the clamp to
        // the last row and column is exercised as well as the blends.
        const std::uint32_t ho = any(1, 4 * h + 2), wo = any(1, 4 * w + 2), start = any(0, h + 1);
        const std::vector<std::uint8_t> in = random_bytes(rng, std::size_t(b) * h * w * d);
        const std::size_t n = std::size_t(b) * ho * wo * d;
        // Equal fills let one vector comparison cover the output and the guard together.
        std::vector<std::uint8_t> fast(n + kGuard, 0xA5), ref(n + kGuard, 0xA5);
        resizebilin_b_x4_flat(fast.data(), in.data(), b, ho, wo, h, w, d, start);
        kxn::ref::resizebilin_b_x4_flat(ref.data(), in.data(), b, ho, wo, h, w, d, start);
        ASSERT_EQ(fast, ref);
        const fx::resize::FixedTerms t{0, 2};
        for (std::uint32_t ib = 0; ib < b; ++ib)
            for (std::uint32_t y = 0; y < ho; ++y)
                for (std::uint32_t x = 0; x < wo; ++x)
                    for (std::uint32_t ch = 0; ch < d; ++ch) {
                        // The reader passed to the model does no clamping of its own: r and c must
                        // already lie inside the h x w input when the model asks for a pixel.
                        const std::uint32_t want =
                            fx::resize::fixed_ratio_value(t, start, 0, y, x, h, w, [&](std::int64_t r, std::int64_t c) {
                                return std::int64_t(in[((std::size_t(ib) * h + r) * w + c) * d + ch]);
                            });
                        // The byte is compared with a 32-bit value, so a model result above 255
                        // would fail here instead of wrapping.
                        ASSERT_EQ(fast[((std::size_t(ib) * ho + y) * wo + x) * d + ch], want) << y << "," << x;
                    }
        // Needed besides the comparison with the reference, which would still pass if both kernels
        // overran with the same bytes.
        for (std::size_t k = n; k < n + kGuard; ++k)
            ASSERT_EQ(fast[k], 0xA5) << "past the output at " << k - n;
    }
}

TEST_P(ResizeFlatKernels, UpscaleBy4NamedCases) {
    // 0 and 255 side by side: the first four columns 0, 64, 128, 191.
    const std::vector<std::uint8_t> in = {0, 255};
    // Output x reads the source at x / 4: 255 * 0.25 = 63.75 gives 64, 127.5 gives 128 and 191.25
    // gives 191. From x = 4 on the source stays at the last column, hence the four 255s.
    std::vector<std::uint8_t> out(8 * 1 + kGuard, 0xA5);
    resizebilin_b_x4_flat(out.data(), in.data(), 1, 1, 8, 1, 2, 1, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<std::uint8_t>{0, 64, 128, 191, 255, 255, 255, 255}));
    // One pixel of 3 channels: 4 x 4 copies.
    const std::vector<std::uint8_t> px = {7, 200, 31};
    std::vector<std::uint8_t> o(4 * 4 * 3 + kGuard, 0xA5);
    resizebilin_b_x4_flat(o.data(), px.data(), 1, 4, 4, 1, 1, 3, 0);
    // Channels are interleaved innermost, so byte k belongs to channel k % 3 of whichever copy it
    // falls in.
    for (std::size_t k = 0; k < 48; ++k)
        EXPECT_EQ(o[k], px[k % 3]) << k;
    EXPECT_EQ(o[48], 0xA5);
}

// Tables of a real mapping (any ratio, both flags, a slice of the whole axis); in place and with a separate
// scratch the rows are the same, for one batch and two.
TEST_P(ResizeFlatKernels, TablesEqualTheirReferenceAndTheBilinearValue) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t b = round % 2 + 1, h = any(1, 12), w = any(1, 12), d = round % 3 == 0 ? 4 : any(1, 40);
        const std::uint32_t full_ho = any(1, 30), wo = any(1, 30);
        // Rounds cycle through neither flag, align, half, neither; the two are never set together.
        const bool align = round % 4 == 1, half = round % 4 == 2;
        const fx::resize::AxisMap hm = fx::resize::axis_map(h, full_ho, align, half);
        const fx::resize::AxisMap wm = fx::resize::axis_map(w, wo, align, half);
        // Keeps first + ho <= full_ho with at least one row: for full_ho = 10 and first = 7, ho is
        // 1 to 3.
        const std::uint32_t first = any(0, full_ho - 1), ho = any(1, full_ho - first);
        const fx::resize::FlatTable ht = fx::resize::flat_table(hm, first, ho, false, first);
        const fx::resize::FlatTable wt = fx::resize::flat_table(wm, 0, wo, true);
        const std::vector<std::uint8_t> in = random_bytes(rng, std::size_t(b) * h * w * d);
        const std::size_t n = std::size_t(b) * ho * wo * d;
        // The tables are read as halfwords: the weights start at halfword 0 and the positions at
        // halfword 2 * n, which is why the call passes both hw and hw + 2 * ht.n.
        const auto *hw = reinterpret_cast<const std::uint16_t *>(ht.words.data());
        const auto *ww = reinterpret_cast<const std::uint16_t *>(wt.words.data());
        // Coordinates carry 32 fraction bits, so the shift takes the floor. A coordinate of -0.25
        // gives -1, which the max brings back to row 0.
        const std::int32_t first_row = std::int32_t(std::max<std::int64_t>(hm.at(first) >> 32, 0));
        const std::int32_t entry = std::int32_t(first);
        auto call = [&](bool fast, bool in_place) {
            // The fills differ so that stale scratch bytes cannot pass for untouched output.
            std::vector<std::uint8_t> out(n + kGuard, 0xA5), scratch(n + kGuard, 0x5A);
            std::uint8_t *s = in_place ? out.data() : scratch.data();
            (fast ? resizebilin_b_general_flat
                  : kxn::ref::resizebilin_b_general_flat)(out.data(), s, in.data(), b, ho, wo, h, w, d, 0, entry,
                                                          first_row, hw + 2 * ht.n, ww + 2 * wt.n, hw, ww, 0);
            return out;
        };
        // This result is the common side of the three comparisons that follow, so all four calls
        // agree and the value check below needs to look at this one only.
        const std::vector<std::uint8_t> fast = call(true, false);
        ASSERT_EQ(fast, call(false, false));
        ASSERT_EQ(fast, call(true, true));
        ASSERT_EQ(fast, call(false, true));
        for (std::uint32_t ib = 0; ib < b; ++ib)
            for (std::uint32_t y = 0; y < ho; ++y)
                for (std::uint32_t x = 0; x < wo; ++x)
                    for (std::uint32_t ch = 0; ch < d; ++ch) {
                        // Splits a coordinate into two neighbouring indices and the fraction
                        // between them. With m = 4, 1.25 gives 1, 2 and 0.25, while 3.5 clamps to
                        // 3, 3 and 0. The clamp comes before the conversion because a negative
                        // double has no defined unsigned value.
                        auto at = [](std::int64_t coord, std::uint32_t m, std::uint32_t &i0, std::uint32_t &i1) {
                            const double v = std::clamp(double(coord) / 4294967296.0, 0.0, double(m - 1));
                            i0 = std::uint32_t(v);
                            i1 = std::min(i0 + 1, m - 1);
                            return v - i0;
                        };
                        std::uint32_t r0, r1, c0, c1;
                        // Row y of the slice is row first + y of the whole axis; columns are not
                        // sliced, so x is used directly.
                        const double fy = at(hm.at(first + y), h, r0, r1), fxx = at(wm.at(x), w, c0, c1);
                        auto p = [&](std::uint32_t r, std::uint32_t c) {
                            return double(in[((std::size_t(ib) * h + r) * w + c) * d + ch]);
                        };
                        const double top = p(r0, c0) + fxx * (p(r0, c1) - p(r0, c0));
                        const double bottom = p(r1, c0) + fxx * (p(r1, c1) - p(r1, c0));
                        const double want = top + fy * (bottom - top);
                        // One step of slack covers the kernel's rounding to bytes and 16-bit
                        // weights; the exact bytes are already held by the reference.
                        ASSERT_LE(std::fabs(fast[((std::size_t(ib) * ho + y) * wo + x) * d + ch] - want), 1.0)
                            << y << "," << x << "," << ch;
                    }
        for (std::size_t k = n; k < n + kGuard; ++k)
            ASSERT_EQ(fast[k], 0xA5);
    }
}

// Rows short enough for the kernel's row of vertical blends and rows longer than it (each pixel blended on
// its own) give the reference's bytes: with a real mapping's tables, with any weights up to 0x8000 (0 and
// 0x8000 themselves among them, where the kernel's 16-bit products swap the pixels), and with weights past
// 0x8000 (negative and saturated vertical blends, wrapping horizontal sums) and gather positions past the
// last column.
TEST_P(ResizeFlatKernels, TablesEqualTheirReferenceOnShortAndLongRows) {
    std::mt19937 rng = seeded_rng();
    enum class Tables { mapping, bounded, wild };
    struct Case {
        std::uint32_t h, w, d, ho, wo;
        Tables tables;
    };
    const Case cases[] = {{6, 48, 32, 9, 80, Tables::mapping}, {5, 140, 130, 7, 23, Tables::mapping},
                          {6, 48, 64, 9, 80, Tables::bounded}, {4, 40, 70, 9, 61, Tables::bounded},
                          {6, 48, 32, 9, 80, Tables::wild},    {5, 140, 130, 7, 23, Tables::wild}};
    for (const Case &c : cases) {
        // Traces the input row length in bytes, such as 48 * 32 = 1536.
        SCOPED_TRACE(c.w * c.d);
        const fx::resize::AxisMap hm = fx::resize::axis_map(c.h, c.ho, false, true);
        const fx::resize::AxisMap wm = fx::resize::axis_map(c.w, c.wo, false, true);
        fx::resize::FlatTable ht = fx::resize::flat_table(hm, 0, c.ho, false, 0);
        fx::resize::FlatTable wt = fx::resize::flat_table(wm, 0, c.wo, true);
        // Writable views into the tables' own storage: the weights are overwritten in place, so
        // words must not be resized while hw and ww are in use.
        auto *hw = reinterpret_cast<std::uint16_t *>(ht.words.data());
        auto *ww = reinterpret_cast<std::uint16_t *>(wt.words.data());
        if (c.tables == Tables::bounded) {
            const std::uint16_t ends[] = {0, 0x8000, 1, 0x7FFF};
            // The modulus 0x8001 keeps 0x8000 itself among the random weights. Rows 0, 3 and 6
            // take 0, 0x7FFF and 1 from ends.
            for (std::uint32_t k = 0; k < c.ho; ++k)
                hw[k] = k % 3 == 0 ? ends[k % 4] : static_cast<std::uint16_t>(rng() % 0x8001);
            // Dividing by 3 first walks ends in order: columns 0, 3, 6 and 9 take 0, 0x8000, 1 and
            // 0x7FFF.
            for (std::uint32_t k = 0; k < c.wo; ++k)
                ww[k] = k % 3 == 0 ? ends[(k / 3) % 4] : static_cast<std::uint16_t>(rng() % 0x8001);
        }
        if (c.tables == Tables::wild) {
            for (std::uint32_t k = 0; k < ht.n; ++k)
                hw[k] = static_cast<std::uint16_t>(rng());
            for (std::uint32_t k = 0; k < wt.n; ++k) {
                ww[k] = static_cast<std::uint16_t>(rng());
                // Every fifth position moves to c.w + k, starting with c.w itself, the first
                // column past the row. No bilinear value is defined there, so the reference alone
                // says what the bytes should be.
                if (k % 5 == 0) ww[2 * wt.n + k] = static_cast<std::uint16_t>(c.w + k);
            }
        }
        const std::vector<std::uint8_t> in = random_bytes(rng, std::size_t(2) * c.h * c.w * c.d);
        // Runs two batches with the output as its own scratch. The slice starts at output row 0,
        // so the entry and first row are 0.
        auto call = [&](bool fast) {
            std::vector<std::uint8_t> out(std::size_t(2) * c.ho * c.wo * c.d + kGuard, 0xA5);
            (fast ? resizebilin_b_general_flat
                  : kxn::ref::resizebilin_b_general_flat)(out.data(), out.data(), in.data(), 2, c.ho, c.wo, c.h, c.w,
                                                          c.d, 0, 0, 0, hw + 2 * ht.n, ww + 2 * wt.n, hw, ww, 0);
            return out;
        };
        ASSERT_EQ(call(true), call(false));
    }
}

} // namespace
