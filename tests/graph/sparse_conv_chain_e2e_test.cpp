// A point cloud through the whole sparse-convolution chain, composed into one graph and run through the
// exported kestrel_nn_* functions: keys, the point table, the output sites, the Bloom filter, the
// neighbour offsets, the features in slot order, the 16-bit convolution, the narrowing and the scatter
// back to a dense grid. The result must equal a dense model of the same convolution written cell by cell:
// each output site's running code starts at the bias, and each tap whose neighbour is occupied adds its
// rounded contribution and clamps.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
using Words = std::vector<std::int32_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Z = 8, Y = 16, X = 16, CI = 8, OC = 8, P = 200, S = 512;
constexpr float kInScale = 1.0f / 32, kWScale = 1.0f / 64, kOutScale = 1.0f / 16;
constexpr int kInOff = 128, kWOff = 120;

struct Conv {
    bool submanifold;
    std::int32_t stride, pad;
    std::uint32_t OZ, OY, OX;
};

using Site = std::tuple<int, int, int>;

class SparseConvChainE2E : public fx::chain::EngineTest {
protected:
    void SetUp() override {
        fx::chain::EngineTest::SetUp();
        std::mt19937 rng(21);
        while (cloud.size() < P) {
            const Site s{int(rng() % Z), int(rng() % Y), int(rng() % X)};
            if (std::find(cloud.begin(), cloud.end(), s) == cloud.end()) cloud.push_back(s);
        }
        for (std::uint32_t i = 0; i < P * CI; ++i)
            codes.push_back(std::uint8_t(rng()));
        for (std::uint32_t i = 0; i < 27 * CI * OC; ++i)
            weights.push_back(std::uint8_t(rng()));
        for (std::uint32_t i = 0; i < OC; ++i)
            bias.push_back(std::uint8_t(rng() % 64));
    }

