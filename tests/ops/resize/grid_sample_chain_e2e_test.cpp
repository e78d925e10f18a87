// fp16 grid sampling in composed graphs seen only through the engine library's exported kestrel_nn_*
// functions: the caller's floats cast to halves, sampled bilinearly or at the nearest pixel by a constant
// grid under each padding mode with and without align_corners, cast back; each result equals the
// single-precision model bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kxn/float16.h"
#include "support/chain_graph.h"
#include "support/dims.h"
#include "support/grid_sample_fixed_model.h"
#include "support/grid_sample_model.h"
#include "support/grid_sample_writer.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;

class GridSampleChain : public fx::chain::EngineTest {};

TEST_F(GridSampleChain, Fp16BilinearAndNearestEqualTheModel) {
    std::mt19937 rng(10236);
    const Dims dims{1, 6, 9, 5}, g{1, 4, 7, 2}, odims{1, 4, 7, 5};
    std::uniform_real_distribution<float> value(-3, 3), where(-1.2f, 1.2f);
    for (int pad : {0, 1, 2})
        for (bool ac : {false, true})
            for (bool nearest : {false, true}) {
                SCOPED_TRACE(std::to_string(pad) + (ac ? " align_corners" : "") + (nearest ? " nearest" : ""));
                std::vector<float> x(fx::count(dims)), grid(fx::count(g));
                for (auto &v : x)
                    v = value(rng);
                for (auto &v : grid)
                    v = fx::grid::half(where(rng));
                const std::vector<fx::TensorArg> consts = {
                    fx::TensorArg("fe", g).data(std::vector<Float16>(grid.begin(), grid.end())),
                    fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({ac ? 1.0f : 0.0f}),
                    fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}),
                    fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({pad}),
                    fx::TensorArg("fi", {1, 1, 1, 160}).data(fx::grid::lane_table()),
                    fx::TensorArg("fi", {1, 1, 1, 288}).data(fx::grid::f16_block_words(dims[2], dims[1], ac))};
                std::vector<Ref> in = {Ref::node(0), Ref::constant(0), Ref::constant(1)};
                if (!nearest) in.push_back(Ref::constant(2));
                for (std::uint32_t k : {3u, 4u, 5u})
                    in.push_back(Ref::constant(k));
                const std::vector<Node> nodes = {
                    {"Cast_fp32_to_fp16@fe.ff", fx::TensorArg("fe", dims), {Ref::x()}},
                    {nearest ? "GridSample.nearest@fe*3.t.fi*3" : "GridSample@fe*3.t.fi*4", fx::TensorArg("fe", odims),
                     in},
                    {"Cast_fp16_to_fp32@ff.fe", fx::TensorArg("ff", odims), {Ref::node(1)}},
                };
                const std::vector<float> z =
                    fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, odims, x);
                std::vector<float> halves(x.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    halves[i] = fx::grid::half(x[i]);
                const std::vector<float> want =
                    fx::grid::half_grid_model(halves, dims, grid, g, ac, pad,
                                              nearest ? fx::grid::HalfKind::nearest : fx::grid::HalfKind::bilinear);
                ASSERT_EQ(z.size(), want.size());
                for (std::size_t i = 0; i < z.size(); ++i)
                    ASSERT_EQ(z[i], want[i]) << "element " << i;
            }
}

