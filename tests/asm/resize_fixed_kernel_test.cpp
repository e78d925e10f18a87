// The fixed-ratio bilinear kernels against their scalar references on every compiled target, and both
// against a model of the coordinate convention: output o of an axis sits at source coordinate
// origin + phase + o / ratio (in eighths of an input index), blended from its two neighbours (clamped to the
// input) and rounded half up once, which is what exact integer weights give for these ratios; the 16-bit x2
// kernel rounds each row's pair and then their mean. Spare blocks around the written extent stay as they
// were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "models/resize_model.h"
#include "resize/resize_513_tables.h"
#include "resize/resize_fixed.h"
#include "support/crouton_blocks.h"
#include "support/resize_slices.h"

namespace {

using fx::CroutonBlocks;
using kernel_test::seeded_rng;

using Fn = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::int32_t, std::int32_t);
// Kernels without a column argument are fitted to the common signature by dropping it. The kernel
// is a template argument, so each instantiation is an ordinary function whose address fits the
// table, with no state to carry.
template <void (*K)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::int32_t)>
void row_only(const kxn::crouton_desc *o, const kxn::crouton_desc *i, std::int32_t r, std::int32_t) {
    K(o, i, r);
}
// The same adaptation for kernels that take no window at all: both origins are ignored, so a test
// may pass random ones without affecting the result.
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
    // Eighths hold the phases of these kernels exactly. With R = -1, b_hpc_x2 starts at -8 + 6 =
    // -2 eighths, the half-pixel position -0.25, and advances by 4 eighths, half an input index,
    // per output.
    std::int64_t first, per_output; // eighths
    bool columns_from_c;            // the column origin is C (else 0, or x8's half-block rule)
    // The flag x8 makes a nonzero C a switch instead of an index, one reads pixel (0, 0) for the
    // whole output, and twice rounds the row pairs before their mean.
    bool x8, one, twice;
};
// The constants must agree with the window origin the caller passes. For b_hpc_x4 at origin -1, -8
// + 5 = -3 eighths is 0.5 / 4 - 0.5; for the half kernels, 4 + 16 o puts output o midway between
// inputs 2o and 2o + 1. These half kernels accept a column argument, yet the model keeps their
// column origin at 0.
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

// Aggregate initialisers across these tests rely on this field order. Heights come before widths
// here, whereas desc takes the width first, so swapping them compiles without complaint. The
// window origins are signed because -1 is a valid start.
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

// Builds the expected blocks with the same size and 0xA5 fill as run, then overwrites the area a
// kernel may write. What remains at 0xA5 is thereby part of the expectation too.
CroutonBlocks model(const Kernel &k, const CroutonBlocks &in, const Call &c) {
    CroutonBlocks out(k.bytes, c.ho + 8, c.wo + 8, c.depth, 0xA5);
    // Kernels write whole blocks across: columns round up to 8 for 8-bit codes and 4 for 16-bit
    // ones, so wo = 9 fills 16 or 12 columns. Rows stop exactly at ho.
    const std::uint32_t bw = k.bytes == 1 ? 8 : 4, cols = (c.wo + bw - 1) / bw * bw;
    // For x8 a nonzero C starts the columns at input index 4 (8-bit) or 2 (16-bit), whatever its
    // value; other kernels use C itself or 0.
    const std::int64_t col0 = k.columns_from_c ? std::int64_t{c.col} : k.x8 && c.col != 0 ? std::int64_t{bw / 2} : 0;
    const fx::resize::FixedTerms t{k.first, k.per_output, k.twice};
    // Channels round up to a multiple of 32 because the padding channels of a block are computed
    // like the requested ones; a depth of 3 still fills 32.
    for (std::uint32_t r = 0; r < c.ho; ++r)
        for (std::uint32_t x = 0; x < cols; ++x)
            for (std::uint32_t ch = 0; ch < (c.depth + 31) / 32 * 32; ++ch) {
                // The one-pixel kernels ignore the coordinates, so the window origins passed to
                // them cannot change what the model reads.
                auto px = [&](std::int64_t rr, std::int64_t cc) {
                    return k.one ? in.get(0, 0, ch) : in.get(std::uint32_t(rr), std::uint32_t(cc), ch);
                };
                out.set(r, x, ch, fx::resize::fixed_ratio_value(t, c.row, col0, r, x, c.in_h, c.in_w, px));
            }
    return out;
}

