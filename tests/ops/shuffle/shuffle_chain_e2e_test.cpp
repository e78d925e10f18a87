// Channel shuffle, decimation and broadcast inside whole graphs, seen only through the engine library's
// exported kestrel_nn_* functions: flat u8 rows into a crouton, shuffled in two groups, decimated 2x2 and
// back to flat rows, for one batch and for three; and one pixel of 40 channels broadcast to 2x3x4. Each
// output is compared with the moves computed in the test.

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

class ShuffleChainE2E : public fx::chain::EngineTest {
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

// Output channel 2 k + g is input channel g d / 2 + k; then every second row and column.
TEST_F(ShuffleChainE2E, ShuffleThenDecimate) {
    for (std::uint32_t b : {1u, 3u}) {
        SCOPED_TRACE(b);
        const Dims in{b, 9, 11, 64}, out{b, 5, 6, 64};
        const std::vector<fx::TensorArg> constants = {fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({2.0f}),
                                                      fx::TensorArg("s4", {1, 2, 2, 1})};
        const std::vector<Node> nodes = {
            {"ForceFormat_Crouton@cB.fB", q("cB", in), {Ref::x()}},
            {"ChannelShuffle.opt@cB*2.t", q("cB", in), {Ref::node(0), Ref::constant(0)}},
            {"Decimate@cB*2.s4", q("cB", out), {Ref::node(1), Ref::constant(1)}},
            {"ForceFormat_Flat@fB.cB", q("fB", out), {Ref::node(2)}},
        };
        support::Rng rng(1151);
        const Codes x = rng.bytes(std::size_t(b) * 9 * 11 * 64);
        Codes want;
        for (std::uint32_t n = 0; n < b; ++n)
            for (std::uint32_t i = 0; i < 5; ++i)
                for (std::uint32_t j = 0; j < 6; ++j)
                    for (std::uint32_t c = 0; c < 64; ++c)
                        want.push_back(x[at(in, n, 2 * i, 2 * j, (c % 2) * 32 + c / 2)]);
        EXPECT_EQ(run(fx::chain::dag(q("fB", in), constants, nodes), in, out, x), want);
    }
}

TEST_F(ShuffleChainE2E, OnePixelBroadcast) {
    const Dims in{1, 1, 1, 40}, out{2, 3, 4, 40};
    const std::vector<Node> nodes = {
        {"ForceFormat_Crouton@cB.fB", q("cB", in), {Ref::x()}},
        {"Broadcast@cB*2", q("cB", out), {Ref::node(0)}},
        {"ForceFormat_Flat@fB.cB", q("fB", out), {Ref::node(1)}},
    };
    support::Rng rng(114);
    const Codes x = rng.bytes(40);
    Codes want;
    for (unsigned p = 0; p < 24; ++p)
        want.insert(want.end(), x.begin(), x.end());
    EXPECT_EQ(run(fx::chain::dag(q("fB", in), {}, nodes), in, out, x), want);
}

} // namespace
