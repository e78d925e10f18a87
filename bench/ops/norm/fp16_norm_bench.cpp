// The fp16 normalizations of a crouton: RMS norm over the depth of 1x1x128x4096, batch norm and instance norm
// (tile moments, merge, apply) of 1x56x56x256, the layer-norm chain over depth (Welford moments, merge,
// normalize) of 1x1x196x768 and the short-depth layer norm of 1x56x56x16 (also the kernel alone, with the
// fp16 local-response passes, the crouton L2 over depth and the quantized group totals), through the operators on one
// thread, split by positions or block rows over the vector workers (the kernels the operators call), the
// scalar references on one thread, and a memcpy of the bytes each reads and writes. No peer has these
// normalizations: the ratios are reported, with no target.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "instnorm/instnorm.h"
#include "kxn/concrete_tensor.h"
#include "norm_f16/norm_f16.h"
#include "ops/norm/fp16_instance_norm_common.h"
#include "ops/norm/fp16_layernorm_common.h"
#include "ops/norm/fp16_norm_ops.h"
#include "sqnorm/sqnorm.h"
#include "welford/welford.h"

namespace {

using Crt = ConcreteTensor<Tdefs::F16Crouton>;
using CrtTcm = ConcreteTensor<Tdefs::F16Crouton_TCM>;
using Half = ConcreteTensor<Tdefs::PlainFloat16>;
using HalfTcm = ConcreteTensor<Tdefs::PlainFloat16_TCM>;
using FloatTcm = ConcreteTensor<Tdefs::PlainFloat_TCM>;

// Unchecked downcast: T has to be the class that matches the type string the tensor was built
// with, such as CrtTcm for "F16Crouton_TCM". A mismatch is undefined behaviour, not an error code,
// so change both together.
template <typename T> T &typed(std::unique_ptr<Tensor> &p) {
    return static_cast<T &>(*p);
}
// Draws a random sign bit and a magnitude code from 0x3000 to 0x43FF, which as fp16 is 0.125 up to
// just below 4. The inputs therefore hold no zeros, subnormals, infinities or NaNs.
std::uint16_t half_code(std::mt19937 &rng) {
    return static_cast<std::uint16_t>((rng() & 1u) << 15 | (0x3000 + rng() % 0x1400));
}
// Fills through the block table, 1024 codes to a block, so positions and channels that only pad a
// block get random data too. A block is 8 rows by 4 columns by 32 channels.
template <typename T> void fill_blocks(T &t, std::mt19937 &rng) {
    for (unsigned k = 0; k < t.blocktab_len(); ++k)
        for (unsigned i = 0; i < 1024; ++i)
            static_cast<std::uint16_t *>(t.blocktab_ptr()[k])[i] = half_code(rng);
}

// RMS norm of 128 positions of 4096 channels: 32 column groups of 128 chunks, one block row.
constexpr unsigned kRmsDims[4] = {1, 1, 128, 4096};
// Batch norm of 56x56x256: 7 block rows of 14 column groups of 8 chunks.
constexpr unsigned kBnDims[4] = {1, 56, 56, 256};

// Tensors shared by the RMS and batch-norm benchmarks, whether they run the operator, the kernels
// on workers or the references. Member order matters: the allocator is built from the graph and
// the tensors from both, and destruction runs in reverse, so the tensors go first.
struct Case {
    Graph g;
    BenchAllocator alloc{g, 0x16};
    std::unique_ptr<Tensor> rms_in, rms_out, gamma, bn_in, bn_out, scale, bias;
    TensorSclrDT<DType::Float32> eps{nullptr, 1e-5f};
    Case() {
        std::mt19937 rng(5);
        rms_in = bench_tensor(g, "F16Crouton", kRmsDims, 1.0f, 0, &alloc);
        rms_out = bench_tensor(g, "F16Crouton", kRmsDims, 1.0f, 0, &alloc);
        // Two codes per channel, 8192 for the 4096 channels. The loop below writes the same code
        // to both entries of a pair, so channel 5 fills entries 10 and 11.
        const unsigned gd[4] = {1, 1, 1, 2 * kRmsDims[3]};
        gamma = bench_tensor(g, "PlainFloat16", gd, 1.0f, 0, &alloc);
        bn_in = bench_tensor(g, "F16Crouton_TCM", kBnDims, 1.0f, 0, &alloc);
        bn_out = bench_tensor(g, "F16Crouton_TCM", kBnDims, 1.0f, 0, &alloc);
        // The batch-norm scale uses the same paired layout as gamma, 512 codes for 256 channels,
        // while the bias is one float per channel.
        const unsigned sd[4] = {1, 1, 1, 2 * kBnDims[3]}, bd[4] = {1, 1, 1, kBnDims[3]};
        scale = bench_tensor(g, "PlainFloat16_TCM", sd, 1.0f, 0, &alloc);
        bias = bench_tensor(g, "PlainFloat_TCM", bd, 1.0f, 0, &alloc);
        fill_blocks(typed<Crt>(rms_in), rng);
        fill_blocks(typed<CrtTcm>(bn_in), rng);
        auto *gp = static_cast<std::uint16_t *>(typed<Half>(gamma).raw_data());
        auto *sp = static_cast<std::uint16_t *>(typed<HalfTcm>(scale).raw_data());
        auto *bp = static_cast<float *>(typed<FloatTcm>(bias).raw_data());
        for (unsigned c = 0; c < kRmsDims[3]; ++c)
            gp[2 * c] = gp[2 * c + 1] = half_code(rng);
        for (unsigned c = 0; c < kBnDims[3]; ++c) {
            sp[2 * c] = sp[2 * c + 1] = half_code(rng);
            // The remainder 0 to 199 maps to -1.00 up to 0.99 in steps of 0.01.
            bp[c] = float(rng() % 200) / 100.0f - 1.0f;
        }
    }
    // Column group j of the RMS tensor, every row, by the fast or reference kernel.
    template <bool Ref> void rms_group(unsigned j) {
        auto &in = typed<Crt>(rms_in);
        auto &out = typed<Crt>(rms_out);
        // A column group covers 4 positions and owns 4096 / 32 = 128 consecutive block-table
        // entries, one per chunk of channels. Group 3 starts at entry 384. No two groups share an
        // output block, which is what lets them run on different workers.
        const std::size_t at = std::size_t(j) * (kRmsDims[3] / 32);
        const auto *gp = static_cast<const std::uint16_t *>(typed<Half>(gamma).raw_data());
        // Ref is a compile-time constant and both kernels must have the same signature, or the
        // conditional would not compile.
        const auto kernel = Ref ? kxn::f16norm::ref::rmsnorm_hf_crouton : kxn::f16norm::rmsnorm_hf_crouton;
        // With a height of 1 this runs once, for row 0 of the blocks. The factor 1/4096 is the
        // reciprocal of the depth, and the epsilon repeats the value held in eps for the operator,
        // so keep the two equal.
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
        // C is the 8 chunks of 32 channels in the depth, and groups is the 14 groups of 4 columns
        // in the width.
        const unsigned C = kBnDims[3] / 32, groups = kBnDims[2] / 4;
        for (unsigned j = 0; j < groups; ++j)
            for (unsigned q = 0; q < C; ++q) {
                // Blocks are ordered by block row, then column group, then chunk. For g = 2, j =
                // 3, q = 5 the entry is (2 * 14 + 3) * 8 + 5 = 253 of the 784.
                const std::size_t at = (std::size_t(g) * groups + j) * C + q;
                // Each chunk steps the scale by 64 codes, since every channel takes two, and the
                // bias by 32 floats. Chunk 5 reads the scale from entry 320 and the bias from
                // entry 160.
                kernel(out.blocktab_ptr()[at], in.blocktab_ptr()[at], sp + 64 * q, bp + 32 * q, 8, 0);
            }
    }
};
// Built on the first call and kept until exit. The benchmarks take the reference before their
// timed loop, so the cost of filling the tensors is not measured.
Case &the_case() {
    static Case c;
    return c;
}
// Bytes read plus bytes written: the leading 2 counts input and output, the trailing 2 is the size
// of an fp16 code. That makes 2,097,152 bytes for RMS norm and 3,211,264 for batch norm.
constexpr std::size_t kRmsBytes = 2 * std::size_t(kRmsDims[2]) * kRmsDims[3] * 2;
constexpr std::size_t kBnBytes = 2 * std::size_t(kBnDims[1]) * kBnDims[2] * kBnDims[3] * 2;

void BM_rms_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // A nonzero return ends the benchmark with an error, so a failing operator cannot show up
        // as a fast one.
        if (kxn::fp16norm::rmsnorm_fp16(typed<Crt>(c.rms_out), typed<Crt>(c.rms_in), typed<Half>(c.gamma), c.eps) != 0)
            return state.SkipWithError("rms norm failed");
        // Makes the compiler treat memory as read and changed here, so the stores of one iteration
        // cannot be dropped because the next overwrites them.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kRmsBytes));
}
void BM_rms_workers(benchmark::State &state) {
    Case &c = the_case();
    // 128 positions in fours give 32 work items. Each writes only its own 128 output blocks and
    // just reads the input and gamma, so the items need no order among themselves.
    time_on_workers(state, kRmsDims[2] / 4, [&c](unsigned j) { c.rms_group<false>(j); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kRmsBytes));
}
void BM_rms_ref(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // The same 32 groups as the worker run, in sequence on the calling thread and through the
        // scalar kernel.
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
    // 56 rows in blocks of 8 give 7 work items. Each covers 14 * 8 = 112 output blocks that no
    // other item writes.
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
    // Indexed by the first benchmark argument: 0 is RMS norm, 1 batch norm, 2 the layer-norm
    // chain, 3 the short depth. The registrations at the end pass these indices as plain numbers,
    // so reordering the table would silently pair a benchmark with the wrong size. Instance norm
    // reuses index 1 because its tensor has the batch-norm shape.
    constexpr std::size_t kBytes[] = {kRmsBytes, kBnBytes, 2 * std::size_t(196) * 768 * 2,
                                      2 * std::size_t(56) * 56 * 32 * 2};
    bench_memcpy_bound(state, kBytes[state.range(0)], state.range(1) != 0);
}

