// Top-k over 64 rows of 8400 scores (detection scores before suppression), through the operators: the 8-bit
// packed-key heap and Top256 with k = 100, the 16-bit top-64 on the same rows as 16-bit codes, and the fp16
// work-tensor pipeline with k = 256 (the best 256 pairs of each row into a work tensor, then the slice of its
// results), on one thread and split by rows over the environment's vector workers. Beside them on the same rows
// and threads: the generic heap with k = 100 and a memcpy of the input bytes. No peer has a top-k: the ratios
// are reported, with no target.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "ops/topk/topk_ops.h"

namespace {

using Codes8 = ConcreteTensor<Tdefs::QuantUint8>;
using Codes16 = ConcreteTensor<Tdefs::QuantUint16>;
using Halves = ConcreteTensor<Tdefs::PlainFloat16>;
using Ints = ConcreteTensor<Tdefs::Int32>;
namespace tk = kxn::ops::topk;
constexpr unsigned kRows = 64, kDepth = 8400, kK = 100, kK16 = 64, kKf = 256, kWork = 8448; // 33 x 256

const std::vector<std::uint8_t> &codes() {
    static const std::vector<std::uint8_t> c = [] {
        std::vector<std::uint8_t> v(std::size_t(kRows) * kDepth);
        std::mt19937 rng(8);
        for (auto &x : v)
            x = static_cast<std::uint8_t>(rng());
        return v;
    }();
    return c;
}

// The operands of `rows` rows starting at row `first` of the scores.
struct Rows {
    Graph g;
    BenchAllocator alloc{g, 0x31};
    std::unique_ptr<Tensor> data, values, indices, k, data16, values16, indices16, fvalues, findices, work, k256, fout,
        fidx;
    Rows(unsigned rows, unsigned first) {
        const unsigned dd[4] = {1, 1, rows, kDepth}, od[4] = {1, 1, rows, kK}, o16[4] = {1, 1, rows, kK16},
                       kd[4] = {1, 1, 1, 1}, fd[4] = {1, 1, 1, kDepth}, wd[4] = {6, 1, 1, kWork},
                       fo[4] = {1, 1, 1, kKf};
        data = bench_tensor(g, "QuantUint8", dd, 0.02f, 0, &alloc);
        values = bench_tensor(g, "QuantUint8", od, 0.02f, 0, &alloc);
        indices = bench_tensor(g, "Int32", od, 1.0f, 0, &alloc);
        k = bench_tensor(g, "Int32", kd, 1.0f, 0, &alloc);
        data16 = bench_tensor(g, "QuantUint16", dd, 0.02f, 0, &alloc);
        values16 = bench_tensor(g, "QuantUint16", o16, 0.02f, 0, &alloc);
        indices16 = bench_tensor(g, "Int32", o16, 1.0f, 0, &alloc);
        // The fp16 pipeline runs one row per piece: the first row's values and positions.
        fvalues = bench_tensor(g, "PlainFloat16", fd, 1.0f, 0, &alloc);
        findices = bench_tensor(g, "QuantUint16", fd, 1.0f, 0, &alloc);
        work = bench_tensor(g, "PlainFloat16", wd, 1.0f, 0, &alloc);
        k256 = bench_tensor(g, "Int32", kd, 1.0f, 0, &alloc);
        fout = bench_tensor(g, "PlainFloat16", fo, 1.0f, 0, &alloc);
        fidx = bench_tensor(g, "Int32", fo, 1.0f, 0, &alloc);
        const std::uint8_t *src = codes().data() + std::size_t(first) * kDepth;
        auto *p8 = static_cast<std::uint8_t *>(data->raw_data());
        auto *p16 = static_cast<std::uint16_t *>(data16->raw_data());
        for (std::size_t i = 0; i < std::size_t(rows) * kDepth; ++i)
            p8[i] = src[i], p16[i] = static_cast<std::uint16_t>(src[i] * 257u);
        auto *fv = static_cast<Float16 *>(fvalues->raw_data());
        auto *fi = static_cast<std::uint16_t *>(findices->raw_data());
        for (unsigned d = 0; d < kDepth; ++d)
            fv[d] = Float16(float(src[d]) * 0.02f), fi[d] = static_cast<std::uint16_t>(d);
        static_cast<std::int32_t *>(k->raw_data())[0] = kK;
        static_cast<std::int32_t *>(k256->raw_data())[0] = kKf;
    }
    int heap8() {
        return tk::topk_heap_packed<true, 24>(static_cast<Codes8 &>(*values), static_cast<Ints &>(*indices),
                                              static_cast<Codes8 &>(*data), static_cast<Ints &>(*k));
    }
    int top256() {
        return tk::topk_planes<true, tk::Tile::top256>(static_cast<Codes8 &>(*values), static_cast<Ints &>(*indices),
                                                       static_cast<Codes8 &>(*data), static_cast<Ints &>(*k));
    }
    int generic() {
        return tk::topk_heap_impl<true>(*values, static_cast<Ints &>(*indices), *data, static_cast<Ints &>(*k));
    }
    int top64_16() {
        return tk::topk_16_k64<true>(static_cast<Codes16 &>(*values16), static_cast<Ints &>(*indices16),
                                     static_cast<Codes16 &>(*data16));
    }
    int fp16_pipeline() {
        const int s = tk::bitonic_topk_mk(static_cast<Halves &>(*work), static_cast<Halves &>(*fvalues),
                                          static_cast<Codes16 &>(*findices), *k256);
        return s != 0 ? s
                      : tk::bitonic_topk_mk_slice_int32(static_cast<Halves &>(*fout), static_cast<Ints &>(*fidx),
                                                        static_cast<Halves &>(*work), *k256);
    }
};

Rows &all_rows() {
    static Rows r(kRows, 0);
    return r;
}
std::vector<std::unique_ptr<Rows>> &each_row() {
    static std::vector<std::unique_ptr<Rows>> v = [] {
        std::vector<std::unique_ptr<Rows>> r;
        for (unsigned i = 0; i < kRows; ++i)
            r.push_back(std::make_unique<Rows>(1, i));
        return r;
    }();
    return v;
}

void finish(benchmark::State &state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kRows * kDepth);
}

