// The parametric rectifiers and the fp16 clamp on a 1x56x56x256 activation: the fp16 per-channel rectifier
// with 256 slopes, the fp16 clamp between two limits, the 8-bit fixed-point rectifier with one alpha (flat
// codes) and with one alpha per channel (crouton codes, the block kernel), and the 16-bit one per channel.
// Each runs through the operator's implementation single thread and split by block rows and columns through
// the environment's run_shares (the caller computing parts beside the vector workers), beside the scalar
// reference of its kernel, the memory-bandwidth bound (a memcpy moving the same bytes, split the same way)
// and, where installed and where it has the operator, XNNPACK on the same element count and as many threads.
// Rates are elements per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "dispatch/dispatch.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/activation/prelu_ops.h"
#include "prelu/prelu.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

using Half = ConcreteTensor<Tdefs::F16Crouton>;
using HalfFlat = ConcreteTensor<Tdefs::PlainFloat16>;
using Crouton8 = ConcreteTensor<Tdefs::QUint8Crouton>;
using Flat8 = ConcreteTensor<Tdefs::QuantUint8>;
using Crouton16 = ConcreteTensor<Tdefs::QUint16Crouton>;
using Flat16 = ConcreteTensor<Tdefs::QuantUint16>;
using Words = ConcreteTensor<Tdefs::Int32>;
using Float = ConcreteTensor<Tdefs::PlainFloat>;

// The extents divide evenly into every unit used below: 56 is a multiple of the 8-row band and of
// the 4 rows of a flat part, 256 of the 32 channels of a block. Changing one needs a check of
// kParts, of the tile counts in BM_reference and of the rows XNNPACK is given.
constexpr unsigned kB = 1, kH = 56, kW = 56, kD = 256;
// 56 * 56 * 256 = 802816 elements, which is 392 blocks of 2048 bytes in the 8-bit forms and 784 in
// the 16-bit ones. The cast to size_t comes first so that the product is formed in that type.
constexpr std::size_t kElems = std::size_t(kB) * kH * kW * kD;
// The split over the workers: bands of 8 rows in halves of their block columns (flat tensors in as many
// runs of rows).
constexpr unsigned kParts = 2 * (kH / 8);

// 8-bit: positive ratio 1/2, negative ratio 1/8 of alpha's difference from 128, offsets 128.
constexpr std::int32_t kWords8[12] = {1 << 30, 1 << 28, 0, 0, 128, 128, 128, 0, 0, 0, 0, 0};
// 16-bit: positive ratio 1/2, negative product (x - P4)(a - P6) / 2^4 / 8, offsets 32768.
constexpr std::int32_t kWords16[9] = {1 << 30, 1 << 27, 0, 0, 32768, 32768, 32768, 1 << 30, 8 * 32768};

// Gives up the pointer's ownership, so the caller must put the result into a unique_ptr at once.
// The cast is unchecked: the type string given to bench_tensor has to name the same tensor type as
// T.
template <typename T> T *as(std::unique_ptr<Tensor> p) {
    return static_cast<T *>(p.release());
}

// Part s shares the blocks (or the flat codes) of its whole tensor, as a run list split by rows and columns
// hands them to its workers.
template <typename T> std::unique_ptr<T> part_of(Graph &g, const char *type, const T &whole, unsigned s) {
    // The storage of a crouton tensor is a table of block pointers, while a flat tensor has one
    // run of elements, so a part is a shifted table in the first case and a shifted element
    // pointer in the second.
    if constexpr (T::layout_type::family == Ldefs::Family::Crouton) {
        // An 8-bit block is 8 rows by 8 columns by 32 channels and a 16-bit one 8 by 4 by 32, both
        // 2048 bytes, hence 8 or 4 for the block width.
        const CroutonPart p = crouton_half_band(kH, kW, kD, std::is_same_v<T, Crouton8> ? 8 : 4, s);
        std::unique_ptr<T> b(as<T>(bench_tensor(g, type, p.dims, whole.interface_scale(), whole.interface_offset())));
        // Only the table pointer moves, so the part reads and writes the very blocks of the whole
        // tensor, which must outlive it. Scale and offset are taken over from the whole, so the
        // operator sees the same quantization for either.
        b->storage = whole.storage + p.first_block;
        return b;
    } else {
        // 56 / 14 gives 4 rows to a part, and the 14 parts together cover all 56 rows because the
        // division leaves no remainder.
        const unsigned dims[4] = {kB, kH / kParts, kW, kD};
        std::unique_ptr<T> b(as<T>(bench_tensor(g, type, dims, whole.interface_scale(), whole.interface_offset())));
        // The cast makes the offset count elements and not bytes. A part has 802816 / 14 = 57344
        // elements, so part 3 starts at element 172032, the first of row 12.
        b->storage = static_cast<typename T::element_type *>(whole.storage) + s * (kElems / kParts);
        return b;
    }
}

