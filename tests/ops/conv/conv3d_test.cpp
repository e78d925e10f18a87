// Three-dimensional convolution restored and run through the operator tester: the fold of filter frame groups
// into input channels (placement, requantization, its shape checks and refusals), the reference 3-D
// convolution in its batched and grouped forms against a scalar model of its arithmetic (single-precision
// fused multiply-adds per output in (kz, ky, kx, c) order from the bias, scaled by the channel multiplier and
// stored by the output's element rule), and the rearrangement records that register nothing.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "volume_case.h"

namespace {

using namespace volcase;
using Dims = std::vector<std::uint32_t>;
using fx::OpTester;
using fx::TensorArg;

// --- frame-group fold ---

// Output element (r, h, w, c', o) holds input frame r + (c' div C)·D', channel c' mod C.
void fold_model(const TensorArg &in, TensorArg &out) {
    const Dims &id = in.dims(), &od = out.dims();
    // The input is [D, H, W, C, O] and the output [D', H, W, C', O], with D' = D / F and C' = C *
    // F.
    const long c_n = id[3];
    for (long r = 0; r < od[0]; ++r)
        for (long h = 0; h < od[1]; ++h)
            for (long w = 0; w < od[2]; ++w)
                for (long c = 0; c < od[3]; ++c)
                    for (long o = 0; o < od[4]; ++o) {
                        // With D = 4, F = 2 and C = 2, D' is 2; output channel 3 of frame 1 reads
                        // frame 1 + (3 / 2) * 2 = 3, channel 3 % 2 = 1.
                        const long frame = r + (c / c_n) * od[0];
                        const std::size_t src = index_of(id, {frame, h, w, c % c_n, o});
                        const std::size_t dst = index_of(od, {r, h, w, c, o});
                        // Half-precision elements move as raw 16-bit patterns, so no conversion
                        // can change them. Quantized ones go through their real value and are
                        // stored again under the output's own scale and offset.
                        if (in.code() == "f5e")
                            out.set<std::uint16_t>(dst, in.get<std::uint16_t>(src));
                        else
                            store(out, dst, static_cast<float>(in.real(src)));
                    }
}

// The scales and offsets apply to the f5B runs only; the f5e runs of the same case ignore them.
struct FoldCase {
    const char *what;
    Dims in;
    int f;
    float in_scale, out_scale;
    int in_offset, out_offset;
};

TEST(Conv3dFrameFold, FramesStackIntoInputChannels) {
    // In the tie case input code 101 is (101 - 100) * 0.5 = 0.5, halfway between output codes 120
    // and 121. In the clamp case inputs reach from -128 to 127 while the output covers only -32 to
    // 31.75, so most codes end at a limit.
    const FoldCase cases[] = {
        {"F = 1 copies", {3, 2, 2, 3, 4}, 1, 0.5f, 0.5f, 128, 128},
        {"D = 4, F = 2", {4, 2, 3, 2, 3}, 2, 0.25f, 0.25f, 10, 10},
        {"D = 6, F = 3, requantized with ties", {6, 1, 2, 3, 5}, 3, 0.5f, 1.0f, 100, 120},
        {"requantized into the clamps", {2, 2, 2, 2, 2}, 2, 1.0f, 0.25f, 128, 128},
        {"D = 0 writes nothing", {0, 2, 2, 2, 2}, 2, 1.0f, 1.0f, 0, 0},
    };
    std::mt19937 rng(0x3D01);
    for (const FoldCase &c : cases) {
        for (const char *code : {"f5e", "f5B"}) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            TensorArg in(code, c.in);
            fill_random(in, rng);
            // Derives the output shape from F, so each case's D must be a multiple of F. D = 0
            // gives an output without frames.
            Dims od = c.in;
            od[0] /= c.f;
            od[3] *= c.f;
            TensorArg out(code, od);
            // The third letter of the code is the element type, and only the B form has a
            // quantization to set.
            if (code[2] == 'B') {
                in.quant(c.in_scale, c.in_offset);
                out.quant(c.out_scale, c.out_offset);
            }
            OpTester t("Conv3D.weightsF2D");
            t.param(in).param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.f})).output(out);
            // The expected output is computed from the inputs by the model, so the cases list no
            // values.
            t.reference([](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) { fold_model(i[0], o[0]); });
            EXPECT_TRUE(t.run());
        }
    }
}

