// The clipping activations on a 1x56x56x256 activation of 8-bit crouton codes: linear clip 8 to 8 (a clip
// to [0, 6] with a change of scale), ReluMinMax with equal quantizations (the code-domain clamp) and the
// table lookup of a sigmoid, each through the operator's implementation single thread and split by block
// rows over the environment's vector workers, and linear clip 16 to 8 on flat codes of the same element
// count; beside each the bare kernel, its scalar reference, the memory-bandwidth bound (a memcpy moving the
// same bytes, on as many threads) and, where installed, XNNPACK's nearest operator on the same thread
// counts. Rates are elements per second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench_allocator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "clip/clip.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "lut/lut.h"
#include "ops/activation/clip_ops.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

using Crouton8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using Flat8 = ConcreteTensor<Tdefs::QuantUint8>;
using Flat16 = ConcreteTensor<Tdefs::QuantUint16>;
using Params = ConcreteTensor<Tdefs::Int32>;
using Float = ConcreteTensor<Tdefs::PlainFloat>;
constexpr unsigned kB = 1, kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = std::size_t(kB) * kH * kW * kD;
constexpr unsigned kBands = kH / 8;
constexpr unsigned kBlocksPerBand = (kW / 8) * (kD / 32);
constexpr std::size_t kBandElems = kElems / kBands;

// Input 0.05 x (code - 128); the clip's output 6/255 x code; limits 0 and 6.
constexpr float kSi = 0.05f, kSo = 6.0f / 255;
constexpr std::int32_t kZi = 128;
// k 64, a0 -64 zi, m = r 2^19 / 64 with r = kSi / kSo, o 0, s 4, bounds 0..255.
constexpr std::uint32_t kClip88[6] = {0, 17408, 0xE000, 64u << 16, 4, 255u << 16};
// 16 to 8: about x / 256.
constexpr std::uint32_t kClip168[6] = {0, 0xC000, 0x3FFF, 0, 7, 255u << 16};

std::vector<std::uint8_t> sigmoid_table() {
    std::vector<std::uint8_t> t(256);
    for (unsigned c = 0; c < 256; ++c) {
        const double y = 1.0 / (1.0 + std::exp(-kSi * (double(c) - kZi)));
        t[kxn::lut_byte_of(c)] = static_cast<std::uint8_t>(std::min(255.0, std::nearbyint(y * 256)));
    }
    return t;
}

template <typename T> T *as(std::unique_ptr<Tensor> p) {
    return static_cast<T *>(p.release());
}

