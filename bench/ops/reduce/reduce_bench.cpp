// Quantized Sum and Mean through the vector-path operator: the Mean over height and width of a 1x56x56x256
// 8-bit crouton (reduced set 6) and the rows Sum over depth of the same codes laid flat, single thread and
// split over the environment's vector workers (the Mean by chunks of 32 channels, the Sum by image rows),
// beside the kernels' scalar references, a memcpy of the input bytes (the bandwidth bound, on as many
// threads) and, where installed, XNNPACK's quantized global average pooling of the same shape (batch 1,
// width 3136, 256 channels, the same quantizations) on the same thread counts. Rates are input bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_pieces.h"
#include "bench_targets.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/graph.h"
#include "ops/reduce/fp16_reduce.h"
#include "ops/reduce/reduce_opt.h"
#include "reduce/reduce.h"
#include "reduce_f16/reduce_f16.h"

#if defined(NYRA_BENCH_XNNPACK)
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

constexpr unsigned kH = 56, kW = 56, kD = 256;
constexpr std::size_t kBytes = std::size_t(kH) * kW * kD;
constexpr float kInScale = 0.05f, kOutScale = 0.04f;
constexpr std::int32_t kInOff = 120, kOutOff = 130;

using Crouton = ConcreteTensor<Tdefs::QUint8Crouton>;
using Flat = ConcreteTensor<Tdefs::QuantUint8>;
using I32 = ConcreteTensor<Tdefs::Int32>;

template <typename T>
std::unique_ptr<T> make(Graph &g, const char *type, unsigned h, unsigned w, unsigned d, float scale,
                        std::int32_t offset, BenchAllocator *alloc) {
    const unsigned dims[4] = {1, h, w, d};
    return std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, type, dims, scale, offset, alloc).release()));
}

// The graph's reduction descriptor: outer, outer reduced, middle, inner reduced and inner counts, then the
// reduced axes as bits (2 h, 4 w, 8 d).
std::unique_ptr<I32> descriptor(Graph &g, BenchAllocator &alloc, const std::int32_t (&w)[6]) {
    auto t = make<I32>(g, "Int32", 1, 1, 6, 1.0f, 0, &alloc);
    std::memcpy(t->raw_data(), w, sizeof w);
    return t;
}

struct Case {
    Graph g;
    BenchAllocator alloc{g, 0x3C};
    std::vector<std::uint8_t> flat; // the codes in (h, w, d) order
    std::unique_ptr<Crouton> cin, cout;
    std::unique_ptr<Flat> fin, fout;
    std::unique_ptr<I32> mean_desc, sum_desc, chunk_desc, row_desc, axes;
    // The Mean's chunks of 32 channels (their own block tables) and the Sum's image rows.
    struct Chunk {
        std::unique_ptr<Crouton> in, out;
        std::vector<void *> in_table, out_table;
    };
    struct Row {
        std::unique_ptr<Flat> in, out;
    };
    std::vector<Chunk> chunks;
    std::vector<Row> rows;

    Case() : flat(kBytes) {
        std::mt19937 rng(7);
        for (auto &c : flat)
            c = static_cast<std::uint8_t>(rng());
        cin = make<Crouton>(g, "QUint8Crouton", kH, kW, kD, kInScale, kInOff, &alloc);
        cout = make<Crouton>(g, "QUint8Crouton", 1, 1, kD, kOutScale, kOutOff, &alloc);
        // The Sum's output scale spans the depth's range of sums.
        fin = make<Flat>(g, "QuantUint8", kH, kW, kD, kInScale, kInOff, &alloc);
        fout = make<Flat>(g, "QuantUint8", kH, kW, 1, kOutScale * kD, kOutOff, &alloc);
        std::memcpy(fin->raw_data(), flat.data(), kBytes);
        const unsigned wb = kW / 8, db = kD / 32;
        void *const *table = cin->blocktab_ptr();
        for (unsigned h = 0; h < kH; ++h)
            for (unsigned w = 0; w < kW; ++w)
                for (unsigned d = 0; d < kD; ++d)
                    static_cast<std::uint8_t *>(
                        table[((h / 8) * wb + w / 8) * db + d / 32])[(h % 8) * 256 + (w % 8) * 32 + d % 32] =
                        flat[(std::size_t(h) * kW + w) * kD + d];
        mean_desc = descriptor(g, alloc, {1, 1, 1, kH * kW, kD, 6});
        chunk_desc = descriptor(g, alloc, {1, 1, 1, kH * kW, 32, 6});
        sum_desc = descriptor(g, alloc, {kH * kW, 1, 1, kD, 1, 8});
        row_desc = descriptor(g, alloc, {kW, 1, 1, kD, 1, 8});
        axes = make<I32>(g, "Int32", 1, 1, 5, 1.0f, 0, &alloc);
        for (unsigned k = 0; k < db; ++k) {
            Chunk c;
            c.in = make<Crouton>(g, "QUint8Crouton", kH, kW, 32, kInScale, kInOff, nullptr);
            c.out = make<Crouton>(g, "QUint8Crouton", 1, 1, 32, kOutScale, kOutOff, nullptr);
            for (unsigned b = 0; b < (kH / 8) * wb; ++b)
                c.in_table.push_back(table[b * db + k]);
            c.out_table.push_back(cout->blocktab_ptr()[k]);
            c.in->storage = c.in_table.data();
            c.out->storage = c.out_table.data();
            chunks.push_back(std::move(c));
        }
        for (unsigned r = 0; r < kH; ++r) {
            Row row;
            row.in = make<Flat>(g, "QuantUint8", 1, kW, kD, kInScale, kInOff, nullptr);
            row.out = make<Flat>(g, "QuantUint8", 1, kW, 1, kOutScale * kD, kOutOff, nullptr);
            row.in->storage = static_cast<std::uint8_t *>(fin->raw_data()) + std::size_t(r) * kW * kD;
            row.out->storage = static_cast<std::uint8_t *>(fout->raw_data()) + std::size_t(r) * kW;
            rows.push_back(std::move(row));
        }
    }
    int mean() { return kxn::ops::reduce::reduce_sum_opt<Crouton, Crouton, true, I32>(*cout, *cin, *mean_desc, *axes); }
    int mean_chunk(unsigned k) {
        return kxn::ops::reduce::reduce_sum_opt<Crouton, Crouton, true, I32>(*chunks[k].out, *chunks[k].in, *chunk_desc,
                                                                             *axes);
    }
    int sum() { return kxn::ops::reduce::reduce_sum_opt<Flat, Flat, false, I32>(*fout, *fin, *sum_desc, *axes); }
    int sum_row(unsigned r) {
        return kxn::ops::reduce::reduce_sum_opt<Flat, Flat, false, I32>(*rows[r].out, *rows[r].in, *row_desc, *axes);
    }
};
Case &the_case() {
    static Case c;
    return c;
}