// All tensors the benchmarks share: an input and an output for each activation form, the slopes,
// limits, alphas and parameter words, and the views that cut each activation into kParts parts.
// Several benchmarks write the same outputs, so none may rely on what an earlier one left there.
struct Case {
    // alloc is built from g, which works because g is declared before it: members are initialised
    // in the order of their declaration.
    Case() : alloc(g, 0x5A) {
        const unsigned dims[4] = {kB, kH, kW, kD}, chan[4] = {1, 1, 1, kD}, one[4] = {1, 1, 1, 1};
        // The last extents equal the lengths of kWords8 and kWords16. The copies below move sizeof
        // those arrays, so an array that grows needs its shape here to grow too.
        const unsigned w12[4] = {1, 1, 1, 12}, w9[4] = {1, 1, 1, 9};
        hin.reset(as<Half>(bench_tensor(g, "F16Crouton", dims, 1.0f, 0, &alloc)));
        hout.reset(as<Half>(bench_tensor(g, "F16Crouton", dims, 1.0f, 0, &alloc)));
        slopes.reset(as<HalfFlat>(bench_tensor(g, "PlainFloat16", chan, 1.0f, 0, &alloc)));
        // The limits reach the clamp operator as one-element float tensors. BM_reference has the
        // same pair as packed halves and BM_xnnpack as float arguments, so a change to -1 or 6 has
        // to be made in all three places.
        lo.reset(as<Float>(bench_tensor(g, "PlainFloat", one, 1.0f, 0, &alloc)));
        hi.reset(as<Float>(bench_tensor(g, "PlainFloat", one, 1.0f, 0, &alloc)));
        *static_cast<float *>(lo->raw_data()) = -1.0f;
        *static_cast<float *>(hi->raw_data()) = 6.0f;
        // The scales agree with the first parameter word: 0.05 / 0.1 is the positive ratio 1/2.
        // The leaky ReLU of BM_xnnpack repeats these scales and offsets as literals.
        fin.reset(as<Flat8>(bench_tensor(g, "QuantUint8", dims, 0.05f, 128, &alloc)));
        fout.reset(as<Flat8>(bench_tensor(g, "QuantUint8", dims, 0.1f, 128, &alloc)));
        alpha1.reset(as<Flat8>(bench_tensor(g, "QuantUint8", one, 1.0f / 64, 128, &alloc)));
        cin.reset(as<Crouton8>(bench_tensor(g, "QUint8Crouton", dims, 0.05f, 128, &alloc)));
        cout.reset(as<Crouton8>(bench_tensor(g, "QUint8Crouton", dims, 0.1f, 128, &alloc)));
        alpha8.reset(as<Flat8>(bench_tensor(g, "QuantUint8", chan, 1.0f / 64, 128, &alloc)));
        // Here too the input scale over the output scale, 0.0002 / 0.0004, is the positive ratio
        // 1/2 that kWords16 starts with.
        qin.reset(as<Crouton16>(bench_tensor(g, "QUint16Crouton", dims, 0.0002f, 32768, &alloc)));
        qout.reset(as<Crouton16>(bench_tensor(g, "QUint16Crouton", dims, 0.0004f, 32768, &alloc)));
        alpha16.reset(as<Flat16>(bench_tensor(g, "QuantUint16", chan, 1.0f / 16384, 32768, &alloc)));
        words8.reset(as<Words>(bench_tensor(g, "Int32", w12, 1.0f, 0, &alloc)));
        words16.reset(as<Words>(bench_tensor(g, "Int32", w9, 1.0f, 0, &alloc)));
        std::memcpy(words8->raw_data(), kWords8, sizeof kWords8);
        std::memcpy(words16->raw_data(), kWords16, sizeof kWords16);
        // The fixed seed gives the same data in every run. One generator feeds all the loops
        // below, so adding or moving a draw changes every tensor filled after it.
        std::mt19937 rng(7);
        // Halves in [-8, 8) and slopes in [0.125, 1).
        for (unsigned k = 0; k < hin->blocktab_len(); ++k)
            for (unsigned j = 0; j < 1024; ++j)
                static_cast<std::uint16_t *>(hin->storage[k])[j] =
                    static_cast<std::uint16_t>((rng() & 0x8000) | (0x2000 + rng() % 0x2800));
        // One slope or alpha for each of the 256 channels. The slope bits run from 0x3000 (0.125)
        // to 0x3BFF (just under 1), while the alpha codes span their full range and so fall on
        // both sides of their offsets.
        for (unsigned c = 0; c < kD; ++c) {
            static_cast<std::uint16_t *>(slopes->raw_data())[c] = static_cast<std::uint16_t>(0x3000 + rng() % 0x0C00);
            static_cast<std::uint8_t *>(alpha8->raw_data())[c] = static_cast<std::uint8_t>(rng());
            static_cast<std::uint16_t *>(alpha16->raw_data())[c] = static_cast<std::uint16_t>(rng());
        }
        *static_cast<std::uint8_t *>(alpha1->raw_data()) = 160;
        // The flat codes lie in one run and are filled by element index, unlike the croutons,
        // which are reached block by block through their tables.
        for (std::size_t i = 0; i < kElems; ++i)
            static_cast<std::uint8_t *>(fin->raw_data())[i] = static_cast<std::uint8_t>(rng());
        // 2048 codes fill an 8-bit block. The 16-bit blocks of the next loop have the same bytes
        // but hold 1024 codes.
        for (unsigned k = 0; k < cin->blocktab_len(); ++k)
            for (unsigned j = 0; j < 2048; ++j)
                static_cast<std::uint8_t *>(cin->storage[k])[j] = static_cast<std::uint8_t>(rng());
        for (unsigned k = 0; k < qin->blocktab_len(); ++k)
            for (unsigned j = 0; j < 1024; ++j)
                static_cast<std::uint16_t *>(qin->storage[k])[j] = static_cast<std::uint16_t>(rng());
        // The parts can be made only now that the whole tensors have their storage, since part_of
        // derives its pointers from it. Outputs are cut as well as inputs, so a part's results
        // land in their place in the whole output.
        for (unsigned r = 0; r < kParts; ++r) {
            Band b;
            b.hin = part_of(g, "F16Crouton", *hin, r);
            b.hout = part_of(g, "F16Crouton", *hout, r);
            b.fin = part_of(g, "QuantUint8", *fin, r);
            b.fout = part_of(g, "QuantUint8", *fout, r);
            b.cin = part_of(g, "QUint8Crouton", *cin, r);
            b.cout = part_of(g, "QUint8Crouton", *cout, r);
            b.qin = part_of(g, "QUint16Crouton", *qin, r);
            b.qout = part_of(g, "QUint16Crouton", *qout, r);
            bands.push_back(std::move(b));
        }
    }
    // One part's view of every activation. The tensor objects belong to the band, but their
    // storage pointers lead into the whole tensors of Case.
    struct Band {
        std::unique_ptr<Half> hin, hout;
        std::unique_ptr<Flat8> fin, fout;
        std::unique_ptr<Crouton8> cin, cout;
        std::unique_ptr<Crouton16> qin, qout;
    };

