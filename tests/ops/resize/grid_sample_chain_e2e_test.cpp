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

} // namespace
