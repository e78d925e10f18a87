// Transposed convolutions restored and run through the operator tester: the 180-degree filter turn (flat rows
// and the generic form), the reference transposed 2-D convolution, the fold of frame groups into output
// channels, the block-diagonal weight layout and the reference transposed 3-D convolution, each against a
// scalar model written from the operator's meaning (per output: from the bias, the gathered taps in (kz, ky,
// kx, c) order by single-precision fused multiply-adds, times the channel multiplier, stored by the output's
// element rule), and their refusals of what they cannot compute.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "volume_case.h"

namespace {

using namespace volcase;

// Copies element src of in to element dst of out as the same stored value (float, fp16) or by the element rule
// of out from in's real value (8-bit codes).
void copy_element(const TensorArg &in, std::size_t src, TensorArg &out, std::size_t dst) {
    // The branch is picked from the input's code alone, so both tensors must hold the same element
    // type. An fp16 element moves as its raw 16 bits with no conversion on the way. Codes of 8
    // bits go through the real value, because the two tensors may carry different scales and
    // offsets.
    const char e = in.code().back();
    if (e == 'f')
        out.set<float>(dst, in.get<float>(src));
    else if (e == 'e')
        out.set<std::uint16_t>(dst, in.get<std::uint16_t>(src));
    else
        store(out, dst, static_cast<float>(in.real(src)));
}

// --- rotation ---

TEST(RotateHW180, TurnsTheHeightWidthPlane) {
    // Dims are (height, width, input channels, output channels). The 3x3 plane has a centre tap
    // that maps to itself, the 1x1 plane must come out unchanged, 2x4 is even both ways, and 4x1
    // turns along the height only.
    const Dims shapes[] = {{3, 3, 2, 2}, {1, 1, 3, 5}, {2, 4, 1, 3}, {4, 1, 2, 1}};
    // One generator runs through all shapes and codes, so adding or reordering a shape changes the
    // data of the ones after it.
    std::mt19937 rng(0x7C01);
    for (const Dims &d : shapes)
        for (const char *code : {"ff", "fe"}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(d[0]) + "x" + std::to_string(d[1]));
            TensorArg in(code, d);
            fill_random(in, rng);
            // The name carries no signature here, which leaves the choice of form to
            // run_each_variant below. The tests that name a signature after the @ run that single
            // form.
            OpTester t("RotateHW180");
            t.param(in).output(TensorArg(code, d));
            // Height and width are mirrored together while both channel indices stay put. In the
            // 2x4 plane, output (0, 1) takes input (2 - 1 - 0, 4 - 1 - 1) = (1, 2).
            t.reference([](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
                const Dims &dd = i[0].dims();
                const long h_n = dd[0], w_n = dd[1];
                for (long h = 0; h < h_n; ++h)
                    for (long w = 0; w < w_n; ++w)
                        for (long c = 0; c < dd[2]; ++c)
                            for (long k = 0; k < dd[3]; ++k)
                                copy_element(i[0], index_of(dd, {h_n - 1 - h, w_n - 1 - w, c, k}), o[0],
                                             index_of(dd, {h, w, c, k}));
            });
            std::vector<std::string> ran;
            t.guard_buffers();
            EXPECT_TRUE(t.run_each_variant(&ran));
            // The count guards against a form dropping out unnoticed, since a run over fewer forms
            // could still pass.
            EXPECT_EQ(ran.size(), 3u); // main memory, TCM and the generic form
        }
}

// A filter with no taps leaves the output as it was, in every form.
TEST(RotateHW180, EmptyPlaneWritesNothing) {
    for (const char *sig : {"RotateHW180@ff*2", "RotateHW180@t*2"}) {
        SCOPED_TRACE(sig);
        OpTester t(sig);
        // A height of 0 makes the element count 0 whatever the other dims are, so the data vector
        // has to be empty too.
        t.param(TensorArg("ff", {0, 3, 2, 2}).data(std::vector<float>{})).output(TensorArg("ff", {0, 3, 2, 2}));
        // The flag starts false and is asserted after the run, so the test cannot pass if the
        // check of the output never took place.
        bool checked = false;
        sentinel_output(t, &checked);
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(checked);
    }
}

// An output smaller than the filter: refused by every form, nothing written.
TEST(RotateHW180, SmallOutputIsRefusedWithoutWriting) {
    for (const char *sig : {"RotateHW180@ff*2", "RotateHW180@fe*2", "RotateHW180@t*2"}) {
        SCOPED_TRACE(sig);
        // Index 13 is the second character after the @: 'f' in ff*2, 'e' in fe*2 and '*' in t*2.
        // The generic form therefore falls to the ff operands. A change of the operator name's
        // length would shift this index.
        const char *code = sig[13] == 'e' ? "fe" : "ff";
        std::mt19937 rng(0x7C0C);
        TensorArg in(code, {2, 2, 1, 2});
        fill_random(in, rng);
        OpTester t(sig);
        // The height matches and only the width falls short, 1 against 2, so the output has room
        // for 4 of the filter's 8 elements.
        t.param(in).output(TensorArg(code, {2, 1, 1, 2}));
        EXPECT_TRUE(refused_with(
            t, "transpose_conv2d:60::ERROR:RotateHW180: the operands do not hold what the operator reads or writes\n"));
    }
}