// The activations, the parameter block, the limits and the table; each band shares one block row of the
// activations' block tables (or one eighth of the flat codes), as a run list split by rows would hand them
// to its workers.
struct Case {
    Case() : alloc(g, 0x5A) {
        const unsigned dims[4] = {kB, kH, kW, kD}, band_dims[4] = {kB, 8, kW, kD};
        in.reset(as<Crouton8>(bench_tensor(g, "QUint8Crouton", dims, kSi, kZi, &alloc)));
        out.reset(as<Crouton8>(bench_tensor(g, "QUint8Crouton", dims, kSo, 0, &alloc)));
        same.reset(as<Crouton8>(bench_tensor(g, "QUint8Crouton", dims, kSi, kZi, &alloc)));
        in16.reset(as<Flat16>(bench_tensor(g, "QuantUint16", dims, kSi / 256, 32768, &alloc)));
        out8.reset(as<Flat8>(bench_tensor(g, "QuantUint8", dims, kSo, 0, &alloc)));
        const unsigned pdims[4] = {1, 1, 1, 16}, sdims[4] = {1, 1, 1, 1}, tdims[4] = {1, 1, 1, 256};
        clip88.reset(as<Params>(bench_tensor(g, "Int32", pdims, 1.0f, 0, &alloc)));
        clip168.reset(as<Params>(bench_tensor(g, "Int32", pdims, 1.0f, 0, &alloc)));
        std::memcpy(clip88->raw_data(), kClip88, sizeof kClip88);
        std::memcpy(clip168->raw_data(), kClip168, sizeof kClip168);
        lo.reset(as<Float>(bench_tensor(g, "PlainFloat", sdims, 1.0f, 0, &alloc)));
        hi.reset(as<Float>(bench_tensor(g, "PlainFloat", sdims, 1.0f, 0, &alloc)));
        *static_cast<float *>(lo->raw_data()) = 0.0f;
        *static_cast<float *>(hi->raw_data()) = 6.0f;
        table.reset(as<Flat8>(bench_tensor(g, "QuantUint8", tdims, 1.0f, 0, &alloc)));
        const auto t = sigmoid_table();
        std::memcpy(table->raw_data(), t.data(), 256);
        std::mt19937 rng(7);
        for (unsigned k = 0; k < in->blocktab_len(); ++k)
            for (unsigned j = 0; j < 2048; ++j)
                static_cast<std::uint8_t *>(in->storage[k])[j] = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < kElems; ++i)
            static_cast<std::uint16_t *>(in16->storage)[i] = static_cast<std::uint16_t>(rng());
        for (unsigned r = 0; r < kBands; ++r) {
            Band b;
            for (auto [whole, part] :
                 {std::pair{in.get(), &b.in}, std::pair{out.get(), &b.out}, std::pair{same.get(), &b.same}}) {
                part->reset(as<Crouton8>(
                    bench_tensor(g, "QUint8Crouton", band_dims, whole->interface_scale(), whole->interface_offset())));
                (*part)->storage = whole->storage + r * kBlocksPerBand;
            }
            b.in16.reset(as<Flat16>(bench_tensor(g, "QuantUint16", band_dims, kSi / 256, 32768)));
            b.in16->storage = static_cast<std::uint16_t *>(in16->storage) + r * kBandElems;
            b.out8.reset(as<Flat8>(bench_tensor(g, "QuantUint8", band_dims, kSo, 0)));
            b.out8->storage = static_cast<std::uint8_t *>(out8->storage) + r * kBandElems;
            bands.push_back(std::move(b));
        }
    }
    struct Band {
        std::unique_ptr<Crouton8> in, out, same;
        std::unique_ptr<Flat16> in16;
        std::unique_ptr<Flat8> out8;
    };
    // Each operator over the whole activation (band -1) or one band.
    int clip(int r) {
        return r < 0 ? linearclip_opt_impl(*out, *in, *clip88)
                     : linearclip_opt_impl(*bands[r].out, *bands[r].in, *clip88);
    }
    int relu(int r) {
        return r < 0 ? relu_minmax_impl<Crouton8, Tensor>(*same, *in, *lo, *hi)
                     : relu_minmax_impl<Crouton8, Tensor>(*bands[r].same, *bands[r].in, *lo, *hi);
    }
    int lookup(int r) {
        return r < 0 ? table_lookup_impl_vexa(*out, *in, *table)
                     : table_lookup_impl_vexa(*bands[r].out, *bands[r].in, *table);
    }
    int clip16(int r) {
        return r < 0 ? linearclip_opt_impl(*out8, *in16, *clip168)
                     : linearclip_opt_impl(*bands[r].out8, *bands[r].in16, *clip168);
    }

    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Crouton8> in, out, same;
    std::unique_ptr<Flat16> in16;
    std::unique_ptr<Flat8> out8;
    std::unique_ptr<Params> clip88, clip168;
    std::unique_ptr<Float> lo, hi;
    std::unique_ptr<Flat8> table;
    std::vector<Band> bands;
};

Case &the_case() {
    static Case c;
    return c;
}

void finish(benchmark::State &state, bool dispatched, std::size_t bytes_moved) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes_moved));
}

enum class Which { clip, relu, lookup, clip16 };
int run(Which w, int band) {
    Case &c = the_case();
    switch (w) {
    case Which::clip:
        return c.clip(band);
    case Which::relu:
        return c.relu(band);
    case Which::lookup:
        return c.lookup(band);
    case Which::clip16:
        return c.clip16(band);
    }
    return -1;
}
std::size_t bytes_of(Which w) {
    return w == Which::clip16 ? 3 * kElems : 2 * kElems;
}

template <Which W> void BM_op(benchmark::State &state) {
    if (run(W, -1) != 0) return state.SkipWithError("operator failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(W, -1));
        benchmark::ClobberMemory();
    }
    finish(state, true, bytes_of(W));
}

