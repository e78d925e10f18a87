// Space into depth then into batch inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: a flat 16x16 image of three channels becomes a 4x4x48 crouton by the short-depth
// 4x4 kernel, then four batches of 2x2x48 by the 2x2 space-to-batch kernel, then flat rows. The output is
// compared with the two mappings computed in the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint8_t>;
using fx::chain::Node;
using fx::chain::Ref;

fx::TensorArg q(const char *code, const Dims &d) {
    return fx::TensorArg(code, d).quant(0.5f, 7);
}
std::size_t at(const Dims &n, std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t d) {
    return ((std::size_t(b) * n[1] + h) * n[2] + w) * n[3] + d;
}

// Output channel (dy s + dx) D + c of pixel (y, x) is input (s y + dy, s x + dx, c).
Codes space_to_depth(const Codes &in, const Dims &n, std::uint32_t s) {
    const Dims o{n[0], n[1] / s, n[2] / s, n[3] * s * s};
    Codes out(std::size_t(o[0]) * o[1] * o[2] * o[3]);
    for (std::uint32_t b = 0; b < n[0]; ++b)
        for (std::uint32_t y = 0; y < n[1]; ++y)
            for (std::uint32_t x = 0; x < n[2]; ++x)
                for (std::uint32_t c = 0; c < n[3]; ++c)
                    out[at(o, b, y / s, x / s, ((y % s) * s + x % s) * n[3] + c)] = in[at(n, b, y, x, c)];
    return out;
}
// Output batch (by bw + bx) B + b, pixel (y, x) is input (b, y bh + by, x bw + bx).
Codes space_to_batch(const Codes &in, const Dims &n, std::uint32_t bh, std::uint32_t bw) {
    const Dims o{n[0] * bh * bw, n[1] / bh, n[2] / bw, n[3]};
    Codes out(std::size_t(o[0]) * o[1] * o[2] * o[3]);
    for (std::uint32_t ob = 0; ob < o[0]; ++ob) {
        const std::uint32_t g = ob / n[0], b = ob % n[0];
        for (std::uint32_t y = 0; y < o[1]; ++y)
            for (std::uint32_t x = 0; x < o[2]; ++x)
                for (std::uint32_t c = 0; c < o[3]; ++c)
                    out[at(o, ob, y, x, c)] = in[at(n, b, y * bh + g / bw, x * bw + g % bw, c)];
    }
    return out;
}

class SpaceToBatchChainE2E : public fx::chain::EngineTest {};

TEST_F(SpaceToBatchChainE2E, ShortDepthSpaceToDepthThenSpaceToBatch) {
    const Dims in{1, 16, 16, 3}, s2d{1, 4, 4, 48}, s2b{4, 2, 2, 48};
    const std::vector<fx::TensorArg> constants = {
        fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({4, 4}),
        fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({2, 2}),
        fx::TensorArg("fi", {1, 1, 2, 2}).data<std::int32_t>({0, 0, 0, 0}),
    };
    const std::vector<Node> nodes = {
        {"s2d.shortd.crtout@cB.fB.fi", q("cB", s2d), {Ref::x(), Ref::constant(0)}},
        {"SpaceToBatch.opt@cB*2.fi.t", q("cB", s2b), {Ref::node(0), Ref::constant(1), Ref::constant(2)}},
        {"ForceFormat_Flat@fB.cB", q("fB", s2b), {Ref::node(1)}},
    };
    support::Rng rng(98);
    Codes x = rng.bytes(16 * 16 * 3);
    const std::uint32_t graph = restore(fx::chain::dag(q("fB", in), constants, nodes));
    ASSERT_NE(graph, 0u);
    Codes out(4 * 2 * 2 * 48, 0xEE);
    kestrel_nn_tensordef ti = fx::tensordef(in, x), to = fx::tensordef(s2b, out);
    EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);
    EXPECT_EQ(out, space_to_batch(space_to_depth(x, in, 4), s2d, 2, 2));
}

} // namespace
