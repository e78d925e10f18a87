// The cast conversions over one 1x256x56x56 tensor on one thread: float to fp16 and back (the tensor
// library's loops the casts run) and every kernel of the cast list, each beside its scalar reference and a
// memcpy of the input bytes (the memory-bandwidth bound). Bytes are input bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>

#include "cast/cast.h"
#include "kxn/float16.h"
#include "quant/fma_quantize.h"

namespace {

constexpr std::size_t kElems = 1 * 256 * 56 * 56;

// Page-aligned buffers, so that the copy bound is not skewed by a destination just past its source.
struct Buffers {
    Buffers() : src(alloc()), dst(alloc()) {
        std::mt19937 rng(11);
        auto *i = static_cast<std::int32_t *>(src);
        for (std::size_t k = 0; k < kElems; ++k)
            i[k] = std::int32_t(rng()) >> (rng() % 24);
        std::memset(dst, 0, kElems * 4);
    }
    ~Buffers() {
        std::free(src);
        std::free(dst);
    }
    Buffers(const Buffers &) = delete;
    Buffers &operator=(const Buffers &) = delete;
    static void *alloc() { return std::aligned_alloc(4096, (kElems * 4 + 4095) / 4096 * 4096); }
    void as_floats() {
        auto *f = static_cast<float *>(src);
        std::mt19937 rng(12);
        for (std::size_t k = 0; k < kElems; ++k)
            f[k] = (static_cast<float>(rng() % 200001) / 100000.0f - 1.0f) * 300.0f;
    }
    void *src;
    void *dst;
};

template <typename F> void run(benchmark::State &state, std::size_t in_bytes, bool floats, F f) {
    Buffers b;
    if (floats) b.as_floats();
    for (auto _ : state) {
        f(b.dst, b.src);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems * in_bytes));
}

void BM_memcpy_f32(benchmark::State &s) {
    run(s, 4, false, [](void *d, const void *x) { std::memcpy(d, x, kElems * 4); });
}
void BM_memcpy_f16(benchmark::State &s) {
    run(s, 2, false, [](void *d, const void *x) { std::memcpy(d, x, kElems * 2); });
}
void BM_f32_to_f16(benchmark::State &s) {
    run(s, 4, true, [](void *d, const void *x) {
        kxn::convert_float_to_fp16(static_cast<Float16 *>(d), static_cast<const float *>(x), kElems);
    });
}
void BM_f32_to_f16_scalar(benchmark::State &s) {
    run(s, 4, true, [](void *d, const void *x) {
        auto *o = static_cast<std::uint16_t *>(d);
        const auto *i = static_cast<const std::uint32_t *>(x);
        for (std::size_t k = 0; k < kElems; ++k) {
            o[k] = kxn::fp16::from_float_bits_ref(i[k]);
            benchmark::DoNotOptimize(o[k]);
        }
    });
}
// The quantize family's dispatched packing (saturating beyond 65504), for comparison.
void BM_f32_to_f16_sat_dispatched(benchmark::State &s) {
    run(s, 4, true, [](void *d, const void *x) {
        kxn::convert_f32_to_f16_sat(static_cast<std::uint16_t *>(d), static_cast<const float *>(x), kElems);
    });
}
void BM_f16_to_f32(benchmark::State &s) {
    run(s, 2, false, [](void *d, const void *x) {
        kxn::convert_fp16_to_float(static_cast<float *>(d), static_cast<const Float16 *>(x), kElems);
    });
}
// Every kernel of the cast list and its reference, on as many elements as the buffers hold.
template <typename O, typename I, void (*F)(O *, const I *, std::size_t)> void BM_cast(benchmark::State &s) {
    constexpr std::size_t n = kElems * 4 / std::max(sizeof(O), sizeof(I));
    Buffers b;
    if (std::is_same_v<I, float>) b.as_floats();
    for (auto _ : s) {
        F(static_cast<O *>(b.dst), static_cast<const I *>(b.src), n);
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(std::int64_t(s.iterations()) * std::int64_t(n * sizeof(I)));
}

BENCHMARK(BM_memcpy_f32);
BENCHMARK(BM_memcpy_f16);
BENCHMARK(BM_f32_to_f16);
BENCHMARK(BM_f32_to_f16_scalar);
BENCHMARK(BM_f32_to_f16_sat_dispatched);
BENCHMARK(BM_f16_to_f32);
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    BENCHMARK(BM_cast<KXN_KERNEL_OUT types, KXN_KERNEL_IN types, kxn::name>)->Name("BM_" #name);                       \
    BENCHMARK(BM_cast<KXN_KERNEL_OUT types, KXN_KERNEL_IN types, kxn::ref::name>)->Name("BM_" #name "_scalar");
#include "cast/cast_kernels.inc"
#undef KXN_KERNEL

} // namespace

BENCHMARK_MAIN();
