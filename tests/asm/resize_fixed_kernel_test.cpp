// The fixed-ratio bilinear kernels against their scalar references on every compiled target, and both
// against a model of the coordinate convention: output o of an axis sits at source coordinate
// origin + phase + o / ratio (in eighths of an input index), blended from its two neighbours (clamped to the
// input) and rounded half up once, which is what exact integer weights give for these ratios; the 16-bit x2
// kernel rounds each row's pair and then their mean. Spare blocks around the written extent stay as they
// were.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "resize/resize_fixed.h"
#include "support/crouton_blocks.h"
#include "support/resize_model.h"

namespace {

using fx::CroutonBlocks;
using kernel_test::seeded_rng;

using Fn = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::int32_t, std::int32_t);
template <void (*K)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::int32_t)>
void row_only(const kxn::crouton_desc *o, const kxn::crouton_desc *i, std::int32_t r, std::int32_t) {
    K(o, i, r);
}
template <void (*K)(const kxn::crouton_desc *, const kxn::crouton_desc *)>
void no_window(const kxn::crouton_desc *o, const kxn::crouton_desc *i, std::int32_t, std::int32_t) {
    K(o, i);
}

// The model's terms: source coordinate of output o, in eighths, is 8 origin + first + per_output o, where
// origin is R (rows) or the kernel's column origin.
struct Kernel {
    const char *name;
    unsigned bytes;
    Fn fast, ref;
    std::int64_t first, per_output; // eighths
    bool columns_from_c;            // the column origin is C (else 0, or x8's half-block rule)
    bool x8, one, twice;
};
const Kernel kKernels[] = {
    {"b_x2", 1, row_only<resizebilin_b_x2>, row_only<kxn::ref::resizebilin_b_x2>, 0, 4, false, false, false, false},
    {"b_hpc_x2", 1, resizebilin_b_hpc_x2, kxn::ref::resizebilin_b_hpc_x2, 6, 4, true, false, false, false},
    {"b_x4", 1, row_only<resizebilin_b_x4>, row_only<kxn::ref::resizebilin_b_x4>, 0, 2, false, false, false, false},
    {"b_hpc_x4", 1, resizebilin_b_hpc_x4, kxn::ref::resizebilin_b_hpc_x4, 5, 2, true, false, false, false},
    {"b_x8", 1, resizebilin_b_x8, kxn::ref::resizebilin_b_x8, 0, 1, false, true, false, false},
    {"b_xhalf", 1, resizebilin_b_xhalf, kxn::ref::resizebilin_b_xhalf, 4, 16, false, false, false, false},
    {"b_1x1toNxM", 1, no_window<resizebilin_b_1x1toNxM>, no_window<kxn::ref::resizebilin_b_1x1toNxM>, 0, 0, false,
     false, true, false},
    {"h_x2", 2, row_only<resizebilin_h_x2>, row_only<kxn::ref::resizebilin_h_x2>, 0, 4, false, false, false, true},
    {"h_hpc_x2", 2, resizebilin_h_hpc_x2, kxn::ref::resizebilin_h_hpc_x2, 6, 4, true, false, false, false},
    {"h_x4", 2, row_only<resizebilin_h_x4>, row_only<kxn::ref::resizebilin_h_x4>, 0, 2, false, false, false, false},
    {"h_x8", 2, resizebilin_h_x8, kxn::ref::resizebilin_h_x8, 0, 1, false, true, false, false},
    {"h_xhalf", 2, resizebilin_h_xhalf, kxn::ref::resizebilin_h_xhalf, 4, 16, false, false, false, false},
    {"h_1x1toNxM", 2, no_window<resizebilin_h_1x1toNxM>, no_window<kxn::ref::resizebilin_h_1x1toNxM>, 0, 0, false,
     false, true, false},
};

struct Call {
    std::uint32_t in_h, in_w, depth, ho, wo;
    std::int32_t row = 0, col = 0;
};

// The output blocks after the call, with a spare block row and column around the written extent.
CroutonBlocks run(const Kernel &k, bool fast, const CroutonBlocks &in, const Call &c) {
    CroutonBlocks out(k.bytes, c.ho + 8, c.wo + 8, c.depth, 0xA5);
    const kxn::crouton_desc od = out.desc(c.wo, c.ho, c.depth), id = in.desc(c.in_w, c.in_h, c.depth);
    (fast ? k.fast : k.ref)(&od, &id, c.row, c.col);
    return out;
}

CroutonBlocks model(const Kernel &k, const CroutonBlocks &in, const Call &c) {
    CroutonBlocks out(k.bytes, c.ho + 8, c.wo + 8, c.depth, 0xA5);
    const std::uint32_t bw = k.bytes == 1 ? 8 : 4, cols = (c.wo + bw - 1) / bw * bw;
    const std::int64_t col0 = k.columns_from_c ? std::int64_t{c.col} : k.x8 && c.col != 0 ? std::int64_t{bw / 2} : 0;
    const fx::resize::FixedTerms t{k.first, k.per_output, k.twice};
    for (std::uint32_t r = 0; r < c.ho; ++r)
        for (std::uint32_t x = 0; x < cols; ++x)
            for (std::uint32_t ch = 0; ch < (c.depth + 31) / 32 * 32; ++ch) {
                auto px = [&](std::int64_t rr, std::int64_t cc) {
                    return k.one ? in.get(0, 0, ch) : in.get(std::uint32_t(rr), std::uint32_t(cc), ch);
                };
                out.set(r, x, ch, fx::resize::fixed_ratio_value(t, c.row, col0, r, x, c.in_h, c.in_w, px));
            }
    return out;
}

