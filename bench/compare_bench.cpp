// The comparison tile kernels and a 16-bit unary kernel on a 1x256x56x56 activation, single thread, each
// beside its scalar reference and a memcpy of the same bytes (read and written per element): 8-bit Less
// with equal scales and with differing scales (the rescaled path), and the 16-bit cosine and absolute
// value, and the cosine as the operators run it on large tensors (a table of all results, then lookups):
// with the table made at every execution (as before) and kept by the thread for the parameters it was made
// for (as the operators now do). Rates are elements per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>

#include "compare/compare.h"
#include "ops/unary/unary16_walk.h"
#include "unary16/unary16.h"

namespace {

constexpr std::size_t kElems = std::size_t(1) * 56 * 56 * 256;
constexpr std::size_t kTile = 2048;

struct Buffer {
    explicit Buffer(std::size_t bytes, std::uint32_t seed)
        : size(bytes), p(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(rng());
    }
    ~Buffer() { std::free(p); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    template <class T> T *as() const { return reinterpret_cast<T *>(p); }
    std::size_t size;
    std::uint8_t *p;
};

void finish(benchmark::State &state, std::size_t bytes_moved) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes_moved));
}

using CompareFn = void (*)(kxn::compare::Rel, std::uint8_t *, const std::uint8_t *, const std::uint8_t *, int,
                           std::int32_t, std::int32_t, std::int32_t, std::int32_t);

// Whole 8-row tiles, one kernel call per tile, as the driver makes them.
void compare_u8(benchmark::State &state, CompareFn fn, bool scaled) {
    Buffer a(kElems, 1), b(kElems, 2), o(kElems, 3);
    const auto m = scaled ? kxn::compare::compare_multipliers(0.37f, 0.29f) : kxn::compare::Multipliers{1, 1};
    for (auto _ : state) {
        for (std::size_t t = 0; t < kElems; t += kTile)
            fn(kxn::compare::Rel::lt, o.p + t, a.p + t, b.p + t, 16, m.m1, 128, m.m2, 120);
        benchmark::ClobberMemory();
    }
    finish(state, 3 * kElems);
}
void BM_CompareLessU8(benchmark::State &s) {
    compare_u8(s, &kxn::compare::compare_tile_u8, false);
}
void BM_CompareLessU8_Ref(benchmark::State &s) {
    compare_u8(s, &kxn::compare::ref::compare_tile_u8, false);
}
void BM_CompareLessU8Scaled(benchmark::State &s) {
    compare_u8(s, &kxn::compare::compare_tile_u8, true);
}
void BM_CompareLessU8Scaled_Ref(benchmark::State &s) {
    compare_u8(s, &kxn::compare::ref::compare_tile_u8, true);
}
void BM_MemcpyCompareU8Bytes(benchmark::State &state) {
    Buffer src(3 * kElems, 4), dst(3 * kElems, 5);
    for (auto _ : state) {
        std::memcpy(dst.p, src.p, kElems);
        std::memcpy(dst.p + kElems, src.p + kElems, 2 * kElems);
        benchmark::ClobberMemory();
    }
    finish(state, 3 * kElems);
}

using CosFn = void (*)(std::uint16_t *, const std::uint16_t *, std::size_t, const kxn::unary16::CosSinParams &);
void cos_u16(benchmark::State &state, CosFn fn) {
    Buffer in(2 * kElems, 6), out(2 * kElems, 7);
    const auto p =
        kxn::unary16::cos_sin_params(false, float(std::numbers::pi / 32768), 32768, 1.0f / 16384, 32768, false);
    for (auto _ : state) {
        for (std::size_t t = 0; t < kElems; t += kTile / 2)
            fn(out.as<std::uint16_t>() + t, in.as<std::uint16_t>() + t, kTile / 2, p);
        benchmark::ClobberMemory();
    }
    finish(state, 4 * kElems);
}
void BM_CosU16(benchmark::State &s) {
    cos_u16(s, &kxn::unary16::cos_sin_u16);
}
void BM_CosU16_Ref(benchmark::State &s) {
    cos_u16(s, &kxn::unary16::ref::cos_sin_u16);
}
// The operators' path for large tensors: the table of all 65536 results, then one lookup per code.
void BM_CosU16_Table(benchmark::State &state) {
    Buffer in(2 * kElems, 6), out(2 * kElems, 7);
    const auto p =
        kxn::unary16::cos_sin_params(false, float(std::numbers::pi / 32768), 32768, 1.0f / 16384, 32768, false);
    std::uint16_t *table = kxn::unary16::table_buffer_u16();
    for (auto _ : state) {
        kxn::unary16::cos_sin_u16(table, kxn::unary16::all_codes_u16(), 65536, p);
        for (std::size_t t = 0; t < kElems; t += kTile / 2)
            kxn::unary16::map_u16(out.as<std::uint16_t>() + t, in.as<std::uint16_t>() + t, kTile / 2, table);
        benchmark::ClobberMemory();
    }
    finish(state, 4 * kElems);
}