// A flat u8 image and a u8 grid as graph inputs, sampled bilinearly, at the nearest pixel and by the index
// table made from the same grid: code for code against the fixed-point model, and the bilinear codes within
// a code and a half of the float convention (the 8-bit horizontal fraction keeps its top 8 bits).
TEST_F(GridSampleChain, QuantizedFormsEqualTheFixedPointModel) {
    namespace fm = fx::grid::fixed;
    std::mt19937 rng(10237);
    for (int pad : {0, 1, 2})
        for (bool ac : {false, true}) {
            SCOPED_TRACE(std::to_string(pad) + (ac ? " align_corners" : ""));
            const fm::FixSetup s = fm::setup({8, ac, pad, {1, 6, 9, 3}, {1, 5, 7, 2}}, rng);
            const Dims od{1, 5, 7, 3};
            const std::vector<std::uint8_t> img(s.img.codes.begin(), s.img.codes.end());
            const std::vector<std::uint8_t> grid(s.grid.begin(), s.grid.end());
            const fx::TensorArg img_in = fx::TensorArg("fB", s.c.in).quant(s.in_scale, s.in_offset).data(img);
            const fx::TensorArg grid_in = fx::TensorArg("fB", s.c.g).quant(float(s.gs), std::int32_t(s.go)).data(grid);
            std::vector<std::int32_t> table;
            {
                fm::FixSetup n = s;
                const auto round = [](const fm::Fix &v) {
                    return v.f > 32768 || (v.f == 32768 && v.i % 2 != 0) ? v.i + 1 : v.i;
                };
                for (std::size_t gi = 0; gi < n.grid.size(); gi += 2) {
                    const std::int64_t x = round(fm::fix_axis(n.grid[gi], 8, pad, n.ax, 9));
                    const std::int64_t y = round(fm::fix_axis(n.grid[gi + 1], 8, pad, n.ay, 6));
                    table.push_back(x < 0 || y < 0 || x >= 9 || y >= 6 ? -1 : std::int32_t(y * 9 + x));
                }
            }
            const std::vector<fx::TensorArg> consts = {
                fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({ac ? 1.0f : 0.0f}),
                fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}),
                fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({pad}),
                fx::TensorArg("fi", {1, 1, 1, 160}).data(fx::grid::lane_table()),
                fx::TensorArg("fi", {1, 1, 1, 17}).data(s.block),
                fx::TensorArg("fi", {1, 5, 7, 1}).data(table)};
            const fx::TensorArg out = fx::TensorArg("fB", od).quant(s.in_scale, s.in_offset);
            const auto run = [&](const std::vector<Node> &nodes) {
                const std::uint32_t graph = restore(fx::chain::dag({img_in, grid_in}, consts, nodes));
                std::vector<std::uint8_t> z(fx::count(od), 0xEE);
                if (graph == 0) return z;
                std::vector<std::uint8_t> a = img, b = grid;
                const kestrel_nn_tensordef in[2] = {fx::tensordef(s.c.in, a), fx::tensordef(s.c.g, b)};
                kestrel_nn_tensordef to = fx::tensordef(od, z);
                EXPECT_EQ(e.execute(env, graph, in, 2, &to, 1), 0);
                EXPECT_EQ(e.del(env, graph), 0);
                return z;
            };
            const std::vector<Ref> common = {Ref::input(0), Ref::input(1), Ref::constant(0)};
            std::vector<Ref> bil = common, near = common;
            for (std::uint32_t k : {1u, 2u, 3u, 4u})
                bil.push_back(Ref::constant(k));
            for (std::uint32_t k : {2u, 3u, 4u})
                near.push_back(Ref::constant(k));
            const std::vector<std::uint8_t> got_b = run({{"GridSample@fB*3.t.fi*4", out, bil}});
            const std::vector<std::uint8_t> got_n = run({{"GridSample.nearest@fB*3.t.fi*3", out, near}});
            const fx::TensorArg tcm_in = fx::TensorArg("FB", s.c.in).quant(s.in_scale, s.in_offset);
            const fx::TensorArg tcm_out = fx::TensorArg("FB", od).quant(s.in_scale, s.in_offset);
            const std::vector<std::uint8_t> got_t =
                run({{"ConvLayer.opt.weights_to_vtcm@FB.fB.", tcm_in, {Ref::input(0)}},
                     {"GridSample.nearest.static.opt@FB*2.fi", tcm_out, {Ref::node(0), Ref::constant(5)}},
                     {"flat_from_vtcm@fB.FB.", out, {Ref::node(1)}}});
            const std::vector<std::uint32_t> want_b = fm::fix_model(s, false), want_n = fm::fix_model(s, true);
            const std::vector<double> real = fm::float_model(s);
            for (std::size_t i = 0; i < want_b.size(); ++i) {
                ASSERT_EQ(got_b[i], want_b[i]) << "bilinear element " << i;
                ASSERT_LE(std::fabs(double(got_b[i]) - real[i]), 1.5) << "bilinear element " << i;
                ASSERT_EQ(got_n[i], want_n[i]) << "nearest element " << i;
                ASSERT_EQ(got_t[i], want_n[i]) << "index table element " << i;
            }
        }
}

} // namespace
