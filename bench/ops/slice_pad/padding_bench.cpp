// Pad zapping, mirror padding and edge padding of a 1x56x56x64 8-bit tensor. Zapping: a crouton with padding
// offsets (1, 1) zapped in place, beside its scalar reference and a memcpy of the whole tensor's bytes. Mirror
// (reflect) and edge padding by 1 on height and width: the flat form, the crouton form single thread and split
// by block rows over the environment's vector workers (the mirror's one-column shift first), the scalar
// references, the memory-bandwidth bound (a memcpy of the output's bytes, on one thread and on as many) and,
// where installed, XNNPACK's constant_pad_nd_x8 of the same shapes, the nearest peer (it has no edge or
// mirror padding). Rates are output bytes per second (for zapping, the tensor's bytes).
//
// The attention block's weight preparation on its weight shapes (128x256 keys, 256x128 values, 8-bit signed):
// the generic constant pad with no padding to add, whole rows against its element-by-element reference, and
// the matmul weight repack with the codes unchanged (the attention's case) and requantized, against the
// per-weight requantization it replaced; beside them a memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "bench_allocator.h"
#include "bench_copy.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "kxn/concrete_tensor.h"
#include "ops/matmul/matmul_ops.h"
#include "ops/slice_pad/pad_generic.h"
#include "padding/padding.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

using bench_copy::BM_memcpy;
using bench_copy::BM_memcpy_workers;
using bench_copy::Buffer;
using bench_copy::finish;

constexpr std::uint32_t kH = 56, kW = 56, kD = 64, kOH = kH + 2, kOW = kW + 2, kDB = kD / 32;
constexpr std::size_t kIn = std::size_t(kH) * kW * kD, kOut = std::size_t(kOH) * kOW * kD;
constexpr std::size_t kBlock = 2048;

// A crouton batch element of rows x cols stored cells: its blocks and their table.
struct Crouton {
    Crouton(std::uint32_t rows, std::uint32_t cols, unsigned seed)
        : row_blocks((cols / 8) * kDB), blocks(std::size_t(rows / 8) * row_blocks), data(blocks * kBlock, seed),
          table(blocks) {
        for (std::size_t i = 0; i < blocks; ++i)
            table[i] = data.p + i * kBlock;
    }
    std::uint32_t row_blocks;
    std::size_t blocks;
    Buffer data;
    std::vector<void *> table;
};

// --- pad zapping ---

template <bool Fast> void BM_zap(benchmark::State &state) {
    Crouton t(64, 64, 1); // 1 + 56 rounded up to 64 rows and columns
    unsigned char fill[128];
    std::memset(fill, 0x80, sizeof fill);
    const padzap_desc d{t.table.data(), t.table.data(), 1, 8, 8, kDB, 1, 7, 1, 7};
    for (auto _ : state) {
        if (Fast)
            padzap_crouton_edges(&d, fill);
        else
            kxn::ref::padzap_crouton_edges(&d, fill);
        benchmark::ClobberMemory();
    }
    finish(state, t.blocks * kBlock);
}

// --- mirror and edge maps ---

std::vector<std::int32_t> map_of(bool mirror, std::uint32_t n) {
    std::vector<std::int32_t> m(n + 2);
    for (std::uint32_t o = 0; o < n + 2; ++o)
        m[o] = o == 0 ? (mirror ? 1 : 0) : o == n + 1 ? std::int32_t(mirror ? n - 2 : n - 1) : std::int32_t(o - 1);
    return m;
}

template <bool Mirror, bool Fast> void BM_flat(benchmark::State &state) {
    Buffer in(kIn, 1), out(kOut, 2);
    const auto mh = map_of(Mirror, kH), mw = map_of(Mirror, kW);
    std::vector<std::int32_t> one{0}, depth(kD);
    std::iota(depth.begin(), depth.end(), 0);
    flat_remap_desc d{out.p,
                      in.p,
                      1,
                      {1, kH, kW, kD},
                      {1, kOH, kOW, kD},
                      {0, 1, 1, 0},
                      {one.data(), mh.data(), mw.data(), depth.data()}};
    for (auto _ : state) {
        if (Fast)
            flat_remap(&d);
        else
            kxn::ref::flat_remap(&d);
        benchmark::ClobberMemory();
    }
    finish(state, kOut);
}

