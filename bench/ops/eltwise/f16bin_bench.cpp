// The fp16 binary kernels on two 1x56x56x256 tensors (784 crouton blocks): the block add and multiply
// single thread and split by blocks over the vector workers, the flat add, the scalar references, the
// memory-bandwidth bound (a copy moving as many bytes), and, where installed, XNNPACK's add_nd_f16 and
// multiply_nd_f16 on the same shapes, with a 1x1x1x256 second operand as well, on the same threads; and the
// operators' tile walk with that second operand.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "eltwise_f16/eltwise_f16.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/eltwise/fp16_binary_by_tile.h"

#ifdef NYRA_BENCH_XNNPACK
#include <pthreadpool.h>
#include <xnnpack.h>
#endif

namespace {

constexpr std::size_t kB = 1, kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = kB * kH * kW * kD;
constexpr unsigned kBlocks = static_cast<unsigned>(kElems / 1024);

struct Data {
    std::uint16_t *a, *b, *out;
    std::vector<void *> ta, tb, to;
    Data() {
        a = alloc();
        b = alloc();
        out = alloc();
        std::mt19937 rng(11);
        for (std::size_t i = 0; i < kElems; ++i) {
            a[i] = static_cast<std::uint16_t>((rng() & 0x8000) | (0x2000 + rng() % 0x3000));
            b[i] = static_cast<std::uint16_t>((rng() & 0x8000) | (0x2000 + rng() % 0x3000));
            out[i] = 0;
        }
        for (unsigned k = 0; k < kBlocks; ++k) {
            ta.push_back(a + k * 1024);
            tb.push_back(b + k * 1024);
            to.push_back(out + k * 1024);
        }
    }
    ~Data() {
        std::free(a);
        std::free(b);
        std::free(out);
    }
    static std::uint16_t *alloc() { return static_cast<std::uint16_t *>(std::aligned_alloc(4096, kElems * 2)); }
};

void finish(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::int64_t(kElems) * 6);
}

enum class K { add, mul };

template <K Kind, bool Fast> void BM_block(benchmark::State &state) {
    Data d;
    const bool split = state.range(0) == 0;
    BenchSplit sp;
    sp.items = 64;
    const unsigned per = (kBlocks + 63) / 64;
    sp.item = [&](unsigned k) {
        const unsigned first = k * per;
        if (first >= kBlocks) return;
        const unsigned n = std::min(per, kBlocks - first);
        if constexpr (Kind == K::add)
            kxn::f16bin::addsub_fp16_crouton(d.to.data() + first, d.ta.data() + first, d.tb.data() + first, n,
                                             kxn::f16bin::kSignAdd);
        else
            kxn::f16bin::mul_fp16_crouton(d.to.data() + first, d.ta.data() + first, d.tb.data() + first, int(n));
    };
    for (auto _ : state) {
        if (split) {
            sp.run();
        } else if constexpr (!Fast) {
            if constexpr (Kind == K::add)
                kxn::f16bin::ref::addsub_fp16_crouton(d.to.data(), d.ta.data(), d.tb.data(), kBlocks,
                                                      kxn::f16bin::kSignAdd);
            else
                kxn::f16bin::ref::mul_fp16_crouton(d.to.data(), d.ta.data(), d.tb.data(), int(kBlocks));
        } else {
            sp.item(0);
            for (unsigned k = 1; k < 64; ++k)
                sp.item(k);
        }
        benchmark::ClobberMemory();
    }
    finish(state);
    if (split) state.counters["workers"] = bench_workers();
}

