// Heap top-k with k = 100 over 64 rows of 8400 codes (detection scores before suppression): the 8-bit
// packed-key heap and the generic heap over the same codes, through the operators on one thread, beside a
// memcpy of the input bytes. No peer has a top-k: the ratios are reported, with no target.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "kxn/concrete_tensor.h"
#include "ops/topk/topk_ops.h"

namespace {

using Codes8 = ConcreteTensor<Tdefs::QuantUint8>;
using Ints = ConcreteTensor<Tdefs::Int32>;
constexpr unsigned kRows = 64, kDepth = 8400, kK = 100;

// Holds the operands that both heaps share, with the graph and allocator declared first so they
// outlive the tensors.
struct Case {
    Graph g;
    BenchAllocator alloc{g, 0x31};
    std::unique_ptr<Tensor> data, values, indices, k;
    Case() {
        const unsigned dd[4] = {1, 1, kRows, kDepth}, od[4] = {1, 1, kRows, kK}, kd[4] = {1, 1, 1, 1};
        // Data and values have the same scale and offset, so an output code means the same as the
        // input code it came from.
        data = bench_tensor(g, "QuantUint8", dd, 0.02f, 0, &alloc);
        values = bench_tensor(g, "QuantUint8", od, 0.02f, 0, &alloc);
        indices = bench_tensor(g, "Int32", od, 1.0f, 0, &alloc);
        k = bench_tensor(g, "Int32", kd, 1.0f, 0, &alloc);
        std::mt19937 rng(8);
        auto *p = static_cast<std::uint8_t *>(data->raw_data());
        // Fills 64 x 8400 = 537600 codes. With only 256 possible values per row of 8400, equal
        // scores are certain, so the heaps have to deal with ties.
        for (std::size_t i = 0; i < std::size_t(kRows) * kDepth; ++i)
            p[i] = static_cast<std::uint8_t>(rng());
        static_cast<std::int32_t *>(k->raw_data())[0] = kK;
    }
};
// Builds the case on the first call and reuses it, so both heaps see identical codes. The
// benchmarks call it before their loop, which keeps construction out of the timing.
Case &the_case() {
    static Case c;
    return c;
}
void finish(benchmark::State &state) {
    // Counts input bytes only, 537600 per iteration.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kRows * kDepth);
}
void BM_heap8(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // A nonzero status ends the benchmark with an error, so a failed call is never reported as
        // a fast one.
        if (kxn::ops::topk::topk_heap_packed<true, 24>(static_cast<Codes8 &>(*c.values),
                                                       static_cast<Ints &>(*c.indices), static_cast<Codes8 &>(*c.data),
                                                       static_cast<Ints &>(*c.k)) != 0)
            return state.SkipWithError("top-k failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_heap_generic(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // Takes data and values as plain Tensor references, where the packed version needs them
        // cast to their 8-bit type.
        if (kxn::ops::topk::topk_heap_impl<true>(*c.values, static_cast<Ints &>(*c.indices), *c.data,
                                                 static_cast<Ints &>(*c.k)) != 0)
            return state.SkipWithError("top-k failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_memcpy(benchmark::State &state) {
    // The input is counted twice, as read and written: 1075200 bytes. The small outputs are left
    // out.
    bench_memcpy_bound(state, 2 * std::size_t(kRows) * kDepth, false);
}
// The shared prefix groups the three results and lets one filter select them; rates use wall-clock
// time.
BENCHMARK(BM_heap8)->Name("topk_qu8_k100/heap_operator")->UseRealTime();
BENCHMARK(BM_heap_generic)->Name("topk_qu8_k100/generic_heap")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("topk_qu8_k100/memcpy_bound")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
