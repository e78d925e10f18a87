// The reference rearrangements of convolution operands through the engine: the stride-2 space-to-depth in
// every registration (with and without the tile selector) against the arrangement table for filters of
// every extent, on an output that starts as a sentinel so that the elements left alone show; the model
// itself held to the table's examples; requantization; the rearranged input through the stride-2
// convolution equalling the stride-2 convolution of the original; the weight slicing and the depth
// broadcast; and the refusals, which leave the output as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "conv_ref_case.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using convref::Dims;
using convref::real_of;
using convref::store_real;

std::size_t at(const Dims &d, std::size_t a, std::size_t b, std::size_t c, std::size_t e) {
    return ((a * d[1] + b) * d[2] + c) * d[3] + e;
}

// Where input element (h, w, c) goes for a filter of fh x fw, from the arrangement table; false when it is
// not moved.
bool destination(unsigned fh, unsigned fw, std::size_t h, std::size_t w, std::size_t c, std::size_t &oh,
                 std::size_t &ow, std::size_t &oc) {
    const std::size_t g = 128 * (c / 32) + c % 32, s = (fw > 1 && fw % 2 == 1) ? 1 : 0, r = fw > 1 ? 64 : 32;
    oh = h / 2;
    const bool hodd = h % 2 == 1, wodd = w % 2 == 1;
    if (!hodd && !wodd) {
        ow = w / 2, oc = g;
        return true;
    }
    if (!hodd && wodd) {
        ow = w / 2 + s, oc = g + 32;
        return fw > 1;
    }
    if (hodd && !wodd) {
        ow = w / 2, oc = g + r;
        return fh > 1;
    }
    ow = w / 2 + s, oc = g + 96;
    return fh > 1 && fw > 1;
}

// The arrangement of x into out (whose other elements stay as they are).
void arrange(const fx::TensorArg &x, unsigned fh, unsigned fw, fx::TensorArg &out) {
    const Dims &d = x.dims();
    for (std::size_t b = 0; b < d[0]; ++b)
        for (std::size_t h = 0; h < d[1]; ++h)
            for (std::size_t w = 0; w < d[2]; ++w)
                for (std::size_t c = 0; c < d[3]; ++c) {
                    std::size_t oh, ow, oc;
                    if (!destination(fh, fw, h, w, c, oh, ow, oc)) continue;
                    const std::size_t i = at(d, b, h, w, c), o = at(out.dims(), b, oh, ow, oc);
                    const char e = convref::element_letter(x);
                    if (e == 'f' || e == 'e') // copied as they are
                        std::memcpy(out.raw().data() + o * (e == 'f' ? 4 : 2), x.raw().data() + i * (e == 'f' ? 4 : 2),
                                    e == 'f' ? 4 : 2);
                    else
                        store_real(out, o, real_of(x, i));
                }
}

// The table's examples, on the model: a 1 x 4 x 4 x 32 input.
TEST(SpaceToDepthReference, ModelFollowsTheArrangementExamples) {
    struct Example {
        unsigned fh, fw;
        std::size_t h, w, c;
        bool moved;
        std::size_t oh, ow, oc;
    };
    const Example examples[] = {
        {3, 3, 0, 0, 5, true, 0, 0, 5},   {3, 3, 0, 1, 5, true, 0, 1, 37}, {3, 3, 1, 0, 5, true, 0, 0, 69},
        {3, 3, 1, 1, 5, true, 0, 1, 101}, {3, 3, 0, 3, 5, true, 0, 2, 37}, {2, 2, 0, 1, 5, true, 0, 0, 37},
        {2, 2, 1, 1, 5, true, 0, 0, 101}, {3, 1, 1, 0, 5, true, 0, 0, 37}, {3, 1, 0, 1, 5, false, 0, 0, 0},
        {1, 3, 1, 0, 5, false, 0, 0, 0},  {1, 3, 1, 1, 5, false, 0, 0, 0}, {3, 3, 0, 0, 33, true, 0, 0, 129},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(std::to_string(e.fh) + "x" + std::to_string(e.fw) + " (" + std::to_string(e.h) + ", " +
                     std::to_string(e.w) + ", " + std::to_string(e.c) + ")");
        std::size_t oh = 0, ow = 0, oc = 0;
        EXPECT_EQ(destination(e.fh, e.fw, e.h, e.w, e.c, oh, ow, oc), e.moved);
        if (e.moved) {
            EXPECT_EQ(oh, e.oh);
            EXPECT_EQ(ow, e.ow);
            EXPECT_EQ(oc, e.oc);
        }
    }
    // Of a 3x3 filter's output column 0, nothing reaches channels 32..63 and 96..127.
    for (std::size_t h = 0; h < 4; ++h)
        for (std::size_t w = 0; w < 4; ++w)
            for (std::size_t c = 0; c < 32; ++c) {
                std::size_t oh, ow, oc;
                if (destination(3, 3, h, w, c, oh, ow, oc) && ow == 0) {
                    EXPECT_TRUE(oc < 32 || (oc >= 64 && oc < 96));
                }
            }
}