void bytes(benchmark::State &state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

// The operator on the whole tensors (argument 0) or on its pieces over the vector workers (argument 1).
template <int (Case::*Whole)(), int (Case::*Piece)(unsigned)>
void run_operator(benchmark::State &state, unsigned pieces) {
    Case &c = the_case();
    time_operator_pieces(
        state, [&c] { return (c.*Whole)(); }, [&c](unsigned k) { (c.*Piece)(k); }, pieces, std::int64_t(kBytes));
}
void BM_Mean(benchmark::State &state) {
    run_operator<&Case::mean, &Case::mean_chunk>(state, kD / 32);
}
BENCHMARK(BM_Mean)->Name("mean_hw_crouton/operator")->DenseRange(0, 1)->UseRealTime();
void BM_Sum(benchmark::State &state) {
    run_operator<&Case::sum, &Case::sum_row>(state, kH);
}
BENCHMARK(BM_Sum)->Name("sum_depth_rows/operator")->DenseRange(0, 1)->UseRealTime();

// The kernels' scalar references on the same codes and words.
void BM_MeanRef(benchmark::State &state) {
    Case &c = the_case();
    const kxn::CroutonView in{c.cin->blocktab_ptr(), kD / 32, (kW / 8) * (kD / 32), kW, kH, kD};
    const kxn::CroutonView out{c.cout->blocktab_ptr(), kD / 32, kD / 32, 1, 1, kD};
    const std::uint32_t n = kH * kW;
    const std::uint32_t sw = kxn::reduce_scale_word((kInScale / float(n)) * (1.0f / kOutScale), n, false);
    const std::uint32_t ow = kxn::reduce_offset_word(kInOff, kOutOff);
    for (auto _ : state) {
        kxn::ref::vexa_reduce_sum_u8_case_6(&out, &in, 1, kD / 32, (kH / 8) * (kW / 8) * (kD / 32), ow, sw);
        benchmark::ClobberMemory();
    }
    bytes(state);
}
BENCHMARK(BM_MeanRef)->Name("mean_hw_crouton/ref")->UseRealTime();

void BM_SumRef(benchmark::State &state) {
    Case &c = the_case();
    std::vector<std::uint8_t> out(std::size_t(kH) * kW);
    const std::uint32_t sw = kxn::reduce_scale_word(kInScale * (1.0f / (kOutScale * kD)), kD, false);
    const std::uint32_t ow = kxn::reduce_offset_word(kInOff, kOutOff);
    for (auto _ : state) {
        kxn::ref::vexa_reduce_sum_rows_u8(out.data(), c.flat.data(), kH * kW, 1, 1, kD, ow, sw);
        benchmark::ClobberMemory();
    }
    bytes(state);
}
BENCHMARK(BM_SumRef)->Name("sum_depth_rows/ref")->UseRealTime();

// A copy of the input's bytes, on one thread or in 64 pieces over the vector workers.
void BM_Memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * kBytes, state.range(0) != 0);
    bytes(state);
}
BENCHMARK(BM_Memcpy)->Name("memcpy_input")->DenseRange(0, 1)->UseRealTime();

