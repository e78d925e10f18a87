#ifndef NYRA_BENCH_BENCH_LIST_H
#define NYRA_BENCH_BENCH_LIST_H

// What the benchmarks registered from a kernel family's list share: page-aligned operands of seeded random
// bytes, the registration of each kernel's fast form on every target beside its scalar reference, and the
// memcpy of as many bytes as a kernel reads (the memory-bandwidth bound).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench_targets.h"

// n random bytes (and a page of slack past them), page-aligned (glibc's memcpy is slow when the destination
// sits just past the source within a page, which would make the bound meaningless).
struct ListBytes {
    explicit ListBytes(std::size_t n, std::uint32_t seed = 7)
        : n(n), p(static_cast<unsigned char *>(std::aligned_alloc(4096, (n + 2 * 4096 - 1) / 4096 * 4096))) {
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < n + 4096; ++i)
            p[i] = static_cast<unsigned char>(rng());
    }
    ~ListBytes() { std::free(p); }
    ListBytes(const ListBytes &) = delete;
    ListBytes &operator=(const ListBytes &) = delete;
    template <class T> T *as() const { return reinterpret_cast<T *>(p); }
    std::size_t n;
    unsigned char *p;
};

// "BM_<name>/<target>" for the fast form on each runnable target, "BM_<name>_ref" for the reference.
template <class Fast, class Ref, class Configure>
void register_listed(const char *name, Fast fast, Ref ref, Configure configure) {
    const std::string bm = std::string("BM_") + name;
    register_on_each_target(bm, fast, configure);
    configure(benchmark::RegisterBenchmark((bm + "_ref").c_str(), ref));
}

// A copy of the first state.range(0) bytes of one operand into another.
inline void bench_list_memcpy(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ListBytes src(n, 1), dst(n, 2);
    for (auto _ : state) {
        std::memcpy(dst.p, src.p, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

#endif