// Draws over the full code range, padding channels included, since the model also predicts the
// results for those channels.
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
    // A depth of 40 ends partway through a second block, 3 and 4 fill part of one, and 64 fills
    // two exactly.
    const std::uint32_t depths[] = {40, 3, 4, 64};
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(round);
            // Braced initialisers are evaluated left to right, so the random draws happen in a
            // fixed order and a seed reproduces the same extents. Ordinary function arguments
            // would give no such guarantee.
            Call c{std::uint32_t(any(1, 20)), std::uint32_t(any(1, 20)), depths[round % 4], std::uint32_t(any(1, 40)),
                   std::uint32_t(any(1, 70))};
            if (k.one) c.in_h = c.in_w = 1;
            // The upper limit is in_h itself, one past the last row, so a window can begin where
            // both neighbours clamp to the final row. Every third round begins at -1 to test the
            // opposite border.
            c.row = round % 3 == 0 ? -1 : any(0, std::int32_t(c.in_h));
            c.col = round % 3 == 0 ? -1 : any(0, std::int32_t(c.in_w));
            // This replaces the column drawn above, because x8 distinguishes just zero from
            // nonzero.
            if (k.x8) c.col = round % 2 == 0 ? 0 : 1;
            const CroutonBlocks in = random_input(rng, k.bytes, c);
            const CroutonBlocks fast = run(k, true, in, c), ref = run(k, false, in, c);
            ASSERT_EQ(fast.bytes(), ref.bytes());
            // The two outputs are already known to be equal, so holding the fast one against the
            // model checks the reference as well. The loops run over the spare blocks too, where
            // the model still holds 0xA5.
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
    // The rows give one code per pixel, repeated over 32 channels, and want lists the leading
    // columns of out_row; it may be shorter than the output width.
    struct Case {
        const char *what;
        const char *kernel;
        std::vector<std::vector<std::uint32_t>> rows; // input pixels
        Call call;
        std::uint32_t out_row;
        std::vector<std::uint32_t> want;
    };
    // At the borders, origin -1 puts the four x2 samples at -2, 2, 6 and 10 eighths; clamped,
    // these blend 0 and 255 into 0, 63.75, 191.25 and 255. In the centre cases the value is 0.25,
    // which rounds to 0 at once, but rounding the row pairs first gives 1 and 0, whose mean 0.5
    // goes up to 1.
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
        // Stops a misspelt kernel name in the table before the pointer is dereferenced below.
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

// --- the 513-column maps ---

