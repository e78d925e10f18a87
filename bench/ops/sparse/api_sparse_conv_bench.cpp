// The point-cloud convolution chain on 20,000 points in a 64x128x128 grid (about 2 % occupied), 32
// channels in and out, a 3x3x3 submanifold kernel, through kestrel_nn_* on one thread (no node of the
// chain splits over workers), in points per second; beside a memcpy of the feature bytes and the dense
// scalar 3-D convolution of the same grid. And Dense scattering the same points into the grid beside a
// memcpy of the grid's bytes. No peer has a sparse or point-to-grid operator: ratios, no target.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "kxn/concrete_tensor.h"
#include "nyra/kestrel_nn.h"
#include "ops/sparse/sparse_ops.h"
#include "support/sparse_conv_chain.h"

namespace {

// P must stay at or below Z * Y * X = 1,048,576 cells, because the points are drawn as distinct
// cells and the drawing would otherwise never finish.
constexpr std::uint32_t Z = 64, Y = 128, X = 128, C = 32, P = 20000, S = 65536;

// One fixed input shared by the chain, the scalar convolution and the scatter. The constant seed
// gives every run the same points, and a change to the order of the draws changes all the data
// that follows.
struct Cloud {
    std::vector<std::tuple<int, int, int>> sites;
    std::vector<std::uint8_t> codes, weights, bias;
    std::vector<float> coords, feats;
    Cloud() {
        std::mt19937 rng(9);
        std::set<std::tuple<int, int, int>> seen;
        // A repeated cell is dropped and drawn again, so exactly P distinct sites remain, in the
        // order drawn and not sorted.
        while (sites.size() < P) {
            const std::tuple<int, int, int> s{int(rng() % Z), int(rng() % Y), int(rng() % X)};
            if (seen.insert(s).second) sites.push_back(s);
        }
        for (std::uint32_t i = 0; i < P * C; ++i)
            codes.push_back(std::uint8_t(rng()));
        for (std::uint32_t i = 0; i < 27 * C * C; ++i)
            weights.push_back(std::uint8_t(rng()));
        for (std::uint32_t i = 0; i < C; ++i)
            bias.push_back(std::uint8_t(rng() % 64));
        // Four floats per point, a leading 0 and then z, y, x, in the order of the sites, so row i
        // here belongs to the C codes starting at i * C.
        for (const auto &[z, y, x] : sites)
            coords.insert(coords.end(), {0.0f, float(z), float(y), float(x)});
        // The codes as real values with scale 1/32 and zero point 128: code 0 becomes -4.0, 128
        // becomes 0.0 and 255 becomes 3.96875.
        for (std::uint8_t q : codes)
            feats.push_back((int(q) - 128) / 32.0f);
    }
};
const Cloud &cloud() {
    static const Cloud c;
    return c;
}

// The values are positional. The scales 1/32, 1/64 and 1/16 and the offsets 128 and 120 are
// repeated as literals in the scalar convolution, so change both together.
const fx::sparse::ChainSpec kSpec{Z, Y, X, C, C,         P,         S,         16384, true, 1,
                                  1, Z, Y, X, 1.0f / 32, 1.0f / 64, 1.0f / 16, 128,   120};

void BM_chain(benchmark::State &state) {
    const Cloud &cl = cloud();
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
    if (kestrel_nn_open("&kesnn_env_priority=192&kesnn_workers=0", &env) != 0)
        return state.SkipWithError("kestrel_nn_open failed");
    const fx::graph::WordStream stream = fx::sparse::sparse_conv_chain(kSpec, cl.weights, cl.bias);
    if (kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(stream.char_data()),
                               static_cast<std::uint32_t>(stream.size_bytes()), nullptr, 0) != 0) {
        kestrel_nn_close(env);
        return state.SkipWithError("kestrel_nn_deserialize failed");
    }
    // The inputs are copied because the tensor definitions take mutable pointers and the shared
    // cloud is const.
    std::vector<float> coords = cl.coords, feats = cl.feats, out(std::size_t(Z) * Y * X * C);
    // The definition only borrows the vector's storage, so the vector must outlive it and must not
    // be resized. data_len counts bytes: the output's 33,554,432 floats give 134,217,728, which
    // fits 32 bits.
    const auto def = [](std::vector<std::uint32_t> dims, std::vector<float> &v) {
        kestrel_nn_tensordef t{};
        t.rank = static_cast<std::uint32_t>(dims.size());
        for (std::size_t k = 0; k < dims.size(); ++k)
            t.dims[k] = dims[k];
        t.data = v.data();
        t.data_len = static_cast<std::uint32_t>(v.size() * sizeof(float));
        return t;
    };
    kestrel_nn_tensordef in[2] = {def({1, 1, P, 4}, coords), def({1, 1, P, C}, feats)};
    kestrel_nn_tensordef o = def({Z, Y, X, C}, out);
    for (auto _ : state) {
        if (kestrel_nn_execute(env, graph, in, 2, &o, 1) != 0) {
            state.SkipWithError("kestrel_nn_execute failed");
            // Leaving the loop instead of returning lets the graph and the environment be released
            // below.
            break;
        }
        benchmark::ClobberMemory();
    }
    kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * P);
}

