#ifndef NYRA_BENCH_BENCH_COPY_H
#define NYRA_BENCH_BENCH_COPY_H

// Shared pieces of the data-movement benchmarks: page-aligned buffers with a byte pattern, the output-bytes
// rate, and the memory-bandwidth bound (a memcpy of the same bytes, on one thread or in pieces over the
// environment's vector workers).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench_workers.h"

namespace bench_copy {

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

inline void finish(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// The bandwidth bound: a copy of the output's bytes, on one thread or in pieces over the workers.
template <std::size_t Bytes> void BM_memcpy(benchmark::State &state) {
    Buffer in(Bytes, 1), out(Bytes, 2);
    for (auto _ : state) {
        std::memcpy(out.p, in.p, Bytes);
        benchmark::ClobberMemory();
    }
    finish(state, Bytes);
}

template <std::size_t Bytes> void BM_memcpy_workers(benchmark::State &state) {
    Buffer in(Bytes, 1), out(Bytes, 2);
    constexpr unsigned kPieces = 32;
    constexpr std::size_t piece = (Bytes + kPieces - 1) / kPieces;
    BenchSplit s;
    s.items = kPieces;
    s.item = [&](unsigned k) {
        const std::size_t at = k * piece;
        if (at < Bytes) std::memcpy(out.p + at, in.p + at, std::min(piece, Bytes - at));
    };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, Bytes);
}

} // namespace bench_copy

#endif
