// The graph's input and output copies where the C library's copy is slow on this machine: 4 KiB to 256 KiB
// with the destination a few bytes past the source's offset within its 4 KiB page (glibc's memcpy takes a
// string move there that runs at about 3 GB/s). Each placement is measured for the input operator's copy
// of equal element types (the engine's vector copy), the flat output copy as the graph's DMA manager runs
// it, and plain memcpy of the same bytes and placement. Rates are bytes moved per second.
//
// Placements: both buffers at the same page offset ("same4k"), the destination 8 and 40 bytes ahead of the
// source's page offset ("ahead8", "ahead40"), and 2 KiB ahead ("skew2k").

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "kxn/graph.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"

namespace {

struct Placement {
    std::size_t dst_ahead;
    const char *name;
};
constexpr Placement kPlacements[] = {{0, "same4k"}, {8, "ahead8"}, {40, "ahead40"}, {2048, "skew2k"}};

std::size_t bytes_of(const benchmark::State &state) {
    return static_cast<std::size_t>(state.range(0));
}
const Placement &placement_of(benchmark::State &state) {
    const Placement &p = kPlacements[state.range(1)];
    state.SetLabel(p.name);
    return p;
}

// Graph input 0 (the caller's buffer) copied into a graph tensor of the same type, as *Input does.
void BM_InputCopy(benchmark::State &state) {
    const std::size_t n = bytes_of(state);
    const Placement &p = placement_of(state);
    const std::array<unsigned, 4> dims{1, 1, 1, static_cast<unsigned>(n / 4)};
    Graph g;
    BenchAllocator at_source(g, 0x5A), at_destination(g, 0x5A, p.dst_ahead);
    Graph::TensorPtr src(bench_tensor(g, "PlainFloat", dims, 1.0f, 0, &at_source).release());
    std::unique_ptr<Tensor> dst = bench_tensor(g, "PlainFloat", dims, 1.0f, 0, &at_destination);
    g.graph_inputs.push_back(std::move(src));
    time_input_copy(state, g, *dst);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

struct RawPair {
    RawPair(std::size_t n, std::size_t dst_ahead)
        : src_block(static_cast<unsigned char *>(std::aligned_alloc(4096, round(n))), &std::free),
          dst_block(static_cast<unsigned char *>(std::aligned_alloc(4096, round(n + dst_ahead))), &std::free) {
        if (src_block && dst_block) {
            std::memset(src_block.get(), 3, round(n));
            std::memset(dst_block.get(), 0, round(n + dst_ahead));
        }
        src = src_block.get();
        dst = dst_block.get() + dst_ahead;
    }
    static std::size_t round(std::size_t n) { return (n + 4095) / 4096 * 4096; }
    bool ok() const { return src_block && dst_block; }
    std::unique_ptr<unsigned char, decltype(&std::free)> src_block, dst_block;
    unsigned char *src = nullptr, *dst = nullptr;
};

// The flat output copy: one linear transfer queued on the graph's DMA manager and waited for.
void BM_OutputDma(benchmark::State &state) {
    const std::size_t n = bytes_of(state);
    RawPair b(n, placement_of(state).dst_ahead);
    if (!b.ok()) return state.SkipWithError("no memory");
    Graph g;
    for (auto _ : state) {
        g.dma.do_memcpy(b.dst, b.src, static_cast<std::uint32_t>(n), 0);
        if (!g.dma.wait_all()) return state.SkipWithError("DMA error");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

void BM_Memcpy(benchmark::State &state) {
    const std::size_t n = bytes_of(state);
    RawPair b(n, placement_of(state).dst_ahead);
    if (!b.ok()) return state.SkipWithError("no memory");
    for (auto _ : state) {
        std::memcpy(b.dst, b.src, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

// The three forms side by side for each size and placement, so that they run close together in time.
void BM_Copy(benchmark::State &state) {
    switch (state.range(2)) {
    case 0:
        return BM_InputCopy(state);
    case 1:
        return BM_OutputDma(state);
    default:
        return BM_Memcpy(state);
    }
}

void Args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes", "placement", "form"});
    for (std::int64_t p = 0; p < std::int64_t(std::size(kPlacements)); ++p)
        for (std::int64_t n : {4 << 10, 16 << 10, 64 << 10, 256 << 10})
            for (std::int64_t form : {0, 1, 2})
                b->Args({n, p, form});
}

// form 0: the input operator's copy, 1: the flat output copy by DMA, 2: memcpy.
BENCHMARK(BM_Copy)->Apply(Args);

} // namespace

BENCHMARK_MAIN();
