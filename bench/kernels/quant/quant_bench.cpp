// The quantizers from float32 and fp16 to 8- and 16-bit codes at the demo's size and at first-level,
// second-level and memory sizes; dequantizing 8-bit codes over a 1x256x56x56 tensor; the float copies'
// fused quantizers. Single thread, beside memcpy of the same bytes and, where XNNPACK is installed, its
// convert operators on the same data.
//
// The 8-bit dequantize operator before and after its table moved to the graph's compile, at the demo's size
// (1x16x16x32) and the large one: "table_per_call" builds the 256 results and converts (what every
// execution did), "table_prepared" converts with the table made once; XNNPACK's convert beside them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_targets.h"
#include "kxn/float16.h"
#include "quant/fma_quantize.h"
#include "quant/quant.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#endif

namespace {

constexpr std::size_t kN = 256 * 56 * 56;

std::vector<float> floats() {
    std::vector<float> v(kN);
    std::mt19937 g(7);
    std::uniform_real_distribution<float> u(-6.0f, 6.0f);
    for (auto &x : v)
        x = u(g);
    return v;
}

// The quantizers over the sizes that show each level: the demo graph's 1x16x16x32, a first-level slice
// (the arithmetic's own cost), a second-level one, and one far past the last-level cache (memory-bound).
// Each runs on every compiled target beside its scalar reference, memcpy of the input's bytes (the
// bandwidth bound) and, where XNNPACK is installed, its nearest convert operator; the counter
// "s_per_elem" is the time per element.
constexpr std::int64_t kSizes[] = {4096, 16 * 16 * 32, 64 * 1024, 256 * 56 * 56, 16 * 1024 * 1024};

// Inputs shared by every benchmark of one size: floats over the code range and a little beyond, their
// fp16 patterns, and output room. Made once, so that no page fault lands in a measured loop.
struct QuantData {
    std::vector<float> f;
    std::vector<std::uint16_t> h;
    std::vector<std::uint8_t> out8;
    std::vector<std::uint16_t> out16;
    std::vector<float> outf;
};
QuantData &quant_data(std::size_t n) {
    static std::map<std::size_t, QuantData> made;
    if (const auto it = made.find(n); it != made.end()) return it->second;
    QuantData &d = made[n];
    std::mt19937 g(11);
    std::uniform_real_distribution<float> u(-7.0f, 7.0f);
    d.f.resize(n);
    d.h.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        d.f[i] = u(g);
        d.h[i] = float_to_fp16_rne(d.f[i]).bits;
    }
    d.out8.assign(n, 1);
    d.out16.assign(n, 1);
    d.outf.assign(n, 1.0f);
    return d;
}

constexpr float kRecip = 1.0f / 0.05f;
constexpr std::int32_t kOffset = 128;

