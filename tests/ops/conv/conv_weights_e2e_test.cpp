// The 8-bit convolution taking its weights from the graph's own preparation nodes, through the engine's
// kestrel_nn_* functions: the model's flat unsigned weights with their zero point go through the weight
// scale and the signed conversion (the inverse scales are a constant), the data preparation into TCM and
// the bit rearrangement into the tensor the convolution reads. After the run the TCM weight tensor must
// equal the layout placer's bytes of the expected signed weights, and each output code the direct model of
// the convolution. The expected weights come from the conversion's meaning, round(s·(u − z) / 2^16) half
// up and clamped (fx::conv::signed_weight).
//
// The compressed road: zigzag codes of the placed weights stored as a constant, moved into TCM and decoded
// by the bit rearrangement because the graph runs with compressed weights whose pool holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/conv_model.h"
#include "models/conv_weight_graph.h"
#include "nyra/kestrel_nn.h"
#include "support/dims.h"
#include "support/engine_client.h"
#include "support/op_tester.h"

namespace {

using fx::count;
using fx::conv::WeightGraphCase;

std::string name_of(const WeightGraphCase &c) {
    return c.weights + " " + std::to_string(c.f) + "x" + std::to_string(c.f) + " depth " + std::to_string(c.din) +
           " -> " + std::to_string(c.dout) + (c.compressed ? " compressed" : "");
}

class ConvWeightsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0); }
    void TearDown() override {
        if (env != 0) {
            EXPECT_EQ(kestrel_nn_close(env), 0);
        }
    }

    ::testing::AssertionResult matches(const WeightGraphCase &c, std::uint32_t seed) {
        const fx::conv::WeightGraphData d = fx::conv::draw_weight_graph(c, seed);
        const fx::conv::WeightGraph built = fx::conv::weight_graph(c, d);
        const fx::graph::ExactBuffer buf(built.stream);
        std::uint32_t graph = 0;
        const int rc = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                              static_cast<std::uint32_t>(buf.length()), nullptr, 0);
        if (rc != 0 || graph == 0) return ::testing::AssertionFailure() << "restore answered " << rc;
        const auto held = kxn::c_api_find_graph(graph);
        auto *g = dynamic_cast<Graph *>(held.get());
        const Op *rearrange = g != nullptr ? fx::find_op(*g, built.rearrange_id) : nullptr;
        if (rearrange == nullptr) return ::testing::AssertionFailure() << "no bit rearrangement in the run lists";
        if (c.compressed) {
            // The graph's compressed weights: a pool around the constant weights, held as the execution's
            // set-up leaves it once the compression aperture is configured.
            const auto at = reinterpret_cast<std::uintptr_t>(
                const_cast<Tensor *>(rearrange->get_input_output(1, true))->raw_data());
            g->weights_compressed = 1;
            g->dlbc_weights_start_unit = at / 256;
            g->dlbc_weights_end_unit = at / 256 + 64 + count(c.weight_dims()) / 256;
            g->dlbc_weights_active = true;
        }
        std::vector<std::uint8_t> x = d.in_codes, z(count(c.out_dims()), 0xEE);
        kestrel_nn_tensordef in = fx::tensordef(c.in_dims(), x.data(), static_cast<std::uint32_t>(x.size()));
        kestrel_nn_tensordef out = fx::tensordef(c.out_dims(), z.data(), static_cast<std::uint32_t>(z.size()));
        const int ex = kestrel_nn_execute(env, graph, &in, 1, &out, 1);
        ::testing::AssertionResult r = ::testing::AssertionSuccess();
        if (ex != 0) r = ::testing::AssertionFailure() << "execution answered " << ex;

        // The TCM weights the convolution read, against the placer.
        const fx::conv::Filter filter = fx::conv::expected_filter(c, d);
        std::vector<std::int8_t> placed = fx::conv::place_weights(filter, fx::conv::layout_of(c.weights));
        if (c.weight_bits == 4) {
            const std::vector<std::uint8_t> low = fx::conv::place_low_bit_weights(
                filter, fx::conv::layout_of(c.weights), fx::conv::LowBit::groups4, (c.mode & 1) != 0);
            placed.assign(low.begin(), low.end());
        }
        auto *tcm = const_cast<Tensor *>(rearrange->get_input_output(0, false));
        if (r && (tcm == nullptr || tcm->total_storage_bytes() < placed.size()))
            r = ::testing::AssertionFailure() << "the TCM weight tensor is smaller than the placed weights";
        if (r && std::memcmp(tcm->raw_data(), placed.data(), placed.size()) != 0) {
            const auto *got = static_cast<const std::int8_t *>(tcm->raw_data());
            std::size_t k = 0;
            while (got[k] == placed[k])
                ++k;
            r = ::testing::AssertionFailure()
                << "TCM weight byte " << k << ": " << int(got[k]) << " vs placer " << int(placed[k]);
        }
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
        if (!r) return r << " (seed " << seed << ")";

        // A 4-bit code counts 16 w.
        fx::conv::Filter counted = filter;
        if (c.weight_bits == 4)
            for (auto &v : counted.v)
                v = static_cast<std::int8_t>(16 * v);
        const auto image_model = [&](const fx::conv::Image &im) {
            fx::conv::Image want =
                fx::conv::model_conv(im, c.dil_h != 0 ? fx::conv::dilate_filter(counted, c.dil_h, c.dil_w) : counted,
                                     d.requant, c.out_h, c.out_w);
            if (c.sums != WeightGraphCase::Sums::none) {
                // The folded bias's meaning: each code counts (a - z) 16 w, the sum exact.
                for (std::uint32_t y = 0; y < c.out_h; ++y)
                    for (std::uint32_t x = 0; x < c.out_w; ++x)
                        for (std::uint32_t o = 0; o < c.dout; ++o) {
                            std::int64_t acc = 0;
                            for (std::uint32_t r = 0; r < c.f; ++r)
                                for (std::uint32_t q = 0; q < c.f; ++q)
                                    for (std::uint32_t i = 0; i < c.din; ++i)
                                        acc += (std::int64_t{im.at(y + r, x + q, i)} - d.input_zero) *
                                               counted.at(r, q, i, o);
                            want.at(y, x, o) = static_cast<std::uint8_t>(fx::conv::convert_u8(
                                static_cast<std::int32_t>(acc), d.requant.bias[o], d.requant.scale[o]));
                        }
            }
            if (c.relu)
                for (auto &v : want.v)
                    v = static_cast<std::uint8_t>(std::min(255u, d.relu_zero + v));
            return want;
        };
        fx::conv::Image want;
        const std::size_t per_image = count(c.in_dims()) / c.batch;
        for (std::uint32_t b = 0; b < c.batch; ++b) {
            fx::conv::Image im(c.in_dims()[1], c.in_dims()[2], c.din);
            std::copy_n(d.in_codes.begin() + static_cast<std::ptrdiff_t>(b * per_image), per_image, im.v.begin());
            const fx::conv::Image o = image_model(im);
            want.v.insert(want.v.end(), o.v.begin(), o.v.end());
        }
        std::size_t bad = 0;
        for (std::size_t i = 0; i < z.size(); ++i)
            if (z[i] != want.v[i] && bad++ < 3)
                r = ::testing::AssertionFailure()
                    << r.message() << " [" << i << "] " << int(z[i]) << " vs " << int(want.v[i]) << ";";
        if (bad != 0)
            return ::testing::AssertionFailure() << bad << " codes differ (seed " << seed << ")" << r.message();
        return r;
    }

    std::uint64_t env = 0;
};