    // The dense grid of output codes, (oz, oy, ox, oc) row-major; cells that are no output site hold 0.
    Bytes model(const Conv &c) const {
        std::map<Site, std::uint32_t> at;
        for (std::uint32_t i = 0; i < P; ++i)
            at[cloud[i]] = i;
        const double m = double(float(kInScale * kWScale) / kOutScale);
        const int shift = c.submanifold ? -1 : -c.pad;
        Bytes grid(std::size_t(c.OZ) * c.OY * c.OX * OC, 0);
        for (int oz = 0; oz < int(c.OZ); ++oz)
            for (int oy = 0; oy < int(c.OY); ++oy)
                for (int ox = 0; ox < int(c.OX); ++ox) {
                    // An output site: a point itself (submanifold), or a cell some tap reaches from a point.
                    bool site = false;
                    for (int t = 0; t < 27 && !site; ++t)
                        site = c.submanifold
                                   ? t == 13 && at.count({oz, oy, ox})
                                   : at.count({oz * c.stride + shift + t / 9, oy * c.stride + shift + t / 3 % 3,
                                               ox * c.stride + shift + t % 3}) != 0;
                    if (!site) continue;
                    for (std::uint32_t oc = 0; oc < OC; ++oc) {
                        long v = bias[oc];
                        for (int t = 0; t < 27; ++t) {
                            const auto it = at.find({oz * c.stride + shift + t / 9, oy * c.stride + shift + t / 3 % 3,
                                                     ox * c.stride + shift + t % 3});
                            if (it == at.end()) continue;
                            long acc = 0;
                            for (std::uint32_t ic = 0; ic < CI; ++ic)
                                acc += (long(codes[it->second * CI + ic]) - kInOff) *
                                       (long(weights[(std::size_t(t) * CI + ic) * OC + oc]) - kWOff);
                            const double x = double(float(acc) * float(m));
                            v = std::clamp(v + long(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)), 0L, 255L);
                        }
                        grid[((std::size_t(oz) * c.OY + oy) * c.OX + ox) * OC + oc] = std::uint8_t(v);
                    }
                }
        return grid;
    }

    Bytes run_chain(const Conv &c) {
        const auto fi = [](Dims d, Words v) { return TensorArg("fi", std::move(d)).data(v); };
        const std::vector<TensorArg> consts = {
            TensorArg("ni", {}).data(Words{0}),                                      // 0: SquashCoords' unused scalar
            TensorArg("s5", {1, Z, Y, X, CI}),                                       // 1: the cloud's grid
            TensorArg("ni", {}).data(Words{std::int32_t(P)}),                        // 2: point count
            TensorArg("s4", {1, Z, Y, X}),                                           // 3: input shape
            TensorArg("s4", {3, 3, 3, 1}),                                           // 4: kernel shape
            fi({1, 1, 1, 3}, {c.stride, c.stride, c.stride}),                        // 5: stride
            fi({1, 1, 3, 1}, {c.pad, c.pad, c.pad}),                                 // 6: padding
            fi({1, 1, 1, 3}, {1, 1, 1}),                                             // 7: dilation
            TensorArg("s4", {1, c.OZ, c.OY, c.OX}),                                  // 8: output shape
            fi({1, 1, 1, 1}, {c.submanifold ? 1 : 0}),                               // 9: submanifold flag
            TensorArg("f5B", {3, 3, 3, CI, OC}).quant(kWScale, kWOff).data(weights), // 10
            TensorArg("fB", {1, 1, 1, OC}).quant(kOutScale, 0).data(bias),           // 11
        };
        std::vector<Node> nodes;
        const auto add = [&](Node n) {
            nodes.push_back(std::move(n));
            return std::uint32_t(nodes.size() - 1);
        };
        const std::uint32_t feat =
            add({"Quantize@fB.ff", TensorArg("fB", {1, 1, P, CI}).quant(kInScale, kInOff), {Ref::input(1)}});
        // The graph's inputs are floats: the coordinates enter as exact float values and become Int32.
        const std::uint32_t coords_int = add({"Cast@t*2", TensorArg("fi", {1, 1, P, 4}), {Ref::input(0)}});
        const std::uint32_t keys = add({"SquashCoords@fi*2.ni.t",
                                        TensorArg("fi", {1, 1, 1, P}),
                                        {Ref::node(coords_int), Ref::constant(0), Ref::constant(1)}});
        const std::uint32_t table = add({"HashFromCoords@Fi.fi.Fi.fi.ni",
                                         TensorArg("Fi", {1, 1, 1, S}),
                                         {Ref::node(keys), Ref::constant(2)},
                                         false,
                                         1,
                                         {TensorArg("fi", {1, 1, 1, 1}), TensorArg("Fi", {1, 1, 1, 32})}});
        std::uint32_t sites = table;
        if (!c.submanifold)
            sites = add({"GenHashTable@Fi.fi.Fi*2.t*6",
                         TensorArg("Fi", {1, 1, 1, S}),
                         {Ref::node(table), Ref::constant(3), Ref::constant(4), Ref::constant(5), Ref::constant(6),
                          Ref::constant(7), Ref::constant(8)},
                         false,
                         1,
                         {TensorArg("fi", {1, 1, 1, 1}), TensorArg("Fi", {1, 1, 1, 1})}});
        const std::uint32_t bloom = add({"GenBloom@Fi*2", TensorArg("Fi", {1, 1, 4, 64}), {Ref::node(table)}});
        // The offset builder reads the site table and the filter from main memory: copied word for word.
        const std::uint32_t sites_main =
            add({"flat_from_vtcm@fi.Fi.", TensorArg("fi", {1, 1, 1, S}), {Ref::node(sites)}});
        const std::uint32_t bloom_main =
            add({"flat_from_vtcm@fi.Fi.", TensorArg("fi", {1, 1, 4, 64}), {Ref::node(bloom)}});
        const std::uint32_t offsets = add({"GenConvOffsets@Fi*2.t.fi*2.Fi.fi.t*5.fi",
                                           TensorArg("Fi", {1, 1, S, 32}),
                                           {Ref::constant(3), Ref::node(sites_main), Ref::node(bloom_main),
                                            Ref::node(table), Ref::node(table, 1), Ref::constant(4), Ref::constant(5),
                                            Ref::constant(6), Ref::constant(7), Ref::constant(8), Ref::constant(9)},
                                           false,
                                           1,
                                           {TensorArg("Fi", {1, 1, 1, 1})}});
        const std::uint32_t slotted =
            add({"SparseData_Scatter@FB.Fi.fi.fB.ni.Fi.fi",
                 TensorArg("FB", {1, 1, S, CI}).quant(kInScale, kInOff),
                 {Ref::node(keys), Ref::node(feat), Ref::constant(2), Ref::node(table), Ref::node(table, 1)},
                 false,
                 1,
                 {TensorArg("Fi", {1, 1, 1, 32})}});
        const std::uint32_t conv =
            add({"DoSparseConv.tcm@FH.FB.Fi.f5B.fB",
                 TensorArg("FH", {1, 1, S, OC}).quant(kOutScale, 0),
                 {Ref::node(slotted), Ref::node(offsets), Ref::constant(10), Ref::constant(11)}});
        const std::uint32_t narrow =
            add({"Bit16to8@FB.FH", TensorArg("FB", {1, 1, S, OC}).quant(kOutScale, 0), {Ref::node(conv)}});
        const std::uint32_t dense = add({"SparseToDense@fB.Fi.FB",
                                         TensorArg("fB", {c.OZ, c.OY, c.OX, OC}).quant(kOutScale, 0),
                                         {Ref::node(sites), Ref::node(narrow)}});
        add({"Dequantize@ff.fB", TensorArg("ff", {c.OZ, c.OY, c.OX, OC}), {Ref::node(dense)}});

        std::vector<float> coords;
        for (const auto &[z, y, x] : cloud)
            coords.insert(coords.end(), {0.0f, float(z), float(y), float(x)});
        std::vector<float> feats;
        for (std::uint8_t q : codes)
            feats.push_back(kInScale * float(int(q) - kInOff));
        const Dims cd = {1, 1, P, 4}, fd = {1, 1, P, CI}, od = {c.OZ, c.OY, c.OX, OC};
        const std::uint32_t graph = restore(fx::chain::dag({TensorArg("ff", cd), TensorArg("ff", fd)}, consts, nodes));
        std::vector<float> z(std::size_t(c.OZ) * c.OY * c.OX * OC, -1234.0f);
        Bytes out(z.size(), 0xEE);
        if (graph == 0) return out;
        kestrel_nn_tensordef ti[2] = {fx::tensordef(cd, coords), fx::tensordef(fd, feats)};
        kestrel_nn_tensordef to = fx::tensordef(od, z);
        support::LogCapture log(11);
        EXPECT_EQ(e.execute(env, graph, ti, 2, &to, 1), 0) << log.all();
        EXPECT_EQ(e.del(env, graph), 0);
        for (std::size_t i = 0; i < z.size(); ++i)
            out[i] = std::uint8_t(std::lrint(z[i] / kOutScale));
        return out;
    }

    std::vector<Site> cloud;
    Bytes codes, weights, bias;
};

TEST_F(SparseConvChainE2E, SubmanifoldThreeCubeEqualsTheDenseModel) {
    const Conv c{true, 1, 1, Z, Y, X};
    const Bytes want = model(c), got = run_chain(c);
    ASSERT_EQ(got.size(), want.size());
    std::size_t differ = 0, sites = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        differ += got[i] != want[i];
        sites += want[i] != 0;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(sites, P); // the model is not vacuous: most sites hold a non-zero code in some channel
}

TEST_F(SparseConvChainE2E, StrideTwoOrdinaryConvolutionEqualsTheDenseModel) {
    const Conv c{false, 2, 1, Z / 2, Y / 2, X / 2};
    const Bytes want = model(c), got = run_chain(c);
    ASSERT_EQ(got.size(), want.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
        differ += got[i] != want[i];
    EXPECT_EQ(differ, 0u);
}

} // namespace