void per_element(benchmark::State &s, std::size_t n) {
    s.SetItemsProcessed(std::int64_t(s.iterations()) * std::int64_t(n));
    s.counters["s_per_elem"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class In> const In *input_of(const QuantData &d) {
    if constexpr (std::is_same_v<In, float>)
        return d.f.data();
    else
        return d.h.data();
}

// One flat quantizer (its fast form or its scalar reference) from In to Out: f(out, in, n).
template <class Out, class In, class F> void run_quantizer(benchmark::State &s, F f) {
    const auto n = static_cast<std::size_t>(s.range(0));
    QuantData &d = quant_data(n);
    Out *out = std::is_same_v<Out, std::uint8_t> ? reinterpret_cast<Out *>(d.out8.data())
                                                 : reinterpret_cast<Out *>(d.out16.data());
    const In *in = input_of<In>(d);
    for (auto _ : s) {
        f(out, in, n);
        benchmark::DoNotOptimize(out);
    }
    per_element(s, n);
}
constexpr float kRecip16 = kRecip * 256;
constexpr std::int32_t kOffset16 = 32768;

// The bandwidth bound: a copy of the input's bytes (4 per element for floats, 2 for fp16).
template <std::size_t bytes> void BM_memcpy_input(benchmark::State &s) {
    const auto n = static_cast<std::size_t>(s.range(0));
    QuantData &d = quant_data(n);
    void *to = bytes == 4 ? static_cast<void *>(d.outf.data()) : static_cast<void *>(d.out16.data());
    const void *from = bytes == 4 ? static_cast<const void *>(d.f.data()) : static_cast<const void *>(d.h.data());
    for (auto _ : s) {
        std::memcpy(to, from, n * bytes);
        benchmark::DoNotOptimize(to);
    }
    per_element(s, n);
}

const auto kSized = [](benchmark::internal::Benchmark *b) {
    for (const std::int64_t n : kSizes)
        b->Arg(n);
};
// Each kernel's fast form on every target, its reference once.
#define KXN_QUANTIZER(name, Out, In, recip, offset, count)                                                             \
    register_on_each_target(                                                                                           \
        "BM_" #name,                                                                                                   \
        [](benchmark::State &s) {                                                                                      \
            run_quantizer<Out, In>(s,                                                                                  \
                                   [](Out *o, const In *i, std::size_t n) { kxn::name(o, recip, offset, i, count); }); \
        },                                                                                                             \
        kSized);                                                                                                       \
    kSized(benchmark::RegisterBenchmark("BM_" #name "_ref", [](benchmark::State &s) {                                  \
        run_quantizer<Out, In>(                                                                                        \
            s, [](Out *o, const In *i, std::size_t n) { kxn::ref::name(o, recip, offset, i, count); });                \
    }));
[[maybe_unused]] const bool quantizers_registered = [] {
    KXN_QUANTIZER(quantize_sf_to_u8, std::uint8_t, float, kRecip, kOffset, static_cast<std::uint32_t>(n))
    KXN_QUANTIZER(quantize_sf_to_u16, std::uint16_t, float, kRecip16, kOffset16, static_cast<std::uint32_t>(n))
    KXN_QUANTIZER(quantize_hf_to_u8, std::uint8_t, std::uint16_t, kRecip, kOffset, n)
    KXN_QUANTIZER(quantize_hf_to_u16, std::uint16_t, std::uint16_t, kRecip16, kOffset16, n)
#undef KXN_QUANTIZER
    // The tiled 16-bit quantizer's bit-pattern kernel, as the tiles call it.
    static const kxn::TileQuant16 tile = kxn::make_tile_quant16(1.0f / kRecip16, kOffset16, false);
    register_on_each_target(
        "BM_quantize_f_to_x16_bits",
        [](benchmark::State &s) {
            run_quantizer<std::uint16_t, float>(
                s, [](std::uint16_t *o, const float *i, std::size_t n) { kxn::quantize_f_to_x16_bits(o, i, n, tile); });
        },
        kSized);
    kSized(benchmark::RegisterBenchmark("BM_quantize_f_to_x16_bits_ref", [](benchmark::State &s) {
        run_quantizer<std::uint16_t, float>(s, [](std::uint16_t *o, const float *i, std::size_t n) {
            kxn::ref::quantize_f_to_x16_bits(o, i, n, tile);
        });
    }));
    // The fp16 casts' conversion (2 bytes in, 4 out), beside the engine's plain loop it replaces.
    const auto to_float = [](benchmark::State &s) {
        const auto n = static_cast<std::size_t>(s.range(0));
        QuantData &d = quant_data(n);
        for (auto _ : s) {
            kxn::convert_hf_to_f32(d.outf.data(), d.h.data(), n);
            benchmark::DoNotOptimize(d.outf.data());
        }
        per_element(s, n);
    };
    register_on_each_target("BM_convert_hf_to_f32", to_float, kSized);
    kSized(benchmark::RegisterBenchmark("BM_convert_fp16_to_float_loop", [](benchmark::State &s) {
        const auto n = static_cast<std::size_t>(s.range(0));
        QuantData &d = quant_data(n);
        for (auto _ : s) {
            kxn::convert_fp16_to_float(d.outf.data(), reinterpret_cast<const Float16 *>(d.h.data()), n);
            benchmark::DoNotOptimize(d.outf.data());
        }
        per_element(s, n);
    }));
    kSized(benchmark::RegisterBenchmark("BM_memcpy_f32_input", BM_memcpy_input<4>));
    kSized(benchmark::RegisterBenchmark("BM_memcpy_f16_input", BM_memcpy_input<2>));
    return true;
}();

void BM_dequantize_u8_f32(benchmark::State &s) {
    std::vector<std::uint8_t> in(kN);
    for (std::size_t i = 0; i < kN; ++i)
        in[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<float> out(kN);
    for (auto _ : s) {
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
    for (std::size_t i = 0; i < kN; ++i)
        in[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    for (auto _ : s) {
        kxn::dequantize_u16_to_hf(out.data(), in.data(), kN, 32768, 1.0f / 4096);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * kN);
}
void BM_memcpy_u16_bytes(benchmark::State &s) {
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
// Every kernel of the float copies' fused list on each dispatch target, beside its reference, over a
// 1x56x56x256 tensor: the inputs and quantization of XNNPACK's convert row of that size.
template <class O, auto F> void BM_fused(benchmark::State &s) {
    const float *in = quant_data(kN).f.data();
    std::vector<O> out(kN);
    for (auto _ : s) {
        if constexpr (std::is_invocable_v<decltype(F), O *, const float *, std::size_t, float, std::int32_t>)
            F(out.data(), in, kN, kRecip, kOffset);
        else
            F(out.data(), in, kN);
        benchmark::DoNotOptimize(out.data());
    }
    per_element(s, kN);
}

// The dequantize operator's per-execution work at n codes: before, the table and the kernel's check of its
// arithmetic against it, then the conversion; after, the conversion alone (the table and the check made
// when the graph is compiled).
constexpr std::size_t kDemoN = 16 * 16 * 32;
template <bool Prepared> void BM_dequantize_u8_f32_op(benchmark::State &s) {
    const auto n = static_cast<std::size_t>(s.range(0));
    std::vector<std::uint8_t> in(n);
    for (std::size_t i = 0; i < n; ++i)
        in[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<float> out(n);
    alignas(64) float prepared[256];
    kxn::dequant8_table_f(prepared, 128, 0.05f, false, kxn::Dequant8Rule::exact);
    if (!kxn::dequantize_u8_exact_f_agrees(128, 0.05f, prepared)) return s.SkipWithError("no arithmetic form");
    for (auto _ : s) {
        if (Prepared) {
            kxn::dequantize_u8_exact_f_agreed(out.data(), in.data(), n, 128, 0.05f);
        } else {
            alignas(64) float lut[256];
            kxn::dequant8_table_f(lut, 128, 0.05f, false, kxn::Dequant8Rule::exact);
            kxn::dequantize_u8_exact_f(out.data(), in.data(), n, 128, 0.05f, lut);
        }
        benchmark::DoNotOptimize(out.data());
    }
    s.SetItemsProcessed(std::int64_t(s.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_dequantize_u8_f32_op<false>)->Name("BM_dequantize_u8_f32_op/table_per_call")->Arg(kDemoN)->Arg(kN);
BENCHMARK(BM_dequantize_u8_f32_op<true>)->Name("BM_dequantize_u8_f32_op/table_prepared")->Arg(kDemoN)->Arg(kN);

BENCHMARK(BM_dequantize_u8_f32);
BENCHMARK(BM_dequantize_u8_f32_lut);
BENCHMARK(BM_dequantize_u16_f16);
BENCHMARK(BM_memcpy_u16_bytes);
BENCHMARK(BM_memcpy_f32_bytes);
BENCHMARK(BM_memcpy_u8_bytes);
[[maybe_unused]] const bool fused_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *) {};
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_" #name, BM_fused<KXN_KERNEL_OUT types, kxn::name>, plain);                            \
    benchmark::RegisterBenchmark("BM_" #name "_ref", BM_fused<KXN_KERNEL_OUT types, kxn::ref::name>);
#include "quant/fma_quantize_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's converts at the same sizes: float to 8-bit codes with the same quantization, and, having no
// quantizer from fp16 or to 16 bits, its fp16-to-float and float-to-fp16 converts as the nearest.
template <class Create, class Setup> void run_xnn_convert(benchmark::State &s, Create create, Setup setup) {
    xnn_initialize(nullptr);
    const auto n = static_cast<std::size_t>(s.range(0));
    xnn_operator_t op = nullptr;
    if (create(&op) != xnn_status_success || setup(op, n, quant_data(n)) != xnn_status_success) {
        s.SkipWithError("XNNPACK refused the convert");
        return;
    }
    for (auto _ : s) {
        xnn_run_operator(op, nullptr);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    per_element(s, n);
}
void BM_xnnpack_convert_f32_qu8(benchmark::State &s) {
    run_xnn_convert(
        s,
        [](xnn_operator_t *op) {
            return xnn_create_convert_nc_f32_qu8(1, 1, 1, 1.0f / kRecip, kOffset, 0, 255, 0, op);
        },
        [](xnn_operator_t op, std::size_t n, QuantData &d) {
            return xnn_setup_convert_nc_f32_qu8(op, n, d.f.data(), d.out8.data(), nullptr);
        });
}
void BM_xnnpack_convert_f16_f32(benchmark::State &s) {
    run_xnn_convert(
        s, [](xnn_operator_t *op) { return xnn_create_convert_nc_f16_f32(1, 1, 1, 0, op); },
        [](xnn_operator_t op, std::size_t n, QuantData &d) {
            return xnn_setup_convert_nc_f16_f32(op, n, d.h.data(), d.outf.data(), nullptr);
        });
}
void BM_xnnpack_convert_f32_f16(benchmark::State &s) {
    run_xnn_convert(
        s, [](xnn_operator_t *op) { return xnn_create_convert_nc_f32_f16(1, 1, 1, 0, op); },
        [](xnn_operator_t op, std::size_t n, QuantData &d) {
            return xnn_setup_convert_nc_f32_f16(op, n, d.f.data(), d.out16.data(), nullptr);
        });
}
void BM_xnnpack_dequantize_qu8_f32(benchmark::State &s) {
    xnn_initialize(nullptr);
    const auto n = static_cast<std::size_t>(s.range(0));
    std::vector<std::uint8_t> in(n + 16, 7);
    std::vector<float> out(n);
    xnn_operator_t op = nullptr;
    xnn_create_convert_nc_qu8_f32(1, 1, 1, 0.05f, 128, 0, &op);
    xnn_setup_convert_nc_qu8_f32(op, n, in.data(), out.data(), nullptr);
    for (auto _ : s) {
        xnn_run_operator(op, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    xnn_delete_operator(op);
    s.SetItemsProcessed(std::int64_t(s.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_xnnpack_convert_f32_qu8)->Apply(kSized);
BENCHMARK(BM_xnnpack_convert_f16_f32)->Apply(kSized);
BENCHMARK(BM_xnnpack_convert_f32_f16)->Apply(kSized);
BENCHMARK(BM_xnnpack_dequantize_qu8_f32)->Arg(kN)->Arg(kDemoN);
#endif

// Every kernel of the quantize list (quant_kernels.inc) on each dispatch target beside its reference, over the
// sizes above; the memcpy rows above are their bandwidth bounds. "BM_listed_" names them apart from the
// quantizers registered one by one above, which the list repeats.
template <auto F> void BM_listed_quant(benchmark::State &s) {
    const auto n = static_cast<std::size_t>(s.range(0));
    QuantData &d = quant_data(n);
    static const kxn::TileQuant16 tile = kxn::make_tile_quant16(1.0f / kRecip16, kOffset16, false);
    const auto *codes = reinterpret_cast<const std::int16_t *>(d.h.data());
    const auto n32 = static_cast<std::uint32_t>(n);
    using Fn = decltype(F);
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    for (auto _ : s) {
        if constexpr (std::is_invocable_v<Fn, u8 *, float, std::int32_t, const float *, std::uint32_t>)
            F(d.out8.data(), kRecip, kOffset, d.f.data(), n32);
        else if constexpr (std::is_invocable_v<Fn, u16 *, float, std::int32_t, const float *, std::uint32_t>)
            F(d.out16.data(), kRecip16, kOffset16, d.f.data(), n32);
        else if constexpr (std::is_invocable_v<Fn, u8 *, float, std::int32_t, const u16 *, std::size_t>)
            F(d.out8.data(), kRecip, kOffset, d.h.data(), n);
        else if constexpr (std::is_invocable_v<Fn, u16 *, float, std::int32_t, const u16 *, std::size_t>)
            F(d.out16.data(), kRecip16, kOffset16, d.h.data(), n);
        else if constexpr (std::is_invocable_v<Fn, float *, const u16 *, std::size_t>)
            F(d.outf.data(), d.h.data(), n);
        else if constexpr (std::is_invocable_v<Fn, u16 *, const float *, std::size_t, const kxn::TileQuant16 &>)
            F(d.out16.data(), d.f.data(), n, tile);
        else if constexpr (std::is_invocable_v<Fn, float *, const u16 *, std::size_t, std::int32_t, float>)
            F(d.outf.data(), d.h.data(), n, kOffset16, 1.0f / kRecip16);
        else if constexpr (std::is_invocable_v<Fn, u16 *, const u16 *, std::size_t, std::int32_t, float>)
            F(d.out16.data(), d.h.data(), n, kOffset16, 1.0f / kRecip16);
        else
            F(d.out8.data(), codes, n, std::int16_t{0x2000}, 7u, kOffset);
        benchmark::ClobberMemory();
    }
    per_element(s, n);
}
[[maybe_unused]] const bool listed_registered = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target("BM_listed_" #name, BM_listed_quant<&kxn::name>, kSized);                                  \
    kSized(benchmark::RegisterBenchmark("BM_listed_" #name "_ref", BM_listed_quant<&kxn::ref::name>));
#define KXN_KERNEL_PART(...)
#include "quant/quant_kernels.inc"
#undef KXN_KERNEL_PART
#undef KXN_KERNEL
    return true;
}();

} // namespace

BENCHMARK_MAIN();
