// The fused 8-bit resize and arg-max inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: a 1x8x8x21 score map and its label map (class in channel 0) moved into TCM
// croutons, one 8 x 32 slice of their upscale by 4 turned into class indices, out through the graph's Int32
// output. With labels that never short-cut (255) the indices equal the arg-max (lowest index among equals)
// of the fixed-ratio model of the resize; with one label everywhere, that label.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "models/resize_model.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/resize_slices.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;

constexpr std::uint32_t kH = 8, kW = 8, kD = 21, kHo = 8, kWo = 32;
constexpr std::int64_t kQuarter = std::int64_t{1} << 30;

fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}

class ArgmaxResizeChain : public fx::chain::EngineTest {};

TEST_F(ArgmaxResizeChain, IndicesOrTheLabel) {
    support::Rng rng(0xA72E, support::Rng::test_name_salt());
    const Dims scores_dims{1, kH, kW, kD}, labels_dims{1, kH, kW, 32}, out{1, 1, kHo, kWo};
    const std::vector<fx::TensorArg> consts = {words(fx::resize::descriptor_words(kHo, kQuarter, 0, kH)),
                                               words(fx::resize::descriptor_words(kWo, kQuarter, 0, kW))};
    const std::vector<Node> nodes = {
        {"ConvLayer.opt.activations_to_vtcm@CB.fB.", fx::TensorArg("CB", scores_dims).quant(0.1f, 0), {Ref::input(0)}},
        {"ConvLayer.opt.activations_to_vtcm@CB.fB.", fx::TensorArg("CB", labels_dims).quant(0.1f, 0), {Ref::input(1)}},
        {"ArgmaxResize.depth.tcm@Fi.CB*2.fi*2",
         fx::TensorArg("Fi", out),
         {Ref::node(0), Ref::node(1), Ref::constant(0), Ref::constant(1)}},
    };
    const fx::graph::WordStream stream = fx::chain::dag(
        {fx::TensorArg("fB", scores_dims).quant(0.1f, 0), fx::TensorArg("fB", labels_dims).quant(0.1f, 0)}, consts,
        nodes, "Fi");
    fx::resize::Codes scores{1, kH, kW, kD, {}};
    for (std::size_t k = 0; k < std::size_t(kH) * kW * kD; ++k) // few codes: ties are frequent
        scores.v.push_back(static_cast<std::uint32_t>(rng.uniform(0, 8)));
    // The fixed-ratio model of the upscale by 4 from row 0, and its arg-max.
    std::vector<std::int32_t> indices;
    for (std::uint32_t y = 0; y < kHo; ++y)
        for (std::uint32_t x = 0; x < kWo; ++x) {
            std::int32_t best = 0;
            std::uint32_t top = 0;
            for (std::uint32_t d = 0; d < kD; ++d) {
                const std::uint32_t v =
                    fx::resize::fixed_ratio_value({0, 2}, 0, 0, y, x, kH, kW, [&](std::int64_t r, std::int64_t c) {
                        return std::int64_t(scores.at(0, std::uint32_t(r), std::uint32_t(c), d));
                    });
                if (d == 0 || v > top) top = v, best = std::int32_t(d);
            }
            indices.push_back(best);
        }
    for (const std::uint32_t label : {255u, 3u}) {
        SCOPED_TRACE(label);
        std::vector<std::uint8_t> s(scores.v.begin(), scores.v.end());
        std::vector<std::uint8_t> l(std::size_t(kH) * kW * 32, 0);
        for (std::size_t p = 0; p < std::size_t(kH) * kW; ++p) {
            l[32 * p] = static_cast<std::uint8_t>(label);
            for (std::uint32_t c = 1; c < 32; ++c) // the other channels carry no label
                l[32 * p + c] = static_cast<std::uint8_t>(rng.uniform(0, 255));
        }
        const std::uint32_t graph = restore(stream);
        ASSERT_NE(graph, 0u);
        std::vector<std::int32_t> z(std::size_t(kHo) * kWo, -7);
        kestrel_nn_tensordef in[2] = {fx::tensordef(scores_dims, s), fx::tensordef(labels_dims, l)};
        kestrel_nn_tensordef to = fx::tensordef(out, z);
        ASSERT_EQ(e.execute(env, graph, in, 2, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        const std::vector<std::int32_t> want = label == 255 ? indices : std::vector<std::int32_t>(z.size(), 3);
        EXPECT_EQ(z, want);
    }
}

} // namespace
