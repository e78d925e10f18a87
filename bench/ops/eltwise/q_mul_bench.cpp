// The quantized multiply of two 1x256x56x56 u8 crouton tensors (56 x 56 positions, 256 channels: 392
// blocks of 2048 bytes) through the operator's same-grid path: the operator on one thread, the same path
// split over the environment's vector workers (each worker runs the operator's block kernel on its share of
// the block table), the kernel alone and its scalar reference, beside a memcpy that moves the same bytes
// (the memory-bandwidth bound: two codes read and one written per element). Where XNNPACK is installed,
// its quantized multiply runs the same shape and quantization on one thread and on as many threads as
// there are vector workers, in the same run. Rates are elements per second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "dispatch/dispatch.h"
#include "eltwise/eltwise.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/tensor_types.h"
#include "ops/eltwise/q_mul.h"

#ifdef NYRA_BENCH_XNNPACK
#include <pthreadpool.h>
#include <xnnpack.h>
#endif

namespace {

constexpr unsigned kB = 1, kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = std::size_t(kB) * kH * kW * kD;

using Crouton8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using Params = kxn::q_mul::Params;

// Scales 0.6 and 0.45 into 1.0 (ratio 0.27 = M / 2^16 with s = 1), zero points 128, 120 and 125.
constexpr std::int32_t kZa = 128, kZb = 120, kZo = 125, kShift = 1, kM = 17695;
constexpr std::uint32_t kZeroPoints = kZb | kZa << 8;
constexpr std::int32_t kC = (kZa * kZb) & 0xFFFF, kOffset = kZo << kShift;

struct MulCase {
    MulCase() : alloc(g, 0x5A) {
        a = make<Crouton8>("QUint8Crouton", {kB, kH, kW, kD}, 0.6f, kZa);
        b = make<Crouton8>("QUint8Crouton", {kB, kH, kW, kD}, 0.45f, kZb);
        out = make<Crouton8>("QUint8Crouton", {kB, kH, kW, kD}, 1.0f, kZo);
        params = make<Params>("Int32", {1, 1, 1, 8}, 1.0f, 0);
        std::mt19937 rng(7);
        for (auto *t : {a.get(), b.get()})
            for (unsigned k = 0; k < t->blocktab_len(); ++k)
                for (unsigned j = 0; j < kxn::kEltBlockBytes; ++j)
                    static_cast<std::uint8_t *>(t->storage[k])[j] = static_cast<std::uint8_t>(rng());
        auto *p = static_cast<unsigned char *>(params->storage);
        std::memset(p, 0, 32);
        const auto put16 = [p](unsigned at, std::int32_t v) {
            p[at] = static_cast<unsigned char>(v & 0xFF);
            p[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
        };
        put16(6, kM);
        p[8] = kZa;
        p[9] = kZb;
        put16(12, kC);
        put16(14, kOffset);
        put16(16, kShift);
    }
    template <typename T>
    std::unique_ptr<T> make(const char *name, std::array<unsigned, 4> dims, float scale, std::int32_t offset) {
        return std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, name, dims, scale, offset, &alloc).release()));
    }
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Crouton8> a, b, out;
    std::unique_ptr<Params> params;
};

void finish(benchmark::State &state, std::size_t threads) {
    state.SetLabel(std::string(kxn::dispatch::target_name()) + " threads " + std::to_string(threads));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * kElems));
}

void BM_operator(benchmark::State &state) {
    MulCase c;
    for (auto _ : state) {
        if (kxn::q_mul::elementwise_mul_crouton_impl(*c.out, *c.a, *c.b, *c.params) != 0)
            return state.SkipWithError("operator failed");
        benchmark::ClobberMemory();
    }
    finish(state, 1);
}

// The tile loop on the same operands (the path of the "mul_op@cB*3.fi" registrations): the rounded-down
// product over 2048-byte tiles read and written in place.
void BM_tile_operator(benchmark::State &state) {
    MulCase c;
    for (auto _ : state) {
        if (kxn::q_mul::elementwise_tile_impl(*c.out, *c.a, *c.b, *c.params) != 0)
            return state.SkipWithError("operator failed");
        benchmark::ClobberMemory();
    }
    finish(state, 1);
}

template <bool Fast> void BM_kernel(benchmark::State &state) {
    MulCase c;
    const auto ot = reinterpret_cast<std::uint8_t *const *>(c.out->blocktab_ptr());
    const auto at = reinterpret_cast<const std::uint8_t *const *>(c.a->blocktab_ptr());
    const auto bt = reinterpret_cast<const std::uint8_t *const *>(c.b->blocktab_ptr());
    const std::uint32_t n = c.out->blocktab_len();
    for (auto _ : state) {
        if (Fast)
            elementwise_mul_crouton_u8(ot, at, bt, n, kM, kZeroPoints, kC, kOffset, kShift);
        else
            kxn::ref::elementwise_mul_crouton_u8(ot, at, bt, n, kM, kZeroPoints, kC, kOffset, kShift);
        benchmark::ClobberMemory();
    }
    finish(state, 1);
}