    // Destruction runs in reverse order of declaration: the bands go first, then the tensors they
    // point into, then the allocator and last the graph. Keep g and alloc ahead of the tensors and
    // bands behind them.
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Half> hin, hout;
    std::unique_ptr<HalfFlat> slopes;
    std::unique_ptr<Float> lo, hi;
    std::unique_ptr<Flat8> fin, fout, alpha1, alpha8;
    std::unique_ptr<Crouton8> cin, cout;
    std::unique_ptr<Crouton16> qin, qout;
    std::unique_ptr<Flat16> alpha16;
    std::unique_ptr<Words> words8, words16;
    std::vector<Band> bands;
};

// Built on the first call and kept until the process ends. The benchmarks call it, directly or
// through run, ahead of their timed loop, so allocating and filling the tensors is not measured.
Case &the_case() {
    static Case c;
    return c;
}

enum class Which { depth_fp16, minmax_fp16, u8_one_alpha, u8_per_channel, u16_per_channel };

// Bytes of one activation element, used for the byte rates and for the size of the memcpy bound. A
// form added to Which counts as 2 bytes unless it is named here.
constexpr std::size_t element_bytes(Which w) {
    return w == Which::u8_one_alpha || w == Which::u8_per_channel ? 1 : 2;
}

// The operator over the whole activation (band -1) or one band.
int run(Which w, int r) {
    Case &c = the_case();
    // Only the activation is cut into parts. Each part keeps all 256 channels, so the slopes,
    // alphas, limits and words are passed whole to every part and are only read by channel from 0.
    switch (w) {
    case Which::depth_fp16:
        return r < 0 ? prelu_crouton_depth<Half, HalfFlat, true>(*c.hout, *c.hin, *c.slopes)
                     : prelu_crouton_depth<Half, HalfFlat, true>(*c.bands[r].hout, *c.bands[r].hin, *c.slopes);
    case Which::minmax_fp16:
        return r < 0 ? relu_minmax_fp16(*c.hout, *c.hin, *c.lo, *c.hi)
                     : relu_minmax_fp16(*c.bands[r].hout, *c.bands[r].hin, *c.lo, *c.hi);
    // This form and the per-channel one call the same function; the tensor types and the number of
    // alphas tell them apart.
    case Which::u8_one_alpha:
        return r < 0 ? prelu_opt_impl(*c.fout, *c.fin, *c.alpha1, *c.words8)
                     : prelu_opt_impl(*c.bands[r].fout, *c.bands[r].fin, *c.alpha1, *c.words8);
    case Which::u8_per_channel:
        return r < 0 ? prelu_opt_impl(*c.cout, *c.cin, *c.alpha8, *c.words8)
                     : prelu_opt_impl(*c.bands[r].cout, *c.bands[r].cin, *c.alpha8, *c.words8);
    case Which::u16_per_channel:
        return r < 0 ? prelu_16b_opt_impl(*c.qout, *c.qin, *c.alpha16, *c.words16)
                     : prelu_16b_opt_impl(*c.bands[r].qout, *c.bands[r].qin, *c.alpha16, *c.words16);
    }
    // Reached only for a value outside the enumerators; being nonzero, it counts as a failure in
    // the checks of the callers.
    return -1;
}

