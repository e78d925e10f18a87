// Strided and first-layer 8-bit convolutions as a prepared graph runs them: the input rearrangement operator's
// call (first-layer im2col, or the 2x2 space-to-depth) followed by the matrix-unit convolution over its
// output, on one thread and with both spread over an engine environment's vector workers (the rearrangement
// by output block rows, as the operator spreads it); beside the scalar references of both steps, the
// memory-bandwidth bound and XNNPACK's qu8 and qs8 convolutions of the same layer (valid, stride 2) on as many
// threads.
//
//   first layer: 1x224x224x3 -> 1x111x111x32, 3x3 stride 2 (im2col to K = 27, then a 1x1 convolution)
//   stride 2:    1x56x56x64 -> 1x27x27x128, 3x3 stride 2 (space-to-depth, then the stride-2 kernel)
//
// Each benchmark reports MAC/s of the layer's own multiply-adds; compare them within one run, pinned
// (taskset -c N, with as many processors as threads for the spread runs).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_workers.h"
#include "common/block_stream.h"
#include "conv_bench_common.h"
#include "im2col/im2col.h"
#include "kxn/graph_core.h"
#include "models/conv_kernel_call.h"
#include "models/conv_model.h"
#include "ops/conv_prep/rearrange_rows.h"
#include "ops/shared/prep_spread.h"
#include "s2d/s2d.h"
#include "support/rng.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn_conv.h"
#endif