#if defined(NYRA_BENCH_XNNPACK)
// Argument: 0 one thread, 1 a pool of as many threads as the environment has vector workers.
void BM_XnnGlobalAveragePool(benchmark::State &state) {
    Case &c = the_case();
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    xnn_operator_t op = nullptr;
    if (xnn_create_global_average_pooling_nwc_qu8(kD, kD, kD, kInOff, kInScale, kOutOff, kOutScale, 0, 255, 0, &op) !=
        xnn_status_success)
        return state.SkipWithError("xnn_create_global_average_pooling_nwc_qu8 failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (state.range(0) != 0) pool = pthreadpool_create(bench_env().share_threads());
#endif
    std::vector<std::uint8_t> out(kD);
    if (xnn_setup_global_average_pooling_nwc_qu8(op, 1, std::size_t(kH) * kW, c.flat.data(), out.data(), pool) !=
        xnn_status_success)
        return state.SkipWithError("xnn_setup_global_average_pooling_nwc_qu8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = pool != nullptr ? bench_env().share_threads() : 1;
    bytes(state);
}
BENCHMARK(BM_XnnGlobalAveragePool)->Name("xnnpack_global_average_pooling_qu8")->DenseRange(0, 1)->UseRealTime();
#endif

// Every kernel of the family's list alone on a 56 x 56 x 64 block of codes in its element size, on each
// dispatch target beside its reference (memcpy_input above is their bound at the operators' size): the crouton
// cases over two batches (batch) or one (the others) of a crouton, the depth kernel over its one batch, the
// flat forms as the height-and-width Mean (flat, 5-D), the depth Sum (rows) and the depth Sum of two stacked
// halves (5-D rows).
struct ListedCrouton {
    std::vector<std::uint8_t> bytes;
    std::vector<void *> tab;
    kxn::CroutonView view{};
    std::uint32_t batch_blocks = 0;
    ListedCrouton(std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t d, unsigned elem) {
        const std::uint32_t bw = elem == 1 ? 8 : 4, hb = (h + 7) / 8, wb = (w + bw - 1) / bw, db = (d + 31) / 32;
        batch_blocks = hb * wb * db;
        bytes.resize(std::size_t(b) * batch_blocks * 2048 + 128);
        std::mt19937 rng(4);
        for (auto &x : bytes)
            x = static_cast<std::uint8_t>(rng());
        const auto base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 127) & ~std::uintptr_t(127);
        for (std::size_t i = 0; i < std::size_t(b) * batch_blocks; ++i)
            tab.push_back(reinterpret_cast<void *>(base + 2048 * i));
        view = {tab.data(), db, wb * db, w, h, d};
    }
};
template <auto F, class T> void BM_listed_reduce(benchmark::State &state, unsigned mask) {
    using Fn = decltype(F);
    using V = const kxn::CroutonView *;
    using u32 = std::uint32_t;
    using i32 = std::int32_t;
    constexpr bool wide = sizeof(T) == 2;
    constexpr u32 h = 56, w = 56, d = 64, e = sizeof(T);
    const u32 ow = kxn::reduce_offset_word(kInOff, kOutOff);
    const auto word = [](u32 n) { return kxn::reduce_scale_word(1.0f / float(n), n, wide); };
    const u32 batches = mask == 1 ? 2 : 1;
    ListedCrouton in(batches, h, w, d, e);
    ListedCrouton out(1, mask & 2 ? 1 : h, mask & 4 ? 1 : w, mask & 8 ? 1 : d, e);
    std::vector<T> flat(std::size_t(h) * w * d), flat_out(std::size_t(h) * w * d);
    std::mt19937 rng(6);
    for (auto &x : flat)
        x = static_cast<T>(rng());
    for (auto _ : state) {
        if constexpr (std::is_same_v<Fn, void (*)(V, V, u32, u32, u32, u32, u32, u32)>)
            F(&out.view, &in.view, 2, out.view.row_blocks, out.view.depth_blocks, in.batch_blocks, ow, word(2));
        else if constexpr (std::is_same_v<Fn, void (*)(V, V, u32, u32, u32, u32, u32)>)
            F(&out.view, &in.view, 1, out.batch_blocks, in.batch_blocks, ow,
              word((mask & 2 ? h : 1) * (mask & 4 ? w : 1) * (mask & 8 ? d : 1)));
        else if constexpr (std::is_same_v<Fn, void (*)(std::uint8_t *, V, u32, u32)>)
            F(reinterpret_cast<std::uint8_t *>(flat_out.data()), &in.view, ow, word(d));
        else if constexpr (std::is_same_v<Fn, void (*)(T *, const T *, i32, i32, i32, i32, i32, u32, u32)>)
            F(flat_out.data(), flat.data(), 1, i32(h * w), 1, 1, i32(d), ow, word(h * w));
        else if constexpr (std::is_same_v<Fn, void (*)(T *, const T *, i32, i32, i32, i32, u32, u32)>)
            F(flat_out.data(), flat.data(), i32(h * w), 1, 1, i32(d), ow, word(d));
        else
            F(flat_out.data(), flat.data(), 2, i32(h * w / 2), 1, 1, i32(d), ow, word(2 * d));
        benchmark::ClobberMemory();
    }
}
[[maybe_unused]] const bool listed_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {                                                                                                                  \
        const std::string_view n = #name;                                                                              \
        const unsigned mask = n.find("_case_") == std::string_view::npos ? 0u : unsigned(n.back() - '0');              \
        register_on_each_target(                                                                                       \
            "BM_listed_" #name,                                                                                        \
            [mask](benchmark::State &s) { BM_listed_reduce<&::name, KXN_KERNEL_OUT types>(s, mask); }, plain);         \
        plain(benchmark::RegisterBenchmark("BM_listed_" #name "_ref", [mask](benchmark::State &s) {                    \
            BM_listed_reduce<&kxn::ref::name, KXN_KERNEL_OUT types>(s, mask);                                          \
        }));                                                                                                           \
    }
#include "reduce/reduce_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

