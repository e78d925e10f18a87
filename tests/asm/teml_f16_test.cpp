// The fp16 matrix-unit convolution entries against the test model (single-precision chains in filter row,
// filter column, input channel order, narrowed to fp16): every shape body at stride 1, 2 and dilated, both
// generations, both weight layouts, inputs and outputs starting inside their blocks, both cores bit for bit;
// the conversions (compact and split bias, clamps at zero); channelwise sums; and the calls that fit no rule,
// which answer -1 with the output as it was and one log line per parameter block.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "models/conv_f16_call.h"
#include "models/f16_fused_activations.h"
#include "support/log_capture.h"
#include "teml/teml_f16.h"

namespace {

using namespace fx::f16conv;

struct ShapeRow {
    const char *entry;
    std::uint32_t fh, fw, din, dout, oh, ow;
    Layout layout;
    std::uint32_t in_top, in_left, out_top, out_left;
    std::uint32_t stride = 1;
    std::uint32_t dil_h = 1, dil_w = 1;
    bool relu = false;
    bool channelwise = false;
};

CallSpec spec_of(const ShapeRow &r, support::Rng &rng) {
    CallSpec s;
    const std::uint32_t in_d = r.channelwise ? r.dout : r.din;
    s.input =
        Image(r.stride * (r.oh - 1) + (r.fh - 1) * r.dil_h + 1, r.stride * (r.ow - 1) + (r.fw - 1) * r.dil_w + 1, in_d);
    s.input.v = random_halves(rng, s.input.v.size());
    s.filter = Filter(r.fh, r.fw, r.channelwise ? 32 : r.din, r.dout);
    s.filter.v = random_halves(rng, s.filter.v.size(), -1.0f, 1.0f);
    s.bias = random_halves(rng, r.dout, -4.0f, 4.0f);
    s.out_h = r.oh;
    s.out_w = r.ow;
    s.layout = r.layout;
    s.channelwise = r.channelwise;
    s.v73 = std::string(r.entry).find("v73") != std::string::npos;
    s.relu = r.relu;
    s.in_top = r.in_top;
    s.in_left = r.in_left;
    s.out_top = r.out_top;
    s.out_left = r.out_left;
    s.stride = r.stride;
    s.dil_h = r.dil_h;
    s.dil_w = r.dil_w;
    return s;
}

// The output storage the call must leave: its valid cells the model's, every other element as it was.
std::vector<std::uint16_t> expected_storage(Call &call, const Image &want) {
    Crouton c = call.out;
    store_valid(c, want);
    return c.storage;
}

::testing::AssertionResult same_codes(const std::vector<std::uint16_t> &found, const std::vector<std::uint16_t> &want) {
    std::size_t bad = 0, first = found.size();
    for (std::size_t k = 0; k < found.size(); ++k)
        if (found[k] != want[k] && bad++ == 0) first = k;
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " elements differ, the first at " << first << ": 0x" << std::hex
                                         << found[first] << " against 0x" << want[first];
}

// The call on both cores: its valid cells the model's, every other element as it was.
void expect_both_cores(const CallSpec &s, const Image &want, const char *entry) {
    for (const kxn::teml_f16_core core : {kxn::teml_f16_core::fast, kxn::teml_f16_core::scalar}) {
        SCOPED_TRACE(core == kxn::teml_f16_core::fast ? "fast core" : "scalar core");
        kxn::teml_f16_use_core(core);
        Call call(s);
        const std::vector<std::uint16_t> storage = expected_storage(call, want);
        EXPECT_EQ(call.run(entry), 0);
        EXPECT_TRUE(same_codes(call.out.storage, storage));
    }
    kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
}

TEST(TemlF16Kernel, Shapes) {
    const Layout B = Layout::blocked, P = Layout::packed;
    const ShapeRow rows[] = {
        {"teml_convf16_1x1_stride1", 1, 1, 64, 64, 5, 6, B, 0, 0, 0, 0},
        {"teml_convf16_1x1_stride1", 1, 1, 64, 64, 5, 6, B, 0, 1, 0, 3}, // starting at column 1
        {"teml_v73_convf16_1x1_stride1_unaligned", 1, 1, 6, 40, 9, 5, P, 3, 1, 2, 0},
        {"teml_convf16_stride1", 3, 3, 32, 32, 9, 7, B, 3, 2, 0, 1},
        {"teml_v73_convf16_stride1", 2, 3, 8, 64, 4, 9, P, 0, 0, 1, 1},
        {"teml_convf16_stride1_aligned", 3, 1, 40, 32, 6, 6, B, 0, 0, 0, 0},
        {"teml_v73_convf16_stride1_aligned", 1, 4, 32, 32, 3, 5, B, 0, 3, 0, 0},
        {"teml_v73_convf16_5x5_stride1", 5, 5, 32, 32, 6, 6, B, 3, 1, 0, 0},
        {"teml_convf16_5x5_stride1", 3, 5, 4, 32, 4, 5, P, 3, 0, 0, 0},
        {"teml_convf16_NxN_stride1", 7, 7, 4, 32, 3, 4, P, 0, 0, 0, 0},
        {"teml_v73_convf16_NxN_stride1", 6, 9, 32, 40, 3, 2, B, 1, 3, 5, 2},
        {"teml_v73_convf16_stride2", 3, 3, 32, 32, 5, 6, B, 0, 0, 0, 0, 2},
        {"teml_convf16_stride2", 2, 2, 4, 32, 4, 4, P, 0, 0, 0, 1, 2},
        {"teml_convf16_stride2", 5, 5, 40, 32, 3, 3, B, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_stride2", 4, 4, 32, 64, 3, 2, B, 0, 0, 0, 0, 2},
        {"teml_convf16_1xN_stride2", 1, 3, 32, 32, 4, 5, B, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_1xN_stride2", 1, 2, 8, 32, 3, 3, P, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_Nx1_stride2", 3, 1, 32, 32, 4, 4, B, 0, 0, 0, 0, 2},
        {"teml_v73_convf16_dilate_stride1", 3, 3, 32, 32, 5, 4, B, 0, 1, 0, 0, 1, 2, 2},
        {"teml_convf16_dilate_stride1", 2, 2, 32, 32, 4, 5, B, 2, 1, 0, 0, 1, 3, 2},
        {"teml_convf16_dilate_stride1", 2, 3, 32, 32, 4, 3, B, 0, 0, 0, 0, 1, 1, 3},
        // Clamps at zero: flag bit 4 (earlier) and the Relu bias words (v73).
        {"teml_convf16_stride1", 3, 3, 32, 32, 4, 4, B, 0, 0, 0, 0, 1, 1, 1, true},
        {"teml_v73_convf16_1x1_stride1", 1, 1, 32, 40, 4, 4, B, 0, 0, 0, 0, 1, 1, 1, true},
        {"teml_v73_convf16_stride2", 3, 3, 32, 32, 3, 3, B, 0, 0, 0, 0, 2, 1, 1, true},
        // Channelwise: output group g reads input group g.
        {"teml_convf16_stride1", 3, 3, 32, 64, 4, 4, B, 0, 0, 0, 0, 1, 1, 1, false, true},
        {"teml_v73_convf16_1x1_stride1", 1, 1, 32, 64, 4, 5, B, 1, 2, 0, 0, 1, 1, 1, true, true},
    };
    support::Rng rng(0xF16);
    for (const ShapeRow &r : rows) {
        SCOPED_TRACE(std::string(r.entry) + " " + std::to_string(r.fh) + "x" + std::to_string(r.fw) + " stride " +
                     std::to_string(r.stride));
        CallSpec s = spec_of(r, rng);
        if (r.relu) s.input.v[0] = 0x7E00; // a NaN input: its outputs clamp to 0
        const Image want =
            model(s.input, s.filter, s.bias, r.oh, r.ow, r.stride, r.relu, r.channelwise, r.dil_h, r.dil_w);
        expect_both_cores(s, want, r.entry);
    }
}

TEST(TemlF16Kernel, NegativeZeroAndOverflowNarrowAsStated) {
    // One tap, one channel: bias -0 with a product of -0 keeps -0 unclamped and gives +0 clamped. A sum is
    // narrowed to the nearest fp16 value, so from 65504 up to (not including) 65520 it stores 65504 and from
    // 65520 on infinity; the same below -65504.
    struct Sum {
        std::uint16_t bias;   // fp16 bias, to which 32768 x 2.0 is added (or subtracted)
        bool negative;        // the product -65536
        std::uint16_t stored; // unclamped
    };
    const Sum sums[] = {
        {0xD000, false, 0x7BFF}, // 65536 - 32 = 65504
        {0xCC40, false, 0x7BFF}, // 65536 - 17 = 65519
        {0xCC00, false, 0x7C00}, // 65536 - 16 = 65520
        {0x4D00, true, 0xFBFF},  // -65536 + 20 = -65516
        {0x4C00, true, 0xFC00},  // -65536 + 16 = -65520
    };
    for (bool relu : {false, true})
        for (const Sum &sum : sums) {
            SCOPED_TRACE(testing::Message() << "bias 0x" << std::hex << sum.bias << (relu ? ", clamped" : ""));
            for (const kxn::teml_f16_core core : {kxn::teml_f16_core::fast, kxn::teml_f16_core::scalar}) {
                kxn::teml_f16_use_core(core);
                CallSpec s;
                s.input = Image(1, 2, 1);
                s.input.v = {0x8000, static_cast<std::uint16_t>(sum.negative ? 0xF800 : 0x7800)}; // -0, +-32768
                s.filter = Filter(1, 1, 1, 32);
                s.filter.v.assign(32, 0x4000); // 2.0
                s.bias.assign(32, 0x8000);     // -0
                s.bias[5] = sum.bias;
                s.out_h = 1;
                s.out_w = 2;
                s.relu = relu;
                for (const char *entry : {"teml_convf16_1x1_stride1", "teml_v73_convf16_1x1_stride1"}) {
                    SCOPED_TRACE(entry);
                    s.v73 = std::string(entry).find("v73") != std::string::npos;
                    Call call(s);
                    ASSERT_EQ(call.run(entry), 0);
                    const Image got = call.result(1, 2, 32);
                    EXPECT_EQ(got.at(0, 0, 4), relu ? 0x0000 : 0x8000);
                    EXPECT_EQ(got.at(0, 1, 5), relu && sum.negative ? 0x0000 : sum.stored);
                }
            }
            kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
        }
}

// Group mode: the compacted filter (each output channel's G input channels of its group, ceil(G / 2) packed
// vectors a tap) gives the convolution by the dense block-diagonal filter it stands for.
TEST(TemlF16Kernel, Groups) {
    struct Row {
        const char *entry;
        std::uint32_t G, fh, fw, dout;
        bool channelwise;
        std::uint32_t in_top = 0, in_left = 0;
    };
    const Row rows[] = {
        {"teml_convf16_stride1", 2, 3, 3, 32, false},
        {"teml_v73_convf16_stride1", 4, 3, 3, 32, false, 3, 1},
        {"teml_convf16_1x1_stride1", 8, 1, 1, 32, false},
        {"teml_v73_convf16_1x1_stride1", 16, 1, 1, 32, false},
        {"teml_v73_convf16_stride1", 16, 2, 3, 32, false},
        {"teml_convf16_NxN_stride1", 8, 3, 6, 32, false},
        {"teml_convf16_stride1", 8, 3, 3, 64, true},
        {"teml_convf16_stride1", 6, 3, 3, 32, false}, // a width that does not divide 32
    };
    support::Rng rng(0xF19);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.entry << ", G = " << r.G << ", " << r.fh << "x" << r.fw);
        const std::uint32_t oh = 4, ow = 5, depth = r.channelwise ? 64 : 32;
        CallSpec s;
        s.input = Image(oh + r.fh - 1, ow + r.fw - 1, depth);
        s.input.v = random_halves(rng, s.input.v.size());
        s.filter = Filter(r.fh, r.fw, r.G, r.dout);
        s.filter.v = random_halves(rng, s.filter.v.size(), -1.0f, 1.0f);
        s.bias = random_halves(rng, r.dout, -4.0f, 4.0f);
        s.out_h = oh;
        s.out_w = ow;
        s.layout = Layout::packed;
        s.channelwise = r.channelwise;
        s.v73 = std::string(r.entry).find("v73") != std::string::npos;
        s.in_top = r.in_top;
        s.in_left = r.in_left;
        s.group = r.G;
        // The dense filter: output o's weights on input channels of its group (o mod 32) / G, within its block.
        Filter dense(r.fh, r.fw, 32, r.dout);
        for (std::uint32_t y = 0; y < r.fh; ++y)
            for (std::uint32_t x = 0; x < r.fw; ++x)
                for (std::uint32_t o = 0; o < r.dout; ++o)
                    for (std::uint32_t j = 0; j < r.G && (o % 32) / r.G * r.G + j < 32; ++j)
                        dense.v[((std::size_t{y} * r.fw + x) * 32 + (o % 32) / r.G * r.G + j) * r.dout + o] =
                            s.filter.at(y, x, j, o);
        const Image want = model(s.input, dense, s.bias, oh, ow, 1, false, r.channelwise);
        expect_both_cores(s, want, r.entry);
    }
    // Refused, the output as it was: two input blocks without channelwise, blocked weights, and weights of
    // another depth than ceil(G / 2) vectors.
    const std::pair<const char *, void (*)(CallSpec &)> spoils[] = {
        {"two input blocks", [](CallSpec &s) { s.input = Image(s.input.h, s.input.w, 64); }},
        {"blocked weights", [](CallSpec &s) { s.layout = Layout::blocked; }},
        {"the dense depth", [](CallSpec &s) { s.filter = Filter(3, 3, 32, 32); }},
    };
    for (const auto &[what, spoil] : spoils) {
        SCOPED_TRACE(what);
        CallSpec s;
        s.input = Image(6, 6, 32);
        s.filter = Filter(3, 3, 8, 32);
        s.bias.assign(32, 0);
        s.out_h = s.out_w = 4;
        s.layout = Layout::packed;
        s.group = 8;
        spoil(s);
        Call call(s);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run("teml_convf16_stride1"), -1);
        EXPECT_TRUE(same_codes(call.out.storage, before));
    }
}