TEST(Resize513Tables, HoldTheQuotedEntries) {
    namespace t = kxn::resize513;
    const auto &hp = t::kHalfPixel128;
    // Entry k covers the outputs that fall between inputs k and k + 1. Output 2 sits at 2.5 x 128
    // / 513 - 0.5 = 0.1238, so first[0] is 2, and 0.1238 in units of 1/65536 is about 8112.
    // Outputs 0 and 1 lie left of input 0 and belong to no entry.
    for (std::uint32_t k = 0; k < 128; ++k) {
        EXPECT_EQ(hp.first[k], k < 64 ? 4 * k + 2 : 4 * k + 3) << k;
        // Entry 63 takes five outputs, 254 to 258, which is why later entries start at 4k + 3. The
        // counts add up to the full width: 2 before the first entry, 126 x 4, then 5 and 2, making
        // 513.
        EXPECT_EQ(hp.count[k], k == 63 ? 5u : k == 127 ? 2u : 4u) << k;
    }
    const std::uint32_t phases[] = {8112, 7984, 7856, 7728, 7602};
    for (std::uint32_t k = 0; k < 5; ++k)
        EXPECT_EQ(hp.phase[k], phases[k]) << k;
    EXPECT_EQ(hp.phase[64], 16288u);
    EXPECT_EQ(hp.phase[65], 16160u);
    EXPECT_EQ(hp.phase[127], 8240u);
    // The fixture writer's descriptors agree: its half-pixel start and both steps.
    const fx::resize::AxisMap half = fx::resize::axis_map(128, 513, false, true);
    EXPECT_EQ(half.step, t::kStep128);
    EXPECT_EQ(half.start, t::kHalfPixelStart128);
    EXPECT_EQ(fx::resize::axis_map(65, 513, false, false).step, t::kStep65);
    // A plain weight pair sums to 32768 and its upper weight is the fraction's top 15 bits.
    for (std::uint32_t j = 0; j < 512; ++j) {
        // The low half weights the left neighbour and the high half the right one. The 32-bit cast
        // below drops the whole input index and leaves the fraction: at j = 4 that is 0.99805,
        // giving 32704 on the right and 64 on the left.
        const std::uint32_t w = t::kWeights128[j];
        EXPECT_EQ((w & 0xFFFF) + (w >> 16), 32768u) << j;
        EXPECT_EQ(w >> 16, std::uint32_t(std::uint32_t(half.step * j) >> 17)) << j;
    }
}

// The last four arguments are a 64-bit start split into halves, followed by two words whose
// meaning depends on half_pixel: the step's halves for the plain maps, or the window's origin and
// first output row for the half-pixel one. The test must choose them by that flag.
struct Map513 {
    const char *name;
    unsigned bytes;
    std::uint32_t in_w;
    bool half_pixel;
    void (*fast)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::uint32_t, std::int32_t, std::uint32_t,
                 std::int32_t);
    void (*ref)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::uint32_t, std::int32_t, std::uint32_t,
                std::int32_t);
};
// Only the type of the seventh argument differs from the shared signature, so this wrapper
// converts it and lets the half-pixel kernel sit in the same table.
void hpc_fast(const kxn::crouton_desc *o, const kxn::crouton_desc *i, std::uint32_t lo, std::int32_t hi,
              std::uint32_t w7, std::int32_t w8) {
    resizebilin_h_128to513_hpc(o, i, lo, hi, std::int32_t(w7), w8);
}
void hpc_ref(const kxn::crouton_desc *o, const kxn::crouton_desc *i, std::uint32_t lo, std::int32_t hi,
             std::uint32_t w7, std::int32_t w8) {
    kxn::ref::resizebilin_h_128to513_hpc(o, i, lo, hi, std::int32_t(w7), w8);
}
const Map513 kMaps[] = {
    {"b_65to513", 1, 65, false, resizebilin_b_65to513, kxn::ref::resizebilin_b_65to513},
    {"h_128to513", 2, 128, false, resizebilin_h_128to513, kxn::ref::resizebilin_h_128to513},
    {"h_128to513_hpc", 2, 128, true, hpc_fast, hpc_ref},
};

KERNEL_TARGET_SUITE(Resize513Kernels);