// --- Min and Max, the Int32 code sums, the rank-5 Mean and the fp16 reductions, on the same 1x56x56x256
// shape: the kernels the operators run (single thread; the crouton maximum over width also split by block
// rows over the vector workers), their scalar references and, where XNNPACK has the operator, its max
// pooling with a 1x56 or 56x56 window and its fp16 global average pooling, on one thread and on a pool. ---

struct CodesCase {
    ListedCrouton c8{1, kH, kW, kD, 1}, c8_out{1, kH, 1, kD, 1};
    ListedCrouton c16{1, kH, kW, kD, 2}, c16_w{1, kH, 1, kD, 2}, c16_hw{1, 1, 1, kD, 2};
    std::vector<std::uint8_t> flat = std::vector<std::uint8_t>(kBytes), flat_out = std::vector<std::uint8_t>(kBytes);
    std::vector<std::int32_t> sums = std::vector<std::int32_t>(std::size_t(kH) * kW);
    std::vector<std::uint16_t> halves = std::vector<std::uint16_t>(kBytes),
                               half_out = std::vector<std::uint16_t>(kBytes);
    std::vector<float> partial = std::vector<float>(kD);
    CodesCase() {
        std::mt19937 rng(9);
        for (auto &x : flat)
            x = static_cast<std::uint8_t>(rng());
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto &x : halves)
            x = Float16(u(rng)).bits;
        // The fp16 croutons hold finite values.
        for (void *p : c16.tab)
            for (unsigned k = 0; k < 1024; ++k)
                static_cast<std::uint16_t *>(p)[k] = Float16(u(rng)).bits;
    }
};
CodesCase &codes_case() {
    static CodesCase c;
    return c;
}

template <bool Ref> void BM_MaxWidthCrouton(benchmark::State &state) {
    CodesCase &c = codes_case();
    const auto f = Ref ? kxn::ref::vexa_reduce_max_crouton_width_u8 : vexa_reduce_max_crouton_width_u8;
    const bool split = !Ref && state.range(0) != 0;
    // One piece per block row: views that start at its first block.
    std::vector<kxn::CroutonView> in(kH / 8), out(kH / 8);
    for (unsigned k = 0; k < kH / 8; ++k) {
        in[k] = c.c8.view;
        in[k].blocktab += std::size_t(k) * c.c8.view.row_blocks;
        in[k].height = 8;
        out[k] = c.c8_out.view;
        out[k].blocktab += std::size_t(k) * c.c8_out.view.row_blocks;
        out[k].height = 8;
    }
    BenchSplit sp;
    sp.items = kH / 8;
    sp.item = [&](unsigned k) { f(&out[k], &in[k], 1, c.c8_out.batch_blocks, c.c8.batch_blocks); };
    for (auto _ : state) {
        if (split)
            sp.run();
        else
            f(&c.c8_out.view, &c.c8.view, 1, c.c8_out.batch_blocks, c.c8.batch_blocks);
        benchmark::ClobberMemory();
    }
    bytes(state);
}
BENCHMARK(BM_MaxWidthCrouton<false>)->Name("max_w_crouton/kernel")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_MaxWidthCrouton<true>)->Name("max_w_crouton/ref")->UseRealTime();

template <bool Ref> void BM_MaxHwFlat(benchmark::State &state) {
    CodesCase &c = codes_case();
    const auto f = Ref ? kxn::ref::vexa_reduce_max_flat_u8 : vexa_reduce_max_flat_u8;
    for (auto _ : state) {
        f(c.flat_out.data(), c.flat.data(), 1, 1, 1, 1, kH * kW, kD);
        benchmark::ClobberMemory();
    }
    bytes(state);
}
BENCHMARK(BM_MaxHwFlat<false>)->Name("max_hw_flat/kernel")->UseRealTime();
BENCHMARK(BM_MaxHwFlat<true>)->Name("max_hw_flat/ref")->UseRealTime();

