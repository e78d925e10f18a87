// The requantize kernels on the dispatched target, beside their scalar references and a memcpy of the same
// bytes (the memory-bandwidth bound). Bytes are code bytes; the label names the target.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dispatch/dispatch.h"
#include "requant/requant.h"

namespace {

// Owns the source and destination buffers of one benchmark run and the tables of block pointers
// into them, so flat and block-table kernels work on the same kind of storage. All of it is set up
// before the timed loop starts.
struct Data {
    // The allocation sizes go through round() because std::aligned_alloc expects a size that is a
    // multiple of the alignment.
    explicit Data(std::size_t n)
        : n(n), src(static_cast<std::uint8_t *>(std::aligned_alloc(4096, round(n)))),
          dst(static_cast<std::uint8_t *>(std::aligned_alloc(4096, round(n)))) {
        // The fixed seed gives a kernel and its reference the same input bytes at a given size.
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < n; ++i)
            src[i] = static_cast<std::uint8_t>(rng());
        // Writing the whole destination here touches its pages before timing, so first-touch page
        // faults stay out of the loop.
        std::memset(dst, 0, round(n));
        // The division drops a partial block at the end, so every pointer in the tables has a full
        // block behind it.
        for (std::size_t b = 0; b < n / kxn::kRequantBlockBytes; ++b) {
            src_blocks.push_back(src + b * kxn::kRequantBlockBytes);
            dst_blocks.push_back(dst + b * kxn::kRequantBlockBytes);
        }
    }
    ~Data() {
        std::free(src);
        std::free(dst);
    }
    // A copy would free the same buffers twice, and its block tables would still point into the
    // original.
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    // Rounds up to whole 4096-byte units: 5000 becomes 9095 / 4096 = 2 units, or 8192, while 16384
    // stays 16384.
    static std::size_t round(std::size_t n) { return (n + 4095) / 4096 * 4096; }
    std::size_t n;
    std::uint8_t *src, *dst;
    std::vector<const std::uint8_t *> src_blocks;
    std::vector<std::uint8_t *> dst_blocks;
};

const kxn::RequantWords kWords = kxn::make_requant_words(0.3f, 17, 1.0f, 100);

// Counts n bytes once per iteration, not once for the read and again for the write. The target
// name is set only for dispatched kernels.
template <bool Dispatched> void label(benchmark::State &state, std::size_t n) {
    if (Dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

template <void (*F)(std::uint8_t *, const std::uint8_t *, std::uint32_t, std::uint32_t, std::uint32_t), bool D>
void BM_flat_u8(benchmark::State &state) {
    Data d(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        F(d.dst, d.src, static_cast<std::uint32_t>(d.n), kWords.scale, kWords.offset);
        // Makes the compiler treat the written memory as observed, so the stores cannot be dropped
        // or moved out of the iteration.
        benchmark::ClobberMemory();
    }
    label<D>(state, d.n);
}

template <void (*F)(std::uint16_t *, const std::uint16_t *, std::uint32_t, std::uint32_t, std::uint32_t), bool D>
void BM_flat_u16(benchmark::State &state) {
    Data d(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        F(reinterpret_cast<std::uint16_t *>(d.dst), reinterpret_cast<const std::uint16_t *>(d.src),
          static_cast<std::uint32_t>(d.n), kWords.scale, kWords.offset);
        benchmark::ClobberMemory();
    }
    label<D>(state, d.n);
}

template <void (*F)(std::uint8_t *const *, const std::uint8_t *const *, std::uint32_t, std::uint32_t, std::uint32_t),
          bool D>
void BM_crouton_u8(benchmark::State &state) {
    Data d(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The count passed is the number of blocks, not bytes; it covers all of d.n only when d.n
        // is a multiple of the block size.
        F(d.dst_blocks.data(), d.src_blocks.data(), static_cast<std::uint32_t>(d.src_blocks.size()), kWords.scale,
          kWords.offset);
        benchmark::ClobberMemory();
    }
    label<D>(state, d.n);
}

template <void (*F)(std::uint16_t *const *, const std::uint16_t *const *, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::int32_t),
          bool D>
void BM_crouton_u16(benchmark::State &state) {
    Data d(static_cast<std::size_t>(state.range(0)));
    // The pointer tables are reinterpreted once, outside the loop, so the cast is no part of the
    // measurement.
    auto *dst = reinterpret_cast<std::uint16_t *const *>(d.dst_blocks.data());
    auto *src = reinterpret_cast<const std::uint16_t *const *>(d.src_blocks.data());
    for (auto _ : state) {
        F(dst, src, static_cast<std::uint32_t>(d.src_blocks.size()), kWords.scale, kWords.offset, 1);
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
    // The sizes are 16384, 262144 and 16777216 bytes, all multiples of 4096, and each benchmark
    // reads its own through state.range(0).
    b->ArgNames({"bytes"})->Arg(16 << 10)->Arg(256 << 10)->Arg(16 << 20);
}

// The flag after each kernel must be true for the dispatched entry and false for its ref twin,
// since it decides whether the result carries the target's name.
BENCHMARK(BM_flat_u8<kxn::requantize_flat_u8, true>)->Name("BM_requantize_flat_u8")->Apply(sizes);
BENCHMARK(BM_flat_u8<kxn::ref::requantize_flat_u8, false>)->Name("BM_requantize_flat_u8_ref")->Apply(sizes);
BENCHMARK(BM_flat_u16<kxn::requantize_flat_u16, true>)->Name("BM_requantize_flat_u16")->Apply(sizes);
BENCHMARK(BM_flat_u16<kxn::ref::requantize_flat_u16, false>)->Name("BM_requantize_flat_u16_ref")->Apply(sizes);
BENCHMARK(BM_crouton_u8<kxn::requantize_crouton_u8, true>)->Name("BM_requantize_crouton_u8")->Apply(sizes);
BENCHMARK(BM_crouton_u8<kxn::ref::requantize_crouton_u8, false>)->Name("BM_requantize_crouton_u8_ref")->Apply(sizes);
BENCHMARK(BM_crouton_u16<kxn::requantize_crouton_u16, true>)->Name("BM_requantize_crouton_u16")->Apply(sizes);
BENCHMARK(BM_crouton_u16<kxn::ref::requantize_crouton_u16, false>)->Name("BM_requantize_crouton_u16_ref")->Apply(sizes);
BENCHMARK(BM_memcpy)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
