// Depth concatenation of two 1x56x56x128 8-bit tensors into 1x56x56x256: crouton blocks by the depth kernel
// (and its element-by-element reference), flat pixels by the run kernel the flat operator calls, single
// thread and split over the environment's vector workers (crouton by block rows; flat in the operator's
// pixel ranges through run_shares), the restored flat operator itself on one thread and with workers, the
// per-row DMA copies the flat operator made before, beside the memory-bandwidth bound (a memcpy of the
// output's bytes, on as many threads) and, where installed, XNNPACK's copy_nc_x8 writing each input at its
// channel offset of the output. Rates are output bytes per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_workers.h"
#include "concat/concat.h"
#include "kxn/dma_manager.h"
#include "ops/shared/prep_spread.h"
#include "support/op_tester.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

constexpr std::uint32_t kH = 56, kW = 56, kD = 128, kOutD = 2 * kD;
constexpr std::size_t kIn = std::size_t(kH) * kW * kD, kOut = 2 * kIn;

struct Buffer {
    explicit Buffer(std::size_t bytes, unsigned seed)
        : p(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(i * 131 + seed);
    }
    ~Buffer() { std::free(p); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    std::uint8_t *p;
};

void finish(benchmark::State &state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kOut));
}

// One batch of 8-bit crouton blocks of h x w x d (whole blocks) with its table.
struct Blocks {
    Blocks(std::uint32_t d, unsigned seed) : depth(d), bytes(std::size_t(kH) * kW * d, seed) {
        const std::size_t n = bytes_count() / 2048;
        for (std::size_t i = 0; i < n; ++i)
            table.push_back(bytes.p + i * 2048);
    }
    std::size_t bytes_count() const { return std::size_t(kH) * kW * depth; }
    kxn::crouton_desc desc(std::uint32_t block_row, std::uint32_t rows, std::uint32_t d) const {
        const std::uint32_t db = depth / 32, rb = (kW / 8) * db;
        return {table.data() + std::size_t(block_row) * rb, db, rb, kW, rows, d};
    }
    std::uint32_t depth;
    Buffer bytes;
    std::vector<void *> table;
};

template <bool Ref>
void crouton_rows(const Blocks &out, const Blocks &a, const Blocks &b, std::uint32_t R0, std::uint32_t rows) {
    const kxn::crouton_desc od = out.desc(R0, rows, kOutD), da = a.desc(R0, rows, kD), db = b.desc(R0, rows, kD);
    if constexpr (Ref) {
        kxn::ref::concat_depth_crouton_b(&od, &da, 0);
        kxn::ref::concat_depth_crouton_b(&od, &db, std::int32_t(kD));
    } else {
        concat_depth_crouton_b(&od, &da, 0);
        concat_depth_crouton_b(&od, &db, std::int32_t(kD));
    }
}

