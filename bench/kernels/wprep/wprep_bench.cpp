// The weight preparation kernels a prepared 1x1 convolution runs at every execution, for 1x1x256x256 weights
// (64 KiB): the column extremes of the flat codes (two 128-column blocks of 256 rows), the one-pass shuffled
// conversion with unit multipliers, and the weight sums of the shuffled layout's eight output groups. Each on
// every compiled target, beside its scalar reference and the copy of as many bytes as it reads and writes.
// Beside them the Relu parameter words' vector piece for 256 channels, on every target.
//
// The /l3 rows take their operands from a ring of copies larger than this core's L2 (a new copy each
// iteration), as in a graph whose execution touches more than L2 holds: the raw weights then come from L3 at
// every run. Their bounds: a copy, and a read pass (summing the bytes a vector at a time), of as many bytes.
//
// Compare within one run, pinned (taskset -c N); the machine is shared, so repeat and take medians.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_memcpy.h"
#include "bench_targets.h"
#include "wprep/wprep.h"

namespace {

constexpr std::uint32_t kDin = 256, kDout = 256;
constexpr std::size_t kBytes = std::size_t{kDin} * kDout;

// Copies of 64 KiB of codes: one (hot), or enough to fill twice this core's L2 (1 MiB), used in turn. Page
// aligned, as the graph's tensors are: the C library's copy is slow between buffers at some page offsets.
struct Ring {
    std::size_t n;
    std::uint8_t *bytes;
    Ring(bool l3, std::uint32_t seed)
        : n(l3 ? 16 : 1), bytes(static_cast<std::uint8_t *>(std::aligned_alloc(4096, n * kBytes))) {
        std::mt19937 g(seed);
        for (std::size_t i = 0; i < kBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>(g());
        for (std::size_t k = 1; k < n; ++k)
            std::memcpy(bytes + k * kBytes, bytes, kBytes);
    }
    ~Ring() { std::free(bytes); }
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;
    std::uint8_t *at(std::size_t i) { return bytes + i % n * kBytes; }
};

// Block by block (the reference, or the vector kernel of one block), or both blocks in one pass.
template <bool Reference, bool L3 = false, bool Pair = false> void extremes(benchmark::State &state) {
    Ring w(L3, 1);
    std::uint8_t out[512];
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint8_t *src = w.at(i++);
        if constexpr (Pair) {
            kxn::wprep_fast::column_minmax_u8_pair(out, src, kDin, kDout);
            benchmark::DoNotOptimize(out);
            continue;
        }
        for (std::uint32_t c0 = 0; c0 < kDout; c0 += 128) {
            if constexpr (Reference)
                kxn::ref::weights_column_minmax_u8(out, src + c0, 128, kDin, kDout);
            else
                kxn::weights_column_minmax_u8(out, src + c0, 128, kDin, kDout);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

// Unit multipliers (scales of 1: the codes kept) or those of scales above 1, as a filter whose codes stray more
// than 127 from the zero point has.
template <bool Reference, bool L3 = false, bool Unit = true> void convert(benchmark::State &state) {
    Ring w(L3, 2), dst(L3, 5);
    std::vector<std::int32_t> unit(kDout, 65536);
    if (!Unit)
        for (std::uint32_t o = 0; o < kDout; ++o)
            unit[o] = static_cast<std::int32_t>(40000 + 97 * o);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint8_t *src = w.at(i);
        std::uint8_t *d = dst.at(i++);
        if constexpr (Reference)
            kxn::ref::convert_u8_weights_for_conv_fast(src, d, kDin, kDout, 128, unit.data(), 1);
        else
            kxn::convert_u8_weights_for_conv_fast(src, d, kDin, kDout, 128, unit.data(), 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

template <bool Reference, bool L3 = false> void sums(benchmark::State &state) {
    Ring w(L3, 3);
    // Group g's rows: one run of 8 per input block, the blocks a whole row of groups apart.
    const std::size_t stride = std::size_t{kDout / 32} * 1024;
    std::uint32_t out[kDout] = {};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto *rows = reinterpret_cast<const std::int8_t *>(w.at(i++));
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

// The bounds from the ring: a copy of the 64 KiB into a ring of destinations, or a read pass over them.
template <bool Copy, bool L3> void bound(benchmark::State &state) {
    Ring w(L3, 6), dst(L3, 7);
    for (std::size_t k = 0; k < w.n; ++k)
        std::memcpy(w.at(k) + kBytes / 2, w.at(k), kBytes / 2);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint8_t *src = w.at(i);
        if constexpr (Copy) {
            std::memcpy(dst.at(i), src, kBytes);
            benchmark::ClobberMemory();
        } else {
            // The library's compare of two equal halves reads every byte, a vector at a time.
            benchmark::DoNotOptimize(std::memcmp(src, src + kBytes / 2, kBytes / 2));
        }
        ++i;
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
    register_on_each_target("BM_wprep/column_minmax_u8/1x1x256x256/l3", extremes<false, true>, plain);
    register_on_each_target("BM_wprep/column_minmax_u8_pair/1x1x256x256", extremes<false, false, true>, plain);
    register_on_each_target("BM_wprep/column_minmax_u8_pair/1x1x256x256/l3", extremes<false, true, true>, plain);
    register_on_each_target("BM_wprep/convert_shuffled_unit/1x1x256x256/l3", convert<false, true>, plain);
    register_on_each_target("BM_wprep/column_sums_s8/1x1x256x256/l3", sums<false, true>, plain);
    register_on_each_target("BM_wprep/convert_shuffled_scaled/1x1x256x256", convert<false, false, false>, plain);
    register_on_each_target("BM_wprep/convert_shuffled_scaled/1x1x256x256/l3", convert<false, true, false>, plain);
    benchmark::RegisterBenchmark("BM_wprep/bound/copy/64KiB", bound<true, false>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/bound/read/64KiB", bound<false, false>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/bound/copy/64KiB/l3", bound<true, true>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/bound/read/64KiB/l3", bound<false, true>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/column_minmax_u8/1x1x256x256/reference", extremes<true>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/convert_shuffled_unit/1x1x256x256/reference", convert<true>)->UseRealTime();
    benchmark::RegisterBenchmark("BM_wprep/column_sums_s8/1x1x256x256/reference", sums<true>)->UseRealTime();
    // The bound: a copy of the 64 KiB (read, and for the conversion written, once).
    benchmark::RegisterBenchmark("BM_wprep/memcpy/64KiB", [](benchmark::State &state) {
        bench_memcpy_bound(state, 2 * kBytes, false);
    })->UseRealTime();
    // The 8 x 4 x 32 transpose's bound: a copy of its one 1 KiB tile.
    benchmark::RegisterBenchmark("BM_wprep/memcpy/1KiB", [](benchmark::State &state) {
        bench_memcpy_bound(state, 2 * 1024, false);
    })->UseRealTime();
    return 0;
}();

// Every kernel of the family's list on 1x1x256x256 weights (the column extremes and sums over the same 64 KiB,
// the transposes over one tile each, the decode over the 64 KiB), on each dispatch target beside its
// reference; BM_wprep/memcpy/64KiB above is their bound.
template <auto F> void BM_wprep_listed(benchmark::State &state) {
    Ring w(false, 5);
    std::vector<std::uint8_t> out(4 * kBytes + 4096);
    std::vector<std::int32_t> scales(2 * kDout, 65536);
    const auto *src8 = w.at(0);
    const auto *src16 = reinterpret_cast<const std::uint16_t *>(w.at(0));
    using Fn = decltype(F);
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    using i32p = const std::int32_t *;
    for (auto _ : state) {
        if constexpr (std::is_same_v<Fn, void (*)(u8 *, const u8 *, u32, u32, u32)>)
            F(out.data(), src8, 128, kDin, kDout);
        else if constexpr (std::is_same_v<Fn, void (*)(u16 *, const u16 *, u32, u32, u32)>)
            F(reinterpret_cast<u16 *>(out.data()), src16, 64, kDin / 2, kDout / 2);
        else if constexpr (std::is_same_v<Fn, void (*)(u32 *, const std::int8_t *, u32, u32, std::size_t)>)
            F(reinterpret_cast<u32 *>(out.data()), reinterpret_cast<const std::int8_t *>(src8), kDin / 4, 8,
              kBytes / 8);
        else if constexpr (std::is_same_v<Fn, void (*)(const u8 *, u8 *, u32, u32, u32, u32, u32, u8, i32p, u32)>)
            F(src8, out.data(), 1, 1, kDin, kDout, 128, 1, scales.data(), 0);
        else if constexpr (std::is_same_v<Fn, void (*)(const u8 *, u8 *, u32, u32, u32, u32, u32, u8, i32p)>)
            F(src8, out.data(), 1, 1, kDin, kDout, 128, 1, scales.data());
        else if constexpr (std::is_same_v<Fn, void (*)(const u8 *, u8 *, u32, u32, u32, u32, u32, i32p, u32, u32)>)
            F(src8, out.data(), 1, 1, kDin, kDout, 128, scales.data(), 0, kDin);
        else if constexpr (std::is_same_v<Fn, void (*)(const u16 *, u8 *, u32, u32, u32, u32, u32, u8, i32p, u32)>)
            F(src16, out.data(), 1, 1, kDin / 2, kDout, 32768, 1, scales.data(), 0);
        else if constexpr (std::is_same_v<Fn, void (*)(const u16 *, u16 *, u32, u32, u32, u32, u8, u32)>)
            F(src16, reinterpret_cast<u16 *>(out.data()), 1, 1, kDin / 2, kDout, 1, 0);
        else if constexpr (std::is_same_v<Fn, void (*)(const u16 *, u16 *, u32, u32, u32, u32, u8)>)
            F(src16, reinterpret_cast<u16 *>(out.data()), 1, 1, kDin / 2, kDout, 1);
        else if constexpr (std::is_same_v<Fn, void (*)(const u8 *, u8 *, u32, u32, u32, i32p, u32)>)
            F(src8, out.data(), kDin, kDout, 128, scales.data(), 1);
        else if constexpr (std::is_same_v<Fn, void (*)(const u16 *, u8 *, i32p, u32, u32, u32)>)
            F(src16, out.data(), scales.data(), kDin / 2, kDout, 32768);
        else if constexpr (std::is_same_v<Fn, void (*)(u8 *, const u8 *, u32, u32)>)
            F(out.data(), src8, 2048, 128);
        else if constexpr (std::is_same_v<Fn, void (*)(u8 *, const u8 *, u32, std::size_t)>)
            F(out.data(), src8, kDout / 4, kDout); // one 32-row block of the 256 x 256 weights
        else if constexpr (std::is_same_v<Fn, void (*)(u32 *, const std::int8_t *, std::uint64_t, std::uint64_t)>)
            F(reinterpret_cast<u32 *>(out.data()), reinterpret_cast<const std::int8_t *>(src8), kDout, kDin);
        else if constexpr (std::is_same_v<Fn, void (*)(u32 *, const u8 *, std::uint64_t, std::uint64_t)>)
            F(reinterpret_cast<u32 *>(out.data()), src8, kDout, kDin);
        else
            F(out.data(), src8, kBytes);
        benchmark::ClobberMemory();
    }
}
const int kListedRegistered = [] {
    const auto plain = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_wprep_listed/" #name, BM_wprep_listed<&kxn::name>, plain);                             \
    plain(benchmark::RegisterBenchmark("BM_wprep_listed/" #name "/reference", BM_wprep_listed<&kxn::ref::name>));
#include "wprep/wprep_kernels.inc"
#undef KXN_KERNEL
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
