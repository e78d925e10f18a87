// Quantize float32 to 8-bit codes and dequantize them back over a 1x256x56x56 tensor, single thread,
// beside memcpy of the same bytes and, where XNNPACK is installed, its convert operators on the same data;
// and the float copies' fused quantizers on the same floats.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_targets.h"
#include "quant/fma_quantize.h"
#include "quant/quant.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#endif

namespace {

// Times conversions between float32 or 16-bit values and integer codes, all in one pattern:
// buffers are built before the timed loop, one conversion runs per iteration, and the output
// pointer goes to DoNotOptimize so the work is kept. Rates count elements rather than bytes, so
// rows with different input and output widths can be set side by side. The list-driven kernels
// share one template and are registered during static initialization, before the main function at
// the end runs the benchmarks.
constexpr std::size_t kN = 256 * 56 * 56;

// The fixed seed gives each caller the same values, so a kernel and its reference see identical
// data. At scale 0.05 and zero point 128, -6 maps to code 8 and 6 to code 248, which keeps the
// 8-bit rows clear of the limits 0 and 255.
std::vector<float> floats() {
    std::vector<float> v(kN);
    std::mt19937 g(7);
    std::uniform_real_distribution<float> u(-6.0f, 6.0f);
    for (auto &x : v)
        x = u(g);
    return v;
}

// The argument is the element count: the tensor's, and a first slice of it that stays in the first-level
// cache, which shows the arithmetic's own cost.
void BM_quantize_f32_u8(benchmark::State &s) {
    const auto in = floats();
    // Only a prefix of the input is converted. Both buffers hold kN elements, so an argument above
    // kN would run past their ends; 4096 touches 16 KiB of floats and 4 KiB of codes.
    const auto n = static_cast<std::uint32_t>(s.range(0));
    std::vector<std::uint8_t> out(kN);
    for (auto _ : s) {
        kxn::quantize_sf_to_u8(out.data(), 1.0f / 0.05f, 128, in.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * n);
}
void BM_quantize_f32_u8_ref(benchmark::State &s) {
    const auto in = floats();
    std::vector<std::uint8_t> out(kN);
    for (auto _ : s) {
        kxn::ref::quantize_sf_to_u8(out.data(), 1.0f / 0.05f, 128, in.data(), kN);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
void BM_dequantize_u8_f32(benchmark::State &s) {
    std::vector<std::uint8_t> in(kN);
    // Because 37 is odd, every run of 256 consecutive elements holds each 8-bit code once, in
    // scattered order: index 7 gives 259, stored as 3.
    for (std::size_t i = 0; i < kN; ++i)
        in[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<float> out(kN);
    for (auto _ : s) {
        // The table is rebuilt inside the loop, so its 256 entries count towards the time of each
        // iteration.
        float lut[256];
        kxn::dequant8_table_f(lut, 128, 0.05f, false, kxn::Dequant8Rule::exact);
        kxn::dequantize_u8_exact_f(out.data(), in.data(), kN, 128, 0.05f, lut);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
// The table lookup alone, as the tiled paths use it.
void BM_dequantize_u8_f32_lut(benchmark::State &s) {
    std::vector<std::uint8_t> in(kN);
    for (std::size_t i = 0; i < kN; ++i)
        in[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<float> out(kN);
    // Built once before the loop, so the time covers the lookups and not the table's construction.
    float lut[256];
    kxn::dequant8_table_f(lut, 128, 0.05f, false, kxn::Dequant8Rule::exact);
    for (auto _ : s) {
        kxn::dequantize_u8_lut_f(out.data(), in.data(), kN, lut);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
// 16-bit codes to fp16 (the fp16 dequantize paths' kernel), beside a copy of the same 2-byte elements.
void BM_dequantize_u16_f16(benchmark::State &s) {
    std::vector<std::uint16_t> in(kN), out(kN);
    // Keeps bits 7 to 22 of the product, which scatters neighbouring codes over the 16-bit range:
    // index 1 gives 28403 and index 2 gives 56806.
    for (std::size_t i = 0; i < kN; ++i)
        in[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    for (auto _ : s) {
        // With offset 32768 and scale 1/4096, code 0 stands for -8 and code 65535 for just under
        // 8, well inside the finite range of fp16.
        kxn::dequantize_u16_to_hf(out.data(), in.data(), kN, 32768, 1.0f / 4096);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
void BM_memcpy_u16_bytes(benchmark::State &s) {
    // The vector constructors write both buffers, so their pages are already touched when timing
    // starts.
    std::vector<std::uint16_t> in(kN, 3), out(kN);
    for (auto _ : s) {
        std::memcpy(out.data(), in.data(), kN * 2);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
void BM_memcpy_f32_bytes(benchmark::State &s) {
    const auto in = floats();
    std::vector<float> out(kN);
    for (auto _ : s) {
        // Moves four bytes in and four out per element, while an 8-bit quantize reads four and
        // writes one.
        std::memcpy(out.data(), in.data(), kN * 4);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
void BM_memcpy_u8_bytes(benchmark::State &s) {
    std::vector<std::uint8_t> in(kN, 3), out(kN);
    for (auto _ : s) {
        std::memcpy(out.data(), in.data(), kN);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
// Every kernel of the float copies' fused list on each dispatch target, beside its reference.
template <class O, auto F> void BM_fused(benchmark::State &s) {
    const auto in = floats();
    std::vector<O> out(kN);
    for (auto _ : s) {
        // The kernel's own signature picks the call at compile time: those that accept a scale and
        // an offset get 20 and 3, the rest get only buffers and count. Scaled that way, the inputs
        // span about -117 to 123.
        if constexpr (std::is_invocable_v<decltype(F), O *, const float *, std::size_t, float, std::int32_t>)
            F(out.data(), in.data(), kN, 1.0f / 0.05f, 3);
        else
            F(out.data(), in.data(), kN);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}

BENCHMARK(BM_quantize_f32_u8)->Arg(kN)->Arg(4096);
BENCHMARK(BM_quantize_f32_u8_ref);
BENCHMARK(BM_dequantize_u8_f32);
BENCHMARK(BM_dequantize_u8_f32_lut);
BENCHMARK(BM_dequantize_u16_f16);
BENCHMARK(BM_memcpy_u16_bytes);
BENCHMARK(BM_memcpy_f32_bytes);
BENCHMARK(BM_memcpy_u8_bytes);
// The variable exists only so that its initializer runs the registrations; the value is never
// read.
[[maybe_unused]] const bool fused_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *) {};
// Expands once per entry of the included list. The types argument comes in parentheses and so
// becomes the argument list of KXN_KERNEL_OUT, which must yield the element type of the output
// vector. The reference is registered just once, outside the per-target helper.
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_" #name, BM_fused<KXN_KERNEL_OUT types, kxn::name>, plain);                            \
    benchmark::RegisterBenchmark("BM_" #name "_ref", BM_fused<KXN_KERNEL_OUT types, kxn::ref::name>);
#include "quant/fma_quantize_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack_quantize_f32_qu8(benchmark::State &s) {
    xnn_initialize(nullptr);
    const auto in = floats();
    std::vector<std::uint8_t> out(kN + 16);
    xnn_operator_t op = nullptr;
    // One channel with strides of 1 makes the batch size equal the element count. XNNPACK takes
    // the scale itself, 0.05, where the kernel above takes its reciprocal.
    xnn_create_convert_nc_f32_qu8(1, 1, 1, 0.05f, 128, 0, 255, 0, &op);
    const auto n = static_cast<std::size_t>(s.range(0));
    // Setup binds the sizes and pointers once, so both vectors must stay alive and unresized until
    // the last run. The null thread pool keeps the work on the calling thread.
    xnn_setup_convert_nc_f32_qu8(op, n, in.data(), out.data(), nullptr);
    for (auto _ : s) {
        xnn_run_operator(op, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    xnn_delete_operator(op);
    s.SetItemsProcessed(std::int64_t(s.iterations()) * n);
}
void BM_xnnpack_dequantize_qu8_f32(benchmark::State &s) {
    xnn_initialize(nullptr);
    std::vector<std::uint8_t> in(kN + 16, 7);
    std::vector<float> out(kN);
    xnn_operator_t op = nullptr;
    xnn_create_convert_nc_qu8_f32(1, 1, 1, 0.05f, 128, 0, &op);
    xnn_setup_convert_nc_qu8_f32(op, kN, in.data(), out.data(), nullptr);
    for (auto _ : s) {
        xnn_run_operator(op, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    xnn_delete_operator(op);
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
// Same two arguments as BM_quantize_f32_u8, so the rows pair up by size.
BENCHMARK(BM_xnnpack_quantize_f32_qu8)->Arg(kN)->Arg(4096);
BENCHMARK(BM_xnnpack_dequantize_qu8_f32);
#endif

} // namespace

BENCHMARK_MAIN();
