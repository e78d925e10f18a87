// The single-precision convolution kernels of their list against their scalar references on every target.

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "teml/convf32.h"

namespace {

using kernel_test::forms_agree;
using kernel_test::seeded_rng;

// One call of a listed kernel: the plan (its output pointer is the one each form is given) and the rows.
struct RowsCall {
    kxn::ConvF32Plan plan;
    std::size_t row0, row1;
};
using RowsFn = void (*)(const kxn::ConvF32Plan *, std::size_t, std::size_t);
template <RowsFn F> void erased(void *out, const RowsCall &c) {
    kxn::ConvF32Plan p = c.plan;
    p.out = static_cast<float *>(out);
    F(&p, c.row0, c.row1);
}

const kernel_test::ListedForms<RowsCall> kKernels[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &erased<&kxn::name>, &erased<&kxn::ref::name>},
#include "teml/convf32_kernels.inc"
#undef KXN_KERNEL
};

// x86's default NaN, so that every NaN of a result has these bits whichever operand it came from.
const float kNaN = std::bit_cast<float>(0xFFC00000u);

std::vector<float> values(std::mt19937 &g, std::size_t n, bool special) {
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {inf, -inf, kNaN, 0.0f, -0.0f, 1.0e-40f, 1.0e30f, -2.0e25f};
    std::vector<float> v(n);
    for (float &x : v)
        x = special && g() % 20 == 0 ? edges[g() % std::size(edges)]
                                     : std::uniform_real_distribution<float>(-2.0f, 2.0f)(g);
    return v;
}

// A geometry: input (batches, rows, columns, depth), filter (rows, columns, depth, outputs), output (rows,
// columns, channels), strides, dilations, phases.
struct Geometry {
    std::size_t b, ih, iw, ic, fh, fw, fc, fo, oh, ow, od, sh, sw, dh, dw;
    bool phases;
};

KERNEL_TARGET_SUITE(ConvF32List);

// Every listed kernel against its reference, bit for bit, on a run of rows in the middle of the output: the
// other rows and the words past the output keep their guard. The geometries end inside and on the edges of a
// vector, a panel and a tile, cut windows at the bottom and right, and step, dilate and read phase blocks.
TEST_P(ConvF32List, EveryKernelMatchesItsReference) {
    std::mt19937 g = seeded_rng();
    const Geometry geometries[] = {
        {2, 9, 11, 19, 3, 3, 19, 37, 9, 11, 37, 1, 1, 1, 1, false},
        {1, 6, 20, 64, 3, 3, 64, 64, 6, 20, 64, 1, 1, 1, 1, false},
        {1, 10, 13, 5, 2, 3, 7, 20, 5, 5, 17, 2, 3, 1, 1, false},
        {1, 5, 9, 6, 2, 2, 6, 70, 5, 9, 70, 1, 1, 1, 1, false},
        {1, 4, 13, 3, 3, 1, 3, 48, 4, 13, 48, 1, 1, 1, 1, false},
        {1, 1, 30, 8, 3, 3, 8, 16, 2, 30, 16, 1, 1, 1, 1, false},
        {1, 6, 7, 3, 3, 3, 3, 1, 6, 7, 1, 1, 1, 1, 1, false},
        {1, 12, 13, 9, 3, 3, 9, 24, 8, 5, 24, 1, 2, 2, 2, false},
        {2, 4, 9, 4, 2, 3, 4, 11, 4, 3, 11, 1, 1, 0, 3, false},
        {1, 5, 6, 256, 3, 3, 40, 19, 5, 6, 19, 1, 1, 1, 1, true},
        {1, 3, 4, 128, 2, 4, 32, 33, 3, 4, 33, 1, 1, 1, 1, true},
        {1, 3, 8, 0, 2, 2, 0, 5, 3, 8, 5, 1, 1, 1, 1, false},
    };
    for (const Geometry &s : geometries)
        for (int act = 0; act < 3; ++act) {
            const bool special = g() % 2 == 0, with_start = g() % 3 != 0;
            const std::vector<float> in = values(g, std::max<std::size_t>(s.b * s.ih * s.iw * s.ic, 1), special);
            const std::vector<float> filter = values(g, s.fh * s.fw * s.fc * s.fo, special);
            const std::vector<float> start = values(g, s.od, special);
            std::vector<float> scale = values(g, s.od, false);
            for (float &x : scale)
                x = x <= 0.0f ? 1.0f : x;
            const std::size_t rows = s.b * s.oh, row0 = rows > 2 ? 1 : 0, row1 = rows > 2 ? rows - 1 : rows;
            const RowsCall c{{in.data(),    filter.data(),
                              nullptr,      with_start ? start.data() : nullptr,
                              scale.data(), s.ih,
                              s.iw,         s.ic,
                              s.oh,         s.ow,
                              s.od,         s.fh,
                              s.fw,         s.fc,
                              s.fo,         s.phases ? s.fc : s.ic,
                              s.sh,         s.sw,
                              s.dh,         s.dw,
                              s.phases,     act},
                             row0,
                             row1};
            for (const auto &k : kKernels)
                ASSERT_TRUE(forms_agree(k.fast, k.ref, c, rows * s.ow * s.od + 16))
                    << k.name << " in " << s.b << "x" << s.ih << "x" << s.iw << "x" << s.ic << " filter " << s.fh << "x"
                    << s.fw << "x" << s.fc << "x" << s.fo << " out " << s.oh << "x" << s.ow << "x" << s.od << " act "
                    << act << (special ? ", special values" : "") << (with_start ? "" : ", no start");
        }
}

// Each output's taps are summed in order, one rounding per step: the first tap gives 2^24, every + 1 after it
// is a tie that rounds back, the last subtracts 2^24, so the chain ends at 0 where any regrouping of the ones
// would keep some of them.
TEST_P(ConvF32List, TheTapsAreSummedInOrder) {
    constexpr std::size_t hw = 8, c = 20, f = 3, od = 70;
    const std::vector<float> in(hw * hw * c, 1.0f), scale(od, 1.0f);
    std::vector<float> filter(f * f * c * od, 1.0f), out(hw * hw * od, -1.0f);
    for (std::size_t o = 0; o < od; ++o) {
        filter[o] = 16777216.0f;
        filter[(f * f * c - 1) * od + o] = -16777216.0f;
    }
    const kxn::ConvF32Plan p{in.data(),
                             filter.data(),
                             out.data(),
                             nullptr,
                             scale.data(),
                             hw,
                             hw,
                             c,
                             hw - f + 1,
                             hw - f + 1,
                             od,
                             f,
                             f,
                             c,
                             od,
                             c,
                             1,
                             1,
                             1,
                             1,
                             false,
                             0};
    kxn::conv_f32_rows(&p, 0, hw - f + 1);
    for (std::size_t i = 0; i < (hw - f + 1) * (hw - f + 1) * od; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), 0u) << "output " << i << " = " << out[i];
}

} // namespace
