// The quantized matrix product MatMul_u8_x8 (unsigned 8-bit activations, signed 8-bit packed weights,
// 32-bit accumulators from a weight-sum vector) for 1x1024 . 1024x1024 and 64x1024 . 1024x1024: through the
// operator's implementation single thread, and split over the environment's vector workers (by bands of
// 32-column blocks, each band an operator call on its part of the tensors); the same followed by the 8-bit
// output rescale; beside them the scalar reference of the row kernel, the memory-bandwidth bound (a memcpy
// of the bytes the product must touch) and, where installed, XNNPACK's qu8 and qs8 fully connected
// operators on the same shapes and thread counts. Rates are multiply-adds per second (MAC/s); compare them
// within one run, pinned (taskset -c N).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench_allocator.h"
#include "bench_dnnl.h"
#include "bench_operator.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "bench_xnn.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "matmul/matmul.h"
#include "ops/matmul/matmul_ops.h"
#include "teml/teml.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

using Acc = ConcreteTensor<Tdefs::QuantInt32>;
using Act = ConcreteTensor<Tdefs::QuantUint8>;
using Wts = ConcreteTensor<Tdefs::QuantInt8>;

constexpr unsigned kK = 1024, kN = 1024, kBlocks = kN / 32, kGroups = kK / 4;
constexpr unsigned kRowsOf[] = {1, 64};
constexpr unsigned kBands = 8;
constexpr float kSa = 0.02f, kSw = 0.01f, kSo = 2.0f;
constexpr std::int32_t kZa = 128;

template <typename T>
std::unique_ptr<T> make(Graph &g, const char *type, unsigned d0, unsigned d1, unsigned d2, unsigned d3, float scale,
                        std::int32_t offset, kxn::Allocator *a) {
    const unsigned dims[4] = {d0, d1, d2, d3};
    return std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, type, dims, scale, offset, a).release()));
}

// The product's operands, and their bands: rows of A and the accumulators, or blocks of the weights, the
// weight sums and the accumulators (one row).
struct Case {
    explicit Case(unsigned rows) : m(rows), alloc(g, 0) {
        a = make<Act>(g, "QuantUint8", 1, 1, m, kK, kSa, kZa, &alloc);
        w = make<Wts>(g, "QuantInt8", kBlocks, kGroups, 32, 4, kSw, 0, &alloc);
        ws = make<Acc>(g, "QuantInt32", 1, 1, 1, kN, kSa * kSw, 0, &alloc);
        acc = make<Acc>(g, "QuantInt32", 1, 1, m, kN, kSa * kSw, 0, &alloc);
        out = make<Act>(g, "QuantUint8", 1, 1, m, kN, kSo, 128, &alloc);
        std::mt19937 rng(3);
        for (unsigned i = 0; i < m * kK; ++i)
            static_cast<std::uint8_t *>(a->raw_data())[i] = static_cast<std::uint8_t>(rng());
        for (unsigned i = 0; i < kN * kK; ++i)
            static_cast<std::int8_t *>(w->raw_data())[i] = static_cast<std::int8_t>(rng());
        for (unsigned i = 0; i < kN; ++i)
            static_cast<std::int32_t *>(ws->raw_data())[i] = static_cast<std::int32_t>(rng() % 100000) - 50000;
        // Bands of 32-column blocks: each worker's share of the weights stays in its core's cache over all
        // rows; a band writes its columns of every accumulator row (a view of the whole output from the
        // band's first column).
        const unsigned nb = kBlocks / kBands;
        for (unsigned b = 0; b < kBands; ++b) {
            Band band;
            band.w = make<Wts>(g, "QuantInt8", nb, kGroups, 32, 4, kSw, 0, nullptr);
            band.w->storage = static_cast<std::int8_t *>(w->raw_data()) + std::size_t{b} * nb * kGroups * 128;
            band.ws = make<Acc>(g, "QuantInt32", 1, 1, 1, nb * 32, kSa * kSw, 0, nullptr);
            band.ws->storage = static_cast<std::int32_t *>(ws->raw_data()) + b * nb * 32;
            band.acc = make<Acc>(g, "QuantInt32", 1, 1, m, kN, kSa * kSw, 0, nullptr);
            band.acc->storage = static_cast<std::int32_t *>(acc->raw_data()) + b * nb * 32;
            bands.push_back(std::move(band));
        }
    }
    int whole() { return matmul_qu8xqx8_32_vexa_wrapper(*acc, *a, *w, *ws); }
    int band(unsigned b) {
        const Band &p = bands[b];
        return matmul_qu8xqx8_32_vexa_wrapper(*p.acc, *a, *p.w, *p.ws);
    }
    double macs() const { return double(m) * kK * kN; }
    std::size_t bytes() const { return std::size_t{m} * kK + std::size_t{kN} * kK + std::size_t{m} * kN * 4; }