// Must follow the timed loop, when the iteration count is final. Bytes count a read and a write of
// each element: 1605632 an iteration for the 8-bit forms and 3211264 for the others. The target
// label is set only where the dispatched code ran.
void finish(benchmark::State &state, bool dispatched, Which w) {
    if (dispatched) state.SetLabel(kxn::dispatch::target_name());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(2 * kElems * element_bytes(w)));
}

template <Which W> void BM_op(benchmark::State &state) {
    // One untimed run reports an operator that refuses its arguments and builds the shared case.
    // The loop itself doesn't test the result.
    if (run(W, -1) != 0) return state.SkipWithError("operator failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(W, -1));
        // Makes the compiler treat the output as observed, so the stores of an iteration can't be
        // dropped.
        benchmark::ClobberMemory();
    }
    finish(state, true, W);
}
template <Which W> void BM_op_workers(benchmark::State &state) {
    // Each part is tried once here, on the calling thread, because the lambda handed to
    // time_on_shares discards the return code and a failing part would otherwise pass unnoticed.
    for (unsigned r = 0; r < kParts; ++r)
        if (run(W, int(r)) != 0) return state.SkipWithError("operator failed");
    time_on_shares(state, kParts, [](unsigned r) { run(W, int(r)); });
    finish(state, true, W);
}

