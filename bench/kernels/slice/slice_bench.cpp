// Slices of a 1x56x56x256 8-bit tensor: the strided slice with strides (1, 2, 2, 1) and a depth crop to
// channels 0 .. 127 (1x28x28x128 out), and a contiguous slice of the same output bytes (a band of 7 rows),
// through the operators' window check and slice kernels, single thread and split by output rows over the
// environment's vector workers, beside the kernels' scalar references, the memory-bandwidth bound (a memcpy
// of the output's bytes, on as many threads) and, where installed, XNNPACK's copy_nc_x8 doing the depth
// crop (128 channels of 784 pixels at input stride 256, the same output bytes) on the same thread counts,
// with our kernel on that crop alone. Rates are output bytes per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "bench_copy.h"
#include "bench_targets.h"
#include "bench_workers.h"
#include "bench_xnn.h"
#include "slice/slice.h"

namespace {

using bench_copy::BM_memcpy;
using bench_copy::BM_memcpy_workers;
using bench_copy::Buffer;
using bench_copy::finish;
namespace ks = kxn::slice;

constexpr std::int32_t kH = 56, kW = 56, kD = 256, kOH = 28, kOW = 28, kOD = 128;
constexpr std::size_t kIn = std::size_t(kH) * kW * kD, kOut = std::size_t(kOH) * kOW * kOD;
constexpr std::int32_t kBandRows = static_cast<std::int32_t>(kOut / (std::size_t(kW) * kD)), kBandAt = 20;
static_assert(std::size_t(kBandRows) * kW * kD == kOut, "the band holds the strided slice's bytes");

// Output rows [h0, h0 + rows) of the strided slice: the same geometry with begin moved down by 2 h0.
ks::slice5d strided_rows(std::int32_t h0, std::int32_t rows) {
    return {{1, 1, rows, kOW, kOD}, {1, 1, kH, kW, kD}, {0, 0, 2 * h0, 0, 0}, {1, 1, 2, 2, 1}};
}

enum class Way { fast, ref, workers };

template <Way W> void BM_strided(benchmark::State &state) {
    Buffer in(kIn, 1), out(kOut, 2);
    constexpr std::int32_t kRows = 2;
    BenchSplit s;
    s.items = kOH / kRows;
    s.item = [&](unsigned k) {
        const ks::slice5d g = strided_rows(std::int32_t(k) * kRows, kRows);
        if (ks::stridedslice_window_fits(g))
            ks::stridedslice_copy_5d(out.p + std::size_t(k) * kRows * kOW * kOD, in.p, g);
    };
    const ks::slice5d all = strided_rows(0, kOH);
    for (auto _ : state) {
        if constexpr (W == Way::workers) {
            s.run();
        } else {
            if (!ks::stridedslice_window_fits(all)) return state.SkipWithError("window");
            if constexpr (W == Way::fast)
                ks::stridedslice_copy_5d(out.p, in.p, all);
            else
                ks::ref::stridedslice_copy_5d(out.p, in.p, all);
        }
        benchmark::ClobberMemory();
    }
    if (W == Way::workers) state.counters["workers"] = bench_workers();
    finish(state, kOut);
}

// The contiguous band: one run (a single batch); split into pieces of whole rows over the workers.
template <Way W> void BM_contig(benchmark::State &state) {
    Buffer in(kIn, 3), out(kOut, 4);
    const std::uint8_t *src = in.p + std::size_t(kBandAt) * kW * kD;
    constexpr std::size_t kRow = std::size_t(kW) * kD;
    BenchSplit s;
    s.items = kBandRows;
    s.item = [&](unsigned k) { ks::slice_batch_runs(out.p + k * kRow, src + k * kRow, 1, kRow, 0); };
    for (auto _ : state) {
        if constexpr (W == Way::workers)
            s.run();
        else if constexpr (W == Way::fast)
            ks::slice_batch_runs(out.p, src, 1, kOut, 0);
        else
            ks::ref::slice_batch_runs(out.p, src, 1, kOut, 0);
        benchmark::ClobberMemory();
    }
    if (W == Way::workers) state.counters["workers"] = bench_workers();
    finish(state, kOut);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack_crop(benchmark::State &state) {
    Buffer in(kIn, 1), out(kOut, 2);
    xnn_copy_nc_x8_bench(state, kOD, kD, kOD, std::size_t(kOH) * kOW, in.p, out.p, kOut);
}

BENCHMARK(BM_xnnpack_crop)->Name("BM_slice_u8/xnnpack_depth_crop")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack_crop)->Name("BM_slice_u8/xnnpack_depth_crop_workers")->Arg(0)->UseRealTime();
#endif

// The depth crop alone over the pixels XNNPACK's copy takes (784 consecutive ones), through the same kernel.
void BM_crop_pixels(benchmark::State &state) {
    Buffer in(kIn, 1), out(kOut, 2);
    const ks::slice5d g{{1, 1, 14, 56, 128}, {1, 1, kH, kW, kD}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
    for (auto _ : state) {
        ks::stridedslice_copy_5d(out.p, in.p, g);
        benchmark::ClobberMemory();
    }
    finish(state, kOut);
}
BENCHMARK(BM_crop_pixels)->Name("BM_slice_u8/strided_kernel_depth_crop_only")->UseRealTime();
BENCHMARK(BM_strided<Way::fast>)->Name("BM_slice_u8/strided")->UseRealTime();
BENCHMARK(BM_strided<Way::workers>)->Name("BM_slice_u8/strided_workers")->UseRealTime();
BENCHMARK(BM_strided<Way::ref>)->Name("BM_slice_u8/strided_ref")->UseRealTime();
BENCHMARK(BM_contig<Way::fast>)->Name("BM_slice_u8/contig")->UseRealTime();
BENCHMARK(BM_contig<Way::workers>)->Name("BM_slice_u8/contig_workers")->UseRealTime();
BENCHMARK(BM_contig<Way::ref>)->Name("BM_slice_u8/contig_ref")->UseRealTime();
BENCHMARK(BM_memcpy<kOut>)->Name("BM_slice_u8/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_workers<kOut>)->Name("BM_slice_u8/memcpy_bound_workers")->UseRealTime();

// Every kernel of the family's list on each dispatch target beside its reference, over the same output bytes
// (memcpy_bound above is their bound): each strided copy on the strided slice in its own element size (the
// depth crop counted in elements), the batch runs as the band's rows, one run per row.
template <auto F, class T> void BM_listed_slice(benchmark::State &state) {
    Buffer in(kIn, 3), out(kOut, 4);
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<decltype(F), T *, const T *, const ks::slice5d &>) {
            constexpr std::int32_t e = sizeof(T);
            const ks::slice5d g{{1, 1, kOH, kOW, kOD / e}, {1, 1, kH, kW, kD / e}, {0, 0, 0, 0, 0}, {1, 1, 2, 2, 1}};
            F(reinterpret_cast<T *>(out.p), reinterpret_cast<const T *>(in.p), g);
        } else {
            F(out.p, in.p + std::size_t(kBandAt) * kW * kD, std::size_t(kBandRows) * kW, kD, kD);
        }
        benchmark::ClobberMemory();
    }
    finish(state, kOut);
}
[[maybe_unused]] const bool listed_registered = [] {
    const auto real_time = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target(std::string("BM_listed_" #name "_") + std::to_string(8 * sizeof(KXN_KERNEL_OUT types)),    \
                            BM_listed_slice<static_cast<ret(*) params>(&ks::name), KXN_KERNEL_OUT types>, real_time);  \
    real_time(benchmark::RegisterBenchmark(                                                                            \
        (std::string("BM_listed_" #name "_") + std::to_string(8 * sizeof(KXN_KERNEL_OUT types)) + "_ref").c_str(),     \
        BM_listed_slice<static_cast<ret(*) params>(&ks::ref::name), KXN_KERNEL_OUT types>));
    using slice5d = ks::slice5d;
#include "slice/slice_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

} // namespace

BENCHMARK_MAIN();
