// Grid sampling in composed graphs seen only through the engine library's exported kestrel_nn_* functions,
// under each padding mode with and without align_corners: the caller's floats cast to halves, sampled
// bilinearly or at the nearest pixel by a constant grid and cast back, bit for bit against the
// single-precision model; 8-bit images and grids as graph inputs, sampled bilinearly, at the nearest pixel
// and by an index table in main memory, and by the short-depth form after both move to TCM; and a 16-bit
// volume and its grid, sampled trilinearly. The fixed-point results equal the fixed-point model code for
// code and stay near the float convention on the dequantized grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kxn/float16.h"
#include "models/grid_sample_fixed_model.h"
#include "models/grid_sample_model.h"
#include "support/chain_graph.h"
#include "support/dims.h"
#include "support/grid_sample_writer.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;

class GridSampleChain : public fx::chain::EngineTest {};

// The fixed-point forms' constants after their tensors: align_corners, mode, padding, the lane table (or
// the volumes' unused operand) and the parameter block, constants 0 to 4.
std::vector<fx::TensorArg> sample_constants(bool ac, int pad, const fx::TensorArg &lanes,
                                            const std::vector<std::int32_t> &block) {
    return {fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({ac ? 1.0f : 0.0f}),
            fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}),
            fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({pad}), lanes,
            fx::TensorArg("fi", {1, 1, 1, std::uint32_t(block.size())}).data(block)};
}
const fx::TensorArg kLanes = fx::TensorArg("fi", {1, 1, 1, 160}).data(fx::grid::lane_table());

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
            std::vector<fx::TensorArg> consts = sample_constants(ac, pad, kLanes, s.block);
            consts.push_back(fx::TensorArg("fi", {1, 5, 7, 1}).data(table));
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

// A 3-channel u8 image and its u8 grid, both graph inputs, moved to TCM and sampled there by the
// short-depth form (positions packed G = 21 to a vector on the device): code for code against the
// fixed-point model and within a code and a half of the float convention, as the main-memory form.
TEST_F(GridSampleChain, ShortDepthFormInTcmEqualsTheFixedPointModel) {
    namespace fm = fx::grid::fixed;
    std::mt19937 rng(10238);
    for (int pad : {0, 1, 2})
        for (bool ac : {false, true}) {
            SCOPED_TRACE(std::to_string(pad) + (ac ? " align_corners" : ""));
            const fm::FixSetup s = fm::setup({8, ac, pad, {2, 7, 10, 3}, {2, 9, 8, 2}}, rng);
            const Dims od{2, 9, 8, 3};
            const std::vector<std::uint8_t> img(s.img.codes.begin(), s.img.codes.end());
            const std::vector<std::uint8_t> grid(s.grid.begin(), s.grid.end());
            const auto arg = [&](const char *code, const Dims &d, bool is_grid) {
                fx::TensorArg t(code, d);
                return is_grid ? t.quant(float(s.gs), std::int32_t(s.go)) : t.quant(s.in_scale, s.in_offset);
            };
            const std::vector<fx::TensorArg> consts = sample_constants(ac, pad, kLanes, s.block);
            std::vector<Ref> sample = {Ref::node(0), Ref::node(1), Ref::constant(0)};
            for (std::uint32_t k : {1u, 2u, 3u, 4u})
                sample.push_back(Ref::constant(k));
            const std::vector<Node> nodes = {
                {"ConvLayer.opt.weights_to_vtcm@FB.fB.", arg("FB", s.c.in, false), {Ref::input(0)}},
                {"ConvLayer.opt.weights_to_vtcm@FB.fB.", arg("FB", s.c.g, true), {Ref::input(1)}},
                {"GridSample.shortD@FB*3.t.fi*4", arg("FB", od, false), sample},
                {"flat_from_vtcm@fB.FB.", arg("fB", od, false), {Ref::node(2)}}};
            const std::uint32_t graph = restore(
                fx::chain::dag({arg("fB", s.c.in, false).data(img), arg("fB", s.c.g, true).data(grid)}, consts, nodes));
            ASSERT_NE(graph, 0u);
            std::vector<std::uint8_t> a = img, b = grid, z(fx::count(od), 0xEE);
            const kestrel_nn_tensordef in[2] = {fx::tensordef(s.c.in, a), fx::tensordef(s.c.g, b)};
            kestrel_nn_tensordef to = fx::tensordef(od, z);
            ASSERT_EQ(e.execute(env, graph, in, 2, &to, 1), 0);
            EXPECT_EQ(e.del(env, graph), 0);
            const std::vector<std::uint32_t> want = fm::fix_model(s, false);
            const std::vector<double> real = fm::float_model(s);
            ASSERT_EQ(want.size(), z.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(z[i], want[i]) << "element " << i;
                ASSERT_LE(std::fabs(double(z[i]) - real[i]), 1.5) << "element " << i;
            }
        }
}

