// The quantized add operator on three 1x256x56x56 activations (dims 1x56x56x256) of 8-bit crouton codes:
// the operator's general form (parameter block read, shape tests, the tile loop over the same-shape
// operands, which read and write the blocks in place), single thread and split by block rows over the
// environment's vector workers, beside the bare kernel, its scalar reference, the memory-bandwidth bound (a
// memcpy moving the same bytes, on as many threads) and, where installed, XNNPACK's quantized add of the
// same shape on the same thread counts. Rates are elements per second.
//
// Before and after the form that compile chooses for operands of one shape, at the demo's size
// (1x16x16x32) and the large one, single thread: "tile_loop" is the general form every execution ran
// before, "one_grid" (crouton, the block kernel over every block) and "one_shape" (flat, the arithmetic
// over all elements) the form the run-list entry now runs; XNNPACK's add of the same shape beside them.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "dispatch/dispatch.h"
#include "eltwise/eltwise.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/tensor_types.h"
#include "ops/eltwise/q_elementwise.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

using Crouton8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using Params = ConcreteTensor<Tdefs::Int32>;
constexpr unsigned kB = 1, kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = std::size_t(kB) * kH * kW * kD;
constexpr unsigned kBands = kH / 8; // block rows
constexpr unsigned kBlocksPerBand = (kW / 8) * (kD / 32);

// Ratios 0.6 and 0.45 to the output's scale, zero points 128, 120, 125: shift 5.
constexpr float kSa = 0.6f, kSb = 0.45f, kSo = 1.0f;
constexpr std::int32_t kOa = 128, kOb = 120, kOo = 125;
constexpr std::int32_t kMa = 4915, kMb = 3686, kShift = 5;
constexpr std::int32_t kOffset = (kOo << kShift) - ((kMa * kOa + kMb * kOb + 128) >> 8);

std::unique_ptr<Tensor> make(Graph &g, BenchAllocator *alloc, const char *name, const unsigned (&dims)[4], float scale,
                             std::int32_t offset) {
    return bench_tensor(g, name, dims, scale, offset, alloc);
}

// The parameter tensor of the add: the multipliers, offset and shift above.
std::unique_ptr<Params> add_params(Graph &g, BenchAllocator *alloc) {
    const unsigned pdims[4] = {1, 1, 1, 8};
    std::unique_ptr<Params> params(static_cast<Params *>(make(g, alloc, "Int32", pdims, 1.0f, 0).release()));
    auto *p = static_cast<std::uint8_t *>(params->raw_data());
    std::memset(p, 0, 32);
    const auto put16 = [p](unsigned off, std::int32_t v) {
        p[off] = static_cast<std::uint8_t>(v);
        p[off + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(6, kMa);
    put16(8, kMb);
    put16(10, kOffset);
    put16(12, kShift);
    put16(14, (kMa & 0x7F) | (kMb & 0x7F) << 8);
    put16(16, ((kMa >> 7) & 0xFF) | ((kMb >> 7) & 0xFF) << 8);
    return params;
}

// The three activations and the parameter tensor; each band shares one block row of the activations'
// block tables, as a run list split by rows would hand them to its workers.
struct AddCase {
    AddCase() : alloc(g, 0x5A) {
        const unsigned dims[4] = {kB, kH, kW, kD}, band_dims[4] = {kB, 8, kW, kD};
        a.reset(static_cast<Crouton8 *>(make(g, &alloc, "QUint8Crouton", dims, kSa, kOa).release()));
        b.reset(static_cast<Crouton8 *>(make(g, &alloc, "QUint8Crouton", dims, kSb, kOb).release()));
        out.reset(static_cast<Crouton8 *>(make(g, &alloc, "QUint8Crouton", dims, kSo, kOo).release()));
        params = add_params(g, &alloc);
        std::mt19937 rng(7);
        for (Crouton8 *t : {a.get(), b.get()})
            for (unsigned k = 0; k < t->blocktab_len(); ++k)
                for (unsigned j = 0; j < kxn::kEltBlockBytes; ++j)
                    static_cast<std::uint8_t *>(t->storage[k])[j] = static_cast<std::uint8_t>(rng());
        for (unsigned r = 0; r < kBands; ++r) {
            Band band;
            for (auto [whole, part] :
                 {std::pair{a.get(), &band.a}, std::pair{b.get(), &band.b}, std::pair{out.get(), &band.out}}) {
                part->reset(static_cast<Crouton8 *>(
                    make(g, nullptr, "QUint8Crouton", band_dims, whole->interface_scale(), whole->interface_offset())
                        .release()));
                (*part)->storage = whole->storage + r * kBlocksPerBand;
            }
            bands.push_back(std::move(band));
        }
    }
    int run() { return kxn::q_elementwise::elementwise_add_crouton_impl(*out, *a, *b, *params); }
    int run_band(unsigned r) {
        Band &x = bands[r];
        return kxn::q_elementwise::elementwise_add_crouton_impl(*x.out, *x.a, *x.b, *params);
    }

    struct Band {
        std::unique_ptr<Crouton8> a, b, out;
    };
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Crouton8> a, b, out;
    std::unique_ptr<Params> params;
    std::vector<Band> bands;
};

void finish(benchmark::State &state, bool dispatched, std::size_t bytes_moved) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes_moved));
}

