// The index and scatter operators at the shapes of token-streaming graphs, each beside its scalar reference
// and a memcpy of the bytes it moves (ratios: fast / memcpy and fast / reference): the hot loops single
// thread and, where their parts are independent, split over the environment's vector workers; the operators
// through a restored graph, single thread and in an environment with vector workers (the counter "threads"
// says how many they spread over), beside the reference operator where one is registered. Rates are bytes
// moved per second. XNNPACK has no gather-nd, one-hot, non-zero, lookup or scatter operator to run beside
// them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_targets.h"
#include "bench_workers.h"
#include "gather/gather.h"
#include "index/index.h"
#include "scatter/scatter.h"
#include "support/inverse_programme_writer.h"
#include "support/op_tester.h"
#include "support/scatter_param_writer.h"

namespace {

namespace kg = kxn::gather;
namespace ki = kxn::index;
namespace ks = kxn::scatter;

std::vector<std::int32_t> spread(std::size_t n, std::uint32_t d, std::uint32_t seed = 12345) {
    std::vector<std::int32_t> v(n);
    std::uint32_t x = seed;
    for (auto &i : v) {
        x = x * 1103515245u + 12345u;
        i = static_cast<std::int32_t>((x >> 8) % d);
    }
    return v;
}

void done(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// GatherNd: 1024 sets selecting 256-byte rows of a [4096, 256] u8 table.
template <bool Ref> void BM_gather_nd(benchmark::State &state) {
    std::vector<std::uint8_t> table(4096 * 256, 3), out(1024 * 256);
    const std::vector<std::int32_t> idx = spread(1024, 4096);
    kg::gather_nd_plan p;
    p.in_dims[0] = p.in_dims[1] = p.sets[0] = p.sets[1] = 1;
    p.in_dims[2] = 4096, p.in_dims[3] = 256, p.sets[2] = 1024, p.depth = 1, p.src[2] = 3, p.slice_elems = 256;
    std::int32_t c[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ref ? kg::ref::gather_nd_copy_sets(table.data(), out.data(), idx.data(), p, 0, c)
                                     : kg::gather_nd_copy_sets(table.data(), out.data(), idx.data(), p, 0, c));
        benchmark::ClobberMemory();
    }
    done(state, out.size());
}

// GatherElements along the depth of a 1x56x56x64 u16 TCM tensor.
template <bool Ref> void BM_gather_elements(benchmark::State &state) {
    const std::size_t n = 56 * 56 * 64;
    std::vector<std::uint16_t> in(n, 5), out(n);
    const std::vector<std::int32_t> idx = spread(n, 64);
    kg::gather_elements_geom g;
    const std::uint32_t d[4] = {1, 56, 56, 64};
    for (unsigned k = 0; k < 4; ++k)
        g.out_dims[k] = g.in_dims[k] = d[k];
    g.axis = 3, g.in_elem_bytes = 2, g.in_bytes = n * 2;
    const auto *src = reinterpret_cast<const unsigned char *>(in.data());
    for (auto _ : state) {
        if (Ref)
            kg::ref::gather_elements_units(out.data(), src, idx.data(), g, n);
        else
            kg::gather_elements_units(out.data(), src, idx.data(), g, n);
        benchmark::ClobberMemory();
    }
    done(state, n * 2);
}

// NonZero of a 1x1x256x1024 u8 TCM tensor with 10 % non-zeros, the scatter form's positions and decode.
template <bool Ref> void BM_nonzero(benchmark::State &state) {
    const std::size_t n = 256 * 1024;
    std::vector<std::uint8_t> in(n, 0);
    for (const std::int32_t i : spread(n / 10, static_cast<std::uint32_t>(n)))
        in[static_cast<std::size_t>(i)] = 1;
    std::vector<std::uint32_t> lin(n);
    std::vector<std::int32_t> out(2 * n);
    const std::uint32_t dims[4] = {1, 1, 256, 1024};
    for (auto _ : state) {
        const std::size_t c = Ref ? ki::ref::nonzero_positions_u8(lin.data(), n, in.data(), n, 0)
                                  : ki::nonzero_positions_u8(lin.data(), n, in.data(), n, 0);
        if (Ref)
            ki::ref::nonzero_decode_general(out.data(), 2, 1, lin.data(), c, dims, 2);
        else
            ki::nonzero_decode_general(out.data(), 2, 1, lin.data(), c, dims, 2);
        benchmark::ClobberMemory();
    }
    done(state, n);
}

// Onehot.opt of 1024 indices into 32 classes.
template <bool Ref> void BM_onehot(benchmark::State &state) {
    const std::vector<std::int32_t> idx = spread(1024, 32);
    std::vector<std::uint16_t> out(1024 * 32);
    ki::onehot_geom g;
    g.p = 3, g.depth = 32;
    for (auto _ : state) {
        if (Ref) {
            ki::ref::onehot_fill_u16(out.data(), out.size(), 7);
            ki::ref::onehot_scatter_u16(out.data(), out.size(), idx.data(), idx.size(), g, 200);
        } else {
            ki::onehot_fill_u16(out.data(), out.size(), 7);
            ki::onehot_scatter_u16(out.data(), out.size(), idx.data(), idx.size(), g, 200);
        }
        benchmark::ClobberMemory();
    }
    done(state, out.size() * 2);
}

// The one-hot kernels alone on every target: the fill of 1024 x 32 off values, and the on values of 1024
// indices into 32 classes at the last position (p 3) or the middle one (p 2, 16 positions inside).
template <bool Ref> void BM_onehot_fill(benchmark::State &state) {
    std::vector<std::uint16_t> out(1024 * 32);
    for (auto _ : state) {
        if (Ref)
            ki::ref::onehot_fill_u16(out.data(), out.size(), 7);
        else
            ki::onehot_fill_u16(out.data(), out.size(), 7);
        benchmark::ClobberMemory();
    }
    done(state, out.size() * 2);
}

template <bool Ref> void BM_onehot_scatter(benchmark::State &state) {
    const std::vector<std::int32_t> idx = spread(1024, 36);
    std::vector<std::uint16_t> out(1024 * 32);
    ki::onehot_geom g;
    g.p = static_cast<std::uint32_t>(state.range(0)), g.depth = 32, g.inner = g.p == 2 ? 16 : 1;
    for (auto _ : state) {
        if (Ref)
            ki::ref::onehot_scatter_u16(out.data(), out.size(), idx.data(), idx.size(), g, 200);
        else
            ki::onehot_scatter_u16(out.data(), out.size(), idx.data(), idx.size(), g, 200);
        benchmark::ClobberMemory();
    }
    done(state, idx.size() * 6);
}

const bool kOnehotRows = [] {
    const auto none = [](benchmark::internal::Benchmark *) {};
    const auto at = [](benchmark::internal::Benchmark *b) { b->ArgNames({"p"})->Arg(3)->Arg(2); };
    register_on_each_target("BM_onehot_fill", BM_onehot_fill<false>, none);
    benchmark::RegisterBenchmark("BM_onehot_fill_ref", BM_onehot_fill<true>);
    register_on_each_target("BM_onehot_scatter", BM_onehot_scatter<false>, at);
    at(benchmark::RegisterBenchmark("BM_onehot_scatter_ref", BM_onehot_scatter<true>));
    return true;
}();

ks::scatternd_tables tables(const std::int32_t (&d)[4]) {
    ks::scatternd_tables t;
    for (unsigned k = 0; k < 4; ++k)
        t.dims[k] = d[k];
    t.pitches[3] = 1;
    for (int k = 2; k >= 0; --k)
        t.pitches[k] = t.pitches[k + 1] * t.dims[k + 1];
    return t;
}

// ScatterNd of 512 row tuples of 256 bytes into 1x64x64x256 u8 (offset groups and slice copies).
template <bool Ref> void BM_scatternd_rows(benchmark::State &state) {
    const ks::scatternd_tables t = tables({1, 64, 64, 256});
    std::vector<std::uint8_t> out(64 * 64 * 256), upd(512 * 256, 9);
    std::vector<std::int32_t> idx(512 * 2);
    const std::vector<std::int32_t> r = spread(1024, 64);
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = r[i];
    std::int32_t off[32];
    for (auto _ : state) {
        for (std::size_t g = 0; g < 512; g += 32) {
            if (Ref) {
                ks::ref::scatternd_tuple_offsets_x32(idx.data() + g * 2, 32, 2, 1, t, off);
                ks::ref::scatternd_slice_copy(out.data(), out.size(), off, 32, upd.data() + g * 256, 256, 256, 1);
            } else {
                ks::scatternd_tuple_offsets_x32(idx.data() + g * 2, 32, 2, 1, t, off);
                ks::scatternd_slice_copy(out.data(), out.size(), off, 32, upd.data() + g * 256, 256, 256, 1);
            }
        }
        benchmark::ClobberMemory();
    }
    done(state, upd.size());
}

// The 16-bit fast path: 4096 one-element tuples into a 1x64x64x16 u16 output.
template <bool Ref> void BM_scatternd_halfwords(benchmark::State &state) {
    const ks::scatternd_tables t = tables({1, 64, 64, 16});
    std::vector<std::uint16_t> out(64 * 64 * 16), upd(4096, 9);
    std::vector<std::int32_t> idx(4096 * 3);
    const std::vector<std::int32_t> r = spread(idx.size(), 16);
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = r[i];
    std::int32_t off[64];
    for (auto _ : state) {
        for (std::size_t g = 0; g < 4096; g += 64) {
            if (Ref) {
                ks::ref::scatternd_tuple_offsets_x32(idx.data() + g * 3, 32, 3, 0, t, off);
                ks::ref::scatternd_tuple_offsets_x32(idx.data() + (g + 32) * 3, 32, 3, 0, t, off + 32);
                ks::ref::scatternd_halfword_scatter(out.data(), out.size(), off, 64, upd.data() + g);
            } else {
                ks::scatternd_tuple_offsets_x32(idx.data() + g * 3, 32, 3, 0, t, off);
                ks::scatternd_tuple_offsets_x32(idx.data() + (g + 32) * 3, 32, 3, 0, t, off + 32);
                ks::scatternd_halfword_scatter(out.data(), out.size(), off, 64, upd.data() + g);
            }
        }
        benchmark::ClobberMemory();
    }
    done(state, upd.size() * 2);
}

// ScatterInverse over 4096 rows of 256 bytes: runs of seven data rows and one update row.
template <bool Ref> void BM_scatter_inverse(benchmark::State &state) {
    std::vector<std::uint8_t> data(4096 * 256, 1), upd(1024 * 256, 2), out(4096 * 256);
    const std::vector<std::int32_t> rows = spread(512, 1024);
    for (auto _ : state) {
        for (std::size_t r = 0, k = 0; r < 4096; r += 8, ++k) {
            auto copy = Ref ? &ks::ref::scatter_run_copy : &ks::scatter_run_copy;
            copy(out.data() + r * 256, data.data() + r * 256, 256, 7, 256);
            copy(out.data() + (r + 7) * 256, upd.data() + std::size_t(rows[k]) * 256, 256, 1, 256);
        }
        benchmark::ClobberMemory();
    }
    done(state, out.size());
}

// The 16-bit ScatterElements_opt replace of 65536 updates into 1x1x256x1024.
template <bool Ref> void BM_scatter_elements(benchmark::State &state) {
    std::vector<std::uint16_t> out(256 * 1024), upd(65536, 4);
    const std::vector<std::int32_t> idx = spread(65536, 1024);
    ks::scatterel_geom g;
    g.idx_dims[0] = g.idx_dims[1] = 1, g.idx_dims[2] = 256, g.idx_dims[3] = 256;
    g.pitches[0] = g.pitches[1] = 256 * 1024, g.pitches[2] = 1024, g.pitches[3] = 1;
    g.axis = 3;
    for (auto _ : state) {
        if (Ref)
            ks::ref::scatterel_replace_u16(out.data(), out.size(), idx.data(), upd.data(), upd.size(), g);
        else
            ks::scatterel_replace_u16(out.data(), out.size(), idx.data(), upd.data(), upd.size(), g);
        benchmark::ClobberMemory();
    }
    done(state, upd.size() * 2);
}

// The 16-bit maximum form on the same shape: each update requantized, then the larger of it and the old code.
template <bool Ref> void BM_scatter_elements_max(benchmark::State &state) {
    std::vector<std::uint16_t> out(256 * 1024, 3), upd(65536, 4), scratch(64);
    const std::vector<std::int32_t> idx = spread(65536, 1024);
    ks::scatterel_geom g;
    g.idx_dims[0] = g.idx_dims[1] = 1, g.idx_dims[2] = 256, g.idx_dims[3] = 256;
    g.pitches[0] = g.pitches[1] = 256 * 1024, g.pitches[2] = 1024, g.pitches[3] = 1;
    g.axis = 3;
    const ks::mult15 m = ks::make_mult15(0.75f);
    for (auto _ : state) {
        if (Ref)
            ks::ref::scatterel_max_u16(out.data(), out.size(), idx.data(), upd.data(), upd.size(), g, m, 2, 5,
                                       scratch.data());
        else
            ks::scatterel_max_u16(out.data(), out.size(), idx.data(), upd.data(), upd.size(), g, m, 2, 5,
                                  scratch.data());
        benchmark::ClobberMemory();
    }
    done(state, upd.size() * 2);
}

void BM_memcpy(benchmark::State &state, std::size_t bytes) {
    bench_memcpy_bound(state, 2 * bytes, false);
    done(state, bytes);
}

#define KXN_BENCH_ROW(fn, bytes)                                                                                       \
    BENCHMARK(fn<false>)->Name(#fn "/fast_1t");                                                                        \
    BENCHMARK(fn<true>)->Name(#fn "/ref_1t");                                                                          \
    BENCHMARK_CAPTURE(BM_memcpy, fn##_1t, bytes)

KXN_BENCH_ROW(BM_gather_nd, std::size_t{1024 * 256});
KXN_BENCH_ROW(BM_gather_elements, std::size_t{56 * 56 * 64 * 2});
KXN_BENCH_ROW(BM_nonzero, std::size_t{256 * 1024});
KXN_BENCH_ROW(BM_onehot, std::size_t{1024 * 32 * 2});
BENCHMARK_CAPTURE(BM_memcpy, onehot_fill, std::size_t{1024 * 32 * 2});
BENCHMARK_CAPTURE(BM_memcpy, onehot_scatter, std::size_t{1024 * 6});
KXN_BENCH_ROW(BM_scatternd_rows, std::size_t{512 * 256});
KXN_BENCH_ROW(BM_scatternd_halfwords, std::size_t{4096 * 2});
KXN_BENCH_ROW(BM_scatter_inverse, std::size_t{4096 * 256});
KXN_BENCH_ROW(BM_scatter_elements, std::size_t{65536 * 2});
KXN_BENCH_ROW(BM_scatter_elements_max, std::size_t{65536 * 2});

// The hot loops whose parts are independent, split over the vector workers as a run list split by rows
// would hand them out: gather-nd by 16 parts of 64 sets, gather-elements by its 56 rows of 56 x 64 units, the
// inverse scatter by 64 parts of 64 output rows; beside a memcpy of the same bytes split in 64 pieces.
void BM_gather_nd_workers(benchmark::State &state) {
    std::vector<std::uint8_t> table(4096 * 256, 3), out(1024 * 256);
    const std::vector<std::int32_t> idx = spread(1024, 4096);
    kg::gather_nd_plan p;
    p.in_dims[0] = p.in_dims[1] = p.sets[0] = p.sets[1] = 1;
    p.in_dims[2] = 4096, p.in_dims[3] = 256, p.sets[2] = 64, p.depth = 1, p.src[2] = 3, p.slice_elems = 256;
    time_on_workers(state, 16, [&](unsigned k) {
        std::int32_t c[4];
        benchmark::DoNotOptimize(kg::gather_nd_copy_sets(table.data(), out.data() + std::size_t{k} * 64 * 256,
                                                         idx.data() + k * 64, p, 0, c));
    });
    done(state, out.size());
}

void BM_gather_elements_workers(benchmark::State &state) {
    const std::size_t n = 56 * 56 * 64, part = 56 * 64;
    std::vector<std::uint16_t> in(n, 5), out(n);
    const std::vector<std::int32_t> idx = spread(n, 64);
    kg::gather_elements_geom g;
    const std::uint32_t d[4] = {1, 1, 56, 64};
    for (unsigned k = 0; k < 4; ++k)
        g.out_dims[k] = g.in_dims[k] = d[k];
    g.axis = 3, g.in_elem_bytes = 2, g.in_bytes = part * 2;
    const auto *src = reinterpret_cast<const unsigned char *>(in.data());
    time_on_workers(state, 56, [&](unsigned k) {
        kg::gather_elements_units(out.data() + k * part, src + k * part * 2, idx.data() + k * part, g, part);
    });
    done(state, n * 2);
}

void BM_scatter_inverse_workers(benchmark::State &state) {
    std::vector<std::uint8_t> data(4096 * 256, 1), upd(1024 * 256, 2), out(4096 * 256);
    const std::vector<std::int32_t> rows = spread(512, 1024);
    time_on_workers(state, 64, [&](unsigned k) {
        for (std::size_t r = std::size_t{k} * 64, j = r / 8; r < std::size_t{k + 1} * 64; r += 8, ++j) {
            ks::scatter_run_copy(out.data() + r * 256, data.data() + r * 256, 256, 7, 256);
            ks::scatter_run_copy(out.data() + (r + 7) * 256, upd.data() + std::size_t(rows[j]) * 256, 256, 1, 256);
        }
    });
    done(state, out.size());
}

void BM_memcpy_split(benchmark::State &state, std::size_t bytes) {
    bench_memcpy_bound(state, 2 * bytes, true);
    done(state, bytes);
}

BENCHMARK(BM_gather_nd_workers)->Name("BM_gather_nd/fast_workers")->UseRealTime();
BENCHMARK_CAPTURE(BM_memcpy_split, BM_gather_nd_workers, std::size_t{1024 * 256})->UseRealTime();
BENCHMARK(BM_gather_elements_workers)->Name("BM_gather_elements/fast_workers")->UseRealTime();
BENCHMARK_CAPTURE(BM_memcpy_split, BM_gather_elements_workers, std::size_t{56 * 56 * 64 * 2})->UseRealTime();
BENCHMARK(BM_scatter_inverse_workers)->Name("BM_scatter_inverse/fast_workers")->UseRealTime();
BENCHMARK_CAPTURE(BM_memcpy_split, BM_scatter_inverse_workers, std::size_t{4096 * 256})->UseRealTime();

// --- through the operators ---

using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

TensorArg i32(const Dims &d, const std::vector<std::int32_t> &v) {
    return TensorArg("fi", d).data<std::int32_t>(v);
}
TensorArg scalar(std::int32_t v) {
    return i32({1, 1, 1, 1}, {v});
}
TensorArg reals(const std::vector<float> &v) {
    return TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data<float>(v);
}
template <typename T> TensorArg filled(const char *code, const Dims &d, std::size_t n, T v) {
    return TensorArg(code, d).data<T>(std::vector<T>(n, v));
}

void run_op(benchmark::State &state, fx::OpTester &t, bool workers, std::size_t bytes) {
    if (time_operator(state, t, workers)) done(state, bytes);
}

// The reference forms take any tensor.
bool any_tensor(const char *key) {
    return std::string(key).find("@t") != std::string::npos;
}

// Rows of 256 bytes from [4096, 256] by 1024 index sets; the reference is the element-wise form (sets of
// full coordinates).
void BM_op_gather_nd(benchmark::State &state, const char *key, bool workers) {
    const bool reference = any_tensor(key);
    const std::vector<std::int32_t> rows = spread(1024, 4096);
    fx::OpTester t(key);
    t.param(filled<std::uint8_t>("fB", {1, 1, 4096, 256}, 4096 * 256, 3));
    if (reference) {
        std::vector<std::int32_t> full;
        for (const std::int32_t r : rows)
            full.insert(full.end(), {0, 0, r});
        t.param(i32({1, 1, 1024, 3}, full)).param(scalar(0));
    } else {
        t.param(i32({1, 1, 1024, 1}, rows)).param(scalar(0)).param(scalar(2)).param(scalar(2));
    }
    t.output(TensorArg("fB", {1, 1, 1024, 256}));
    run_op(state, t, workers, 2 * 1024 * 256);
}

// Along the depth of a 1x56x56x64 u16 TCM tensor; the reference is the any-tensor form.
void BM_op_gather_elements(benchmark::State &state, const char *key, bool workers) {
    const bool reference = any_tensor(key);
    const Dims d = {1, 56, 56, 64};
    const std::size_t n = 56 * 56 * 64;
    fx::OpTester t(key);
    t.param(filled<std::uint16_t>(reference ? "fH" : "FH", d, n, 5))
        .param(i32(d, spread(n, 64)))
        .param(scalar(3))
        .output(TensorArg(reference ? "fH" : "FH", d));
    run_op(state, t, workers, 2 * n * 2);
}

// 1x1x256x1024 u8 codes, 10 % of them non-zero, in the scatter ([N][2]) or sort-compaction ([2][N]) layout.
std::vector<std::uint8_t> sparse_codes(std::size_t &nonzeros) {
    std::vector<std::uint8_t> in(256 * 1024, 0);
    for (const std::int32_t i : spread(in.size() / 10, static_cast<std::uint32_t>(in.size())))
        in[static_cast<std::size_t>(i)] = 1;
    nonzeros = 0;
    for (const std::uint8_t c : in)
        nonzeros += c != 0;
    return in;
}
void BM_op_nonzero(benchmark::State &state, const char *key, bool workers) {
    std::size_t nz = 0;
    const std::vector<std::uint8_t> codes = sparse_codes(nz);
    const auto n = static_cast<std::uint32_t>(nz);
    const bool reference = any_tensor(key), columns = std::string(key).find(".non.tcm") != std::string::npos;
    fx::OpTester t(key);
    t.param(TensorArg(reference ? "fB" : "FB", {1, 1, 256, 1024}).quant(1.0f, 0).bytes(codes))
        .output(TensorArg(reference ? "fi" : "Fi", columns ? Dims{1, 1, 2, n} : Dims{1, 1, n, 2}));
    run_op(state, t, workers, codes.size() + 8 * nz);
}

// 1024 indices into 32 classes, 16-bit on and off codes; the reference is the any-tensor form.
void BM_op_onehot(benchmark::State &state, const char *key, bool workers) {
    const bool reference = any_tensor(key);
    fx::OpTester t(key);
    t.param(i32({1, 1, 1, 1024}, spread(1024, 32))).param(scalar(32));
    if (reference)
        t.param(reals({4.0f}));
    else
        t.param(scalar(4));
    t.param(filled<std::uint16_t>("fH", {1, 1, 1, 1}, 1, 200))
        .param(filled<std::uint16_t>("fH", {1, 1, 1, 1}, 1, 7))
        .output(TensorArg(reference ? "fH" : "FH", {1, 1, 1024, 32}));
    run_op(state, t, workers, 1024 * 4 + 1024 * 32 * 2);
}

// 512 row tuples (h, w) of 256 bytes into 1x64x64x256 u8: the tuple walk (main-memory indices), the
// 32-tuple offset groups (TCM indices) and the reference form.
void BM_op_scatternd_rows(benchmark::State &state, const char *key, bool workers) {
    const Dims d = {1, 64, 64, 256};
    const std::string k = key;
    const bool reference = any_tensor(key), tcm = k.find("FB") != std::string::npos;
    fx::OpTester t(key);
    t.param(filled<std::uint8_t>(tcm ? "FB" : "fB", d, 64 * 64 * 256, 1))
        .param(TensorArg(k.find(".Fi.") != std::string::npos ? "Fi" : "fi", {1, 1, 512, 2})
                   .data<std::int32_t>(spread(1024, 64)))
        .param(filled<std::uint8_t>(tcm ? "FB" : "fB", {1, 1, 512, 256}, 512 * 256, 9))
        .param(fx::op::scatternd_params({d, 2, 1, {}, {0, 1, 1, 512}, 1}))
        .output(TensorArg(tcm || reference ? (reference ? "fB" : "FB") : "fB", d));
    run_op(state, t, workers, 2 * 64 * 64 * 256 + 512 * 256);
}

// The 16-bit fast path: 4096 one-element tuples into 1x64x64x16 u16 in TCM.
void BM_op_scatternd_halfwords(benchmark::State &state, const char *key, bool workers) {
    const bool reference = any_tensor(key);
    const Dims d = {1, 64, 64, 16};
    fx::OpTester t(key);
    const char *code = reference ? "fH" : "FH";
    t.param(filled<std::uint16_t>(code, d, 64 * 64 * 16, 1))
        .param(i32({1, 1, 4096, 3}, spread(4096 * 3, 16)))
        .param(filled<std::uint16_t>("fH", {1, 1, 4096, 1}, 4096, 9))
        .param(fx::op::scatternd_params({d, 3, 0, {}, {0, 1, 1, 4096}, 2}))
        .output(TensorArg(code, d));
    run_op(state, t, workers, 2 * 2 * 64 * 64 * 16 + 4096 * 2);
}

// 4096 output rows of 256 bytes: runs of seven data rows and one update row of 1024.
void BM_op_scatter_inverse(benchmark::State &state, const char *key, bool workers) {
    fx::op::InverseProgramme p;
    const std::vector<std::int32_t> rows = spread(512, 1024);
    for (const std::int32_t r : rows)
        p.data_rows(7).update_row(r);
    fx::OpTester t(key);
    t.param(filled<std::uint8_t>("FB", {1, 1, 4096, 256}, 4096 * 256, 1))
        .param(p.tensor())
        .param(filled<std::uint8_t>("FB", {1, 1, 1024, 256}, 1024 * 256, 2))
        .param(reals({256.0f}))
        .output(TensorArg("FB", {1, 1, 4096, 256}));
    run_op(state, t, workers, 2 * 4096 * 256);
}

// 32 positions added at 1024 to a key cache of 1024 channels and 2048 positions.
void BM_op_key_cache(benchmark::State &state, const char *key, bool workers) {
    fx::OpTester t(key);
    t.param(filled<std::uint8_t>("Xsb", {1, 1, 1024, 2048}, 1024 * 2048, 3))
        .param(reals({1024.0f}))
        .param(filled<std::uint8_t>("Xsb", {1, 1, 1024, 32}, 1024 * 32, 4))
        .param(reals({0.0f, 2048.0f}))
        .output(TensorArg("Xsb", {1, 1, 1024, 2048}));
    run_op(state, t, workers, 2 * 1024 * 2048);
}

// The 16-bit replace of 65536 updates into 1x1x256x1024 along the last axis; the reference is the plain form.
void BM_op_scatter_elements(benchmark::State &state, const char *key, bool workers) {
    const bool reference = std::string(key).find("_opt") == std::string::npos;
    const Dims d = {1, 1, 256, 1024}, u = {1, 1, 256, 256};
    fx::OpTester t(key);
    t.param(filled<std::uint16_t>(reference ? "fH" : "FH", d, 256 * 1024, 1))
        .param(i32(u, spread(65536, 1024)))
        .param(filled<std::uint16_t>("fH", u, 65536, 4))
        .param(scalar(3))
        .param(scalar(0))
        .output(TensorArg(reference ? "fH" : "FH", d));
    run_op(state, t, workers, 2 * 2 * 256 * 1024 + 65536 * 6);
}

// The copy that reads and writes as many bytes as the operator, rated by the same count (bytes read and
// written), so that its rate and the operator's compare directly.
void BM_memcpy_workers(benchmark::State &state, std::size_t bytes) {
    bench_memcpy_bound(state, bytes, true);
    done(state, bytes);
}
void BM_memcpy_op(benchmark::State &state, std::size_t bytes) {
    bench_memcpy_bound(state, bytes, false);
    done(state, bytes);
}

// Each form of an operator single thread and in an environment with workers, its reference form single
// thread, and the memcpy bound of the operator's bytes both ways (rows with workers in wall time).
#define KXN_OP_FORM(fn, label, key)                                                                                    \
    BENCHMARK_CAPTURE(BM_op_##fn, label##_1t, key, false);                                                             \
    BENCHMARK_CAPTURE(BM_op_##fn, label##_workers, key, true)->UseRealTime()
#define KXN_OP_REFERENCE(fn, key) BENCHMARK_CAPTURE(BM_op_##fn, reference_1t, key, false)
#define KXN_OP_MEMCPY(fn, bytes)                                                                                       \
    BENCHMARK_CAPTURE(BM_memcpy_op, fn##_op_1t, bytes);                                                                \
    BENCHMARK_CAPTURE(BM_memcpy_workers, fn##_op_workers, bytes)->UseRealTime()

KXN_OP_FORM(gather_nd, op, "GatherNd@fB*2.fi*4");
KXN_OP_REFERENCE(gather_nd, "GatherNd@t*2.fi*2");
KXN_OP_MEMCPY(gather_nd, std::size_t{2 * 1024 * 256});
KXN_OP_FORM(gather_elements, op, "GatherElements@FH*2.fi*2");
KXN_OP_REFERENCE(gather_elements, "GatherElements@t*2.fi*2");
KXN_OP_MEMCPY(gather_elements, std::size_t{2 * 56 * 56 * 64 * 2});
KXN_OP_FORM(nonzero, scatter, "NonZero@Fi.FB");
KXN_OP_FORM(nonzero, compaction, "NonZero.non.tcm@Fi.FB");
KXN_OP_REFERENCE(nonzero, "NonZero.ref@t*2");
KXN_OP_MEMCPY(nonzero, std::size_t{256 * 1024 + 8 * 25000});
KXN_OP_FORM(onehot, op, "Onehot.opt@FH.fi*3.fH*2");
KXN_OP_REFERENCE(onehot, "NYRA_OneHot@t.fi.t*4");
KXN_OP_MEMCPY(onehot, std::size_t{1024 * 4 + 1024 * 32 * 2});
KXN_OP_FORM(scatternd_rows, walk, "ScatterNd@fB*2.fi.fB.fi");
KXN_OP_FORM(scatternd_rows, offsets, "ScatterNd@FB*2.Fi.FB.fi");
KXN_OP_REFERENCE(scatternd_rows, "ScatterNd@t*4.fi");
KXN_OP_MEMCPY(scatternd_rows, std::size_t{2 * 64 * 64 * 256 + 512 * 256});
KXN_OP_FORM(scatternd_halfwords, op, "ScatterNd@FH*2.fi.fH.fi");
KXN_OP_REFERENCE(scatternd_halfwords, "ScatterNd@t*4.fi");
KXN_OP_MEMCPY(scatternd_halfwords, std::size_t{2 * 2 * 64 * 64 * 16 + 4096 * 2});
KXN_OP_FORM(scatter_inverse, op, "ScatterInverse@FB*2.fi.FB.t");
KXN_OP_MEMCPY(scatter_inverse, std::size_t{2 * 4096 * 256});
KXN_OP_FORM(key_cache, op, "ScatterConvWeight_K@Xsb*2.t.Xsb.t");
KXN_OP_MEMCPY(key_cache, std::size_t{2 * 1024 * 2048});
KXN_OP_FORM(scatter_elements, op, "ScatterElements_opt@FH*2.fi.fH.fi*2");
KXN_OP_REFERENCE(scatter_elements, "ScatterElements@fH*2.fi.fH.fi*2");
KXN_OP_MEMCPY(scatter_elements, std::size_t{2 * 2 * 256 * 1024 + 65536 * 6});

// The requantizing scatter steps over 64 Ki codes, on each dispatch target beside the scalar reference and a
// copy of the bytes they move: the reduce stage (32-bit sums and 8-bit codes in, codes out), the width
// conversion of 32-bit codes, and an inverse-add row summed over 4 update rows.
constexpr std::size_t kRequantN = 65536;

struct RequantData {
    std::vector<std::int32_t> acc = std::vector<std::int32_t>(kRequantN);
    std::vector<std::uint8_t> codes = std::vector<std::uint8_t>(5 * kRequantN),
                              out = std::vector<std::uint8_t>(kRequantN);
    std::vector<std::int32_t> rows{4, 1, 3, 2};
    RequantData() {
        for (std::size_t i = 0; i < kRequantN; ++i)
            acc[i] = static_cast<std::int32_t>((i * 2654435761u) % 4000) - 2000;
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = static_cast<std::uint8_t>(i * 40503u >> 7);
    }
};

template <int Which, bool Ref> void BM_requant(benchmark::State &state) {
    RequantData d;
    const ks::reduce_ratio r = ks::make_reduce_ratio(0.37f);
    for (auto _ : state) {
        if constexpr (Which == 0) {
            (Ref ? ks::ref::scatternd_add_reduce_u32_to_u8 : ks::scatternd_add_reduce_u32_to_u8)(
                d.out.data(), d.codes.data(), d.acc.data(), kRequantN, r.shift, r.mult, 17, 40);
        } else if constexpr (Which == 1) {
            (Ref ? ks::ref::scatter_requant_32_to_8 : ks::scatter_requant_32_to_8)(d.out.data(), d.acc.data(),
                                                                                   kRequantN, r.shift, r.mult, 3);
        } else {
            (Ref ? ks::ref::scatter_inverse_sum_u8 : ks::scatter_inverse_sum_u8)(
                d.out.data(), d.codes.data(), d.codes.data(), kRequantN, d.rows.data(), 4, r.shift, r.mult, 7, 30);
        }
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
}

const int kRequantRows = [] {
    const auto plain = [](benchmark::internal::Benchmark *) {};
    register_on_each_target("BM_scatter_requant/reduce_u32_to_u8", BM_requant<0, false>, plain);
    register_on_each_target("BM_scatter_requant/requant_32_to_8", BM_requant<1, false>, plain);
    register_on_each_target("BM_scatter_requant/inverse_sum_u8_k4", BM_requant<2, false>, plain);
    benchmark::RegisterBenchmark("BM_scatter_requant/reduce_u32_to_u8/reference", BM_requant<0, true>);
    benchmark::RegisterBenchmark("BM_scatter_requant/requant_32_to_8/reference", BM_requant<1, true>);
    benchmark::RegisterBenchmark("BM_scatter_requant/inverse_sum_u8_k4/reference", BM_requant<2, true>);
    // The bounds: the bytes read and written once (sums and codes in, codes out; 5 code rows in, one out).
    benchmark::RegisterBenchmark("BM_scatter_requant/memcpy/reduce",
                                 [](benchmark::State &state) { bench_memcpy_bound(state, 2 * kRequantN * 6, false); });
    benchmark::RegisterBenchmark("BM_scatter_requant/memcpy/inverse_sum_k4",
                                 [](benchmark::State &state) { bench_memcpy_bound(state, 2 * kRequantN * 6, false); });
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