// The same with the thread's table, made once for these parameters.
void BM_CosU16_TableKept(benchmark::State &state) {
    Buffer in(2 * kElems, 6), out(2 * kElems, 7);
    const auto p =
        kxn::unary16::cos_sin_params(false, float(std::numbers::pi / 32768), 32768, 1.0f / 16384, 32768, false);
    for (auto _ : state) {
        const std::uint16_t *table = kxn::ops::unary16_table(&kxn::unary16::cos_sin_u16, p);
        for (std::size_t t = 0; t < kElems; t += kTile / 2)
            kxn::unary16::map_u16(out.as<std::uint16_t>() + t, in.as<std::uint16_t>() + t, kTile / 2, table);
        benchmark::ClobberMemory();
    }
    finish(state, 4 * kElems);
}

using AbsFn = void (*)(std::uint16_t *, const std::uint16_t *, std::size_t, const kxn::unary16::AbsParams &);
void abs_u16(benchmark::State &state, AbsFn fn) {
    Buffer in(2 * kElems, 8), out(2 * kElems, 9);
    const auto p = kxn::unary16::abs_params(1.0f / 3000, 32768, 12000.0f, 30000);
    for (auto _ : state) {
        for (std::size_t t = 0; t < kElems; t += kTile / 2)
            fn(out.as<std::uint16_t>() + t, in.as<std::uint16_t>() + t, kTile / 2, p);
        benchmark::ClobberMemory();
    }
    finish(state, 4 * kElems);
}
void BM_AbsU16(benchmark::State &s) {
    abs_u16(s, &kxn::unary16::abs_u16);
}
void BM_AbsU16_Ref(benchmark::State &s) {
    abs_u16(s, &kxn::unary16::ref::abs_u16);
}
void BM_MemcpyUnaryU16Bytes(benchmark::State &state) {
    Buffer src(2 * kElems, 10), dst(2 * kElems, 11);
    for (auto _ : state) {
        std::memcpy(dst.p, src.p, 2 * kElems);
        benchmark::ClobberMemory();
    }
    finish(state, 4 * kElems);
}

BENCHMARK(BM_CompareLessU8);
BENCHMARK(BM_CompareLessU8_Ref);
BENCHMARK(BM_CompareLessU8Scaled);
BENCHMARK(BM_CompareLessU8Scaled_Ref);
BENCHMARK(BM_MemcpyCompareU8Bytes);
BENCHMARK(BM_CosU16);
BENCHMARK(BM_CosU16_Ref);
BENCHMARK(BM_CosU16_Table);
BENCHMARK(BM_CosU16_TableKept);
BENCHMARK(BM_AbsU16);
BENCHMARK(BM_AbsU16_Ref);
BENCHMARK(BM_MemcpyUnaryU16Bytes);

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the bytes of one input, over
// whole tiles of each input of `bytes` bytes: 2048-byte tiles of 8- and 16-bit codes, 128-word row pairs
// of 32-bit integers. Bytes are the bytes of one input.

#include <type_traits>

#include "bench_list.h"

namespace {

using kxn::compare::Rel;

template <auto F> void BM_listed_compare(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ListBytes a(n, 1), b(n, 2), o(n, 3);
    const kxn::compare::Multipliers m = kxn::compare::compare_multipliers(0.37f, 0.29f);
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<decltype(F), Rel, std::uint8_t *, const std::uint8_t *, const std::uint8_t *,
                                          int, std::int32_t, std::int32_t, std::int32_t, std::int32_t>) {
            for (std::size_t t = 0; t + 2048 <= n; t += 2048)
                F(Rel::lt, o.p + t, a.p + t, b.p + t, 16, m.m1, 128, m.m2, 120);
        } else if constexpr (std::is_invocable_v<decltype(F), Rel, std::uint8_t *, const std::uint16_t *,
                                                 const std::uint16_t *, int, std::int32_t, std::int32_t, std::int32_t,
                                                 std::int32_t>) {
            for (std::size_t t = 0; t + 2048 <= n; t += 2048)
                F(Rel::lt, o.p + t, reinterpret_cast<const std::uint16_t *>(a.p + t),
                  reinterpret_cast<const std::uint16_t *>(b.p + t), 16, m.m1, 32768, m.m2, 30000);
        } else {
            const auto *x = a.as<std::int32_t>(), *y = b.as<std::int32_t>();
            for (std::size_t w = 0; w + 128 <= n / 4; w += 128)
                F(Rel::lt, o.p + w, x + w, x + w + 64, y + w, y + w + 64);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_listed(#name, &BM_listed_compare<&kxn::compare::name>, &BM_listed_compare<&kxn::compare::ref::name>,      \
                    bench_list_sizes);
#include "compare/compare_kernels.inc"
#undef KXN_KERNEL
    bench_list_sizes(benchmark::RegisterBenchmark("BM_memcpy_compare_input", bench_list_memcpy));
    return true;
}();

} // namespace

BENCHMARK_MAIN();
