#ifndef NYRA_BENCH_BENCH_XNN_H
#define NYRA_BENCH_BENCH_XNN_H

// XNNPACK's thread pool for the benchmarks that run its operators beside ours (only where it is
// installed): none for one thread, else pthreadpool's with that many; argument 0 of a benchmark means as
// many threads as the environment has vector workers.

#ifdef NYRA_BENCH_XNNPACK

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif

#include "bench_workers.h"

struct XnnPool {
    explicit XnnPool(std::size_t threads) {
#ifdef NYRA_BENCH_PTHREADPOOL
        if (threads > 1) pool = pthreadpool_create(threads);
#else
        (void)threads;
#endif
    }
    ~XnnPool() {
#ifdef NYRA_BENCH_PTHREADPOOL
        if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    }
    XnnPool(const XnnPool &) = delete;
    XnnPool &operator=(const XnnPool &) = delete;
    pthreadpool_t pool = nullptr;
};

inline std::size_t xnn_threads(const benchmark::State &state) {
    return static_cast<std::size_t>(state.range(0) == 0 ? bench_workers() : state.range(0));
}

// Times op, set up with p's pool (set: the setup's status), over the state's iterations, then deletes it; the
// counter "threads" says how many threads ran it.
inline void xnn_time_operator(benchmark::State &state, xnn_operator_t op, xnn_status set, const XnnPool &p,
                              std::size_t threads) {
    if (set != xnn_status_success) {
        xnn_delete_operator(op);
        return state.SkipWithError("xnn_setup failed");
    }
    for (auto _ : state) {
        xnn_run_operator(op, p.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.counters["threads"] = static_cast<double>(p.pool != nullptr ? threads : 1);
}

// copy_nc_x8 of `channels` bytes per pixel from pixels `in_stride` bytes apart into pixels `out_stride` apart,
// over `pixels` pixels; the rate counts out_bytes per run.
inline void xnn_copy_nc_x8_bench(benchmark::State &state, std::size_t channels, std::size_t in_stride,
                                 std::size_t out_stride, std::size_t pixels, const void *in, void *out,
                                 std::size_t out_bytes) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = xnn_threads(state);
    xnn_operator_t op = nullptr;
    if (xnn_create_copy_nc_x8(channels, in_stride, out_stride, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_copy_nc_x8 failed");
    XnnPool p(threads);
    xnn_time_operator(state, op, xnn_setup_copy_nc_x8(op, pixels, in, out, p.pool), p, threads);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out_bytes));
}

#endif

#endif
