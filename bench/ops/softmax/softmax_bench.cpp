// Softmax of attention scores: 12 heads over 196 tokens, a 1x12x196x196 tensor whose 2352 rows of 196
// channels each become probabilities. The 8-bit crouton operator (codes out), the 16-bit crouton operator
// (one slice per vector worker, each call with its slice word) and the flat 8-bit-to-float path, each on one
// thread and on the vector workers, beside the kernels' scalar references, a memcpy of the bytes read and
// written (the bandwidth bound) and, where installed, XNNPACK's softmax of the same rows (8-bit with the
// same input scale and its fixed output quantization 1/256, 0; float for the float-output path) on the same
// thread counts; the float softmax (fp32 in and out) on the same rows' real values beside XNNPACK's float
// softmax, and both on those values spread between the codes' steps (a few of whose exponentials the operator
// takes from the C library). The half-precision softmax on the same rows: the crouton operator and the flat one
// (XNNPACK has no half softmax here), beside their kernels' scalar references and the memcpy of their bytes. The 8-bit
// log-softmax on the same rows as flat codes (XNNPACK has no log-softmax): the operator, its rows over the
// vector workers, the kernel's scalar reference and the memcpy of its bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench_allocator.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/shape_tensor.h"
#include "ops/softmax/softmax_ops.h"
#include "softmax/softmax.h"
#include "softmax_f16/softmax_f16.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

// Heads lie on height, query tokens on width and key tokens on depth. The softmax runs along
// depth, so there are 12 * 196 = 2352 independent rows and 460992 elements.
constexpr unsigned kH = 12, kW = 196, kD = 196;
constexpr std::size_t kRows = std::size_t(kH) * kW;
// One code step is 1/16, so two scores 16 codes apart differ by 1.0 before the exponential.
constexpr float kInScale = 0.0625f, kBeta = 1.0f;

using B8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using H16 = ConcreteTensor<Tdefs::QUint16Crouton>;
using Flat8 = ConcreteTensor<Tdefs::QuantUint8>;
using Float = ConcreteTensor<Tdefs::PlainFloat>;
using CrtHalf = ConcreteTensor<Tdefs::F16Crouton>;
using FlatHalf = ConcreteTensor<Tdefs::PlainFloat16>;

// The cast is unchecked: T must match the type name the tensor was made with in the constructor,
// and a mismatch would read the storage through the wrong layout.
template <typename T> T &typed(std::unique_ptr<Tensor> &p) {
    return static_cast<T &>(*p);
}

// Inputs and outputs shared by the unmasked benchmarks. They write only the output tensors, so the
// inputs stay the same whichever benchmarks run and in whatever order.
struct Case {
    Graph g;
    // Declared after g, which it is built from, and before the tensors, so the tensors are
    // destroyed first.
    BenchAllocator alloc{g, 0x11};
    std::unique_ptr<Tensor> in8, out8, in16, out16, flat_in, flat_out, half_in, half_out, flat_half_in, flat_half_out;
    std::unique_ptr<Tensor> log_out;  // 8-bit log-probabilities of -16 to 0
    std::unique_ptr<Tensor> float_in; // the 8-bit rows' real values, as XNNPACK's float softmax takes them
    // The same values each moved up by a random fraction of a code's step, so that no two are alike and the
    // exponentials fall anywhere between floats, as a network's scores do.
    std::unique_ptr<Tensor> float_spread;
    TensorSclrDT<DType::Float32> beta{nullptr, kBeta};
    // Kept outside the tensors as well because BM_xnnpack reads the rows directly from here.
    std::vector<std::uint8_t> codes; // the rows, flat
    Case() {
        const unsigned dims[4] = {1, kH, kW, kD};
        in8 = bench_tensor(g, "QUint8Crouton", dims, kInScale, 0, &alloc);
        out8 = bench_tensor(g, "QUint8Crouton", dims, 1.0f / 256, 0, &alloc);
        // The scale is 256 times finer than the 8-bit one, so 16-bit code 256 * c stands for the
        // same real value as 8-bit code c.
        in16 = bench_tensor(g, "QUint16Crouton", dims, kInScale / 256, 0, &alloc);
        out16 = bench_tensor(g, "QUint16Crouton", dims, 1.0f / 65536, 0, &alloc);
        flat_in = bench_tensor(g, "QuantUint8", dims, kInScale, 0, &alloc);
        flat_out = bench_tensor(g, "PlainFloat", dims, 1.0f, 0, &alloc);
        half_in = bench_tensor(g, "F16Crouton", dims, 1.0f, 0, &alloc);
        half_out = bench_tensor(g, "F16Crouton", dims, 1.0f, 0, &alloc);
        flat_half_in = bench_tensor(g, "PlainFloat16", dims, 1.0f, 0, &alloc);
        flat_half_out = bench_tensor(g, "PlainFloat16", dims, 1.0f, 0, &alloc);
        // With offset 255 and step 1/16, code 255 is a log-probability of 0 and code 0 is
        // -15.9375. BM_log8_rows repeats both numbers when it folds its multipliers, so they must
        // change together.
        log_out = bench_tensor(g, "QuantUint8", dims, 1.0f / 16, 255, &alloc);
        float_in = bench_tensor(g, "PlainFloat", dims, 1.0f, 0, &alloc);
        float_spread = bench_tensor(g, "PlainFloat", dims, 1.0f, 0, &alloc);
        // A fixed seed gives the same scores in each run. The one generator then serves the flat
        // codes, the 8-bit blocks, the 16-bit blocks and the halves in turn, so an added draw
        // changes all data after it.
        std::mt19937 rng(7);
        codes.resize(kRows * kD);
        // Codes fall in 100 to 219, which are real scores of 6.25 to 13.6875.
        for (auto &c : codes)
            c = static_cast<std::uint8_t>(100 + rng() % 120);
        // The flat tensor keeps its elements in plain row order, so the codes go in with one copy.
        std::memcpy(typed<Flat8>(flat_in).storage, codes.data(), codes.size());
        auto *fi = static_cast<float *>(typed<Float>(float_in).storage);
        for (std::size_t i = 0; i < codes.size(); ++i)
            fi[i] = kInScale * float(codes[i]);
        // A second generator keeps the jitter from disturbing the sequence that the tensors below
        // draw from rng.
        std::mt19937 jitter(11);
        std::uniform_real_distribution<float> step(0.0f, 1.0f);
        auto *fs = static_cast<float *>(typed<Float>(float_spread).storage);
        // Each value stays within one step of its code: code 100 becomes something from 6.25 up to
        // about 6.3125.
        for (std::size_t i = 0; i < codes.size(); ++i)
            fs[i] = kInScale * (float(codes[i]) + step(jitter));
        auto &b = typed<B8>(in8);
        auto &h = typed<H16>(in16);
        // Blocks are filled in storage order, padding included, with fresh draws. The crouton rows
        // therefore have the same range of codes as the flat rows but are not the same rows
        // rearranged, so the outputs of the two paths cannot be compared element by element.
        for (unsigned k = 0; k < b.blocktab_len(); ++k)
            for (unsigned i = 0; i < 2048; ++i)
                static_cast<std::uint8_t *>(b.blocktab_ptr()[k])[i] = static_cast<std::uint8_t>(100 + rng() % 120);
        // A block is again 2048 bytes, now 1024 codes. 25600 is 100 * 256 and 30720 is 120 * 256,
        // which gives the real range of the 8-bit scores with finer steps.
        for (unsigned k = 0; k < h.blocktab_len(); ++k)
            for (unsigned i = 0; i < 1024; ++i)
                static_cast<std::uint16_t *>(h.blocktab_ptr()[k])[i] =
                    static_cast<std::uint16_t>(25600 + rng() % 30720);
        // Halves of both signs from 2^-3 to 4.
        const auto half = [&rng] { return static_cast<std::uint16_t>((rng() & 1u) << 15 | (0x3000 + rng() % 0x1400)); };
        auto &hc = typed<CrtHalf>(half_in);
        for (unsigned k = 0; k < hc.blocktab_len(); ++k)
            for (unsigned i = 0; i < 1024; ++i)
                static_cast<std::uint16_t *>(hc.blocktab_ptr()[k])[i] = half();
        auto *hf = static_cast<std::uint16_t *>(typed<FlatHalf>(flat_half_in).raw_data());
        for (std::size_t i = 0; i < kRows * kD; ++i)
            hf[i] = half();
    }
};
Case &the_case() {
    // Built on the first call and kept until exit. The benchmarks call this ahead of their timed
    // loops, so allocating and filling the tensors is not measured.
    static Case c;
    return c;
}

