// The flat fp16 matrix product MatMul_bias_flat.fp16 on 1 and 64 rows of 1024 depths against 1024 columns,
// through the operator on one thread and split by columns over the vector workers, beside its scalar
// reference and XNNPACK's f16 fully connected operator on the same shapes and threads (where installed);
// the LSTM peephole multiply of a 1x56x56x64 crouton beside a memcpy of its bytes and the reference walk;
// and the d2s flat-to-crouton placement of 4096 halves beside a memcpy of its bytes. Rates are multiply-adds
// per second (the product) or bytes (the others).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "matmul_f16/matmul_f16.h"
#include "norm_f16/norm_f16.h"
#include "ops/conv/fp16_short_height_utils.h"
#include "ops/matmul/matmul_ops.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#include <xnnpack.h>
#endif

namespace {

using Half = ConcreteTensor<Tdefs::PlainFloat16>;
using Crt = ConcreteTensor<Tdefs::F16Crouton>;
// A band is kN / kBands = 64 columns. kBands must divide kN, because band() truncates the quotient
// and a remainder would leave the last columns uncomputed.
constexpr unsigned kK = 1024, kN = 1024, kBands = 16;

// The cast is unchecked: T has to match the type string the tensor was built with.
template <typename T> T &typed(std::unique_ptr<Tensor> &p) {
    return static_cast<T &>(*p);
}
// A random sign over codes 0x2C00 to 0x3BFF, that is magnitudes from 0.0625 to just under 1.
// Zeros, subnormals, infinities and NaNs cannot occur, so the inputs bring no special values into
// the timing.
std::uint16_t half_code(std::mt19937 &rng) {
    return static_cast<std::uint16_t>((rng() & 1u) << 15 | (0x2C00 + rng() % 0x1000));
}
// Views the tensor's storage as one run of 16-bit codes, which suits the flat tensors here; the
// crouton tensors are reached through their block tables instead.
std::uint16_t *codes(std::unique_ptr<Tensor> &t) {
    return static_cast<std::uint16_t *>(t->raw_data());
}

// The operands of one product of m rows, filled once from a fixed seed so that the operator, the
// bands, the reference and XNNPACK all read the same values.
struct MmCase {
    explicit MmCase(unsigned rows) : m(rows) {
        std::mt19937 rng(3);
        // B is stored with one row of kK depths per output column, so a range of columns is a
        // contiguous range of B's rows. That is what lets band() split the work by moving pointers
        // alone.
        const unsigned ad[4] = {1, 1, m, kK}, bd[4] = {1, 1, kN, kK}, biasd[4] = {1, 1, 1, kN}, od[4] = {1, 1, m, kN};
        a = bench_tensor(g, "PlainFloat16", ad, 1.0f, 0, &alloc);
        b = bench_tensor(g, "PlainFloat16", bd, 1.0f, 0, &alloc);
        bias = bench_tensor(g, "PlainFloat16", biasd, 1.0f, 0, &alloc);
        out = bench_tensor(g, "PlainFloat16", od, 1.0f, 0, &alloc);
        for (std::size_t i = 0; i < std::size_t(m) * kK; ++i)
            codes(a)[i] = half_code(rng);
        for (std::size_t i = 0; i < std::size_t(kN) * kK; ++i)
            codes(b)[i] = half_code(rng);
        for (std::size_t i = 0; i < kN; ++i)
            codes(bias)[i] = half_code(rng);
    }
    // Runs the operator on all columns; the caller takes a nonzero result as failure.
    int whole() {
        return kxn::ops::matmul::matmul_bias_f16_impl_flat(typed<Half>(out), typed<Half>(a), typed<Half>(b),
                                                           typed<Half>(bias));
    }
    // Computes 64 columns for all m rows by calling the kernel directly. The output stride stays
    // kN, so a band writes its own slice of every output row and bands can run at the same time.
    // Band 3 starts at column 192 of the output and the bias, and at row 192 of B, 196608 codes
    // in.
    template <bool Ref> void band(unsigned i) {
        constexpr unsigned cols = kN / kBands;
        const auto kernel = Ref ? kxn::f16mm::ref::matmul_hf_nt : kxn::f16mm::matmul_hf_nt;
        kernel(codes(out) + i * cols, kN, codes(a), kK, codes(b) + std::size_t(i) * cols * kK, kK,
               codes(bias) + i * cols, m, cols, kK);
    }
    // Counts the products only, not the bias additions: 64 rows give 64 * 1024 * 1024 = 67108864.
    double macs() const { return double(m) * kK * kN; }
    unsigned m;
    // The graph comes before the allocator built on it, and both before the tensors, so
    // destruction runs in the reverse order and the tensors go first.
    Graph g;
    BenchAllocator alloc{g, 0x21};
    std::unique_ptr<Tensor> a, b, bias, out;
};
// Both cases are built at the first call, whichever is asked for, and then shared by the product's
// benchmarks. Callers fetch the case before their timing loop, so the filling is not measured.
MmCase &mm_case(std::int64_t which) {
    static MmCase one(1), many(64);
    return which == 0 ? one : many;
}
// Call it after the loop, when iterations() is the full count; kIsRate then divides the total by
// the elapsed time.
void mm_rate(benchmark::State &state, const MmCase &c) {
    state.counters["MAC/s"] = benchmark::Counter(c.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_mm_operator(benchmark::State &state) {
    MmCase &c = mm_case(state.range(0));
    for (auto _ : state) {
        if (c.whole() != 0) return state.SkipWithError("operator failed");
        // Makes the compiler treat the output as observed, so the stores of an iteration cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    mm_rate(state, c);
}
void BM_mm_workers(benchmark::State &state) {
    MmCase &c = mm_case(state.range(0));
    time_on_workers(state, kBands, [&c](unsigned i) { c.band<false>(i); });
    mm_rate(state, c);
}
// Walks the same 16 bands as the workers' run, one after another on the calling thread.
void BM_mm_ref(benchmark::State &state) {
    MmCase &c = mm_case(state.range(0));
    for (auto _ : state) {
        for (unsigned i = 0; i < kBands; ++i)
            c.band<true>(i);
        benchmark::ClobberMemory();
    }
    mm_rate(state, c);
}
// Arg 0 is the 1-row case and 1 the 64-row case. Real time is used because the calling thread's
// CPU time would miss work done on other threads.
BENCHMARK(BM_mm_operator)->Name("matmul_flat_f16/operator")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_mm_workers)->Name("matmul_flat_f16/operator_workers")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_mm_ref)->Name("matmul_flat_f16/ref")->Arg(0)->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
// Arg 1 is the thread count (0: as many as the environment's vector workers).
void BM_mm_xnnpack(benchmark::State &state) {
    MmCase &c = mm_case(state.range(0));
    const auto threads = static_cast<std::size_t>(state.range(1) == 0 ? bench_workers() : state.range(1));
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    // A separate output keeps the shared case's tensors untouched.
    std::vector<std::uint16_t> out(std::size_t{c.m} * kN);
    xnn_operator_t op = nullptr;
    // B already has the layout XNNPACK expects, output channels by input channels. The infinite
    // bounds turn clamping off, and the packing of the weights happens here, outside the timing.
    if (xnn_create_fully_connected_nc_f16(kK, kN, kK, kN, codes(c.b), codes(c.bias),
                                          -std::numeric_limits<float>::infinity(),
                                          std::numeric_limits<float>::infinity(), 0, &op) != xnn_status_success)
        return state.SkipWithError("XNNPACK create failed (no f16 on this CPU?)");
    XnnPool pool(threads);
    if (xnn_setup_fully_connected_nc_f16(op, c.m, codes(c.a), out.data(), pool.pool) != xnn_status_success) {
        xnn_delete_operator(op);
        return state.SkipWithError("XNNPACK setup failed");
    }
    for (auto _ : state) {
        xnn_run_operator(op, pool.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    // Without a pool XNNPACK runs on the calling thread, so 1 is reported whatever count was asked
    // for.
    state.counters["threads"] = static_cast<double>(pool.pool != nullptr ? threads : 1);
    mm_rate(state, c);
}
BENCHMARK(BM_mm_xnnpack)->Name("matmul_flat_f16/xnnpack")->ArgsProduct({{0, 1}, {1}})->UseRealTime();
BENCHMARK(BM_mm_xnnpack)->Name("matmul_flat_f16/xnnpack_workers")->ArgsProduct({{0, 1}, {0}})->UseRealTime();
#endif

// --- the peephole multiply of 1x56x56x64: each block's rows times the chunk's 64 weights ---

constexpr unsigned kPhDims[4] = {1, 56, 56, 64};
struct PeepholeCase {
    Graph g;
    BenchAllocator alloc{g, 0x22};
    std::unique_ptr<Tensor> in, out;
    std::vector<std::uint16_t> w;
    PeepholeCase() {
        std::mt19937 rng(4);
        in = bench_tensor(g, "F16Crouton", kPhDims, 1.0f, 0, &alloc);
        out = bench_tensor(g, "F16Crouton", kPhDims, 1.0f, 0, &alloc);
        // The input is filled block by block through the table, 1024 halves each, so nothing
        // depends on the blocks being adjacent in memory.
        auto &x = typed<Crt>(in);
        for (unsigned k = 0; k < x.blocktab_len(); ++k)
            for (unsigned i = 0; i < 1024; ++i)
                static_cast<std::uint16_t *>(x.blocktab_ptr()[k])[i] = half_code(rng);
        for (unsigned i = 0; i < 128; ++i)
            w.push_back(half_code(rng));
    }
    // The 64 channels make two depth chunks that alternate in the block table, so the parity of k
    // picks the weights: block 5 takes w[64] to w[127], block 6 takes w[0] to w[63].
    template <bool Ref> void walk() {
        auto &x = typed<Crt>(in);
        auto &o = typed<Crt>(out);
        const auto kernel = Ref ? kxn::f16norm::ref::scale_hf_block : kxn::f16norm::scale_hf_block;
        for (unsigned k = 0; k < x.blocktab_len(); ++k)
            kernel(o.blocktab_ptr()[k], x.blocktab_ptr()[k], w.data() + 64 * (k % 2), 8);
    }
};
PeepholeCase &peephole_case() {
    static PeepholeCase c;
    return c;
}
// 401408 bytes of halves, counted twice for the input read and the output written: 802816.
constexpr std::size_t kPhBytes = 2 * std::size_t(56) * 56 * 64 * 2;
template <bool Ref> void BM_peephole(benchmark::State &state) {
    PeepholeCase &c = peephole_case();
    for (auto _ : state) {
        c.walk<Ref>();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPhBytes));
}
void BM_peephole_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, kPhBytes, false);
}
BENCHMARK(BM_peephole<false>)->Name("peephole_f16/kernel")->UseRealTime();
BENCHMARK(BM_peephole<true>)->Name("peephole_f16/ref")->UseRealTime();
BENCHMARK(BM_peephole_memcpy)->Name("peephole_f16/memcpy_bound")->UseRealTime();

// --- the d2s placement of 4096 halves into 32 blocks ---

struct D2sCase {
    Graph g;
    BenchAllocator alloc{g, 0x23};
    std::unique_ptr<Tensor> in, out;
    D2sCase() {
        std::mt19937 rng(5);
        const unsigned id[4] = {1, 1, 1, 4096}, od[4] = {1, 2, 2, 1024};
        in = bench_tensor(g, "PlainFloat16_TCM", id, 1.0f, 0, &alloc);
        out = bench_tensor(g, "F16Crouton_TCM", od, 1.0f, 0, &alloc);
        for (unsigned i = 0; i < 4096; ++i)
            codes(in)[i] = half_code(rng);
    }
};
void BM_d2s(benchmark::State &state) {
    static D2sCase c;
    for (auto _ : state) {
        if (kxn::ops::conv::fp16_d2s_flat_to_crouton(static_cast<ConcreteTensor<Tdefs::F16Crouton_TCM> &>(*c.out),
                                                     static_cast<ConcreteTensor<Tdefs::PlainFloat16_TCM> &>(*c.in)) !=
            0)
            return state.SkipWithError("d2s failed");
        benchmark::ClobberMemory();
    }
    // 8192 bytes read plus 8192 written per iteration, the same count the memcpy bound is given.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * 4096 * 2);
}
void BM_d2s_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * 4096 * 2, false);
}
// The mapping value by value, each output cell addressed from its coordinates: value 128 g + 64 r + 32 c + d
// at row r, column c, channel d of block g.
void BM_d2s_ref(benchmark::State &state) {
    static D2sCase c;
    auto &out = static_cast<ConcreteTensor<Tdefs::F16Crouton_TCM> &>(*c.out);
    const std::uint16_t *src = codes(c.in);
    for (auto _ : state) {
        for (unsigned v = 0; v < 4096; ++v) {
            // Value 229 gives g = 1, r = 1, col = 1, d = 5 and lands in cell 128 + 10 + 1 = 139 of
            // block 1. The two columns of a channel sit side by side, hence 2 * d + col.
            const unsigned g = v / 128, r = v % 128 / 64, col = v % 64 / 32, d = v % 32;
            static_cast<std::uint16_t *>(out.blocktab_ptr()[g])[128 * r + 2 * d + col] = src[v];
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * 4096 * 2);
}
BENCHMARK(BM_d2s)->Name("d2s_flat_f16/operator")->UseRealTime();
BENCHMARK(BM_d2s_ref)->Name("d2s_flat_f16/ref")->UseRealTime();
BENCHMARK(BM_d2s_memcpy)->Name("d2s_flat_f16/memcpy_bound")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