// --- the layer-norm chain over depth, instance norm and the short depth ---

using Floats = ConcreteTensor<Tdefs::PlainFloat>;
using FloatsTcm = ConcreteTensor<Tdefs::PlainFloat_TCM>;
using Rest = kxn::fp16norm::Rest;
constexpr unsigned kLnDims[4] = {1, 1, 196, 768}, kInDims[4] = {1, 56, 56, 256}, kSdDims[4] = {1, 56, 56, 16};
// The length of each of the two rows in the moment tensors. It is 196 rounded up to a multiple of
// 32, 7 * 32, so the rows have room beyond the 196 positions.
constexpr unsigned kLnR = 224;

// Makes a 1x1x1xN tensor whose depth is the length of v and copies the values in. The type string
// must name a 32-bit float type, because the data is written through a float pointer.
std::unique_ptr<Tensor> floats_of(Graph &g, BenchAllocator &a, const char *type, std::vector<float> v) {
    const unsigned d[4] = {1, 1, 1, static_cast<unsigned>(v.size())};
    auto t = bench_tensor(g, type, d, 1.0f, 0, &a);
    std::copy(v.begin(), v.end(), static_cast<float *>(t->raw_data()));
    return t;
}

// Tensors for the three multi-step operators. The outputs of one step are members, so the next
// step finds them here. As in the other case, the graph and allocator are declared first so that
// they outlive the tensors.
struct ChainCase {
    Graph g;
    BenchAllocator alloc{g, 0x17};
    std::unique_ptr<Tensor> ln_in, ln_out, weights, lane_mean, lane_m2, moments, merged, no_factors, gamma, beta, scale,
        eps, in_x, in_out, in_weights, partial, in_merged, in_gamma, in_pairs, in_beta, sd_x, sd_out, sd_gamma, sd_beta;
    ChainCase() {
        std::mt19937 rng(6);
        ln_in = bench_tensor(g, "F16Crouton", kLnDims, 1.0f, 0, &alloc);
        ln_out = bench_tensor(g, "F16Crouton", kLnDims, 1.0f, 0, &alloc);
        fill_blocks(typed<Crt>(ln_in), rng);
        std::vector<float> w, lm(160, 0.5f), l2(160, 12.0f);
        // One weight per channel, equal across the 32 lanes of a chunk: 1 for chunk 0, 1/2 for
        // chunk 1, down to 1/24 for the last. This is the 1/n of a Welford update, where n counts
        // the samples a lane has seen, so there are 24 * 32 = 768 floats.
        for (unsigned q = 0; q < 24; ++q)
            w.insert(w.end(), 32, 1.0f / float(q + 1));
        weights = floats_of(g, alloc, "PlainFloat", w);
        lane_mean = floats_of(g, alloc, "PlainFloat", lm);
        lane_m2 = floats_of(g, alloc, "PlainFloat", l2);
        const unsigned md[4] = {1, 1, 2, kLnR};
        moments = bench_tensor(g, "PlainFloat", md, 1.0f, 0, &alloc);
        merged = bench_tensor(g, "PlainFloat", md, 1.0f, 0, &alloc);
        // One zero tensor serves as both factor arguments of merge_pieces and again as both of
        // welford_moments, so nothing may write to it.
        no_factors = floats_of(g, alloc, "PlainFloat", std::vector<float>(32, 0.0f));
        std::vector<float> gv(768), bv(768);
        for (unsigned c = 0; c < 768; ++c) {
            gv[c] = float(rng() % 200) / 100.0f - 1.0f;
            bv[c] = float(rng() % 200) / 100.0f - 1.0f;
        }
        gamma = floats_of(g, alloc, "PlainFloat", gv);
        beta = floats_of(g, alloc, "PlainFloat", bv);
        // The reciprocal of the layer norm's depth. The instance-norm chain is handed this same
        // tensor and the same eps.
        scale = floats_of(g, alloc, "PlainFloat", {1.0f / 768});
        eps = floats_of(g, alloc, "PlainFloat", {1e-5f});
        in_x = bench_tensor(g, "F16Crouton", kInDims, 1.0f, 0, &alloc);
        in_out = bench_tensor(g, "F16Crouton", kInDims, 1.0f, 0, &alloc);
        fill_blocks(typed<Crt>(in_x), rng);
        std::vector<float> rows;
        // Here the Welford count runs over positions, not chunks: 3136 rows of 32 equal weights,
        // from 1 down to 1/3136.
        for (unsigned k = 0; k < 56 * 56; ++k)
            rows.insert(rows.end(), 32, 1.0f / float(k + 1));
        in_weights = floats_of(g, alloc, "PlainFloat", rows);
        const unsigned pd[4] = {1, 1, 2, 256};
        partial = bench_tensor(g, "PlainFloat", pd, 1.0f, 0, &alloc);
        in_merged = bench_tensor(g, "PlainFloat", pd, 1.0f, 0, &alloc);
        in_gamma = floats_of(g, alloc, "PlainFloat", std::vector<float>(gv.begin(), gv.begin() + 256));
        const unsigned gp[4] = {1, 1, 1, 512};
        in_pairs = bench_tensor(g, "PlainFloat16", gp, 1.0f, 0, &alloc);
        for (unsigned c = 0; c < 512; ++c)
            static_cast<std::uint16_t *>(in_pairs->raw_data())[c] = half_code(rng);
        in_beta = floats_of(g, alloc, "PlainFloat", std::vector<float>(bv.begin(), bv.begin() + 256));
        sd_x = bench_tensor(g, "F16Crouton_TCM", kSdDims, 1.0f, 0, &alloc);
        sd_out = bench_tensor(g, "F16Crouton_TCM", kSdDims, 1.0f, 0, &alloc);
        fill_blocks(typed<CrtTcm>(sd_x), rng);
        // 32 values, a whole chunk, although the tensor has only 16 channels.
        sd_gamma = floats_of(g, alloc, "PlainFloat_TCM", std::vector<float>(gv.begin(), gv.begin() + 32));
        sd_beta = floats_of(g, alloc, "PlainFloat_TCM", std::vector<float>(bv.begin(), bv.begin() + 32));
    }
    // Runs the three steps in the order their data needs: the moments of x go to `moments`, the
    // merge turns them into `merged`, and the normalize step reads `merged` along with x. Return
    // codes are combined with or, so later steps still run after a failure and the result is
    // nonzero if any step failed.
    int layernorm() {
        using namespace kxn::fp16norm;
        auto &x = typed<Crt>(ln_in);
        auto &m = typed<Floats>(moments);
        auto &r = typed<Floats>(merged);
        int rc = depth_moments<Moments::welford>("bench", m, x, typed<Floats>(weights), typed<Floats>(lane_mean),
                                                 typed<Floats>(lane_m2));
        rc |= merge_pieces<true>("bench", r, *scale, *eps, typed<Floats>(no_factors), typed<Floats>(no_factors), m,
                                 Rest());
        rc |= depth_normalize("bench", typed<Crt>(ln_out), x, typed<Floats>(gamma), typed<Floats>(beta), r);
        return rc;
    }
    // Column group j of the layer norm's 49: its moments, their rstd, and its normalize step.
    void layernorm_group(unsigned j) {
        auto &x = typed<Crt>(ln_in);
        auto &out = typed<Crt>(ln_out);
        // 768 channels make 24 chunks, so group j owns block-table entries 24j to 24j + 23. The
        // last group, 48, ends at 1175.
        const std::size_t at = std::size_t(j) * 24;
        // One entry for each of the group's 4 positions. Keeping them on the stack, not in
        // `moments` and `merged`, means that concurrent groups share only inputs.
        float mean[4], m2[4], rstd[4];
        kxn::welford::ln_moments_hf_row(mean, m2, x.blocktab_ptr() + at, kxn::fp16norm::words(typed<Floats>(weights)),
                                        kxn::fp16norm::words(typed<Floats>(lane_mean)),
                                        kxn::fp16norm::words(typed<Floats>(lane_m2)), 768, 0);
        for (unsigned i = 0; i < 4; ++i)
            rstd[i] = kxn::fp16norm::rsqrt_rescaled(m2[i] * (1.0f / 768) + 1e-5f);
        kxn::welford::ln_normalize_hf_row(out.blocktab_ptr() + at, x.blocktab_ptr() + at,
                                          kxn::fp16norm::words(typed<Floats>(gamma)),
                                          kxn::fp16norm::words(typed<Floats>(beta)), mean, rstd, 768, 0);
    }
    // Same pattern as layernorm: the partial sums over positions fill `partial`, welford_moments
    // turns those into `in_merged`, and the apply step uses that with the original x. The order is
    // fixed by these two intermediates, and any failing step makes the result nonzero.
    int instance_norm() {
        using namespace kxn::fp16norm;
        auto &x = typed<Crt>(in_x);
        int rc = welford_partial_sums("bench", typed<Floats>(partial), x, typed<Floats>(in_weights));
        rc |= welford_moments("bench", typed<Floats>(in_merged), typed<Floats>(no_factors), typed<Floats>(no_factors),
                              *scale, *eps, typed<Floats>(in_gamma), typed<Floats>(partial), Rest());
        rc |= instance_norm_apply<false>("bench", typed<Crt>(in_out), x, typed<Floats>(in_merged),
                                         typed<Half>(in_pairs), typed<Floats>(in_beta));
        return rc;
    }
    int short_depth() {
        return kxn::fp16norm::fp16_layernorm_short_depth<4>(
            typed<CrtTcm>(sd_out), typed<CrtTcm>(sd_x), typed<FloatsTcm>(sd_gamma), typed<FloatsTcm>(sd_beta), *eps);
    }
};
ChainCase &chain_case() {
    static ChainCase c;
    return c;
}
// Input plus output bytes of each chain. The short depth counts 32 channels, not 16, because a
// block always holds a full chunk of 32. These sizes must agree with the table in BM_memcpy, or
// the throughput and its memcpy bound stop being comparable.
constexpr std::size_t kLnBytes = 2 * std::size_t(196) * 768 * 2, kInBytes = 2 * std::size_t(56) * 56 * 256 * 2,
                      kSdBytes = 2 * std::size_t(56) * 56 * 32 * 2;

