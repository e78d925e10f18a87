#ifndef NYRA_BENCH_BENCH_MEMCPY_H
#define NYRA_BENCH_BENCH_MEMCPY_H

// The memory-bandwidth bound beside an operator: a copy of half its bytes (so that as many bytes are read and
// written as the operator reads and writes), on one thread or in 64 pieces over the vector workers.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench_workers.h"

inline void bench_memcpy_bound(benchmark::State &state, std::size_t bytes, bool split) {
    const std::size_t half = bytes / 2 / 64 * 64;
    auto *src = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (half + 4095) / 4096 * 4096));
    auto *dst = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (half + 4095) / 4096 * 4096));
    std::memset(src, 1, half);
    std::memset(dst, 2, half);
    BenchSplit sp;
    sp.owned = true;
    sp.items = 64;
    sp.item = [&](unsigned k) { std::memcpy(dst + k * (half / 64), src + k * (half / 64), half / 64); };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            std::memcpy(dst, src, half);
        benchmark::ClobberMemory();
    }
    std::free(src);
    std::free(dst);
    if (split) state.counters["workers"] = bench_workers();
}

// The same bound split as time_on_shares splits an operator: the copy in `parts` consecutive pieces through
// run_shares, each participant copying the same pieces at every call.
inline void bench_memcpy_bound_shares(benchmark::State &state, std::size_t bytes, unsigned parts) {
    const std::size_t piece = bytes / 2 / parts / 64 * 64, half = piece * parts;
    auto *src = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (half + 4095) / 4096 * 4096));
    auto *dst = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (half + 4095) / 4096 * 4096));
    std::memset(src, 1, half);
    std::memset(dst, 2, half);
    time_on_shares(state, parts, [&](unsigned k) { std::memcpy(dst + k * piece, src + k * piece, piece); });
    std::free(src);
    std::free(dst);
}

#endif