// A u16 volume and its (x, y, z) grid as graph inputs, sampled trilinearly in three rounded passes: code for
// code against the fixed-point model, and against the trilinear convention on the dequantized grid within
// a code per pass (each pass rounds, and a fraction of 0 weighs by 65535, half a code below 32768) plus,
// under reflection, the span that the block's unit of 1/65536 of a span moves the point by.
TEST_F(GridSampleChain, SixteenBitVolumeEqualsTheFixedPointModel) {
    namespace fm = fx::grid::fixed;
    std::mt19937 rng(10239);
    for (int pad : {0, 1, 2})
        for (bool ac : {false, true}) {
            SCOPED_TRACE(std::to_string(pad) + (ac ? " align_corners" : ""));
            const fm::Volume v = fm::volume({16, ac, pad, {3, 5, 6, 4}, {2, 4, 5, 3}}, rng);
            const Dims od{2, 4, 5, 4};
            const std::vector<std::uint16_t> vol(v.vol.begin(), v.vol.end()), grid(v.grid.begin(), v.grid.end());
            const fx::TensorArg vol_in =
                fx::TensorArg("fH", v.c.in).quant(0.001f, std::int32_t(fm::Volume::kVolumeZero)).data(vol);
            const fx::TensorArg grid_in = fx::TensorArg("fH", v.c.g).quant(float(v.gs), std::int32_t(v.go)).data(grid);
            const std::vector<fx::TensorArg> consts =
                sample_constants(ac, pad, fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}), v.block);
            std::vector<Ref> sample = {Ref::input(0), Ref::input(1)};
            for (std::uint32_t k : {0u, 1u, 2u, 3u, 4u})
                sample.push_back(Ref::constant(k));
            const std::vector<Node> nodes = {
                {"GridSample5D.reduced.u16@fH*3.t.fi*4", fx::TensorArg("fH", od).quant(0.001f, 1000), sample}};
            const std::uint32_t graph = restore(fx::chain::dag({vol_in, grid_in}, consts, nodes));
            ASSERT_NE(graph, 0u);
            std::vector<std::uint16_t> a = vol, b = grid, z(fx::count(od), 0xEEEE);
            const kestrel_nn_tensordef in[2] = {fx::tensordef(v.c.in, a), fx::tensordef(v.c.g, b)};
            kestrel_nn_tensordef to = fx::tensordef(od, z);
            ASSERT_EQ(e.execute(env, graph, in, 2, &to, 1), 0);
            EXPECT_EQ(e.del(env, graph), 0);
            const std::vector<std::uint32_t> want = fm::volume_model(v);
            const std::vector<double> real = fm::volume_float_model(v);
            const double span = std::max({v.c.in[0], v.c.in[1], v.c.in[2]});
            const double slack = 3.0 + (pad == fx::grid::kReflection ? span : 0.0);
            ASSERT_EQ(want.size(), z.size());
            double worst = 0;
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(z[i], want[i]) << "element " << i;
                worst = std::max(worst, std::fabs(double(z[i]) - real[i]));
            }
            EXPECT_LE(worst, slack);
        }
}

} // namespace
