// Throughput of the float <-> half array conversions against a per-element loop over the packing
// algorithm and against a plain copy. Byte counters count bytes read plus bytes written.

#include "kxn/float16.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times bulk conversion in both directions between float and half, beside a loop that handles one
// element per step and a plain memcpy. Each benchmark builds its input from a fixed seed before
// the timed loop, so runs see the same data and setup is not timed. The loop then rewrites one
// preallocated destination, and set_counters turns the final iteration count into rates. The
// conversions report 6 bytes per element and the copy 8, so compare them by bytes rather than by
// items.
std::vector<float> make_floats(std::size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<float> dist(0.0f, 1000.0f);
    std::vector<float> v(n);
    for (auto &f : v)
        f = dist(rng);
    return v;
}

// Keeps the low 16 bits of each draw, so the input covers the whole encoding: both signs, zeros,
// subnormals, infinities and NaNs, not only ordinary numbers.
std::vector<Float16> make_halves(std::size_t n) {
    std::mt19937 rng(2);
    std::vector<Float16> v(n);
    for (auto &h : v)
        h = Float16::from_bits(static_cast<std::uint16_t>(rng()));
    return v;
}

// Widening from the decomposition, one element at a time.
float to_float_ref(std::uint16_t h) {
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    if ((h & 0x7C00) == 0x7C00) return std::bit_cast<float>((h & 0x8000u) << 16 | 0x7F800000u | (h & 0x3FFu));
    // Zero returns early with its sign kept: 0x8000 gives -0.0f.
    if ((h & 0x7FFF) == 0) return sign * 0.0f;
    const auto d = kxn::fp16::decompose(h);
    // The significand is an integer with 10 fraction bits, hence the -10: m = 1536 with e = 1
    // gives 1536 * 2^-9 = 3.0.
    return sign * std::ldexp(static_cast<float>(d.m), d.e - 10);
}

// Call it after the timed loop, when iterations() is final. Both totals span the whole run: 1024
// elements at 6 bytes add 6144 bytes per iteration.
void set_counters(benchmark::State &state, std::size_t n, std::size_t bytes_per_element) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n * bytes_per_element));
}

void BM_FloatToHalf_Array(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto src = make_floats(n);
    std::vector<Float16> dst(n);
    for (auto _ : state) {
        kxn::convert_float_to_fp16(dst.data(), src.data(), n);
        // Letting the pointer escape makes the clobber below count as a read of the array, so the
        // stores cannot be dropped.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, 6);
}

void BM_FloatToHalf_ScalarRef(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto src = make_floats(n);
    std::vector<Float16> dst(n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            dst[i].bits = kxn::fp16::from_float_bits_ref(std::bit_cast<std::uint32_t>(src[i]));
            // Forcing out each element keeps the compiler from merging the loop into vector code,
            // so this stays a per-element baseline.
            benchmark::DoNotOptimize(dst[i]);
        }
        benchmark::ClobberMemory();
    }
    set_counters(state, n, 6);
}

void BM_HalfToFloat_Array(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto src = make_halves(n);
    std::vector<float> dst(n);
    for (auto _ : state) {
        kxn::convert_fp16_to_float(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, 6);
}

void BM_HalfToFloat_ScalarRef(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto src = make_halves(n);
    std::vector<float> dst(n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            dst[i] = to_float_ref(src[i].bits);
            benchmark::DoNotOptimize(dst[i]);
        }
        benchmark::ClobberMemory();
    }
    set_counters(state, n, 6);
}

// Memory-bandwidth reference: a copy of the float array (4 bytes read and 4 written per element, where
// the conversions move 6).
void BM_CopyFloatArray(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto src = make_floats(n);
    std::vector<float> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, 8);
}

} // namespace

// The conversions touch 6 KiB, 384 KiB and 24 MiB per pass, the copy 8 KiB, 512 KiB and 32 MiB.
BENCHMARK(BM_FloatToHalf_Array)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
BENCHMARK(BM_FloatToHalf_ScalarRef)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
BENCHMARK(BM_HalfToFloat_Array)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
BENCHMARK(BM_HalfToFloat_ScalarRef)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
BENCHMARK(BM_CopyFloatArray)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);

BENCHMARK_MAIN();