// Every fused activation's words through a v73 1x1 of one input channel whose weights are 1.0, so that each
// output is y = fl(bias + x) for a random fp16 code x over the whole range (infinities and NaN among them):
// the stored code is the activation's named function of y within the slack of its single-precision steps and
// its words' fp16 roundings (only the store rounds to fp16), on both cores with the same codes. Biases 1.0 with
// a = 0.5, b = 6.0 and one alpha, then random biases, alphas, m and n per channel.
TEST(TemlF16Conversion, GeneratorsGiveTheirFunctions) {
    namespace fa = fx::f16act;
    namespace hm = fx::f16model;
    support::Rng rng(0xF1A);                  // its seed is printed with every failure
    const std::uint32_t D = 40, H = 9, W = 7; // two output groups, the second of 8 channels
    for (const bool edge : {true, false})
        for (const fa::Activation &a : fa::kActivations) {
            SCOPED_TRACE(std::string(a.name) + (edge ? ", the edge values" : ", random parameters"));
            CallSpec s;
            s.input = Image(H, W, 1);
            for (auto &x : s.input.v)
                x = static_cast<std::uint16_t>(rng());
            const std::uint16_t specials[] = {0x7C00, 0xFC00, 0x7E00, 0x8000, 0x0000, 0x7BFF,
                                              0xFBFF, 0xC400, 0xC200, 0x4200, 0x0001, 0xBC00};
            for (std::size_t k = 0; k < std::size(specials); ++k)
                s.input.v[k] = specials[k];
            for (std::size_t k = std::size(specials); k < 30; ++k) // sums near the activations' corners
                s.input.v[k] = hm::nearest(rng.uniform_real(-8.0f, 8.0f));
            s.filter = Filter(1, 1, 1, D);
            s.filter.v.assign(D, 0x3C00);
            fa::Params prm;
            s.bias.assign(D, 0x3C00);
            if (!edge) {
                s.bias = random_halves(rng, D, -4.0f, 4.0f);
                prm.a = hm::fv(hm::nearest(rng.uniform_real(-1.0f, 1.0f)));
                prm.b = hm::fv(hm::nearest(rng.uniform_real(1.0f, 8.0f)));
                prm.alpha = random_halves(rng, D, -1.0f, 1.0f);
            }
            prm.m = random_halves(rng, D, -2.0f, 2.0f);
            prm.n = random_halves(rng, D, -2.0f, 2.0f);
            s.out_h = H;
            s.out_w = W;
            s.layout = Layout::packed;
            s.v73 = true;
            std::vector<std::uint16_t> codes[2];
            for (int core = 0; core < 2; ++core) {
                kxn::teml_f16_use_core(core == 0 ? kxn::teml_f16_core::fast : kxn::teml_f16_core::scalar);
                Call call(s);
                call.bias = fa::blocks(a, prm, s.bias);
                call.ctrl.assign(a.passes + 1, 0);
                call.ctrl[0] = static_cast<std::int32_t>(a.passes);
                call.p.bias = reinterpret_cast<std::uintptr_t>(call.bias.data());
                call.p.teml.host.bias_bytes = static_cast<std::uint32_t>(call.bias.size() * 4);
                call.p.teml.host.controls_bytes = static_cast<std::uint32_t>(call.ctrl.size() * 4);
                ASSERT_EQ(call.run("teml_v73_convf16_1x1_stride1"), 0);
                codes[core] = call.result(H, W, D).v;
            }
            kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
            ASSERT_TRUE(same_codes(codes[0], codes[1]));
            std::size_t bad = 0;
            for (std::uint32_t y = 0; y < H; ++y)
                for (std::uint32_t x = 0; x < W; ++x)
                    for (std::uint32_t c = 0; c < D; ++c) {
                        const std::uint16_t in = s.input.v[std::size_t{y} * W + x];
                        // The sum starts at pass 0's bias (ReluMinMax's bias - a is in the slack).
                        const double sum = hm::value(s.bias[c]) + hm::value(in);
                        const fa::Expected e = fa::named(a.fn, prm, c, sum, s.bias[c]);
                        const std::uint16_t got = codes[0][(std::size_t{y} * W + x) * D + c];
                        const std::string why = fa::check(got, e);
                        if (!why.empty() && bad++ < 5)
                            ADD_FAILURE()
                                << "x 0x" << std::hex << in << " bias 0x" << s.bias[c] << std::dec << " channel " << c
                                << ": y " << sum << " gives 0x" << std::hex << got << std::dec << " (" << hm::value(got)
                                << "), the function " << e.value << ": " << why;
                    }
            EXPECT_EQ(bad, 0u);
        }
}

