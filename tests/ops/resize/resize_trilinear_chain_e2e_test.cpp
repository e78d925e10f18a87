// The 8-bit trilinear slice inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: a flat 2-batch input made a crouton, resized to 3 batches (the batch axis at half
// steps: plane 0, a blend of both, plane 1) and in height and width with half-pixel centres, made flat for
// the graph's output; once with the input's quantization and once requantized. The codes equal the model of
// the two fixed-point planes blended along the batch axis code for code.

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
using fx::resize::Axis;

constexpr float kScale = 0.5f;
constexpr std::int32_t kOffset = 6;

fx::TensorArg descriptor(const Axis &a, std::uint32_t extent) {
    const std::vector<std::int32_t> w = fx::resize::descriptor_words(a.count, a.step, a.start, extent);
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}
Axis half_pixel(std::uint32_t in, std::uint32_t out) {
    const fx::resize::AxisMap m = fx::resize::axis_map(in, out, false, true);
    return {out, m.step, m.at(0)};
}

class ResizeTrilinearChain : public fx::chain::EngineTest {};

TEST_F(ResizeTrilinearChain, TwoBatchesIntoThree) {
    support::Rng rng(0x3D2E, support::Rng::test_name_salt());
    const Dims in{2, 6, 20, 40}, out{3, 8, 32, 40};
    const Axis ab{3, std::int64_t{1} << 31, 0}, ah = half_pixel(in[1], out[1]), aw = half_pixel(in[2], out[2]);
    const std::vector<fx::TensorArg> consts = {descriptor(ab, in[0]), descriptor(ah, in[1]), descriptor(aw, in[2])};
    fx::resize::Codes x{in[0], in[1], in[2], in[3], {}};
    for (std::size_t k = 0; k < std::size_t(in[0]) * in[1] * in[2] * in[3]; ++k)
        x.v.push_back(static_cast<std::uint32_t>(rng.uniform(0, 255)));
    for (const std::int32_t out_offset : {kOffset, 40}) {
        SCOPED_TRACE(out_offset);
        const std::vector<Node> nodes = {
            {"ForceFormat_Crouton@cB.fB", fx::TensorArg("cB", in).quant(kScale, kOffset), {Ref::x()}},
            {"ResizeTrilinear_slice@cB*2.fi*3",
             fx::TensorArg("cB", out).quant(kScale, out_offset),
             {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2)}},
            {"ForceFormat_Flat@fB.cB", fx::TensorArg("fB", out).quant(kScale, out_offset), {Ref::node(1)}},
        };
        const std::uint32_t graph =
            restore(fx::chain::dag(fx::TensorArg("fB", in).quant(kScale, kOffset), consts, nodes));
        ASSERT_NE(graph, 0u);
        std::vector<std::uint8_t> xin(x.v.begin(), x.v.end()), z(std::size_t(out[0]) * out[1] * out[2] * out[3], 0xEE);
        kestrel_nn_tensordef ti = fx::tensordef(in, xin), to = fx::tensordef(out, z);
        ASSERT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);

        const fx::resize::Codes want =
            fx::resize::trilinear_slice(x, ab, ah, aw, fx::resize::requant_words(1.0f, kOffset, out_offset));
        ASSERT_EQ(want.v.size(), z.size());
        for (std::size_t k = 0; k < z.size(); ++k)
            ASSERT_EQ(std::uint32_t(z[k]), want.v[k]) << "element " << k;
    }
}

} // namespace