// One timing loop for all the chains: the member function and its byte count are template
// arguments, so each registration is its own instantiation over the same shared case.
template <int (ChainCase::*F)(), std::size_t Bytes> void BM_chain(benchmark::State &state) {
    ChainCase &c = chain_case();
    for (auto _ : state) {
        if ((c.*F)() != 0) return state.SkipWithError("operator failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Bytes));
}
void BM_layernorm_workers(benchmark::State &state) {
    ChainCase &c = chain_case();
    // 196 positions in fours make 49 groups, each running moments, rstd and normalize from start
    // to end and writing only its own 24 output blocks.
    time_on_workers(state, 49, [&c](unsigned j) { c.layernorm_group(j); });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kLnBytes));
}

// The kernels alone, each beside its scalar reference and a memcpy of its bytes: the short-depth layer norm
// of 56x56 positions of 16 channels (a row of 56 positions per call, as the operator calls it), the fp16
// local-response passes over 28x28x256 with radius 2 (across the channels of each position; the vertical
// pass of five rows; the horizontal pass of five columns) and the group totals of 8192 channels in 32 groups.
struct KernelCase {
    static constexpr unsigned kSide = 56, kSdDepth = 16, kLrnPos = 28 * 28, kLrnC = 256, kR = 2;
    std::vector<std::uint16_t> sd_in, sd_out, lrn_x, lrn_y;
    std::vector<float> gamma, beta, sq, sums;
    std::vector<std::uint16_t *> sd_op;
    std::vector<const std::uint16_t *> sd_ip;
    std::vector<std::uint32_t> words_in, words_out;
    kxn::LrnHalfConsts k{1e-4f, 0.75f, 1.0f};
    KernelCase() {
        std::mt19937 rng(11);
        // Positions as crouton blocks hold them: 8 rows x 4 columns per 1024-code block, channels 2 apart.
        const std::size_t blocks = (kSide / 8) * (kSide / 4);
        sd_in.resize(blocks * 1024);
        sd_out.resize(blocks * 1024);
        for (auto &c : sd_in)
            c = half_code(rng);
        for (unsigned h = 0; h < kSide; ++h)
            for (unsigned w = 0; w < kSide; ++w) {
                // Finds channel 0 of position (h, w): the block, then 128 codes per row, 64 per
                // pair of columns, and 1 for the odd column, since two columns interleave their
                // channels. For h = 9, w = 6 the block is 14 + 1 = 15, and the offset is 15360 +
                // 128 + 64 + 0 = 15552. Channel c then lies at offset + 2c.
                const std::size_t at =
                    ((h / 8) * (kSide / 4) + w / 4) * 1024 + (h % 8) * 128 + ((w >> 1) & 1) * 64 + (w & 1);
                sd_ip.push_back(sd_in.data() + at);
                sd_op.push_back(sd_out.data() + at);
            }
        gamma.assign(kSdDepth, 1.25f);
        beta.assign(kSdDepth, -0.5f);
        lrn_x.resize(std::size_t(kLrnPos) * kLrnC);
        lrn_y.resize(lrn_x.size());
        for (auto &c : lrn_x)
            c = half_code(rng);
        // Scratch for one position's channels plus the window radius at both ends, 256 + 4 = 260
        // floats. lrn_across reuses it for every position, so calls on one case cannot overlap.
        sq.resize(kLrnC + 2 * kR);
        sums.resize(lrn_x.size());
        // Gives lrn_cols non-negative input, as sums of squares would be, even when it runs
        // without lrn_rows. Once lrn_rows has run, these values are replaced by its results.
        for (float &v : sums)
            v = std::uniform_real_distribution<float>(0.0f, 4.0f)(rng);
        words_in.resize(4 * 8192);
        words_out.resize(4 * 8192);
        for (auto &v : words_in)
            v = static_cast<std::uint32_t>(rng());
    }
    template <bool Fast> void short_depth() {
        auto *f = Fast ? kxn::f16norm::ln_short_hf : kxn::f16norm::ref::ln_short_hf;
        // One call handles a row of 56 positions, taking the row's slice of both pointer lists.
        // The factor 1/16 is the reciprocal of the depth.
        for (unsigned h = 0; h < kSide; ++h)
            f(sd_op.data() + h * kSide, sd_ip.data() + h * kSide, kSide, 4, gamma.data(), beta.data(), 1.0f / 16,
              1e-5f);
    }
    template <bool Fast> void lrn_across() {
        auto *f = Fast ? lrn_across_hf : kxn::ref::lrn_across_hf;
        for (unsigned p = 0; p < kLrnPos; ++p)
            f(lrn_y.data() + std::size_t(p) * kLrnC, lrn_x.data() + std::size_t(p) * kLrnC, sq.data(), kLrnC, kR, &k);
    }
    // Rows and columns of the 28x28 plane, the window cut at its edges.
    template <bool Fast> void lrn_rows() {
        auto *f = Fast ? lrn_row_squares_hf : kxn::ref::lrn_row_squares_hf;
        const std::size_t row = std::size_t(28) * kLrnC;
        for (unsigned h = 0; h < 28; ++h) {
            const std::uint16_t *rows[2 * kR + 1];
            std::uint32_t n = 0;
            // The window is h - 2 to h + 2, cut to rows 0 to 27. Testing h > kR first avoids
            // unsigned wraparound at the top edge. Row 0 gets 3 rows, row 1 gets 4 (0 to 3), the
            // middle rows get 5, and row 27 gets 3 again.
            for (unsigned i = h > kR ? h - kR : 0; i <= std::min(h + kR, 27u); ++i)
                rows[n++] = lrn_x.data() + i * row;
            // Treats a whole row of 28 * 256 = 7168 codes as one run, so each output float sums
            // over the same column and channel of the n rows.
            f(sums.data() + h * row, rows, n, static_cast<std::uint32_t>(row));
        }
    }
    template <bool Fast> void lrn_cols() {
        auto *f = Fast ? lrn_cols_apply_hf : kxn::ref::lrn_cols_apply_hf;
        for (unsigned h = 0; h < 28; ++h)
            for (unsigned w = 0; w < 28; ++w) {
                const float *cols[2 * kR + 1];
                std::uint32_t n = 0;
                // The same clipping along the width: column 26 uses columns 24 to 27, so n is 4.
                // The pointers go into `sums`, the output of the vertical pass, while the codes to
                // be scaled still come from lrn_x.
                for (unsigned i = w > kR ? w - kR : 0; i <= std::min(w + kR, 27u); ++i)
                    cols[n++] = sums.data() + (std::size_t(h) * 28 + i) * kLrnC;
                const std::size_t at = (std::size_t(h) * 28 + w) * kLrnC;
                f(lrn_y.data() + at, lrn_x.data() + at, cols, n, kLrnC, &k);
            }
    }
    template <bool Fast> void group_totals() {
        (Fast ? group_collect_sums : kxn::ref::group_collect_sums)(words_out.data(), 8192, words_in.data(), 8192, 32,
                                                                   256);
    }
};
KernelCase &kernel_case() {
    static KernelCase c;
    return c;
}
// The kernel's own traffic. The short depth counts just the 16 channels computed, unlike kSdBytes,
// which counts full blocks. A local-response pass counts one 2-byte code and one 4-byte float per
// element, which for the vertical pass is what it reads and what it writes.
constexpr std::size_t kSdKernelBytes = 2 * std::size_t(56) * 56 * 16 * 2, kLrnBytes = 2 * std::size_t(784) * 256 * 2,
                      kLrnPassBytes = std::size_t(784) * 256 * (2 + 4), kGroupBytes = 2 * std::size_t(4) * 8192 * 4;