// The 64 rows at once on this thread, or one row per item over the workers. The fp16 pipeline takes one row
// per call either way.
template <int (Rows::*Run)(), bool PerRow = false> void BM_topk(benchmark::State &state) {
    const bool split = state.range(0) != 0;
    auto &rows = each_row();
    if (split) {
        time_on_workers(state, kRows, [&rows](unsigned r) { benchmark::DoNotOptimize(((*rows[r]).*Run)()); });
    } else {
        for (auto _ : state) {
            if constexpr (PerRow) {
                for (auto &r : rows)
                    if (((*r).*Run)() != 0) return state.SkipWithError("top-k failed");
            } else if ((all_rows().*Run)() != 0) {
                return state.SkipWithError("top-k failed");
            }
            benchmark::ClobberMemory();
        }
    }
    finish(state);
}
void BM_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * std::size_t(kRows) * kDepth, state.range(0) != 0);
}

void threads(benchmark::internal::Benchmark *b) {
    b->ArgName("workers")->Arg(0)->Arg(1)->UseRealTime();
}
BENCHMARK(BM_topk<&Rows::heap8>)->Name("topk_qu8_k100/heap_operator")->Apply(threads);
BENCHMARK(BM_topk<&Rows::top256>)->Name("topk_qu8_k100/top256_operator")->Apply(threads);
BENCHMARK(BM_topk<&Rows::generic>)->Name("topk_qu8_k100/generic_heap")->Apply(threads);
BENCHMARK(BM_memcpy)->Name("topk_qu8_k100/memcpy_bound")->Apply(threads);
BENCHMARK(BM_topk<&Rows::top64_16>)->Name("topk_qu16_k64/operator")->Apply(threads);
BENCHMARK(BM_topk<&Rows::fp16_pipeline, true>)->Name("topk_fp16_k256/pipeline")->Apply(threads);

} // namespace

BENCHMARK_MAIN();
