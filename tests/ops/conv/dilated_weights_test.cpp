// The dilated convolution's weight preparation restored and run through the operator tester: the signed
// conversion into SWeights and pkSWeights from 8-bit and 16-bit codes (columns reversed, depth padding zero,
// the clamp, 16-bit byte pairs in the common split), the dilated spread of a filter and the full-weight
// expansion of depthwise 16-bit weights, and the refusal of outputs without room.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::TensorArg;
using fx::conv::Filter;
using fx::conv::Layout;

::testing::AssertionResult holds_bytes(const Op &op, const std::vector<std::int8_t> &want) {
    auto *t = const_cast<Tensor *>(op.get_input_output(0, false));
    if (t == nullptr || t->total_storage_bytes() < want.size())
        return ::testing::AssertionFailure() << "the output holds fewer than " << want.size() << " bytes";
    const auto *got = static_cast<const std::int8_t *>(t->raw_data());
    for (std::size_t k = 0; k < want.size(); ++k)
        if (got[k] != want[k])
            return ::testing::AssertionFailure() << "byte " << k << ": " << int(got[k]) << " vs " << int(want[k]);
    return ::testing::AssertionSuccess();
}

struct PrepCase {
    const char *what;
    bool sixteen, packed;
    std::uint32_t fh, fw, din, dout;
    std::int32_t zp;
};

// Codes, multipliers and the placed weights the model gives for them.
struct PrepData {
    TensorArg in{"fB", {1, 1, 1, 1}};
    std::vector<std::int32_t> mult;
    std::vector<std::int8_t> placed;
};

PrepData prep_data(const PrepCase &c, std::uint32_t seed, std::vector<std::uint16_t> codes = {}) {
    std::mt19937 g(seed);
    PrepData d;
    const std::size_t n = std::size_t{c.fh} * c.fw * c.din * c.dout;
    d.mult.resize((c.dout + 31) / 32 * 32);
    // The products are 32-bit: 16-bit codes take multipliers below 2^15 in magnitude, which keeps them exact.
    for (auto &m : d.mult)
        m = c.sixteen ? static_cast<std::int32_t>(g() % 50000) - 20000
                      : static_cast<std::int32_t>(g() % 150000) - 10000;
    if (codes.empty()) {
        codes.resize(n);
        for (auto &v : codes)
            v = static_cast<std::uint16_t>(c.sixteen ? g() : g() % 256);
    }
    const Layout l = c.packed ? Layout::pb : Layout::wb;
    if (c.sixteen) {
        std::vector<std::int16_t> w(n);
        for (std::size_t k = 0; k < n; ++k)
            w[k] = fx::conv::signed_weight16(codes[k], c.zp, d.mult[k % c.dout]);
        d.placed = fx::conv::place_weights(fx::conv::byte_pairs(c.fh, c.fw, c.din, c.dout, w), l);
        d.in = TensorArg("fH", {c.fh, c.fw, c.din, c.dout});
        d.in.quant(1.0f, c.zp).data(codes);
    } else {
        Filter f(c.fh, c.fw, c.din, c.dout);
        std::vector<std::uint8_t> b(n);
        for (std::size_t k = 0; k < n; ++k) {
            b[k] = static_cast<std::uint8_t>(codes[k]);
            f.v[k] = fx::conv::signed_weight(b[k], c.zp, d.mult[k % c.dout]);
        }
        d.placed = fx::conv::place_weights(f, l);
        d.in = TensorArg("fB", {c.fh, c.fw, c.din, c.dout});
        d.in.quant(1.0f, c.zp).data(b);
    }
    return d;
}

fx::OpTester prep_tester(const PrepCase &c, const PrepData &d, std::uint32_t out_din = 0) {
    const std::string name =
        std::string("DilatedConvLayer.opt.convert_weights_to_signed") + (c.packed ? ".packed" : "");
    const std::string sig = name + (c.packed ? "@xpb." : "@xwb.") + (c.sixteen ? "fH.fs" : "fB.fs");
    fx::OpTester t(sig);
    t.param(d.in)
        .param(
            TensorArg("fs", {1, 1, 1, static_cast<std::uint32_t>(d.mult.size())}).quant(1.0f / 65536, 0).data(d.mult))
        .output(TensorArg(c.packed ? "xpb" : "xwb",
                          {c.fh, c.fw, out_din != 0 ? out_din : c.din, c.sixteen ? 2 * c.dout : c.dout}));
    return t;
}

TEST(DilatedWeights, SignedConversionPlacesTheModelsWeights) {
    const PrepCase cases[] = {
        {"u8 blocks 3x3", false, false, 3, 3, 40, 33, 200},
        {"u8 packed, din 5: channels 5 to 7 zero", false, true, 2, 3, 5, 32, 17},
        {"u8 packed 1x3 reversed", false, true, 1, 3, 8, 64, 128},
        {"u16 blocks", true, false, 2, 2, 20, 16, 40000},
        {"u16 packed, din 6", true, true, 3, 3, 6, 16, 9},
    };
    std::uint32_t seed = 2100;
    for (const PrepCase &c : cases) {
        SCOPED_TRACE(c.what);
        const PrepData d = prep_data(c, seed++);
        EXPECT_TRUE(
            prep_tester(c, d).check_graph([&](Graph &, const Op &op) { return holds_bytes(op, d.placed); }).run());
    }
}