struct CroutonPad {
    explicit CroutonPad(bool mirror) : in(56, 56, 1), out(64, 64, 2), mh(map_of(mirror, kH)), mw(map_of(mirror, kW)) {}
    // Output rows [r0, r1) through the column moves (with the one-column shift for the mirror's centre).
    void run(std::uint32_t r0, std::uint32_t r1, bool shift, bool fast) {
        crouton_remap_desc d{out.table.data(),
                             in.table.data(),
                             out.row_blocks,
                             kDB,
                             in.row_blocks,
                             kDB,
                             kDB,
                             0,
                             0,
                             0,
                             kOW,
                             nullptr,
                             mw.data(),
                             0};
        auto rows = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c0, std::uint32_t c1) {
            if (a >= b || c0 >= c1) return;
            d.out_row0 = a;
            d.rows = b - a;
            d.row_src = mh.data() + a;
            d.out_col0 = c0;
            d.cols = c1 - c0;
            d.col_src = mw.data() + c0;
            if (fast)
                crouton_remap_b(&d);
            else
                kxn::ref::crouton_remap_b(&d);
        };
        if (!shift) return rows(r0, r1, 0, kOW);
        // The centre through the shift (all rows: it is not split), then the padding from the input.
        const std::uint32_t c0 = std::max(r0, 1u), c1 = std::min(r1, kH + 1);
        shift1_desc all{out.table.data(), in.table.data(), out.row_blocks, in.row_blocks, kDB, kDB, kDB, kW, kH, 1};
        if (fast)
            mirrorpad_crt_shift1(&all);
        else
            kxn::ref::mirrorpad_crt_shift1(&all);
        rows(c0, c1, 0, 1);
        rows(c0, c1, 1 + kW, kOW);
        rows(r0, std::min(r1, 1u), 0, kOW);
        rows(std::max(r0, kH + 1), r1, 0, kOW);
    }
    Crouton in, out;
    std::vector<std::int32_t> mh, mw;
};

template <bool Mirror, bool Fast> void BM_crouton(benchmark::State &state) {
    CroutonPad c(Mirror);
    for (auto _ : state) {
        c.run(0, kOH, Mirror, Fast);
        benchmark::ClobberMemory();
    }
    finish(state, kOut);
}