// The two-group add walks its weight stream: output group g's runs start (128 + word 6 + 1) g bytes on, the
// first for input group 0 and the one 128 bytes after it for input group 1, each run's halfword k the weight
// of pair k / 64's channel 2 (k / 64) + k mod 2 for output lane (k mod 64) / 2. The model walks the stream's
// halfwords in that order, summing from the bias in single precision, group 0's run first; both cores, inputs
// and outputs starting inside their blocks, a partial last output group and a valid depth short of 64.
TEST(TemlF16Add, WalksItsStream) {
    struct Row {
        std::uint32_t din, dout, in_top, in_left, out_top, out_left;
        bool relu;
    };
    const Row rows[] = {{64, 64, 0, 0, 0, 0, false}, {64, 40, 3, 1, 1, 2, true}, {50, 32, 0, 2, 0, 0, false}};
    support::Rng rng(0xF1B);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.din << " -> " << r.dout);
        const std::uint32_t H = 5, W = 6;
        CallSpec s;
        s.input = Image(H, W, r.din);
        s.input.v = random_halves(rng, s.input.v.size());
        s.filter = Filter(1, 1, r.din, r.dout);
        s.filter.v = random_halves(rng, s.filter.v.size(), -1.0f, 1.0f);
        s.bias = random_halves(rng, r.dout, -4.0f, 4.0f);
        s.out_h = H;
        s.out_w = W;
        s.layout = Layout::packed;
        s.v73 = true;
        s.relu = r.relu;
        s.in_top = r.in_top;
        s.in_left = r.in_left;
        s.out_top = r.out_top;
        s.out_left = r.out_left;
        std::vector<std::uint16_t> codes[2];
        for (int core = 0; core < 2; ++core) {
            kxn::teml_f16_use_core(core == 0 ? kxn::teml_f16_core::fast : kxn::teml_f16_core::scalar);
            Call call(s);
            ASSERT_EQ(call.run("teml_v73_add"), 0);
            codes[core] = call.result(H, W, r.dout).v;
            if (core == 1) continue;
            // The model over the stream as the call holds it.
            const std::uint32_t run = call.p.teml.w[6] + 1, step = 128 + run;
            const auto *stream = reinterpret_cast<const std::uint8_t *>(call.p.weights);
            for (std::uint32_t y = 0; y < H; ++y)
                for (std::uint32_t x = 0; x < W; ++x)
                    for (std::uint32_t o = 0; o < r.dout; ++o) {
                        float sum = static_cast<float>(fx::f16model::value(s.bias[o]));
                        for (std::uint32_t b = 0; b < 2; ++b) {
                            const std::uint8_t *at = stream + std::size_t{o / 32} * step + 128 * b;
                            // Halfwords k of lane o % 32 in stream order: channel 2 (k / 64) + k mod 2.
                            for (std::uint32_t k = 2 * (o % 32); k < run / 2; k += (k % 2 == 0 ? 1 : 63)) {
                                const std::uint32_t ch = 32 * b + 2 * (k / 64) + k % 2;
                                if (ch >= 32 * (b + 1) || ch >= r.din) continue;
                                std::uint16_t w;
                                std::memcpy(&w, at + 2 * std::size_t{k}, 2);
                                sum = std::fma(static_cast<float>(fx::f16model::value(s.input.at(y, x, ch))),
                                               static_cast<float>(fx::f16model::value(w)), sum);
                            }
                        }
                        if (r.relu) sum = sum > 0.0f ? sum : 0.0f;
                        const std::uint16_t want = fx::f16model::half(sum);
                        ASSERT_EQ(codes[0][(std::size_t{y} * W + x) * r.dout + o], want)
                            << "cell (" << y << ", " << x << ") channel " << o;
                    }
        }
        kxn::teml_f16_use_core(kxn::teml_f16_core::fast);
        EXPECT_TRUE(same_codes(codes[0], codes[1]));
    }
}

