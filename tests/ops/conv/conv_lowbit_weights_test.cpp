// The low-bit weight operators restored and run through the operator tester: 4-bit input pairs and 2-bit
// groups in both loop nests over the three layouts (partial chunks included), the 1x1 output-group pairing
// with its leftover group and zero run, the general pairing's tap phases, the casts, and the refusal of an
// output that cannot hold the packed form. Expected bytes come from the test model's low-bit placer, which
// puts every weight where its 8-bit layout's element formula and the packed format say.

#include <gtest/gtest.h>

#include <algorithm>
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

using Bytes = std::vector<std::uint8_t>;
using fx::conv::Filter;
using fx::conv::Layout;
using fx::conv::LowBit;

Layout layout_of(const std::string &code) {
    return code[1] == 'w' ? Layout::wb : code[1] == 'p' ? Layout::pb : Layout::sb;
}

// A filter of random weights in -lim..lim - 1.
Filter narrow_filter(std::uint32_t fh, std::uint32_t fw, std::uint32_t din, std::uint32_t dout, int lim,
                     std::uint32_t seed) {
    std::mt19937 g(seed);
    Filter f(fh, fw, din, dout);
    for (auto &v : f.v)
        v = static_cast<std::int8_t>(static_cast<int>(g() % (2 * lim)) - lim);
    return f;
}

// The filter as a weight tensor of that code over the layout's stored dims: element (h, t, i, o) is stored
// column t, which holds filter column fw - 1 - t; padding channels 0.
fx::TensorArg placed(const Filter &f, const std::string &code) {
    const std::uint32_t din = fx::conv::stored_din(layout_of(code), f.din), dout = (f.dout + 31) / 32 * 32;
    std::vector<std::int8_t> v(std::size_t{f.fh} * f.fw * din * dout, 0);
    for (std::uint32_t h = 0; h < f.fh; ++h)
        for (std::uint32_t t = 0; t < f.fw; ++t)
            for (std::uint32_t i = 0; i < f.din; ++i)
                for (std::uint32_t o = 0; o < f.dout; ++o)
                    v[((std::size_t{h} * f.fw + t) * din + i) * dout + o] = f.at(h, f.fw - 1 - t, i, o);
    return fx::TensorArg(code, {f.fh, f.fw, din, dout}).data(v);
}

::testing::AssertionResult output_starts_with(const Op &op, const Bytes &want) {
    auto *t = const_cast<Tensor *>(op.get_input_output(0, false));
    if (t == nullptr || t->total_storage_bytes() < want.size())
        return ::testing::AssertionFailure() << "the output holds fewer than " << want.size() << " bytes";
    const auto *got = static_cast<const std::uint8_t *>(t->raw_data());
    for (std::size_t k = 0; k < want.size(); ++k)
        if (got[k] != want[k])
            return ::testing::AssertionFailure() << "byte " << k << ": " << int(got[k]) << " vs " << int(want[k]);
    return ::testing::AssertionSuccess();
}

fx::TensorArg mode_arg(int mode) {
    return fx::TensorArg("ni", {}).data<std::int32_t>({mode});
}

struct PackCase {
    const char *what;
    const char *name; // operator name
    std::string code; // weight layout of input and output
    std::uint32_t fh, fw, din, dout;
    int mode;
    LowBit form;
    bool pad_even = false;
};

fx::OpTester pack_tester(const PackCase &c, const Filter &f) {
    fx::OpTester t(c.name);
    const fx::TensorArg in = placed(f, c.code);
    t.param(in);
    if (std::string(c.name).find("v73.opt.pack_4bit") != std::string::npos)
        t.param(fx::TensorArg("s4", {c.fh, c.fw, c.din, c.dout}));
    t.param(mode_arg(c.mode));
    if (c.form == LowBit::bits2)
        t.output(fx::TensorArg("fb", {1, 1, 1, static_cast<std::uint32_t>(in.stored_bytes())}));
    else {
        // An output of the input's dims, deep enough for what the form writes (4-bit pairs write 512 bytes a
        // chunk, whatever its channels).
        std::vector<std::uint32_t> dims = in.dims();
        const std::size_t want = fx::conv::place_low_bit_weights(f, layout_of(c.code), c.form, c.pad_even).size();
        const std::size_t per = std::size_t{dims[0]} * dims[1] * dims[3];
        dims[2] = std::max<std::uint32_t>(dims[2], static_cast<std::uint32_t>((want / per + 3) / 4 * 4));
        t.output(fx::TensorArg(c.code, dims));
    }
    return t;
}