// The same quantization on both sides copies every code, ties and clamps included.
TEST(Conv3dFrameFold, EqualQuantizationCopiesCodes) {
    std::vector<std::uint8_t> codes(2 * 1 * 1 * 2 * 64);
    // There are 256 elements and 7 is odd, so i * 7 modulo 256 reaches each code exactly once.
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::uint8_t>(i * 7);
    TensorArg in = TensorArg("f5B", {2, 1, 1, 2, 64}).quant(0.37f, 131).data(codes);
    const std::vector<std::uint8_t> want = codes;
    OpTester t("Conv3D.weightsF2D");
    t.param(in).param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}));
    // 0.37 has no exact binary form, so a detour through real values would still have to return
    // each code unchanged.
    t.output(TensorArg("f5B", {2, 1, 1, 2, 64}).quant(0.37f, 131).data(want));
    EXPECT_TRUE(t.run());
}

TEST(Conv3dFrameFold, BadShapesAndCountsAreRefusedWithoutWriting) {
    // Each case departs from a valid fold in one respect. For the height case the valid output
    // would be {1, 2, 2, 4, 2}; the cases with F = 0 and F = -2 use the shape that F = 2 would
    // need, so only the count is wrong.
    const FoldRefusal cases[] = {
        {"height", {2, 2, 2, 2, 2}, {1, 3, 2, 4, 2}, 2, "conv3d:185::ERROR:Expected matching in and out height\n"},
        {"width", {2, 2, 2, 2, 2}, {1, 2, 1, 4, 2}, 2, "conv3d:188::ERROR:Expected matching in and out width\n"},
        {"depth", {4, 2, 2, 2, 2}, {3, 2, 2, 4, 2}, 2, "conv3d:191::ERROR:Expected spatial depth to be 2 got 3\n"},
        {"channels", {4, 2, 2, 2, 2}, {2, 2, 2, 3, 2}, 2, "conv3d:194::ERROR:Expected out depth to be 4 got 3\n"},
        {"F = 0",
         {4, 2, 2, 2, 2},
         {2, 2, 2, 4, 2},
         0,
         "conv3d:183::ERROR:Expected a positive frame group count, got 0\n"},
        {"F < 0",
         {4, 2, 2, 2, 2},
         {2, 2, 2, 4, 2},
         -2,
         "conv3d:183::ERROR:Expected a positive frame group count, got -2\n"},
        {"output channels too few",
         {4, 2, 2, 2, 3},
         {2, 2, 2, 4, 2},
         2,
         "conv3d:196::ERROR:Expected at least 3 output channels, got 2\n"},
    };
    expect_fold_refusals("Conv3D.weightsF2D", cases, 0x3D02);
}

// --- reference convolution ---

struct Geometry {
    // Stride, padding and dilation, each in (z, y, x) order, the order in which the model indexes
    // its axes.
    long s[3], p[3], dl[3];
};

