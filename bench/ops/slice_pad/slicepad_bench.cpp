// Slice-and-pad of a 1x56x56x64 8-bit tensor: a border of 1 on height and width (flat through the windowed
// copy, and crouton block by block with the pattern fill) and a depth crop of 64 to 32 channels (flat), single
// thread and split by rows over the environment's vector workers, beside the copy's scalar reference, the
// memory-bandwidth bound (a memcpy of the output's bytes, on as many threads) and, where installed, XNNPACK's
// constant_pad_nd_x8 and copy_nc_x8 on the same shapes and thread counts. Rates are output bytes per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench_allocator.h"
#include "bench_copy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "ops/slice_pad/slicepad.h"
#include "vmem/window_copy.h"

#include "bench_xnn.h"

namespace {

using bench_copy::BM_memcpy;
using bench_copy::BM_memcpy_workers;
using bench_copy::Buffer;
using bench_copy::finish;

// Dimensions run in the order batch, height, width, depth, with the batch fixed at 1. The input is
// 56 * 56 * 64 = 200704 bytes.
constexpr std::uint32_t kH = 56, kW = 56, kD = 64, kCrop = 32;
constexpr std::size_t kIn = std::size_t(kH) * kW * kD;
// The border adds one row or column on each side, so the padded output holds 58 * 58 * 64 = 215296
// bytes. These totals size the buffers and are the byte counts that the rates are computed from.
constexpr std::size_t kPadded = std::size_t(kH + 2) * (kW + 2) * kD;
constexpr std::size_t kCropped = std::size_t(kH) * kW * kCrop;

// A flat window over output rows [h0, h0 + rows): the same window with begin moved down by h0.
struct FlatWindow {
    // Per dimension: border elements ahead of the data, first input index kept, and output size.
    std::uint32_t before[4], begin[4], out[4];
    // Writes rows output rows starting at row h0. A stretch can run alone because output row y
    // reads input row begin + y - before: with the pad window and h0 = 4, begin becomes 4 while
    // before stays 1, so the first row written takes input row 3.
    void run(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t h0, std::uint32_t rows, bool fast) const {
        const std::uint32_t b[4] = {begin[0], begin[1] + h0, begin[2], begin[3]};
        const std::uint32_t o[4] = {out[0], rows, out[2], out[3]};
        // Only dst is advanced to the stretch. src stays at the tensor's start because b already
        // carries the row shift, and moving both would count h0 twice.
        const kxn::slicepad_copy_params p{1, 0x80808080u, dst + std::size_t(h0) * out[2] * out[3], src, 1, kH, kW, kD};
        if (fast)
            kxn::slicepad_copy_flat(&p, before, b, o);
        else
            kxn::ref::slicepad_copy_flat(&p, before, b, o);
    }
    // The batch entry out[0] is left out of the product, which is right only while it is 1, as in
    // both windows below.
    std::size_t bytes() const { return std::size_t(out[1]) * out[2] * out[3]; }
};
// These windows are passed as reference template arguments, which need objects of static storage,
// so they cannot become locals.
constexpr FlatWindow kPad = {{0, 1, 1, 0}, {0, 0, 0, 0}, {1, kH + 2, kW + 2, kD}};
// Starting at channel 16 with 32 kept selects channels 16 to 47, so a pixel's copy skips 16 bytes
// on either side.
constexpr FlatWindow kDepthCrop = {{0, 0, 0, 0}, {0, 0, 0, 16}, {1, kH, kW, kCrop}};

template <const FlatWindow &Win, bool Fast> void BM_flat(benchmark::State &state) {
    Buffer in(kIn, 1), out(Win.bytes(), 2);
    for (auto _ : state) {
        Win.run(out.p, in.p, 0, Win.out[1], Fast);
        // Makes the compiler assume memory was read and changed, so the writes to out are kept in
        // each iteration.
        benchmark::ClobberMemory();
    }
    finish(state, Win.bytes());
}

template <const FlatWindow &Win> void BM_flat_workers(benchmark::State &state) {
    Buffer in(kIn, 1), out(Win.bytes(), 2);
    constexpr std::uint32_t kRows = 4;
    BenchSplit s;
    // Rounds up so that a short last stretch is still an item: 58 padded rows give 15 items, 56
    // cropped rows give 14.
    s.items = (Win.out[1] + kRows - 1) / kRows;
    s.item = [&](unsigned k) {
        const std::uint32_t h0 = k * kRows;
        // The last stretch is clipped to the rows left: in the padded case item 14 starts at row
        // 56 and takes 2. Stretches write disjoint rows, so the items need no locking.
        Win.run(out.p, in.p, h0, std::min(kRows, Win.out[1] - h0), true);
    };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, Win.bytes());
}