// The channel maximum transposed to flat over a 1x56x56x32 crouton (the operator's depth of one chunk) on each
// target, beside its reference and a memcpy of the crouton's bytes.
void BM_MaxDepthFlat(benchmark::State &state, bool ref) {
    static const ListedCrouton in(1, kH, kW, 32, 1);
    std::vector<std::uint8_t> out(std::size_t(kH) * kW);
    const auto f = ref ? kxn::ref::vexa_reduce_max_depth_flat_u8 : vexa_reduce_max_depth_flat_u8;
    for (auto _ : state) {
        f(out.data(), &in.view, 1, in.batch_blocks);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kH * kW * 32);
}
// The crouton top-1 over the same crouton's batch, beside its reference and a memcpy of the bytes it reads and
// writes (a value and an index per position).
void BM_Top1Crouton(benchmark::State &state, bool ref) {
    static const ListedCrouton in(1, kH, kW, 32, 1);
    std::vector<std::uint8_t> values(std::size_t(kH) * kW);
    std::vector<std::int32_t> indices(std::size_t(kH) * kW);
    const kxn::top1_cr2flt_params params{in.tab.data(), 1, in.view.row_blocks, kW, kH, 32};
    const auto f = ref ? kxn::ref::vexa_top1_qu8_dLE32_cr2flt : vexa_top1_qu8_dLE32_cr2flt;
    for (auto _ : state) {
        f(values.data(), indices.data(), &params, 8, 1);
        benchmark::ClobberMemory();
    }
}
// The flat top-1 over the 56x56 positions of a 1x56x56x256 flat tensor (a row of 256 codes each), one block row
// of positions per call as the operator calls it, beside its reference and a memcpy of the bytes it reads and
// writes (a value and an index per row).
void BM_Top1Flat(benchmark::State &state, bool ref) {
    static const std::vector<std::uint8_t> in = [] {
        std::vector<std::uint8_t> v(std::size_t(kH) * kW * kD);
        std::mt19937 rng(21);
        for (auto &c : v)
            c = static_cast<std::uint8_t>(rng());
        return v;
    }();
    std::vector<std::uint8_t> values(std::size_t(kH) * kW);
    std::vector<std::int32_t> indices(std::size_t(kH) * kW);
    const auto f = ref ? kxn::ref::top1_qu8_rows : top1_qu8_rows;
    for (auto _ : state) {
        for (unsigned h = 0; h < kH; ++h)
            f(values.data() + h * kW, 1, indices.data() + h * kW, 1, in.data() + std::size_t(h) * kW * kD, kW, kD, 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kH * kW * kD);
}
// A kernel's rows: on each target, its reference, and a memcpy of the bytes it reads and writes.
void register_kernel_rows(const std::string &name, void (*body)(benchmark::State &, bool), std::size_t bytes) {
    register_on_each_target(
        name + "/kernel", [body](benchmark::State &s) { body(s, false); },
        [](benchmark::internal::Benchmark *b) { b->UseRealTime(); });
    benchmark::RegisterBenchmark((name + "/ref").c_str(), [body](benchmark::State &s) {
        body(s, true);
    })->UseRealTime();
    benchmark::RegisterBenchmark((name + "/memcpy").c_str(), [bytes](benchmark::State &s) {
        bench_memcpy_bound(s, bytes, false);
    })->UseRealTime();
}
[[maybe_unused]] const bool channel_kernels_registered = [] {
    register_kernel_rows("max_c_flat", BM_MaxDepthFlat, std::size_t(kH) * kW * 33);
    register_kernel_rows("top1_crouton", BM_Top1Crouton, std::size_t(kH) * kW * (32 + 5));
    register_kernel_rows("top1_flat", BM_Top1Flat, std::size_t(kH) * kW * (kD + 5));
    return true;
}();

template <bool Ref> void BM_CodeSums(benchmark::State &state) {
    CodesCase &c = codes_case();
    const auto f = Ref ? kxn::ref::vexa_reduce_code_sums_u8_i32 : vexa_reduce_code_sums_u8_i32;
    for (auto _ : state) {
        f(c.sums.data(), c.flat.data(), kH * kW, 1, 1, kD, 1);
        benchmark::ClobberMemory();
    }
    bytes(state);
}
BENCHMARK(BM_CodeSums<false>)->Name("sum_qu8_to_i32_depth/kernel")->UseRealTime();
BENCHMARK(BM_CodeSums<true>)->Name("sum_qu8_to_i32_depth/ref")->UseRealTime();

template <bool Ref> void BM_Mean5d(benchmark::State &state) {
    CodesCase &c = codes_case();
    const auto f = Ref ? kxn::ref::vexa_reduce_sum_5d_u8 : vexa_reduce_sum_5d_u8;
    const std::uint32_t n = kH * kW;
    const std::uint32_t sw = kxn::reduce_scale_word((kInScale / float(n)) * (1.0f / kOutScale), n, false, false);
    const std::uint32_t ow = kxn::reduce_offset_word(kInOff, kOutOff);
    for (auto _ : state) {
        f(c.flat_out.data(), c.flat.data(), 1, 1, 1, kH * kW, kD, ow, sw);
        benchmark::ClobberMemory();
    }
    bytes(state);
}
BENCHMARK(BM_Mean5d<false>)->Name("mean_5d_hw/kernel")->UseRealTime();
BENCHMARK(BM_Mean5d<true>)->Name("mean_5d_hw/ref")->UseRealTime();

// fp16: twice the bytes of the codes.
void bytes16(benchmark::State &state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(2 * kBytes));
}
template <bool Ref> void BM_MeanHwF16(benchmark::State &state) {
    CodesCase &c = codes_case();
    const auto f = Ref ? kxn::ref::vexa_f16_reduce_sum_crouton : vexa_f16_reduce_sum_crouton;
    for (auto _ : state) {
        f(&c.c16_hw.view, &c.c16.view, 1, c.c16_hw.batch_blocks, c.c16.batch_blocks, 6, 1.0f / float(kH * kW));
        benchmark::ClobberMemory();
    }
    bytes16(state);
}
BENCHMARK(BM_MeanHwF16<false>)->Name("mean_hw_f16_crouton/kernel")->UseRealTime();
BENCHMARK(BM_MeanHwF16<true>)->Name("mean_hw_f16_crouton/ref")->UseRealTime();

template <bool Ref> void BM_MaxWidthF16(benchmark::State &state) {
    CodesCase &c = codes_case();
    const auto f = Ref ? kxn::ref::vexa_f16_reduce_max_crouton : vexa_f16_reduce_max_crouton;
    for (auto _ : state) {
        f(&c.c16_w.view, &c.c16.view, 1, c.c16_w.batch_blocks, c.c16.batch_blocks, 2);
        benchmark::ClobberMemory();
    }
    bytes16(state);
}
BENCHMARK(BM_MaxWidthF16<false>)->Name("max_w_f16_crouton/kernel")->UseRealTime();
BENCHMARK(BM_MaxWidthF16<true>)->Name("max_w_f16_crouton/ref")->UseRealTime();

