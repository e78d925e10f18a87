// Transposes: the plan executor on a 1x56x56x64 8-bit tensor permuted (0, 3, 1, 2) (the bulk tile
// strategy) and on a 1x128x128x64 float tensor permuted (0, 2, 1, 3) (2-D copies of 256-byte elements),
// and the crouton height/width kernel on a 1x56x56x64 8-bit crouton; single thread and split over the
// environment's vector workers, beside the scalar references and the memory-bandwidth bound (a memcpy of
// the same bytes, on as many threads). Debian's XNNPACK offers no transpose operator to set beside them.
// Rates are bytes moved per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench_copy.h"
#include "bench_targets.h"
#include "bench_workers.h"
#include "transpose/transpose.h"

namespace {

namespace W = kxn::plan_word;

using bench_copy::BM_memcpy;
using bench_copy::BM_memcpy_workers;
using bench_copy::Buffer;
using bench_copy::finish;

struct PlanCase {
    unsigned es;
    std::int32_t dims[4], perm[4];
    std::size_t bytes() const { return std::size_t(es) * dims[0] * dims[1] * dims[2] * dims[3]; }
};
constexpr PlanCase kBulk = {1, {1, 56, 56, 64}, {0, 3, 1, 2}};
constexpr PlanCase kWide = {4, {1, 128, 128, 64}, {0, 2, 1, 3}};

std::vector<std::uint32_t> plan_of(const PlanCase &c) {
    std::vector<std::uint32_t> plan(kxn::kTransposePlanWords, 0);
    if (gentranspose_setup(plan.data(), std::int32_t(c.es), 4, c.dims, c.perm, nullptr) != 0) std::abort();
    return plan;
}

// Part k of n of a plan: its row 1 cut into n ranges (the loop nest is unchanged otherwise), with the
// offsets of the range's first iteration.
struct SubPlan {
    std::vector<std::uint32_t> plan;
    std::size_t in_at = 0, out_at = 0;
};
SubPlan part_of(const std::vector<std::uint32_t> &plan, unsigned k, unsigned n) {
    SubPlan s{plan};
    const std::uint32_t size = plan[W::row(1, 0)], per = (size + n - 1) / n, first = std::min(size, k * per);
    s.plan[W::row(1, 0)] = std::min(per, size - first);
    s.in_at = std::size_t(first) * plan[W::row(1, 1)];
    s.out_at = std::size_t(first) * plan[W::row(1, 2)];
    return s;
}

template <const PlanCase &C, bool Fast> void BM_plan(benchmark::State &state) {
    const auto plan = plan_of(C);
    Buffer in(C.bytes(), 1), out(C.bytes(), 2);
    for (auto _ : state) {
        if (Fast)
            execute_transpose(plan.data(), out.p, in.p);
        else
            kxn::ref::execute_transpose(plan.data(), out.p, in.p);
        benchmark::ClobberMemory();
    }
    state.counters["strategy"] = plan[W::strategy];
    finish(state, C.bytes());
}

template <const PlanCase &C> void BM_plan_workers(benchmark::State &state) {
    const auto plan = plan_of(C);
    Buffer in(C.bytes(), 1), out(C.bytes(), 2);
    constexpr unsigned kParts = 32;
    std::vector<SubPlan> parts;
    for (unsigned k = 0; k < kParts; ++k)
        parts.push_back(part_of(plan, k, kParts));
    BenchSplit s;
    s.items = kParts;
    s.item = [&](unsigned k) {
        if (parts[k].plan[W::row(1, 0)] != 0)
            execute_transpose(parts[k].plan.data(), out.p + parts[k].out_at, in.p + parts[k].in_at);
    };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, C.bytes());
}

// An 8-bit crouton of 56 x 56 x 64 and its height/width swap: one batch of blocks each, 128-byte aligned.
struct Crouton {
    static constexpr std::uint32_t kH = 56, kW = 56, kD = 64, kHB = 7, kWB = 7, kDB = 2;
    static constexpr std::size_t kBlocks = std::size_t(kHB) * kWB * kDB;
    Crouton() : in(kBlocks * 2048, 3), out(kBlocks * 2048, 4) {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            in_tab.push_back(in.p + 2048 * i);
            out_tab.push_back(out.p + 2048 * i);
        }
    }
    // Input block row hb (all of it when hb is out of range).
    void run(bool fast, std::uint32_t hb = ~0u) const {
        kxn::crouton_desc di{in_tab.data(), kDB, kWB * kDB, kW, kH, kD},
            dout{out_tab.data(), kDB, kHB * kDB, kH, kW, kD};
        if (hb < kHB) {
            di.blocktab += std::size_t(hb) * di.row_blocks;
            di.height = std::min(8u, kH - 8 * hb);
            dout.blocktab += std::size_t(hb) * dout.depth_blocks;
        }
        fast ? transpose_b_hxw(&dout, &di) : kxn::ref::transpose_b_hxw(&dout, &di);
    }
    Buffer in, out;
    std::vector<void *> in_tab, out_tab;
};

template <bool Fast> void BM_crouton(benchmark::State &state) {
    const Crouton c;
    for (auto _ : state) {
        c.run(Fast);
        benchmark::ClobberMemory();
    }
    finish(state, Crouton::kBlocks * 2048);
}