// The crouton form: 8-bit blocks, pattern fill, split by block rows.
struct CroutonCase {
    CroutonCase() : alloc(g, 0x5A) {
        const unsigned id[4] = {1, kH, kW, kD}, od[4] = {1, kH + 2, kW + 2, kD};
        in = bench_tensor(g, "QUint8Crouton", id, 1.0f, 0, &alloc);
        out = bench_tensor(g, "QUint8Crouton", od, 1.0f, 0, &alloc);
        auto &l = static_cast<LayoutTensor<Tdefs::QUint8Crouton::layout> &>(*in);
        // Fills whole 2048-byte blocks, any padding included, with bytes that differ from block to
        // block.
        for (unsigned k = 0; k < l.blocktab_len(); ++k)
            for (unsigned j = 0; j < 2048; ++j)
                static_cast<std::uint8_t *>(l.storage[k])[j] = static_cast<std::uint8_t>(k * 7 + j);
        std::memset(pattern, 0x80, sizeof pattern);
    }
    // Both arguments count block rows of eight output rows, not single rows.
    void run(std::uint32_t row0, std::uint32_t rows) {
        kxn::ops::slicepad_crouton_u8_rows(*out, *in, before, begin, pattern, row0, rows);
    }
    // The order of members matters: alloc is built from g, and the tensors come from alloc, so
    // they must be destroyed before it.
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Tensor> in, out;
    // The one-element shift takes output blocks off the input's block grid: output rows 8 to 15
    // read input rows 7 to 14, which lie in two block rows, and the same holds across columns.
    const std::uint32_t before[4] = {0, 1, 1, 0}, begin[4] = {0, 0, 0, 0};
    unsigned char pattern[128];
    // (56 + 2 + 7) / 8 = 8 block rows, the last holding only 2 real rows.
    static constexpr std::uint32_t kBlockRows = (kH + 2 + 7) / 8;
};

void BM_crouton(benchmark::State &state) {
    CroutonCase c;
    for (auto _ : state) {
        c.run(0, CroutonCase::kBlockRows);
        benchmark::ClobberMemory();
    }
    // Counts the 58x58 image's bytes, not the larger block storage, so the rate compares directly
    // with the flat one.
    finish(state, kPadded);
}

void BM_crouton_workers(benchmark::State &state) {
    CroutonCase c;
    BenchSplit s;
    s.items = CroutonCase::kBlockRows;
    s.item = [&](unsigned k) { c.run(k, 1); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, kPadded);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack_pad(benchmark::State &state) {
    // The library must be initialized before an operator is created.
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = xnn_threads(state);
    Buffer in(kIn, 1), out(kPadded, 2);
    const std::uint32_t fill = 0x80808080u;
    xnn_operator_t op = nullptr;
    if (xnn_create_constant_pad_nd_x8(&fill, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_constant_pad_nd_x8 failed");
    XnnPool p(threads);
    // Padding before and after is given separately here; 1 + 56 + 1 gives the 58 rows and columns
    // of the flat window.
    const std::size_t shape[4] = {1, kH, kW, kD}, pre[4] = {0, 1, 1, 0}, post[4] = {0, 1, 1, 0};
    if (xnn_setup_constant_pad_nd_x8(op, 4, shape, pre, post, in.p, out.p, p.pool) != xnn_status_success)
        return state.SkipWithError("xnn_setup_constant_pad_nd_x8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, p.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    // Without a pool the operator runs on the calling thread, so 1 is reported whatever was asked
    // for.
    state.counters["threads"] = static_cast<double>(p.pool != nullptr ? threads : 1);
    finish(state, kPadded);
}

void BM_xnnpack_crop(benchmark::State &state) {
    Buffer in(kIn, 1), out(kCropped, 2);
    // Treats each pixel as a row: 32 channels copied at an input stride of 64 and an output stride
    // of 32, over 56 * 56 pixels. The offset of 16 matches the start of kDepthCrop.
    xnn_copy_nc_x8_bench(state, kCrop, kD, kCrop, std::size_t(kH) * kW, in.p + 16, out.p, kCropped);
}

// Argument 1 is the single-thread run and 0 the one on the workers, the reverse of the softmax
// benchmark's convention.
BENCHMARK(BM_xnnpack_pad)->Name("BM_slicepad_pad1_u8/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack_pad)->Name("BM_slicepad_pad1_u8/xnnpack_workers")->Arg(0)->UseRealTime();
BENCHMARK(BM_xnnpack_crop)->Name("BM_slicepad_depth_crop_u8/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack_crop)->Name("BM_slicepad_depth_crop_u8/xnnpack_workers")->Arg(0)->UseRealTime();
#endif

// Wall-clock time is used because the calling thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_flat<kPad, true>)->Name("BM_slicepad_pad1_u8/flat")->UseRealTime();
BENCHMARK(BM_flat_workers<kPad>)->Name("BM_slicepad_pad1_u8/flat_workers")->UseRealTime();
BENCHMARK(BM_flat<kPad, false>)->Name("BM_slicepad_pad1_u8/flat_ref")->UseRealTime();
BENCHMARK(BM_crouton)->Name("BM_slicepad_pad1_u8/crouton")->UseRealTime();
BENCHMARK(BM_crouton_workers)->Name("BM_slicepad_pad1_u8/crouton_workers")->UseRealTime();
BENCHMARK(BM_memcpy<kPadded>)->Name("BM_slicepad_pad1_u8/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_workers<kPadded>)->Name("BM_slicepad_pad1_u8/memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_flat<kDepthCrop, true>)->Name("BM_slicepad_depth_crop_u8/flat")->UseRealTime();
BENCHMARK(BM_flat_workers<kDepthCrop>)->Name("BM_slicepad_depth_crop_u8/flat_workers")->UseRealTime();
BENCHMARK(BM_flat<kDepthCrop, false>)->Name("BM_slicepad_depth_crop_u8/flat_ref")->UseRealTime();
BENCHMARK(BM_memcpy<kCropped>)->Name("BM_slicepad_depth_crop_u8/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_workers<kCropped>)->Name("BM_slicepad_depth_crop_u8/memcpy_bound_workers")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
