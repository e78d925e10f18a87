#ifndef NYRA_BENCH_BENCH_XNN_CONV_H
#define NYRA_BENCH_BENCH_XNN_CONV_H

// XNNPACK's 8-bit convolution of a valid (unpadded) NHWC layer, as the convolution benchmarks run it beside
// ours: random codes and weights, zero biases, a square filter at one stride and one dilation, in `groups` groups
// of din / groups input and dout / groups output channels, on `threads` threads (a thread pool above one).
// Include only under NYRA_BENCH_XNNPACK.

#include <benchmark/benchmark.h>
#include <xnnpack.h>

#include <cstdint>
#include <random>
#include <vector>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif

struct XnnConvLayer {
    unsigned h, w, din, dout, f, stride;
    unsigned groups = 1;
    unsigned dilation = 1; // both ways
    unsigned reach() const { return (f - 1) * dilation + 1; }
    unsigned out_h() const { return (h - reach()) / stride + 1; }
    unsigned out_w() const { return (w - reach()) / stride + 1; }
};

// Times the layer in state's loop; false (with the state's error set) when XNNPACK cannot run it.
template <bool Signed> bool run_xnn_conv(benchmark::State &state, const XnnConvLayer &l, unsigned threads) {
    if (xnn_initialize(nullptr) != xnn_status_success) {
        state.SkipWithError("xnn_initialize failed");
        return false;
    }
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (threads > 1 && pool == nullptr) {
        state.SkipWithError("no thread pool");
        return false;
    }
    std::mt19937 g(11);
    std::vector<std::uint8_t> in(std::size_t{l.h} * l.w * l.din), out(std::size_t{l.out_h()} * l.out_w() * l.dout);
    const unsigned gin = l.din / l.groups, gout = l.dout / l.groups;
    std::vector<std::uint8_t> w(std::size_t{l.dout} * l.f * l.f * gin);
    for (auto &v : in)
        v = static_cast<std::uint8_t>(g());
    for (auto &v : w)
        v = static_cast<std::uint8_t>(g());
    std::vector<std::int32_t> bias(l.dout, 0);
    xnn_operator_t op = nullptr;
    xnn_status st;
    const unsigned s = l.stride;
    if constexpr (Signed) {
        st = xnn_create_convolution2d_nhwc_qs8(
            0, 0, 0, 0, l.f, l.f, s, s, l.dilation, l.dilation, l.groups, gin, gout, l.din, l.dout, 0, 1.0f, 1.0f,
            reinterpret_cast<const std::int8_t *>(w.data()), bias.data(), 0, 64.0f, -128, 127, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qs8(op, 1, l.h, l.w, reinterpret_cast<const std::int8_t *>(in.data()),
                                                  reinterpret_cast<std::int8_t *>(out.data()), pool);
    } else {
        st = xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, l.f, l.f, s, s, l.dilation, l.dilation, l.groups, gin, gout,
                                               l.din, l.dout, 128, 1.0f, 128, 1.0f, w.data(), bias.data(), 128, 64.0f,
                                               0, 255, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qu8(op, 1, l.h, l.w, in.data(), out.data(), pool);
    }
    const bool ok = st == xnn_status_success;
    if (!ok) {
        state.SkipWithError("xnn convolution setup failed");
    } else {
        for (auto _ : state) {
            xnn_run_operator(op, pool);
            benchmark::ClobberMemory();
        }
        state.counters["threads"] = threads;
    }
    if (op != nullptr) xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    return ok;
}

#endif