// Slices of the 513-row mapping (a window of input rows, its first output row), bit for bit against the
// references and within one code, plus what the 15-bit weights drop, of the float bilinear value at the
// mapping's coordinates.
TEST_P(Resize513Kernels, EqualTheirReferencesAndAFloatModel) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    for (const Map513 &m : kMaps) {
        SCOPED_TRACE(m.name);
        // The input height is taken equal to in_w, so rows follow the same 513-point mapping as
        // the columns.
        const fx::resize::AxisMap rows = fx::resize::axis_map(m.in_w, 513, false, m.half_pixel);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            // Round 0 takes the first rows of the mapping and round 1 the last, so both borders
            // are tested whatever the later random slices hit.
            const auto ho = std::uint32_t(any(1, 8)), first = round == 0   ? 0u
                                                              : round == 1 ? 513 - ho
                                                                           : std::uint32_t(any(0, 513 - ho));
            // Turns a range of output rows into the input window it needs. The extent becomes the
            // input height, and the origin says where that window lies in the full input.
            const fx::resize::SliceAxis h = fx::resize::slice_axis(rows, first, ho, false);
            const std::uint32_t wo = round % 2 == 0 ? 513 : std::uint32_t(any(1, 100)), depth = round % 3 == 0 ? 40 : 3;
            const Call c{h.extent, m.in_w, depth, ho, wo};
            const CroutonBlocks in = random_input(rng, m.bytes, c);
            auto call = [&](bool fast) {
                CroutonBlocks out(m.bytes, c.ho + 8, c.wo + 8, c.depth, 0xA5);
                const kxn::crouton_desc od = out.desc(c.wo, c.ho, c.depth), id = in.desc(c.in_w, c.in_h, c.depth);
                // The start is a signed number with 32 fraction bits. The low half must stay
                // unsigned and the high half carries the sign: -0.5 splits into 0x80000000 and -1.
                const std::uint32_t lo = std::uint32_t(h.start);
                const std::int32_t hi = std::int32_t(h.start >> 32);
                if (m.half_pixel)
                    (fast ? m.fast : m.ref)(&od, &id, lo, hi, h.origin, std::int32_t(h.first));
                else
                    (fast ? m.fast : m.ref)(&od, &id, lo, hi, std::uint32_t(h.step), std::int32_t(h.step >> 32));
                return out;
            };
            const CroutonBlocks fast = call(true), ref = call(false);
            ASSERT_EQ(fast.bytes(), ref.bytes());
            const fx::resize::AxisMap cols = fx::resize::axis_map(m.in_w, 513, false, m.half_pixel);
            // Clamps the coordinate before splitting it into index and fraction, so -0.25 becomes
            // index 0 with fraction 0. At the last index both neighbours coincide and the fraction
            // is 0.
            auto at = [](std::int64_t coord, std::uint32_t n, std::uint32_t &i0, std::uint32_t &i1) {
                const double x = std::clamp(double(coord) / 4294967296.0, 0.0, double(n - 1));
                i0 = std::uint32_t(x);
                i1 = std::min(i0 + 1, n - 1);
                return x - i0;
            };
            for (std::uint32_t r = 0; r < ho; ++r)
                for (std::uint32_t j = 0; j < wo; ++j) {
                    std::uint32_t r0, r1, c0, c1;
                    // The mapping yields coordinates in the full input, while the blocks hold just
                    // the window, so its origin, shifted to the same 32 fraction bits, is
                    // subtracted first.
                    const double fy = at(rows.at(first + r) - (std::int64_t{h.origin} << 32), c.in_h, r0, r1);
                    const double fxx = at(cols.at(j), m.in_w, c0, c1);
                    // Channels 0 and 2 are the first and last of the depth of 3, so they exist at
                    // both depths used here.
                    for (std::uint32_t ch : {0u, 2u}) {
                        auto p = [&](std::uint32_t y, std::uint32_t x) { return double(in.get(y, x, ch)); };
                        const double top = p(r0, c0) + fxx * (p(r0, c1) - p(r0, c0));
                        const double bottom = p(r1, c0) + fxx * (p(r1, c1) - p(r1, c0));
                        const double want = top + fy * (bottom - top);
                        // Weights keep 15 bits of each fraction: 2^-15 of the neighbours' differences on
                        // top of the rounding (for 8-bit codes that stays below one code).
                        const double apart =
                            std::max(std::fabs(p(r0, c1) - p(r0, c0)), std::fabs(p(r1, c1) - p(r1, c0))) +
                            std::fabs(bottom - top);
                        // The slack depends on contrast: 16-bit neighbours differing by 65535 on
                        // both axes allow 1 + 131070 / 32768, about 5 codes, while for 8-bit ones
                        // the extra term is at most 510 / 32768, about 0.016.
                        ASSERT_LE(std::fabs(double(fast.get(r, j, ch)) - want), 1.0 + apart * 0x1p-15)
                            << "row " << r << " column " << j << " of rows from " << first;
                    }
                }
        }
    }
}