// The scalar model: for each output element, from the bias, every tap inside the input in (kz, ky, kx, c)
// order by one single-precision fused multiply-add, then times the channel multiplier. Batched: in
// [B, Z, Y, X, C], out [B, OZ, OY, OX, OC]; grouped (groups > 0): in [Z, Y, X, C], out [OZ, OY, OX, OC].
void conv3d_model(const TensorArg &in, const TensorArg &filter, const std::vector<float> &bias, const Geometry &g,
                  const std::vector<float> &mult, int groups, TensorArg &out) {
    const bool batched = groups == 0;
    Dims id = in.dims(), od = out.dims();
    // A leading batch of 1 lets the grouped form share the loops below. Element indices still use
    // the tensors' own rank-4 dims, so the extra axis never reaches the data.
    if (!batched) {
        id.insert(id.begin(), 1);
        od.insert(od.begin(), 1);
    }
    const Dims &fd = filter.dims();
    const long groups_n = batched ? 1 : groups;
    // Both divisions drop the remainder, and the channel loop ends at groups_n * ocg. With 6
    // output channels in 4 groups, ocg is 1 and channels 4 and 5 are never visited.
    const long cg = static_cast<long>(id[4]) / groups_n, ocg = static_cast<long>(fd[4]) / groups_n;
    for (long b = 0; b < od[0]; ++b)
        for (long oz = 0; oz < od[1]; ++oz)
            for (long oy = 0; oy < od[2]; ++oy)
                for (long ox = 0; ox < od[3]; ++ox)
                    for (long oc = 0; oc < groups_n * ocg; ++oc) {
                        const long grp = oc / ocg;
                        // The sum starts from the bias instead of adding it last, because the
                        // order changes the rounding of a single-precision result.
                        float acc = bias[oc];
                        const long o[3] = {oz, oy, ox};
                        for (long kz = 0; kz < fd[0]; ++kz)
                            for (long ky = 0; ky < fd[1]; ++ky)
                                for (long kx = 0; kx < fd[2]; ++kx) {
                                    const long k[3] = {kz, ky, kx};
                                    long at[3];
                                    bool inside = true;
                                    for (int a = 0; a < 3; ++a) {
                                        // With stride 2, padding 0 and dilation 2 on a width of 5,
                                        // output 2 reads column 4 for tap 0; tap 1 would read
                                        // column 6, which lies outside.
                                        at[a] = o[a] * g.s[a] - g.p[a] + k[a] * g.dl[a];
                                        inside = inside && at[a] >= 0 && at[a] < static_cast<long>(id[1 + a]);
                                    }
                                    // Taps outside the input add nothing, which acts as zero
                                    // padding, and skipping them also keeps the index within the
                                    // tensor.
                                    if (!inside) continue;
                                    for (long c = 0; c < cg; ++c) {
                                        // The filter's input channel counts from the start of the
                                        // group: with 4 input channels in 2 groups, group 1 reads
                                        // channels 2 and 3. The filter's output channel is
                                        // absolute.
                                        const long ic = grp * cg + c;
                                        const std::size_t ii = batched ? index_of(id, {b, at[0], at[1], at[2], ic})
                                                                       : index_of(in.dims(), {at[0], at[1], at[2], ic});
                                        // A fused multiply-add rounds once per tap. Separate
                                        // multiply and add steps, or another tap order, could give
                                        // other bits.
                                        acc = std::fma(
                                            static_cast<float>(in.real(ii)),
                                            static_cast<float>(filter.real(index_of(fd, {kz, ky, kx, c, oc}))), acc);
                                    }
                                }
                        const std::size_t oi =
                            batched ? index_of(od, {b, oz, oy, ox, oc}) : index_of(out.dims(), {oz, oy, ox, oc});
                        // The multiplier scales the whole sum, bias included, before the store
                        // converts it to the output type.
                        store(out, oi, mult[oc] * acc);
                    }
}

struct ConvCase {
    const char *what;
    Dims in, filter, out; // batched: rank 5; grouped: in and out rank 4
    Geometry g;
    int groups; // 0: the batched form
};

std::vector<float> ramp(std::size_t n, float start, float step) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = start + step * static_cast<float>(i);
    return v;
}