template <void (KernelCase::*F)(), std::size_t Bytes> void BM_kernel(benchmark::State &state) {
    KernelCase &c = kernel_case();
    for (auto _ : state) {
        (c.*F)();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Bytes));
}
template <std::size_t Bytes> void BM_bytes_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, Bytes, false);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Bytes));
}

// L2 normalization over the depth of each position of a 1x56x56x256 crouton, read and written in its blocks by
// the crouton kernels (the sums of the position's 8 chunks, the adjacent tree, the factor, the scaling) on each
// target, beside their references, the gathered runs through the flat run kernels (each position's channels
// copied out and back, the path the operator took before) and a memcpy of the bytes read and written.
struct CroutonL2Case {
    static constexpr unsigned kSide = 56, kDepth = 256, kChunks = kDepth / 32;
    std::vector<std::uint16_t> in, out;
    std::vector<const std::uint16_t *> ip;
    std::vector<std::uint16_t *> op;
    // out takes its size from in, which works because in is declared first and so is initialised
    // first.
    CroutonL2Case() : in(std::size_t(kSide) * kSide * kDepth), out(in.size()) {
        std::mt19937 rng(12);
        for (auto &c : in)
            c = half_code(rng);
        for (unsigned h = 0; h < kSide; ++h)
            for (unsigned w = 0; w < kSide; ++w)
                for (unsigned q = 0; q < kChunks; ++q) {
                    // As in KernelCase, with 8 chunk blocks per column group. For h = 9, w = 6, q
                    // = 3 the block is 15 * 8 + 3 = 123 and the offset 125952 + 128 + 64 = 126144.
                    // The push order makes entry p * 8 + q chunk q of position p = h * 56 + w,
                    // which run and gathered rely on.
                    const std::size_t at = (((h / 8) * (kSide / 4) + w / 4) * kChunks + q) * 1024 + (h % 8) * 128 +
                                           ((w >> 1) & 1) * 64 + (w & 1);
                    ip.push_back(in.data() + at);
                    op.push_back(out.data() + at);
                }
    }
    // The reciprocal square root, capped at 1000. A sum of 4 gives about 0.5, and sums below about
    // 1e-6 hit the cap. The comparison is written so that an infinite or NaN result also yields
    // 1000.
    static float factor(float s) {
        const float r = kxn::f16norm::rsqrt_two_step(s), c = 1000.0f;
        return r < c ? r : c;
    }
    template <bool Ref> void run() {
        const auto sums = Ref ? kxn::f16norm::ref::crouton_sumsq_hf : kxn::f16norm::crouton_sumsq_hf;
        const auto scale = Ref ? kxn::f16norm::ref::crouton_scale_hf : kxn::f16norm::crouton_scale_hf;
        for (unsigned p = 0; p < kSide * kSide; ++p) {
            // p % 56 is the column w, so this is its parity: which of the two interleaved columns
            // the position occupies.
            const std::uint32_t column = p % kSide % 2;
            // The lanes have to start at zero for every position, or the previous position's sum
            // would leak into this one.
            float lanes[32] = {};
            sums(lanes, ip.data() + p * kChunks, column, 0, kDepth, 1);
            const float f = factor(kxn::f16norm::adjacent_tree(lanes));
            scale(op.data() + p * kChunks, column, 0, ip.data() + p * kChunks, column, 0, kDepth, &f, 0);
        }
    }
    // The same result by way of contiguous arrays: every second code of each chunk is copied to
    // xs, summed and scaled as a flat run, and written back with the same stride of 2. The timing
    // covers two gathers and one scatter per position.
    void gathered() {
        std::uint16_t xs[kDepth], ys[kDepth];
        for (unsigned p = 0; p < kSide * kSide; ++p) {
            for (unsigned q = 0; q < kChunks; ++q)
                for (unsigned j = 0; j < 32; ++j)
                    xs[32 * q + j] = ip[p * kChunks + q][2 * j];
            float lanes[32] = {};
            // Each call adds 32 more channels into the same 32 lanes, so the tree sum afterwards
            // covers all 256.
            for (unsigned d = 0; d < kDepth; d += 32)
                kxn::f16norm::sumsq_hf(lanes, xs + d, 32);
            const float f = factor(kxn::f16norm::adjacent_tree(lanes));
            for (unsigned q = 0; q < kChunks; ++q)
                for (unsigned j = 0; j < 32; ++j)
                    xs[32 * q + j] = ip[p * kChunks + q][2 * j];
            kxn::f16norm::scale_hf(ys, xs, f, kDepth);
            for (unsigned q = 0; q < kChunks; ++q)
                for (unsigned j = 0; j < 32; ++j)
                    op[p * kChunks + q][2 * j] = ys[32 * q + j];
        }
    }
};
constexpr std::size_t kCroutonL2Bytes = 2 * std::size_t(56) * 56 * 256 * 2;
// Form selects the path at compile time: 0 the kernels, 1 the references, any other value the
// gathered runs. The static case belongs to one instantiation, so each form has its own buffers,
// filled alike from the same seed.
template <int Form> void BM_crouton_l2(benchmark::State &state) {
    static CroutonL2Case c;
    for (auto _ : state) {
        if constexpr (Form == 0)
            c.run<false>();
        else if constexpr (Form == 1)
            c.run<true>();
        else
            c.gathered();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kCroutonL2Bytes));
}
// The initializer runs before main and registers these benchmarks as a side effect. The variable
// itself is never read, hence the attribute.
[[maybe_unused]] const bool crouton_l2_registered = [] {
    register_on_each_target("crouton_l2_depth_hf/kernel", BM_crouton_l2<0>,
                            [](benchmark::internal::Benchmark *b) { b->UseRealTime(); });
    benchmark::RegisterBenchmark("crouton_l2_depth_hf/ref", BM_crouton_l2<1>)->UseRealTime();
    benchmark::RegisterBenchmark("crouton_l2_depth_hf/gathered_runs", BM_crouton_l2<2>)->UseRealTime();
    benchmark::RegisterBenchmark("crouton_l2_depth_hf/memcpy_bound", BM_bytes_memcpy<kCroutonL2Bytes>)->UseRealTime();
    return true;
}();