// Split by output block rows (the column moves only: the shift walks every row).
template <bool Mirror> void BM_crouton_workers(benchmark::State &state) {
    CroutonPad c(Mirror);
    BenchSplit s;
    s.items = (kOH + 7) / 8;
    s.item = [&](unsigned k) { c.run(k * 8, std::min(kOH, k * 8 + 8), false, true); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, kOut);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_xnnpack_pad(benchmark::State &state) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t threads = state.range(0) == 0 ? bench_workers() : std::size_t(state.range(0));
    Buffer in(kIn, 1), out(kOut, 2);
    const std::uint32_t fill = 0x80808080u;
    xnn_operator_t op = nullptr;
    if (xnn_create_constant_pad_nd_x8(&fill, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_constant_pad_nd_x8 failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    const std::size_t shape[4] = {1, kH, kW, kD}, pre[4] = {0, 1, 1, 0}, post[4] = {0, 1, 1, 0};
    if (xnn_setup_constant_pad_nd_x8(op, 4, shape, pre, post, in.p, out.p, pool) != xnn_status_success)
        return state.SkipWithError("xnn_setup_constant_pad_nd_x8 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    finish(state, kOut);
}
BENCHMARK(BM_xnnpack_pad)->Name("BM_pad1_u8/xnnpack_constant_pad")->Arg(1)->UseRealTime();
BENCHMARK(BM_xnnpack_pad)->Name("BM_pad1_u8/xnnpack_constant_pad_workers")->Arg(0)->UseRealTime();
#endif

// --- the attention's weight preparation ---

using Codes = ConcreteTensor<Tdefs::QuantInt8>;
constexpr unsigned kWeightShapes[2][2] = {{128, 256}, {256, 128}}; // (N, K)

struct Weights {
    Weights(unsigned which, float out_scale) : alloc(g, 0) {
        n = kWeightShapes[which][0];
        k = kWeightShapes[which][1];
        const unsigned flat[4] = {1, 1, n, k}, packed[4] = {n / 32, k / 4, 32, 4}, table[4] = {1, 1, 4, 2};
        in = bench_tensor(g, "QuantInt8", flat, 0.01f, 0, &alloc);
        padded = bench_tensor(g, "QuantInt8", flat, 0.01f, 0, &alloc);
        repacked = bench_tensor(g, "QuantInt8", packed, out_scale, 0, &alloc);
        pads = bench_tensor(g, "Int32", table, 1.0f, 0, &alloc);
        std::memset(pads->raw_data(), 0, 8 * sizeof(std::int32_t));
        auto *codes = static_cast<std::uint8_t *>(in->raw_data());
        for (std::size_t i = 0; i < bytes(); ++i)
            codes[i] = static_cast<std::uint8_t>(i * 131 + 7);
        std::memcpy(padded->raw_data(), codes, bytes());
    }
    std::size_t bytes() const { return std::size_t(n) * k; }
    Codes &as_codes(std::unique_ptr<Tensor> &t) { return static_cast<Codes &>(*t); }

    unsigned n = 0, k = 0;
    Graph g;
    BenchAllocator alloc;
    std::unique_ptr<Tensor> in, padded, repacked, pads;
};

template <kxn::ops::PadForm Form> void BM_weight_pad(benchmark::State &state) {
    Weights w(unsigned(state.range(0)), 0.01f);
    for (auto _ : state) {
        if (kxn::ops::pad_generic(*w.padded, *w.in, *w.pads, 0.0f, Form) != 0) return state.SkipWithError("pad failed");
        benchmark::ClobberMemory();
    }
    finish(state, w.bytes());
}

// The repack as it was before its code table: each weight requantized on its own.
void repack_per_weight(Codes &out, const Codes &in) {
    const std::uint64_t blocks = out.dim(0), groups = out.dim(1), row_len = in.dim(3);
    const float in_scale = in.interface_scale(), recip = out.interface_scale_recip();
    const auto in_off = static_cast<float>(in.interface_offset()), out_off = static_cast<float>(out.interface_offset());
    const auto *src = static_cast<const std::int8_t *>(const_cast<Codes &>(in).raw_data());
    auto *dst = static_cast<std::int8_t *>(out.raw_data());
    for (std::uint64_t blk = 0; blk < blocks; ++blk)
        for (std::uint64_t g = 0; g < groups; ++g)
            for (std::uint64_t j = 0; j < 32; ++j) {
                const std::int8_t *from = src + (32 * blk + j) * row_len + 4 * g;
                for (unsigned d = 0; d < 4; ++d) {
                    const float real = in_scale * (static_cast<float>(from[d]) - in_off);
                    const float code = std::nearbyint(std::fma(real, recip, out_off));
                    *dst++ =
                        !(code == code) ? std::int8_t(0) : static_cast<std::int8_t>(std::clamp(code, -128.0f, 127.0f));
                }
            }
}

// range(1): 0 the codes move unchanged (the attention's weights), 1 they are requantized to half the scale.
template <bool Table> void BM_weight_repack(benchmark::State &state) {
    Weights w(unsigned(state.range(0)), state.range(1) == 0 ? 0.01f : 0.02f);
    for (auto _ : state) {
        if (Table) {
            if (repack_matmul_weights(w.as_codes(w.repacked), w.as_codes(w.in)) != 0)
                return state.SkipWithError("repack failed");
        } else {
            repack_per_weight(w.as_codes(w.repacked), w.as_codes(w.in));
        }
        benchmark::ClobberMemory();
    }
    finish(state, w.bytes());
}

void BM_weight_memcpy(benchmark::State &state) {
    Weights w(unsigned(state.range(0)), 0.01f);
    for (auto _ : state) {
        std::memcpy(w.padded->raw_data(), w.in->raw_data(), w.bytes());
        benchmark::ClobberMemory();
    }
    finish(state, w.bytes());
}

BENCHMARK(BM_zap<true>)->Name("BM_padzap_u8/crouton")->UseRealTime();
BENCHMARK(BM_zap<false>)->Name("BM_padzap_u8/crouton_ref")->UseRealTime();
BENCHMARK(BM_memcpy<64 * 64 * kD>)->Name("BM_padzap_u8/memcpy_tensor")->UseRealTime();
BENCHMARK(BM_flat<true, true>)->Name("BM_pad1_u8/mirror_flat")->UseRealTime();
BENCHMARK(BM_flat<true, false>)->Name("BM_pad1_u8/mirror_flat_ref")->UseRealTime();
BENCHMARK(BM_crouton<true, true>)->Name("BM_pad1_u8/mirror_crouton")->UseRealTime();
BENCHMARK(BM_crouton<true, false>)->Name("BM_pad1_u8/mirror_crouton_ref")->UseRealTime();
BENCHMARK(BM_crouton_workers<true>)->Name("BM_pad1_u8/mirror_crouton_workers")->UseRealTime();
BENCHMARK(BM_flat<false, true>)->Name("BM_pad1_u8/edge_flat")->UseRealTime();
BENCHMARK(BM_flat<false, false>)->Name("BM_pad1_u8/edge_flat_ref")->UseRealTime();
BENCHMARK(BM_crouton<false, true>)->Name("BM_pad1_u8/edge_crouton")->UseRealTime();
BENCHMARK(BM_crouton<false, false>)->Name("BM_pad1_u8/edge_crouton_ref")->UseRealTime();
BENCHMARK(BM_crouton_workers<false>)->Name("BM_pad1_u8/edge_crouton_workers")->UseRealTime();
BENCHMARK(BM_memcpy<kOut>)->Name("BM_pad1_u8/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_workers<kOut>)->Name("BM_pad1_u8/memcpy_bound_workers")->UseRealTime();

BENCHMARK(BM_weight_pad<kxn::ops::PadForm::fastest>)->Name("BM_attn_weights/pad_rows")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_weight_pad<kxn::ops::PadForm::elements>)
    ->Name("BM_attn_weights/pad_elements_ref")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime();
BENCHMARK(BM_weight_repack<true>)->Name("BM_attn_weights/repack_table")->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();
BENCHMARK(BM_weight_repack<false>)
    ->Name("BM_attn_weights/repack_per_weight_ref")
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime();
BENCHMARK(BM_weight_memcpy)->Name("BM_attn_weights/memcpy")->Arg(0)->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