// Every cell of the grid, occupied or not, through every tap: what the chain spares.
void BM_dense_scalar_conv(benchmark::State &state) {
    const Cloud &cl = cloud();
    // Cells without a point hold the zero point 128, so they add nothing to any sum.
    std::vector<std::uint8_t> grid(std::size_t(Z) * Y * X * C, 128), out(grid.size());
    for (std::uint32_t i = 0; i < P; ++i) {
        const auto &[z, y, x] = cl.sites[i];
        // Channels vary fastest, then x, y and z: site (1, 2, 3) starts at ((1 * 128 + 2) * 128 +
        // 3) * 32 = 532,576.
        std::copy_n(cl.codes.begin() + i * C, C, grid.begin() + ((std::size_t(z) * Y + y) * X + x) * C);
    }
    // Input scale times weight scale over output scale: (1/2048) / (1/16) = 1/128, so an
    // accumulator of 1280 adds 10 output codes.
    const float m = (1.0f / 32 * (1.0f / 64)) / (1.0f / 16);
    for (auto _ : state) {
        for (int z = 0; z < int(Z); ++z)
            for (int y = 0; y < int(Y); ++y)
                for (int x = 0; x < int(X); ++x)
                    for (std::uint32_t oc = 0; oc < C; ++oc) {
                        long v = cl.bias[oc];
                        for (int t = 0; t < 27; ++t) {
                            // The tap number unfolds to z, y, x offsets from -1 to 1, x fastest: t
                            // = 14 gives 1, 1, 2 and so the neighbour at x + 1.
                            const int iz = z - 1 + t / 9, iy = y - 1 + t / 3 % 3, ix = x - 1 + t % 3;
                            if (iz < 0 || iy < 0 || ix < 0 || iz >= int(Z) || iy >= int(Y) || ix >= int(X)) continue;
                            const std::uint8_t *f = &grid[((std::size_t(iz) * Y + iy) * X + ix) * C];
                            long acc = 0;
                            for (std::uint32_t ic = 0; ic < C; ++ic)
                                acc +=
                                    (long(f[ic]) - 128) * (long(cl.weights[(std::size_t(t) * C + ic) * C + oc]) - 120);
                            // Rounding and clamping happen after each tap, so tap order matters:
                            // from 250, taps of +10 and -5 give 255 and then 250, where one clamp
                            // at the end would give 255.
                            v = std::clamp(v + long(std::lround(float(acc) * m)), 0L, 255L);
                        }
                        out[((std::size_t(z) * Y + y) * X + x) * C + oc] = std::uint8_t(v);
                    }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counted in points although every cell is computed, so the rate compares directly with the
    // chain's.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * P);
}

// The size counts bytes read plus bytes written, hence the factor 2 over the 640,000 feature
// bytes.
void BM_feature_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * std::size_t(P) * C, false);
}

std::unique_ptr<Tensor> grid_tensor(Graph &g, kxn::Allocator &alloc) {
    const kxn::TensorTypeDesc &t = bench_tensor_type("QuantUint8_5D");
    OutputDef def{};
    def.rank = 5;
    def.dtype = t.dtype;
    def.scale = 1.0f / 16;
    def.offset = 3;
    const unsigned d[5] = {1, Z, Y, X, C};
    for (unsigned i = 0; i < 5; ++i)
        def.dims[i] = d[i];
    std::unique_ptr<Tensor> p = t.make(nullptr, def, g);
    p->allocate_func(alloc, 0);
    return p;
}

void BM_dense_scatter(benchmark::State &state) {
    const Cloud &cl = cloud();
    // The graph and allocator are declared before the tensors, so they are destroyed after them.
    Graph g;
    BenchAllocator alloc{g, 0x53};
    const unsigned fd[4] = {1, 1, P, C}, id[4] = {1, 1, P, 4}, sd[4] = {1, 1, 1, 3}, bd[4] = {1, 1, 1, 1};
    auto features = bench_tensor(g, "QuantUint8", fd, 1.0f / 32, 128, &alloc);
    auto indices = bench_tensor(g, "Int32", id, 1.0f, 0, &alloc);
    auto spatial = bench_tensor(g, "Int32", sd, 1.0f, 0, &alloc);
    auto batch = bench_tensor(g, "Int32", bd, 1.0f, 0, &alloc);
    auto grid = grid_tensor(g, alloc);
    std::copy(cl.codes.begin(), cl.codes.end(), static_cast<std::uint8_t *>(features->raw_data()));
    auto *ix = static_cast<std::int32_t *>(indices->raw_data());
    for (std::uint32_t i = 0; i < P; ++i) {
        const auto &[z, y, x] = cl.sites[i];
        // Same column order as the float coordinates. The leading 0 is the only batch index,
        // matching the batch count of 1 set below.
        ix[4 * i] = 0, ix[4 * i + 1] = z, ix[4 * i + 2] = y, ix[4 * i + 3] = x;
    }
    auto *sp = static_cast<std::int32_t *>(spatial->raw_data());
    sp[0] = Z, sp[1] = Y, sp[2] = X;
    static_cast<std::int32_t *>(batch->raw_data())[0] = 1;
    for (auto _ : state) {
        if (kxn::ops::sparse::dense_batched_u8(*grid, *features, *indices, *spatial, *batch) != 0)
            return state.SkipWithError("Dense failed");
        benchmark::ClobberMemory();
    }
    // The 64-bit factor comes first to keep the product wide: at 2^25 bytes a pass, 32-bit
    // arithmetic would wrap after 128 iterations.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Z * Y * X * C);
}

void BM_grid_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * std::size_t(Z) * Y * X * C, false);
}

BENCHMARK(BM_chain)->Name("sparse_conv_20k/chain")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_feature_memcpy)->Name("sparse_conv_20k/feature_memcpy")->UseRealTime();
// Fixed at one iteration because a single pass takes up to 29 billion multiply-adds (1,048,576
// cells * 32 * 27 * 32).
BENCHMARK(BM_dense_scalar_conv)
    ->Name("sparse_conv_20k/dense_scalar_conv")
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dense_scatter)->Name("dense_scatter_20k/operator")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_grid_memcpy)->Name("dense_scatter_20k/grid_memcpy")->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
