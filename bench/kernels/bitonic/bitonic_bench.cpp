// The kept-list sorts over one row of 8400 keys (a detector's scores with their positions): 131 calls of
// 64 keys into two kept lists, the host form beside the pair-by-pair reference and a memcpy of the keys.
// No peer keeps running best-32 lists: the ratios are reported, with no target.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_memcpy.h"
#include "bitonic/bitonic.h"

namespace {

constexpr std::size_t kKeys = 8400, kCalls = kKeys / 64;

using Kernel = void (*)(std::uint32_t *, std::uint32_t *, std::int32_t, const kxn::VexaVector *,
                        const kxn::VexaVector *);

void run(benchmark::State &state, Kernel fn) {
    std::vector<kxn::VexaVector> row(2 * kCalls);
    std::mt19937 rng(3);
    for (auto &v : row)
        for (std::uint32_t i = 0; i < 32; ++i)
            kxn::bitonic::set_key(v, i, std::uint32_t(rng()));
    alignas(128) std::uint32_t kept[64];
    for (auto _ : state) {
        for (std::size_t c = 0; c < kCalls; ++c)
            fn(kept, kept + 32, c == 0 ? 0 : 1, &row[2 * c], &row[2 * c + 1]);
        benchmark::DoNotOptimize(kept);
        benchmark::ClobberMemory();
    }
}

void BM_bitonic_sort_words(benchmark::State &s) {
    run(s, bitonic_sort_words);
}
void BM_bitonic_sort_words_ref(benchmark::State &s) {
    run(s, kxn::ref::bitonic_sort_words);
}
void BM_bitonic_sort_words_alt(benchmark::State &s) {
    run(s, bitonic_sort_words_alt);
}
void BM_bitonic_memcpy_bound(benchmark::State &s) {
    bench_memcpy_bound(s, 2 * kCalls * 128, false);
}

BENCHMARK(BM_bitonic_sort_words);
BENCHMARK(BM_bitonic_sort_words_ref);
BENCHMARK(BM_bitonic_sort_words_alt);
BENCHMARK(BM_bitonic_memcpy_bound);

} // namespace

BENCHMARK_MAIN();