template <bool Ref> void BM_PartialSumF16(benchmark::State &state) {
    CodesCase &c = codes_case();
    const auto f = Ref ? kxn::ref::vexa_f16_partial_sum_tile : vexa_f16_partial_sum_tile;
    for (auto _ : state) {
        f(c.partial.data(), kD, kD, &c.c16.view, 1, c.c16.batch_blocks);
        benchmark::ClobberMemory();
    }
    bytes16(state);
}
BENCHMARK(BM_PartialSumF16<false>)->Name("partial_sum_f16_tile/kernel")->UseRealTime();
BENCHMARK(BM_PartialSumF16<true>)->Name("partial_sum_f16_tile/ref")->UseRealTime();

void BM_MemcpyF16(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * 2 * kBytes, state.range(0) != 0);
    bytes16(state);
}
BENCHMARK(BM_MemcpyF16)->Name("memcpy_input_f16")->DenseRange(0, 1)->UseRealTime();

// --- The same reductions through their operators, on whole tensors (argument 0) and, where the tensors cut
// into pieces the operator runs on alone, split over the vector workers (argument 1): the crouton maxima over
// width by block rows, the fp16 Mean over height and width by chunks of 32 channels, the code sums by image
// rows. The flat Max over height and width and the rank-5 Mean reduce every row into the same outputs and
// run on one thread. ---

using F16C = ConcreteTensor<Tdefs::F16Crouton>;
using F16CT = ConcreteTensor<Tdefs::F16Crouton_TCM>;
using Flat5 = ConcreteTensor<Tdefs::QuantUint8_5D>;
constexpr unsigned kDims5[5] = {1, 1, kH, kW, kD}, kOut5[5] = {1, 1, 1, 1, kD};

struct OperatorCase {
    Graph g;
    BenchAllocator alloc{g, 0x3C};
    std::unique_ptr<Crouton> c8, c8_w;
    std::unique_ptr<F16C> h16, h16_w;
    std::unique_ptr<F16CT> t16, t16_hw;
    std::unique_ptr<Flat> flat, flat_hw;
    std::unique_ptr<Flat5> f5, f5_hw;
    std::unique_ptr<ConcreteTensor<Tdefs::PlainFloat>> partial;
    std::unique_ptr<I32> sums, desc_w, desc_hw, desc_5d, desc_depth, desc_row, axes_w, axes_hw;
    std::vector<CroutonPiece<Crouton>> c8_rows;
    std::vector<CroutonPiece<F16C>> h16_rows;
    std::vector<CroutonPiece<F16CT>> t16_chunks;
    std::vector<Case::Row> flat_rows;
    std::vector<std::unique_ptr<I32>> sum_rows;