struct RefusalRow {
    const char *what;
    const char *entry;
    void (*spoil)(Call &);
};

TEST(TemlF16Refusal, Rows) {
    const RefusalRow rows[] = {
        {"a compact word with a low half", "teml_convf16_stride1", [](Call &c) { c.bias[3] |= 0x0380; }},
        {"two passes", "teml_v73_convf16_stride1",
         [](Call &c) {
             c.ctrl = {2, 0, 0};
         }},
        {"a bias word of no known conversion", "teml_v73_convf16_stride1", [](Call &c) { c.bias[33] |= 0x0300; }},
        {"the six passes of the Tanh words", "teml_v73_convf16_stride1",
         [](Call &c) {
             const std::uint32_t L[6] = {0x03FD, 0x0700, 0x07A4, 0x0010, 0, 0};
             c.bias.assign(6 * 64, 0);
             for (std::uint32_t k = 0; k < 6; ++k)
                 for (std::uint32_t o = 0; o < 32; ++o)
                     c.bias[64 * k + 32 + o] = 0x3C000000u | L[k];
             c.ctrl = {6, 0, 0, 0, 0, 0, 0};
             c.p.bias = reinterpret_cast<std::uintptr_t>(c.bias.data());
             c.p.teml.host.bias_bytes = 6 * 256;
             c.p.teml.host.controls_bytes = 7 * 4;
         }},
        {"the five passes of the Sigmoid words", "teml_v73_convf16_stride1",
         [](Call &c) {
             const std::uint32_t L[5] = {0x0369, 0x0702, 0x0745, 0x007F, 0};
             c.bias.assign(5 * 64, 0);
             for (std::uint32_t k = 0; k < 5; ++k)
                 for (std::uint32_t o = 0; o < 32; ++o)
                     c.bias[64 * k + 32 + o] = L[k];
             c.ctrl = {5, 0, 0, 0, 0, 0};
             c.p.bias = reinterpret_cast<std::uintptr_t>(c.bias.data());
             c.p.teml.host.bias_bytes = 5 * 256;
             c.p.teml.host.controls_bytes = 6 * 4;
         }},
        {"a later pass that reads the sum from another bias", "teml_v73_convf16_stride1",
         [](Call &c) {
             c.bias.resize(2 * 64);
             for (std::uint32_t o = 0; o < 32; ++o) {
                 c.bias[64 + o] = 0x00003C00u;
                 c.bias[96 + o] = (c.bias[32 + o] ^ 0x00010000u);
             }
             c.ctrl = {2, 0, 0};
             c.p.bias = reinterpret_cast<std::uintptr_t>(c.bias.data());
             c.p.teml.host.bias_bytes = 2 * 256;
             c.p.teml.host.controls_bytes = 3 * 4;
         }},
        {"a weight stream longer than its tensor", "teml_convf16_stride1",
         [](Call &c) { c.p.teml.host.weight_bytes -= 2; }},
        {"a bias stream longer than its tensor", "teml_v73_convf16_stride1",
         [](Call &c) { c.p.teml.host.bias_bytes -= 4; }},
        {"no host record", "teml_convf16_stride1", [](Call &c) { c.p.teml.host.tag = 0; }},
        {"descriptors that disagree with the record", "teml_convf16_stride1", [](Call &c) { c.p.out.out_width += 1; }},
        {"a filter wider than the body", "teml_convf16_5x5_stride1", [](Call &) {}},
        {"the two-group add of a 3x3 filter", "teml_v73_add", [](Call &) {}},
        {"stride 1 record on a stride-2 entry", "teml_convf16_stride2", [](Call &) {}},
    };
    support::Rng rng(0xF17);
    for (const RefusalRow &row : rows) {
        SCOPED_TRACE(row.what);
        const ShapeRow shape{row.entry, 3, 3, 32, 32, 4, 4, Layout::blocked, 0, 0, 0, 0};
        CallSpec s = spec_of(shape, rng);
        Call call(s);
        row.spoil(call);
        const std::vector<std::uint16_t> before = call.out.storage;
        support::LogCapture log;
        EXPECT_EQ(call.run(row.entry), -1);
        EXPECT_EQ(call.run(row.entry), -1);
        EXPECT_TRUE(same_codes(call.out.storage, before));
        std::size_t lines = 0;
        for (const std::string &l : log.lines())
            lines += l.find("refused") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lines, 1u) << log.all();
    }
}

TEST(TemlF16Refusal, DilatedTablesTheDescriptorsDoNotReach) {
    support::Rng rng(0xF18);
    const ShapeRow shape{"teml_convf16_dilate_stride1", 3, 3, 32, 32, 4, 4, Layout::blocked, 0, 0, 0, 0, 1, 2, 2};
    const std::pair<const char *, void (*)(Call &)> spoils[] = {
        {"a row past the input",
         [](Call &c) { c.taps[2 + 2 * 3 + 2 * 2] += static_cast<std::int32_t>(c.p.in.in_row_blocks * 4); }},
        {"a column word of no column", [](Call &c) { c.taps[3] = 4; }},
        {"a table for another filter", [](Call &c) { c.taps[0] = 4; }},
    };
    for (const auto &[what, spoil] : spoils) {
        SCOPED_TRACE(what);
        Call call(spec_of(shape, rng));
        spoil(call);
        const std::vector<std::uint16_t> before = call.out.storage;
        EXPECT_EQ(call.run(shape.entry), -1);
        EXPECT_TRUE(same_codes(call.out.storage, before));
    }
}

} // namespace