void finish(benchmark::State &state, unsigned workers = 1) {
    // An item is one softmax row, so items per second means rows per second and can be compared
    // across element types.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kRows));
    state.counters["rows"] = double(kRows);
    // The counter is left out for one worker, so its absence in a report means a single-thread
    // run.
    if (workers > 1) state.counters["workers"] = workers;
}

// The 8-bit traversal's kernel calls for row group g and column group j, by the fast or reference kernels.
template <bool Ref> void b8_block_column(Case &c, unsigned g, unsigned j, std::uint16_t *scratch) {
    auto &in = typed<B8>(c.in8);
    auto &out = typed<B8>(c.out8);
    // Block positions follow the padded dimensions, not the real ones. In 8x8x32 blocks the width
    // of 196 is padded to 200 and the depth to 224, so a row group is 25 columns of C = 7 blocks.
    const unsigned *P = in.shape_ptr->padded_dims;
    const unsigned C = P[3] / 32;
    // Index of the first of the C blocks that hold these rows' channels: for g = 1 and j = 3 it is
    // (25 + 3) * 7 = 196.
    const std::size_t at = (std::size_t(g) * (P[2] / 8) + j) * C;
    // 1.442695 is log2(e): it turns the exponential into a power of two, since exp(x) = 2^(x *
    // log2(e)). The fold then packs beta, the input scale and this factor into a multiplier and a
    // shift for the integer kernel.
    const kxn::SoftmaxFold f = kxn::softmax_fold_b(kBeta * (kInScale * 1.442695f));
    // Must match the scale out8 was created with, because the kernel sees only block pointers and
    // these numbers.
    const kxn::SoftmaxOutMult o = kxn::softmax_out_mult(1.0f / 256);
    // Leaves out the padding rows: 12 heads make one full group of 8 and a second with 4 real
    // rows.
    const unsigned rows = std::min(8u, kH - 8 * g);
    for (unsigned r = 0; r < rows; ++r) {
        // Chosen at compile time, so the timed loop has no branch on which kernel to call.
        if constexpr (Ref)
            kxn::ref::softmax_b_approx_crouton(out.blocktab_ptr() + at, in.blocktab_ptr() + at, f.m, f.s, o.om, o.os,
                                               kD, 2 * r, scratch);
        else
            softmax_b_approx_crouton(out.blocktab_ptr() + at, in.blocktab_ptr() + at, f.m, f.s, o.om, o.os, kD, 2 * r,
                                     scratch);
    }
}
// 2 row groups by 25 column groups, so the 8-bit traversals consist of 50 block columns. The last
// column group holds only 4 real columns, since 24 * 8 = 192.
constexpr unsigned kRowGroups = (kH + 7) / 8, kColGroups = (kW + 7) / 8;