// Real time is used throughout so that rates follow the wall clock. For the worker runs, the
// calling thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_kernel<&KernelCase::short_depth<true>, kSdKernelBytes>)->Name("ln_short_hf/kernel")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::short_depth<false>, kSdKernelBytes>)->Name("ln_short_hf/ref")->UseRealTime();
BENCHMARK(BM_bytes_memcpy<kSdKernelBytes>)->Name("ln_short_hf/memcpy_bound")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::lrn_across<true>, kLrnBytes>)->Name("lrn_across_hf/kernel")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::lrn_across<false>, kLrnBytes>)->Name("lrn_across_hf/ref")->UseRealTime();
BENCHMARK(BM_bytes_memcpy<kLrnBytes>)->Name("lrn_across_hf/memcpy_bound")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::lrn_rows<true>, kLrnPassBytes>)->Name("lrn_row_squares_hf/kernel")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::lrn_rows<false>, kLrnPassBytes>)->Name("lrn_row_squares_hf/ref")->UseRealTime();
BENCHMARK(BM_bytes_memcpy<kLrnPassBytes>)->Name("lrn_row_squares_hf/memcpy_bound")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::lrn_cols<true>, kLrnPassBytes>)->Name("lrn_cols_apply_hf/kernel")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::lrn_cols<false>, kLrnPassBytes>)->Name("lrn_cols_apply_hf/ref")->UseRealTime();
BENCHMARK(BM_bytes_memcpy<kLrnPassBytes>)->Name("lrn_cols_apply_hf/memcpy_bound")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::group_totals<true>, kGroupBytes>)->Name("group_collect_sums/kernel")->UseRealTime();
BENCHMARK(BM_kernel<&KernelCase::group_totals<false>, kGroupBytes>)->Name("group_collect_sums/ref")->UseRealTime();
BENCHMARK(BM_bytes_memcpy<kGroupBytes>)->Name("group_collect_sums/memcpy_bound")->UseRealTime();