void BM_crouton_workers(benchmark::State &state) {
    const Crouton c;
    BenchSplit s;
    s.items = Crouton::kHB;
    s.item = [&](unsigned k) { c.run(true, k); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, Crouton::kBlocks * 2048);
}

constexpr std::size_t kBulkBytes = 56 * 56 * 64, kWideBytes = 4ull * 128 * 128 * 64, kCroutonBytes = 98 * 2048;

BENCHMARK(BM_plan<kBulk, true>)->Name("BM_transpose_plan_u8_0312/fast")->UseRealTime();
BENCHMARK(BM_plan_workers<kBulk>)->Name("BM_transpose_plan_u8_0312/fast_workers")->UseRealTime();
BENCHMARK(BM_plan<kBulk, false>)->Name("BM_transpose_plan_u8_0312/ref")->UseRealTime();
BENCHMARK(BM_memcpy<kBulkBytes>)->Name("BM_transpose_plan_u8_0312/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_workers<kBulkBytes>)->Name("BM_transpose_plan_u8_0312/memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_plan<kWide, true>)->Name("BM_transpose_plan_f32_0213/fast")->UseRealTime();
BENCHMARK(BM_plan_workers<kWide>)->Name("BM_transpose_plan_f32_0213/fast_workers")->UseRealTime();
BENCHMARK(BM_plan<kWide, false>)->Name("BM_transpose_plan_f32_0213/ref")->UseRealTime();
BENCHMARK(BM_memcpy<kWideBytes>)->Name("BM_transpose_plan_f32_0213/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_workers<kWideBytes>)->Name("BM_transpose_plan_f32_0213/memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_crouton<true>)->Name("BM_transpose_2d_u8_hxw/fast")->UseRealTime();
BENCHMARK(BM_crouton_workers)->Name("BM_transpose_2d_u8_hxw/fast_workers")->UseRealTime();
BENCHMARK(BM_crouton<false>)->Name("BM_transpose_2d_u8_hxw/ref")->UseRealTime();
BENCHMARK(BM_memcpy<kCroutonBytes>)->Name("BM_transpose_2d_u8_hxw/memcpy_bound")->UseRealTime();
BENCHMARK(BM_memcpy_workers<kCroutonBytes>)->Name("BM_transpose_2d_u8_hxw/memcpy_bound_workers")->UseRealTime();

// Every kernel of the family's list on each dispatch target beside its reference: the executor on the bulk
// plan above, the tile transpose on a whole 128 x 128-byte tile of bytes, and each crouton kernel on a
// 1x56x56x64 crouton of its element size into the swapped shape; the memcpy_bound rows above are their bounds.
struct ListedGrid {
    std::vector<std::uint8_t> bytes;
    std::vector<void *> tab;
    kxn::crouton_desc desc;
    ListedGrid(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t bw) {
        const std::uint32_t hb = (h + 7) / 8, wb = (w + bw - 1) / bw, db = (d + 31) / 32;
        bytes.assign(std::size_t(hb) * wb * db * 2048, 5);
        for (std::size_t k = 0; k < bytes.size(); k += 2048)
            tab.push_back(bytes.data() + k);
        desc = {tab.data(), db, wb * db, w, h, d};
    }
};
template <auto F, class T> void BM_listed_transpose(benchmark::State &state, bool swaps_depth) {
    using Fn = decltype(F);
    constexpr std::uint32_t bw = sizeof(T) == 1 ? 8 : 4, h = 56, w = 56, d = 64;
    const auto plan = plan_of(kBulk);
    Buffer in(kBulk.bytes(), 1), out(kBulk.bytes(), 2), tile(128 * 128, 3);
    ListedGrid gi(h, w, d, bw), go(swaps_depth ? h : w, swaps_depth ? d : h, swaps_depth ? w : d, bw);
    for (auto _ : state) {
        if constexpr (std::is_invocable_v<Fn, const std::uint32_t *, void *, const void *>)
            F(plan.data(), out.p, in.p);
        else if constexpr (std::is_invocable_v<Fn, void *, std::uint32_t, std::uint32_t, std::uint32_t>)
            F(tile.p, 1, 128, 128);
        else
            F(&go.desc, &gi.desc);
        benchmark::ClobberMemory();
    }
}
[[maybe_unused]] const bool listed_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {                                                                                                                  \
        const bool swaps_depth = std::string_view(#name).ends_with("wxd");                                             \
        register_on_each_target(                                                                                       \
            "BM_listed_" #name,                                                                                        \
            [swaps_depth](benchmark::State &s) {                                                                       \
                BM_listed_transpose<&::name, KXN_KERNEL_OUT types>(s, swaps_depth);                                    \
            },                                                                                                         \
            plain);                                                                                                    \
        plain(benchmark::RegisterBenchmark("BM_listed_" #name "_ref", [swaps_depth](benchmark::State &s) {             \
            BM_listed_transpose<&kxn::ref::name, KXN_KERNEL_OUT types>(s, swaps_depth);                                \
        }));                                                                                                           \
    }
#include "transpose/transpose_kernels.inc"
#undef KXN_KERNEL
    return true;
}();

} // namespace

BENCHMARK_MAIN();