    struct Band {
        std::unique_ptr<Wts> w;
        std::unique_ptr<Acc> ws, acc;
    };
    unsigned m;
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Act> a, out;
    std::unique_ptr<Wts> w;
    std::unique_ptr<Acc> ws, acc;
    std::vector<Band> bands;
};

Case &the_case(unsigned which) {
    static Case one(kRowsOf[0]), many(kRowsOf[1]);
    return which == 0 ? one : many;
}

void finish(benchmark::State &state, const Case &c, bool dispatched) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.counters["MAC/s"] = benchmark::Counter(c.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

template <bool Rescale> void BM_operator(benchmark::State &state) {
    Case &c = the_case(static_cast<unsigned>(state.range(0)));
    if (c.whole() != 0) return state.SkipWithError("operator failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.whole());
        if constexpr (Rescale) benchmark::DoNotOptimize(rescale_matmul_wrapper(*c.out, *c.acc));
        benchmark::ClobberMemory();
    }
    finish(state, c, true);
}

template <bool Rescale> void BM_operator_workers(benchmark::State &state) {
    Case &c = the_case(static_cast<unsigned>(state.range(0)));
    BenchSplit s;
    s.owned = true;
    s.items = kBands;
    s.item = [&c](unsigned b) { c.band(b); };
    BenchSplit r;
    r.items = 1;
    r.item = [&c](unsigned) { rescale_matmul_wrapper(*c.out, *c.acc); };
    for (auto _ : state) {
        s.run();
        if constexpr (Rescale) r.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, c, true);
}

// The same bands as the graph's own split deals them (run_shares: the caller takes part, and band k goes to
// the same thread at every call, so its weights stay in that thread's cache).
void BM_operator_shares(benchmark::State &state) {
    Case &c = the_case(static_cast<unsigned>(state.range(0)));
    time_on_shares(state, kBands, [&c](unsigned b) { c.band(b); });
    finish(state, c, true);
}

void BM_kernel_ref(benchmark::State &state) {
    Case &c = the_case(static_cast<unsigned>(state.range(0)));
    const auto *a = static_cast<const std::uint8_t *>(c.a->raw_data());
    const auto *w = static_cast<const std::int8_t *>(c.w->raw_data());
    const auto *ws = static_cast<const std::int32_t *>(c.ws->raw_data());
    auto *o = static_cast<std::int32_t *>(c.acc->raw_data());
    for (auto _ : state) {
        kxn::ref::matmul_qu8xqi8_32(o, a, w, ws, kBlocks, kGroups >> 5, kGroups & 31, c.m, kK, kN);
        benchmark::ClobberMemory();
    }
    finish(state, c, false);
}

void BM_memcpy_bound(benchmark::State &state) {
    const Case &c = the_case(static_cast<unsigned>(state.range(0)));
    std::vector<std::uint8_t> src(c.bytes(), 1), dst(c.bytes(), 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), c.bytes());
        benchmark::ClobberMemory();
    }
    finish(state, c, false);
}

