// The fp32 first-layer gathers and the fp32-to-fp16 crouton rows over a 224 x 224 x 3 image, on each kernel
// target beside the scalar reference and a memcpy of the bytes each reads and writes:
//   im2col_3x3x3_s2/...   the 3 x 3 stride-2 gather into 111 x 111 cells of 32 halves (27 used)
//   crouton_rows/...      the image into 224 x 224 cells of 32 halves (3 used)
// and, where XNNPACK is installed, its f32 convolution of the first layer (3 x 3, stride 2, 3 -> 32 channels,
// valid) on one thread, of which the gather is the first step.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "bench_memcpy.h"
#include "bench_targets.h"
#include "crouton/crouton.h"
#include "im2colcast/im2colcast.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

constexpr std::uint32_t kIn = 224, kDepth = 3, kOut = (kIn - 3) / 2 + 1;

const std::vector<float> &image() {
    static const std::vector<float> v = [] {
        std::mt19937 g(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> x(std::size_t{kIn} * kIn * kDepth);
        for (float &f : x)
            f = u(g);
        return x;
    }();
    return v;
}

// A crouton of 16-bit blocks for h x w cells of one depth block.
struct Blocks {
    std::vector<std::uint16_t> storage;
    std::vector<void *> table;
    kxn::crouton_desc desc{};
    Blocks(std::uint32_t h, std::uint32_t w) {
        const std::uint32_t br = (h + 7) / 8, bc = (w + 3) / 4;
        storage.assign(std::size_t{br} * bc * 1024, 0);
        for (std::uint32_t k = 0; k < br * bc; ++k)
            table.push_back(storage.data() + std::size_t{k} * 1024);
        desc = {table.data(), 1, bc, w, h, 32};
    }
};

void BM_Im2col(benchmark::State &state, bool ref) {
    Blocks out(kOut, kOut);
    const auto f = ref ? kxn::ref::im2col_cast_3x3x3_stride2 : im2col_cast_3x3x3_stride2;
    for (auto _ : state) {
        f(&out.desc, image().data(), kIn * kDepth, kIn);
        benchmark::ClobberMemory();
    }
}
constexpr std::size_t kIm2colBytes = std::size_t{kIn} * kIn * kDepth * 4 + std::size_t{kOut} * kOut * 64;

void BM_Rows(benchmark::State &state, bool ref) {
    Blocks out(kIn, kIn);
    const auto f = ref ? kxn::ref::cast_fp32_to_fp16_crouton_rows_vexa : cast_fp32_to_fp16_crouton_rows_vexa;
    for (auto _ : state) {
        f(&out.desc, image().data(), kIn, kIn, kDepth);
        benchmark::ClobberMemory();
    }
}
constexpr std::size_t kRowsBytes = std::size_t{kIn} * kIn * (kDepth * 4 + 64);

#ifdef NYRA_BENCH_XNNPACK
void BM_XnnFirstLayer(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<float> w(32 * 27, 0.01f), bias(32, 0.0f), out(std::size_t{kOut} * kOut * 32);
    const float inf = std::numeric_limits<float>::infinity();
    xnn_operator_t op = nullptr;
    xnn_status st = xnn_create_convolution2d_nhwc_f32(0, 0, 0, 0, 3, 3, 2, 2, 1, 1, 1, kDepth, 32, kDepth, 32, w.data(),
                                                      bias.data(), -inf, inf, 0, &op);
    XnnPool p(1);
    if (st == xnn_status_success)
        st = xnn_setup_convolution2d_nhwc_f32(op, 1, kIn, kIn, image().data(), out.data(), p.pool);
    if (st != xnn_status_success) {
        state.SkipWithError("xnn convolution setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, p.pool);
            benchmark::ClobberMemory();
        }
    }
    if (op != nullptr) xnn_delete_operator(op);
}
#endif

[[maybe_unused]] const bool registered = [] {
    const auto real_time = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
    register_on_each_target(
        "im2col_3x3x3_s2/kernel", [](benchmark::State &s) { BM_Im2col(s, false); }, real_time);
    benchmark::RegisterBenchmark("im2col_3x3x3_s2/ref", [](benchmark::State &s) { BM_Im2col(s, true); })->UseRealTime();
    benchmark::RegisterBenchmark("im2col_3x3x3_s2/memcpy", [](benchmark::State &s) {
        bench_memcpy_bound(s, kIm2colBytes, false);
    })->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
    benchmark::RegisterBenchmark("im2col_3x3x3_s2/xnnpack_conv", BM_XnnFirstLayer)->UseRealTime();
#endif
    register_on_each_target(
        "crouton_rows/kernel", [](benchmark::State &s) { BM_Rows(s, false); }, real_time);
    benchmark::RegisterBenchmark("crouton_rows/ref", [](benchmark::State &s) { BM_Rows(s, true); })->UseRealTime();
    benchmark::RegisterBenchmark("crouton_rows/memcpy", [](benchmark::State &s) {
        bench_memcpy_bound(s, kRowsBytes, false);
    })->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