BENCHMARK(BM_chain<&ChainCase::layernorm, kLnBytes>)->Name("layernorm_f16_chain/operator")->UseRealTime();
BENCHMARK(BM_layernorm_workers)->Name("layernorm_f16_chain/operator_workers")->UseRealTime();
// The product of the two lists gives two runs, (2, 0) and (2, 1): the layer-norm size with the
// flag passed to bench_memcpy_bound off and on.
BENCHMARK(BM_memcpy)->Name("layernorm_f16_chain/memcpy_bound")->ArgsProduct({{2}, {0, 1}})->UseRealTime();
BENCHMARK(BM_chain<&ChainCase::instance_norm, kInBytes>)->Name("instnorm_f16_chain/operator")->UseRealTime();
// Index 1 is the batch-norm size, equal to kInBytes: both are 2 * 56 * 56 * 256 * 2 bytes.
BENCHMARK(BM_memcpy)->Name("instnorm_f16_chain/memcpy_bound")->ArgsProduct({{1}, {0, 1}})->UseRealTime();
BENCHMARK(BM_chain<&ChainCase::short_depth, kSdBytes>)->Name("layernorm_f16_short_depth/operator")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("layernorm_f16_short_depth/memcpy_bound")->ArgsProduct({{3}, {0, 1}})->UseRealTime();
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