// The generic form writes through the output's interface: a quantized filter requantizes.
TEST(RotateHW180, GenericFormRequantizes) {
    std::mt19937 rng(0x7C02);
    // The scales and offsets differ on purpose, so a plain copy of codes would fail. By the usual
    // affine rule, code 110 here is (110 - 100) * 0.5 = 5.0, which the output with scale 1.0 and
    // offset 90 stores as 95. Odd distances from 100 give halves and so bring in the rounding of
    // the store.
    TensorArg in = TensorArg("fB", {3, 2, 1, 2}).quant(0.5f, 100);
    fill_random(in, rng);
    OpTester t("RotateHW180@t*2");
    t.param(in).output(TensorArg("fB", {3, 2, 1, 2}).quant(1.0f, 90));
    // The loop bounds and the mirrored indices 2 - h and 1 - w are written for the fixed 3x2 plane
    // above. A change of that shape must be made here as well.
    t.reference([](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
        const Dims &d = i[0].dims();
        for (long h = 0; h < 3; ++h)
            for (long w = 0; w < 2; ++w)
                for (long k = 0; k < 2; ++k)
                    store(o[0], index_of(d, {h, w, 0, k}),
                          static_cast<float>(i[0].real(index_of(d, {2 - h, 1 - w, 0, k}))));
    });
    EXPECT_TRUE(t.run());
}

// --- transposed 2-D convolution ---

struct T2Case {
    const char *what;
    // The input and output are (batch, height, width, channels) and the filter is (height, width,
    // input channels, output channels). The stride has four entries, of which the model reads
    // entry 1 for the height and entry 2 for the width.
    Dims in, filter, out, stride;
};

// out(b, oy, ox, oc) = multiplier(oc) · (bias(oc) + Σ over (ky, kx) with oy − ky = iy·sh, ox − kx = ix·sw inside
// the input, then c, of in(b, iy, ix, c) · filter(ky, kx, c, oc)), fused in that order.
void transpose2d_model(const TensorArg &in, const TensorArg &filter, const std::vector<float> &bias, const Dims &stride,
                       const std::vector<float> &mult, TensorArg &out) {
    // The model gathers: each output element looks back for the input elements that reach it,
    // instead of each input spreading over the output. Every element is thus computed on its own,
    // in one fixed order of additions.
    const Dims &id = in.dims(), &fd = filter.dims(), &od = out.dims();
    for (long b = 0; b < id[0]; ++b)
        for (long oy = 0; oy < od[1]; ++oy)
            for (long ox = 0; ox < od[2]; ++ox)
                for (long oc = 0; oc < od[3]; ++oc) {
                    // Starting from the bias means an output position that no tap reaches still
                    // gets bias times multiplier, not zero.
                    float acc = bias[oc];
                    for (long ky = 0; ky < fd[0]; ++ky)
                        for (long kx = 0; kx < fd[1]; ++kx) {
                            // With stride 2, a 2x2 input and a 3x3 filter, output row 2 gives ny =
                            // 2, 1, 0 for ky = 0, 1, 2. Row ky = 0 reads input row 1, ky = 1 is
                            // skipped as odd, and ky = 2 reads input row 0.
                            const long ny = oy - ky, nx = ox - kx;
                            // The sign has to be tested as well as the remainder: in C++ -2 % 2 is
                            // 0, so a negative distance could pass the stride test and index
                            // before the input. The strides must be nonzero, as they divide here.
                            if (ny < 0 || nx < 0 || ny % long(stride[1]) != 0 || nx % long(stride[2]) != 0) continue;
                            const long iy = ny / long(stride[1]), ix = nx / long(stride[2]);
                            // This bound matters for outputs larger than the natural size (in - 1)
                            // * stride + filter. For 2 input rows, stride 2 and 2 filter rows that
                            // size is 4. Output row 4 with ky = 0 then gives iy = 2, which is
                            // outside the input.
                            if (iy >= long(id[1]) || ix >= long(id[2])) continue;
                            // The order of the taps and the single rounding of each fused step are
                            // part of the expected result, since float addition is not
                            // associative. Reordering these loops can change the last bits.
                            for (long c = 0; c < id[3]; ++c)
                                acc = std::fma(static_cast<float>(in.real(index_of(id, {b, iy, ix, c}))),
                                               static_cast<float>(filter.real(index_of(fd, {ky, kx, c, oc}))), acc);
                        }
                    // The multiplier is applied after the whole sum, so it scales the bias too,
                    // and the value is rounded to the output's element type once, at the store.
                    store(out, index_of(od, {b, oy, ox, oc}), acc * mult[oc]);
                }
}

// Each value is computed from its index and not by repeated addition, so rounding does not build
// up. For example, ramp(3, -1.25, 0.5) gives -1.25, -0.75, -0.25, which sets the output channels
// apart.
std::vector<float> ramp(std::size_t n, float start, float step) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = start + step * static_cast<float>(i);
    return v;
}

void quantize_operands(TensorArg &in, TensorArg &filter, TensorArg &out) {
    in.quant(0.0371f, 120);
    filter.quant(0.0123f, 131);
    out.quant(0.25f, 100);
}