// Builds the operator call and its expected output from one case, so operands and model cannot
// disagree about the geometry. Only the batched form uses the argument named ignored, as its group
// operand; the grouped form passes the case's count there.
OpTester conv_tester(const ConvCase &c, const char *code, std::mt19937 &rng, float ignored = 7.0f) {
    const bool batched = c.groups == 0;
    const std::string in_code = batched ? std::string("f5") + code : std::string("f") + code;
    const std::uint32_t oc = c.filter[4];
    TensorArg in(in_code, c.in), filter(std::string("f5") + code, c.filter), out(in_code, c.out);
    if (*code == 'B') {
        in.quant(0.0371f, 120);
        filter.quant(0.0123f, 131);
        out.quant(0.25f, 100);
    }
    fill_random(in, rng);
    fill_random(filter, rng);
    // Each channel gets its own bias and multiplier, -1.5 and 0.5 for channel 0, then -1.125 and
    // 0.75 for channel 1, so a value taken from the wrong channel changes the result.
    const std::vector<float> bias = ramp(oc, -1.5f, 0.375f), mult = ramp(oc, 0.5f, 0.25f);
    OpTester t(batched ? "Nyra_Conv3d_w_scale_batch@t*9" : "Nyra_Conv3d_w_scale@t*9");
    t.input(in).param(filter).param(floats({1, 1, 1, oc}, bias));
    // The geometry travels as float tensors. Strides and dilations lie along the last axis, while
    // the padding lies along the third.
    t.param(floats({1, 1, 1, 3}, {float(c.g.s[0]), float(c.g.s[1]), float(c.g.s[2])}));
    t.param(floats({1, 1, 3, 1}, {float(c.g.p[0]), float(c.g.p[1]), float(c.g.p[2])}));
    t.param(floats({1, 1, 1, 1}, {batched ? ignored : float(c.groups)}));
    t.param(floats({1, 1, 1, 3}, {float(c.g.dl[0]), float(c.g.dl[1]), float(c.g.dl[2])}));
    t.param(floats({1, 1, 1, oc}, mult)).output(out);
    const Geometry g = c.g;
    const int groups = c.groups;
    // Captures by value, because the returned tester runs this after the function's locals are
    // gone.
    t.reference([=](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
        conv3d_model(i[0], i[1], bias, g, mult, groups, o[0]);
    });
    return t;
}

// Other tests pick entries 0 and 4 by position, so new cases belong at the end. In the centre-tap
// case position 0 - 1 + k is inside only for k = 1 on each axis. In the case past the input's
// reach, index 2 on an axis reads positions 2 and 3 of an extent of 2, so those outputs are the
// bias times the multiplier.
const ConvCase kConvCases[] = {
    {"batched, strides, padding, dilation",
     {2, 3, 4, 5, 3},
     {2, 3, 2, 3, 4},
     {2, 3, 2, 3, 4},
     {{1, 2, 2}, {1, 1, 0}, {1, 1, 2}},
     0},
    {"batched, 1x1x1 over 3x3x3 with padding 1: the centre tap",
     {1, 1, 1, 1, 2},
     {3, 3, 3, 2, 3},
     {1, 1, 1, 1, 3},
     {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
     0},
    {"batched, output past the input's reach",
     {1, 2, 2, 2, 2},
     {2, 2, 2, 2, 2},
     {1, 3, 3, 3, 2},
     {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
     0},
    {"grouped G = 1", {3, 4, 4, 3}, {3, 3, 3, 3, 2}, {3, 4, 4, 2}, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1},
    {"grouped G = 2, C = 4, OC = 6", {2, 3, 3, 4}, {2, 2, 2, 2, 6}, {2, 2, 2, 6}, {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}}, 2},
    {"grouped, stride 2 and dilation 2",
     {5, 5, 5, 2},
     {2, 2, 2, 2, 2},
     {2, 2, 2, 2},
     {{2, 2, 2}, {0, 1, 0}, {2, 2, 2}},
     1},
};

TEST(Conv3dReference, MatchesTheScalarModel) {
    // One generator feeds all cases in turn, so adding or reordering cases changes the data of
    // those that follow.
    std::mt19937 rng(0x3D03);
    for (const ConvCase &c : kConvCases)
        for (const char *code : {"f", "e", "B"}) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            EXPECT_TRUE(conv_tester(c, code, rng).guard_buffers().run());
        }
}

// The batched form never reads its group operand.
TEST(Conv3dReference, BatchedFormIgnoresInputFive) {
    for (const float ignored : {0.0f, -3.0f, 2.0f, NAN}) {
        // Reseeded for each value, so the four runs see the same data and only the group operand
        // differs. The model does not receive that value at all.
        std::mt19937 rng(0x3D04);
        SCOPED_TRACE(ignored);
        EXPECT_TRUE(conv_tester(kConvCases[0], "f", rng, ignored).run());
    }
}

