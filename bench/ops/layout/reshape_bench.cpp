// Layout moves of 8-bit activations of 1x56x56x256 and 1x56x56x48: crouton to flat (the reshape's path)
// and flat to crouton (the format conversion's path), through the operators' own routine, single thread and
// split by block rows over the environment's vector workers, beside the kernels' scalar references and the
// memory-bandwidth bound (a memcpy of the same bytes, on as many threads); and the flat storage copy of a
// reshape of a float tensor of the same bytes, beside memcpy and, where installed, XNNPACK's copy_nc_x32 on
// the same thread counts; and the general tensor copy between those layouts (below). Rates are bytes of
// the activation per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "crouton/crouton.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/tile_access.h"
#include "ops/shared/crouton_flat.h"
#include "vmem/vmem.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

using Flat8 = LayoutTensor<Tdefs::QuantUint8::layout>;
using Crouton8 = LayoutTensor<Tdefs::QUint8Crouton::layout>;

constexpr std::uint32_t kH = 56, kW = 56;
constexpr std::uint32_t kDepths[] = {256, 48};

std::size_t bytes_of(std::uint32_t d) {
    return std::size_t(kH) * kW * d;
}

void finish(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    state.SetLabel("1x56x56x" + std::to_string(bytes / (std::size_t(kH) * kW)));
}

// One flat and one crouton tensor of the same dims, their storage from the benchmark allocator.
struct Pair {
    explicit Pair(std::uint32_t depth) : d(depth), alloc(g, 0x5A) {
        const unsigned dims[4] = {1, kH, kW, d};
        flat_t = bench_tensor(g, "QuantUint8", dims, 1.0f, 0, &alloc);
        crouton_t = bench_tensor(g, "QUint8Crouton", dims, 1.0f, 0, &alloc);
        auto *p = static_cast<std::uint8_t *>(flat().storage);
        for (std::size_t i = 0; i < bytes_of(d); ++i)
            p[i] = static_cast<std::uint8_t>(i * 131 + 7);
        kxn::layout_ops::flat_to_crouton(crouton(), flat(), kxn::layout_ops::CroutonKernel::chosen, "bench");
    }
    Flat8 &flat() { return static_cast<Flat8 &>(*flat_t); }
    Crouton8 &crouton() { return static_cast<Crouton8 &>(*crouton_t); }
    // Block row hb of the image, for the split over workers and the references.
    kxn::crouton_desc band(std::uint32_t hb) {
        const kxn::crouton_desc all = kxn::layout_ops::batch_desc(crouton(), crouton().storage, kW, kH, d);
        kxn::crouton_desc b = all;
        b.blocktab += std::size_t(hb) * all.row_blocks;
        b.height = std::min(8u, kH - hb * 8);
        return b;
    }
    std::uint8_t *flat_row(std::uint32_t hb) { return static_cast<std::uint8_t *>(flat().storage) + hb * 8 * kW * d; }

    std::uint32_t d;
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Tensor> flat_t, crouton_t;
};
constexpr std::uint32_t kBands = (kH + 7) / 8;

enum class Way { op, ref, workers };

template <Way W> void BM_to_flat(benchmark::State &state) {
    Pair p(kDepths[state.range(0)]);
    const auto pitch = static_cast<std::int32_t>(kW * p.d);
    BenchSplit s;
    s.items = kBands;
    s.item = [&](unsigned hb) {
        const kxn::crouton_desc b = p.band(hb);
        convert_from_crouton_b(p.flat_row(hb), &b, 8, pitch);
    };
    for (auto _ : state) {
        if constexpr (W == Way::op) {
            kxn::layout_ops::crouton_to_flat(p.flat(), p.crouton(), true, kxn::layout_ops::FlatKernel::chosen, "bench");
        } else if constexpr (W == Way::ref) {
            const kxn::crouton_desc all = p.band(0);
            kxn::crouton_desc whole = all;
            whole.height = kH;
            kxn::ref::convert_from_crouton_b(p.flat().storage, &whole, 8, pitch);
        } else {
            s.run();
        }
        benchmark::ClobberMemory();
    }
    if (W == Way::workers) state.counters["workers"] = bench_workers();
    finish(state, bytes_of(p.d));
}