// The reference registrations of the space-to-depth: this file's element types, with and without selector.
std::vector<std::string> s2d_signatures() {
    std::vector<std::string> r;
    for (const char *c : {"t", "ff", "fe", "fB", "fH", "cB", "cH", "ce"})
        for (const char *tail : {".s4", ".s4.t"})
            r.push_back(std::string("ConvLayer_SpaceToDepth_stride2@") + c + "*2" + tail);
    return r;
}

fx::TensorArg activation(support::Rng &rng, const std::string &code, const Dims &d, bool out) {
    if (code.back() == 'B') return convref::random(rng, code, d, out ? 1.0f / 32 : 1.0f / 64, out ? 120 : 100);
    if (code.back() == 'H') return convref::random(rng, code, d, out ? 1.0f / 4096 : 1.0f / 8192, out ? 30000 : 32768);
    return convref::random(rng, code, d);
}

TEST(SpaceToDepthReference, EveryRegistrationArrangesAsTheTableSays) {
    support::Rng rng(0x52D, support::Rng::test_name_salt());
    struct Filter {
        unsigned fh, fw;
    };
    for (const std::string &sig : s2d_signatures()) {
        const std::string code = fx::signature_codes(sig)->front();
        const bool tile = sig.back() == 't' && sig.find(".s4.t") != std::string::npos;
        for (const std::string &el :
             code == "t" ? std::vector<std::string>{"ff", "fB", "fe"} : std::vector<std::string>{code})
            for (const Filter f : {Filter{3, 3}, Filter{2, 2}, Filter{3, 1}, Filter{1, 3}, Filter{1, 1}, Filter{5, 4}})
                for (const Dims &in : {Dims{2, 5, 6, 40}, Dims{1, 4, 5, 32}}) {
                    SCOPED_TRACE(sig + " on " + el + " filter " + std::to_string(f.fh) + "x" + std::to_string(f.fw) +
                                 " input width " + std::to_string(in[2]));
                    const fx::TensorArg x = activation(rng, el, in, false);
                    const Dims od{in[0], 3, 4, 256};
                    const fx::TensorArg blank = activation(rng, el, od, true);
                    fx::TensorArg want = convref::sentinel(el, od, blank.scale(), blank.offset());
                    arrange(x, f.fh, f.fw, want);
                    fx::OpTester t(sig);
                    t.param(x).param(fx::TensorArg("s4", {f.fh, f.fw, 1, 1}));
                    if (tile) t.param(convref::floats({1, 1, 1, 1}, {in[2] % 2 == 0 ? 0.0f : -0.0f}));
                    t.output(want);
                    convref::sentinel_before(t, od, want.facts().element_bytes);
                    EXPECT_TRUE(t.run());
                }
    }
}

// 8-bit codes 3 and 5 at scale 0.5 are 1.5 and 2.5, stored at scale 1 as 2 and 2 (ties to even).
TEST(SpaceToDepthReference, RequantizesIntoTheOutputsScale) {
    fx::TensorArg x("fB", {1, 1, 1, 2});
    x.quant(0.5f, 0).data(std::vector<std::uint8_t>{3, 5});
    fx::TensorArg out("fB", {1, 1, 1, 2});
    out.quant(1.0f, 0).data(std::vector<std::uint8_t>{2, 2});
    for (const char *sig : {"ConvLayer_SpaceToDepth_stride2@fB*2.s4", "ConvLayer_SpaceToDepth_stride2@t*2.s4"}) {
        SCOPED_TRACE(sig);
        EXPECT_TRUE(fx::OpTester(sig).param(x).param(fx::TensorArg("s4", {1, 1, 1, 1})).output(out).run());
    }
}