template <Which W> void BM_op_workers(benchmark::State &state) {
    BenchSplit s;
    s.items = kBands;
    s.item = [](unsigned r) { run(W, int(r)); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, true, bytes_of(W));
}

// The kernels alone over the activation's blocks (flat codes for 16 to 8), and their references.
template <Which W, bool Fast> void BM_kernel(benchmark::State &state) {
    Case &c = the_case();
    const kxn::LinearClipWords w{kClip88[1], kClip88[2], kClip88[3], kClip88[4], kClip88[5]};
    const auto table = sigmoid_table();
    const unsigned n = c.in->blocktab_len();
    for (auto _ : state) {
        for (unsigned k = 0; k < (W == Which::clip16 ? 1u : n); ++k) {
            auto *o = static_cast<std::uint8_t *>(c.out->storage[k]);
            const auto *i = static_cast<const std::uint8_t *>(c.in->storage[k]);
            switch (W) {
            case Which::clip:
                Fast ? kxn::linearclip_flat_u8(o, i, 2048, w) : kxn::ref::linearclip_flat_u8(o, i, 2048, w);
                break;
            case Which::relu:
                Fast ? kxn::clamp_codes_u8(o, i, 2048, 128, 248) : kxn::ref::clamp_codes_u8(o, i, 2048, 128, 248);
                break;
            case Which::lookup:
                Fast ? kxn::vexa_table_lookup_flat_u8(o, i, table.data(), 2048)
                     : kxn::ref::vexa_table_lookup_flat_u8(o, i, table.data(), 2048);
                break;
            case Which::clip16: {
                auto *o8 = static_cast<std::uint8_t *>(c.out8->storage);
                const auto *i16 = static_cast<const std::uint16_t *>(c.in16->storage);
                const std::uint32_t bounds = kxn::clip_detail::u16tou8_bounds(kClip168[5]);
                Fast
                    ? kxn::linearclip_u16tou8_flat(o8, i16, kClip168[1], kClip168[4], kClip168[2], bounds, kElems)
                    : kxn::ref::linearclip_u16tou8_flat(o8, i16, kClip168[1], kClip168[4], kClip168[2], bounds, kElems);
                break;
            }
            }
        }
        benchmark::ClobberMemory();
    }
    finish(state, Fast, bytes_of(W));
}

// The bandwidth bound: a copy of half the bytes moved (it reads and writes each), on one thread or split in
// as many pieces over the vector workers.
struct CopyCase {
    explicit CopyCase(std::size_t half)
        : half(half), src(static_cast<std::uint8_t *>(std::aligned_alloc(4096, half))),
          dst(static_cast<std::uint8_t *>(std::aligned_alloc(4096, half))) {
        std::memset(src, 1, half);
        std::memset(dst, 2, half);
    }
    ~CopyCase() {
        std::free(src);
        std::free(dst);
    }
    CopyCase(const CopyCase &) = delete;
    CopyCase &operator=(const CopyCase &) = delete;
    std::size_t half;
    std::uint8_t *src, *dst;
};

template <Which W> void BM_memcpy_bound(benchmark::State &state) {
    CopyCase c(bytes_of(W) / 2);
    for (auto _ : state) {
        std::memcpy(c.dst, c.src, c.half);
        benchmark::ClobberMemory();
    }
    finish(state, false, bytes_of(W));
}

template <Which W> void BM_memcpy_bound_workers(benchmark::State &state) {
    CopyCase c(bytes_of(W) / 2);
    BenchSplit s;
    constexpr unsigned kPieces = 64;
    const std::size_t piece = c.half / kPieces;
    s.items = kPieces;
    s.item = [&c, piece](unsigned k) { std::memcpy(c.dst + k * piece, c.src + k * piece, piece); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, false, bytes_of(W));
}