    static std::unique_ptr<I32> words(Graph &g, BenchAllocator &alloc, std::vector<std::int32_t> w) {
        auto t = make<I32>(g, "Int32", 1, 1, unsigned(w.size()), 1.0f, 0, &alloc);
        std::memcpy(t->raw_data(), w.data(), 4 * w.size());
        return t;
    }
    OperatorCase() {
        const Case &codes = the_case();
        c8 = make<Crouton>(g, "QUint8Crouton", kH, kW, kD, kInScale, kInOff, &alloc);
        c8_w = make<Crouton>(g, "QUint8Crouton", kH, 1, kD, kInScale, kInOff, &alloc);
        for (unsigned k = 0; k < c8->blocktab_len(); ++k)
            std::memcpy(c8->blocktab_ptr()[k], codes.cin->blocktab_ptr()[k], 2048);
        h16 = make<F16C>(g, "F16Crouton", kH, kW, kD, 1.0f, 0, &alloc);
        h16_w = make<F16C>(g, "F16Crouton", kH, 1, kD, 1.0f, 0, &alloc);
        t16 = make<F16CT>(g, "F16Crouton_TCM", kH, kW, kD, 1.0f, 0, &alloc);
        t16_hw = make<F16CT>(g, "F16Crouton_TCM", 1, 1, kD, 1.0f, 0, &alloc);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (unsigned k = 0; k < h16->blocktab_len(); ++k)
            for (unsigned i = 0; i < 1024; ++i) {
                const std::uint16_t x = Float16(u(rng)).bits;
                static_cast<std::uint16_t *>(h16->blocktab_ptr()[k])[i] = x;
                static_cast<std::uint16_t *>(t16->blocktab_ptr()[k])[i] = x;
            }
        flat = make<Flat>(g, "QuantUint8", kH, kW, kD, kInScale, kInOff, &alloc);
        flat_hw = make<Flat>(g, "QuantUint8", 1, 1, kD, kInScale, kInOff, &alloc);
        std::memcpy(flat->raw_data(), codes.flat.data(), kBytes);
        f5.reset(
            static_cast<Flat5 *>(bench_tensor_of_rank(g, "QuantUint8_5D", kDims5, kInScale, kInOff, &alloc).release()));
        f5_hw.reset(static_cast<Flat5 *>(
            bench_tensor_of_rank(g, "QuantUint8_5D", kOut5, kOutScale, kOutOff, &alloc).release()));
        std::memcpy(f5->raw_data(), codes.flat.data(), kBytes);
        sums = make<I32>(g, "Int32", kH, kW, 1, 1.0f, 0, &alloc);
        partial = make<ConcreteTensor<Tdefs::PlainFloat>>(g, "PlainFloat", 1, 1, kD, 1.0f, 0, &alloc);
        // Descriptors: the reduced axes as bits (2 h, 4 w) in word 5, the rank-5 outermost count in word 6.
        desc_w = words(g, alloc, {kH, kW, 1, 1, kD, 4});
        desc_hw = words(g, alloc, {1, 1, 1, kH * kW, kD, 6});
        desc_5d = words(g, alloc, {1, 1, 1, kH * kW, kD, 6, 1});
        desc_depth = words(g, alloc, {kH * kW, 1, 1, kD, 1, 8});
        desc_row = words(g, alloc, {kW, 1, 1, kD, 1, 8});
        axes_w = words(g, alloc, {2});
        axes_hw = words(g, alloc, {1, 2});
        const std::size_t row_blocks = c8->blocktab_len() / (kH / 8), row_blocks16 = h16->blocktab_len() / (kH / 8);
        // Width is reduced, depth kept: a block row's two halves of the depth are pieces of their own, so that
        // the pieces outnumber the threads a few times over. On five threads the fp16 maximum ran slower cut
        // finer (quarters or eighths of the depth: more calls, while the longest share stays three halves' worth,
        // as seven block rows of eight depth chunks give no cut nearer to a fifth) and coarser (seven block rows
        // over five threads, the longest share two of them).
        constexpr unsigned kHalf = kD / 64;
        for (unsigned r = 0; r < kH / 8; ++r)
            for (unsigned h = 0; h < 2; ++h) {
                c8_rows.push_back(crouton_piece(g, "QUint8Crouton", *c8, *c8_w, {1, 8, kW, kD / 2}, {1, 8, 1, kD / 2},
                                                r * row_blocks + h * kHalf, r * (kD / 32) + h * kHalf, kHalf, kD / 32));
                h16_rows.push_back(crouton_piece(g, "F16Crouton", *h16, *h16_w, {1, 8, kW, kD / 2}, {1, 8, 1, kD / 2},
                                                 r * row_blocks16 + h * kHalf, r * (kD / 32) + h * kHalf, kHalf,
                                                 kD / 32));
            }
        for (unsigned k = 0; k < kD / 32; ++k)
            t16_chunks.push_back(
                crouton_piece(g, "F16Crouton_TCM", *t16, *t16_hw, {1, kH, kW, 32}, {1, 1, 1, 32}, k, k, 1, kD / 32));
        for (unsigned r = 0; r < kH; ++r) {
            Case::Row row;
            row.in = make<Flat>(g, "QuantUint8", 1, kW, kD, kInScale, kInOff, nullptr);
            row.in->storage = static_cast<std::uint8_t *>(flat->raw_data()) + std::size_t(r) * kW * kD;
            flat_rows.push_back(std::move(row));
            sum_rows.push_back(make<I32>(g, "Int32", 1, kW, 1, 1.0f, 0, nullptr));
            sum_rows.back()->storage = static_cast<std::int32_t *>(sums->raw_data()) + std::size_t(r) * kW;
        }
    }
};
OperatorCase &operator_case() {
    static OperatorCase c;
    return c;
}

namespace rd = kxn::ops::reduce;
using MaxU8 = rd::functor_max_Vub_t<unsigned char>;

void BM_OpMaxWidthCrouton(benchmark::State &state) {
    OperatorCase &c = operator_case();
    const auto run = [&c](Crouton &o, const Crouton &i) {
        return rd::reduce_minmax_crouton_impl<MaxU8, Crouton, unsigned char>(o, i, *c.desc_w);
    };
    time_operator_pieces(
        state, [&] { return run(*c.c8_w, *c.c8); }, [&](unsigned k) { run(*c.c8_rows[k].out, *c.c8_rows[k].in); },
        static_cast<unsigned>(c.c8_rows.size()), std::int64_t(kBytes));
}
BENCHMARK(BM_OpMaxWidthCrouton)->Name("max_w_crouton/operator")->DenseRange(0, 1)->UseRealTime();

void BM_OpMaxHwFlat(benchmark::State &state) {
    OperatorCase &c = operator_case();
    time_operator_alone(
        state, [&] { return rd::reduce_minmax_opt<MaxU8, Flat, unsigned char>(*c.flat_hw, *c.flat, *c.desc_hw); },
        std::int64_t(kBytes));
}
BENCHMARK(BM_OpMaxHwFlat)->Name("max_hw_flat/operator")->UseRealTime();

void BM_OpCodeSums(benchmark::State &state) {
    OperatorCase &c = operator_case();
    const auto run = [&c](I32 &o, const Flat &i, const I32 &d) {
        return rd::reduce_sum_qu8_to_i32_opt<I32, Flat>(o, i, d);
    };
    time_operator_pieces(
        state, [&] { return run(*c.sums, *c.flat, *c.desc_depth); },
        [&](unsigned k) { run(*c.sum_rows[k], *c.flat_rows[k].in, *c.desc_row); }, kH, std::int64_t(kBytes));
}
BENCHMARK(BM_OpCodeSums)->Name("sum_qu8_to_i32_depth/operator")->DenseRange(0, 1)->UseRealTime();

void BM_OpMean5d(benchmark::State &state) {
    OperatorCase &c = operator_case();
    time_operator_alone(
        state, [&] { return rd::reduce_sum_5D_opt<Flat5, true>(*c.f5_hw, *c.f5, *c.desc_5d, *c.axes_hw); },
        std::int64_t(kBytes));
}
BENCHMARK(BM_OpMean5d)->Name("mean_5d_hw/operator")->UseRealTime();