constexpr const char *kV73 = "ConvLayer.v73.opt.pack_4bit_weights";
constexpr const char *kV79 = "ConvLayer.opt.pack_4bit_weights";
constexpr const char *kTwo = "ConvLayer.v73.opt.pack_weights";

TEST(PackLowBitWeights, EachFormPlacesEveryWeight) {
    const PackCase cases[] = {
        {"input pairs, blocks, 3x3 din 64 dout 64", kV73, "xwb", 3, 3, 64, 64, 2, LowBit::pairs4},
        {"input pairs, packed, 20-channel chunk", kV73, "xpb", 3, 3, 20, 32, 2, LowBit::pairs4},
        {"input pairs, packed, 52 channels: a full and a partial chunk", kV73, "xpb", 2, 2, 52, 64, 2, LowBit::pairs4},
        {"input pairs, packed, 4-channel chunk", kV79, "xpb", 1, 1, 4, 32, 2, LowBit::pairs4},
        {"input pairs, shuffled 1x1 din 64 dout 96", kV73, "xsb", 1, 1, 64, 96, 2, LowBit::pairs4},
        {"input pairs, mode 3 on a 1x1 filter equals mode 2", kV79, "xwb", 1, 1, 64, 64, 3, LowBit::pairs4},
        {"input pairs, mode 3, shuffled 1x1", kV73, "Xsb", 1, 1, 64, 64, 3, LowBit::pairs4},
        {"1x1 pairing, blocks dout 128", kV73, "xwb", 1, 1, 64, 128, 0, LowBit::groups4},
        {"1x1 pairing, dout 96: the third group as low nibbles", kV73, "Xwb", 1, 1, 32, 96, 0, LowBit::groups4},
        {"1x1 pairing, dout 96, mode 1 adds nothing", kV79, "xwb", 1, 1, 32, 96, 1, LowBit::groups4},
        {"1x1 pairing, dout 64 with mode 1: a zero run", kV73, "xpb", 1, 1, 20, 64, 1, LowBit::groups4, true},
        {"1x1 pairing, shuffled din 64 dout 96, mode 1", kV73, "xsb", 1, 1, 64, 96, 1, LowBit::groups4, true},
        {"v79 pairs whatever the filter: 3x3 packed", kV79, "Xpb", 3, 3, 8, 64, 0, LowBit::groups4},
        {"2-bit, blocks 3x3", kTwo, "xwb", 3, 3, 32, 64, 0, LowBit::bits2},
        {"2-bit, packed 20 channels", kTwo, "xpb", 3, 1, 20, 32, 0, LowBit::bits2},
        {"2-bit, shuffled 1x1, mode 1", kTwo, "xsb", 1, 1, 64, 64, 1, LowBit::bits2},
    };
    std::uint32_t seed = 70;
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Filter f = narrow_filter(c.fh, c.fw, c.din, c.dout, c.form == LowBit::bits2 ? 2 : 8, seed++);
        const Bytes want = fx::conv::place_low_bit_weights(f, layout_of(c.code), c.form, c.pad_even);
        EXPECT_TRUE(
            pack_tester(c, f).check_graph([&](Graph &, const Op &op) { return output_starts_with(op, want); }).run());
    }
}

// The general pairing of a 3x3 filter (din 32, dout 64): the four tap phases take the source taps in order,
// and the even-column phase of width 2 moves its last column behind the others, so source taps 0 to 8 land at
// 0, 2, 1, 3, 4, 5, 6, 7, 8; each tap's 8 vectors pair group 0 (low) with group 1 (high). A dout of 96 adds
// the third group alone as low nibbles, 72 vectors on.
TEST(PackLowBitWeights, TheGeneralPairingPlacesTapsByPhase) {
    const std::uint32_t dest[9] = {0, 2, 1, 3, 4, 5, 6, 7, 8};
    for (std::uint32_t dout : {64u, 96u}) {
        SCOPED_TRACE(dout);
        const Filter f = narrow_filter(3, 3, 32, dout, 8, 5 + dout);
        const std::vector<std::int8_t> src = fx::conv::place_weights(f, Layout::wb);
        Bytes want((dout / 64 + dout % 64 / 32) * 72 * 128, 0);
        for (std::uint32_t p = 0; p < (dout + 32) / 64; ++p) {
            const bool two = dout - 64 * p > 32;
            for (std::uint32_t s = 0; s < 9; ++s)
                for (std::uint32_t j = 0; j < 8 * 128; ++j) {
                    const std::size_t from = (p * 144 + s * 8) * 128 + j;
                    const unsigned lo = static_cast<std::uint8_t>(src[from]) & 15u;
                    const unsigned hi = two ? static_cast<std::uint8_t>(src[from + 72 * 128]) & 15u : 0u;
                    want[(p * 72 + dest[s] * 8) * 128 + j] = static_cast<std::uint8_t>(lo | hi << 4);
                }
        }
        const PackCase c{"general", kV73, "xwb", 3, 3, 32, dout, 0, LowBit::groups4};
        EXPECT_TRUE(
            pack_tester(c, f).check_graph([&](Graph &, const Op &op) { return output_starts_with(op, want); }).run());
    }
}