template <Way W> void BM_to_crouton(benchmark::State &state) {
    Pair p(kDepths[state.range(0)]);
    BenchSplit s;
    s.items = kBands;
    s.item = [&](unsigned hb) {
        const kxn::crouton_desc b = p.band(hb);
        convert_to_crouton_b(&b, 8, p.flat_row(hb));
    };
    for (auto _ : state) {
        if constexpr (W == Way::op) {
            kxn::layout_ops::flat_to_crouton(p.crouton(), p.flat(), kxn::layout_ops::CroutonKernel::chosen, "bench");
        } else if constexpr (W == Way::ref) {
            kxn::crouton_desc whole = p.band(0);
            whole.height = kH;
            kxn::ref::convert_to_crouton_b(&whole, 8, p.flat().storage);
        } else {
            s.run();
        }
        benchmark::ClobberMemory();
    }
    if (W == Way::workers) state.counters["workers"] = bench_workers();
    finish(state, bytes_of(p.d));
}

struct Buffer {
    explicit Buffer(std::size_t bytes)
        : p(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
        std::memset(p, 0x33, bytes);
    }
    ~Buffer() { std::free(p); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    std::uint8_t *p;
};

// The flat storage copy (vmemcpy_h of the whole storage), its reference, and memcpy; one thread or pieces.
enum class Copy { storage, ref, memcpy };
template <Copy C, bool Workers> void BM_flat_copy(benchmark::State &state) {
    const std::size_t n = bytes_of(kDepths[state.range(0)]);
    Buffer in(n), out(n);
    auto copy = [&](std::size_t at, std::size_t len) {
        if constexpr (C == Copy::storage)
            vmemcpy_h(out.p + at, in.p + at, static_cast<std::int32_t>(len));
        else if constexpr (C == Copy::ref)
            kxn::ref::vmemcpy_h(out.p + at, in.p + at, static_cast<std::int32_t>(len));
        else
            std::memcpy(out.p + at, in.p + at, len);
    };
    constexpr unsigned kPieces = 32;
    const std::size_t piece = (n + kPieces - 1) / kPieces;
    BenchSplit s;
    s.items = kPieces;
    s.item = [&](unsigned k) {
        const std::size_t at = k * piece;
        if (at < n) copy(at, std::min(piece, n - at));
    };
    for (auto _ : state) {
        if constexpr (Workers)
            s.run();
        else
            copy(0, n);
        benchmark::ClobberMemory();
    }
    if (Workers) state.counters["workers"] = bench_workers();
    finish(state, n);
}

// kxn::tensor_copy_4d, the copy of the element reshape and of the general no-ops, between two tensors of
// the activation's bytes: 8-bit croutons of the same dims (block by block), 8-bit croutons reshaped to
// 1x28x112xD (channel runs), crouton to flat and flat to flat, int32 croutons of the same bytes
// (1x56x56xD/4) reshaped; and, for reference, the element-by-element path through both interfaces that a
// change of quantization still takes (the path every same-type copy took before).
enum class Pairing { crouton_same, crouton_reshaped, crouton_to_flat, flat_to_flat, int32_reshaped, converting };
template <Pairing P> void BM_tensor_copy(benchmark::State &state) {
    const std::uint32_t d = kDepths[state.range(0)];
    Graph g;
    BenchAllocator alloc(g, 0x5A);
    const bool wide = P == Pairing::int32_reshaped;
    const char *from_type = P == Pairing::flat_to_flat ? "QuantUint8" : wide ? "Int32Crouton" : "QUint8Crouton";
    const char *to_type = P == Pairing::crouton_to_flat || P == Pairing::flat_to_flat ? "QuantUint8" : from_type;
    const std::uint32_t depth = wide ? d / 4 : d;
    const unsigned from_dims[4] = {1, kH, kW, depth};
    const bool reshaped = P == Pairing::crouton_reshaped || P == Pairing::int32_reshaped;
    const unsigned to_dims[4] = {1, reshaped ? kH / 2 : kH, reshaped ? kW * 2 : kW, depth};
    // A scale that differs in its last bit is another quantization: the copy converts every element.
    const float to_scale = P == Pairing::converting ? 1.0000001f : 1.0f;
    std::unique_ptr<Tensor> from = bench_tensor(g, from_type, from_dims, 1.0f, 0, &alloc);
    std::unique_ptr<Tensor> to = bench_tensor(g, to_type, to_dims, to_scale, 0, &alloc);
    for (auto _ : state) {
        kxn::tensor_copy_4d(*to, *from);
        benchmark::ClobberMemory();
    }
    finish(state, bytes_of(d));
}

BENCHMARK(BM_tensor_copy<Pairing::crouton_same>)->Name("BM_tensor_copy/crouton_u8_same_dims")->DenseRange(0, 1);
BENCHMARK(BM_tensor_copy<Pairing::crouton_reshaped>)->Name("BM_tensor_copy/crouton_u8_reshaped")->DenseRange(0, 1);
BENCHMARK(BM_tensor_copy<Pairing::crouton_to_flat>)->Name("BM_tensor_copy/crouton_u8_to_flat")->DenseRange(0, 1);
BENCHMARK(BM_tensor_copy<Pairing::flat_to_flat>)->Name("BM_tensor_copy/flat_u8")->DenseRange(0, 1);
BENCHMARK(BM_tensor_copy<Pairing::int32_reshaped>)->Name("BM_tensor_copy/crouton_i32_reshaped")->DenseRange(0, 1);
BENCHMARK(BM_tensor_copy<Pairing::converting>)->Name("BM_tensor_copy/converting_reference")->DenseRange(0, 1);

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's 32-bit copy of the same bytes: batch 56 x 56 of depth / 4 words.
void BM_xnnpack_copy(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::uint32_t d = kDepths[state.range(0)];
    const std::size_t n = bytes_of(d), threads = state.range(1) == 0 ? bench_workers() : 1;
    Buffer in(n), out(n);
    xnn_operator_t op = nullptr;
    if (xnn_create_copy_nc_x32(d / 4, d / 4, d / 4, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_copy_nc_x32 failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (xnn_setup_copy_nc_x32(op, std::size_t(kH) * kW, in.p, out.p, pool) != xnn_status_success)
        return state.SkipWithError("xnn_setup_copy_nc_x32 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    finish(state, n);
}
BENCHMARK(BM_xnnpack_copy)->Name("BM_reshape_flat_copy/xnnpack")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack_copy)->Name("BM_reshape_flat_copy/xnnpack_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
#endif

BENCHMARK(BM_to_flat<Way::op>)->Name("BM_crouton_to_flat_u8/op")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_to_flat<Way::workers>)->Name("BM_crouton_to_flat_u8/workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_to_flat<Way::ref>)->Name("BM_crouton_to_flat_u8/ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_to_crouton<Way::op>)->Name("BM_flat_to_crouton_u8/op")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_to_crouton<Way::workers>)->Name("BM_flat_to_crouton_u8/workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_to_crouton<Way::ref>)->Name("BM_flat_to_crouton_u8/ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_flat_copy<Copy::storage, false>)->Name("BM_reshape_flat_copy/op")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_flat_copy<Copy::storage, true>)->Name("BM_reshape_flat_copy/workers")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_flat_copy<Copy::ref, false>)->Name("BM_reshape_flat_copy/ref")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_flat_copy<Copy::memcpy, false>)->Name("BM_memcpy_bound")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_flat_copy<Copy::memcpy, true>)->Name("BM_memcpy_bound_workers")->DenseRange(0, 1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