// A group count of 0 or less writes nothing; output channels past G·(OC div G) are not written either.
TEST(Conv3dReference, GroupCountsLeaveChannelsAlone) {
    for (const int groups : {0, -1}) {
        SCOPED_TRACE(groups);
        std::mt19937 rng(0x3D05);
        ConvCase c = kConvCases[4];
        c.groups = 2;
        // Built by hand because conv_tester takes a count of 0 to mean the batched form and could
        // not pass 0 to the grouped operator.
        OpTester u("Nyra_Conv3d_w_scale@t*9");
        TensorArg in("ff", c.in), filter("f5f", c.filter);
        fill_random(in, rng);
        fill_random(filter, rng);
        u.input(in).param(filter).param(floats({1, 1, 1, 6}, ramp(6, 1, 1)));
        u.param(floats({1, 1, 1, 3}, {1, 1, 1})).param(floats({1, 1, 3, 1}, {0, 0, 0}));
        u.param(floats({1, 1, 1, 1}, {float(groups)})).param(floats({1, 1, 1, 3}, {1, 1, 1}));
        u.param(floats({1, 1, 1, 6}, ramp(6, 1, 1))).output(TensorArg("ff", c.out));
        sentinel_output(u);
        EXPECT_TRUE(u.run());
    }
    // G = 4 over OC = 6: channels 0 to 3 computed, 4 and 5 as they were.
    std::mt19937 rng(0x3D06);
    // One spatial position and one filter input channel: with G = 4, output k depends on input
    // channel k and filter value k alone.
    TensorArg in("ff", {1, 1, 1, 4}), filter("f5f", {1, 1, 1, 1, 6});
    fill_random(in, rng);
    fill_random(filter, rng);
    OpTester u("Nyra_Conv3d_w_scale@t*9");
    u.input(in).param(filter).param(floats({1, 1, 1, 6}, ramp(6, 1, 1)));
    u.param(floats({1, 1, 1, 3}, {1, 1, 1})).param(floats({1, 1, 3, 1}, {0, 0, 0}));
    u.param(floats({1, 1, 1, 1}, {4.0f})).param(floats({1, 1, 1, 3}, {1, 1, 1}));
    u.param(floats({1, 1, 1, 6}, ramp(6, 1, 1))).output(TensorArg("ff", {1, 1, 1, 6}));
    u.before_execution([](Graph &g) {
        Tensor *o = const_cast<Tensor *>(fx::tested_op(g)->get_input_output(0, false));
        // Runs before execution so that bytes the operator leaves alone can be recognized
        // afterwards.
        std::memset(o->raw_data(), kSentinel, o->total_storage_bytes());
    });
    u.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        auto *o = const_cast<Tensor *>(op.get_input_output(0, false));
        const auto *p = static_cast<const float *>(o->raw_data());
        for (unsigned k = 0; k < 4; ++k) {
            // The multiplier and the bias are both 1 + k here, from the ramps above. memcmp then
            // demands the same bits, not merely a close value.
            const float want = (1.0f + k) * std::fma(in.get<float>(k), filter.get<float>(k), 1.0f + k);
            if (std::memcmp(&p[k], &want, 4) != 0) return ::testing::AssertionFailure() << "channel " << k;
        }
        std::uint32_t bits;
        for (unsigned k = 4; k < 6; ++k) {
            std::memcpy(&bits, &p[k], 4);
            // Four sentinel bytes read as one word; the constant has to follow kSentinel if that
            // ever changes.
            if (bits != 0xA5A5A5A5u) return ::testing::AssertionFailure() << "channel " << k << " written";
        }
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(u.run());
}