TEST(TransposeConv2D, MatchesTheScalarModel) {
    // The first, second and fourth outputs have exactly the natural size, for example (3 - 1) * 1
    // + 3 = 5 rows in the last. There the width stride 3 exceeds the filter width 2, so output
    // column 2 lies between two input columns' reach and holds only bias times multiplier. The
    // third output is 5x7 against a natural 4x6.
    const T2Case cases[] = {
        {"stride 2, 1x1 input, 3x3 filter", {1, 1, 1, 2}, {3, 3, 2, 3}, {1, 3, 3, 3}, {1, 2, 2, 1}},
        {"stride 2, 2x2 input", {1, 2, 2, 3}, {3, 3, 3, 2}, {1, 5, 5, 2}, {1, 2, 2, 1}},
        {"beyond the natural size: bias times multiplier", {2, 2, 3, 2}, {2, 2, 2, 2}, {2, 5, 7, 2}, {1, 2, 2, 1}},
        {"strides 1 x 3", {1, 3, 2, 4}, {3, 2, 4, 3}, {1, 5, 5, 3}, {1, 1, 3, 1}},
    };
    std::mt19937 rng(0x7C03);
    for (const T2Case &c : cases)
        for (const char *code : {"ff", "fe", "fB"}) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            TensorArg in(code, c.in), filter(code, c.filter), out(code, c.out);
            if (code[1] == 'B') quantize_operands(in, filter, out);
            fill_random(in, rng);
            fill_random(filter, rng);
            const std::vector<float> bias = ramp(c.out[3], -1.25f, 0.5f), mult = ramp(c.out[3], 0.75f, 0.125f);
            const Dims stride = c.stride;
            OpTester t("TransposeConv2D@t*6");
            t.input(in).param(filter).param(floats({1, 1, 1, c.out[3]}, bias));
            // The strides travel in this operand's shape, not in its data: for stride 2 it is a
            // 1x2x2x1 tensor whose four elements are all zero.
            t.param(floats(c.stride, std::vector<float>(count(c.stride))));
            t.param(floats({1, 1, 1, c.out[3]}, mult)).output(out);
            t.reference([=](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
                transpose2d_model(i[0], i[1], bias, stride, mult, o[0]);
            });
            // The capture has to exist before the run, because the warning is looked for among the
            // lines logged during it.
            support::LogCapture log(1);
            EXPECT_TRUE(t.run());
            bool warned = false;
            // Calling rfind with position 0 and comparing with 0 is a test for a prefix. The line
            // must begin with the warning and this case's input height, width and depth; whatever
            // follows the depth is not compared.
            for (const std::string &l : log.lines())
                warned = warned || l.rfind("transpose_conv2d:84:WARNING:TransposeConv2d_valid using reference code! "
                                           "in(h x w x d)=" +
                                               std::to_string(c.in[1]) + "x" + std::to_string(c.in[2]) + "x" +
                                               std::to_string(c.in[3]),
                                           0) == 0;
            EXPECT_TRUE(warned) << log.all();
        }
}