template <K Kind> void BM_flat(benchmark::State &state) {
    Data d;
    for (auto _ : state) {
        if constexpr (Kind == K::add)
            kxn::f16bin::add_fp16_flat(d.out, d.a, d.b, kElems);
        else
            kxn::f16bin::mul_fp16_flat(d.out, d.a, d.b, kElems);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The operators' tile walk with a 1x1x1x256 second operand (broadcast word 2), on crouton tensors.
template <K Kind> void BM_tile_bcast(benchmark::State &state) {
    using F16 = ConcreteTensor<Tdefs::F16Crouton>;
    Graph g;
    BenchAllocator alloc(g, 0x3C);
    const unsigned da[4] = {unsigned(kB), unsigned(kH), unsigned(kW), unsigned(kD)}, db[4] = {1, 1, 1, unsigned(kD)},
                   dp[4] = {1, 1, 1, 1};
    auto a = bench_tensor(g, "F16Crouton", da, 1.0f, 0, &alloc), b = bench_tensor(g, "F16Crouton", db, 1.0f, 0, &alloc),
         out = bench_tensor(g, "F16Crouton", da, 1.0f, 0, &alloc),
         param = bench_tensor(g, "Int32", dp, 1.0f, 0, &alloc);
    const long origin[4] = {0, 0, 0, 0};
    kxn::InterfaceRef ir;
    if (void *w = param->element_addr(4, origin, &ir); w != nullptr && ir.entry != nullptr)
        ir.entry->write_float(ir.obj, w, 2.0f);
    const auto &A = static_cast<const F16 &>(*a), &B = static_cast<const F16 &>(*b);
    auto &O = static_cast<F16 &>(*out);
    const auto &P = static_cast<const kxn::fp16bin::Int32T &>(*param);
    for (auto _ : state) {
        const int r = Kind == K::add ? kxn::fp16bin::elementwise_addsub_by_tiles_fp16<F16, F16, F16, true>(O, A, B, P)
                                     : kxn::fp16bin::elementwise_mul_by_tiles_fp16<F16, F16, F16>(O, A, B, P);
        if (r != 0) return state.SkipWithError("tile walk refused");
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_bound(benchmark::State &state) {
    bench_memcpy_bound(state, kElems * 6, state.range(0) == 0);
    finish(state);
}

#ifdef NYRA_BENCH_XNNPACK
// range(0): 0 over the vector workers, 1 single thread; range(1): 1 for the 1x1x1x256 second operand.
template <K Kind> void BM_xnnpack(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = state.range(0) == 0 ? bench_workers() : 1;
    pthreadpool_t pool = threads > 1 ? pthreadpool_create(threads) : nullptr;
    Data d;
    const std::size_t shape[4] = {kB, kH, kW, kD};
    const std::size_t bshape[4] = {1, 1, 1, kD};
    const std::size_t *sb = state.range(1) ? bshape : shape;
    xnn_operator_t op = nullptr;
    xnn_status st = Kind == K::add ? xnn_create_add_nd_f16(-INFINITY, INFINITY, 0, &op)
                                   : xnn_create_multiply_nd_f16(-INFINITY, INFINITY, 0, &op);
    if (st == xnn_status_success)
        st = Kind == K::add ? xnn_setup_add_nd_f16(op, 4, shape, 4, sb, d.a, d.b, d.out, pool)
                            : xnn_setup_multiply_nd_f16(op, 4, shape, 4, sb, d.a, d.b, d.out, pool);
    if (st != xnn_status_success) {
        state.SkipWithError("xnn setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, pool);
            benchmark::ClobberMemory();
        }
    }
    if (op) xnn_delete_operator(op);
    if (pool) pthreadpool_destroy(pool);
    finish(state);
}
BENCHMARK(BM_xnnpack<K::add>)->Name("BM_add_f16/xnnpack")->Args({1, 0})->Args({0, 0})->UseRealTime();
BENCHMARK(BM_xnnpack<K::add>)->Name("BM_add_f16/xnnpack_bcast")->Args({1, 1})->Args({0, 1})->UseRealTime();
BENCHMARK(BM_xnnpack<K::mul>)->Name("BM_mul_f16/xnnpack")->Args({1, 0})->Args({0, 0})->UseRealTime();
BENCHMARK(BM_xnnpack<K::mul>)->Name("BM_mul_f16/xnnpack_bcast")->Args({1, 1})->Args({0, 1})->UseRealTime();
#endif

// range(0): 1 single thread, 0 split by blocks over the vector workers.
BENCHMARK(BM_block<K::add, true>)->Name("BM_add_f16/block")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_block<K::add, false>)->Name("BM_add_f16/block_ref")->Arg(1)->UseRealTime();
BENCHMARK(BM_flat<K::add>)->Name("BM_add_f16/flat")->UseRealTime();
BENCHMARK(BM_block<K::mul, true>)->Name("BM_mul_f16/block")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_block<K::mul, false>)->Name("BM_mul_f16/block_ref")->Arg(1)->UseRealTime();
BENCHMARK(BM_flat<K::mul>)->Name("BM_mul_f16/flat")->UseRealTime();
BENCHMARK(BM_tile_bcast<K::add>)->Name("BM_add_f16/tile_bcast")->UseRealTime();
BENCHMARK(BM_tile_bcast<K::mul>)->Name("BM_mul_f16/tile_bcast")->UseRealTime();
BENCHMARK(BM_bound)->Name("BM_f16_binary/memcpy_bound")->Arg(1)->Arg(0)->UseRealTime();

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of each operand (finite halves): block kernels over its 2048-byte blocks, flat ones over its codes, the
// selectable ones adding, the scalar forms with 1.5 as the scalar. A kernel is called by the names of its
// arguments in the list. Bytes are the bytes of one operand.

#include <string_view>

#include "bench_list.h"

namespace {

namespace kf = kxn::f16bin;

// An operand of finite halves.
struct HalfOperand : ListOperand {
    HalfOperand(std::size_t n, std::uint32_t seed) : ListOperand(n, seed) {
        for (std::size_t i = 0; i < n / 2; ++i)
            bytes.as<std::uint16_t>()[i] &= 0xBBFFu; // an exponent below 16: no infinity, no NaN
    }
};

// Every argument name of the list, for `bytes` bytes of each operand.
struct F16binArgs : ListArgs {
    F16binArgs(std::size_t bytes, std::size_t, std::string_view name)
        : out(bytes, 3), a(bytes, 1), b(bytes, 2), x(bytes, 1),
          n(static_cast<unsigned>(name.ends_with("_crouton") ? bytes / kf::kBlockBytes : bytes / 2)) {}
    HalfOperand out, a, b, x;
    unsigned n;
    std::uint32_t sign = kf::kSignSub;
    std::uint16_t s = 0x3E00u; // 1.5
    kf::BinOp op = kf::BinOp::add;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kf::, kf::ref::, name, types, args, F16binArgs)
#include "eltwise_f16/eltwise_f16_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_f16bin_operand");
}();

} // namespace

BENCHMARK_MAIN();