// --- antialiased downscaling ---

struct Antialiased {
    const char *name;
    // Sets both the step between windows and their width of 2 x ratio taps per axis, so the
    // kernels read 4, 8 and 16 taps.
    unsigned ratio;
    // The weight pointers come as rows first, then columns, and the two origins follow in the same
    // order.
    void (*fast)(const kxn::crouton_desc *, const kxn::crouton_desc *, const std::uint8_t *, const std::uint8_t *,
                 std::int32_t, std::int32_t);
    void (*ref)(const kxn::crouton_desc *, const kxn::crouton_desc *, const std::uint8_t *, const std::uint8_t *,
                std::int32_t, std::int32_t);
};
const Antialiased kAntialiased[] = {
    {"aa_b_xhalf_hpc", 2, resizebilin_aa_b_xhalf_hpc, kxn::ref::resizebilin_aa_b_xhalf_hpc},
    {"aa_b_xqtr_hpc", 4, resizebilin_aa_b_xqtr_hpc, kxn::ref::resizebilin_aa_b_xqtr_hpc},
    {"aa_b_xEighth_hpc", 8, resizebilin_aa_b_xEighth_hpc, kxn::ref::resizebilin_aa_b_xEighth_hpc},
};

KERNEL_TARGET_SUITE(ResizeAntialiasedKernels);

// Random weights (any bytes, so sums run to the top of 32 bits) and windows over the borders: the window of
// output o starts at R + s o - s + 1 (the half kernel: R = C = 0), each index clamped, and the code is the
// exact double sum divided by 65536, truncated.
TEST_P(ResizeAntialiasedKernels, EqualTheirReferencesAndTheWindowSum) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::int32_t lo, std::int32_t hi) {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
    };
    for (const Antialiased &k : kAntialiased) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            const std::uint32_t taps = 2 * k.ratio;
            Call c{std::uint32_t(any(1, 40)), std::uint32_t(any(1, 40)), round % 2 == 0 ? 40u : 3u,
                   std::uint32_t(any(1, 9)), std::uint32_t(any(1, 12))};
            c.row = any(-1, 6);
            c.col = any(-1, 6);
            const CroutonBlocks in = random_input(rng, 1, c);
            // Padding columns up to the next multiple of 8 are computed as well and need weights
            // of their own: wo = 9 takes 16 sets. Sizing ww by wo would let a kernel read past its
            // end.
            const std::uint32_t wcols = (c.wo + 7) / 8 * 8;
            std::vector<std::uint8_t> hw(taps * c.ho), ww(taps * wcols);
            // With weights up to 255 the largest sum is 4080 x 4080 x 255 = 4244832000 for 16
            // taps, just under 2^32, and the code saturates. A top of 32 averages 16 per weight,
            // so 16 taps total around 256 and give mid-range codes.
            const std::int32_t top = round % 3 == 0 ? 255 : 32;
            for (auto &w : hw)
                w = std::uint8_t(any(0, top));
            for (auto &w : ww)
                w = std::uint8_t(any(0, top));
            auto call = [&](bool fast) {
                CroutonBlocks out(1, c.ho + 8, c.wo + 8, c.depth, 0xA5);
                const kxn::crouton_desc od = out.desc(c.wo, c.ho, c.depth), id = in.desc(c.in_w, c.in_h, c.depth);
                (fast ? k.fast : k.ref)(&od, &id, hw.data(), ww.data(), c.row, c.col);
                return out;
            };
            const CroutonBlocks fast = call(true), ref = call(false);
            ASSERT_EQ(fast.bytes(), ref.bytes());
            CroutonBlocks want(1, c.ho + 8, c.wo + 8, c.depth, 0xA5);
            // The half kernel still receives the random origins but must ignore them, so the model
            // sets them to 0.
            const std::int64_t r0 = k.ratio == 2 ? 0 : c.row, c0 = k.ratio == 2 ? 0 : c.col;
            auto clamp = [](std::int64_t v, std::uint32_t n) {
                return std::uint32_t(std::clamp<std::int64_t>(v, 0, n - 1));
            };
            for (std::uint32_t r = 0; r < c.ho; ++r)
                for (std::uint32_t x = 0; x < wcols; ++x)
                    for (std::uint32_t ch = 0; ch < (c.depth + 31) / 32 * 32; ++ch) {
                        // A double holds these integer sums exactly, so the floor below is the
                        // true truncation. Widening the ratio to 64 bits in the index keeps
                        // windows left of the input negative until the clamp: ratio 4 with R = 1
                        // starts at 1 - 3 = -2.
                        double sum = 0;
                        for (std::uint32_t t = 0; t < taps; ++t)
                            for (std::uint32_t u = 0; u < taps; ++u)
                                sum += double(hw[taps * r + t]) * ww[taps * x + u] *
                                       in.get(clamp(r0 + std::int64_t(k.ratio) * r - (k.ratio - 1) + t, c.in_h),
                                              clamp(c0 + std::int64_t(k.ratio) * x - (k.ratio - 1) + u, c.in_w), ch);
                        want.set(r, x, ch, std::uint32_t(std::min(255.0, std::floor(sum / 65536))));
                    }
            ASSERT_EQ(fast.bytes(), want.bytes());
        }
    }
}

