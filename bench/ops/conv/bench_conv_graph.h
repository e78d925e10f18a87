#ifndef NYRA_BENCH_BENCH_CONV_GRAPH_H
#define NYRA_BENCH_BENCH_CONV_GRAPH_H

// The two halves of a convolution graph benchmark: a serialized graph of one u8 input and one u8 output run
// through kestrel_nn_execute at every iteration (on one thread, or with the environment's workers), and the
// same valid convolution through XNNPACK's qu8 or qs8 operator (weights packed once, at creation; Relu as the
// output clamp at the zero point) on one thread or a pool of as many threads as the environment has workers.
// Both report MAC/s of the convolution's multiply-adds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_workers.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"

#ifdef NYRA_BENCH_XNNPACK
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

struct BenchConvShape {
    unsigned h, w, din, dout, f; // input rows, columns, depth; output depth; square filter
    unsigned out_h() const { return h - f + 1; }
    unsigned out_w() const { return w - f + 1; }
    double macs() const { return double(out_h()) * out_w() * dout * f * f * din; }
};

inline void bench_conv_macs(benchmark::State &state, const BenchConvShape &s) {
    state.counters["MAC/s"] = benchmark::Counter(s.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

inline void bench_conv_graph(benchmark::State &state, const fx::graph::WordStream &stream, const BenchConvShape &s,
                             std::vector<std::uint8_t> x, bool workers) {
    const fx::graph::ExactBuffer buf(stream);
    std::uint64_t env = 0;
    if (kestrel_nn_open(workers ? "&kesnn_workers=1" : "&kesnn_workers=0", &env) != 0)
        return state.SkipWithError("kestrel_nn_open failed");
    std::uint32_t graph = 0;
    if (kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                               static_cast<std::uint32_t>(buf.length()), nullptr, 0) != 0) {
        kestrel_nn_close(env);
        return state.SkipWithError("restore failed");
    }
    std::vector<std::uint8_t> z(std::size_t{s.out_h()} * s.out_w() * s.dout);
    const unsigned in_dims[4] = {1, s.h, s.w, s.din}, out_dims[4] = {1, s.out_h(), s.out_w(), s.dout};
    kestrel_nn_tensordef in{}, out{};
    in.rank = out.rank = 4;
    for (unsigned k = 0; k < 4; ++k) {
        in.dims[k] = in_dims[k];
        out.dims[k] = out_dims[k];
    }
    in.data = x.data();
    in.data_len = static_cast<std::uint32_t>(x.size());
    out.data = z.data();
    out.data_len = static_cast<std::uint32_t>(z.size());
    int rc = 0;
    for (auto _ : state) {
        rc = kestrel_nn_execute(env, graph, &in, 1, &out, 1);
        if (rc != 0) break;
        benchmark::ClobberMemory();
    }
    kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
    if (rc != 0) return state.SkipWithError("execution failed");
    bench_conv_macs(state, s);
}

#ifdef NYRA_BENCH_XNNPACK
inline void bench_xnnpack_conv(benchmark::State &state, const BenchConvShape &s, bool is_signed, bool threads,
                               bool relu) {
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::mt19937 g(1);
    std::vector<std::uint8_t> in(std::size_t{s.h} * s.w * s.din), out(std::size_t{s.out_h()} * s.out_w() * s.dout),
        w(std::size_t{s.dout} * s.f * s.f * s.din);
    for (auto &b : in)
        b = static_cast<std::uint8_t>(g());
    for (auto &b : w)
        b = static_cast<std::uint8_t>(g());
    std::vector<std::int32_t> bias(s.dout, 0);
    xnn_operator_t op = nullptr;
    pthreadpool_t pool = nullptr;
    // As many threads as the graph's spread kernels run on: the caller joins its own split, so that is one
    // more than the environment's vector workers.
    const unsigned spread = bench_env().share_threads();
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads && spread > 1) pool = pthreadpool_create(spread);
#endif
    if (threads && pool == nullptr) return state.SkipWithError("no thread pool");
    xnn_status st;
    if (is_signed) {
        const std::int8_t zero = relu ? -100 : 0, low = relu ? -100 : -128;
        st = xnn_create_convolution2d_nhwc_qs8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 0,
                                               1.0f, 1.0f, reinterpret_cast<const std::int8_t *>(w.data()), bias.data(),
                                               zero, 64.0f, low, 127, 0, &op);
        if (st == xnn_status_success)
            st = xnn_setup_convolution2d_nhwc_qs8(op, 1, s.h, s.w, reinterpret_cast<const std::int8_t *>(in.data()),
                                                  reinterpret_cast<std::int8_t *>(out.data()), pool);
    } else {
        const std::uint8_t zero = relu ? 28 : 128, low = relu ? 28 : 0;
        st = xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, s.f, s.f, 1, 1, 1, 1, 1, s.din, s.dout, s.din, s.dout, 128,
                                               1.0f, 128, 1.0f, w.data(), bias.data(), zero, 64.0f, low, 255, 0, &op);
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
        bench_conv_macs(state, s);
        state.counters["threads"] = pool != nullptr ? double(spread) : 1.0;
    }
    if (op != nullptr) xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
}
#endif

#endif
