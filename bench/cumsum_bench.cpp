// Cumulative sums on a 1x56x56x256 tensor: the 8-bit crouton scan along width, the Int32 crouton scan along
// height and the fp16 flat scan along height, as the vector paths run them (single thread), beside their
// scalar references and a memcpy of the same bytes (one thread and split over the vector workers). XNNPACK
// has no cumulative sum. Rates are input bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_memcpy.h"
#include "cumsum/cumsum.h"
#include "kxn/float16.h"

namespace {

constexpr unsigned kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = std::size_t(kH) * kW * kD;

// Blocks of one batch of a crouton of element size e (block width 8 for bytes, 2 for words).
struct Blocks {
    std::vector<std::uint8_t> bytes;
    std::vector<void *> tab;
    kxn::CroutonView view{};
    std::uint32_t batch_blocks = 0;
    explicit Blocks(unsigned e) {
        const unsigned bw = e == 1 ? 8 : 2, hb = kH / 8, wb = (kW + bw - 1) / bw, db = kD / 32;
        batch_blocks = hb * wb * db;
        bytes.resize(std::size_t(batch_blocks) * 2048 + 128);
        std::mt19937 rng(3);
        for (auto &x : bytes)
            x = static_cast<std::uint8_t>(rng() & (e == 1 ? 0xFFu : 0x0Fu));
        const auto base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 127) & ~std::uintptr_t(127);
        for (std::size_t i = 0; i < batch_blocks; ++i)
            tab.push_back(reinterpret_cast<void *>(base + 2048 * i));
        view = {tab.data(), db, wb * db, kW, kH, kD};
    }
};

struct Case {
    Blocks in8{1}, out8{1}, in32{4}, out32{4};
    std::vector<std::uint16_t> half = std::vector<std::uint16_t>(kElems), half_out = std::vector<std::uint16_t>(kElems);
    kxn::CumsumQuant q{0.05f, 0.5f, 2.0f, 3, 10};
    Case() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto &x : half)
            x = Float16(u(rng)).bits;
    }
};
Case &the_case() {
    static Case c;
    return c;
}

template <bool Ref> void BM_ScanWidthU8(benchmark::State &state) {
    Case &c = the_case();
    const auto f = Ref ? kxn::ref::vexa_cumsum_u8_tiles : vexa_cumsum_u8_tiles;
    for (auto _ : state) {
        f(&c.out8.view, &c.in8.view, 1, c.out8.batch_blocks, c.in8.batch_blocks, 2, &c.q);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
}
BENCHMARK(BM_ScanWidthU8<false>)->Name("cumsum_w_u8_crouton/kernel")->UseRealTime();
BENCHMARK(BM_ScanWidthU8<true>)->Name("cumsum_w_u8_crouton/ref")->UseRealTime();

template <bool Ref> void BM_ScanHeightI32(benchmark::State &state) {
    Case &c = the_case();
    const auto f = Ref ? kxn::ref::vexa_cumsum_i32_blocks : vexa_cumsum_i32_blocks;
    for (auto _ : state) {
        f(&c.out32.view, &c.in32.view, 1, c.out32.batch_blocks, c.in32.batch_blocks, 1, &c.q);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(4 * kElems));
}
BENCHMARK(BM_ScanHeightI32<false>)->Name("cumsum_h_i32_crouton/kernel")->UseRealTime();
BENCHMARK(BM_ScanHeightI32<true>)->Name("cumsum_h_i32_crouton/ref")->UseRealTime();

template <bool Ref> void BM_ScanHeightF16(benchmark::State &state) {
    Case &c = the_case();
    const auto f = Ref ? kxn::ref::vexa_cumsum_f16_height : vexa_cumsum_f16_height;
    for (auto _ : state) {
        f(c.half_out.data(), c.half.data(), 1, kH, std::size_t(kW) * kD);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(2 * kElems));
}
BENCHMARK(BM_ScanHeightF16<false>)->Name("cumsum_h_f16/kernel")->UseRealTime();
BENCHMARK(BM_ScanHeightF16<true>)->Name("cumsum_h_f16/ref")->UseRealTime();

// Copies of the 8-bit, 16-bit and 32-bit inputs' bytes (in and out), one thread or split.
void BM_Memcpy(benchmark::State &state) {
    const std::size_t bytes = std::size_t(state.range(1)) * kElems;
    bench_memcpy_bound(state, 2 * bytes, state.range(0) != 0);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Name("memcpy_input")->ArgsProduct({{0, 1}, {1, 2, 4}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