// The unsigned-weight form on the 64-row shape (weights with zero point 128), and its row kernel's scalar
// reference.
struct UnsignedCase {
    UnsignedCase() : alloc(g, 0) {
        a = make<Act>(g, "QuantUint8", 1, 1, kRowsOf[1], kK, kSa, kZa, &alloc);
        w = make<Act>(g, "QuantUint8", kBlocks, kGroups, 32, 4, kSw, 128, &alloc);
        ws = make<Acc>(g, "QuantInt32", 1, 1, 1, kN, kSa * kSw, 0, &alloc);
        acc = make<Acc>(g, "QuantInt32", 1, 1, kRowsOf[1], kN, kSa * kSw, 0, &alloc);
        std::mt19937 rng(5);
        for (unsigned i = 0; i < kRowsOf[1] * kK; ++i)
            static_cast<std::uint8_t *>(a->raw_data())[i] = static_cast<std::uint8_t>(rng());
        for (unsigned i = 0; i < kN * kK; ++i)
            static_cast<std::uint8_t *>(w->raw_data())[i] = static_cast<std::uint8_t>(rng());
    }
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Act> a, w;
    std::unique_ptr<Acc> ws, acc;
};

template <bool Ref> void BM_unsigned(benchmark::State &state) {
    static UnsignedCase c;
    const auto *a = static_cast<const std::uint8_t *>(c.a->raw_data());
    const auto *w = static_cast<const std::uint8_t *>(c.w->raw_data());
    const auto *ws = static_cast<const std::int32_t *>(c.ws->raw_data());
    auto *o = static_cast<std::int32_t *>(c.acc->raw_data());
    for (auto _ : state) {
        if constexpr (Ref) {
            kxn::ref::matmul_qu8xqu8_32_row(o, a, w, ws, kBlocks, kK, 128, 0, kRowsOf[1], kK, kN);
        } else {
            benchmark::DoNotOptimize(matmul_qu8xqx8_32_vexa_wrapper(*c.acc, *c.a, *c.w, *c.ws));
        }
        benchmark::ClobberMemory();
    }
    state.counters["MAC/s"] =
        benchmark::Counter(double(kRowsOf[1]) * kK * kN * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_unsigned<false>)->Name("BM_matmul_u8xu8/operator")->UseRealTime();
BENCHMARK(BM_unsigned<true>)->Name("BM_matmul_u8xu8/kernel_ref")->UseRealTime();

// The rescales of the 64-row product's accumulators: fast forms, references and the bandwidth bound (a copy
// of the words, more bytes than a rescale writes). Rates are words per second.
enum class Rescale { u8, i16, u16, per_channel };
template <Rescale R, int Form> void BM_rescale(benchmark::State &state) {
    constexpr std::size_t n = std::size_t{kRowsOf[1]} * kN;
    constexpr std::size_t out_bytes = R == Rescale::i16 || R == Rescale::u16 ? 2 : 1;
    std::vector<std::int32_t> in(n), q(kN);
    std::mt19937 rng(9);
    for (auto &x : in)
        x = static_cast<std::int32_t>(rng()) >> 8;
    for (auto &x : q)
        x = static_cast<std::int32_t>(rng() & 0x7FFFFFFF);
    std::vector<std::uint8_t> out(n * out_bytes);
    std::vector<std::int32_t> copy(n);
    auto *o8 = out.data();
    auto *o16 = reinterpret_cast<std::int16_t *>(out.data());
    auto *u16 = reinterpret_cast<std::uint16_t *>(out.data());
    for (auto _ : state) {
        if constexpr (Form == 2) {
            std::memcpy(copy.data(), in.data(), n * 4);
        } else if constexpr (R == Rescale::u8) {
            Form == 0 ? kxn::matmul_rescale_i32_to_u8(o8, in.data(), n, 1 << 29, 1, 128)
                      : kxn::ref::matmul_rescale_i32_to_u8(o8, in.data(), n, 1 << 29, 1, 128);
        } else if constexpr (R == Rescale::i16) {
            Form == 0 ? kxn::matmul_rescale_i32_to_i16(o16, in.data(), n, 1 << 29, 1)
                      : kxn::ref::matmul_rescale_i32_to_i16(o16, in.data(), n, 1 << 29, 1);
        } else if constexpr (R == Rescale::u16) {
            Form == 0 ? kxn::matmul_rescale_i32_to_u16(u16, in.data(), n, 1 << 29, 1)
                      : kxn::ref::matmul_rescale_i32_to_u16(u16, in.data(), n, 1 << 29, 1);
        } else {
            Form == 0 ? kxn::matmul_rescale_i32_to_u8_per_channel(o8, in.data(), kRowsOf[1], kN, q.data(), 1, 128)
                      : kxn::ref::matmul_rescale_i32_to_u8_per_channel(o8, in.data(), kRowsOf[1], kN, q.data(), 1, 128);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
#define KXN_RESCALE_BENCH(R, label)                                                                                    \
    BENCHMARK(BM_rescale<R, 0>)->Name(label "/kernel")->UseRealTime();                                                 \
    BENCHMARK(BM_rescale<R, 1>)->Name(label "/kernel_ref")->UseRealTime();                                             \
    BENCHMARK(BM_rescale<R, 2>)->Name(label "/memcpy_bound")->UseRealTime();
KXN_RESCALE_BENCH(Rescale::u8, "BM_matmul_rescale_u8")
KXN_RESCALE_BENCH(Rescale::i16, "BM_matmul_rescale_i16")
KXN_RESCALE_BENCH(Rescale::u16, "BM_matmul_rescale_u16")
KXN_RESCALE_BENCH(Rescale::per_channel, "BM_matmul_rescale_u8_per_channel")
#undef KXN_RESCALE_BENCH

#ifdef NYRA_BENCH_XNNPACK
// The same shape as XNNPACK's fully connected operator with 8-bit outputs: Arg 1 of the pair is the thread
// count (0: as many as the environment's vector workers).
template <bool Signed> void BM_xnnpack(benchmark::State &state) {
    const Case &c = the_case(static_cast<unsigned>(state.range(0)));
    const auto threads = static_cast<std::size_t>(state.range(1) == 0 ? bench_workers() : state.range(1));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<std::uint8_t> in(std::size_t{c.m} * kK), out(std::size_t{c.m} * kN), kernel(std::size_t{kN} * kK);
    std::vector<std::int32_t> bias(kN);
    std::mt19937 rng(3);
    for (auto &x : in)
        x = static_cast<std::uint8_t>(rng());
    for (auto &x : kernel)
        x = static_cast<std::uint8_t>(rng());
    xnn_operator_t op = nullptr;
    xnn_status st;
    if (Signed)
        st = xnn_create_fully_connected_nc_qs8(kK, kN, kK, kN, 0, kSa, kSw,
                                               reinterpret_cast<const std::int8_t *>(kernel.data()), bias.data(), 0,
                                               kSo, -128, 127, 0, &op);
    else
        st = xnn_create_fully_connected_nc_qu8(kK, kN, kK, kN, kZa, kSa, 128, kSw, kernel.data(), bias.data(), 128, kSo,
                                               0, 255, 0, &op);
    if (st != xnn_status_success) return state.SkipWithError("XNNPACK create failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (Signed)
        st = xnn_setup_fully_connected_nc_qs8(op, c.m, reinterpret_cast<const std::int8_t *>(in.data()),
                                              reinterpret_cast<std::int8_t *>(out.data()), pool);
    else
        st = xnn_setup_fully_connected_nc_qu8(op, c.m, in.data(), out.data(), pool);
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
    finish(state, c, false);
}
BENCHMARK(BM_xnnpack<false>)->Name("BM_matmul_u8/xnnpack_qu8")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("BM_matmul_u8/xnnpack_qs8")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_xnnpack<false>)->Name("BM_matmul_u8/xnnpack_qu8_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("BM_matmul_u8/xnnpack_qs8_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
#endif

// Arg 0: 1 row; 1: 64 rows.
BENCHMARK(BM_operator<false>)->Name("BM_matmul_u8/operator")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_operator<true>)->Name("BM_matmul_u8/operator_and_rescale")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_operator_workers<false>)->Name("BM_matmul_u8/operator_workers")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_operator_workers<true>)->Name("BM_matmul_u8/operator_and_rescale_workers")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_operator_shares)->Name("BM_matmul_u8/operator_shares_workers")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_kernel_ref)->Name("BM_matmul_u8/kernel_ref")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_memcpy_bound)->Name("BM_matmul_u8/memcpy_bound")->Arg(0)->Arg(1)->UseRealTime();

