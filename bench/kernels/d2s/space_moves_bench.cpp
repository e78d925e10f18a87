// Depth-to-space and batch-to-space on 8-bit crouton blocks: 2x2 of a 1x28x28x256 tensor into 1x56x56x64
// as the batch-or-depth operator's depth mode runs it and as CRD runs it, and batch-to-space 2x2 of a
// 4x28x28x64 crouton, each through its kernel on one thread and banded over the vector workers, beside the
// scalar reference, a copy of the same bytes and XNNPACK's depth_to_space_nhwc_x32 on the same bytes (16
// 32-bit channels per output pixel: the same runs in DCR order).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench_memcpy.h"
#include "bench_workers.h"
#include "d2s/d2s.h"
#ifdef NYRA_BENCH_XNNPACK
#include <pthreadpool.h>
#include <xnnpack.h>
#endif

namespace {

using kxn::crouton_desc;

// One batch set of 8-bit blocks with its table.
struct Blocks {
    unsigned b, h, w, d;
    std::vector<unsigned char> bytes;
    std::vector<void *> tab;
    Blocks(unsigned b_, unsigned h_, unsigned w_, unsigned d_) : b(b_), h(h_), w(w_), d(d_) {
        const std::size_t n = std::size_t(b) * rows() * cols() * (d / 32);
        bytes.assign(n * 2048, 3);
        for (std::size_t k = 0; k < n; ++k)
            tab.push_back(bytes.data() + k * 2048);
    }
    unsigned rows() const { return (h + 7) / 8; }
    unsigned cols() const { return (w + 7) / 8; }
    std::uint32_t row_blocks() const { return cols() * (d / 32); }
    std::size_t batch_blocks() const { return std::size_t(rows()) * row_blocks(); }
    // Rows [8 * r0, 8 * r0 + h) of batch 0.
    crouton_desc band(unsigned r0, unsigned hh) const {
        return {tab.data() + std::size_t(r0) * row_blocks(), d / 32, row_blocks(), w, hh, d};
    }
};

enum class Form { x2s_depth, crd, b2s };

struct Shape {
    Blocks in, out;
    explicit Shape(Form f) : in(f == Form::b2s ? 4 : 1, 28, 28, f == Form::b2s ? 64 : 256), out(1, 56, 56, 64) {}
};

// One input block row (8 rows) gives two output block rows: bands of input block rows are independent.
void run_band(Form f, const Shape &s, unsigned j, bool reference) {
    const unsigned ih = std::min(8u, s.in.h - 8 * j);
    const crouton_desc i = s.in.band(j, ih);
    const crouton_desc o = s.out.band(2 * j, 2 * ih);
    if (f == Form::crd) {
        (reference ? kxn::ref::depth2space2x2_crd_b : depth2space2x2_crd_b)(&o, &i);
        return;
    }
    const std::uint32_t ps = f == Form::b2s ? std::uint32_t(s.in.batch_blocks()) : 64 / 32;
    (reference ? kxn::ref::batch2space2x2_b : batch2space2x2_b)(&o, &i, ps);
}

std::size_t moved_bytes() {
    return std::size_t(2) * 56 * 56 * 64;
}

template <Form F> void BM_kernel(benchmark::State &state) {
    const bool split = state.range(0) == 0, reference = state.range(1) != 0;
    Shape s(F);
    const unsigned bands = s.in.rows();
    BenchSplit sp;
    sp.items = bands;
    sp.item = [&](unsigned j) { run_band(F, s, j, reference); };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            for (unsigned j = 0; j < bands; ++j)
                run_band(F, s, j, reference);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved_bytes()));
    if (split) state.counters["workers"] = bench_workers();
}

void BM_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, moved_bytes(), state.range(0) == 0);
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved_bytes()));
}

#define KXN_SPACE(F, label)                                                                                            \
    BENCHMARK(BM_kernel<F>)->Name(label "/kernel")->Args({1, 0})->UseRealTime();                                       \
    BENCHMARK(BM_kernel<F>)->Name(label "/kernel_workers")->Args({0, 0})->UseRealTime();                               \
    BENCHMARK(BM_kernel<F>)->Name(label "/scalar_reference")->Args({1, 1})->UseRealTime();
KXN_SPACE(Form::x2s_depth, "BM_x2s_depth_2x2_u8_28x28x256")
KXN_SPACE(Form::crd, "BM_d2s_crd_2x2_u8_28x28x256")
KXN_SPACE(Form::b2s, "BM_b2s_2x2_u8_4x28x28x64")
BENCHMARK(BM_memcpy)->Name("BM_space_u8_56x56x64/memcpy")->Arg(1)->UseRealTime();
BENCHMARK(BM_memcpy)->Name("BM_space_u8_56x56x64/memcpy_workers")->Arg(0)->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0) == 0 ? bench_workers() : state.range(0));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint32_t> in(std::size_t(28) * 28 * 64, 3), out(std::size_t(56) * 56 * 16);
    xnn_operator_t op = nullptr;
    if (xnn_create_depth_to_space_nhwc_x32(16, 64, 16, 2, 0, &op) != xnn_status_success)
        return state.SkipWithError("XNNPACK create failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (xnn_setup_depth_to_space_nhwc_x32(op, 1, 28, 28, in.data(), out.data(), pool) != xnn_status_success)
        return state.SkipWithError("XNNPACK setup failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    state.SetBytesProcessed(std::int64_t(state.iterations() * moved_bytes()));
}
BENCHMARK(BM_xnnpack)->Name("BM_space_u8_56x56x64/xnnpack_d2s_x32")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack)->Name("BM_space_u8_56x56x64/xnnpack_d2s_x32_workers")->Arg(0)->UseRealTime();
#endif

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of input: CRD 2x2 of 8 rows of 128 channels, as many columns as the bytes hold (out_d 32). A kernel is
// called by the names of its arguments in the list. Bytes are input bytes.

#include "bench_list.h"

namespace {

// Every argument name of the list, for `bytes` bytes of input.
struct D2sArgs : ListArgs {
    D2sArgs(std::size_t bytes, std::size_t, std::string_view) : in_blocks(bytes, 1), out_blocks(bytes, 2) {
        const auto cols = static_cast<std::uint32_t>(bytes / 8192); // input block columns of 4 depth blocks
        in_region = {in_blocks.blocks.data(), 4, 4 * cols, 8 * cols, 8, 128};
        out_region = {out_blocks.blocks.data(), 1, 2 * cols, 16 * cols, 16, 32};
    }
    ListOperand in_blocks, out_blocks;
    kxn::crouton_desc in_region{}, out_region{};
    const kxn::crouton_desc *in = &in_region, *out = &out_region;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kxn::, kxn::ref::, name, types, args, D2sArgs)
#include "d2s/d2s_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_d2s_input");
}();

} // namespace

BENCHMARK_MAIN();
