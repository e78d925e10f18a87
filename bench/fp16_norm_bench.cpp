// The fp16 normalizations of a crouton: RMS norm over the depth of 1x1x128x4096 and batch norm of
// 1x56x56x256 (in TCM), through the operators on one thread, split by block rows over the vector workers
// (the kernels the operators call, row by row or block by block), the scalar references on one thread,
// and a memcpy of the bytes each reads and writes. No peer has these normalizations: the ratios are
// reported, with no target.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "f16norm/f16norm.h"
#include "kxn/concrete_tensor.h"
#include "ops/norm/fp16_norm_ops.h"

namespace {

using Crt = ConcreteTensor<Tdefs::F16Crouton>;
using CrtTcm = ConcreteTensor<Tdefs::F16Crouton_TCM>;
using Half = ConcreteTensor<Tdefs::PlainFloat16>;
using HalfTcm = ConcreteTensor<Tdefs::PlainFloat16_TCM>;
using FloatTcm = ConcreteTensor<Tdefs::PlainFloat_TCM>;

// The cast is unchecked: T has to be the layout type that matches the name string given to
// bench_tensor for that tensor. The reference borrows from the unique_ptr and is valid as long as
// the pointer holds the tensor.
template <typename T> T &typed(std::unique_ptr<Tensor> &p) {
    return static_cast<T &>(*p);
}
std::uint16_t half_code(std::mt19937 &rng) {
    return static_cast<std::uint16_t>((rng() & 1u) << 15 | (0x3000 + rng() % 0x1400));
}
// Writes through the block table, so the blocks need not lie next to one another; 1024 halves fill
// one 2048-byte block.
template <typename T> void fill_blocks(T &t, std::mt19937 &rng) {
    for (unsigned k = 0; k < t.blocktab_len(); ++k)
        for (unsigned i = 0; i < 1024; ++i)
            static_cast<std::uint16_t *>(t.blocktab_ptr()[k])[i] = half_code(rng);
}

// RMS norm of 128 positions of 4096 channels: 32 column groups of 128 chunks, one block row.
constexpr unsigned kRmsDims[4] = {1, 1, 128, 4096};
// Batch norm of 56x56x256: 7 block rows of 14 column groups of 8 chunks.
constexpr unsigned kBnDims[4] = {1, 56, 56, 256};

// Member order matters: alloc is built from g, and the tensors are declared after both, so they
// are destroyed before the allocator and the graph.
struct Case {
    Graph g;
    BenchAllocator alloc{g, 0x16};
    std::unique_ptr<Tensor> rms_in, rms_out, gamma, bn_in, bn_out, scale, bias;
    // Same value as the 1e-5f literal that rms_group hands to the kernels; change both together,
    // or the operator and kernel rows stop computing the same function.
    TensorSclrDT<DType::Float32> eps{nullptr, 1e-5f};
    Case() {
        std::mt19937 rng(5);
        rms_in = bench_tensor(g, "F16Crouton", kRmsDims, 1.0f, 0, &alloc);
        rms_out = bench_tensor(g, "F16Crouton", kRmsDims, 1.0f, 0, &alloc);
        // Two halves per channel, 8192 in all.
        const unsigned gd[4] = {1, 1, 1, 2 * kRmsDims[3]};
        gamma = bench_tensor(g, "PlainFloat16", gd, 1.0f, 0, &alloc);
        bn_in = bench_tensor(g, "F16Crouton_TCM", kBnDims, 1.0f, 0, &alloc);
        bn_out = bench_tensor(g, "F16Crouton_TCM", kBnDims, 1.0f, 0, &alloc);
        // The scale also holds two halves per channel (512), while the bias holds one float per
        // channel (256).
        const unsigned sd[4] = {1, 1, 1, 2 * kBnDims[3]}, bd[4] = {1, 1, 1, kBnDims[3]};
        scale = bench_tensor(g, "PlainFloat16_TCM", sd, 1.0f, 0, &alloc);
        bias = bench_tensor(g, "PlainFloat_TCM", bd, 1.0f, 0, &alloc);
        fill_blocks(typed<Crt>(rms_in), rng);
        fill_blocks(typed<CrtTcm>(bn_in), rng);
        auto *gp = static_cast<std::uint16_t *>(typed<Half>(gamma).raw_data());
        auto *sp = static_cast<std::uint16_t *>(typed<HalfTcm>(scale).raw_data());
        auto *bp = static_cast<float *>(typed<FloatTcm>(bias).raw_data());
        // One random gamma per channel, stored twice side by side: channel 5 fills entries 10 and
        // 11.
        for (unsigned c = 0; c < kRmsDims[3]; ++c)
            gp[2 * c] = gp[2 * c + 1] = half_code(rng);
        for (unsigned c = 0; c < kBnDims[3]; ++c) {
            sp[2 * c] = sp[2 * c + 1] = half_code(rng);
            // Steps of 0.01 from -1.00 to 0.99.
            bp[c] = float(rng() % 200) / 100.0f - 1.0f;
        }
    }
    // Column group j of the RMS tensor, every row, by the fast or reference kernel.
    template <bool Ref> void rms_group(unsigned j) {
        auto &in = typed<Crt>(rms_in);
        auto &out = typed<Crt>(rms_out);
        // A column group owns 4096 / 32 = 128 consecutive table entries, so group 3 starts at
        // entry 384.
        const std::size_t at = std::size_t(j) * (kRmsDims[3] / 32);
        const auto *gp = static_cast<const std::uint16_t *>(typed<Half>(gamma).raw_data());
        const auto kernel = Ref ? kxn::f16norm::ref::rmsnorm_hf_crouton : kxn::f16norm::rmsnorm_hf_crouton;
        // The table offset has no block-row term, so this loop is valid for a height within one
        // block row; here the height is 1 and r is just 0.
        for (unsigned r = 0; r < kRmsDims[1]; ++r)
            kernel(out.blocktab_ptr() + at, in.blocktab_ptr() + at, gp, 1.0f / kRmsDims[3], 1e-5f, kRmsDims[3], r);
    }
    // Block row g of the batch-norm tensor, every chunk and column group.
    template <bool Ref> void bn_row(unsigned g) {
        auto &in = typed<CrtTcm>(bn_in);
        auto &out = typed<CrtTcm>(bn_out);
        const auto *sp = static_cast<const std::uint16_t *>(typed<HalfTcm>(scale).raw_data());
        const auto *bp = static_cast<const float *>(typed<FloatTcm>(bias).raw_data());
        const auto kernel = Ref ? kxn::f16norm::ref::batchnorm_hf_block : kxn::f16norm::batchnorm_hf_block;
        const unsigned C = kBnDims[3] / 32, groups = kBnDims[2] / 4;
        for (unsigned j = 0; j < groups; ++j)
            for (unsigned q = 0; q < C; ++q) {
                // Table order is block row, column group, chunk: g = 2, j = 3, q = 5 gives (2 * 14
                // + 3) * 8 + 5 = 253 of 784 blocks.
                const std::size_t at = (std::size_t(g) * groups + j) * C + q;
                // A chunk covers 32 channels, hence 64 paired scale halves and 32 bias floats; the
                // last chunk, q = 7, starts at scale 448 and bias 224.
                kernel(out.blocktab_ptr()[at], in.blocktab_ptr()[at], sp + 64 * q, bp + 32 * q, 8, 0);
            }
    }
};
// Built on first use, before the caller's timed loop, and then shared, so operator, worker and
// reference rows run on the same tensors.
Case &the_case() {
    static Case c;
    return c;
}
// The leading 2 counts a read and a write, the trailing 2 is the size of a half: 2 * 128 * 4096 *
// 2 = 2097152 bytes. Gamma is not counted.
constexpr std::size_t kRmsBytes = 2 * std::size_t(kRmsDims[2]) * kRmsDims[3] * 2;
constexpr std::size_t kBnBytes = 2 * std::size_t(kBnDims[1]) * kBnDims[2] * kBnDims[3] * 2;

void BM_rms_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // SkipWithError does not leave the function by itself, so the return is what ends the loop
        // on a non-zero status.
        if (kxn::fp16norm::rmsnorm_fp16(typed<Crt>(c.rms_out), typed<Crt>(c.rms_in), typed<Half>(c.gamma), c.eps) != 0)
            return state.SkipWithError("rms norm failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kRmsBytes));
}
void BM_rms_workers(benchmark::State &state) {
    Case &c = the_case();
    // 128 / 4 = 32 items, one per column group; groups start at different table entries and so
    // write different output blocks.
    time_on_workers(state, kRmsDims[2] / 4, [&c](unsigned j) { c.rms_group<false>(j); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kRmsBytes));
}
void BM_rms_ref(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        for (unsigned j = 0; j < kRmsDims[2] / 4; ++j)
            c.rms_group<true>(j);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kRmsBytes));
}
void BM_bn_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        if (kxn::fp16norm::batch_norm_fp16<false, false>(typed<CrtTcm>(c.bn_out), typed<CrtTcm>(c.bn_in),
                                                         typed<HalfTcm>(c.scale), typed<FloatTcm>(c.bias)) != 0)
            return state.SkipWithError("batch norm failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBnBytes));
}
void BM_bn_workers(benchmark::State &state) {
    Case &c = the_case();
    // 56 / 8 = 7 items, so at most seven block rows can run at once however many workers there
    // are.
    time_on_workers(state, kBnDims[1] / 8, [&c](unsigned g) { c.bn_row<false>(g); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBnBytes));
}
void BM_bn_ref(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        for (unsigned g = 0; g < kBnDims[1] / 8; ++g)
            c.bn_row<true>(g);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBnBytes));
}
void BM_memcpy(benchmark::State &state) {
    // The first argument picks the byte count (0 for RMS norm, 1 for batch norm), the second the
    // single-thread or worker copy.
    bench_memcpy_bound(state, state.range(0) == 0 ? kRmsBytes : kBnBytes, state.range(1) != 0);
}

// Wall time is needed because CPU time is by default that of the main thread and would miss work
// done on the workers; all rows use it so their ratios share one clock.
BENCHMARK(BM_rms_op)->Name("rmsnorm_f16/operator")->UseRealTime();
BENCHMARK(BM_rms_workers)->Name("rmsnorm_f16/operator_workers")->UseRealTime();
BENCHMARK(BM_rms_ref)->Name("rmsnorm_f16/ref")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("rmsnorm_f16/memcpy_bound")->ArgsProduct({{0}, {0, 1}})->UseRealTime();
BENCHMARK(BM_bn_op)->Name("batchnorm_f16/operator")->UseRealTime();
BENCHMARK(BM_bn_workers)->Name("batchnorm_f16/operator_workers")->UseRealTime();
BENCHMARK(BM_bn_ref)->Name("batchnorm_f16/ref")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("batchnorm_f16/memcpy_bound")->ArgsProduct({{1}, {0, 1}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