void BM_OpMeanHwF16Tcm(benchmark::State &state) {
    OperatorCase &c = operator_case();
    const auto run = [&c](F16CT &o, const F16CT &i, const I32 &axes) {
        return rd::vexa_crouton_reduce_fast_impl<F16CT, true>(o, i, axes);
    };
    time_operator_pieces(
        state, [&] { return run(*c.t16_hw, *c.t16, *c.axes_hw); },
        [&](unsigned k) { run(*c.t16_chunks[k].out, *c.t16_chunks[k].in, *c.axes_hw); }, kD / 32,
        std::int64_t(2 * kBytes));
}
BENCHMARK(BM_OpMeanHwF16Tcm)->Name("mean_hw_f16_crouton_tcm/operator")->DenseRange(0, 1)->UseRealTime();

void BM_OpMaxWidthF16(benchmark::State &state) {
    OperatorCase &c = operator_case();
    const auto run = [&c](F16C &o, const F16C &i) {
        return rd::vexa_crouton_reduce_minmax_fast_impl<F16C, true>(o, i, *c.axes_w);
    };
    time_operator_pieces(
        state, [&] { return run(*c.h16_w, *c.h16); }, [&](unsigned k) { run(*c.h16_rows[k].out, *c.h16_rows[k].in); },
        static_cast<unsigned>(c.h16_rows.size()), std::int64_t(2 * kBytes));
}
BENCHMARK(BM_OpMaxWidthF16)->Name("max_w_f16_crouton/operator")->DenseRange(0, 1)->UseRealTime();

void BM_OpPartialSumF16(benchmark::State &state) {
    OperatorCase &c = operator_case();
    time_operator_alone(
        state, [&] { return rd::partial_sum_tile<F16C>(*c.partial, *c.h16); }, std::int64_t(2 * kBytes));
}
BENCHMARK(BM_OpPartialSumF16)->Name("partial_sum_f16_tile/operator")->UseRealTime();

#if defined(NYRA_BENCH_XNNPACK)
// Max pooling of the codes (or halves) with a window of the given height and width, one thread or a pool.
template <bool Half> void BM_XnnMaxPool(benchmark::State &state, std::uint32_t ph, std::uint32_t pw) {
    CodesCase &c = codes_case();
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    xnn_operator_t op = nullptr;
    const xnn_status made =
        Half ? xnn_create_max_pooling2d_nhwc_f16(0, 0, 0, 0, ph, pw, ph, pw, 1, 1, kD, kD, kD, -INFINITY, INFINITY, 0,
                                                 &op)
             : xnn_create_max_pooling2d_nhwc_u8(0, 0, 0, 0, ph, pw, ph, pw, 1, 1, kD, kD, kD, 0, 255, 0, &op);
    if (made != xnn_status_success) return state.SkipWithError("xnn_create_max_pooling2d failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (state.range(0) != 0) pool = pthreadpool_create(bench_env().share_threads());
#endif
    const xnn_status set =
        Half ? xnn_setup_max_pooling2d_nhwc_f16(op, 1, kH, kW, c.halves.data(), c.half_out.data(), pool)
             : xnn_setup_max_pooling2d_nhwc_u8(op, 1, kH, kW, c.flat.data(), c.flat_out.data(), pool);
    if (set != xnn_status_success) return state.SkipWithError("xnn_setup_max_pooling2d failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = pool != nullptr ? bench_env().share_threads() : 1;
    Half ? bytes16(state) : bytes(state);
}
void BM_XnnMaxPoolU8W(benchmark::State &s) {
    BM_XnnMaxPool<false>(s, 1, kW);
}
void BM_XnnMaxPoolU8Hw(benchmark::State &s) {
    BM_XnnMaxPool<false>(s, kH, kW);
}
void BM_XnnMaxPoolF16W(benchmark::State &s) {
    BM_XnnMaxPool<true>(s, 1, kW);
}
BENCHMARK(BM_XnnMaxPoolU8W)->Name("xnnpack_max_pooling_u8_1x56")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_XnnMaxPoolU8Hw)->Name("xnnpack_max_pooling_u8_56x56")->DenseRange(0, 1)->UseRealTime();
BENCHMARK(BM_XnnMaxPoolF16W)->Name("xnnpack_max_pooling_f16_1x56")->DenseRange(0, 1)->UseRealTime();

void BM_XnnGlobalAveragePoolF16(benchmark::State &state) {
    CodesCase &c = codes_case();
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    xnn_operator_t op = nullptr;
    if (xnn_create_global_average_pooling_nwc_f16(kD, kD, kD, -INFINITY, INFINITY, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_global_average_pooling_nwc_f16 failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (state.range(0) != 0) pool = pthreadpool_create(bench_env().share_threads());
#endif
    if (xnn_setup_global_average_pooling_nwc_f16(op, 1, std::size_t(kH) * kW, c.halves.data(), c.half_out.data(),
                                                 pool) != xnn_status_success)
        return state.SkipWithError("xnn_setup_global_average_pooling_nwc_f16 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = pool != nullptr ? bench_env().share_threads() : 1;
    bytes16(state);
}
BENCHMARK(BM_XnnGlobalAveragePoolF16)->Name("xnnpack_global_average_pooling_f16")->DenseRange(0, 1)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