CroutonBlocks random_input(std::mt19937 &rng, unsigned bytes, const Call &c) {
    CroutonBlocks in(bytes, c.in_h, c.in_w, c.depth, 0);
    const std::uint32_t top = bytes == 1 ? 255 : 65535;
    for (std::uint32_t r = 0; r < in.rows(); ++r)
        for (std::uint32_t col = 0; col < in.cols(); ++col)
            for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                in.set(r, col, ch, std::uniform_int_distribution<std::uint32_t>(0, top)(rng));
    return in;
}

KERNEL_TARGET_SUITE(ResizeFixedKernels);

// Random extents and odd depths, windows at the upper and left borders (R or C = -1), inside, and running
// past the input's last row and column.
TEST_P(ResizeFixedKernels, EqualTheirReferencesAndTheModel) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::int32_t lo, std::int32_t hi) {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
    };
    const std::uint32_t depths[] = {40, 3, 4, 64};
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(round);
            Call c{std::uint32_t(any(1, 20)), std::uint32_t(any(1, 20)), depths[round % 4], std::uint32_t(any(1, 40)),
                   std::uint32_t(any(1, 70))};
            if (k.one) c.in_h = c.in_w = 1;
            c.row = round % 3 == 0 ? -1 : any(0, std::int32_t(c.in_h));
            c.col = round % 3 == 0 ? -1 : any(0, std::int32_t(c.in_w));
            if (k.x8) c.col = round % 2 == 0 ? 0 : 1;
            const CroutonBlocks in = random_input(rng, k.bytes, c);
            const CroutonBlocks fast = run(k, true, in, c), ref = run(k, false, in, c);
            ASSERT_EQ(fast.bytes(), ref.bytes());
            const CroutonBlocks want = model(k, in, c);
            for (std::uint32_t r = 0; r < want.rows(); ++r)
                for (std::uint32_t x = 0; x < want.cols(); ++x)
                    for (std::uint32_t ch = 0; ch < want.chans(); ++ch)
                        ASSERT_EQ(fast.get(r, x, ch), want.get(r, x, ch))
                            << "row " << r << " column " << x << " channel " << ch << " of " << c.ho << "x" << c.wo
                            << " from " << c.in_h << "x" << c.in_w << " at " << c.row << "," << c.col;
        }
    }
}

// The named cases: one input row (or block) and the output row's first codes, channel 0 and 31 alike.
TEST_P(ResizeFixedKernels, NamedCases) {
    struct Case {
        const char *what;
        const char *kernel;
        std::vector<std::vector<std::uint32_t>> rows; // input pixels
        Call call;
        std::uint32_t out_row;
        std::vector<std::uint32_t> want;
    };
    const Case cases[] = {
        {"x2 of 10 and 13", "b_x2", {{10, 13}}, {1, 2, 32, 2, 4}, 0, {10, 12, 13, 13}},
        {"half-pixel x2 at the borders", "b_hpc_x2", {{0, 255}}, {1, 2, 32, 2, 4, -1, -1}, 0, {0, 64, 191, 255}},
        {"half of 1, 2, 3, 4", "b_xhalf", {{1, 2}, {3, 4}}, {2, 2, 32, 1, 1}, 0, {3}},
        {"8-bit centre of (0, 1) over (0, 0) rounds once", "b_x2", {{0, 1}, {0, 0}}, {2, 2, 32, 2, 2}, 1, {0, 0}},
        {"16-bit centre of (0, 1) over (0, 0) rounds twice", "h_x2", {{0, 1}, {0, 0}}, {2, 2, 32, 2, 2}, 1, {0, 1}},
        {"16-bit x8 of 0 and 65535", "h_x8", {{0, 65535}}, {1, 2, 32, 1, 5}, 0, {0, 8192, 16384, 24576, 32768}},
        {"x4 of one pixel", "b_x4", {{77}}, {1, 1, 32, 4, 4}, 3, {77, 77, 77, 77}},
        {"one pixel everywhere, 8-bit", "b_1x1toNxM", {{9}}, {1, 1, 32, 3, 11}, 2, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        {"one pixel everywhere, 16-bit", "h_1x1toNxM", {{40000}}, {1, 1, 32, 3, 5}, 2, {40000, 40000, 40000, 40000}},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        const Kernel *k = nullptr;
        for (const Kernel &c : kKernels)
            if (std::string(c.name) == cs.kernel) k = &c;
        ASSERT_NE(k, nullptr);
        CroutonBlocks in(k->bytes, cs.call.in_h, cs.call.in_w, cs.call.depth, 0);
        for (std::uint32_t r = 0; r < cs.rows.size(); ++r)
            for (std::uint32_t c = 0; c < cs.rows[r].size(); ++c)
                for (std::uint32_t ch = 0; ch < 32; ++ch)
                    in.set(r, c, ch, cs.rows[r][c]);
        for (bool fast : {true, false}) {
            const CroutonBlocks out = run(*k, fast, in, cs.call);
            for (std::uint32_t x = 0; x < cs.want.size(); ++x)
                for (std::uint32_t ch : {0u, 31u})
                    EXPECT_EQ(out.get(cs.out_row, x, ch), cs.want[x]) << "column " << x << (fast ? " fast" : " ref");
        }
    }
}

} // namespace