// --- The single-precision product MatMul@ff*3 ---
// 1, 64 and 256 rows of 1024 depths against 1024 columns (B as 1024 rows of 1024 depths, one per column):
// through the operator's implementation on one thread; its kernel over the vector workers in bands of 128
// columns (each band packs only its own rows of B); the scalar reference; and XNNPACK's f32 fully
// connected operator, whose kernel has the same layout, on one thread and on as many as the workers.
// Rates are multiply-adds per second (MAC/s).
constexpr unsigned kF32Rows[] = {1, 64, 256};
constexpr unsigned kF32Bands = 8;
using Floats = ConcreteTensor<Tdefs::PlainFloat>;

struct F32Case {
    explicit F32Case(unsigned rows) : m(rows), alloc(g, 0) {
        a = make<Floats>(g, "PlainFloat", 1, 1, m, kK, 1.0f, 0, &alloc);
        b = make<Floats>(g, "PlainFloat", 1, 1, kN, kK, 1.0f, 0, &alloc);
        out = make<Floats>(g, "PlainFloat", 1, 1, m, kN, 1.0f, 0, &alloc);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (unsigned i = 0; i < m * kK; ++i)
            data(*a)[i] = u(rng);
        for (unsigned i = 0; i < kN * kK; ++i)
            data(*b)[i] = u(rng);
    }
    static float *data(Floats &t) { return static_cast<float *>(t.raw_data()); }
    int whole() { return matmul_impl(*out, *a, *b); }
    void band(unsigned i) {
        constexpr unsigned cols = kN / kF32Bands;
        kxn::matmul_f32_nt(data(*out) + i * cols, kN, data(*a), kK, data(*b) + std::size_t{i} * cols * kK, kK, nullptr,
                           m, cols, kK);
    }
    double macs() const { return double(m) * kK * kN; }
    unsigned m;
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Floats> a, b, out;
};

