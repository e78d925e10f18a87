// The requantize kernels of the family's list on each dispatch target, beside their scalar references and a memcpy of
// the same bytes (the memory-bandwidth bound). Bytes are code bytes; the label names the target.
//
// The signed 16-bit to 8-bit requantize operator before and after its fixed-point words moved to the
// graph's compile, at the demo's size (1x16x16x32) and a large one (1x256x56x56): "words_per_call" builds
// the multiplier and shift and converts (what every execution did), "words_prepared" converts with the words
// made once. XNNPACK has no 16-bit requantize; beside them runs its nearest chain on as many codes, signed
// 8-bit codes to float and float to unsigned 8-bit codes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_targets.h"
#include "common/requant.h"
#include "dispatch/dispatch.h"
#include "ops/quant/quant_ops.h"
#include "quant/quant.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#endif

namespace {

struct Data {
    explicit Data(std::size_t n)
        : n(n), src(static_cast<std::uint8_t *>(std::aligned_alloc(4096, round(n)))),
          dst(static_cast<std::uint8_t *>(std::aligned_alloc(4096, round(n)))) {
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < n; ++i)
            src[i] = static_cast<std::uint8_t>(rng());
        std::memset(dst, 0, round(n));
        for (std::size_t b = 0; b < n / kxn::kRequantBlockBytes; ++b) {
            src_blocks.push_back(src + b * kxn::kRequantBlockBytes);
            dst_blocks.push_back(dst + b * kxn::kRequantBlockBytes);
        }
    }
    ~Data() {
        std::free(src);
        std::free(dst);
    }
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    static std::size_t round(std::size_t n) { return (n + 4095) / 4096 * 4096; }
    std::size_t n;
    std::uint8_t *src, *dst;
    std::vector<const std::uint8_t *> src_blocks;
    std::vector<std::uint8_t *> dst_blocks;
};

const kxn::RequantWords kWords = kxn::make_requant_words(0.3f, 17, 1.0f, 100);

template <bool Dispatched> void label(benchmark::State &state, std::size_t n) {
    if (Dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// Any kernel of the list over the same bytes: flat kernels as one run of codes, crouton kernels as its
// 2048-byte blocks.
template <auto F, bool D> void BM_listed(benchmark::State &state) {
    Data d(static_cast<std::size_t>(state.range(0)));
    const auto nblocks = static_cast<u32>(d.src_blocks.size());
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<decltype(F), u8 *, const u8 *, u32, u32, u32>)
            F(d.dst, d.src, static_cast<u32>(d.n), kWords.scale, kWords.offset);
        else if constexpr (std::is_invocable_v<decltype(F), u16 *, const u16 *, u32, u32, u32>)
            F(reinterpret_cast<u16 *>(d.dst), reinterpret_cast<const u16 *>(d.src), static_cast<u32>(d.n), kWords.scale,
              kWords.offset);
        else if constexpr (std::is_invocable_v<decltype(F), u8 *const *, const u8 *const *, u32, u32, u32>)
            F(d.dst_blocks.data(), d.src_blocks.data(), nblocks, kWords.scale, kWords.offset);
        else
            F(reinterpret_cast<u16 *const *>(d.dst_blocks.data()),
              reinterpret_cast<const u16 *const *>(d.src_blocks.data()), nblocks, kWords.scale, kWords.offset, 1);
        benchmark::ClobberMemory();
    }
    label<D>(state, d.n);
}

void BM_memcpy(benchmark::State &state) {
    Data d(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::memcpy(d.dst, d.src, d.n);
        benchmark::ClobberMemory();
    }
    label<false>(state, d.n);
}

// In L1, in L2, and beyond the caches.
void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes"})->Arg(16 << 10)->Arg(256 << 10)->Arg(16 << 20);
}

// Each kernel of the family's list on each target, and its reference.
[[maybe_unused]] const bool registered = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_" #name, BM_listed<&kxn::name, true>, sizes);                                          \
    sizes(benchmark::RegisterBenchmark("BM_" #name "_ref", BM_listed<&kxn::ref::name, false>));
#include "common/requant_kernels.inc"
#undef KXN_KERNEL
    return true;
}();
BENCHMARK(BM_memcpy)->Apply(sizes);

// Codes of the operator benchmarks: the demo's tensor and the large one.
void op_sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"codes"})->Arg(16 * 16 * 32)->Arg(256 * 56 * 56);
}
constexpr float kInScale = 0.01f, kOutScale = 0.05f;
constexpr std::int32_t kOutOffset = 100;

std::vector<std::int16_t> i16_codes(std::size_t n) {
    std::vector<std::int16_t> v(n);
    std::mt19937 rng(7);
    for (auto &x : v)
        x = static_cast<std::int16_t>(rng());
    return v;
}

template <bool Prepared> void BM_qi16_qu8(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::int16_t> in = i16_codes(n);
    std::vector<std::uint8_t> out(n);
    const kxn::quantops::Qi16Words prepared = kxn::quantops::make_qi16_words(kInScale, kOutScale, kOutOffset);
    for (auto _ : state) {
        kxn::quantops::Qi16Words w = prepared;
        if (!Prepared) {
            benchmark::DoNotOptimize(w = kxn::quantops::make_qi16_words(kInScale, kOutScale, kOutOffset));
        }
        kxn::requantize_i16_to_u8(out.data(), in.data(), n, w.m, w.s, kOutOffset);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_qi16_qu8<false>)->Name("BM_requantize_qi16_qu8_op/words_per_call")->Apply(op_sizes);
BENCHMARK(BM_qi16_qu8<true>)->Name("BM_requantize_qi16_qu8_op/words_prepared")->Apply(op_sizes);

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack_qs8_f32_qu8(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::int8_t> in(n + 16);
    std::mt19937 rng(7);
    for (auto &x : in)
        x = static_cast<std::int8_t>(rng());
    std::vector<float> mid(n + 16);
    std::vector<std::uint8_t> out(n + 16);
    xnn_operator_t to_float = nullptr, to_codes = nullptr;
    if (xnn_create_convert_nc_qs8_f32(1, 1, 1, kInScale, 0, 0, &to_float) != xnn_status_success ||
        xnn_create_convert_nc_f32_qu8(1, 1, 1, kOutScale, kOutOffset, 0, 255, 0, &to_codes) != xnn_status_success)
        return state.SkipWithError("xnn_create_convert_nc failed");
    xnn_setup_convert_nc_qs8_f32(to_float, n, in.data(), mid.data(), nullptr);
    xnn_setup_convert_nc_f32_qu8(to_codes, n, mid.data(), out.data(), nullptr);
    for (auto _ : state) {
        xnn_run_operator(to_float, nullptr);
        xnn_run_operator(to_codes, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(to_float);
    xnn_delete_operator(to_codes);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_xnnpack_qs8_f32_qu8)->Name("BM_requantize_qi16_qu8_op/xnnpack_qs8_f32_qu8")->Apply(op_sizes);
#endif

} // namespace

BENCHMARK_MAIN();