void BM_crouton8_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // The last argument is a slice word with the index in the high half and the count in the
        // low half, as BM_crouton16_op builds it; 1 means slice 0 of 1, the whole tensor. A
        // non-zero return ends the benchmark as skipped.
        if (kxn::ops::softmax::softmax_crouton_impl(typed<B8>(c.out8), typed<B8>(c.in8), c.beta, 1) != 0)
            return state.SkipWithError("softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
// The same calls dealt over the vector workers by block column.
template <bool Ref> void BM_crouton8_kernels(benchmark::State &state) {
    Case &c = the_case();
    // Read once before the loop, so both modes share the same lambda and kernel calls and differ
    // only in who runs them.
    const bool split = state.range(0) != 0;
    BenchSplit sp;
    sp.items = kRowGroups * kColGroups;
    // Unfolds the item number into row group and column group: k = 28 gives g = 1 and j = 3.
    // Different items write different output blocks, so they may run at the same time.
    sp.item = [&c](unsigned k) {
        // Lives on the stack of whichever thread runs the item, so no two items share it. The size
        // is one 256-entry stretch (8 columns of 32 channels) for each of the 7 depth blocks of
        // 196 channels.
        alignas(128) std::uint16_t scratch[7 * 256];
        b8_block_column<Ref>(c, k / kColGroups, k % kColGroups, scratch);
    };
    for (auto _ : state) {
        if (split) {
            sp.run();
        } else {
            // Walks the items in order on the calling thread without going through the splitter,
            // so its dispatch cost is not part of the single-thread figure.
            for (unsigned k = 0; k < sp.items; ++k)
                sp.item(k);
        }
        benchmark::ClobberMemory();
    }
    finish(state, split ? bench_workers() : 1);
    if (split) state.counters["longest_over_mean"] = sp.longest_over_mean(bench_workers());
}

// The 16-bit operator: one call, or one slice per vector worker with its slice word.
void BM_crouton16_op(benchmark::State &state) {
    Case &c = the_case();
    const bool split = state.range(0) != 0;
    // There is one item per worker here: the operator divides the tensor itself, going by the
    // slice word.
    const unsigned n = split ? bench_workers() : 1;
    BenchSplit sp;
    sp.items = n;
    sp.item = [&c, n](unsigned k) {
        // Slice 2 of 4 is passed as 0x00020004. The cast comes before the shift so that the index
        // is shifted in the slice word's own type. With n = 1 the word is 1, the whole tensor.
        kxn::ops::softmax::softmax_crouton_impl(typed<H16>(c.out16), typed<H16>(c.in16), c.beta, kxn::OsS(k) << 16 | n);
    };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            sp.item(0);
        benchmark::ClobberMemory();
    }
    finish(state, n);
}
void BM_crouton16_ref(benchmark::State &state) {
    Case &c = the_case();
    auto &in = typed<H16>(c.in16);
    auto &out = typed<H16>(c.out16);
    const unsigned *P = in.shape_ptr->padded_dims;
    // The scale is read back from the tensor instead of being written again, so it follows
    // whatever the constructor gave in16.
    const kxn::SoftmaxFold f = kxn::softmax_fold_h(kBeta * (in.interface_scale() * 1.442695f));
    const kxn::SoftmaxOutMult o = kxn::softmax_out_mult(1.0f / 65536);
    // Blocks in one row group. 16-bit blocks are 4 columns wide instead of 8, because an element
    // takes two bytes and a block stays at 2048.
    const std::size_t per_group = std::size_t(P[2] / 4) * (P[3] / 32);
    for (auto _ : state) {
        // One call covers the full width of a row group, unlike the 8-bit kernel, which is called
        // for one row of one column group at a time.
        for (unsigned g = 0; g < kRowGroups; ++g)
            kxn::ref::softmax_h_approx_crouton_vexa(out.blocktab_ptr() + g * per_group,
                                                    in.blocktab_ptr() + g * per_group, f.m, f.s, o.om, o.os, kD, kW, 0,
                                                    8 * 256, P[3] / 32);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The flat rows, row(r) each, in 64 stretches: on this thread, or dealt over the vector workers.
template <typename Row> void run_rows(benchmark::State &state, bool split, Row row) {
    BenchSplit sp;
    sp.items = 64;
    // Holds row by reference, which is fine because the runs finish inside this function. With
    // split set, row is called from several threads at once, so it may write nothing but its own
    // row's output.
    sp.item = [&row](unsigned k) {
        // 2352 / 64 is 36.75, so stretches have 36 or 37 rows: stretch 0 is rows 0 to 35, stretch
        // 1 is rows 36 to 72. Each end is the next one's start, so no row is missed or done twice.
        for (std::size_t r = kRows * k / 64; r < kRows * (k + 1) / 64; ++r)
            row(r);
    };
    for (auto _ : state) {
        if (split) {
            sp.run();
        } else {
            for (unsigned k = 0; k < 64; ++k)
                sp.item(k);
        }
        benchmark::ClobberMemory();
    }
    finish(state, split ? bench_workers() : 1);
    if (split) state.counters["longest_over_mean"] = sp.longest_over_mean(bench_workers());
}

// The flat path: the operator on one thread, or its rows in 64 stretches over the vector workers.
void BM_flat_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // Measures the whole operator call, so anything it does around the row kernels counts,
        // which BM_flat_rows with argument 0 leaves out.
        if (kxn::ops::softmax::softmax_fast_impl(typed<Float>(c.flat_out), typed<Flat8>(c.flat_in), c.beta, 1) != 0)
            return state.SkipWithError("softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
template <bool Ref> void BM_flat_rows(benchmark::State &state) {
    Case &c = the_case();
    const bool split = state.range(0) != 0;
    auto *o = static_cast<float *>(typed<Float>(c.flat_out).storage);
    const auto *x = static_cast<const std::uint8_t *>(typed<Flat8>(c.flat_in).storage);
    // The plain product of scale and beta. The log2(e) factor that the crouton folds multiply in
    // is not applied here.
    const float sb = kInScale * kBeta;
    // Captures the pointers and the scale by value. Row r starts at r * kD in both arrays, counted
    // in elements, so the same offset serves byte input and float output.
    run_rows(state, split, [=](std::size_t r) {
        if constexpr (Ref)
            kxn::ref::softmax_approx(o + r * kD, x + r * kD, sb, kD);
        else
            softmax_approx(o + r * kD, x + r * kD, sb, kD);
    });
}

// The float path (Softmax@ff*2.t): the operator on one thread (on the codes' values, or Spread: on the spread ones),
// the element walk of the generic form on the same tensors (what the float form ran before it had a kernel), and
// the kernel's scalar reference.
template <bool Spread> void BM_float_op(benchmark::State &state) {
    Case &c = the_case();
    // The two instantiations differ only in their input tensor; both write flat_out, which
    // BM_flat_op and BM_flat_rows also use.
    auto &in = typed<Float>(Spread ? c.float_spread : c.float_in);
    for (auto _ : state) {
        if (kxn::ops::softmax::softmax_impl(typed<Float>(c.flat_out), in, c.beta, 1) != 0)
            return state.SkipWithError("softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_float_walk(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // Naming Tensor as the template argument and passing the base references selects the
        // generic form. With typed<Float> arguments, as in BM_float_op, the float form would be
        // chosen instead.
        if (kxn::ops::softmax::softmax_impl<Tensor>(*c.flat_out, *c.float_in, c.beta, 1) != 0)
            return state.SkipWithError("softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_float_ref(benchmark::State &state) {
    Case &c = the_case();
    auto *o = static_cast<float *>(typed<Float>(c.flat_out).storage);
    const auto *x = static_cast<const float *>(typed<Float>(c.float_in).storage);
    for (auto _ : state) {
        // The kernel takes the row count itself, so one call does all 2352 rows.
        kxn::ref::softmax_f32_rows(o, x, kBeta, kD, kRows);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The half-precision forms: the operators on one thread, and their walks through the scalar references.
void BM_half_crouton_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // The half-precision operators take no slice word, so these benchmarks have no split mode.
        if (kxn::ops::softmax::softmax_fp_crouton_impl(typed<CrtHalf>(c.half_out), typed<CrtHalf>(c.half_in), c.beta) !=
            0)
            return state.SkipWithError("softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_half_crouton_ref(benchmark::State &state) {
    Case &c = the_case();
    auto &in = typed<CrtHalf>(c.half_in);
    auto &out = typed<CrtHalf>(c.half_out);
    // As in the integer traversals, the strides come from the padded shape while the loop limits
    // below come from the real one.
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::size_t C = P[3] / 32;
    for (auto _ : state) {
        for (unsigned g = 0; g < kRowGroups; ++g)
            for (unsigned j = 0; j * 4 < kW; ++j) {
                // Halves use the 4-column blocks, so j counts groups of 4 columns: 196 / 4 = 49 of
                // them are visited, however wide the padded tensor is.
                const std::size_t at = (std::size_t(g) * (P[2] / 4) + j) * C;
                // Calls the kernel only for real rows, 8 in the first group and 4 in the second.
                for (unsigned r = 0; r < std::min(8u, kH - 8 * g); ++r)
                    kxn::f16smax::ref::softmax_hf_crouton(out.blocktab_ptr() + at, in.blocktab_ptr() + at,
                                                          kBeta * kxn::f16smax::kLog2e, kD, 2 * r);
            }
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_half_flat_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // The flat half operator, timed on its own input: the values in flat_half_in are drawn
        // separately from those in half_in.
        if (kxn::ops::softmax::softmax_fp_impl(typed<FlatHalf>(c.flat_half_out), typed<FlatHalf>(c.flat_half_in),
                                               c.beta) != 0)
            return state.SkipWithError("softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
void BM_half_flat_ref(benchmark::State &state) {
    Case &c = the_case();
    auto *o = static_cast<std::uint16_t *>(typed<FlatHalf>(c.flat_half_out).raw_data());
    const auto *x = static_cast<const std::uint16_t *>(typed<FlatHalf>(c.flat_half_in).raw_data());
    for (auto _ : state) {
        // This reference is given beta alone, whereas the crouton one gets beta already multiplied
        // by log2(e). Swapping the two arguments would change the base of the exponential.
        for (std::size_t r = 0; r < kRows; ++r)
            kxn::f16smax::ref::softmax_hf_row(o + r * kD, x + r * kD, kBeta, kD);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// ---- log-softmax ----
// The 8-bit operator on one thread; its rows in 64 stretches over the vector workers, by the fast or the
// reference kernel.
void BM_log8_op(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        // Reads the same codes as the flat softmax benchmarks, so the two families can be compared
        // on equal input.
        if (kxn::ops::softmax::logsoftmax_approx_impl(typed<Flat8>(c.log_out), typed<Flat8>(c.flat_in), c.beta) != 0)
            return state.SkipWithError("log-softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
template <bool Ref> void BM_log8_rows(benchmark::State &state) {
    Case &c = the_case();
    const bool split = state.range(0) != 0;
    auto *o = static_cast<std::uint8_t *>(typed<Flat8>(c.log_out).storage);
    const auto *x = static_cast<const std::uint8_t *>(typed<Flat8>(c.flat_in).storage);
    // The last two arguments are the output scale and offset and must equal those of log_out. The
    // multipliers and shifts are worked out once, ahead of the loop, so only the kernel is timed.
    const kxn::LogSoftmaxFold f = kxn::logsoftmax_fold_b(kBeta, kInScale, 1.0f / 16, 255);
    run_rows(state, split, [=](std::size_t r) {
        if constexpr (Ref)
            kxn::ref::logsoftmax_approx(o + r * kD, x + r * kD, kD, f.mA, f.sA, f.mB, f.sB, f.mR, f.shR, f.offset);
        else
            logsoftmax_approx(o + r * kD, x + r * kD, kD, f.mA, f.sA, f.mB, f.sB, f.mR, f.shR, f.offset);
    });
}

// The bandwidth bound: a copy of bytes_per_element x 2352 x 196 bytes (read and written once).
void BM_memcpy(benchmark::State &state) {
    // Argument 0 is the bytes read plus written per element. A copy of n bytes both reads and
    // writes n, hence the halving: 2 gives 460992 bytes and 5 gives 1152480. Multiplying before
    // dividing keeps the half byte of odd arguments.
    const std::size_t bytes = kRows * kD * static_cast<std::size_t>(state.range(0)) / 2;
    const bool split = state.range(1) != 0;
    // aligned_alloc needs a size that is a multiple of the alignment, so the byte count is rounded
    // up to whole 4096-byte units.
    auto *src = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096));
    auto *dst = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096));
    // Touches both buffers before timing starts, so first-use page faults do not fall into the
    // measured copies.
    std::memset(src, 1, bytes);
    std::memset(dst, 2, bytes);
    BenchSplit sp;
    sp.items = 64;
    sp.item = [&](unsigned k) {
        // The same even split as the rows: the end of stretch k is the start of stretch k + 1, so
        // the copy is complete whatever the size.
        const std::size_t a = bytes * k / 64, b = bytes * (k + 1) / 64;
        std::memcpy(dst + a, src + a, b - a);
    };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            std::memcpy(dst, src, bytes);
        benchmark::ClobberMemory();
    }
    std::free(src);
    std::free(dst);
    // Reports the 2352 rows rather than bytes, so the bound reads in the same unit as the softmax
    // it stands beside.
    finish(state, split ? bench_workers() : 1);
}

#ifdef NYRA_BENCH_XNNPACK
// Spread: the float softmax on the spread values.
template <bool F32, bool Spread = false> void BM_xnnpack(benchmark::State &state) {
    // Argument 0 asks for one thread and 1 for as many as the bench has vector workers.
    const auto threads = static_cast<std::size_t>(state.range(0) == 0 ? 1 : bench_workers());
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    Case &c = the_case();
    // Both the float and the byte buffers are made in every instantiation; F32 decides which pair
    // the operator is bound to.
    std::vector<float> fin(c.codes.size()), fout(c.codes.size());
    const auto *spread = static_cast<const float *>(typed<Float>(c.float_spread).storage);
    for (std::size_t i = 0; i < fin.size(); ++i)
        fin[i] = Spread ? spread[i] : kInScale * float(c.codes[i]);
    std::vector<std::uint8_t> qout(c.codes.size());
    xnn_operator_t op = nullptr;
    // Channel count, input stride and output stride are all kD, meaning rows of 196 packed without
    // gaps. The quantized form also takes the input scale and an output scale of 1/256 with zero
    // point 0.
    const xnn_status made = F32 ? xnn_create_softmax_nc_f32(kD, kD, kD, 0, &op)
                                : xnn_create_softmax_nc_qu8(kD, kD, kD, kInScale, 0, 1.0f / 256, 0, &op);
    if (made != xnn_status_success) return state.SkipWithError("xnn_create_softmax failed");
    // A null pool makes XNNPACK run on the calling thread. It stays null for one thread, and also
    // when the build has no pthreadpool.
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    // Binds the row count, the buffers and the pool once; the timed loop then only reruns the
    // prepared operator on the same data.
    const xnn_status set = F32 ? xnn_setup_softmax_nc_f32(op, kRows, fin.data(), fout.data(), pool)
                               : xnn_setup_softmax_nc_qu8(op, kRows, c.codes.data(), qout.data(), pool);
    if (set != xnn_status_success) return state.SkipWithError("xnn_setup_softmax failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    // Goes by the pool that exists, not by the count requested, so a build without pthreadpool is
    // reported as single-threaded.
    finish(state, pool != nullptr ? unsigned(threads) : 1);
}
// DenseRange(0, 1) registers one run with argument 0 and one with argument 1.
BENCHMARK(BM_xnnpack<false>)->Name("softmax_qu8/xnnpack")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_xnnpack<true>)->Name("softmax_f32/xnnpack")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_xnnpack<true, true>)->Name("softmax_f32/xnnpack_spread")->Arg(0)->UseRealTime();
#endif

// Argument 0 (and the last argument of memcpy): 0 on one thread, 1 on the vector workers.
BENCHMARK(BM_crouton8_op)->Name("softmax_crouton_u8/operator")->UseRealTime();
BENCHMARK(BM_crouton8_kernels<false>)->Name("softmax_crouton_u8/kernels")->DenseRange(0, 1)->UseRealTime();
// The scalar reference is registered for the single-thread mode only.
BENCHMARK(BM_crouton8_kernels<true>)->Name("softmax_crouton_u8/ref")->Arg(0)->UseRealTime();
// 1 byte read and 1 written make 2 per element; the second list gives the single-thread and the
// split copy.
BENCHMARK(BM_memcpy)->Name("softmax_crouton_u8/memcpy_bound")->ArgsProduct({{2}, {0, 1}})->UseRealTime();
BENCHMARK(BM_crouton16_op)->Name("softmax_crouton_u16/operator_slices")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_crouton16_ref)->Name("softmax_crouton_u16/ref")->UseRealTime();
// Two-byte codes in and out, so 4 bytes per element.
BENCHMARK(BM_memcpy)->Name("softmax_crouton_u16/memcpy_bound")->ArgsProduct({{4}, {0, 1}})->UseRealTime();
BENCHMARK(BM_flat_op)->Name("softmax_flat_u8_f32/operator")->UseRealTime();
BENCHMARK(BM_flat_rows<false>)->Name("softmax_flat_u8_f32/kernel_rows")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_flat_rows<true>)->Name("softmax_flat_u8_f32/ref")->Arg(0)->UseRealTime();
// One byte in and a four-byte float out make 5.
BENCHMARK(BM_memcpy)->Name("softmax_flat_u8_f32/memcpy_bound")->ArgsProduct({{5}, {0, 1}})->UseRealTime();
BENCHMARK(BM_float_op<false>)->Name("softmax_f32/operator")->UseRealTime();
BENCHMARK(BM_float_op<true>)->Name("softmax_f32/operator_spread")->UseRealTime();
BENCHMARK(BM_float_walk)->Name("softmax_f32/element_walk")->UseRealTime();
BENCHMARK(BM_float_ref)->Name("softmax_f32/ref")->UseRealTime();
// Float in and out makes 8. Only the single-thread copy is listed, as the float operator has no
// split run to set beside it.
BENCHMARK(BM_memcpy)->Name("softmax_f32/memcpy_bound")->ArgsProduct({{8}, {0}})->UseRealTime();
BENCHMARK(BM_half_crouton_op)->Name("softmax_crouton_f16/operator")->UseRealTime();
BENCHMARK(BM_half_crouton_ref)->Name("softmax_crouton_f16/ref")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("softmax_crouton_f16/memcpy_bound")->ArgsProduct({{4}, {0}})->UseRealTime();
BENCHMARK(BM_half_flat_op)->Name("softmax_flat_f16/operator")->UseRealTime();
BENCHMARK(BM_half_flat_ref)->Name("softmax_flat_f16/ref")->UseRealTime();
BENCHMARK(BM_log8_op)->Name("logsoftmax_flat_u8/operator")->UseRealTime();
BENCHMARK(BM_log8_rows<false>)->Name("logsoftmax_flat_u8/kernel_rows")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_log8_rows<true>)->Name("logsoftmax_flat_u8/ref")->Arg(0)->UseRealTime();
BENCHMARK(BM_memcpy)->Name("logsoftmax_flat_u8/memcpy_bound")->ArgsProduct({{2}, {0, 1}})->UseRealTime();

// ---- masked softmax ----
// The masked forms on the same scores in TCM with a causal mask (key d valid for query w when d <= w): the
// validity masks and their chunk-range lists made once by the mask processing operator; the 8-bit operator
// (its scratch output beside it) and its kernel calls dealt over the vector workers by block column, the
// 16-bit operator in one slice per worker, the kernels' scalar references, and the memcpy of the bytes they
// read (input and mask) and write.
using B8T = ConcreteTensor<Tdefs::QUint8Crouton_TCM>;
using H16T = ConcreteTensor<Tdefs::QUint16Crouton_TCM>;
using Scratch32T = ConcreteTensor<Tdefs::Int32_TCM>;

// Inputs, masks, lists and outputs of the masked benchmarks, built in an order that counts: the
// masks must be complete before the lists are derived from them, and the lists before a masked
// kernel can run.
struct MaskedCase {
    Graph g;
    BenchAllocator alloc{g, 0x22};
    std::unique_ptr<Tensor> in8, mask8, list8, out8, scratch, in16, mask16, list16, out16;
    TensorSclrDT<DType::Float32> beta{nullptr, kBeta};
    // A constructor has no return value, so the result of the mask processing is left here. The
    // masked benchmarks test it first and skip themselves when it is false.
    bool ok = true;
    MaskedCase() {
        // The list has the width rounded up to whole groups of eight, 200, and a depth of 32, a
        // single block. It is a 16-bit tensor even for the 8-bit mask.
        const unsigned dims[4] = {1, kH, kW, kD}, ldims[4] = {1, kH, (kW + 7) / 8 * 8, 32};
        // 128 entries for each of the 7 depth blocks, 896 in all.
        const unsigned sdims[4] = {1, 1, 1, 128 * ((kD + 31) / 32)};
        in8 = bench_tensor(g, "QUint8Crouton_TCM", dims, kInScale, 0, &alloc);
        mask8 = bench_tensor(g, "QUint8Crouton_TCM", dims, 1.0f, 0, &alloc);
        list8 = bench_tensor(g, "QUint16Crouton_TCM", ldims, 1.0f, 0, &alloc);
        out8 = bench_tensor(g, "QUint8Crouton_TCM", dims, 1.0f / 256, 0, &alloc);
        scratch = bench_tensor(g, "Int32_TCM", sdims, 1.0f, 0, &alloc);
        in16 = bench_tensor(g, "QUint16Crouton_TCM", dims, kInScale / 256, 0, &alloc);
        mask16 = bench_tensor(g, "QUint16Crouton_TCM", dims, 1.0f, 0, &alloc);
        list16 = bench_tensor(g, "QUint16Crouton_TCM", ldims, 1.0f, 0, &alloc);
        out16 = bench_tensor(g, "QUint16Crouton_TCM", dims, 1.0f / 65536, 0, &alloc);
        // The unmasked case's scores, block for block.
        Case &c = the_case();
        // Both tensors have the same dimensions and block shape, so block k corresponds to block k
        // and 2048 bytes are one whole block. The copy gives masked and unmasked runs identical
        // scores.
        for (unsigned k = 0; k < typed<B8T>(in8).blocktab_len(); ++k)
            std::memcpy(typed<B8T>(in8).blocktab_ptr()[k], typed<B8>(c.in8).blocktab_ptr()[k], 2048);
        for (unsigned k = 0; k < typed<H16T>(in16).blocktab_len(); ++k)
            std::memcpy(typed<H16T>(in16).blocktab_ptr()[k], typed<H16>(c.in16).blocktab_ptr()[k], 2048);
        auto &m8 = typed<B8T>(mask8);
        auto &m16 = typed<H16T>(mask16);
        const unsigned C = (kD + 31) / 32;
        for (unsigned h = 0; h < kH; ++h)
            for (unsigned w = 0; w < kW; ++w)
                for (unsigned d = 0; d < 32 * C; ++d) {
                    // Query 0 may see only key 0 and query 195 sees all 196. The d < kD test marks
                    // the padding channels 196 to 223 as invalid.
                    const bool valid = d < kD && d <= w;
                    auto *b8 = static_cast<std::uint8_t *>(
                        m8.blocktab_ptr()[((h / 8) * (m8.shape_ptr->padded_dims[2] / 8) + w / 8) * C + d / 32]);
                    // Within a block a row is 256 bytes and a column 32. For h = 9, w = 10, d = 5
                    // the block is (25 + 1) * 7 + 0 = 182 and the byte 256 + 2 * 32 + 5 = 325;
                    // since 5 <= 10 it is set to 0xFF.
                    b8[(h % 8) * 256 + (w % 8) * 32 + d % 32] = valid ? 0xFF : 0;
                    auto *b16 = static_cast<std::uint16_t *>(
                        m16.blocktab_ptr()[((h / 8) * (m16.shape_ptr->padded_dims[2] / 4) + w / 4) * C + d / 32]);
                    // 16-bit blocks interleave columns in pairs: both columns' values for one
                    // channel lie side by side, so w % 2 is the lowest index. For h = 9, w = 10, d
                    // = 5 the entry is 128 + 64 + 10 + 0 = 202.
                    b16[(h % 8) * 128 + ((w % 4) / 2) * 64 + (d % 32) * 2 + w % 2] = valid ? 0xFFFF : 0;
                }
        // Must follow the loops above, since it reads the finished masks. If the first list fails
        // the second is not attempted, and ok is false either way.
        ok = kxn::ops::softmax::process_mask_impl(typed<H16T>(list8), m8, 1) == 0 &&
             kxn::ops::softmax::process_mask_impl(typed<H16T>(list16), m16, 1) == 0;
    }
};
MaskedCase &the_masked_case() {
    // The first call also builds the_case, whose scores the constructor copies.
    static MaskedCase c;
    return c;
}

void BM_masked8_op(benchmark::State &state) {
    MaskedCase &c = the_masked_case();
    if (!c.ok) return state.SkipWithError("mask processing failed");
    for (auto _ : state) {
        // The scratch tensor is passed as a second output, so the caller provides the working
        // memory instead of the operator setting it aside.
        if (kxn::ops::softmax::maskedsoftmax_crouton_impl(typed<B8T>(c.out8), typed<Scratch32T>(c.scratch),
                                                          typed<B8T>(c.in8), typed<B8T>(c.mask8), typed<H16T>(c.list8),
                                                          c.beta, 1) != 0)
            return state.SkipWithError("masked softmax failed");
        benchmark::ClobberMemory();
    }
    finish(state);
}
// The operator's kernel calls for row group g and column group j, by the fast or reference kernels.
template <bool Ref> void masked8_block_column(MaskedCase &c, unsigned g, unsigned j, std::uint16_t *scratch) {
    auto &in = typed<B8T>(c.in8);
    auto &list = typed<H16T>(c.list8);
    const unsigned *P = in.shape_ptr->padded_dims;
    // Input and list have depth strides of their own: C is 7 blocks for 196 channels, while LC is
    // 1 for a list depth of 32.
    const unsigned C = P[3] / 32, LC = list.shape_ptr->padded_dims[3] / 32;
    const std::size_t at = (std::size_t(g) * (P[2] / 8) + j) * C;
    // List blocks are 4 columns wide while j counts groups of 8, so group j begins at list column
    // 2 * j. With a list 200 wide, g = 1 and j = 3 give 50 + 6 = 56.
    const std::size_t lat = (std::size_t(g) * (list.shape_ptr->padded_dims[2] / 4) + 2 * j) * LC;
    const kxn::SoftmaxFold f = kxn::softmax_fold_b(kBeta * (kInScale * 1.442695f));
    const kxn::SoftmaxOutMult o = kxn::softmax_out_mult(1.0f / 256);
    void *const *ot = typed<B8T>(c.out8).blocktab_ptr() + at;
    void *const *it = in.blocktab_ptr() + at;
    // The mask has the input's shape and block layout, so the same offset finds the matching
    // blocks.
    void *const *mt = typed<B8T>(c.mask8).blocktab_ptr() + at;
    void *const *lt = list.blocktab_ptr() + lat;
    // As in the unmasked traversal, only the 4 real rows of the second group are passed to the
    // kernel.
    for (unsigned r = 0; r < std::min(8u, kH - 8 * g); ++r) {
        if constexpr (Ref)
            kxn::ref::masked_softmax_b_approx_crouton(ot, it, mt, lt, f.m, f.s, o.om, o.os, kD, 2 * r, scratch, LC);
        else
            masked_softmax_b_approx_crouton(ot, it, mt, lt, f.m, f.s, o.om, o.os, kD, 2 * r, scratch, LC);
    }
}
template <bool Ref> void BM_masked8_kernels(benchmark::State &state) {
    MaskedCase &c = the_masked_case();
    if (!c.ok) return state.SkipWithError("mask processing failed");
    const bool split = state.range(0) != 0;
    BenchSplit sp;
    sp.items = kRowGroups * kColGroups;
    sp.item = [&c](unsigned k) {
        // A separate scratch for each item, so items running side by side do not overwrite each
        // other's intermediate values. This replaces the scratch tensor that the operator itself
        // is given.
        alignas(128) std::uint16_t scratch[7 * 256];
        masked8_block_column<Ref>(c, k / kColGroups, k % kColGroups, scratch);
    };
    for (auto _ : state) {
        if (split) {
            sp.run();
        } else {
            for (unsigned k = 0; k < sp.items; ++k)
                sp.item(k);
        }
        benchmark::ClobberMemory();
    }
    finish(state, split ? bench_workers() : 1);
}
void BM_masked16_op(benchmark::State &state) {
    MaskedCase &c = the_masked_case();
    if (!c.ok) return state.SkipWithError("mask processing failed");
    const bool split = state.range(0) != 0;
    const unsigned n = split ? bench_workers() : 1;
    BenchSplit sp;
    sp.items = n;
    // Each item is one slice of the whole operator, its word built as in BM_crouton16_op. Unlike
    // the 8-bit masked operator, this form takes no scratch tensor.
    sp.item = [&c, n](unsigned k) {
        kxn::ops::softmax::maskedsoftmax_crouton_impl(typed<H16T>(c.out16), typed<H16T>(c.in16), typed<H16T>(c.mask16),
                                                      typed<H16T>(c.list16), c.beta, kxn::OsS(k) << 16 | n);
    };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            sp.item(0);
        benchmark::ClobberMemory();
    }
    finish(state, n);
}
void BM_masked16_ref(benchmark::State &state) {
    MaskedCase &c = the_masked_case();
    if (!c.ok) return state.SkipWithError("mask processing failed");
    auto &in = typed<H16T>(c.in16);
    auto &list = typed<H16T>(c.list16);
    const unsigned *P = in.shape_ptr->padded_dims;
    const unsigned LC = list.shape_ptr->padded_dims[3] / 32;
    const kxn::SoftmaxFold f = kxn::softmax_fold_h(kBeta * (in.interface_scale() * 1.442695f));
    const kxn::SoftmaxOutMult o = kxn::softmax_out_mult(1.0f / 65536);
    const std::size_t per_group = std::size_t(P[2] / 4) * (P[3] / 32);
    // The list has its own number of blocks per row group, so its pointer advances by a different
    // step from those of the input, mask and output.
    const std::size_t per_list = std::size_t(list.shape_ptr->padded_dims[2] / 4) * LC;
    for (auto _ : state) {
        for (unsigned g = 0; g < kRowGroups; ++g)
            kxn::ref::masked_softmax_h_approx_crouton(
                typed<H16T>(c.out16).blocktab_ptr() + g * per_group, in.blocktab_ptr() + g * per_group,
                typed<H16T>(c.mask16).blocktab_ptr() + g * per_group, list.blocktab_ptr() + g * per_list, f.m, f.s,
                o.om, o.os, kD, kW, 0, 8 * 256, P[3] / 32, LC);
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_masked8_op)->Name("masked_softmax_crouton_u8/operator")->UseRealTime();
BENCHMARK(BM_masked8_kernels<false>)->Name("masked_softmax_crouton_u8/kernels")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_masked8_kernels<true>)->Name("masked_softmax_crouton_u8/ref")->Arg(0)->UseRealTime();
// Input, mask and output at one byte each make 3 bytes per element; the 16-bit form below doubles
// that to 6.
BENCHMARK(BM_memcpy)->Name("masked_softmax_crouton_u8/memcpy_bound")->ArgsProduct({{3}, {0, 1}})->UseRealTime();
BENCHMARK(BM_masked16_op)->Name("masked_softmax_crouton_u16/operator_slices")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_masked16_ref)->Name("masked_softmax_crouton_u16/ref")->UseRealTime();
BENCHMARK(BM_memcpy)->Name("masked_softmax_crouton_u16/memcpy_bound")->ArgsProduct({{6}, {0, 1}})->UseRealTime();

// Every kernel of the family's list alone on data in cache, on each dispatch target beside its reference, and a
// memcpy of the 16 KiB the largest of them reads: the flat rows as 64 rows of 196 codes (short rows: 256 of 16;
// pairs: 4096 codes), the crouton kernels on one column group of 196 channels (7 chunks; 16-bit: 4 columns), all
// eight rows, and the one-block kernels on one block.
struct ListedData {
    // Eight blocks of 2048 bytes, of which the crouton kernels use 7 for 196 channels. The flat
    // kernels read the same bytes as packed rows.
    alignas(128) std::uint8_t in[8 * 2048], out[8 * 2048];
    alignas(64) std::uint16_t codes16[64 * 196], scratch[8 * 256];
    // Large enough for 64 rows of 196 floats, 12544 values; the 16-bit log-softmax also writes its
    // codes here.
    alignas(64) float probs[16384];
    std::uint8_t table[256];
    std::int16_t tables[32];
    // Stand in for a tensor's block table, which is the form in which the crouton kernels take
    // their input and output.
    void *in_pos[8], *out_pos[8];
    // The masked kernels: the input bytes as validity (mostly non-zero), every chunk listed.
    alignas(128) std::uint16_t list[1024];
    void *list_pos[1];
    ListedData() {
        // Writes pairs of first and last chunk. The first pair in each 64 entries is 0 and 6,
        // which spans the seven chunks of 196 channels; the other pairs are 0xFFFF and 0, a range
        // whose start lies past its end.
        for (unsigned i = 0; i < 1024; i += 2) {
            list[i] = i % 64 == 0 ? 0 : 0xFFFF;
            list[i + 1] = i % 64 == 0 ? 6 : 0;
        }
        list_pos[0] = list;
        std::mt19937 rng(9);
        for (auto &b : in)
            b = static_cast<std::uint8_t>(rng());
        for (auto &x : codes16)
            x = static_cast<std::uint16_t>(rng());
        for (auto &t : table)
            t = static_cast<std::uint8_t>(rng());
        // The mask keeps these entries between 0 and 16383, so none is negative.
        for (auto &t : tables)
            t = static_cast<std::int16_t>(rng() & 0x3FFF);
        // Sets the first entry of each half of 16 to the largest 16-bit signed value, above
        // anything the loop can draw.
        tables[0] = tables[16] = 32767;
        // The pointers refer to this object's own arrays, so a copied or moved ListedData would
        // still point into the old one. The benchmarks therefore build it in place on the heap.
        for (unsigned i = 0; i < 8; ++i) {
            in_pos[i] = in + 2048 * i;
            out_pos[i] = out + 2048 * i;
        }
    }
};
// Picks the call by the kernel's exact function type. Only the matching branch is compiled for a
// given F, so one template serves kernels with different parameter lists. Pairs matters only to
// the 16-bit-to-float signature.
template <auto F, bool Pairs> void BM_listed_softmax(benchmark::State &state) {
    auto d = std::make_unique<ListedData>();
    // Lets the pointer escape, so that the ClobberMemory in the loop covers this data and the
    // kernels' results are not optimized away.
    benchmark::DoNotOptimize(d.get());
    using Fn = decltype(F);
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    // All multipliers are prepared before the loop, including those that a given F does not use,
    // so the loop times kernel calls alone.
    const kxn::SoftmaxFold f8 = kxn::softmax_fold_b(kInScale * kBeta), f16 = kxn::softmax_fold_h(kInScale * kBeta);
    const kxn::SoftmaxOutMult o8 = kxn::softmax_out_mult(1.0f / 256), o16 = kxn::softmax_out_mult(1.0f / 65536);
    const float sb = kInScale * kBeta;
    // The 16-bit form has a finer input scale and an output step of 1/4096 with offset 65535,
    // which again covers log-probabilities from just above -16 to 0.
    const kxn::LogSoftmaxFold l8 = kxn::logsoftmax_fold_b(kBeta, kInScale, 1.0f / 16, 255),
                              l16 = kxn::logsoftmax_fold_h(kBeta, kInScale / 256, 1.0f / 4096, 65535);
    for (auto _ : state) {
        if constexpr (std::is_same_v<Fn, void (*)(float *, const u8 *, float, std::int32_t)>) {
            // 64 rows of 196 bytes read 12544 of the 16384 bytes in the input.
            for (unsigned r = 0; r < 64; ++r)
                F(d->probs + r * kD, d->in + r * kD, sb, kD);
        } else if constexpr (std::is_same_v<Fn, void (*)(float *, const u16 *, float, std::int32_t)>) {
            // The pair kernels get 4096 codes in one call; the others of this type go row by row
            // through 64 rows.
            if (Pairs)
                F(d->probs, d->codes16, sb, 4096);
            else
                for (unsigned r = 0; r < 64; ++r)
                    F(d->probs + r * kD, d->codes16 + r * kD, sb, kD);
        } else if constexpr (std::is_same_v<Fn, void (*)(float *, const u8 *, float, std::int32_t, std::int32_t)>) {
            // Short rows: 256 rows of 16 codes, 4096 elements in a single call.
            F(d->probs, d->in, sb, 16, 256);
        } else if constexpr (std::is_same_v<Fn, void (*)(float *, const u16 *, float, std::int32_t, std::int32_t)>) {
            F(d->probs, d->codes16, sb, 16, 256);
        } else if constexpr (std::is_same_v<Fn, void (*)(u8 *, const u8 *, const u8 *, std::int32_t)>) {
            F(d->out, d->in, d->table, 4096);
        } else if constexpr (std::is_same_v<Fn, void (*)(void *const *, void *const *, u32, u32, u32, u32, u32, u32,
                                                         u16 *)>) {
            // One call per row of the block, with the row passed as 2 * r just as in
            // b8_block_column.
            for (u32 r = 0; r < 8; ++r)
                F(d->out_pos, d->in_pos, f8.m, f8.s, o8.om, o8.os, kD, 2 * r, d->scratch);
        } else if constexpr (std::is_same_v<Fn, void (*)(void *const *, void *const *, u32, u32, u32, u32, u32, u32,
                                                         u32, u32, u16 *)>) {
            for (u32 r = 0; r < 8; ++r)
                F(d->out_pos, d->in_pos, f8.m, f8.s, o8.om, o8.os, kD, 2 * r, 0, 8, d->scratch);
        } else if constexpr (std::is_same_v<Fn, void (*)(void *, const void *, u32, u32, u32, u32, u32, u32, u16 *)>) {
            F(d->out, d->in, f8.m, f8.s, o8.om, o8.os, 32, 16, d->scratch);
        } else if constexpr (std::is_same_v<Fn, void (*)(void *const *, void *const *, u32, u32, u32, u32, u32, u32,
                                                         u32, u32, u32)>) {
            F(d->out_pos, d->in_pos, f16.m, f16.s, o16.om, o16.os, kD, 4, 0, 8 * 256, 7);
        } else if constexpr (std::is_same_v<Fn, void (*)(void *const *, void *const *, void *const *, void *const *,
                                                         u32, u32, u32, u32, u32, u32, u16 *, u32)>) {
            // The input blocks are passed a second time as the mask, so a byte counts as valid
            // according to the random value it holds. The final 1 is the list's depth in blocks,
            // matching the single entry in list_pos.
            for (u32 r = 0; r < 8; ++r)
                F(d->out_pos, d->in_pos, d->in_pos, d->list_pos, f8.m, f8.s, o8.om, o8.os, kD, 2 * r, d->scratch, 1);
        } else if constexpr (std::is_same_v<Fn, void (*)(void *const *, void *const *, void *const *, void *const *,
                                                         u32, u32, u32, u32, u32, u32, u32, u32, u32, u32)>) {
            F(d->out_pos, d->in_pos, d->in_pos, d->list_pos, f16.m, f16.s, o16.om, o16.os, kD, 4, 0, 8 * 256, 7, 1);
        } else if constexpr (std::is_same_v<Fn, void (*)(u8 *, const u8 *, std::int32_t, u32, u32, u32, u32, u32,
                                                         std::int32_t, std::int32_t)>) {
            for (unsigned r = 0; r < 64; ++r)
                F(d->out + r * kD, d->in + r * kD, kD, l8.mA, l8.sA, l8.mB, l8.sB, l8.mR, l8.shR, l8.offset);
        } else if constexpr (std::is_same_v<Fn, void (*)(u16 *, const u16 *, std::int32_t, u32, u32, u32, u32, u32,
                                                         std::int32_t, std::int32_t)>) {
            // Reuses the float array as room for 16-bit output codes.
            auto *o = reinterpret_cast<u16 *>(d->probs);
            // Half as many rows as the 8-bit form, so both read 12544 bytes of input.
            for (unsigned r = 0; r < 32; ++r)
                F(o + r * kD, d->codes16 + r * kD, kD, l16.mA, l16.sA, l16.mB, l16.sB, l16.mR, l16.shR, l16.offset);
        } else {
            // Takes whatever signature matched none of the tests above, so a kernel of a new type
            // needs its own branch unless it accepts exactly these five arguments.
            F(d->out, d->in, d->tables, 32768, 16);
        }
        benchmark::ClobberMemory();
    }
}
void BM_listed_memcpy(benchmark::State &state) {
    auto d = std::make_unique<ListedData>();
    benchmark::DoNotOptimize(d.get());
    for (auto _ : state) {
        // Copies the full 16384 bytes, a little more than the 7 blocks a crouton kernel reads.
        std::memcpy(d->out, d->in, sizeof d->in);
        benchmark::ClobberMemory();
    }
}
// The variable exists only to run the lambda during static initialization, so the benchmarks are
// registered before main starts.
[[maybe_unused]] const bool listed_registered = [] {
    // A configuration step that changes nothing, since these benchmarks need no arguments or
    // options.
    const auto plain = [](benchmark::internal::Benchmark *) {};
// Expanded once for each kernel in the included list. It registers the global function on the
// dispatch targets and the function of the same name in kxn::ref under a "_ref" suffix. A name
// containing "d2" turns Pairs on, so renaming a kernel can change what its benchmark measures.
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    register_on_each_target(                                                                                           \
        "BM_" #name, BM_listed_softmax<&::name, std::string_view(#name).find("d2") != std::string_view::npos>, plain); \
    benchmark::RegisterBenchmark(                                                                                      \
        "BM_" #name "_ref",                                                                                            \
        BM_listed_softmax<&kxn::ref::name, std::string_view(#name).find("d2") != std::string_view::npos>);
#include "softmax/softmax_kernels.inc"
#undef KXN_KERNEL
    benchmark::RegisterBenchmark("BM_softmax_listed_memcpy", BM_listed_memcpy);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
