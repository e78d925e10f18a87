// Copy throughput of the DMA managers on the host engine against plain memcpy, for linear copies from a
// cache-resident size up to one that needs the chained slow path, for 2-D copies, and the per-descriptor
// overhead of many small copies.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kxn/dma_manager.h"
#include "kxn/log.h"

namespace {

// Times copies between two equally sized heap buffers, by memcpy and by the DMA paths, with
// matching sizes so that results can be compared pair by pair. The buffers are allocated and
// filled before the timed loop, so their pages have already been written when measuring starts.
// The manager and ring benchmarks submit and then wait within the same pass, so the time runs from
// submission to completion and no pass starts on top of an unfinished copy. ClobberMemory makes
// the compiler treat the copied bytes as used.
struct Buffers {
    explicit Buffers(std::size_t n) : src(n, 0x5A), dst(n, 0) {}
    std::vector<unsigned char> src, dst;
};

// Sizes are 64 bytes, 4 KiB, 256 KiB, 4 MiB and 32 MiB; the largest, 33554432, still fits the
// 32-bit length the DMA benchmarks cast to.
void linear_args(benchmark::internal::Benchmark *b) {
    for (std::int64_t n : {std::int64_t(64), std::int64_t(4) << 10, std::int64_t(256) << 10, std::int64_t(4) << 20,
                           std::int64_t(32) << 20})
        b->Arg(n);
}

void BM_memcpy(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Buffers b(n);
    for (auto _ : state) {
        std::memcpy(b.dst.data(), b.src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_memcpy)->Apply(linear_args);

void BM_dma_manager_linear(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Buffers b(n);
    // Built once outside the loop, so its construction is not timed and its state carries over
    // from pass to pass.
    auto dma = std::make_unique<kxn::DMA_Manager>(nullptr);
    for (auto _ : state) {
        const kxn::DMA_Manager::dma_id id = dma->do_memcpy(b.dst.data(), b.src.data(), n, 0);
        benchmark::DoNotOptimize(dma->wait_for(id));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_dma_manager_linear)->Apply(linear_args);

void BM_overlapped_linear(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Buffers b(n);
    for (auto _ : state) {
        // Unlike the manager above, the ring is constructed and destroyed inside the timed loop,
        // so both costs count, which weighs most at 64 bytes.
        kxn::OverlappedDMABase ring;
        ring.memcpy_linear(b.dst.data(), b.src.data(), n);
        benchmark::DoNotOptimize(ring.wait_last());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_overlapped_linear)->Apply(linear_args);

void BM_deser_dma_copy(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Buffers b(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kxn::deser_dma_copy(b.dst.data(), b.src.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
// These sizes also occur in linear_args, so the results line up with the other linear benchmarks.
BENCHMARK(BM_deser_dma_copy)->Arg(4 << 10)->Arg(4 << 20)->Arg(32 << 20);

// 2-D: rows of width bytes out of a source twice as wide (a crop), against a memcpy loop over the rows.
void rows_args(benchmark::internal::Benchmark *b) {
    // The pairs copy 131072, 2097152 and 2097152 bytes. The last two move the same amount in 1024
    // and in 65536 rows, so the gap between them shows the cost per row.
    for (auto [width, rows] : {std::pair<int, int>{128, 1024}, {2048, 1024}, {32, 65536}})
        b->Args({width, rows});
}

void BM_memcpy_rows(benchmark::State &state) {
    const auto width = static_cast<std::size_t>(state.range(0));
    const auto rows = static_cast<std::size_t>(state.range(1));
    // Sized for the source, whose rows start 2 * width apart; the packed destination uses only the
    // first half. For 128 by 1024 both buffers have 262144 bytes, the last source row ends at
    // 262016 and the last destination row at 131072.
    Buffers b(2 * width * rows);
    for (auto _ : state) {
        for (std::size_t r = 0; r < rows; ++r)
            std::memcpy(&b.dst[r * width], &b.src[r * 2 * width], width);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0) * state.range(1));
}
BENCHMARK(BM_memcpy_rows)->Apply(rows_args);

void BM_dma_manager_2d(benchmark::State &state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto rows = static_cast<std::uint32_t>(state.range(1));
    Buffers b(2 * std::size_t(width) * rows);
    auto dma = std::make_unique<kxn::DMA_Manager>(nullptr);
    for (auto _ : state) {
        // The same crop as in the memcpy loop: destination rows are width apart, source rows 2 *
        // width.
        const auto id = dma->do_memcpy2d(b.dst.data(), b.src.data(), width, rows, width, 2 * width, 0);
        benchmark::DoNotOptimize(dma->wait_for(id));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0) * state.range(1));
}
BENCHMARK(BM_dma_manager_2d)->Apply(rows_args);

// Many small copies queued back to back, then one wait: the cost of taking, filling and linking a slot.
void BM_dma_manager_small_copies(benchmark::State &state) {
    constexpr std::uint32_t kCopies = 1024, kBytes = 64;
    Buffers b(kCopies * kBytes);
    auto dma = std::make_unique<kxn::DMA_Manager>(nullptr);
    for (auto _ : state) {
        // The returned ids are dropped because wait_all below covers the whole batch. The 1024
        // copies do not overlap and together fill the 65536-byte destination.
        for (std::uint32_t i = 0; i < kCopies; ++i)
            dma->do_memcpy(&b.dst[i * kBytes], &b.src[i * kBytes], kBytes, 0);
        benchmark::DoNotOptimize(dma->wait_all());
        benchmark::ClobberMemory();
    }
    // An item is one copy, so the item rate gives small copies per second.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCopies);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kCopies * kBytes);
}
BENCHMARK(BM_dma_manager_small_copies);

// Uses the same count and size as the queued version, so the difference in item rate is the DMA
// overhead per copy.
void BM_memcpy_small_copies(benchmark::State &state) {
    constexpr std::uint32_t kCopies = 1024, kBytes = 64;
    Buffers b(kCopies * kBytes);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kCopies; ++i)
            std::memcpy(&b.dst[i * kBytes], &b.src[i * kBytes], kBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCopies);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kCopies * kBytes);
}
BENCHMARK(BM_memcpy_small_copies);

} // namespace

BENCHMARK_MAIN();