// A stride-2 3x3 layer over 1 x 7 x 7 x 40 equals the stride-2 form over the arranged input, bit for bit:
// every tap reads the same element in the same order.
TEST(SpaceToDepthReference, StrideTwoConvolutionOfTheArrangementEqualsTheDirectOne) {
    support::Rng rng(0x2C0, support::Rng::test_name_salt());
    const fx::TensorArg x = convref::random(rng, "ff", {1, 7, 7, 40});
    const fx::TensorArg w = convref::random(rng, "ff", {3, 3, 40, 3});
    fx::TensorArg arranged = convref::blank("ff", {1, 4, 5, 256});
    arrange(x, 3, 3, arranged);
    const std::vector<float> bias{0.25f, -1.0f, 3.0f}, scale{1.0f, 0.5f, 2.0f};
    const fx::TensorArg pc_bias = convref::floats({1, 1, 1, 3}, bias), pc_scale = convref::floats({1, 1, 1, 3}, scale);
    const fx::TensorArg zero = convref::floats({1, 1, 1, 1}, {0});
    // The direct layer's result, taken from the engine.
    fx::TensorArg direct = convref::blank("ff", {1, 3, 3, 3});
    fx::OpTester d("ConvLayer@ff*3.t*5");
    d.param(x).param(w).param(fx::TensorArg("s4", {1, 2, 2, 1})).param(pc_bias).param(pc_scale).param(zero).param(zero);
    d.output(fx::TensorArg("ff", {1, 3, 3, 3}));
    d.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *o = op.get_input_output(0, false);
        long c[8] = {};
        for (c[1] = 0; c[1] < 3; ++c[1])
            for (c[2] = 0; c[2] < 3; ++c[2])
                for (c[3] = 0; c[3] < 3; ++c[3]) {
                    float v;
                    std::memcpy(&v, o->element_addr(4, c, nullptr), 4);
                    direct.set<float>(at({1, 3, 3, 3}, 0, c[1], c[2], c[3]), v);
                }
        return ::testing::AssertionSuccess();
    });
    ASSERT_TRUE(d.run());
    for (std::size_t i = 0; i < 27; ++i)
        ASSERT_TRUE(std::isfinite(direct.get<float>(i)) && direct.get<float>(i) != 0.0f) << i;
    EXPECT_TRUE(fx::OpTester("ConvLayer_stride2@ff*3.t*3")
                    .param(arranged)
                    .param(w)
                    .param(fx::TensorArg("s4", {1, 2, 2, 1}))
                    .param(pc_bias)
                    .param(pc_scale)
                    .output(direct)
                    .run());
}