namespace {

using fx::conv::KernelCall;
using fx::conv::KernelCallSpec;

struct Layer {
    const char *name;
    unsigned h, w, din, dout, f, s;
    bool first; // the im2col road (else space-to-depth)
    unsigned out_h() const { return (h - f) / s + 1; }
    unsigned out_w() const { return (w - f) / s + 1; }
    double macs() const { return double(out_h()) * out_w() * dout * f * f * din; }
};
constexpr Layer kLayers[] = {
    {"224x224x3_3x3s2_32", 224, 224, 3, 32, 3, 2, true},
    {"56x56x64_3x3s2_128", 56, 56, 64, 128, 3, 2, false},
};

void finish(benchmark::State &state, const Layer &l) {
    state.counters["MAC/s"] = benchmark::Counter(l.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

void spread_over_bench_env(void *, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
    bench_env().run_shares(shares, fn, arg);
}

// A graph running in the bench's environment (workers) or in none (the calling thread alone), as the
// rearrangement operator sees it.
struct BenchGraph final : kxn::GraphCore {
    explicit BenchGraph(bool workers) { run_env = workers ? &bench_env() : nullptr; }
    void compile(int, int, int) override {}
    void sync_bkgrnd_workers(KestrelNNEnv &) override {}
    Tensor *get_input_output_tensor(int, bool) override { return nullptr; }
    Tensor *get_persistent_state_tensor(int) override { return nullptr; }
};

// The convolution's call over the rearranged image, and the source the rearrangement reads.
struct Road {
    KernelCall call;
    std::vector<std::uint8_t> flat; // the first layer's NHWC image
    fx::conv::CroutonImage source;  // the stride-2 layer's crouton image
    kxn::crouton_desc out_desc{}, in_desc{};
    kxn::conv::Im2colRows im2col;
    kxn::conv::S2dRows s2d;
    const char *kernel;

    static KernelCallSpec spec_of(const Layer &l) {
        support::Rng rng(0x5B2, 0);
        if (l.first)
            // A 1x1 convolution of the 32 gathered channels (27 of them taps, 5 zero).
            return fx::conv::random_spec(rng, 1, 1, 32, l.dout, l.out_h(), l.out_w(), fx::conv::Layout::pb);
        return fx::conv::random_spec(rng, l.f, l.f, l.din, l.dout, l.out_h(), l.out_w(), fx::conv::Layout::pb, 0, false,
                                     2);
    }
    explicit Road(const Layer &l) : call(spec_of(l)) {
        std::mt19937 g(3);
        const fx::conv::CroutonImage &in = call.in;
        out_desc = {in.table.data(), in.depth_blocks, in.depth_blocks * in.block_cols, 0, 0, 0};
        if (l.first) {
            flat.resize(std::size_t{l.h} * l.w * l.din);
            for (auto &v : flat)
                v = static_cast<std::uint8_t>(g());
            out_desc.width = l.out_w();
            out_desc.height = l.out_h();
            out_desc.depth = 32;
            im2col = {kxn::conv::Im2colKernel::b3x3x3s2, out_desc, flat.data(), l.h, l.w, l.din, 3, 3, 2, 2};
            kernel = "teml_v73_convbbb1x1_stride1";
        } else {
            fx::conv::Image img(l.h, l.w, l.din);
            for (auto &v : img.v)
                v = static_cast<std::uint8_t>(g());
            source = fx::conv::make_crouton(l.h, l.w, l.din, 0, 0, 0);
            fx::conv::store_valid(source, img);
            in_desc = {
                source.table.data(), source.depth_blocks, source.depth_blocks * source.block_cols, l.w, l.h, l.din};
            s2d = {kxn::conv::S2dKernel::k2x2, false, out_desc, in_desc, 0, 0};
            kernel = "teml_v73_convbbb_stride2";
        }
    }
    // The operator's call, or the scalar reference of its kernel.
    void rearrange(const Layer &l, bool reference, BenchGraph &graph) {
        if (!reference) return l.first ? kxn::conv::run_spread(&graph, im2col) : kxn::conv::run_spread(&graph, s2d);
        if (l.first)
            kxn::ref::im2col_b_3x3x3_stride2(&out_desc, flat.data(), l.w * l.din, l.h);
        else
            kxn::ref::space2x2todepth_b_stride2(&out_desc, &in_desc, 0, 0);
    }
};

// both_caller_first: the rearrangement on the calling thread alone, then the spread convolution; both_timed:
// both spread, the convolution's shares timed (how the rearrangement before it changes them).
enum class Part { rearrangement, convolution, both, both_caller_first, both_timed, shares_in_turn, timed_shares };

// streamed: the rearrangement's shares on the workers stream their full blocks past the caches (the default),
// else they store them in place as a call on one thread does.
void BM_road(benchmark::State &state, const Layer &l, Part part, bool reference, bool workers, bool streamed) {
    Road r(l);
    kxn::stream::use_streaming_stores(streamed);
    BenchGraph graph(workers && part != Part::both_caller_first);
    using kxn::teml_core::core_form;
    kxn::teml_core::use_core(reference ? core_form::scalar : core_form::fast);
    const kxn::teml_kernel_entry *k = kxn::teml_find_kernel(r.kernel);
    const unsigned threads = workers ? bench_env().share_threads() : 1;
    conv_bench::ShareTimer timer;
    const kxn::teml_spreader sp =
        part == Part::shares_in_turn
            ? kxn::teml_spreader{&conv_bench::run_shares_in_turn, nullptr, bench_env().share_threads()}
        : part == Part::timed_shares || part == Part::both_timed
            ? kxn::teml_spreader{&conv_bench::ShareTimer::run, &timer, threads}
            : kxn::teml_spreader{&spread_over_bench_env, nullptr, threads};
    kxn::conv_params &p = r.call.p;
    const auto *controls = reinterpret_cast<const std::int32_t *>(p.extra_addr);
    int rc = 0;
    for (auto _ : state) {
        if (part == Part::both || part == Part::both_caller_first || part == Part::both_timed ||
            part == Part::rearrangement)
            r.rearrange(l, reference, graph);
        if (part != Part::rearrangement)
            rc |= kxn::teml_call_spread(*k, &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml, controls, sp);
        benchmark::ClobberMemory();
    }
    kxn::teml_core::use_core(core_form::fast);
    kxn::stream::use_streaming_stores(true);
    if (rc != 0) return state.SkipWithError("the kernel refused the call");
    if (part == Part::timed_shares || part == Part::both_timed) timer.report(state);
    state.counters["threads"] = threads;
    finish(state, l);
}

// The rearrangement's shares on the workers, as the operator spreads them, timed: when each starts after the
// call, how long it runs, how long the call takes, and how often a share runs on another thread than in the
// call before (moved); alone, or with the spread convolution after each call (what the convolution's reads of
// the rearranged image and its own output leave for the next rearrangement).
void BM_rearrangement_shares(benchmark::State &state, const Layer &l, bool then_conv, bool streamed) {
    Road r(l);
    kxn::stream::use_streaming_stores(streamed);
    BenchGraph graph(true);
    using clock = std::chrono::steady_clock;
    const auto us = [](clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    const kxn::teml_kernel_entry *k = kxn::teml_find_kernel(r.kernel);
    const kxn::teml_spreader sp{&spread_over_bench_env, nullptr, bench_env().share_threads()};
    kxn::conv_params &p = r.call.p;
    const auto *controls = reinterpret_cast<const std::int32_t *>(p.extra_addr);
    const std::uint32_t units = l.first ? r.im2col.units() : r.s2d.units();
    const std::size_t unit_bytes = l.first ? r.im2col.unit_bytes() : r.s2d.unit_bytes();
    // Shares are disjoint runs, each known by its first unit.
    std::vector<std::pair<clock::time_point, clock::time_point>> t(units);
    std::vector<char> ran(units);
    std::vector<std::thread::id> who(units), last(units);
    double moved = 0;
    double start = 0, inside = 0, span = 0, shares = 0, calls = 0;
    int rc = 0;
    for (auto _ : state) {
        std::fill(ran.begin(), ran.end(), 0);
        const clock::time_point begin = clock::now();
        kxn::ops::spread_units(&graph, 0, units, unit_bytes, [&](std::uint32_t a, std::uint32_t b) {
            t[a].first = clock::now();
            if (l.first)
                r.im2col.run(a, b);
            else
                r.s2d.run(a, b);
            t[a].second = clock::now();
            who[a] = std::this_thread::get_id();
            ran[a] = 1;
        });
        span += us(clock::now() - begin);
        for (std::uint32_t a = 0; a < units; ++a)
            if (ran[a] != 0) {
                moved += who[a] != last[a];
                last[a] = who[a];
                start += us(t[a].first - begin);
                inside += us(t[a].second - t[a].first);
                shares += 1;
            }
        calls += 1;
        if (then_conv)
            rc |= kxn::teml_call_spread(*k, &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml, controls, sp);
        benchmark::ClobberMemory();
    }
    kxn::stream::use_streaming_stores(true);
    if (rc != 0) return state.SkipWithError("the kernel refused the call");
    state.counters["start_us"] = start / shares;
    state.counters["share_us"] = inside / shares;
    state.counters["span_us"] = span / calls;
    state.counters["shares"] = shares / calls;
    state.counters["moved"] = moved / shares;
}

// The bandwidth bound: one pass over the bytes the layer must touch (input, the rearranged image written and
// read, weights, output).
void BM_memcpy_bound(benchmark::State &state, const Layer &l) {
    const std::size_t rearranged = l.first
                                       ? std::size_t{l.out_h()} * l.out_w() * 32
                                       : std::size_t{(l.h + 1) / 2} * ((l.w + 1) / 2) * 4 * ((l.din + 31) / 32 * 32);
    const std::size_t bytes = std::size_t{l.h} * l.w * l.din + 2 * rearranged +
                              std::size_t{l.f} * l.f * l.din * l.dout + std::size_t{l.out_h()} * l.out_w() * l.dout;
    std::vector<std::uint8_t> src(bytes, 1), dst(bytes, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    finish(state, l);
}

#ifdef NYRA_BENCH_XNNPACK
template <bool Signed> void BM_xnnpack(benchmark::State &state, const Layer &l, bool workers) {
    if (run_xnn_conv<Signed>(state, {l.h, l.w, l.din, l.dout, l.f, l.s}, workers ? bench_env().share_threads() : 1))
        finish(state, l);
}
#endif

const bool registered = [] {
    for (const Layer &l : kLayers) {
        const std::string n = std::string("/") + l.name;
        const auto reg = [](const std::string &name, auto fn, auto... args) {
            benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
        };
        const std::string step = l.first ? "im2col" : "space_to_depth";
        for (const bool workers : {false, true}) {
            const std::string t = workers ? "/workers" : "/1thread";
            reg("BM_strided_u8/" + step + "_and_conv" + n + t, BM_road, l, Part::both, false, workers, true);
            // One thread stores in place anyway.
            if (workers)
                reg("BM_strided_u8/" + step + "_and_conv_cached_stores" + n + t, BM_road, l, Part::both, false, true,
                    false);
            reg("BM_strided_u8/conv_only" + n + t, BM_road, l, Part::convolution, false, workers, true);
            reg("BM_strided_u8/" + step + "_only" + n + t, BM_road, l, Part::rearrangement, false, workers, true);
            if (workers)
                reg("BM_strided_u8/" + step + "_only_cached_stores" + n + t, BM_road, l, Part::rearrangement, false,
                    true, false);
#ifdef NYRA_BENCH_XNNPACK
            reg("BM_strided_u8/xnnpack_qu8" + n + t, BM_xnnpack<false>, l, workers);
            reg("BM_strided_u8/xnnpack_qs8" + n + t, BM_xnnpack<true>, l, workers);
#endif
        }
        reg("BM_strided_u8/" + step + "_only_reference" + n + "/1thread", BM_road, l, Part::rearrangement, true, false,
            true);
        reg("BM_strided_u8/scalar_references" + n + "/1thread", BM_road, l, Part::both, true, false, true);
        reg("BM_strided_u8/conv_shares_in_turn" + n + "/1thread", BM_road, l, Part::shares_in_turn, false, false, true);
        reg("BM_strided_u8/conv_timed_shares" + n + "/workers", BM_road, l, Part::timed_shares, false, true, true);
        reg("BM_strided_u8/" + step + "_and_conv_timed_shares" + n + "/workers", BM_road, l, Part::both_timed, false,
            true, true);
        reg("BM_strided_u8/" + step + "_on_caller_and_conv" + n + "/workers", BM_road, l, Part::both_caller_first,
            false, true, true);
        for (const bool streamed : {true, false}) {
            const std::string stores = streamed ? "" : "_cached_stores";
            reg("BM_strided_u8/" + step + "_timed_shares" + stores + n + "/workers", BM_rearrangement_shares, l, false,
                streamed);
            reg("BM_strided_u8/" + step + "_timed_shares_before_conv" + stores + n + "/workers",
                BM_rearrangement_shares, l, true, streamed);
        }
        reg("BM_strided_u8/memcpy_bound" + n, BM_memcpy_bound, l);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