TEST(CastLowBits, EveryCodeMapsToItsOffsetValue) {
    std::vector<std::uint8_t> in(256);
    for (unsigned k = 0; k < 256; ++k)
        in[k] = static_cast<std::uint8_t>(k);
    for (const bool four : {true, false}) {
        std::vector<std::uint8_t> want(256);
        for (unsigned k = 0; k < 256; ++k) {
            const int v = four ? int(k & 15) - (k & 8 ? 16 : 0) : int(k & 3) - (k & 2 ? 4 : 0);
            want[k] = static_cast<std::uint8_t>(v + 128);
        }
        EXPECT_EQ(want[0x0F], four ? 127 : 127);
        EXPECT_EQ(want[0x08], four ? 120 : 128);
        EXPECT_TRUE(fx::OpTester(four ? "Nyra_CastInt4ToInt8" : "Nyra_CastInt2ToInt8")
                        .input(fx::TensorArg("fB", {1, 4, 4, 16}).data(in))
                        .output(fx::TensorArg("fB", {1, 4, 4, 16}).data(want))
                        .run());
    }
}

TEST(CastLowBits, AnOutputOfFewerElementsIsRefused) {
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("Nyra_CastInt4ToInt8")
                    .input(fx::TensorArg("fB", {1, 1, 1, 64}).data(std::vector<std::uint8_t>(64, 3)))
                    .output(fx::TensorArg("fB", {1, 1, 1, 32}))
                    .expect_status(7)
                    .run());
    EXPECT_NE(log.all().find("cast to int8: 64 elements into 32"), std::string::npos);
}

TEST(PackLowBitWeights, AnOutputThatCannotHoldThePackedFormIsRefused) {
    support::LogCapture log;
    const Filter f = narrow_filter(1, 1, 32, 64, 2, 3);
    // 2 chunks of 256 bytes into 256.
    EXPECT_TRUE(fx::OpTester(kTwo)
                    .param(placed(f, "xwb"))
                    .param(mode_arg(0))
                    .output(fx::TensorArg("fb", {1, 1, 1, 256}))
                    .expect_status(7)
                    .run());
    EXPECT_NE(log.all().find("pack_weights: reads 2048 of 2048 bytes, writes 512 into 256"), std::string::npos);
}

// Every registration of the file restores and runs from its record.
TEST(PackLowBitWeights, EveryRegistrationRestoresAndRuns) {
    std::vector<std::string> ran, registered;
    std::uint32_t seed = 300;
    for (const char *name : {kV73, kV79, kTwo})
        for (const char *code : {"xwb", "xpb", "xsb"}) {
            for (const std::string &v : fx::registered_variants(name))
                if (std::find(registered.begin(), registered.end(), v) == registered.end()) registered.push_back(v);
            const bool two = std::string(name) == kTwo;
            const PackCase c{name, name, code, 1, 1, 32, 64, 2, two ? LowBit::bits2 : LowBit::pairs4};
            const Filter f = narrow_filter(1, 1, 32, 64, two ? 2 : 8, seed++);
            const Bytes want = fx::conv::place_low_bit_weights(f, layout_of(code), c.form);
            std::vector<std::string> these;
            const ::testing::AssertionResult r =
                pack_tester(c, f)
                    .check_graph([&](Graph &, const Op &op) { return output_starts_with(op, want); })
                    .run_each_variant(&these);
            EXPECT_TRUE(r) << name << " " << code;
            for (const std::string &v : these)
                if (std::find(ran.begin(), ran.end(), v) == ran.end()) ran.push_back(v);
        }
    std::sort(ran.begin(), ran.end());
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(ran, registered);
}

} // namespace