// Flat 8-bit operands take the typed path. Its codes against the model over quantizations drawn across their
// range (the seed is printed on failure), channel counts on and off whole vectors, strides 1 to 3, outputs past
// and short of the natural size, mixed operand classes, a filter the caller binds as well as constant ones, and
// images large enough that the workers take rows of them, on one thread and on the workers.
TEST(TransposeConv2D, CodesOnTheTypedPathMatchTheModel) {
    struct CodesCase {
        // These three strings are the type codes of the operands and the Dims below are their
        // shapes, so each case can mix element types and operand classes.
        const char *what, *in, *filter, *out;
        Dims in_d, filter_d, out_d, stride;
        // When true, the filter is handed over as a caller's input instead of a constant. The
        // default lets the cases with a constant filter leave it out.
        bool filter_bound = false;
    };
    // Output sizes follow (in - 1) * stride + filter unless the case says otherwise. Strides 2 x 3
    // give a natural 8x11 and the output is 10x14; the stride 1 case gives 8x8 and asks for 5x7.
    // In the stride 3 case the filter has 2 rows, so output rows 2, 5, 8 and 11 get no tap, and
    // the width of 12 is one past the natural 11.
    const CodesCase cases[] = {
        {"stride 2, 3x3, 64 channels", "fB", "fB", "fB", {1, 6, 5, 64}, {3, 3, 64, 64}, {1, 13, 11, 64}, {1, 2, 2, 1}},
        {"rows over the workers, two images",
         "fB",
         "fB",
         "fB",
         {2, 9, 8, 48},
         {3, 3, 48, 64},
         {2, 19, 17, 64},
         {1, 2, 2, 1}},
        {"rows over the workers, the filter bound by the caller",
         "fB",
         "fB",
         "fB",
         {1, 10, 7, 32},
         {4, 3, 32, 40},
         {1, 22, 15, 40},
         {1, 2, 2, 1},
         true},
        {"stride 3 taller than the filter, the filter bound by the caller",
         "fB",
         "FB",
         "fB",
         {1, 5, 4, 9},
         {2, 2, 9, 21},
         {1, 14, 12, 21},
         {1, 3, 3, 1},
         true},
        {"channels past whole vectors", "fB", "fB", "fB", {2, 3, 4, 19}, {3, 3, 19, 37}, {2, 7, 9, 37}, {1, 2, 2, 1}},
        {"strides 2 x 3, past the natural size",
         "FB",
         "fB",
         "FB",
         {1, 3, 3, 6},
         {4, 5, 6, 17},
         {1, 10, 14, 17},
         {1, 2, 3, 1}},
        {"short of the natural size, stride 1",
         "fB",
         "FB",
         "fB",
         {1, 6, 6, 8},
         {3, 3, 8, 9},
         {1, 5, 7, 9},
         {1, 1, 1, 1}},
        {"float input and filter, code output",
         "ff",
         "ff",
         "fB",
         {1, 4, 5, 5},
         {3, 3, 5, 7},
         {1, 9, 11, 7},
         {1, 2, 2, 1}},
        {"code input, float filter and output",
         "fB",
         "ff",
         "ff",
         {1, 4, 5, 5},
         {3, 3, 5, 7},
         {1, 9, 11, 7},
         {1, 2, 2, 1}},
    };
    // The seed is new on each run, so the quantizations and data differ from run to run. The trace
    // below covers both loops and is what ties a failure to its seed; to replay one, put the
    // printed number here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int32_t> offset(0, 255);
    // The draw is an exponent, which spreads the steps evenly over magnitudes: 2^-9 is about 0.002
    // and 2^1 is 2.
    std::uniform_real_distribution<float> exponent(-9.0f, 1.0f);
    for (const CodesCase &c : cases)
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (workers ? ", on workers" : ", one thread"));
            TensorArg in(c.in, c.in_d), filter(c.filter, c.filter_d), out(c.out, c.out_d);
            // The output's draw here is replaced just below, but it still advances the generator,
            // so removing it would change what a given seed produces.
            for (TensorArg *t : {&in, &filter, &out})
                t->quant(std::exp2(exponent(rng)), offset(rng));
            // The output's step near the sums' spread, so that codes land inside the range and its rounding shows.
            out.quant(std::exp2(exponent(rng) * 0.5f + 2.0f), offset(rng));
            fill_random(in, rng);
            fill_random(filter, rng);
            std::vector<float> bias(c.out_d[3]), mult(c.out_d[3]);
            // Bias and multiplier both take either sign, so a negative multiplier, which flips the
            // order of the output codes, is covered as well.
            std::uniform_real_distribution<float> real(-2.0f, 2.0f);
            for (std::size_t k = 0; k < bias.size(); ++k) {
                bias[k] = real(rng);
                mult[k] = real(rng);
            }
            const Dims stride = c.stride;
            OpTester t("TransposeConv2D@t*6");
            t.input(in);
            if (c.filter_bound)
                t.input(filter);
            else
                t.param(filter);
            t.param(floats({1, 1, 1, c.out_d[3]}, bias));
            t.param(floats(c.stride, std::vector<float>(count(c.stride))));
            t.param(floats({1, 1, 1, c.out_d[3]}, mult)).output(out).on_workers(workers).guard_buffers();
            // With two executions the second one meets whatever the first has kept, such as the
            // values read from a constant filter.
            t.executions(2);
            t.reference([=](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
                transpose2d_model(i[0], i[1], bias, stride, mult, o[0]);
            });
            EXPECT_TRUE(t.run());
        }
}

// A constant filter of codes is read once and kept for the executions after; constants rewritten in place, as a
// patch does (which counts the graph's constants generation up), are read again: the next execution gives the
// new filter's codes, on one thread and on the workers.
TEST(TransposeConv2D, RewrittenConstantFilterIsReadAgain) {
    std::mt19937 rng(0x7C0D);
    for (const bool workers : {false, true}) {
        SCOPED_TRACE(workers ? "on workers" : "one thread");
        TensorArg in("fB", {1, 6, 7, 16}), filter("fB", {3, 3, 16, 24}), out("fB", {1, 13, 15, 24});
        quantize_operands(in, filter, out);
        fill_random(in, rng);
        fill_random(filter, rng);
        // Copying the filter first keeps its shape, scale and offset. Only the codes are redrawn,
        // so the new bytes have the same size and meaning as the old and can be written over them.
        TensorArg rewritten = filter;
        fill_random(rewritten, rng);
        const std::vector<float> bias = ramp(24, -1.0f, 0.125f), mult = ramp(24, 0.5f, 0.0625f);
        const Dims stride{1, 2, 2, 1};
        OpTester t("TransposeConv2D@t*6");
        t.input(in).param(filter).param(floats({1, 1, 1, 24}, bias)).param(floats(stride, std::vector<float>(4)));
        t.param(floats({1, 1, 1, 24}, mult)).output(out).on_workers(workers).executions(2);
        t.between_executions([&](Graph &g, const Op &op) {
            // Operand 1 is the filter, second after the input. The graph hands it out as const, so
            // the cast is needed to change the constant where it lies, without replacing the
            // tensor.
            auto *w = const_cast<Tensor *>(op.get_input_output(1, true));
            std::memcpy(w->raw_data(), rewritten.raw().data(), rewritten.raw().size());
            // The count goes up after the new bytes are in place, so anything that reads the
            // filter again because of it finds the new codes.
            g.constants_generation.fetch_add(1);
        });
        // The model is given the rewritten filter and not operand 1 of the tester, so the expected
        // codes are those after the change. Output from a filter kept from the first execution
        // would not match.
        t.reference([&](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
            transpose2d_model(i[0], rewritten, bias, stride, mult, o[0]);
        });
        EXPECT_TRUE(t.run());
    }
}

