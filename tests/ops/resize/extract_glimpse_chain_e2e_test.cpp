// Glimpse extraction in composed graphs seen only through the engine library's exported kestrel_nn_*
// functions: a u8 image with its offsets as a second graph input, gaussian fill; and a float image cast to an
// fp16 crouton, uniform fill, cast back. Each equals the model of the placement, copy and fill exactly, the
// noise from the same nrand48 sequence.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kxn/float16.h"
#include "models/glimpse_model.h"
#include "support/chain_graph.h"
#include "support/dims.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;
namespace gm = fx::glimpse;

class GlimpseChain : public fx::chain::EngineTest {};

// Flags and the noise type travel as one-element float tensors, so a boolean is passed as 0 or 1.
fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}

TEST_F(GlimpseChain, QuantizedGaussianFill) {
    std::mt19937 rng(10233);
    const gm::Glimpse g{{4, 9, 8, 3}, 5, 6, {0.1f, 0.2f, -0.9f, 0.9f, 0.95f, -0.95f, 0.0f, 0.0f}, true, true, 1};
    const Dims od{4, 5, 6, 3}, offs{1, 1, 4, 2};
    std::vector<std::uint8_t> codes(fx::count(g.in));
    for (auto &c : codes)
        c = std::uint8_t(rng());
    // Elements in one image, 9 * 8 * 3 = 216; image n starts at n * 216 in the flat vector. The
    // divisor must match the batch count in g.
    const std::size_t image = fx::count(g.in) / 4;
    std::vector<char> copied;
    // The fill is computed on real values and quantised back with scale 0.5 and offset 20: code 30
    // reads as 5.0 and returns as 5 * 2 + 20 = 30. Noise beyond the range is clamped to 0 or 255.
    // The run also records in copied which elements come from the image.
    const std::vector<float> fills = gm::model(
        g, [&](unsigned n, std::size_t i) { return float(int(codes[n * image + i]) - 20) * 0.5f; },
        [](float v) { return std::clamp(std::nearbyint(std::fma(v, 2.0f, 20.0f)), 0.0f, 255.0f); }, false, &copied);
    // A second run over the raw codes gives the expected value of the copied elements; its noise
    // is not requantised, so its other elements must not be used.
    const std::vector<float> moved = gm::model(
        g, [&](unsigned n, std::size_t i) { return float(codes[n * image + i]); }, [](float v) { return v; }, false);
    const fx::TensorArg img = fx::TensorArg("fB", g.in).quant(0.5f, 20).data(codes);
    const fx::TensorArg off = fx::TensorArg("ff", offs).data(g.offsets);
    // The size and the three scalars (centered, normalized, noise type) repeat the fields of g and
    // must change with them, or graph and model diverge.
    const std::vector<fx::TensorArg> consts = {fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}),
                                               scalar(1), scalar(1), scalar(1)};
    const std::vector<Node> nodes = {
        {"ExtractGlimpse@fB*2.fi.ff.t*3",
         fx::TensorArg("fB", od).quant(0.5f, 20),
         {Ref::input(0), Ref::constant(0), Ref::input(1), Ref::constant(1), Ref::constant(2), Ref::constant(3)}}};
    const std::uint32_t graph = restore(fx::chain::dag({img, off}, consts, nodes));
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> a = codes, z(fx::count(od), 0xEE);
    std::vector<float> b = g.offsets;
    const kestrel_nn_tensordef in[2] = {fx::tensordef(g.in, a), fx::tensordef(offs, b)};
    kestrel_nn_tensordef to = fx::tensordef(od, z);
    // A failed execution does not end the test here, so the graph is still deleted.
    EXPECT_EQ(e.execute(env, graph, in, 2, &to, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);
    for (std::size_t i = 0; i < z.size(); ++i)
        ASSERT_EQ(z[i], std::uint8_t(copied[i] ? moved[i] : fills[i])) << "element " << i;
}

TEST_F(GlimpseChain, Fp16CroutonUniformFill) {
    std::mt19937 rng(10234);
    const gm::Glimpse g{{2, 10, 11, 5}, 6, 7, {4.0f, -3.0f, -9.0f, 8.5f}, false, false, 0};
    const Dims od{2, 6, 7, 5};
    std::vector<float> x(fx::count(g.in));
    for (auto &v : x)
        v = float(int(rng() % 4000) - 2000) / 300.0f;
    const std::size_t image = fx::count(g.in) / 2;
    // The graph casts the image to fp16 before extracting, so the model reads rounded inputs and
    // rounds its results too. Widening back to float is exact, which allows the comparison without
    // a tolerance.
    const std::vector<float> want = gm::model(
        g, [&](unsigned n, std::size_t i) { return float(Float16(x[n * image + i])); },
        [](float v) { return float(Float16(v)); }, true);
    const std::vector<fx::TensorArg> consts = {fx::TensorArg("ff", {1, 1, 2, 2}).data(g.offsets),
                                               fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}),
                                               scalar(0), scalar(0), scalar(0)};
    // This operator takes the offsets before the size, the reverse of the flat one above.
    // Ref::node counts positions in this list, so inserting a node shifts the references.
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", g.in), {Ref::x()}},
        {"ExtractGlimpse.fp@ce*2.ff.fi.t*3",
         fx::TensorArg("ce", od),
         {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4)}},
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", od), {Ref::node(1)}},
    };
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(g.in, consts, nodes), g.in, od, x);
    // The loop indexes want by the size of z, so a length mismatch has to stop the test first.
    ASSERT_EQ(z.size(), want.size());
    for (std::size_t i = 0; i < z.size(); ++i)
        ASSERT_EQ(z[i], want[i]) << "element " << i;
}

} // namespace
