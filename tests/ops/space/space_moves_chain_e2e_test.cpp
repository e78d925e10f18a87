// Space moves inside whole graphs, seen only through the engine library's exported kestrel_nn_* functions:
// a flat u8 input of four batches goes to a TCM crouton, through batch-to-space and the CRD depth-to-space
// kernels, back to flat rows and through the DCR depth-to-space reference; a second graph runs the combined
// operator in depth-to-space mode. Each output is compared with the mappings computed in the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

// Element (b, h, w, d) of a tensor of dims n, in flat order.
std::size_t at(const Dims &n, std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t d) {
    return ((std::size_t(b) * n[1] + h) * n[2] + w) * n[3] + d;
}

// out[b, y, x, c] = in[source(b, y, x, c)] over every element of the output dims.
Codes map(const Codes &in, const Dims &out_dims,
          const std::function<std::size_t(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)> &source) {
    Codes out(std::size_t(out_dims[0]) * out_dims[1] * out_dims[2] * out_dims[3]);
    for (std::uint32_t b = 0; b < out_dims[0]; ++b)
        for (std::uint32_t y = 0; y < out_dims[1]; ++y)
            for (std::uint32_t x = 0; x < out_dims[2]; ++x)
                for (std::uint32_t c = 0; c < out_dims[3]; ++c)
                    out[at(out_dims, b, y, x, c)] = in.at(source(b, y, x, c));
    return out;
}

// Output batch b, pixel (y, x) comes from input batch ((y mod bh) bw + x mod bw) out_b + b.
Codes batch_to_space(const Codes &in, const Dims &n, std::uint32_t bh, std::uint32_t bw) {
    const Dims o{n[0] / (bh * bw), n[1] * bh, n[2] * bw, n[3]};
    return map(in, o, [&](std::uint32_t b, std::uint32_t y, std::uint32_t x, std::uint32_t c) {
        return at(n, ((y % bh) * bw + x % bw) * o[0] + b, y / bh, x / bw, c);
    });
}
// Output channel c of pixel (y, x) is input channel ((y mod s) s + x mod s) out_d + c.
Codes depth_to_space_dcr(const Codes &in, const Dims &n, std::uint32_t s) {
    const Dims o{n[0], n[1] * s, n[2] * s, n[3] / (s * s)};
    return map(in, o, [&](std::uint32_t b, std::uint32_t y, std::uint32_t x, std::uint32_t c) {
        return at(n, b, y / s, x / s, ((y % s) * s + x % s) * o[3] + c);
    });
}
// Output channel c of pixel (y, x) is input channel c s^2 + (y mod s) s + x mod s.
Codes depth_to_space_crd(const Codes &in, const Dims &n, std::uint32_t s) {
    const Dims o{n[0], n[1] * s, n[2] * s, n[3] / (s * s)};
    return map(in, o, [&](std::uint32_t b, std::uint32_t y, std::uint32_t x, std::uint32_t c) {
        return at(n, b, y / s, x / s, c * s * s + (y % s) * s + x % s);
    });
}

class SpaceMovesChainE2E : public fx::chain::EngineTest {
protected:
    Codes run(const fx::graph::WordStream &stream, const Dims &in_dims, const Dims &out_dims, const Codes &x) {
        const std::uint32_t graph = restore(stream);
        Codes out(std::size_t(out_dims[0]) * out_dims[1] * out_dims[2] * out_dims[3], 0xEE);
        if (graph == 0) return {};
        Codes in = x;
        kestrel_nn_tensordef ti = fx::tensordef(in_dims, in), to = fx::tensordef(out_dims, out);
        EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        return out;
    }
};

const fx::TensorArg kBlock2x2 = fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({2, 2});
const fx::TensorArg kBlock2x2Real = fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({2.0f, 2.0f});
const fx::TensorArg kBatchMode = fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f});
const fx::TensorArg kDepthMode = fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({0.5f});

// Batch-to-space, then CRD depth-to-space on TCM croutons (an output depth of 32 takes the kernels), then
// the DCR reference on flat rows.
TEST_F(SpaceMovesChainE2E, BatchToSpaceThenCrdOnCroutonsThenDcrOnFlatRows) {
    const Dims in{4, 2, 3, 128}, b2s{1, 4, 6, 128}, crd{1, 8, 12, 32}, dcr{1, 16, 24, 8};
    const std::vector<fx::TensorArg> constants = {kBlock2x2, kBatchMode, kBlock2x2Real};
    const std::vector<Node> nodes = {
        {"ConvLayer.opt.activations_to_vtcm@CB.fB.", q("CB", in), {Ref::x()}},
        {"x2s_opt@CB*2.fi.t", q("CB", b2s), {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
        {"d2s_crd_opt@CB*2.fi", q("CB", crd), {Ref::node(1), Ref::constant(0)}},
        {"ConvLayer.opt.activations_from_vtcm@cB.CB.", q("cB", crd), {Ref::node(2)}},
        {"ForceFormat_Flat@fB.cB", q("fB", crd), {Ref::node(3)}},
        {"DepthToSpace@fB*2.t", q("fB", dcr), {Ref::node(4), Ref::constant(2)}},
    };
    support::Rng rng(53);
    const Codes x = rng.bytes(4 * 2 * 3 * 128);
    const Codes want = depth_to_space_dcr(depth_to_space_crd(batch_to_space(x, in, 2, 2), b2s, 2), crd, 2);
    EXPECT_EQ(run(fx::chain::dag(q("fB", in), constants, nodes), in, dcr, x), want);
}

// The combined operator in depth-to-space mode: 2x2 blocks into an output depth of 64 (DCR order).
TEST_F(SpaceMovesChainE2E, CombinedOperatorInDepthToSpaceMode) {
    const Dims in{1, 3, 5, 256}, out{1, 6, 10, 64};
    const std::vector<fx::TensorArg> constants = {kBlock2x2, kDepthMode};
    const std::vector<Node> nodes = {
        {"ConvLayer.opt.activations_to_vtcm@CB.fB.", q("CB", in), {Ref::x()}},
        {"x2s_opt@CB*2.fi.t", q("CB", out), {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
        {"ConvLayer.opt.activations_from_vtcm@cB.CB.", q("cB", out), {Ref::node(1)}},
        {"ForceFormat_Flat@fB.cB", q("fB", out), {Ref::node(2)}},
    };
    support::Rng rng(64);
    const Codes x = rng.bytes(3 * 5 * 256);
    EXPECT_EQ(run(fx::chain::dag(q("fB", in), constants, nodes), in, out, x), depth_to_space_dcr(x, in, 2));
}

} // namespace