TEST(TransposeConv2D, ShortOperandsAreRefusedWithoutWriting) {
    struct Bad {
        const char *what;
        Dims filter, out;
        const char *message;
    };
    // Each case breaks one rule and keeps the rest valid: a 2x2 input, a 2x2 filter and stride 1
    // give a natural 3x3, which both outputs have. In the first the filter has 1 input channel for
    // the input's 2, in the second the output asks for 3 channels of a filter with 2.
    const Bad cases[] = {
        {"filter with fewer input channels",
         {2, 2, 1, 2},
         {1, 3, 3, 2},
         "transpose_conv2d:60::ERROR:TransposeConv2D: the operands do not hold what the operator reads or writes\n"},
        {"output with more channels than the filter",
         {2, 2, 2, 2},
         {1, 3, 3, 3},
         "transpose_conv2d:60::ERROR:TransposeConv2D: the operands do not hold what the operator reads or writes\n"},
    };
    std::mt19937 rng(0x7C04);
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        TensorArg in("ff", {1, 2, 2, 2}), filter("ff", c.filter);
        fill_random(in, rng);
        fill_random(filter, rng);
        OpTester t("TransposeConv2D@t*6");
        t.input(in).param(filter).param(floats({1, 1, 1, 2}, {1, 2})).param(floats({1, 1, 1, 1}, {0}));
        t.param(floats({1, 1, 1, 2}, {1, 1})).output(TensorArg("ff", c.out));
        EXPECT_TRUE(refused_with(t, c.message));
    }
}

// A stride dim of zero has no gather rule: refused with its line, nothing written.
TEST(TransposeConv2D, ZeroStrideIsRefusedWithoutWriting) {
    // The height and the width stride are zeroed in turn, so a check of only one of them would
    // fail the test.
    for (const Dims &sd : {Dims{1, 0, 2, 1}, Dims{1, 2, 0, 1}}) {
        SCOPED_TRACE(std::to_string(sd[1]) + "x" + std::to_string(sd[2]));
        std::mt19937 rng(0x7C0B);
        TensorArg in("ff", {1, 2, 2, 2}), filter("ff", {2, 2, 2, 2});
        fill_random(in, rng);
        fill_random(filter, rng);
        OpTester t("TransposeConv2D@t*6");
        // The stride is read from the shape, so a zero stride is a dim of 0. That operand has no
        // elements, hence the empty data.
        t.input(in).param(filter).param(floats({1, 1, 1, 2}, {1, 2})).param(floats(sd, {}));
        t.param(floats({1, 1, 1, 2}, {1, 1})).output(TensorArg("ff", {1, 3, 3, 2}));
        EXPECT_TRUE(refused_with(t, "transpose_conv2d:86::ERROR:TransposeConv2d: expected positive strides, got " +
                                        std::to_string(sd[1]) + "x" + std::to_string(sd[2]) + "\n"));
    }
}

// --- frame groups into output channels ---

// Output element (r, h, w, c, o') holds input frame r + (o' div O)·D', output channel o' mod O.
void fold_out_model(const TensorArg &in, TensorArg &out) {
    // With 6 input frames, 2 output frames and O = 2, output frame 1, channel 5 has group 5 / 2 =
    // 2 and channel 5 % 2 = 1, and so takes input frame 1 + 2 * 2 = 5.
    const Dims &id = in.dims(), &od = out.dims();
    for (long r = 0; r < od[0]; ++r)
        for (long h = 0; h < od[1]; ++h)
            for (long w = 0; w < od[2]; ++w)
                for (long c = 0; c < od[3]; ++c)
                    for (long o = 0; o < od[4]; ++o)
                        copy_element(in, index_of(id, {r + (o / long(id[4])) * long(od[0]), h, w, c, o % long(id[4])}),
                                     out, index_of(od, {r, h, w, c, o}));
}

TEST(TransposeConv3dFrameFold, FramesStackIntoOutputChannels) {
    struct Case {
        const char *what;
        Dims in;
        int f;
    };
    const Case cases[] = {
        {"F = 2, D = 2: one output frame", {2, 2, 2, 3, 4}, 2},
        {"F = 1 copies", {3, 1, 2, 2, 3}, 1},
        {"F = 3, D = 6", {6, 2, 1, 2, 2}, 3},
    };
    std::mt19937 rng(0x7C05);
    for (const Case &c : cases)
        for (const char *code : {"f5e", "f5B"}) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            TensorArg in(code, c.in);
            // The output shape follows from the input: (2, 2, 2, 3, 4) with F = 2 becomes (1, 2,
            // 2, 3, 8), with the element count unchanged. The frame count must be a multiple of F,
            // or this division would lose frames.
            Dims od = c.in;
            od[0] /= c.f;
            od[4] *= c.f;
            TensorArg out(code, od);
            // The differing scales make the 8-bit form convert each value: code 110 is 5.0 on the
            // input side and is stored as 125. The fp16 form has to keep the bits as they are.
            if (code[2] == 'B') {
                in.quant(0.5f, 100);
                out.quant(1.0f, 120);
            }
            fill_random(in, rng);
            OpTester t("TransposeConv3D.weightsF2D");
            t.param(in).param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.f})).output(out);
            t.reference([](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) { fold_out_model(i[0], o[0]); });
            EXPECT_TRUE(t.run());
        }
}

