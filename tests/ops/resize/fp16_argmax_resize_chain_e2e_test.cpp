// The fused fp16 resize and arg-max inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: a 1x16x16x21 map of half-precision scores moved into a TCM crouton and its Int32
// label map moved into TCM, upscaled by 4 and turned into class indices, out through the graph's Int32
// output. The indices equal the arg-max (lowest index among equals) of a model of the half-precision
// upscale, and the label over groups whose input pixels all carry one.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kxn/float16.h"
#include "models/fp16_argmax_model.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;

constexpr std::uint32_t kH = 16, kW = 16, kD = 21, kHo = 64, kWo = 64;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

class Fp16ArgmaxResizeChain : public fx::chain::EngineTest {};

TEST_F(Fp16ArgmaxResizeChain, IndicesOrLabels) {
    support::Rng rng(0xF16B, support::Rng::test_name_salt());
    const Dims scores_dims{1, kH, kW, kD}, labels_dims{1, kH, kW, 1}, out{1, kHo, kWo, 1};
    std::vector<fx::TensorArg> consts;
    for (float v : {0.0f, 0.0f, 0.25f, 0.0f, 0.25f, 0.0f})
        consts.push_back(scalar(v));
    const std::vector<Node> nodes = {
        {"ConvLayer.opt.activations_to_vtcm@Ce.fe.", fx::TensorArg("Ce", scores_dims), {Ref::input(0)}},
        {"ConvLayer.opt.bias_to_vtcm@Fi.fi.", fx::TensorArg("Fi", labels_dims), {Ref::input(1)}},
        {"ArgmaxResize.f16.depth.tcm@Fi.Ce.Fi.t*6",
         fx::TensorArg("Fi", out),
         {Ref::node(0), Ref::node(1), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3),
          Ref::constant(4), Ref::constant(5)}},
    };
    const fx::graph::WordStream stream =
        fx::chain::dag({fx::TensorArg("fe", scores_dims), fx::TensorArg("fi", labels_dims)}, consts, nodes, "Fi");
    std::vector<Float16> scores(std::size_t(kH) * kW * kD);
    for (auto &v : scores) // quarters from 0 to 1.5: ties are frequent
        v = Float16(float(rng.uniform(0, 6)) / 4);
    // No labels in the upper half; in the lower half one label but at one pixel.
    std::vector<std::int32_t> labels(std::size_t(kH) * kW, -1);
    for (std::size_t i = std::size_t(kH / 2) * kW; i < labels.size(); ++i)
        labels[i] = 5;
    labels[std::size_t(12) * kW + 3] = 2;
    std::vector<std::uint16_t> bits;
    for (Float16 v : scores)
        bits.push_back(v.bits);
    const std::uint32_t graph = restore(stream);
    ASSERT_NE(graph, 0u);
    std::vector<std::int32_t> z(std::size_t(kHo) * kWo, -7), l = labels;
    kestrel_nn_tensordef in[2] = {fx::tensordef(scores_dims, bits), fx::tensordef(labels_dims, l)};
    kestrel_nn_tensordef to = fx::tensordef(out, z);
    ASSERT_EQ(e.execute(env, graph, in, 2, &to, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);
    const std::vector<std::int32_t> want = fx::resize::fp16_argmax_x4(scores, kH, kW, kD, 0, kHo, kWo, labels);
    ASSERT_EQ(z.size(), want.size());
    for (std::size_t k = 0; k < z.size(); ++k)
        ASSERT_EQ(z[k], want[k]) << "output " << k / kWo << "," << k % kWo;
}

} // namespace
