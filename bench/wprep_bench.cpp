// The weight preparation kernels a prepared 1x1 convolution runs at every execution, for 1x1x256x256 weights
// (64 KiB): the column extremes of the flat codes (two 128-column blocks of 256 rows), the one-pass shuffled
// conversion with unit multipliers, and the weight sums of the shuffled layout's eight output groups. Each on
// every compiled target, beside its scalar reference and the copy of as many bytes as it reads and writes.
// Beside them the Relu parameter words' vector piece for 256 channels, on every target.
//
// Compare within one run, pinned (taskset -c N); the machine is shared, so repeat and take medians.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_memcpy.h"
#include "bench_targets.h"
#include "wprep/wprep.h"

namespace {

constexpr std::uint32_t kDin = 256, kDout = 256;
constexpr std::size_t kBytes = std::size_t{kDin} * kDout;

std::vector<std::uint8_t> codes(std::uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(kBytes);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(g());
    return v;
}

template <bool Reference> void extremes(benchmark::State &state) {
    const auto w = codes(1);
    std::uint8_t out[256];
    for (auto _ : state) {
        for (std::uint32_t c0 = 0; c0 < kDout; c0 += 128) {
            if constexpr (Reference)
                kxn::ref::weights_column_minmax_u8(out, w.data() + c0, 128, kDin, kDout);
            else
                kxn::weights_column_minmax_u8(out, w.data() + c0, 128, kDin, kDout);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

template <bool Reference> void convert(benchmark::State &state) {
    const auto w = codes(2);
    std::vector<std::uint8_t> dst(kBytes);
    const std::vector<std::int32_t> unit(kDout, 65536);
    for (auto _ : state) {
        if constexpr (Reference)
            kxn::ref::convert_u8_weights_for_conv_fast(w.data(), dst.data(), kDin, kDout, 128, unit.data(), 1);
        else
            kxn::convert_u8_weights_for_conv_fast(w.data(), dst.data(), kDin, kDout, 128, unit.data(), 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

template <bool Reference> void sums(benchmark::State &state) {
    const auto w = codes(3);
    const auto *rows = reinterpret_cast<const std::int8_t *>(w.data());
    // Group g's rows: one run of 8 per input block, the blocks a whole row of groups apart.
    const std::size_t stride = std::size_t{kDout / 32} * 1024;
    std::uint32_t out[kDout] = {};
    for (auto _ : state) {
        for (std::uint32_t g = 0; g < kDout / 32; ++g) {
            if constexpr (Reference)
                kxn::ref::weights_column_sums_s8(out + 32 * g, rows + 1024 * g, 8, kDin / 32, stride);
            else
                kxn::weights_column_sums_s8(out + 32 * g, rows + 1024 * g, 8, kDin / 32, stride);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

// The Relu parameter words of 256 channels (scales around the accumulator unit of a float model).
void relu_words(benchmark::State &state) {
    std::mt19937 g(4);
    std::vector<float> scales(kDout);
    for (auto &f : scales)
        f = static_cast<float>(1e-4 * (1 + g() % 1000));
    std::vector<std::int32_t> words(kDout), rare(kDout);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kxn::wprep_fast::relu_words(words.data(), rare.data(), scales.data(), kDout, 2.5, 0.02,
                                                             0x440000u, 19, 300));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kDout * state.iterations()));
}

const int kRegistered = [] {
    const auto plain = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
    register_on_each_target("BM_wprep/column_minmax_u8/1x1x256x256", extremes<false>, plain);
    register_on_each_target("BM_wprep/convert_shuffled_unit/1x1x256x256", convert<false>, plain);
    register_on_each_target("BM_wprep/column_sums_s8/1x1x256x256", sums<false>, plain);
    register_on_each_target("BM_wprep/relu_words/256", relu_words, plain);
    benchmark::RegisterBenchmark("BM_wprep/column_minmax_u8/1x1x256x256/reference", extremes<true>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/convert_shuffled_unit/1x1x256x256/reference", convert<true>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/column_sums_s8/1x1x256x256/reference", sums<true>)->UseRealTime();
    // The bound: a copy of the 64 KiB (read, and for the conversion written, once).
    benchmark::RegisterBenchmark("BM_wprep/memcpy/64KiB", [](benchmark::State &state) {
        bench_memcpy_bound(state, 2 * kBytes, false);
    })->UseRealTime();
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