TEST_F(ConvWeightsE2E, PreparedWeightsGiveThePlacerBytesAndTheModelCodes) {
    struct Depths {
        unsigned din, dout;
    };
    std::uint32_t seed = 3500;
    for (const char *layout : {"Xpb", "Xsb", "Xwb"})
        for (unsigned f : {1u, 3u, 5u, 7u})
            for (const Depths d : {Depths{20, 40}, Depths{32, 32}, Depths{64, 32}, Depths{32, 64}, Depths{64, 33}}) {
                const WeightGraphCase c{layout, f, d.din, d.dout};
                SCOPED_TRACE(name_of(c));
                EXPECT_TRUE(matches(c, seed++));
            }
}

// The bnb 1x1 convolution with its 4-bit weights packed by the graph: output depths 64 (with and without the
// zero run of mode bit 0), 96 (a leftover group) and 128, the three layouts, aligned, unaligned (the window inside
// a block) and deep (format bit 3, shuffled weights), both packers.
TEST_F(ConvWeightsE2E, FourBitOneByOneFromTheGraphsOwnPacking) {
    struct Row {
        const char *what;
        const char *layout;
        unsigned din, dout;
        int mode;
        bool v79, deep;
        unsigned top, left;
        bool relu = false;
        unsigned batch = 1;
    };
    const Row rows[] = {
        {"dout 64, packed", "Xpb", 64, 64, 0, false, false, 0, 0},
        {"dout 64, packed, mode 1: the zero run", "Xpb", 32, 64, 1, false, false, 0, 0},
        {"dout 96 blocks: a leftover group", "Xwb", 64, 96, 0, false, false, 0, 0},
        {"dout 128 shuffled", "Xsb", 64, 128, 0, false, false, 0, 0},
        {"dout 96 packed, v79 packer", "Xpb", 20, 96, 1, true, false, 0, 0},
        {"unaligned: the window inside a block", "Xwb", 32, 64, 0, false, false, 3, 5},
        {"unaligned, packed", "Xpb", 64, 128, 0, true, false, 2, 1},
        {"deep, shuffled", "Xsb", 96, 128, 0, false, true, 0, 0},
        // A fused Relu: the upper half of each pair converts by the same rule under its own scale set.
        {"Relu, dout 64 packed", "Xpb", 64, 64, 0, false, false, 0, 0, true},
        {"Relu, dout 96 blocks: a leftover group", "Xwb", 64, 96, 0, false, false, 0, 0, true},
        {"Relu, mode 1: the zero run", "Xpb", 32, 64, 1, true, false, 0, 0, true},
        {"Relu, unaligned", "Xwb", 32, 128, 0, false, false, 3, 5, true},
        {"Relu, deep shuffled", "Xsb", 96, 128, 0, false, true, 0, 0, true},
        // Batch 2: the per-image worker instead of the compiled call.
        {"batch 2, dout 96 blocks", "Xwb", 64, 96, 0, false, false, 0, 0, false, 2},
        {"batch 2, Relu, unaligned packed", "Xpb", 64, 128, 0, true, false, 2, 1, true, 2},
        {"batch 2, deep shuffled", "Xsb", 96, 128, 0, false, true, 0, 0, false, 2},
    };
    std::uint32_t seed = 5100;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WeightGraphCase c{r.layout, 1, r.din, r.dout};
        c.weight_bits = 4;
        c.mode = r.mode;
        c.v79 = r.v79;
        c.deep = r.deep;
        c.top = r.top;
        c.left = r.left;
        c.relu = r.relu;
        c.batch = r.batch;
        EXPECT_TRUE(matches(c, seed++));
    }
}