F32Case &f32_case(std::int64_t which) {
    static F32Case one(kF32Rows[0]), many(kF32Rows[1]), most(kF32Rows[2]);
    return which == 0 ? one : which == 1 ? many : most;
}

void f32_rate(benchmark::State &state, const F32Case &c) {
    state.counters["MAC/s"] = benchmark::Counter(c.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_f32_operator(benchmark::State &state) {
    F32Case &c = f32_case(state.range(0));
    if (c.whole() != 0) return state.SkipWithError("operator failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.whole());
        benchmark::ClobberMemory();
    }
    state.SetLabel(kxn::dispatch::target_name());
    f32_rate(state, c);
}

void BM_f32_operator_workers(benchmark::State &state) {
    F32Case &c = f32_case(state.range(0));
    time_on_workers(state, kF32Bands, [&c](unsigned i) { c.band(i); });
    state.SetLabel(kxn::dispatch::target_name());
    f32_rate(state, c);
}

void BM_f32_kernel_ref(benchmark::State &state) {
    F32Case &c = f32_case(state.range(0));
    for (auto _ : state) {
        kxn::ref::matmul_f32_nt(F32Case::data(*c.out), kN, F32Case::data(*c.a), kK, F32Case::data(*c.b), kK, nullptr,
                                c.m, kN, kK);
        benchmark::ClobberMemory();
    }
    f32_rate(state, c);
}

// A copy of B's bytes (N x K floats): the memory bound of a product that reads B once in place.
void BM_f32_memcpy_b(benchmark::State &state) {
    const F32Case &c = f32_case(0);
    const auto *b = F32Case::data(*c.b);
    std::vector<float> copy(std::size_t{kN} * kK);
    for (auto _ : state) {
        std::memcpy(copy.data(), b, copy.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    f32_rate(state, c);
}

// The operator as a graph runs it with B a graph constant: restored with B stored beside it, compiled (the
// compile packs B's panels once) and its compiled entry timed; on one thread, and in an environment with
// vector workers, over which the operator deals its columns itself. With bound, B is bound by the caller (an
// input of the graph, not a constant it holds): nothing is packed and the entry reads B in place.
void BM_f32_operator_const(benchmark::State &state, bool workers, bool bound = false) {
    const F32Case &c = f32_case(state.range(0));
    const auto *a = F32Case::data(*c.a);
    const auto *b = F32Case::data(*c.b);
    fx::OpTester t("MatMul@ff*3");
    fx::TensorArg bt = fx::TensorArg("ff", {1, 1, kN, kK}).data(std::vector<float>(b, b + std::size_t{kN} * kK));
    t.input(fx::TensorArg("ff", {1, 1, c.m, kK}).data(std::vector<float>(a, a + std::size_t{c.m} * kK)));
    if (bound)
        t.input(std::move(bt));
    else
        t.param(std::move(bt));
    t.output(fx::TensorArg("ff", {1, 1, c.m, kN}));
    // The output is timed, not compared.
    t.reference([](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &outs) { outs[0].raw().clear(); });
    if (!time_operator(state, t, workers, true)) return;
    state.SetLabel(kxn::dispatch::target_name());
    f32_rate(state, c);
}

#ifdef NYRA_BENCH_XNNPACK
// Arg 1 is the thread count (0: as many as a split of the environment's runs on: the caller and its workers).
void BM_f32_xnnpack(benchmark::State &state) {
    F32Case &c = f32_case(state.range(0));
    const auto threads =
        static_cast<std::size_t>(state.range(1) == 0 ? bench_env().share_threads() : unsigned(state.range(1)));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<float> out(std::size_t{c.m} * kN);
    xnn_operator_t op = nullptr;
    if (xnn_create_fully_connected_nc_f32(kK, kN, kK, kN, F32Case::data(*c.b), nullptr,
                                          -std::numeric_limits<float>::infinity(),
                                          std::numeric_limits<float>::infinity(), 0, &op) != xnn_status_success)
        return state.SkipWithError("XNNPACK create failed");
    XnnPool pool(threads);
    if (xnn_setup_fully_connected_nc_f32(op, c.m, F32Case::data(*c.a), out.data(), pool.pool) != xnn_status_success) {
        xnn_delete_operator(op);
        return state.SkipWithError("XNNPACK setup failed");
    }
    for (auto _ : state) {
        xnn_run_operator(op, pool.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    state.counters["threads"] = static_cast<double>(pool.pool != nullptr ? threads : 1);
    f32_rate(state, c);
}
BENCHMARK(BM_f32_xnnpack)->Name("BM_matmul_f32/xnnpack")->ArgsProduct({{0, 1, 2}, {1}})->UseRealTime();
BENCHMARK(BM_f32_xnnpack)->Name("BM_matmul_f32/xnnpack_workers")->ArgsProduct({{0, 1, 2}, {0}})->UseRealTime();
#endif

#ifdef NYRA_BENCH_ONEDNN
// oneDNN's f32 matrix product of the same shapes: A (rows x k) times B given as k x n, with B's layout left to
// oneDNN and reordered once before the timing (a constant B, as XNNPACK packs its weights at creation), or
// with plain_b read in place as the caller holds it (the peer of a B the caller binds); on one thread and on
// as many as the workers' split (arg 1: 1 or 0, as for XNNPACK).
void BM_f32_onednn(benchmark::State &state, bool plain_b) {
    using namespace dnnl;
    using tag = memory::format_tag;
    using dt = memory::data_type;
    F32Case &c = f32_case(state.range(0));
    const unsigned threads = state.range(1) == 0 ? bench_env().share_threads() : unsigned(state.range(1));
    bench_dnnl::use_threads(threads);
    engine &eng = bench_dnnl::engine();
    stream strm(eng);
    const memory::dim m = c.m, k = kK, n = kN;
    const memory::desc a_md({m, k}, dt::f32, tag::ab), c_md({m, n}, dt::f32, tag::ab);
    // B as k x n is the transpose of the case's n rows of k depths: the layout ba reads it in place.
    const memory::desc b_plain_md({k, n}, dt::f32, tag::ba);
    const memory::desc b_any = plain_b ? b_plain_md : memory::desc({k, n}, dt::f32, tag::any);
    const matmul::primitive_desc pd(matmul::desc(a_md, b_any, c_md), eng);
    memory a(a_md, eng, F32Case::data(*c.a)), b_plain(b_plain_md, eng, F32Case::data(*c.b));
    memory b = plain_b ? b_plain : memory(pd.weights_desc(), eng), out(c_md, eng);
    if (!plain_b) {
        reorder(b_plain, b).execute(strm, b_plain, b);
        strm.wait();
    }
    const matmul mm(pd);
    const std::unordered_map<int, memory> args{{DNNL_ARG_SRC, a}, {DNNL_ARG_WEIGHTS, b}, {DNNL_ARG_DST, out}};
    for (auto _ : state) {
        mm.execute(strm, args);
        strm.wait();
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = static_cast<double>(threads);
    state.SetLabel(pd.impl_info_str());
    f32_rate(state, c);
}
BENCHMARK_CAPTURE(BM_f32_onednn, packed, false)
    ->Name("BM_matmul_f32/onednn")
    ->ArgsProduct({{0, 1, 2}, {1}})
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_f32_onednn, packed_workers, false)
    ->Name("BM_matmul_f32/onednn_workers")
    ->ArgsProduct({{0, 1, 2}, {0}})
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_f32_onednn, plain, true)
    ->Name("BM_matmul_f32/onednn_plain_b")
    ->ArgsProduct({{0, 1, 2}, {1}})
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_f32_onednn, plain_workers, true)
    ->Name("BM_matmul_f32/onednn_plain_b_workers")
    ->ArgsProduct({{0, 1, 2}, {0}})
    ->UseRealTime();
#endif

// Every kernel of the single-precision list and its reference on the 64-row case and the one-row case (B's
// 1024 x 1024 read as either orientation).
template <auto F, int Case = 1> void BM_f32_listed(benchmark::State &state) {
    F32Case &c = f32_case(Case);
    for (auto _ : state) {
        F(F32Case::data(*c.out), kN, F32Case::data(*c.a), kK, F32Case::data(*c.b), kK, nullptr, c.m, kN, kK);
        benchmark::ClobberMemory();
    }
    f32_rate(state, c);
}
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    BENCHMARK(BM_f32_listed<&kxn::name>)->Name("BM_" #name "/64")->UseRealTime();                                      \
    BENCHMARK(BM_f32_listed<&kxn::ref::name>)->Name("BM_" #name "_ref/64")->UseRealTime();                             \
    BENCHMARK(BM_f32_listed<&kxn::name, 0>)->Name("BM_" #name "/1")->UseRealTime();                                    \
    BENCHMARK(BM_f32_listed<&kxn::ref::name, 0>)->Name("BM_" #name "_ref/1")->UseRealTime();
#include "matmul/matmul_f32_kernels.inc"
#undef KXN_KERNEL

// The product over packed panels and its reference on the same case, B's panels packed once before the loop.
template <auto F> void BM_f32_panels_listed(benchmark::State &state) {
    F32Case &c = f32_case(1);
    std::vector<float> panels(kxn::matmul_f32_panel_floats(kN, kK));
    kxn::matmul_f32_pack_nt(panels.data(), F32Case::data(*c.b), kK, kN, kK);
    for (auto _ : state) {
        F(F32Case::data(*c.out), kN, F32Case::data(*c.a), kK, panels.data(), nullptr, c.m, kN, kK);
        benchmark::ClobberMemory();
    }
    f32_rate(state, c);
}
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    BENCHMARK(BM_f32_panels_listed<&kxn::name>)->Name("BM_" #name "/64")->UseRealTime();                               \
    BENCHMARK(BM_f32_panels_listed<&kxn::ref::name>)->Name("BM_" #name "_ref/64")->UseRealTime();
#include "matmul/matmul_f32_panels_kernels.inc"
#undef KXN_KERNEL

// Arg 0: 1 row; 1: 64 rows; 2: 256 rows.
BENCHMARK(BM_f32_operator)->Name("BM_matmul_f32/operator")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_f32_operator_workers)->Name("BM_matmul_f32/operator_workers")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_f32_kernel_ref)->Name("BM_matmul_f32/kernel_ref")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_f32_memcpy_b)->Name("BM_matmul_f32/memcpy_b")->UseRealTime();
BENCHMARK_CAPTURE(BM_f32_operator_const, one_thread, false)
    ->Name("BM_matmul_f32/operator_const")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_f32_operator_const, workers, true)
    ->Name("BM_matmul_f32/operator_const_workers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_f32_operator_const, bound_one_thread, false, true)
    ->Name("BM_matmul_f32/operator_bound")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_f32_operator_const, bound_workers, true, true)
    ->Name("BM_matmul_f32/operator_bound_workers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime();

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of what it reads most: the row product over that many packed weight bytes (depth 256, one 32-column
// block per 8192 bytes), the rescales over that many bytes of 32-bit accumulators (per channel: rows of 64
// channels). A kernel is called by the names of its arguments in the list. Bytes are those input bytes.

#include <string_view>

#include "bench_list.h"

namespace {

// The multiplier: one word, or one a channel.
struct MatmulQ {
    std::int32_t word;
    const std::int32_t *channels;
    operator std::int32_t() const { return word; }
    operator const std::int32_t *() const { return channels; }
};

// Every argument name of the list, for `bytes` bytes of input.
struct MatmulArgs : ListArgs {
    static constexpr std::uint32_t kDepth = 256, kBlockBytes = kDepth / 4 * 128, kChannels = 64;
    MatmulArgs(std::size_t bytes, std::size_t, std::string_view)
        : w(bytes, 1), in(bytes, 1), out(bytes, 2), a(kDepth, 3), ws(4 * (32 * (bytes / kBlockBytes)), 4),
          per_channel(4 * kChannels, 5), nb(static_cast<std::uint32_t>(bytes / kBlockBytes)), n(bytes / 4),
          rows(n / kChannels) {
        q = {1 << 29, static_cast<const std::int32_t *>(per_channel)};
    }
    ListOperand w, in, out, a, ws, per_channel;
    std::uint32_t nb, k = kDepth, shift = 3, channels = kChannels;
    std::size_t n, rows;
    // The row product over one row.
    std::uint32_t m = 1;
    std::size_t a_stride = 0, out_stride = 0;
    std::int32_t w_offset = 17, c0 = 1000, offset = 100;
    MatmulQ q{};
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(kxn::, kxn::ref::, name, types, args, MatmulArgs)
#include "matmul/matmul_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_matmul_input");
}();

} // namespace

BENCHMARK_MAIN();