// One pass of the operator's block kernel per worker over its share of the blocks.
struct Share {
    std::uint8_t *const *out;
    const std::uint8_t *const *a;
    const std::uint8_t *const *b;
    std::uint32_t blocks;
    std::atomic<unsigned> done{0};
};
int run_share(void *, void *arg, std::uintptr_t index_word) {
    auto *s = static_cast<Share *>(arg);
    const unsigned index = static_cast<unsigned>(index_word >> 16), count = static_cast<unsigned>(index_word & 0xFFFF);
    const std::uint32_t first = s->blocks * index / count, last = s->blocks * (index + 1) / count;
    elementwise_mul_crouton_u8(s->out + first, s->a + first, s->b + first, last - first, kM, kZeroPoints, kC, kOffset,
                               kShift);
    s->done.fetch_add(1, std::memory_order_release);
    return 0;
}

void BM_operator_workers(benchmark::State &state) {
    MulCase c;
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(true, 0));
    if (!env) return state.SkipWithError("no environment");
    Share s;
    s.out = reinterpret_cast<std::uint8_t *const *>(c.out->blocktab_ptr());
    s.a = reinterpret_cast<const std::uint8_t *const *>(c.a->blocktab_ptr());
    s.b = reinterpret_cast<const std::uint8_t *const *>(c.b->blocktab_ptr());
    s.blocks = c.out->blocktab_len();
    unsigned workers = 0;
    for (auto _ : state) {
        s.done.store(0, std::memory_order_relaxed);
        workers = env->run_on_all_vexa_workers(run_share, &s);
        while (s.done.load(std::memory_order_acquire) < workers)
            std::this_thread::yield();
        benchmark::ClobberMemory();
    }
    finish(state, workers);
}

// The bandwidth bound: a copy of half the bytes moved (it reads and writes each).
void BM_memcpy_bound(benchmark::State &state) {
    const std::size_t half = 3 * kElems / 2;
    auto *src = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (half + 4095) / 4096 * 4096));
    auto *dst = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (half + 4095) / 4096 * 4096));
    std::memset(src, 1, half);
    std::memset(dst, 2, half);
    for (auto _ : state) {
        std::memcpy(dst, src, half);
        benchmark::ClobberMemory();
    }
    std::free(src);
    std::free(dst);
    finish(state, 1);
}

#ifdef NYRA_BENCH_XNNPACK
unsigned vector_workers() {
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(true, 0));
    return env ? env->vexa_threads() : 1;
}

void BM_xnnpack(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = state.range(0) == 0 ? vector_workers() : 1;
    pthreadpool_t pool = threads > 1 ? pthreadpool_create(threads) : nullptr;
    auto *a = static_cast<std::uint8_t *>(std::aligned_alloc(4096, kElems));
    auto *b = static_cast<std::uint8_t *>(std::aligned_alloc(4096, kElems));
    auto *out = static_cast<std::uint8_t *>(std::aligned_alloc(4096, kElems));
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < kElems; ++i) {
        a[i] = static_cast<std::uint8_t>(rng());
        b[i] = static_cast<std::uint8_t>(rng());
        out[i] = 0;
    }
    xnn_operator_t op = nullptr;
    const std::size_t shape[4] = {kB, kH, kW, kD};
    if (xnn_create_multiply_nd_qu8(kZa, 0.6f, kZb, 0.45f, kZo, 1.0f, 0, 255, 0, &op) != xnn_status_success ||
        xnn_setup_multiply_nd_qu8(op, 4, shape, 4, shape, a, b, out, pool) != xnn_status_success) {
        state.SkipWithError("xnn multiply setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, pool);
            benchmark::ClobberMemory();
        }
    }
    if (op) xnn_delete_operator(op);
    if (pool) pthreadpool_destroy(pool);
    std::free(a);
    std::free(b);
    std::free(out);
    finish(state, threads);
}
BENCHMARK(BM_xnnpack)->Name("BM_mul_crouton_u8/xnnpack")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack)->Name("BM_mul_crouton_u8/xnnpack_workers")->Arg(0)->UseRealTime();
#endif

BENCHMARK(BM_operator)->Name("BM_mul_crouton_u8/operator")->UseRealTime();
BENCHMARK(BM_tile_operator)->Name("BM_mul_crouton_u8/tile_operator")->UseRealTime();
BENCHMARK(BM_operator_workers)->Name("BM_mul_crouton_u8/operator_workers")->UseRealTime();
BENCHMARK(BM_kernel<true>)->Name("BM_mul_crouton_u8/kernel")->UseRealTime();
BENCHMARK(BM_kernel<false>)->Name("BM_mul_crouton_u8/ref")->UseRealTime();
BENCHMARK(BM_memcpy_bound)->Name("BM_mul_crouton_u8/memcpy_bound")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