// The input's zero point folded into the bias by the graph from the signed weights before their packing: a
// 4-bit code counts 16 w, so bias_weight_update runs with flag bits 4 and 5 (its sums then count 16 w, and the
// convolution's bit 5 reads the shuffled weights input group by input group) and the fused bias-scale operator
// with bit 4 alone. The model takes z off every code: out = convert(bias + sum (a - z) 16 w).
TEST_F(ConvWeightsE2E, FourBitWeightSumsFoldTheInputZeroPoint) {
    using Sums = WeightGraphCase::Sums;
    struct Row {
        const char *what;
        Sums sums;
        unsigned din, dout;
        bool deep, relu;
        unsigned batch = 1;
    };
    const Row rows[] = {
        {"bias_weight_update, dout 64", Sums::update, 64, 64, false, false},
        {"bias_weight_update, dout 96: a leftover group", Sums::update, 32, 96, false, false},
        {"bias_weight_update, deep", Sums::update, 96, 128, true, false},
        {"fused operator, dout 64", Sums::fused, 64, 64, false, false},
        {"fused operator, dout 96: a leftover group", Sums::fused, 32, 96, false, false},
        {"fused operator, deep, dout 128", Sums::fused, 96, 128, true, false},
        {"bias_weight_update under a Relu", Sums::update, 64, 128, false, true},
        {"fused operator under a Relu", Sums::fused, 64, 96, false, true},
        {"bias_weight_update, batch 2", Sums::update, 64, 64, false, false, 2},
        {"fused operator, deep, batch 2", Sums::fused, 96, 64, true, false, 2},
    };
    std::uint32_t seed = 5300;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WeightGraphCase c{"Xsb", 1, r.din, r.dout};
        c.weight_bits = 4;
        c.deep = r.deep;
        c.relu = r.relu;
        c.sums = r.sums;
        c.batch = r.batch;
        EXPECT_TRUE(matches(c, seed++));
    }
}

// The dilated convolution with its weights from the dilated weight preparation (SWeights through the u8
// rearranger, pkSWeights element by element), moved into TCM and rearranged: dilations (2, 2), (1, 3), (4, 1).
TEST_F(ConvWeightsE2E, DilatedConvolutionFromTheGraphsOwnWeights) {
    struct Row {
        const char *layout;
        unsigned f, din, dout, dil_h, dil_w;
        unsigned batch = 1; // 2: one kernel call per image instead of the compiled one
    };
    const Row rows[] = {{"Xwb", 3, 32, 32, 2, 2}, {"Xpb", 3, 20, 33, 1, 3},    {"Xwb", 2, 64, 64, 4, 1},
                        {"Xpb", 3, 64, 32, 2, 2}, {"Xwb", 3, 32, 64, 2, 2, 2}, {"Xpb", 3, 20, 32, 1, 3, 2}};
    std::uint32_t seed = 5200;
    for (const Row &r : rows) {
        WeightGraphCase c{r.layout, r.f, r.din, r.dout};
        c.dil_h = r.dil_h;
        c.dil_w = r.dil_w;
        c.batch = r.batch;
        SCOPED_TRACE(name_of(c) + " dilation " + std::to_string(r.dil_h) + ", " + std::to_string(r.dil_w) + " batch " +
                     std::to_string(r.batch));
        EXPECT_TRUE(matches(c, seed++));
    }
}

TEST_F(ConvWeightsE2E, ZigzagCompressedWeightsDecodeOnTheirWayIntoTcm) {
    std::uint32_t seed = 4700;
    for (const char *layout : {"Xpb", "Xsb", "Xwb"})
        for (unsigned f : {1u, 3u, 5u, 7u})
            for (unsigned din : {20u, 32u, 64u}) {
                // A compressed transfer moves whole 256-byte units: the packed layout of depth 20 would
                // need room past its TCM tensor.
                if (std::string(layout) == "Xpb" && din == 20) continue;
                WeightGraphCase c{layout, f, din, 32u};
                c.compressed = true;
                SCOPED_TRACE(name_of(c));
                EXPECT_TRUE(matches(c, seed++));
            }
}

} // namespace