void BM_add_op(benchmark::State &state) {
    AddCase c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.run());
        benchmark::ClobberMemory();
    }
    finish(state, true, 3 * kElems);
}

void BM_add_op_workers(benchmark::State &state) {
    AddCase c;
    BenchSplit s;
    s.items = kBands;
    s.item = [&c](unsigned r) { c.run_band(r); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, true, 3 * kElems);
}

// The kernel alone over the activation's blocks (what the operator's tiles amount to), and its reference.
template <bool Fast> void BM_add_kernel(benchmark::State &state) {
    AddCase c;
    const auto ot = reinterpret_cast<std::uint8_t *const *>(c.out->storage);
    const auto at = reinterpret_cast<const std::uint8_t *const *>(c.a->storage);
    const auto bt = reinterpret_cast<const std::uint8_t *const *>(c.b->storage);
    const unsigned n = c.out->blocktab_len();
    for (auto _ : state) {
        if (Fast)
            elementwise_add_crouton_u8(ot, at, bt, n, kMa, kMb, kShift, kOffset, kH);
        else
            kxn::ref::elementwise_add_crouton_u8(ot, at, bt, n, kMa, kMb, kShift, kOffset, kH);
        benchmark::ClobberMemory();
    }
    finish(state, Fast, 3 * kElems);
}

// The bandwidth bound: a copy of half the bytes moved (it reads and writes each), on one thread or split in
// as many pieces over the vector workers.
struct CopyCase {
    CopyCase()
        : src(static_cast<std::uint8_t *>(std::aligned_alloc(4096, kHalf))),
          dst(static_cast<std::uint8_t *>(std::aligned_alloc(4096, kHalf))) {
        std::memset(src, 1, kHalf);
        std::memset(dst, 2, kHalf);
    }
    ~CopyCase() {
        std::free(src);
        std::free(dst);
    }
    static constexpr std::size_t kHalf = 3 * kElems / 2;
    std::uint8_t *src, *dst;
};

void BM_memcpy_bound(benchmark::State &state) {
    CopyCase c;
    for (auto _ : state) {
        std::memcpy(c.dst, c.src, CopyCase::kHalf);
        benchmark::ClobberMemory();
    }
    finish(state, false, 3 * kElems);
}

void BM_memcpy_bound_workers(benchmark::State &state) {
    CopyCase c;
    BenchSplit s;
    constexpr unsigned kPieces = 64;
    constexpr std::size_t piece = CopyCase::kHalf / kPieces;
    s.items = kPieces;
    s.item = [&c](unsigned k) { std::memcpy(c.dst + k * piece, c.src + k * piece, piece); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, false, 3 * kElems);
}

// --- the form compile chooses for operands of one shape, before and after ---

// Argument 0: the demo's dims; 1: the large ones above.
const unsigned kFormDims[2][4] = {{1, 16, 16, 32}, {kB, kH, kW, kD}};
std::size_t form_elements(const benchmark::State &state) {
    const unsigned *d = kFormDims[state.range(0)];
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
void form_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"large"})->Arg(0)->Arg(1)->UseRealTime();
}

template <typename T> struct OneShapeCase {
    OneShapeCase(const char *type, const unsigned *dims) : alloc(g, 0x5A) {
        const unsigned d[4] = {dims[0], dims[1], dims[2], dims[3]};
        a.reset(static_cast<T *>(make(g, &alloc, type, d, kSa, kOa).release()));
        b.reset(static_cast<T *>(make(g, &alloc, type, d, kSb, kOb).release()));
        out.reset(static_cast<T *>(make(g, &alloc, type, d, kSo, kOo).release()));
        params = add_params(g, &alloc);
        std::mt19937 rng(7);
        for (T *t : {a.get(), b.get()}) {
            if constexpr (T::family == Ldefs::Family::Crouton) {
                for (unsigned k = 0; k < t->blocktab_len(); ++k)
                    for (unsigned j = 0; j < kxn::kEltBlockBytes; ++j)
                        static_cast<std::uint8_t *>(t->storage[k])[j] = static_cast<std::uint8_t>(rng());
            } else {
                auto *p = static_cast<std::uint8_t *>(t->storage);
                for (unsigned j = 0; j < t->total_storage_bytes(); ++j)
                    p[j] = static_cast<std::uint8_t>(rng());
            }
        }
    }
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<T> a, b, out;
    std::unique_ptr<Params> params;
};