template <bool Ref> void BM_crouton(benchmark::State &state) {
    Blocks out(kOutD, 1), a(kD, 2), b(kD, 3);
    for (auto _ : state) {
        crouton_rows<Ref>(out, a, b, 0, kH);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_crouton_workers(benchmark::State &state) {
    Blocks out(kOutD, 1), a(kD, 2), b(kD, 3);
    BenchSplit sp;
    sp.owned = true;
    sp.items = kH / 8;
    sp.item = [&](unsigned k) { crouton_rows<false>(out, a, b, k, 8); };
    for (auto _ : state) {
        sp.run();
        benchmark::ClobberMemory();
    }
    finish(state);
    state.counters["workers"] = bench_workers();
}

constexpr std::uint32_t kPixels = kH * kW;

// The flat operator's kernel call: pixels [first, first + count) of both inputs' runs.
void flat_pixels(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::size_t first,
                 std::size_t count) {
    const std::uint8_t *srcs[2] = {a, b};
    const std::size_t widths[2] = {kD, kD};
    concat_depth_runs(out, kOutD, srcs, widths, 2, first, count);
}

void BM_flat(benchmark::State &state) {
    Buffer out(kOut, 1), a(kIn, 2), b(kIn, 3);
    for (auto _ : state) {
        flat_pixels(out.p, a.p, b.p, 0, kPixels);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// As the operator deals them: as many shares as hand-over-sized pieces of the output's bytes make, at most
// one per thread, each a range of whole pixels owned by the same thread at every call.
void BM_flat_workers(benchmark::State &state) {
    Buffer out(kOut, 1), a(kIn, 2), b(kIn, 3);
    const auto shares = static_cast<std::uint32_t>(
        std::min<std::size_t>({bench_env().share_threads(), kPixels, kOut / kxn::ops::kPrepShareBytes}));
    time_on_shares(state, shares, [&](unsigned k) {
        const std::uint32_t p0 = KestrelNNEnv::share_run_start(kPixels, shares, k),
                            p1 = KestrelNNEnv::share_run_start(kPixels, shares, k + 1);
        flat_pixels(out.p, a.p, b.p, p0, p1 - p0);
    });
    finish(state);
}

// The restored operator, its inputs constants of the graph.
void BM_flat_op(benchmark::State &state) {
    std::vector<std::uint8_t> a(kIn), b(kIn);
    for (std::size_t i = 0; i < kIn; ++i) {
        a[i] = static_cast<std::uint8_t>(i * 131 + 2);
        b[i] = static_cast<std::uint8_t>(i * 131 + 3);
    }
    fx::OpTester t("Concat@fB.t.fB*2");
    t.form(fx::OpTester::Form::variadic)
        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}))
        .param(fx::TensorArg("fB", {1, kH, kW, kD}).bytes(a))
        .param(fx::TensorArg("fB", {1, kH, kW, kD}).bytes(b))
        .output(fx::TensorArg("fB", {1, kH, kW, kOutD}));
    if (time_operator(state, t, state.range(0) != 0)) finish(state);
}

// What the flat operator did before: per input one 2-D DMA copy of its rows, one row per pixel.
void BM_flat_dma(benchmark::State &state) {
    Buffer out(kOut, 1), a(kIn, 2), b(kIn, 3);
    for (auto _ : state) {
        kxn::OverlappedDMABase q;
        kxn::dma_submit_desc(q, out.p, a.p, kD, kPixels, kOutD, kD);
        kxn::dma_submit_desc(q, out.p + kD, b.p, kD, kPixels, kOutD, kD);
        q.wait_inner(q.ring, kxn::OverlappedDMABase::kRingSlots, q.tail);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * kOut, state.range(0) == 0);
    finish(state);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = state.range(0) == 0 ? bench_workers() : std::size_t(state.range(0));
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    Buffer out(kOut, 1), a(kIn, 2), b(kIn, 3);
    xnn_operator_t ops[2] = {};
    for (int k = 0; k < 2; ++k) {
        if (xnn_create_copy_nc_x8(kD, kD, kOutD, 0, &ops[k]) != xnn_status_success)
            return state.SkipWithError("xnn_create_copy_nc_x8 failed");
        if (xnn_setup_copy_nc_x8(ops[k], std::size_t(kH) * kW, k == 0 ? a.p : b.p, out.p + k * kD, pool) !=
            xnn_status_success)
            return state.SkipWithError("xnn_setup_copy_nc_x8 failed");
    }
    for (auto _ : state) {
        xnn_run_operator(ops[0], pool);
        xnn_run_operator(ops[1], pool);
        benchmark::ClobberMemory();
    }
    for (auto *op : ops)
        xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    finish(state);
}
BENCHMARK(BM_xnnpack)->Name("BM_concat_depth_u8/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack)->Name("BM_concat_depth_u8/xnnpack_workers")->Arg(0)->UseRealTime();
#endif

BENCHMARK(BM_crouton<false>)->Name("BM_concat_depth_u8/crouton")->UseRealTime();
BENCHMARK(BM_crouton_workers)->Name("BM_concat_depth_u8/crouton_workers")->UseRealTime();
BENCHMARK(BM_crouton<true>)->Name("BM_concat_depth_u8/crouton_ref")->UseRealTime();
BENCHMARK(BM_flat)->Name("BM_concat_depth_u8/flat")->UseRealTime();
BENCHMARK(BM_flat_workers)->Name("BM_concat_depth_u8/flat_workers")->UseRealTime();
BENCHMARK(BM_flat_op)->Name("BM_concat_depth_u8/flat_op")->Arg(0)->UseRealTime();
BENCHMARK(BM_flat_op)->Name("BM_concat_depth_u8/flat_op_workers")->Arg(1)->UseRealTime();
BENCHMARK(BM_flat_dma)->Name("BM_concat_depth_u8/flat_dma")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("BM_concat_depth_u8/memcpy_bound")->Arg(1)->UseRealTime();
BENCHMARK(BM_memcpy)->Name("BM_concat_depth_u8/memcpy_bound_workers")->Arg(0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