TEST(TransposeConv3dFrameFold, BadShapesAndCountsAreRefusedWithoutWriting) {
    // The shape cases each break a single relation, so the expected message does not depend on the
    // order of the checks. In the depth case 4 frames over F = 2 should give 2 output frames, not
    // 1; in the channels case 2 * 2 = 4 is expected, not 5.
    const FoldRefusal cases[] = {
        {"height",
         {2, 2, 2, 2, 2},
         {1, 1, 2, 2, 4},
         2,
         "transpose_conv3d:161::ERROR:Expected matching in and out height\n"},
        {"width",
         {2, 2, 2, 2, 2},
         {1, 2, 3, 2, 4},
         2,
         "transpose_conv3d:164::ERROR:Expected matching in and out width\n"},
        {"depth",
         {4, 2, 2, 2, 2},
         {1, 2, 2, 2, 4},
         2,
         "transpose_conv3d:167::ERROR:Expected spatial depth to be 2 got 1\n"},
        {"channels",
         {2, 2, 2, 2, 2},
         {1, 2, 2, 2, 5},
         2,
         "transpose_conv3d:170::ERROR:Expected out depth to be 4 got 5\n"},
        {"F = 0",
         {2, 2, 2, 2, 2},
         {1, 2, 2, 2, 4},
         0,
         "transpose_conv3d:159::ERROR:Expected a positive frame group count, got 0\n"},
        {"input channels too few",
         {2, 2, 2, 3, 2},
         {1, 2, 2, 2, 4},
         2,
         "transpose_conv3d:172::ERROR:Expected at least 3 input channels, got 2\n"},
    };
    expect_fold_refusals("TransposeConv3D.weightsF2D", cases, 0x7C06);
}

// --- block-diagonal layout ---

struct StairCase {
    const char *what;
    Dims in, out;
    // These are A, B and K of the rule below. A and B matter only through their product, the
    // column shift from one copy to the next, which may be negative; K is the number of copies.
    int a, b, k;
};

// Output (a, b, row, col) holds weight (0, a, b, c, e) when row = k·I3 + c and col = k·A·B + e for some copy
// k < K, the stored zero otherwise.
void staircase_model(const TensorArg &in, int a_f, int b_f, int k_n, TensorArg &out) {
    const Dims &id = in.dims(), &od = out.dims();
    for (long a = 0; a < od[0]; ++a)
        for (long b = 0; b < od[1]; ++b)
            for (long row = 0; row < od[2]; ++row)
                for (long col = 0; col < od[3]; ++col) {
                    const std::size_t dst = index_of(od, {a, b, row, col});
                    // Zero goes through the store because for 8-bit codes a real zero is the
                    // output's offset, 77 in the test below, and not the byte 0. The weight, where
                    // there is one, then overwrites it.
                    store(out, dst, 0.0f);
                    // In the K = 2 case I3 = 3 and A·B = 3, so row 3, column 4 gives k = 1, c = 0,
                    // e = 4 - 3 = 1. The row alone decides the copy, which means at most one
                    // weight can land on an element.
                    const long k = row / long(id[3]), c = row % long(id[3]), e = col - k * a_f * b_f;
                    // A negative e is a column left of the copy's block. With A·B = -1, row 2 is
                    // in copy 1 and e = col + 1, so column 0 holds e = 1 and the weight with e = 0
                    // has no place in the output.
                    if (a < long(id[1]) && b < long(id[2]) && k < k_n && e >= 0 && e < long(id[4]))
                        copy_element(in, index_of(id, {0, a, b, c, e}), out, dst);
                }
}

TEST(TransposeConv3dRearrange, LaysCopiesOnAStaircase) {
    // The output may cut the staircase short. In the second case it has 4 rows where two copies
    // need 6, so only the first row of copy 1 remains. In the third, copy 2 starts at column 6 of
    // 7 and keeps one of its three columns.
    const StairCase cases[] = {
        {"K = 1, A·B = I4: one block top left", {1, 2, 2, 3, 4}, {2, 2, 5, 6}, 2, 2, 1},
        {"K = 2, rows of the second copy dropped", {2, 1, 2, 3, 2}, {1, 2, 4, 6}, 1, 3, 2},
        {"K = 3, columns past the output dropped", {1, 1, 1, 2, 3}, {1, 1, 6, 7}, 1, 3, 3},
        // A·B = -1: the second copy starts one column before the output; that column is dropped, not written
        // before the row.
        {"A·B negative, columns before the output dropped", {1, 1, 1, 2, 2}, {1, 1, 4, 3}, -1, 1, 2},
    };
    std::mt19937 rng(0x7C07);
    for (const StairCase &c : cases)
        for (const char *code : {"e", "B"}) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            TensorArg in(std::string("f5") + code, c.in), out(std::string("f") + code, c.out);
            if (*code == 'B') {
                in.quant(0.5f, 100);
                out.quant(1.0f, 77);
            }
            fill_random(in, rng);
            OpTester t(std::string("TransposeConv3D.rearrange_weights@f") + code + ".f5" + code + ".t*3");
            t.param(in).param(floats({1, 1, 1, 1}, {float(c.a)})).param(floats({1, 1, 1, 1}, {float(c.b)}));
            t.param(floats({1, 1, 1, 1}, {float(c.k)})).output(out);
            const int a = c.a, b = c.b, k = c.k;
            t.reference([=](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
                staircase_model(i[0], a, b, k, o[0]);
            });
            EXPECT_TRUE(t.run());
        }
}