// q = z stores 0; (q - z) m + 2^15 below -2^23 stores -128; a 16-bit t = -2 stores 0xFE, 0x00 (low + 256 high
// = t, as the 16-bit-weight kernels read a pair).
TEST(DilatedWeights, TheEdgesOfTheConversion) {
    {
        const PrepCase c{"u8", false, true, 1, 1, 4, 32, 255};
        std::vector<std::uint16_t> codes(4 * 32, 255);
        codes[1] = 0; // channel 1 of input 0: (0 - 255) m
        PrepData d = prep_data(c, 1, codes);
        d.mult.assign(32, 40000);
        std::vector<std::int8_t> want(4 * 32, 0);
        want[1 * 4 + 0] = -128;
        EXPECT_TRUE(prep_tester(c, d).check_graph([&](Graph &, const Op &op) { return holds_bytes(op, want); }).run());
    }
    {
        const PrepCase c{"u16", true, true, 1, 1, 4, 16, 1000};
        std::vector<std::uint16_t> codes(4 * 16, 1000);
        codes[0] = 998; // t = -2 with m = 2^16
        PrepData d = prep_data(c, 2, codes);
        d.mult.assign(32, 65536);
        std::vector<std::int8_t> want(4 * 32, 0);
        want[0] = static_cast<std::int8_t>(0xFE);
        want[4] = 0x00;
        EXPECT_TRUE(prep_tester(c, d).check_graph([&](Graph &, const Op &op) { return holds_bytes(op, want); }).run());
    }
}

TEST(DilatedWeights, AnOutputWithoutRoomIsRefused) {
    support::LogCapture log(2);
    const PrepCase c{"u8 blocks", false, false, 3, 3, 40, 32, 3};
    const PrepData d = prep_data(c, 3);
    // Din 40 pads to 64 channels: an output of 32 has no room.
    EXPECT_TRUE(prep_tester(c, d, 32).expect_status(7).run());
    EXPECT_NE(log.all().find("convert_weights_to_signed"), std::string::npos);
}

// Dilation (2, 3) spreads a 2x2 filter over a 3x4 output: taps at (0,0), (0,3), (2,0), (2,3), every other
// element the output's zero code; an output too small for the spread is refused.
TEST(DilatedWeights, GenDilatedWeightsSpreadsTheTaps) {
    std::vector<float> filter = {1.0f, 2.0f, -1.5f, 3.0f}; // (r, c) row-major, one channel each way
    std::vector<std::uint8_t> want(3 * 4, 7);
    want[0] = 7 + 2;
    want[3] = 7 + 4;
    want[8] = 7 - 3;
    want[11] = 7 + 6;
    EXPECT_TRUE(fx::OpTester("gen_dilated_weights@t*3")
                    .param(TensorArg("ff", {2, 2, 1, 1}).data(filter))
                    .param(TensorArg("ff", {1, 1, 1, 2}).data<float>({2.0f, 3.0f}))
                    .output(TensorArg("fB", {3, 4, 1, 1}).quant(0.5f, 7).data(want))
                    .run());
    support::LogCapture log(2);
    EXPECT_TRUE(fx::OpTester("gen_dilated_weights@t*3")
                    .param(TensorArg("ff", {2, 2, 1, 1}).data(filter))
                    .param(TensorArg("ff", {1, 1, 1, 2}).data<float>({2.0f, 3.0f}))
                    .output(TensorArg("fB", {3, 3, 1, 1}).quant(0.5f, 7))
                    .expect_status(7)
                    .run());
    EXPECT_NE(log.all().find("gen_dilated_weights"), std::string::npos);
}

// Output (h, w, i, o) = input (h, w, o) where o and i agree modulo 32, the input's zero point elsewhere. (The
// engine's flat types are all of rank 4, so the rank-3 reading of d3 = 1 has no fixture.)
TEST(DilatedWeights, DepthwiseToFullWeights) {
    std::vector<std::uint16_t> in(2 * 64);
    for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<std::uint16_t>(1000 + k);
    std::vector<std::uint16_t> want(2 * 64 * 64);
    for (std::uint32_t w = 0; w < 2; ++w)
        for (std::uint32_t i = 0; i < 64; ++i)
            for (std::uint32_t o = 0; o < 64; ++o)
                want[(w * 64 + i) * 64 + o] = i % 32 == o % 32 ? in[w * 64 + o] : 5;
    EXPECT_TRUE(fx::OpTester("Weights_DW2Full@t*2")
                    .param(TensorArg("fH", {1, 2, 1, 64}).quant(1.0f, 5).data(in))
                    .output(TensorArg("fH", {1, 2, 64, 64}).quant(1.0f, 5).data(want))
                    .run());
}

} // namespace
