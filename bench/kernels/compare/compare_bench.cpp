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
#include "ops/shared/unary16_walk.h"
#include "unary_16/unary_16.h"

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
// Each kernel of the list on each target, its reference and a memcpy of the bytes of one input, over whole
// tiles of each input of `bytes` bytes: a call per 2048-byte tile of 8- and 16-bit codes (scales that
// differ: the rescaled path), per pair of 64-word rows of 32-bit integers. A kernel is called by the names
// of its arguments in the list. Bytes are the bytes of one input.

#include <string_view>

#include "bench_list.h"

namespace {

// Every argument name of the list, for `bytes` bytes of each input of `element`-byte codes.
struct CompareArgs : ListArgs {
    CompareArgs(std::size_t bytes, std::size_t element, std::string_view name)
        : out(bytes, 3), a(bytes, 1), b(bytes, 2), rows(name == "compare_row_i32") {
        calls = bytes / (rows ? 512 : 2048);
        const kxn::compare::Multipliers m = kxn::compare::compare_multipliers(0.37f, 0.29f);
        m1 = m.m1, m2 = m.m2;
        o1 = element == 1 ? 128 : 32768, o2 = element == 1 ? 120 : 30000;
    }
    // Tile k, or row pair k: 128 words of each input into 128 bytes.
    void at(std::size_t k) {
        if (!rows) {
            out.at = a.at = b.at = 2048 * k;
            return;
        }
        out.at = 128 * k;
        a0 = static_cast<const std::int32_t *>(a) + 128 * k, a1 = a0 + 64;
        b0 = static_cast<const std::int32_t *>(b) + 128 * k, b1 = b0 + 64;
    }
    ListOperand out, a, b;
    bool rows;
    kxn::compare::Rel r = kxn::compare::Rel::lt;
    int count = 16;
    std::int32_t m1 = 0, o1 = 0, m2 = 0, o2 = 0;
    const std::int32_t *a0 = nullptr, *a1 = nullptr, *b0 = nullptr, *b1 = nullptr;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kxn::compare::, kxn::compare::ref::, name, types, args, CompareArgs)
#include "compare/compare_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_compare_input");
}();

} // namespace

BENCHMARK_MAIN();
