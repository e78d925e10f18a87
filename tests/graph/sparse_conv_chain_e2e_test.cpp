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

#include "models/sparse_table_model.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "support/sparse_conv_chain.h"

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
        const fx::sparse::ChainSpec spec{Z,        Y,     X,    CI,   OC,   P,        S,       256,       c.submanifold,
                                         c.stride, c.pad, c.OZ, c.OY, c.OX, kInScale, kWScale, kOutScale, kInOff,
                                         kWOff};
        std::vector<float> coords;
        for (const auto &[z, y, x] : cloud)
            coords.insert(coords.end(), {0.0f, float(z), float(y), float(x)});
        std::vector<float> feats;
        for (std::uint8_t q : codes)
            feats.push_back(kInScale * float(int(q) - kInOff));
        const Dims cd = {1, 1, P, 4}, fd = {1, 1, P, CI}, od = {c.OZ, c.OY, c.OX, OC};
        const std::uint32_t graph = restore(fx::sparse::sparse_conv_chain(spec, weights, bias));
        std::vector<float> z(std::size_t(c.OZ) * c.OY * c.OX * OC, -1234.0f);
        Bytes out(z.size(), 0xEE);
        if (graph == 0) return out;
        kestrel_nn_tensordef ti[2] = {fx::tensordef(cd, coords), fx::tensordef(fd, feats)};
        kestrel_nn_tensordef to = fx::tensordef(od, z);
        EXPECT_EQ(e.execute(env, graph, ti, 2, &to, 1), 0);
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

namespace {

// One tap's neighbour rows through the same chain: GenConvOffsetsSplit's column for the tap, then the
// gather of the rows it names; row r holds the features of the neighbour of the site in slot r, or the zero
// point. The slots come from placing the points' keys one by one, as every table builder must.
class SparseGatherChainE2E : public SparseConvChainE2E {};

TEST_F(SparseGatherChainE2E, EachTapGathersTheRowsItsOffsetsName) {
    std::map<Site, std::uint32_t> at;
    std::vector<std::int32_t> keys;
    for (std::uint32_t i = 0; i < P; ++i) {
        const auto &[z, y, x] = cloud[i];
        at[cloud[i]] = i;
        keys.push_back((z << 10) | (y << 5) | x); // bits(8) = 4, bits(16) = 5
    }
    const std::vector<std::int32_t> table = fx::sparse::placed(keys, S);
    for (const std::int32_t tap : {0, 13, 26}) {
        SCOPED_TRACE(tap);
        Bytes want;
        for (std::uint32_t r = 0; r < S; ++r) {
            std::map<Site, std::uint32_t>::const_iterator it = at.end();
            if (table[r] != -1) {
                const std::int32_t k = table[r];
                it = at.find({(k >> 10) - 1 + tap / 9, ((k >> 5) & 31) - 1 + tap / 3 % 3, (k & 31) - 1 + tap % 3});
            }
            for (std::uint32_t c = 0; c < CI; ++c)
                want.push_back(it == at.end() ? std::uint8_t(kInOff) : codes[it->second * CI + c]);
        }
        fx::sparse::ChainSpec spec{Z, Y, X, CI, OC,       P,       S,         256,    true, 1,
                                   1, Z, Y, X,  kInScale, kWScale, kOutScale, kInOff, kWOff};
        spec.gather_tap = tap;
        const std::uint32_t graph = restore(fx::sparse::sparse_conv_chain(spec, weights, bias));
        ASSERT_NE(graph, 0u);
        std::vector<float> coords, feats, z(std::size_t(S) * CI, -1234.0f);
        for (const auto &[zz, y, x] : cloud)
            coords.insert(coords.end(), {0.0f, float(zz), float(y), float(x)});
        for (std::uint8_t q : codes)
            feats.push_back(kInScale * float(int(q) - kInOff));
        const Dims cd = {1, 1, P, 4}, fd = {1, 1, P, CI}, od = {1, 1, S, CI};
        kestrel_nn_tensordef ti[2] = {fx::tensordef(cd, coords), fx::tensordef(fd, feats)};
        kestrel_nn_tensordef to = fx::tensordef(od, z);
        EXPECT_EQ(e.execute(env, graph, ti, 2, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < z.size(); ++i)
            differ += int(std::lrint(z[i] / kInScale)) + kInOff != int(want[i]);
        EXPECT_EQ(differ, 0u);
    }
}

} // namespace