// The scalar reference of each kernel over the same blocks (the 8-bit one-alpha form a tile per 2048 codes,
// the 16-bit form a tile per block with the channels' alpha codes in their lanes).
template <Which W> void BM_reference(benchmark::State &state) {
    Case &c = the_case();
    // The upper limit sits in the high 16 bits and the lower one in the low 16, giving 0x4600BC00.
    const std::uint32_t limits = 0x4600u << 16 | 0xBC00u; // 6.0 and -1.0
    const prelu_crouton_desc din{c.hin->storage, kD / 32, 0, kW, kH, kD}, dout{c.hout->storage, kD / 32, 0, kW, kH, kD};
    // The braces zero the structure first, so any word the copy of kWords8 doesn't reach is 0; w16
    // is prepared the same way.
    kxn::PreluU8Words w8{};
    std::memcpy(w8.p, kWords8, sizeof kWords8);
    kxn::PreluU16Words w16{};
    std::memcpy(w16.P, kWords16, sizeof kWords16);
    // The tile kernel takes an alpha for every code, so the single alpha is repeated 2048 times.
    // 160 has to stay equal to the code stored in alpha1.
    std::vector<std::uint8_t> one(2048, 160);
    // One tile of 1024 alphas for each of the 8 blocks in depth. Within every 64 codes a channel
    // takes two neighbouring places, hence k % 64 / 2: in tile j = 1, code k = 67 gives 3 / 2 = 1
    // and so the alpha of channel 33.
    std::vector<std::uint16_t> lanes(1024 * (kD / 32));
    for (std::size_t j = 0; j < kD / 32; ++j)
        for (unsigned k = 0; k < 1024; ++k)
            lanes[1024 * j + k] = static_cast<const std::uint16_t *>(c.alpha16->raw_data())[32 * j + k % 64 / 2];
    for (auto _ : state) {
        switch (W) {
        case Which::depth_fp16:
            kxn::ref::prelu_crouton_d(&dout, &din, static_cast<const std::uint16_t *>(c.slopes->raw_data()));
            break;
        case Which::minmax_fp16:
            kxn::ref::relu_minmax_fp16_block(c.hout->storage, c.hin->storage, c.hin->blocktab_len(), limits);
            break;
        // 802816 / 2048 = 392 tiles with no remainder; there is no handling of a partial tile.
        case Which::u8_one_alpha:
            for (std::size_t k = 0; k < kElems / 2048; ++k)
                kxn::ref::prelu_u8_tile(static_cast<std::uint8_t *>(c.fout->raw_data()) + 2048 * k,
                                        static_cast<const std::uint8_t *>(c.fin->raw_data()) + 2048 * k, one.data(),
                                        &w8);
            break;
        case Which::u8_per_channel:
            // The kernel takes the negative ratio before the positive one, the reverse of their
            // order in kWords8. The table's 392 blocks make 49 columns of 8 blocks in depth.
            kxn::ref::vexa_prelu_u8(
                c.cout->storage, c.cin->storage, static_cast<const std::uint8_t *>(c.alpha8->raw_data()),
                c.cin->blocktab_len() / (kD / 32), kD / 32, 128u | 128u << 8 | 128u << 16, kWords8[1], kWords8[0], 0);
            break;
        // The blocks of one column follow each other in depth, so k % 8 picks the alpha tile:
        // block 13 uses tile 5, which holds channels 160 to 191.
        case Which::u16_per_channel:
            for (unsigned k = 0; k < c.qin->blocktab_len(); ++k)
                kxn::ref::prelu_u16_tile(static_cast<std::uint16_t *>(c.qout->storage[k]),
                                         static_cast<const std::uint16_t *>(c.qin->storage[k]),
                                         lanes.data() + 1024 * (k % (kD / 32)), 0, &w16);
            break;
        }
        benchmark::ClobberMemory();
    }
    finish(state, false, W);
}

