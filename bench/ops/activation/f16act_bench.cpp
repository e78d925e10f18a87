// The half-precision activations on a 1x56x56x256 crouton tensor (784 blocks of 1024 halves): hard swish,
// gelu and sigmoid through the operators' implementations, single thread and split by block rows and columns
// through the environment's run_shares (the caller beside the vector workers); beside each the scalar
// reference kernels over the same blocks and the memory-bandwidth bound (a copy moving the same bytes, split
// the same way); hard swish also beside XNNPACK's f16 hard swish on the same element count and as many
// threads, where installed. Rates are elements per second.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "act_f16/act_f16.h"
#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/activation/fp16_act_ops.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

namespace a = kxn::f16act;
namespace o = kxn::f16act_ops;
using F16 = o::F16CroutonTensor;

constexpr unsigned kB = 1, kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = std::size_t(kB) * kH * kW * kD;
// The split over the workers: bands of 8 rows in halves of their block columns.
constexpr unsigned kParts = 2 * (kH / 8);
// Each element is read and written once, two bytes each way.
constexpr std::size_t kBytesMoved = 4 * kElems;

F16 *as_f16(std::unique_ptr<Tensor> p) {
    return static_cast<F16 *>(p.release());
}

// Input and output, and per part a pair of tensors over that part's blocks, as a run list split by rows
// and columns hands them to its workers. Inputs are halves of both signs from 2^-7 to 8.
struct Case {
    Case() : alloc(g, 0x5A) {
        const unsigned dims[4] = {kB, kH, kW, kD};
        in.reset(as_f16(bench_tensor(g, "F16Crouton", dims, 1.0f, 0, &alloc)));
        out.reset(as_f16(bench_tensor(g, "F16Crouton", dims, 1.0f, 0, &alloc)));
        std::mt19937 rng(17);
        for (unsigned k = 0; k < in->blocktab_len(); ++k)
            for (unsigned j = 0; j < 1024; ++j)
                static_cast<std::uint16_t *>(in->storage[k])[j] =
                    static_cast<std::uint16_t>((rng() & 0x8000u) | (0x2000u + rng() % 0x2800u));
        for (unsigned r = 0; r < kParts; ++r) {
            const CroutonPart p = crouton_half_band(kH, kW, kD, 4, r);
            Band b;
            b.in.reset(as_f16(bench_tensor(g, "F16Crouton", p.dims)));
            b.out.reset(as_f16(bench_tensor(g, "F16Crouton", p.dims)));
            b.in->storage = in->storage + p.first_block;
            b.out->storage = out->storage + p.first_block;
            bands.push_back(std::move(b));
        }
    }
    struct Band {
        std::unique_ptr<F16> in, out;
    };
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<F16> in, out;
    std::vector<Band> bands;
};

Case &the_case() {
    static Case c;
    return c;
}

enum class Which { hardswish, gelu, sigmoid };

// The operator over the whole tensor (band -1) or one part.
int run(Which w, int band) {
    Case &c = the_case();
    F16 &out = band < 0 ? *c.out : *c.bands[band].out;
    const F16 &in = band < 0 ? *c.in : *c.bands[band].in;
    switch (w) {
    case Which::hardswish:
        return o::hardswish_fp16(out, in);
    case Which::gelu:
        return o::fp16_gelu(out, in);
    case Which::sigmoid:
        return o::tanh_by_fp16_fast<F16, true>(out, in);
    }
    return -1;
}

void finish(benchmark::State &state, bool dispatched) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytesMoved));
}

template <Which W> void BM_op(benchmark::State &state) {
    if (run(W, -1) != 0) return state.SkipWithError("operator failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(W, -1));
        benchmark::ClobberMemory();
    }
    finish(state, true);
}

template <Which W> void BM_op_workers(benchmark::State &state) {
    for (unsigned r = 0; r < kParts; ++r)
        if (run(W, int(r)) != 0) return state.SkipWithError("operator failed");
    time_on_shares(state, kParts, [](unsigned r) { run(W, int(r)); });
    finish(state, true);
}

// The scalar references block by block.
template <Which W> void BM_ref(benchmark::State &state) {
    Case &c = the_case();
    const unsigned n = c.in->blocktab_len();
    for (auto _ : state) {
        for (unsigned k = 0; k < n; ++k) {
            auto *y = static_cast<std::uint16_t *>(c.out->storage[k]);
            const auto *x = static_cast<const std::uint16_t *>(c.in->storage[k]);
            switch (W) {
            case Which::hardswish:
                a::ref::hard_swish_fp16(y, x, 1024);
                break;
            case Which::gelu:
                a::ref::gelu_fp16(y, x, 1024);
                break;
            case Which::sigmoid:
                a::ref::sigmoid_fp16(y, x, 1024);
                break;
            }
        }
        benchmark::ClobberMemory();
    }
    finish(state, false);
}

void BM_bound(benchmark::State &state) {
    if (state.range(0) == 0)
        bench_memcpy_bound_shares(state, kBytesMoved, kParts);
    else
        bench_memcpy_bound(state, kBytesMoved, false);
    finish(state, false);
}

#ifdef NYRA_BENCH_XNNPACK
// range(0): 1 single thread, 0 as many threads as the operators' split runs on (the caller and the workers).
void BM_xnn_hardswish(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint16_t> x(kElems), y(kElems);
    std::mt19937 rng(17);
    for (auto &v : x)
        v = static_cast<std::uint16_t>((rng() & 0x8000u) | (0x2000u + rng() % 0x2800u));
    const std::size_t threads = state.range(0) == 0 ? bench_env().share_threads() : 1;
    xnn_operator_t op = nullptr;
    if (xnn_create_hardswish_nc_f16(kD, kD, kD, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_hardswish_nc_f16 failed");
    XnnPool p(threads);
    if (xnn_setup_hardswish_nc_f16(op, kElems / kD, x.data(), y.data(), p.pool) != xnn_status_success) {
        xnn_delete_operator(op);
        return state.SkipWithError("xnn_setup_hardswish_nc_f16 failed");
    }
    for (auto _ : state) {
        xnn_run_operator(op, p.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.counters["threads"] = static_cast<double>(p.pool != nullptr ? threads : 1);
    finish(state, false);
}
BENCHMARK(BM_xnn_hardswish)->Name("BM_hardswish_f16/xnnpack")->Arg(1)->Arg(0)->UseRealTime();
#endif

BENCHMARK(BM_op<Which::hardswish>)->Name("BM_hardswish_f16/op")->UseRealTime();
BENCHMARK(BM_op_workers<Which::hardswish>)->Name("BM_hardswish_f16/op_workers")->UseRealTime();
BENCHMARK(BM_ref<Which::hardswish>)->Name("BM_hardswish_f16/ref")->UseRealTime();
BENCHMARK(BM_op<Which::gelu>)->Name("BM_gelu_f16/op")->UseRealTime();
BENCHMARK(BM_op_workers<Which::gelu>)->Name("BM_gelu_f16/op_workers")->UseRealTime();
BENCHMARK(BM_ref<Which::gelu>)->Name("BM_gelu_f16/ref")->UseRealTime();
BENCHMARK(BM_op<Which::sigmoid>)->Name("BM_sigmoid_f16/op")->UseRealTime();
BENCHMARK(BM_op_workers<Which::sigmoid>)->Name("BM_sigmoid_f16/op_workers")->UseRealTime();
BENCHMARK(BM_ref<Which::sigmoid>)->Name("BM_sigmoid_f16/ref")->UseRealTime();
BENCHMARK(BM_bound)->Name("BM_f16act/memcpy_bound")->Arg(1)->Arg(0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