// An output smaller than the weight's first two dims is refused before the zero fill.
TEST(TransposeConv3dRearrange, SmallOutputIsRefusedWithoutWriting) {
    // The weight needs at least 2 in both leading dims; each output falls short in one of them, so
    // both checks are needed to pass.
    for (const Dims &od : {Dims{1, 2, 4, 4}, Dims{2, 1, 4, 4}}) {
        TensorArg in("f5e", {1, 2, 2, 2, 2});
        std::mt19937 rng(0x7C08);
        fill_random(in, rng);
        OpTester t("TransposeConv3D.rearrange_weights@fe.f5e.t*3");
        t.param(in).param(floats({1, 1, 1, 1}, {1})).param(floats({1, 1, 1, 1}, {2})).param(floats({1, 1, 1, 1}, {1}));
        t.output(TensorArg("fe", od));
        bool checked = false;
        sentinel_output(t, &checked);
        support::LogCapture log(0);
        // The status and the output are checked in the same run: it must fail, and the output is
        // still compared, which is how a write before the refusal would show.
        EXPECT_TRUE(t.expect_status(kFailed).compare_on_failure().run());
        EXPECT_TRUE(checked);
        EXPECT_EQ(log.lines().size(), 2u) << log.all(); // its own line and the graph's
    }
}

// --- transposed 3-D convolution ---

struct T3Case {
    const char *what;
    Dims in, filter, out; // batched: rank 5; plain: in and out rank 4
    // Strides and paddings are in (z, y, x) order, matching the three spatial dims of the input
    // and the output.
    long s[3], p[3];
    bool batched;
};

void transpose3d_model(const TensorArg &in, const TensorArg &filter, const std::vector<float> &bias, const long (&s)[3],
                       const long (&p)[3], const std::vector<float> &mult, bool batched, TensorArg &out) {
    // These are copies because the plain form gets a leading batch dim of 1 added, which lets one
    // set of loops serve both forms. Element indices must still be built from the tensors' own
    // dims, as the plain tensors have rank 4.
    Dims id = in.dims(), od = out.dims();
    if (!batched) {
        id.insert(id.begin(), 1);
        od.insert(od.begin(), 1);
    }
    const Dims &fd = filter.dims();
    for (long b = 0; b < id[0]; ++b)
        for (long oz = 0; oz < od[1]; ++oz)
            for (long oy = 0; oy < od[2]; ++oy)
                for (long ox = 0; ox < od[3]; ++ox)
                    for (long oc = 0; oc < od[4]; ++oc) {
                        float acc = bias[oc];
                        const long o[3] = {oz, oy, ox};
                        for (long kz = 0; kz < fd[0]; ++kz)
                            for (long ky = 0; ky < fd[1]; ++ky)
                                for (long kx = 0; kx < fd[2]; ++kx) {
                                    const long k[3] = {kz, ky, kx};
                                    long at[3];
                                    bool hit = true;
                                    for (int a = 0; a < 3; ++a) {
                                        // Padding moves the output window into the full result.
                                        // With stride 2 and padding 1, output position 0 gives n =
                                        // 1, 0, -1 for k = 0, 1, 2, and only k = 1 reaches input
                                        // 0.
                                        const long n = o[a] + p[a] - k[a];
                                        at[a] = n / s[a];
                                        // Division truncates toward zero, so n = -1 with stride 2
                                        // gives 0 and is caught by the product test, while n = -2
                                        // gives exactly -1 and is caught only by the sign test.
                                        // Both are needed.
                                        hit = hit && at[a] * s[a] == n && at[a] >= 0 && at[a] < long(id[1 + a]);
                                    }
                                    if (!hit) continue;
                                    for (long c = 0; c < id[4]; ++c) {
                                        const std::size_t ii = batched ? index_of(id, {b, at[0], at[1], at[2], c})
                                                                       : index_of(in.dims(), {at[0], at[1], at[2], c});
                                        acc = std::fma(
                                            static_cast<float>(in.real(ii)),
                                            static_cast<float>(filter.real(index_of(fd, {kz, ky, kx, c, oc}))), acc);
                                    }
                                }
                        store(out, batched ? index_of(od, {b, oz, oy, ox, oc}) : index_of(out.dims(), {oz, oy, ox, oc}),
                              mult[oc] * acc);
                    }
}

OpTester transpose3d_tester(const T3Case &c, const char *code, std::mt19937 &rng) {
    // The input and output take rank 5 codes only in the batched form, whereas the filter has rank
    // 5 in both.
    const std::string act = (c.batched ? std::string("f5") : std::string("f")) + code;
    TensorArg in(act, c.in), filter(std::string("f5") + code, c.filter), out(act, c.out);
    if (*code == 'B') quantize_operands(in, filter, out);
    fill_random(in, rng);
    fill_random(filter, rng);
    // The channel count comes from the filter and not from the output, so bias and multiplier
    // still fit the filter when a test asks for an output wider than it.
    const std::uint32_t co = c.filter[4];
    const std::vector<float> bias = ramp(co, -0.75f, 0.5f), mult = ramp(co, 1.25f, -0.125f);
    OpTester t(c.batched ? "Nyra_Transpose_Conv3d_w_scale_batch@t*8" : "Nyra_Transpose_Conv3d_w_scale@t*8");
    t.input(in).param(filter).param(floats({1, 1, 1, co}, bias));
    // Here the strides and paddings are passed as element values, unlike the 2-D operator, whose
    // strides are a shape. That is why a negative stride can be given at all.
    t.param(floats({1, 1, 1, 3}, {float(c.s[0]), float(c.s[1]), float(c.s[2])}));
    t.param(floats({1, 1, 3, 1}, {float(c.p[0]), float(c.p[1]), float(c.p[2])}));
    // The model never looks at the single value 5.0, so the comparison holds only if the
    // operator's result does not depend on it.
    t.param(floats({1, 1, 1, 1}, {5.0f})).param(floats({1, 1, 1, co}, mult)).output(out);
    const T3Case cc = c;
    // The lambda has to own its copies of the bias, multiplier and case, since the caller runs the
    // returned tester after these locals are gone.
    t.reference([=](const std::vector<TensorArg> &i, std::vector<TensorArg> &o) {
        transpose3d_model(i[0], i[1], bias, cc.s, cc.p, mult, cc.batched, o[0]);
    });
    return t;
}

