// The logical and select kernels on a 1x256x56x56 activation of 8-bit codes (16-bit values for the
// crouton-row select), single thread, beside a memcpy of the same output bytes. Rates are elements per
// second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "codesel/codesel.h"

namespace {

// Times kernels over buffers that are filled before the loop, so allocation and random generation
// stay out of the measurement. Fixed seeds give the same inputs on every run, and the first
// operand uses seed 1 throughout. Each timed pass covers the whole activation and ends in a memory
// clobber; finish then turns the iteration count into a rate.
constexpr std::size_t kElems = std::size_t(1) * 56 * 56 * 256;

struct Buffer {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to
    // whole 4096-byte pages.
    explicit Buffer(std::size_t bytes, std::uint32_t seed)
        : p(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
        std::mt19937 rng(seed);
        // About a third of the bytes are forced to zero; plain random bytes would be zero only
        // once in 256, leaving conditions almost constantly true.
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
    }
    ~Buffer() { std::free(p); }
    // The destructor frees p, so a copy would free it twice.
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    std::uint8_t *p;
};

void finish(benchmark::State &state) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
}

void BM_Memcpy(benchmark::State &state) {
    Buffer a(kElems, 1), o(kElems, 2);
    for (auto _ : state) {
        std::memcpy(o.p, a.p, kElems);
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_Memcpy);

void BM_LogicalNot(benchmark::State &state) {
    Buffer a(kElems, 1), o(kElems, 2);
    for (auto _ : state) {
        logical_not_u8_kernel(o.p, a.p, kElems, 3, 7);
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_LogicalNot);

void BM_LogicalXor(benchmark::State &state) {
    Buffer a(kElems, 1), b(kElems, 3), o(kElems, 2);
    const std::int32_t za = 0, zb = 128;
    for (auto _ : state) {
        // The length goes in as 802816 / 128 = 6272 groups, not as an element count.
        logical_xor_u8_kernel(o.p, a.p, b.p, kElems / 128, &za, &zb);
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_LogicalXor);

void BM_SelectU8(benchmark::State &state) {
    Buffer c(kElems, 4), a(kElems, 1), b(kElems, 3), o(kElems, 2);
    for (auto _ : state) {
        select_u8_kernel(o.p, c.p, a.p, b.p, kElems);
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_SelectU8);

// One 8-bit condition row drives one 16-bit row: 128 elements per call.
void BM_SelectU16Rows(benchmark::State &state) {
    Buffer c(kElems, 4), a(2 * kElems, 1), b(2 * kElems, 3), o(2 * kElems, 2);
    auto *a16 = reinterpret_cast<const std::uint16_t *>(a.p), *b16 = reinterpret_cast<const std::uint16_t *>(b.p);
    auto *o16 = reinterpret_cast<std::uint16_t *>(o.p);
    for (auto _ : state) {
        // Offsets count elements: row 1 starts 128 bytes into the condition but 256 bytes into the
        // 16-bit buffers.
        for (std::size_t r = 0; r < kElems / 128; ++r)
            select_u16_row_kernel(o16 + 128 * r, c.p + 128 * r, a16 + 128 * r, b16 + 128 * r);
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_SelectU16Rows);

} // namespace

BENCHMARK_MAIN();
