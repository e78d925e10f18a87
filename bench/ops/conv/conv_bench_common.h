#ifndef NYRA_BENCH_CONV_BENCH_COMMON_H
#define NYRA_BENCH_CONV_BENCH_COMMON_H

// What the matrix-unit convolution benchmarks share: the shape of a square-filter stride-1 convolution, its
// MAC/s counter, the threads of a spread call, the memory-bandwidth bound, XNNPACK's qu8 and qs8 convolutions
// of the same shape (8-bit codes; a peer of every activation width) and oneDNN's u8 x s8 convolution.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_dnnl.h"
#include "bench_workers.h"
#include "kxn/executable.h"
#include "kxn/graph.h"
#include "ops/conv/conv_exec.h"
#include "teml/teml.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace conv_bench {

struct Shape {
    const char *name;
    unsigned h, w, din, dout, f; // input height and width, depths, square filter
    unsigned out_h() const { return h - f + 1; }
    unsigned out_w() const { return w - f + 1; }
    double macs() const { return double(out_h()) * out_w() * dout * f * f * din; }
};
inline void finish(benchmark::State &state, const Shape &s) {
    state.counters["MAC/s"] = benchmark::Counter(s.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The threads a spread call uses: the caller and the environment's vector workers.
inline unsigned spread_threads() {
    return bench_env().share_threads();
}

// The shares of a call dealt for spread_threads() threads, run one after another on the calling thread: what
// the split's shares cost apart from the workers' waiting and starting.
inline void run_shares_in_turn(void *, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
    for (std::uint32_t k = 0; k < shares; ++k)
        fn(arg, k);
}

// A spread over the bench environment's workers that times its shares, to tell where a spread call's time
// goes: per call, how long after the call each thread that took part started its first share (start), how far
// apart the threads finished their last ones (uneven), how long the call took to return after the last share
// (return), and the part of threads x call time spent inside shares (busy). Times are in microseconds.
struct ShareTimer {
    static constexpr std::uint32_t kMaxShares = 4096;
    using clock = std::chrono::steady_clock;
    struct Share {
        clock::time_point start, end;
        std::thread::id thread;
    };
    struct Wrapped {
        void (*fn)(void *, std::uint32_t);
        void *arg;
        Share *times;
    };
    std::vector<Share> times = std::vector<Share>(kMaxShares);
    double start = 0, uneven = 0, back = 0, busy = 0;
    std::uint64_t calls = 0;

    static void timed(void *w, std::uint32_t k) {
        auto &x = *static_cast<Wrapped *>(w);
        x.times[k].thread = std::this_thread::get_id();
        x.times[k].start = clock::now();
        x.fn(x.arg, k);
        x.times[k].end = clock::now();
    }
    static void run(void *ctx, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
        auto &t = *static_cast<ShareTimer *>(ctx);
        if (shares > kMaxShares) return bench_env().run_shares(shares, fn, arg);
        Wrapped w{fn, arg, t.times.data()};
        const clock::time_point begin = clock::now();
        bench_env().run_shares(shares, &ShareTimer::timed, &w);
        const clock::time_point returned = clock::now();
        const auto us = [](clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
        // Per thread: its first start and its last end.
        std::vector<std::pair<std::thread::id, std::pair<clock::time_point, clock::time_point>>> threads;
        double inside = 0;
        for (std::uint32_t k = 0; k < shares; ++k) {
            const Share &s = t.times[k];
            inside += us(s.end - s.start);
            auto it = std::find_if(threads.begin(), threads.end(), [&](const auto &e) { return e.first == s.thread; });
            if (it == threads.end())
                threads.push_back({s.thread, {s.start, s.end}});
            else
                it->second = {std::min(it->second.first, s.start), std::max(it->second.second, s.end)};
        }
        clock::time_point first_end = returned, last_end = begin;
        double started = 0;
        for (const auto &e : threads) {
            started += us(e.second.first - begin);
            first_end = std::min(first_end, e.second.second);
            last_end = std::max(last_end, e.second.second);
        }
        t.start += started / double(threads.size());
        t.uneven += us(last_end - first_end);
        t.back += us(returned - last_end);
        t.busy += inside / (double(spread_threads()) * us(returned - begin));
        ++t.calls;
    }
    void report(benchmark::State &state) const {
        const double n = calls == 0 ? 1 : double(calls);
        state.counters["start_us"] = start / n;
        state.counters["uneven_us"] = uneven / n;
        state.counters["return_us"] = back / n;
        state.counters["busy"] = busy / n;
    }
};

// How a bench hands a kernel's spread call its shares: over the bench environment's workers, in turn on the
// calling thread, over the workers timed by a ShareTimer, or not at all (what the call costs before its
// shares: its checks and the work it does once for all of them).
enum class Spread { workers, in_turn, timed, skipped };
inline void spread_over_bench_env(void *, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
    bench_env().run_shares(shares, fn, arg);
}
inline void skip_shares(void *, std::uint32_t, void (*)(void *, std::uint32_t), void *) {}
inline kxn::teml_spreader bench_spreader(Spread how, ShareTimer &timer, unsigned threads) {
    switch (how) {
    case Spread::in_turn:
        return {&run_shares_in_turn, nullptr, threads};
    case Spread::timed:
        return {&ShareTimer::run, &timer, threads};
    case Spread::skipped:
        return {&skip_shares, nullptr, threads};
    case Spread::workers:
        break;
    }
    return {&spread_over_bench_env, nullptr, threads};
}

// A compiled convolution's call at every iteration of state: its run-list entry e (with sp null), or the kernel
// k that the entry calls, bare on the compiled block p through sp.
inline void time_call(benchmark::State &state, const kxn::Executable::ExecType &e, Graph &g, const kxn::conv_params &p,
                      const kxn::teml_kernel_entry &k, const kxn::teml_spreader *sp) {
    const auto *controls = reinterpret_cast<const std::int32_t *>(p.extra_addr);
    for (auto _ : state) {
        if (sp == nullptr)
            benchmark::DoNotOptimize(e.func(e.data, &g, 0));
        else
            benchmark::DoNotOptimize(
                kxn::teml_call_spread(k, &p.out, &p.in, p.weights_addr, p.bias_scale_addr, &p.teml, controls, *sp));
        benchmark::ClobberMemory();
    }
}

// The bandwidth bound: one pass over the bytes the convolution must touch (input, weights, output), elem bytes
// per activation.
inline void BM_memcpy_bound(benchmark::State &state, const Shape &s, unsigned elem = 1) {
    const std::size_t bytes = elem * (std::size_t{s.h} * s.w * s.din + std::size_t{s.out_h()} * s.out_w() * s.dout) +
                              std::size_t{s.f} * s.f * s.din * s.dout;
    std::vector<std::uint8_t> src(bytes, 1), dst(bytes, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

#ifdef NYRA_BENCH_XNNPACK
template <bool Signed> void BM_xnnpack(benchmark::State &state, const Shape &s, bool workers) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const unsigned threads = workers ? spread_threads() : 1;
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (threads > 1 && pool == nullptr) return state.SkipWithError("no thread pool");
    std::mt19937 g(11);
    std::vector<std::uint8_t> in(std::size_t{s.h} * s.w * s.din), out(std::size_t{s.out_h()} * s.out_w() * s.dout);
    std::vector<std::uint8_t> w(std::size_t{s.dout} * s.f * s.f * s.din);
    for (auto &v : in)
        v = static_cast<std::uint8_t>(g());
    for (auto &v : w)
        v = static_cast<std::uint8_t>(g());
    std::vector<std::int32_t> bias(s.dout, 0);
    xnn_operator_t op = nullptr;
    xnn_status st;
    if constexpr (Signed) {
        st = xnn_create_convolution2d_nhwc_qs8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 0,
                                               1.0f, 1.0f, reinterpret_cast<const std::int8_t *>(w.data()), bias.data(),
                                               0, 64.0f, -128, 127, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qs8(op, 1, s.h, s.w, reinterpret_cast<const std::int8_t *>(in.data()),
                                                  reinterpret_cast<std::int8_t *>(out.data()), pool);
    } else {
        st = xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 128,
                                               1.0f, 128, 1.0f, w.data(), bias.data(), 128, 64.0f, 0, 255, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qu8(op, 1, s.h, s.w, in.data(), out.data(), pool);
    }
    if (st != xnn_status_success) {
        state.SkipWithError("xnn convolution setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, pool);
            benchmark::ClobberMemory();
        }
        state.counters["threads"] = threads;
        finish(state, s);
    }
    if (op != nullptr) xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
}
#endif

#ifdef NYRA_BENCH_ONEDNN
// oneDNN's convolution of unsigned 8-bit activations and signed 8-bit weights into 32-bit sums with a bias,
// scaled back to unsigned 8-bit codes (its fastest 8-bit form: no zero points), the weights in the layout
// oneDNN chooses, reordered once before the timing; nhwc activations.
inline void BM_onednn_u8s8(benchmark::State &state, const Shape &s, bool workers) {
    using namespace dnnl;
    using tag = memory::format_tag;
    using dt = memory::data_type;
    const unsigned threads = workers ? spread_threads() : 1;
    bench_dnnl::use_threads(threads);
    engine &eng = bench_dnnl::engine();
    stream strm(eng);
    const memory::dim n = 1, ic = s.din, oc = s.dout, ih = s.h, iw = s.w, k = s.f, oh = s.out_h(), ow = s.out_w();
    const memory::desc src_md({n, ic, ih, iw}, dt::u8, tag::nhwc), dst_md({n, oc, oh, ow}, dt::u8, tag::nhwc);
    const memory::desc wei_any({oc, ic, k, k}, dt::s8, tag::any), bias_md({oc}, dt::s32, tag::x);
    primitive_attr attr;
    attr.set_output_scales(0, {1.0f / 64.0f});
    const convolution_forward::desc desc(prop_kind::forward_inference, algorithm::convolution_direct, src_md, wei_any,
                                         bias_md, dst_md, {1, 1}, {0, 0}, {0, 0});
    convolution_forward::primitive_desc pd;
    try {
        pd = convolution_forward::primitive_desc(desc, attr, eng);
    } catch (const dnnl::error &) {
        return state.SkipWithError("oneDNN has no such convolution here");
    }
    std::mt19937 g(11);
    memory src(src_md, eng), dst(dst_md, eng), bias(bias_md, eng);
    memory wei_plain({{oc, ic, k, k}, dt::s8, tag::ohwi}, eng), wei(pd.weights_desc(), eng);
    const auto fill = [&g](memory &m) {
        auto *p = static_cast<std::uint8_t *>(m.get_data_handle());
        for (std::size_t i = 0, e = m.get_desc().get_size(); i < e; ++i)
            p[i] = static_cast<std::uint8_t>(g());
    };
    fill(src);
    fill(wei_plain);
    std::memset(bias.get_data_handle(), 0, bias.get_desc().get_size());
    reorder(wei_plain, wei).execute(strm, wei_plain, wei);
    strm.wait();
    convolution_forward conv(pd);
    const std::unordered_map<int, memory> args{
        {DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, wei}, {DNNL_ARG_BIAS, bias}, {DNNL_ARG_DST, dst}};
    conv.execute(strm, args);
    strm.wait();
    for (auto _ : state) {
        conv.execute(strm, args);
        strm.wait();
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    state.SetLabel(pd.impl_info_str());
    finish(state, s);
}
#endif

} // namespace conv_bench

#endif