TEST(TransposeConv3d, MatchesTheScalarModel) {
    // In the first case padding 1 at both ends with a filter of 3 and stride 1 gives (3 - 1) + 3 -
    // 2 = 3, the input size. In the plain case the width is cut at the front by 2 but still asks
    // for 6, so columns 4 and 5 lie past every tap and hold bias times multiplier.
    const T3Case cases[] = {
        {"batched, padding 1 with K = 3 keeps the size",
         {2, 3, 3, 2, 2},
         {3, 3, 1, 2, 3},
         {2, 3, 3, 2, 3},
         {1, 1, 1},
         {1, 1, 0},
         true},
        {"batched, stride 2", {1, 2, 2, 2, 3}, {2, 3, 2, 3, 2}, {1, 4, 5, 4, 2}, {2, 2, 2}, {0, 0, 0}, true},
        {"plain, strides 2, 1, 3 with padding",
         {3, 2, 2, 2},
         {3, 2, 3, 2, 4},
         {5, 3, 6, 4},
         {2, 1, 3},
         {1, 0, 2},
         false},
    };
    std::mt19937 rng(0x7C09);
    for (const T3Case &c : cases)
        for (const char *code : {"f", "e", "B"}) {
            SCOPED_TRACE(std::string(c.what) + " " + code);
            EXPECT_TRUE(transpose3d_tester(c, code, rng).guard_buffers().run());
        }
}

TEST(TransposeConv3d, NonPositiveStridesAreRefusedWithoutWriting) {
    for (const long bad : {0L, -1L}) {
        SCOPED_TRACE(bad);
        // Only the height stride is bad and the shapes fit the valid strides, so the refusal can
        // come from nothing else.
        T3Case c{"", {1, 2, 2, 2, 2}, {2, 2, 2, 2, 2}, {1, 3, 3, 3, 2}, {1, bad, 1}, {0, 0, 0}, true};
        std::mt19937 rng(0x7C0A);
        OpTester t = transpose3d_tester(c, "f", rng);
        EXPECT_TRUE(
            refused_with(t, "transpose_conv3d:240::ERROR:Nyra_Transpose_Conv3d_w_scale_batch: expected positive "
                            "strides, got 1x" +
                                std::to_string(bad) + "x1\n"));
    }
}

// The transposed 3-D convolution refuses a filter short of the input's channels and an output wider than the
// filter's, in both forms.
TEST(TransposeConv3d, ShortOperandsAreRefusedWithoutWriting) {
    struct Short {
        const char *what;
        bool batched;
        Dims in, filter, out;
    };
    // The spatial sizes are right for stride 1, 2 + 2 - 1 = 3, and only a channel count is off: 3
    // input channels against the filter's 2, then 3 output channels against 2.
    const Short cases[] = {
        {"batched, filter short of input channels", true, {1, 2, 2, 2, 3}, {2, 2, 2, 2, 2}, {1, 3, 3, 3, 2}},
        {"plain, output wider than the filter", false, {2, 2, 2, 2}, {2, 2, 2, 2, 2}, {3, 3, 3, 3}},
    };
    for (const Short &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(0x7C0D);
        T3Case tc{c.what, c.in, c.filter, c.out, {1, 1, 1}, {0, 0, 0}, c.batched};
        OpTester t = transpose3d_tester(tc, "f", rng);
        EXPECT_TRUE(
            refused_with(t, std::string("transpose_conv3d:230::ERROR:") +
                                (c.batched ? "Nyra_Transpose_Conv3d_w_scale_batch" : "Nyra_Transpose_Conv3d_w_scale") +
                                ": the operands do not hold what the operator reads or writes\n"));
    }
}

TEST(TransposeConvRegistrations, OneNameTwoForms) {
    // The whole list is compared, order included, so an extra key with this prefix fails as well
    // as a missing one. The plain key comes first, as '@' sorts before '_'.
    EXPECT_EQ(
        fx::registered_keys_with_prefix("Nyra_Transpose_Conv3d_w_scale"),
        (std::vector<std::string>{"Nyra_Transpose_Conv3d_w_scale@t*8", "Nyra_Transpose_Conv3d_w_scale_batch@t*8"}));
    // Five fits the three forms run per element type above: main memory and TCM for each of ff and
    // fe, plus the one generic form they share.
    EXPECT_EQ(fx::registered_variants("RotateHW180").size(), 5u);
}

} // namespace