// The split's own cost: the same items over the vector workers doing nothing, the floor under every
// "_workers" row (the environment's wake-up of its workers and the poster's wait for them), and how many
// distinct worker threads serve one run when each item copies its share of the activation's bytes (a
// thread that takes several posts of a run serves their shares one after another).
std::atomic<long> g_split_run{0}, g_split_threads{0}, g_same{0};
// Counts the calling thread once per run.
void note_thread_of_run() {
    thread_local long last = -1;
    const long run = g_split_run.load(std::memory_order_relaxed);
    if (last != run) {
        last = run;
        g_split_threads.fetch_add(1, std::memory_order_relaxed);
    }
}
void BM_split(benchmark::State &state) {
    CopyCase c(kElems);
    BenchSplit s;
    s.items = bench_workers();
    const bool copies = state.range(0) != 0;
    const std::size_t share = c.half / s.items;
    s.item = [&c, share, copies](unsigned k) {
        if (copies) std::memcpy(c.dst + k * share, c.src + k * share, share);
        note_thread_of_run();
    };
    g_split_threads = 0;
    long runs = 0;
    for (auto _ : state) {
        g_split_run.store(++runs, std::memory_order_relaxed);
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    state.counters["threads_per_run"] = runs == 0 ? 0.0 : double(g_split_threads.load()) / double(runs);
}
BENCHMARK(BM_split)->Name("BM_split/empty")->Arg(0)->UseRealTime();
BENCHMARK(BM_split)->Name("BM_split/copy_shares")->Arg(1)->UseRealTime();

// The same shares through run_shares, where the caller computes shares too (one more thread than workers).
// What the copy rows have to beat is one thread copying the same bytes: BM_relu_minmax_u8/memcpy_bound.
void BM_run_shares(benchmark::State &state) {
    CopyCase c(kElems);
    struct Ctx {
        CopyCase *c;
        std::size_t share;
        bool copies;
    } ctx{&c, c.half / (bench_workers() + 1), state.range(0) != 0};
    const auto share = [](void *arg, std::uint32_t k) {
        auto &x = *static_cast<Ctx *>(arg);
        if (x.copies) std::memcpy(x.c->dst + k * x.share, x.c->src + k * x.share, x.share);
        note_thread_of_run();
        // Whether the share's thread is the one that ran it last time (its bytes are then in its cache).
        static std::atomic<const void *> owner[16];
        static thread_local int me;
        if (owner[k % 16].exchange(&me) == &me) g_same.fetch_add(1, std::memory_order_relaxed);
    };
    const unsigned n = bench_env().share_threads();
    g_split_threads = 0;
    long runs = 0;
    for (auto _ : state) {
        g_split_run.store(++runs, std::memory_order_relaxed);
        bench_env().run_shares(n, share, &ctx);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = n;
    state.counters["threads_per_run"] = runs == 0 ? 0.0 : double(g_split_threads.load()) / double(runs);
    state.counters["same_thread_shares"] = runs == 0 ? 0.0 : double(g_same.load()) / double(runs);
    g_same = 0;
}
BENCHMARK(BM_run_shares)->Name("BM_split/run_shares_empty")->Arg(0)->UseRealTime();
BENCHMARK(BM_run_shares)->Name("BM_split/run_shares_copy")->Arg(1)->UseRealTime();

// The hand-off as a split of real work sees it: one share per thread, each busy for 2 us from its own start,
// so that every thread has to take part; what the row takes above 2 us is the post, the wake-up of the last
// participant and the join.
constexpr auto kBusyShare = std::chrono::microseconds(2);
void busy_share() {
    const auto end = std::chrono::steady_clock::now() + kBusyShare;
    while (std::chrono::steady_clock::now() < end) {
    }
}
void BM_run_shares_busy(benchmark::State &state) {
    const unsigned n = bench_env().share_threads();
    const auto share = [](void *, std::uint32_t) { busy_share(); };
    for (auto _ : state)
        bench_env().run_shares(n, share, nullptr);
    state.counters["threads"] = n;
}
BENCHMARK(BM_run_shares_busy)->Name("BM_split/run_shares_busy_2us")->UseRealTime();

// What idle workers cost: the process's CPU time over 50 ms of idling that follow a split, in milliseconds per
// second of idle (the workers' polling before they sleep is in it).
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
template <class Split> void measure_idle(benchmark::State &state, Split split) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        split();
        const double c0 = process_cpu_seconds();
        const auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cpu += process_cpu_seconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    state.counters["idle_cpu_ms_per_s"] = wall == 0 ? 0.0 : 1000.0 * cpu / wall;
}
void BM_split_idle(benchmark::State &state) {
    BenchSplit s;
    s.items = bench_workers();
    s.item = [](unsigned) {};
    measure_idle(state, [&s] { s.run(); });
}
BENCHMARK(BM_split_idle)->Name("BM_split/idle_cpu")->Iterations(10)->UseRealTime();

#ifdef NYRA_BENCH_PTHREADPOOL
// XNNPACK's pool on the same split: as many threads as the environment has vector workers (the caller is
// one of them), an empty body or the copy of a share each, and its idle cost.
struct PoolCtx {
    CopyCase *c;
    std::size_t share;
    bool copies;
};
void pool_share(void *arg, std::size_t k) {
    auto &x = *static_cast<PoolCtx *>(arg);
    if (x.copies) std::memcpy(x.c->dst + k * x.share, x.c->src + k * x.share, x.share);
    note_thread_of_run();
}
void BM_split_pthreadpool(benchmark::State &state) {
    CopyCase c(kElems);
    const unsigned n = bench_workers();
    PoolCtx ctx{&c, c.half / n, state.range(0) != 0};
    pthreadpool_t pool = pthreadpool_create(n);
    if (pool == nullptr) return state.SkipWithError("pthreadpool_create failed");
    g_split_threads = 0;
    long runs = 0;
    if (state.range(0) == 2) {
        measure_idle(state, [&] { pthreadpool_parallelize_1d(pool, pool_share, &ctx, n, 0); });
    } else {
        for (auto _ : state) {
            g_split_run.store(++runs, std::memory_order_relaxed);
            pthreadpool_parallelize_1d(pool, pool_share, &ctx, n, 0);
            benchmark::ClobberMemory();
        }
        state.counters["threads_per_run"] = runs == 0 ? 0.0 : double(g_split_threads.load()) / double(runs);
    }
    pthreadpool_destroy(pool);
    state.counters["threads"] = n;
}
BENCHMARK(BM_split_pthreadpool)->Name("BM_split/empty_pthreadpool")->Arg(0)->UseRealTime();
BENCHMARK(BM_split_pthreadpool)->Name("BM_split/copy_shares_pthreadpool")->Arg(1)->UseRealTime();
BENCHMARK(BM_split_pthreadpool)->Name("BM_split/idle_cpu_pthreadpool")->Arg(2)->Iterations(10)->UseRealTime();
// The busy shares above on as many threads of XNNPACK's pool as run_shares spreads over.
void BM_busy_pthreadpool(benchmark::State &state) {
    const unsigned n = bench_env().share_threads();
    pthreadpool_t pool = pthreadpool_create(n);
    if (pool == nullptr) return state.SkipWithError("pthreadpool_create failed");
    const auto share = [](void *, std::size_t) { busy_share(); };
    for (auto _ : state)
        pthreadpool_parallelize_1d(pool, share, nullptr, n, 0);
    pthreadpool_destroy(pool);
    state.counters["threads"] = n;
}
BENCHMARK(BM_busy_pthreadpool)->Name("BM_split/busy_2us_pthreadpool")->UseRealTime();
#endif

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's nearest operators over the same element count: clamp (ReluMinMax), leaky ReLU with slope 1 and
// output limits (a requantize and clip: linear clip), sigmoid (the table lookup; output 1/256, 0).
template <Which W> void BM_xnnpack(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0) == 0 ? bench_workers() : state.range(0));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint8_t> in(kElems), out(kElems);
    std::mt19937 rng(7);
    for (auto &x : in)
        x = static_cast<std::uint8_t>(rng());
    xnn_operator_t op = nullptr;
    xnn_status st = xnn_status_success;
    if (W == Which::relu)
        st = xnn_create_clamp_nc_u8(kD, kD, kD, 128, 248, 0, &op);
    else if (W == Which::clip)
        st = xnn_create_leaky_relu_nc_qu8(kD, kD, kD, 1.0f, kZi, kSi, 0, kSo, 0, 255, 0, &op);
    else
        st = xnn_create_sigmoid_nc_qu8(kD, kD, kD, kZi, kSi, 0, 1.0f / 256, 0, 255, 0, &op);
    if (st != xnn_status_success) return state.SkipWithError("XNNPACK create failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    const std::size_t batch = kElems / kD;
    if (W == Which::relu)
        st = xnn_setup_clamp_nc_u8(op, batch, in.data(), out.data(), pool);
    else if (W == Which::clip)
        st = xnn_setup_leaky_relu_nc_qu8(op, batch, in.data(), out.data(), pool);
    else
        st = xnn_setup_sigmoid_nc_qu8(op, batch, in.data(), out.data(), pool);
    if (st != xnn_status_success) return state.SkipWithError("XNNPACK setup failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    finish(state, false, bytes_of(W));
}
#define KXN_XNN(W, label)                                                                                              \
    BENCHMARK(BM_xnnpack<W>)->Name(label "/xnnpack")->Arg(1)->UseRealTime();                                           \
    BENCHMARK(BM_xnnpack<W>)->Name(label "/xnnpack_workers")->Arg(0)->UseRealTime();
KXN_XNN(Which::clip, "BM_linearclip_u8")
KXN_XNN(Which::relu, "BM_relu_minmax_u8")
KXN_XNN(Which::lookup, "BM_table_lookup_u8")
#undef KXN_XNN
#endif

#define KXN_CLIP_BENCH(W, label)                                                                                       \
    BENCHMARK(BM_op<W>)->Name(label "/operator")->UseRealTime();                                                       \
    BENCHMARK(BM_op_workers<W>)->Name(label "/operator_workers")->UseRealTime();                                       \
    BENCHMARK(BM_kernel<W, true>)->Name(label "/kernel")->UseRealTime();                                               \
    BENCHMARK(BM_kernel<W, false>)->Name(label "/kernel_ref")->UseRealTime();                                          \
    BENCHMARK(BM_memcpy_bound<W>)->Name(label "/memcpy_bound")->UseRealTime();                                         \
    BENCHMARK(BM_memcpy_bound_workers<W>)->Name(label "/memcpy_bound_workers")->UseRealTime();
KXN_CLIP_BENCH(Which::clip, "BM_linearclip_u8")
KXN_CLIP_BENCH(Which::relu, "BM_relu_minmax_u8")
KXN_CLIP_BENCH(Which::lookup, "BM_table_lookup_u8")
KXN_CLIP_BENCH(Which::clip16, "BM_linearclip_u16_to_u8_flat")
#undef KXN_CLIP_BENCH

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of input: flat forms over its codes, block forms a call per 2048-byte block (8 rows; a 16-bit block fills
// half of an 8-bit one). A kernel is called by the names of its arguments in the list. Bytes are input
// bytes.

#include <string_view>

#include "bench_list.h"

namespace {

// Every argument name of the list, for `bytes` bytes of input of `element`-byte codes.
struct ClipArgs : ListArgs {
    ClipArgs(std::size_t bytes, std::size_t element, std::string_view name)
        : in(bytes, 1), out(2 * bytes, 2), n(static_cast<std::uint32_t>(bytes / element)), count(n) {
        if (name.find("block") != std::string_view::npos) calls = bytes / 2048;
    }
    // Block k: 2048 input bytes, into two 16-bit blocks (8 to 16) or half an 8-bit one (16 to 8).
    void at(std::size_t k) {
        in.at = 2048 * k;
        out.at = 2048 * (k / 2);
        half = static_cast<std::uint32_t>(k % 2);
        out_lo = reinterpret_cast<std::uint16_t *>(out.bytes.p + 4096 * k), out_hi = out_lo + 1024;
    }
    ListOperand in, out;
    std::uint32_t n, count, half = 0, rows = 8;
    std::uint16_t *out_lo = nullptr, *out_hi = nullptr;
    kxn::LinearClipWords w{0x4000u, 0x0100u, 0x00020010u, 3u, 10u | 240u << 16};
    std::uint32_t mult = w.w1, shift = w.w4, offset = w.w2, bounds = kxn::clip_detail::u16tou8_bounds(w.w5);
    bool times256 = true, div256 = true;
    std::int32_t lo = 10, hi = 240;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kxn::, kxn::ref::, name, types, args, ClipArgs)
#include "clip/clip_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_clip_input");
}();

} // namespace

BENCHMARK_MAIN();
