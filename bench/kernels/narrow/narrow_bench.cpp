// The requantizing narrows (int32 to int16 / int8 / uint8 with a rounding shift) on each dispatch target,
// beside their scalar references and a memcpy of the input bytes (the memory-bandwidth bound). Bytes are
// input bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench_targets.h"
#include "narrow/narrow.h"

namespace {

// Page-aligned buffers (glibc's memcpy is slow when the destination sits just past the source within a
// page, which would make the bound meaningless).
struct Data {
    explicit Data(std::size_t n)
        : n(n), src(static_cast<std::int32_t *>(std::aligned_alloc(4096, bytes(n)))),
          dst(static_cast<unsigned char *>(std::aligned_alloc(4096, bytes(n)))) {
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < n; ++i)
            src[i] = std::int32_t(rng()) >> (rng() % 16); // some in range, some saturating
        std::memset(dst, 0, bytes(n));
    }
    ~Data() {
        std::free(src);
        std::free(dst);
    }
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    static std::size_t bytes(std::size_t n) { return (n * sizeof(std::int32_t) + 4095) / 4096 * 4096; }
    std::size_t n;
    std::int32_t *src;
    unsigned char *dst;
};

template <class T, void (*F)(T *, const std::int32_t *, std::size_t, unsigned)>
void BM_narrow(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Data d(n);
    for (auto _ : state) {
        F(reinterpret_cast<T *>(d.dst), d.src, n, 9);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n * sizeof(std::int32_t)));
}

void BM_memcpy_input(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Data d(n);
    for (auto _ : state) {
        std::memcpy(d.dst, d.src, n * sizeof(std::int32_t));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n * sizeof(std::int32_t)));
}

// In L1, in L2, and beyond the caches.
void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"n"})->Arg(1024)->Arg(64 << 10)->Arg(4 << 20);
}

// Each kernel of the family's list on each target, and its reference.
[[maybe_unused]] const bool registered = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_" #name, BM_narrow<KXN_KERNEL_OUT types, kxn::name>, sizes);                           \
    sizes(benchmark::RegisterBenchmark("BM_" #name "_ref", BM_narrow<KXN_KERNEL_OUT types, kxn::ref::name>));
#include "narrow/narrow_kernels.inc"
#undef KXN_KERNEL
    return true;
}();
BENCHMARK(BM_memcpy_input)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