using Flat8 = kxn::q_elementwise::Flat8;
template <typename T, int (*F)(T &, const T &, const T &, const Params &)>
void BM_add_form(benchmark::State &state, const char *type) {
    OneShapeCase<T> c(type, kFormDims[state.range(0)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(F(*c.out, *c.a, *c.b, *c.params));
        benchmark::ClobberMemory();
    }
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(form_elements(state)));
}
// The flat form on the calling thread (no graph, so no workers).
int flat_one_shape_add(Flat8 &out, const Flat8 &a, const Flat8 &b, const Params &p) {
    return kxn::q_elementwise::elementwise_flat_one_shape_impl<kxn::q_elementwise::EwiseOper::AddSub>(out, a, b, p);
}
[[maybe_unused]] const bool forms_registered = [] {
    namespace qe = kxn::q_elementwise;
    constexpr auto kAdd = qe::EwiseOper::AddSub;
    benchmark::RegisterBenchmark("BM_q_add_u8_form/crouton_tile_loop",
                                 BM_add_form<Crouton8, &qe::elementwise_add_crouton_impl>, "QUint8Crouton")
        ->Apply(form_args);
    benchmark::RegisterBenchmark("BM_q_add_u8_form/crouton_one_grid",
                                 BM_add_form<Crouton8, &qe::elementwise_add_crouton_one_grid_impl>, "QUint8Crouton")
        ->Apply(form_args);
    benchmark::RegisterBenchmark("BM_q_add_u8_form/flat_tile_loop",
                                 BM_add_form<Flat8, &qe::elementwise_tile_impl<kAdd, Flat8, Flat8, Flat8>>,
                                 "QuantUint8")
        ->Apply(form_args);
    benchmark::RegisterBenchmark("BM_q_add_u8_form/flat_one_shape", BM_add_form<Flat8, &flat_one_shape_add>,
                                 "QuantUint8")
        ->Apply(form_args);
    return true;
}();

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's quantized add of the same quantization over the shape d (layout-independent element count),
// on pool (null: the calling thread).
void run_xnnpack_add(benchmark::State &state, const unsigned *d, pthreadpool_t pool) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t n = std::size_t(d[0]) * d[1] * d[2] * d[3];
    std::vector<std::uint8_t> a(n), b(n), out(n);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = static_cast<std::uint8_t>(rng());
        b[i] = static_cast<std::uint8_t>(rng());
    }
    xnn_operator_t op = nullptr;
    if (xnn_create_add_nd_qu8(kOa, kSa, kOb, kSb, kOo, kSo, 0, 255, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_add_nd_qu8 failed");
    const std::size_t shape[4] = {d[0], d[1], d[2], d[3]};
    if (xnn_setup_add_nd_qu8(op, 4, shape, 4, shape, a.data(), b.data(), out.data(), pool) != xnn_status_success)
        return state.SkipWithError("xnn_setup_add_nd_qu8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
}

// The operator benchmarks' shape on one thread or on as many as the environment has vector workers.
void BM_xnnpack_add(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0) == 0 ? bench_workers() : state.range(0));
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    const unsigned dims[4] = {kB, kH, kW, kD};
    run_xnnpack_add(state, dims, pool);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    finish(state, false, 3 * kElems);
}
// The form benchmarks' shapes, one thread.
void BM_xnnpack_add_form(benchmark::State &state) {
    run_xnnpack_add(state, kFormDims[state.range(0)], nullptr);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(form_elements(state)));
}
BENCHMARK(BM_xnnpack_add_form)->Name("BM_q_add_u8_form/xnnpack")->Apply(form_args);
BENCHMARK(BM_xnnpack_add)->Name("BM_q_add_u8/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack_add)->Name("BM_q_add_u8/xnnpack_workers")->Arg(0)->UseRealTime();
#endif

BENCHMARK(BM_add_op)->Name("BM_q_add_u8/operator")->UseRealTime();
BENCHMARK(BM_add_op_workers)->Name("BM_q_add_u8/operator_workers")->UseRealTime();
BENCHMARK(BM_add_kernel<true>)->Name("BM_q_add_u8/kernel")->UseRealTime();
BENCHMARK(BM_add_kernel<false>)->Name("BM_q_add_u8/kernel_ref")->UseRealTime();
BENCHMARK(BM_memcpy_bound)->Name("BM_q_add_u8/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_bound_workers)->Name("BM_q_add_u8/memcpy_bound_workers")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