// Weights of 256 in all give the input back; one short of 256 on an axis truncates every code above 0 down
// by one, which rounding would not.
TEST_P(ResizeAntialiasedKernels, TruncateBothShifts) {
    for (const Antialiased &k : kAntialiased) {
        SCOPED_TRACE(k.name);
        const std::uint32_t taps = 2 * k.ratio;
        CroutonBlocks in(1, 4 * k.ratio, 4 * k.ratio, 32, 0);
        for (std::uint32_t r = 0; r < in.rows(); ++r)
            for (std::uint32_t c = 0; c < in.cols(); ++c)
                for (std::uint32_t ch = 0; ch < 32; ++ch)
                    in.set(r, c, ch, 200);
        for (bool short_of_one : {false, true}) {
            // Equal weights of 64, 32 or 16 sum to 256 per axis, and 256 x 256 cancels the
            // division by 65536. The column weights cover eight outputs although four are
            // requested, because a whole block is computed.
            std::vector<std::uint8_t> hw(taps * 4, std::uint8_t(256 / taps)), ww(taps * 8, std::uint8_t(256 / taps));
            // Taking one off the first tap of each output row leaves 255 on that axis: 200 x 255 /
            // 256 = 199.22, which truncates to 199.
            if (short_of_one)
                for (std::uint32_t r = 0; r < 4; ++r)
                    --hw[taps * r];
            CroutonBlocks out(1, 8, 8, 32, 0xA5);
            const kxn::crouton_desc od = out.desc(4, 4, 32), id = in.desc(4 * k.ratio, 4 * k.ratio, 32);
            // These origins centre the windows on the half-pixel positions. For ratio 4 the origin
            // is 1, so output 0 covers inputs -2 to 5, whose middle 1.5 equals 0.5 x 4 - 0.5.
            k.fast(&od, &id, hw.data(), ww.data(), std::int32_t(k.ratio / 2 - 1), std::int32_t(k.ratio / 2 - 1));
            for (std::uint32_t r = 0; r < 4; ++r)
                for (std::uint32_t c = 0; c < 4; ++c)
                    EXPECT_EQ(out.get(r, c, 5), short_of_one ? 199u : 200u) << r << "," << c;
        }
    }
}

} // namespace