// Selector 1.0 or NaN: 7, the ":364" line at the debug level, the output as it was.
TEST(SpaceToDepthReference, TileSelectorOtherThanZeroIsRefused) {
    for (float sel : {1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(sel);
        support::LogCapture log(11);
        fx::OpTester t("ConvLayer_SpaceToDepth_stride2@ff*2.s4.t");
        t.param(convref::floats({1, 2, 2, 32}, std::vector<float>(128, 1.0f)))
            .param(fx::TensorArg("s4", {3, 3, 1, 1}))
            .param(convref::floats({1, 1, 1, 1}, {sel}));
        convref::expect_untouched(t, convref::blank("ff", {1, 1, 2, 128}));
        EXPECT_TRUE(t.expect_status(7).run());
        EXPECT_TRUE(log.contains("conv.cpp:364:ERROR: matched sliced Depth2Space tile with reference function\n"))
            << log.all();
    }
}

// Outputs that cannot hold the arrangement: 255, one error line, nothing written.
TEST(SpaceToDepthReference, RefusesAnOutputTooSmall) {
    struct Small {
        const char *what;
        Dims in, filter, out;
    };
    const Small cases[] = {
        {"too few rows", {1, 5, 4, 32}, {3, 3, 1, 1}, {1, 2, 3, 128}},
        {"no column for the shifted odd columns", {1, 4, 4, 32}, {3, 3, 1, 1}, {1, 2, 2, 128}},
        {"too shallow for the odd-odd block", {1, 4, 4, 32}, {3, 3, 1, 1}, {1, 2, 3, 127}},
        {"too shallow for the second group", {1, 2, 2, 40}, {2, 2, 1, 1}, {1, 1, 1, 231}},
        {"batch short of the input's", {2, 2, 2, 32}, {1, 1, 1, 1}, {1, 1, 1, 32}},
    };
    for (const Small &s : cases) {
        SCOPED_TRACE(s.what);
        support::LogCapture log(0);
        for (const char *sig : {"ConvLayer_SpaceToDepth_stride2@ff*2.s4", "ConvLayer_SpaceToDepth_stride2@t*2.s4"}) {
            fx::OpTester t(sig);
            t.param(convref::floats(s.in, std::vector<float>(convref::count(s.in), 1.0f)))
                .param(fx::TensorArg("s4", s.filter));
            convref::expect_untouched(t, convref::blank("ff", s.out));
            EXPECT_TRUE(t.expect_status(-1).run()) << sig;
        }
        unsigned errors = 0;
        for (const std::string &l : log.lines())
            if (l.find("conv.cpp:325:ERROR:space-to-depth output") != std::string::npos) ++errors;
        EXPECT_EQ(errors, 2u) << log.all();
    }
    // Exactly large enough: the 40-channel 2x2 case needs 232 channels.
    fx::OpTester t("ConvLayer_SpaceToDepth_stride2@ff*2.s4");
    t.param(convref::floats({1, 2, 2, 40}, std::vector<float>(160, 1.0f))).param(fx::TensorArg("s4", {2, 2, 1, 1}));
    fx::TensorArg want = convref::sentinel("ff", {1, 1, 1, 232});
    for (std::size_t c = 0; c < 232; ++c)
        if (c % 32 < 8 || c < 128) want.set<float>(c, 1.0f);
    t.output(want);
    convref::sentinel_before(t, want.dims(), 4);
    EXPECT_TRUE(t.run());
}

// k = 2 (the offset source's dim 3), input dim 2 of 3 into output dim 2 of 8: positions 2..4 take the input,
// the rest 0.0, a quantized output its zero code; an offset source of rank 3 gives k = 1.
TEST(SlicingWeightsReference, PlacesTheInputAtTheOffsetAndZeroesTheRest) {
    struct Slice {
        const char *what;
        fx::TensorArg source;
        std::size_t k;
        const char *code;
    };
    const Slice cases[] = {
        {"k 2 float", fx::TensorArg("s4", {1, 1, 1, 2}), 2, "ff"},
        {"k 2 into 8-bit codes", fx::TensorArg("s4", {1, 1, 1, 2}), 2, "fB"},
        {"rank 3 source", fx::TensorArg("s3", {4, 4, 4}), 1, "ff"},
    };
    support::Rng rng(0x511C, support::Rng::test_name_salt());
    for (const Slice &s : cases) {
        SCOPED_TRACE(s.what);
        const fx::TensorArg x = activation(rng, s.code, {2, 1, 3, 4}, false);
        fx::TensorArg want = activation(rng, s.code, {2, 1, 8, 4}, true);
        for (std::size_t a = 0; a < 2; ++a)
            for (std::size_t c = 0; c < 8; ++c)
                for (std::size_t d = 0; d < 4; ++d) {
                    const bool inside = c >= s.k && c - s.k < 3;
                    store_real(want, at(want.dims(), a, 0, c, d),
                               inside ? real_of(x, at(x.dims(), a, 0, c - s.k, d)) : 0.0f);
                }
        EXPECT_TRUE(fx::OpTester("SlicingWeights@t*3").param(x).param(s.source).output(want).run());
    }
}

// Every depth position of a 1 x 2 x 2 x 5 output takes the input's depth-0 element of a 1 x 2 x 2 x 3 input.
TEST(BcastReplicateReference, FillsTheDepthWithTheFirstElement) {
    support::Rng rng(0xBCA5, support::Rng::test_name_salt());
    for (const char *code : {"ff", "fB", "fe"}) {
        SCOPED_TRACE(code);
        const fx::TensorArg x = activation(rng, code, {1, 2, 2, 3}, false);
        fx::TensorArg want = activation(rng, code, {1, 2, 2, 5}, true);
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t d = 0; d < 5; ++d)
                store_real(want, p * 5 + d, real_of(x, p * 3));
        EXPECT_TRUE(fx::OpTester("ConvLayer.bcast_replicate@t*2").param(x).output(want).run());
    }
}

// Inputs short of what the slicing and the broadcast read: 255, nothing written.
TEST(SlicingWeightsReference, RefusesInputsShortOfTheOutput) {
    support::LogCapture log(0);
    {
        fx::OpTester t("SlicingWeights@t*3");
        t.param(convref::floats({1, 1, 3, 2}, std::vector<float>(6, 1.0f))).param(fx::TensorArg("s4", {1, 1, 1, 2}));
        convref::expect_untouched(t, convref::blank("ff", {1, 1, 8, 4}));
        EXPECT_TRUE(t.expect_status(-1).run());
    }
    {
        fx::OpTester t("ConvLayer.bcast_replicate@t*2");
        t.param(convref::floats({1, 2, 1, 3}, std::vector<float>(6, 1.0f)));
        convref::expect_untouched(t, convref::blank("ff", {1, 2, 2, 5}));
        EXPECT_TRUE(t.expect_status(-1).run());
    }
    EXPECT_TRUE(log.contains("conv.cpp:420:ERROR:slicing input 1x1x3x2 short of output 1x1x8x4\n")) << log.all();
    EXPECT_TRUE(log.contains("conv.cpp:440:ERROR:bcast_replicate input 1x2x1x3 short of output 1x2x2x5\n"))
        << log.all();
}

} // namespace