// Operands that do not hold what the convolution would read or write: 255, one error line, nothing written.
TEST(Conv3dReference, ShortOperandsAreRefusedWithoutWriting) {
    struct Short {
        const char *what;
        Dims filter, bias, out;
    };
    // Against an input of {1, 2, 2, 2, 2} a valid call would have filter {1, 1, 1, 2, 2}, two bias
    // values and an output like the input. Each case makes one operand too small or asks for one
    // batch too many.
    const Short cases[] = {
        {"filter with fewer input channels", {1, 1, 1, 1, 2}, {1, 1, 1, 2}, {1, 2, 2, 2, 2}},
        {"bias shorter than the channels", {1, 1, 1, 2, 2}, {1, 1, 1, 1}, {1, 2, 2, 2, 2}},
        {"output with fewer channels", {1, 1, 1, 2, 3}, {1, 1, 1, 3}, {1, 2, 2, 2, 2}},
        {"output with more batches than the input", {1, 1, 1, 2, 2}, {1, 1, 1, 2}, {2, 2, 2, 2, 2}},
    };
    std::mt19937 rng(0x3D07);
    for (const Short &c : cases) {
        SCOPED_TRACE(c.what);
        TensorArg in("f5f", {1, 2, 2, 2, 2}), filter("f5f", c.filter);
        fill_random(in, rng);
        fill_random(filter, rng);
        OpTester t("Nyra_Conv3d_w_scale_batch@t*9");
        t.input(in).param(filter).param(floats(c.bias, std::vector<float>(count(c.bias), 1.0f)));
        t.param(floats({1, 1, 1, 3}, {1, 1, 1})).param(floats({1, 1, 3, 1}, {0, 0, 0}));
        t.param(floats({1, 1, 1, 1}, {0})).param(floats({1, 1, 1, 3}, {1, 1, 1}));
        // Three multipliers cover the largest channel count used here, so this operand is never
        // the short one.
        t.param(floats({1, 1, 1, 3}, {1, 1, 1})).output(TensorArg("f5f", c.out));
        EXPECT_TRUE(refused_with(t, "conv3d:250::ERROR:Nyra_Conv3d_w_scale_batch: the operands do not hold what the "
                                    "operator reads or writes\n"));
    }
}

// Both forms answer to the one registered name; the rearrangement records register nothing, so a graph that
// names one does not restore.
TEST(Conv3dRegistrations, OneNameTwoFormsAndNoRearrangement) {
    const std::vector<std::string> v = fx::registered_keys_with_prefix("Nyra_Conv3d_w_scale");
    // The shorter name is a prefix of the batched one, so a single lookup returns both keys.
    EXPECT_EQ(v, (std::vector<std::string>{"Nyra_Conv3d_w_scale@t*9", "Nyra_Conv3d_w_scale_batch@t*9"}));
    EXPECT_TRUE(fx::registered_variants("Conv3D.rearrange_weights").empty());
    for (const char *sig : {"Conv3D.rearrange_weights@fB.f5B.t*3", "Conv3D.rearrange_weights@fe.f5e.t*3"}) {
        SCOPED_TRACE(sig);
        // Position 26 is the element letter right after "@f", which chooses 8-bit or
        // half-precision operands and one or two bytes of filter data.
        const bool q = sig[26] == 'B';
        OpTester t(sig);
        t.param(TensorArg(q ? "f5B" : "f5e", {1, 1, 1, 1, 1}).bytes(std::vector<std::uint8_t>(q ? 1 : 2)));
        t.param(floats({1, 1, 1, 1}, {1})).param(floats({1, 1, 1, 1}, {1})).param(floats({1, 1, 1, 1}, {1}));
        t.output(TensorArg(q ? "fB" : "fe", {1, 1, 1, 1}));
        // The tester composes the graph under the name it does not find registered.
        fx::graph::WordStream stream;
        // The tester reports the unknown name as a test failure while it still composes the
        // stream. The macro absorbs that failure, and the test fails if it does not occur.
        EXPECT_NONFATAL_FAILURE(stream = t.stream(), "is not registered");
        const fx::graph::ExactBuffer buf(stream);
        std::uint64_t env = 0;
        std::uint32_t graph = 0;
        ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
        support::LogCapture log(0);
        const int restored = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                                    buf.length(), nullptr, 0);
        // The restore itself has to refuse the unknown name, leave the graph handle at 0 and add
        // its log to the message if the status differs.
        EXPECT_EQ(restored, kNotRegistered) << log.all();
        EXPECT_EQ(graph, 0u);
        // Should the restore succeed after all, the graph is deleted before its environment
        // closes.
        if (graph != 0) kestrel_nn_delete(env, graph);
        kestrel_nn_close(env);
    }
}

} // namespace