// The two per-channel 8-bit block kernels alone over the whole activation's blocks, on the best target
// (arg 0) or on the static fallback (arg 1, the tabulated loop), and their scalar references (arg 2): the
// unscaled one with the bench's words, the scaled one with 256 prescaled slopes.
template <bool Scaled> void BM_u8_block_kernel(benchmark::State &state) {
    Case &c = the_case();
    const std::uint32_t dblocks = kD / 32, columns = c.cin->blocktab_len() / dblocks;
    // Three offsets of 128, a byte each, packed as 0x808080.
    const std::uint32_t offsets = 128u | 128u << 8 | 128u << 16;
    std::vector<std::int16_t> salpha(kD);
    std::mt19937 rng(11);
    for (auto &a : salpha)
        a = static_cast<std::int16_t>(-static_cast<int>(rng() % 16384) - 1);
    const auto *alpha = static_cast<const std::uint8_t *>(c.alpha8->raw_data());
    // Args 0 and 1 take the same path here and differ only in the target selected before the loop;
    // arg 2 calls the scalar reference. Each reference call has the arguments of its dispatched
    // counterpart, so the times compare like with like.
    const auto kernel = [&] {
        if (state.range(0) == 2) {
            if (Scaled)
                kxn::ref::vexa_prelu_u8_scaled(c.cout->storage, c.cin->storage, salpha.data(), columns, dblocks,
                                               offsets, 1 << 14, 1);
            else
                kxn::ref::vexa_prelu_u8(c.cout->storage, c.cin->storage, alpha, columns, dblocks, offsets, kWords8[1],
                                        kWords8[0], 0);
        } else if (Scaled) {
            vexa_prelu_u8_scaled(c.cout->storage, c.cin->storage, salpha.data(), columns, dblocks, offsets, 1 << 14, 1);
        } else {
            vexa_prelu_u8(c.cout->storage, c.cin->storage, alpha, columns, dblocks, offsets, kWords8[1], kWords8[0], 0);
        }
    };
    // The choice stays in force until it is undone at the end of the function. A return added
    // between the two calls would leave later benchmarks on the fallback.
    kxn::dispatch::use_fallback_target(state.range(0) == 1);
    for (auto _ : state) {
        kernel();
        benchmark::ClobberMemory();
    }
    // Comes before the switch back, because the label is read from the dispatcher and must name
    // the target that was timed.
    finish(state, state.range(0) != 2, Which::u8_per_channel);
    kxn::dispatch::use_fallback_target(false);
}
// The three variants are one function under different names. UseRealTime bases the rates on
// elapsed time, which keeps them comparable with the benchmarks that spread work over threads.
BENCHMARK(BM_u8_block_kernel<false>)->Name("BM_vexa_prelu_u8/kernel")->Arg(0)->UseRealTime();
BENCHMARK(BM_u8_block_kernel<false>)->Name("BM_vexa_prelu_u8/kernel_fallback")->Arg(1)->UseRealTime();
BENCHMARK(BM_u8_block_kernel<false>)->Name("BM_vexa_prelu_u8/kernel_ref")->Arg(2)->UseRealTime();
BENCHMARK(BM_u8_block_kernel<true>)->Name("BM_vexa_prelu_u8_scaled/kernel")->Arg(0)->UseRealTime();
BENCHMARK(BM_u8_block_kernel<true>)->Name("BM_vexa_prelu_u8_scaled/kernel_fallback")->Arg(1)->UseRealTime();
BENCHMARK(BM_u8_block_kernel<true>)->Name("BM_vexa_prelu_u8_scaled/kernel_ref")->Arg(2)->UseRealTime();

// Arg 0 is the single-thread copy and 1 the split one, the opposite of BM_xnnpack, where 0 asks
// for all threads.
template <Which W> void BM_memcpy(benchmark::State &state) {
    if (state.range(0) != 0)
        bench_memcpy_bound_shares(state, 2 * kElems * element_bytes(W), kParts);
    else
        bench_memcpy_bound(state, 2 * kElems * element_bytes(W), false);
    finish(state, false, W);
}

