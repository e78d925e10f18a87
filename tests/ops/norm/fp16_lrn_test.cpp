// The fp16 local response normalizations restored by their type signatures: across channels (flat and
// crouton, padded, radii from 0 past the vector unit's 31), and within a channel as its height and width
// passes, each within a unit in the last place and the power's 1e-4 of y = x (bias + alpha S)^(-beta) in
// double with the window cut at the tensor's edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "ops/norm/fp16_norm_fixture.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::OpTester;
using fx::TensorArg;
using Codes = std::vector<std::uint16_t>;
using fp16norm_fx::half_ulp;
using fp16norm_fx::random_codes;

TensorArg f1(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
TensorArg i1(std::int32_t v) {
    return TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{v});
}
// r is the reach on each side, so a window spans 2r + 1 elements, and r = 0 leaves just the
// element itself.
struct Lrn {
    float alpha, beta, bias;
    unsigned r;
};
// Window sums of squares over channels (across) or over the (2r + 1) x (2r + 1) square (within).
OpTester::RealBounds lrn_model(const TensorArg &x, const Lrn &p, bool across) {
    // The sums are computed directly from x in both modes. The within-channel tests can therefore
    // check the width pass against the full square, independently of the column sums they feed it.
    const auto &d = x.dims();
    const auto at = [&](long b, long h, long w, long c) -> double {
        // Indices outside the tensor count as 0, which is how the window is cut at the edges. The
        // negative tests must come before the conversion to an unsigned index. The batch needs no
        // test, as windows don't reach across batches.
        if (h < 0 || w < 0 || c < 0 || h >= long(d[1]) || w >= long(d[2]) || c >= long(d[3])) return 0.0;
        const double v = x.real(((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + c);
        return v * v;
    };
    OpTester::RealBounds bd;
    // The radius is made signed before it is negated. Negating the unsigned value would wrap, and
    // the loops from -r to r would not run as meant.
    const long r = long(p.r);
    for (long b = 0; b < long(d[0]); ++b)
        for (long h = 0; h < long(d[1]); ++h)
            for (long w = 0; w < long(d[2]); ++w)
                for (long c = 0; c < long(d[3]); ++c) {
                    double s = 0;
                    if (across)
                        for (long i = -r; i <= r; ++i)
                            s += at(b, h, w, c + i);
                    else
                        for (long i = -r; i <= r; ++i)
                            for (long j = -r; j <= r; ++j)
                                s += at(b, h + i, w + j, c);
                    const double xv = x.real(((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + c);
                    // With alpha 0 the window drops out and y is x times a constant: for bias 2
                    // and beta 0.75, about 0.595 x.
                    const double y = xv * std::pow(p.bias + p.alpha * s, -double(p.beta));
                    bd.want.push_back(y);
                    bd.allowed.push_back(1.01 * half_ulp(y) + 1.2e-4 * std::fabs(y));
                }
    return bd;
}

// The cases cover an ordinary window, one whose sum has no effect, a window of one element, and a
// reach of 33. In the within-channel tests, on a 6x5 plane, a reach of 33 takes in the whole plane
// from any position.
const Lrn kCases[] = {{1e-2f, 0.75f, 1.0f, 2}, {0.0f, 0.75f, 2.0f, 3}, {2e-2f, 0.5f, 1.5f, 0}, {1e-3f, 1.2f, 1.0f, 33}};

TEST(Fp16Lrn, AcrossChannelsIsNearADoubleModel) {
    support::Rng rng(0x1801, support::Rng::test_name_salt());
    const auto sigs = fx::registered_variants("LrnAccChannelImp.fp16.tcm");
    ASSERT_EQ(sigs.size(), 2u);
    for (const std::string &sig : sigs) {
        const std::string code = fx::signature_codes(sig)->at(0);
        // The depths are one vector and a part, two vectors and a part, and 3, which is less than
        // most of the windows, so both ends are cut at once.
        for (const Dims &d : {Dims{1, 3, 5, 40}, Dims{2, 2, 3, 70}, Dims{1, 1, 1, 3}})
            for (const Lrn &p : kCases)
                for (const bool padded : {false, true}) {
                    // Padding applies just to the crouton codes, which start with C. The flat
                    // ones, starting with F, get guarded buffers instead.
                    if (padded && code[0] != 'C') continue;
                    TensorArg x = TensorArg(code, d).data(random_codes(rng, count(d), 0x4400)), out(code, d);
                    if (padded) {
                        x.pad_before({0, 2, 1, 7});
                        out.pad_before({0, 1, 3, 0});
                    }
                    OpTester t(sig);
                    t.param(x).param(f1(p.alpha)).param(f1(p.beta)).param(f1(p.bias)).param(i1(std::int32_t(p.r)));
                    t.output(out).within([p](const std::vector<TensorArg> &i) { return lrn_model(i[0], p, true); });
                    if (code[0] == 'F') t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " r " << p.r << " alpha " << p.alpha << (padded ? " padded" : "");
                }
    }
}

// The flat height pass's sums (binary32 words in an Int32 tensor), then the width pass over given sums.
TEST(Fp16Lrn, FlatWithinChannelPasses) {
    support::Rng rng(0x1802, support::Rng::test_name_salt());
    const Dims d{1, 6, 5, 40};
    for (const Lrn &p : kCases) {
        const Codes x = random_codes(rng, count(d), 0x4400);
        const TensorArg xa = TensorArg("Fe", d).data(x);
        std::vector<float> sums(count(d));
        std::vector<std::int32_t> bits(count(d));
        for (std::size_t e = 0; e < count(d); ++e) {
            // A row of the 6x5x40 tensor has 5 * 40 = 200 elements, so element 245 is channel 5,
            // column 1, row 1. The literals 40, 5, 200 and 6 in this loop must follow any change
            // to d.
            const std::size_t c = e % 40, w = e / 40 % 5, h = e / 200;
            double s = 0;
            // Both terms are made signed before the subtraction, so the start can go below 0; the
            // test inside then skips rows outside 0 to 5. At r = 33 each element sums all six
            // rows.
            for (long i = long(h) - long(p.r); i <= long(h + p.r); ++i)
                if (i >= 0 && i < 6) {
                    const double v = xa.real((std::size_t(i) * 5 + w) * 40 + c);
                    s += v * v;
                }
            sums[e] = float(s);
            bits[e] = std::bit_cast<std::int32_t>(sums[e]);
        }
        OpTester height("SummationAlongHeight.fp16.tcm@Fi.Fe.fi");
        height.param(xa).param(i1(std::int32_t(p.r))).output(TensorArg("Fi", d));
        // The output is typed Int32 but holds float bits, so it is read as raw words. The negated
        // <= makes NaN fail, and the small absolute term lets a sum of exactly 0 match.
        height.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
            const auto *got =
                static_cast<const float *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
            for (std::size_t e = 0; e < count(d); ++e)
                if (!(std::fabs(got[e] - sums[e]) <= 1e-6 * sums[e] + 1e-30))
                    return ::testing::AssertionFailure() << "sum " << e << ": " << got[e] << " want " << sums[e];
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(height.run()) << "height r " << p.r;
        // The width pass gets the model's sums, not the output of the height pass above. An error
        // in one pass then shows up in that pass alone.
        OpTester width("SummationAlongWidth.fp16.tcm@Fe*2.Fi.ff*3.fi");
        width.param(xa).param(TensorArg("Fi", d).data(bits)).param(f1(p.alpha)).param(f1(p.beta)).param(f1(p.bias));
        width.param(i1(std::int32_t(p.r))).output(TensorArg("Fe", d)).guard_buffers();
        width.within([p](const std::vector<TensorArg> &i) { return lrn_model(i[0], p, false); });
        EXPECT_TRUE(width.run()) << "width r " << p.r;
    }
}

// The crouton width pass over padded tensors (input, sums and output each with their own offsets): the
// rows are copied out of the blocks for the kernels and the results copied back at their padded places.
TEST(Fp16Lrn, CroutonWidthPassOverPaddedTensors) {
    support::Rng rng(0x1804, support::Rng::test_name_salt());
    const Dims d{1, 6, 5, 40};
    for (const Lrn &p : kCases) {
        TensorArg xa = TensorArg("Ce", d).data(random_codes(rng, count(d), 0x4400));
        std::vector<std::int32_t> bits(count(d));
        for (std::size_t e = 0; e < count(d); ++e) {
            const std::size_t c = e % 40, w = e / 40 % 5, h = e / 200;
            double s = 0;
            // The sums are over height alone. The operator has to add them up over the width
            // window itself, which together gives the square window of the model.
            for (long i = long(h) - long(p.r); i <= long(h + p.r); ++i)
                if (i >= 0 && i < 6) {
                    const double v = xa.real((std::size_t(i) * 5 + w) * 40 + c);
                    s += v * v;
                }
            bits[e] = std::bit_cast<std::int32_t>(float(s));
        }
        TensorArg sums = TensorArg("Ci", d).data(bits), out("Ce", d);
        // The three offsets differ in depth (7, 5 and 0) as well as in height, so using one
        // tensor's offset for another would pair the wrong elements. The expected values don't
        // change, because the model works in logical positions.
        xa.pad_before({0, 2, 1, 7});
        sums.pad_before({0, 3, 1, 5});
        out.pad_before({0, 1, 3, 0});
        OpTester width("SummationAlongWidth.fp16.tcm@Ce*2.Ci.ff*3.fi");
        width.param(xa).param(sums).param(f1(p.alpha)).param(f1(p.beta)).param(f1(p.bias));
        width.param(i1(std::int32_t(p.r))).output(out);
        width.within([p](const std::vector<TensorArg> &i) { return lrn_model(i[0], p, false); });
        EXPECT_TRUE(width.run()) << "width r " << p.r;
    }
}

TEST(Fp16Lrn, OperandsOfOtherShapesAreRefused) {
    support::Rng rng(0x1803, support::Rng::test_name_salt());
    OpTester t("SummationAlongWidth.fp16.tcm@Ce*2.Ci.ff*3.fi");
    // The sums have a width of 4 where the input has 5 (480 elements against 600). Everything else
    // is valid, so the mismatch is the one reason to refuse.
    t.param(TensorArg("Ce", {1, 3, 5, 40}).data(random_codes(rng, 600, 0x4400)))
        .param(TensorArg("Ci", {1, 3, 4, 40}).data(std::vector<std::int32_t>(480, 0)));
    t.param(f1(1e-2f)).param(f1(0.75f)).param(f1(1.0f)).param(i1(1));
    t.output(TensorArg("Ce", {1, 3, 5, 40}).data(Codes(600, 0))).expect_status(-1).compare_on_failure();
    EXPECT_TRUE(t.run());
}

} // namespace
