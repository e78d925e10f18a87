// The space rearrangement inside whole graphs, seen only through the engine library's exported
// kestrel_nn_* functions: flat rows into a crouton, packed by the rearrangement (cases 1 and 3), a
// second rearrangement back (cases 2 and 4), and case 3's packed tensor checked through its own graph.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;

fx::TensorArg q(const char *code, const Dims &d) {
    return fx::TensorArg(code, d).quant(0.5f, 7);
}

class RearrangeChainE2E : public fx::chain::EngineTest {
protected:
    template <typename E> std::vector<E> run(const fx::graph::WordStream &stream, const Dims &d, std::vector<E> x) {
        const std::uint32_t graph = restore(stream);
        std::vector<E> out(x.size(), E(0xEE));
        if (graph == 0) return {};
        kestrel_nn_tensordef ti = fx::tensordef(d, x), to = fx::tensordef(d, out);
        EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        return out;
    }
};

// Packed and unpacked again: the input comes back; the packed tensor's element for input column 70 of
// [1, 1, 128, 32] is output row 0, column 14 (its codes checked through a packed flat output).
TEST_F(RearrangeChainE2E, PackAndUnpack) {
    struct Row {
        bool half;
        Dims in, packed;
    } rows[] = {{false, {1, 16, 1, 32}, {1, 2, 8, 32}},
                {true, {1, 16, 1, 32}, {1, 4, 4, 32}},
                {false, {1, 1, 128, 32}, {1, 8, 16, 32}},
                {false, {2, 64, 1, 40}, {2, 8, 8, 40}}};
    support::Rng rng(2060);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.half ? "u16" : "u8");
        const char *fl = r.half ? "fH" : "fB", *cr = r.half ? "cH" : "cB";
        const std::vector<Node> nodes = {
            {r.half ? "ForceFormat_Crouton@cH.fH" : "ForceFormat_Crouton@cB.fB", q(cr, r.in), {Ref::x()}},
            {r.half ? "space_rearrange@cH*2" : "space_rearrange@cB*2", q(cr, r.packed), {Ref::node(0)}},
            {r.half ? "space_rearrange@cH*2" : "space_rearrange@cB*2", q(cr, r.in), {Ref::node(1)}},
            {r.half ? "ForceFormat_Flat@fH.cH" : "ForceFormat_Flat@fB.cB", q(fl, r.in), {Ref::node(2)}},
        };
        const std::size_t n = std::size_t(r.in[0]) * r.in[1] * r.in[2] * r.in[3];
        if (r.half) {
            std::vector<std::uint16_t> x(n);
            for (auto &e : x)
                e = std::uint16_t(rng.uniform(0, 65535));
            EXPECT_EQ(run(fx::chain::dag(q(fl, r.in), {}, nodes), r.in, x), x);
        } else {
            const auto x = rng.bytes(n);
            EXPECT_EQ(run(fx::chain::dag(q(fl, r.in), {}, nodes), r.in, x), x);
        }
    }
    // Case 3 alone: input column 70 at packed row 0, column 14.
    const Dims in{1, 1, 128, 32}, packed{1, 8, 16, 32};
    const std::vector<Node> nodes = {
        {"ForceFormat_Crouton@cB.fB", q("cB", in), {Ref::x()}},
        {"space_rearrange@cB*2", q("cB", packed), {Ref::node(0)}},
        {"ForceFormat_Flat@fB.cB", q("fB", packed), {Ref::node(1)}},
    };
    std::vector<std::uint8_t> x(128 * 32);
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = std::uint8_t(k / 32);
    const auto out = run(fx::chain::dag(q("fB", in), {}, nodes), in, x);
    ASSERT_EQ(out.size(), x.size());
    for (unsigned c = 0; c < 32; ++c)
        EXPECT_EQ(out[14 * 32 + c], 70);
}

} // namespace