#ifdef NYRA_BENCH_XNNPACK
// XNNPACK's operators over the same element count, in rows of 256 channels: prelu with 256 half slopes,
// clamp to [-1, 6], and leaky ReLU with the 8-bit form's one alpha (0.5) and quantizations.
template <Which W> void BM_xnnpack(benchmark::State &state) {
    // As many threads as the operator's split runs on (the caller and the workers).
    const std::size_t threads = state.range(0) == 0 ? bench_env().share_threads() : 1;
    // Repeating the initialisation in each benchmark is harmless, as XNNPACK does the work once.
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    Case &c = the_case();
    const std::size_t bytes = kElems * element_bytes(W);
    std::vector<std::uint8_t> in(bytes), out(bytes);
    std::mt19937 rng(7);
    // Bytes are written in pairs, low byte first. For halves the second byte is a sign bit plus
    // 0x20 to 0x47, which gives magnitudes from 2^-7 to just under 8, the range of hin; bytes 0x00
    // and 0x3C make 1.0. The 8-bit form takes two random codes.
    for (std::size_t i = 0; i < bytes; i += 2) {
        in[i] = static_cast<std::uint8_t>(rng());
        in[i + 1] = static_cast<std::uint8_t>(element_bytes(W) == 2 ? (rng() & 0x80) | (0x20 + rng() % 0x28) : rng());
    }
    xnn_operator_t op = nullptr;
    xnn_status st = xnn_status_success;
    // The last branch serves the 8-bit one-alpha form, whose alpha is (160 - 128) / 64 = 0.5. Any
    // other value of W would also end there, so instantiate this only for the three forms
    // registered below.
    if (W == Which::depth_fp16)
        st = xnn_create_prelu_nc_f16(kD, kD, kD, c.slopes->raw_data(), 0, &op);
    else if (W == Which::minmax_fp16)
        st = xnn_create_clamp_nc_f16(kD, kD, kD, -1.0f, 6.0f, 0, &op);
    else
        st = xnn_create_leaky_relu_nc_qu8(kD, kD, kD, 0.5f, 128, 0.05f, 128, 0.1f, 0, 255, 0, &op);
    if (st != xnn_status_success) return state.SkipWithError("XNNPACK create failed");
    XnnPool p(threads);
    // 802816 / 256 = 3136 rows, one for each of the 56 * 56 positions.
    const std::size_t batch = kElems / kD;
    if (W == Which::depth_fp16)
        st = xnn_setup_prelu_nc_f16(op, batch, in.data(), out.data(), p.pool);
    else if (W == Which::minmax_fp16)
        st = xnn_setup_clamp_nc_f16(op, batch, in.data(), out.data(), p.pool);
    else
        st = xnn_setup_leaky_relu_nc_qu8(op, batch, in.data(), out.data(), p.pool);
    if (st != xnn_status_success) {
        xnn_delete_operator(op);
        return state.SkipWithError("XNNPACK setup failed");
    }
    // Setup has bound the buffers and the pool, so only the run is timed; in and out must not be
    // resized from here on.
    for (auto _ : state) {
        xnn_run_operator(op, p.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    // Reports 1 when there is no pool, since XNNPACK then runs on the calling thread whatever
    // number was asked for.
    state.counters["threads"] = static_cast<double>(p.pool != nullptr ? threads : 1);
    finish(state, false, W);
}
// The label has to be a string literal, because the suffix is joined to it by literal
// concatenation.
#define KXN_XNN(W, label)                                                                                              \
    BENCHMARK(BM_xnnpack<W>)->Name(label "/xnnpack")->Arg(1)->UseRealTime();                                           \
    BENCHMARK(BM_xnnpack<W>)->Name(label "/xnnpack_workers")->Arg(0)->UseRealTime();
KXN_XNN(Which::depth_fp16, "BM_prelu_depth_fp16")
KXN_XNN(Which::minmax_fp16, "BM_relu_minmax_fp16")
KXN_XNN(Which::u8_one_alpha, "BM_prelu_opt_u8_one_alpha")
#undef KXN_XNN
#endif

#define KXN_PRELU_BENCH(W, label)                                                                                      \
    BENCHMARK(BM_op<W>)->Name(label "/operator")->UseRealTime();                                                       \
    BENCHMARK(BM_op_workers<W>)->Name(label "/operator_workers")->UseRealTime();                                       \
    BENCHMARK(BM_reference<W>)->Name(label "/kernel_ref")->UseRealTime();                                              \
    BENCHMARK(BM_memcpy<W>)->Name(label "/memcpy_bound")->Arg(0)->UseRealTime();                                       \
    BENCHMARK(BM_memcpy<W>)->Name(label "/memcpy_bound_workers")->Arg(1)->UseRealTime();
KXN_PRELU_BENCH(Which::depth_fp16, "BM_prelu_depth_fp16")
KXN_PRELU_BENCH(Which::minmax_fp16, "BM_relu_minmax_fp16")
KXN_PRELU_BENCH(Which::u8_one_alpha, "BM_prelu_opt_u8_one_alpha")
KXN_PRELU_BENCH(Which::u8_per_channel, "BM_prelu_opt_u8_per_channel")
KXN_PRELU_BENCH(Which::u16_per_channel, "BM_prelu_opt_u16_per_channel")
#undef KXN_PRELU_BENCH

} // namespace

BENCHMARK_MAIN();
