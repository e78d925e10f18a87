// The demo's convolutional network (tools/demo/demo_cnn.h: quantize, 3x3 convolution with Relu, 2x2 max pool,
// 1x1 convolution, global average pool, fully connected layer to 10 classes, softmax, dequantize) executed
// whole, per call, on inputs of 1x16x16x32, 1x32x32x32 and 1x56x56x32: as the prepared graph the demo maker writes (its
// format and weight-preparing operators included) through the engine's C interface on one thread and on
// the environment's workers, and through the interface table (whose environments run on the workers: with
// NYRA_HOST_VEXA_UNITS=0 the device has none and every row runs on one thread); beside it the same layers
// as XNNPACK's qu8 operators (convert f32->qu8, convolution 3x3 with the Relu as the output clamp, max pool
// 2x2, convolution 1x1, global average pool, fully connected, softmax, convert qu8->f32) over the same
// weights and quantization, set up once and run per iteration, on one thread and on as many threads as the
// workers' splits use (the caller and each worker).
//
// Every road runs once before it is timed and must give the float model's class probabilities within the
// demo's tolerance; the project's roads must also lie within it of XNNPACK's. "max_diff" is the largest
// difference from the float model, "xnn_diff" from XNNPACK on one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_bench_graphs.h"
#include "bench_net.h"
#include "bench_steps.h"
#include "demo_cnn.h"
#include "support/quant_add_graph.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn_net.h"
#endif

namespace {

#ifdef NYRA_BENCH_XNNPACK
// The network's layers as XNNPACK operators over the same weights (reordered to output-major), biases (as
// 32-bit sums of the input and weight scales' product) and quantization.
class XnnCnn : public bench::XnnNet {
public:
    XnnCnn(const demo::Cnn &net, const std::vector<float> &input, unsigned threads)
        : bench::XnnNet(threads), out(demo::Cnn::kClasses) {
        if (!error.empty()) return;
        constexpr std::size_t D = demo::Cnn::kDepth, F = demo::Cnn::kFeatures, M = demo::Cnn::kMixed,
                              K = demo::Cnn::kClasses;
        const std::size_t side = net.side, conv = side - 2, pooled = net.pooledSide();
        x_.resize(side * side * D);
        features_.resize(conv * conv * F);
        pooled_.resize(pooled * pooled * F);
        mixed_.resize(pooled * pooled * M);
        average_.resize(M);
        scores_.resize(K);
        probabilities_.resize(K);
        xnn_operator_t op = nullptr;
        check(xnn_create_convert_nc_f32_qu8(D, D, D, net.input.scale, zp(net.input.offset), 0, 255, 0, &op),
              "quantize");
        check(xnn_setup_convert_nc_f32_qu8(keep(op), side * side, input.data(), x_.data(), pool()), "quantize");
        convolution(net.conv3x3, net.input, net.features, true, side, x_.data(), features_.data());
        op = nullptr;
        check(xnn_create_max_pooling2d_nhwc_u8(0, 0, 0, 0, 2, 2, 2, 2, 1, 1, F, F, F, 0, 255, 0, &op), "max pool");
        check(xnn_setup_max_pooling2d_nhwc_u8(keep(op), 1, conv, conv, features_.data(), pooled_.data(), pool()),
              "max pool");
        convolution(net.conv1x1, net.features, net.mixed, false, pooled, pooled_.data(), mixed_.data());
        op = nullptr;
        check(xnn_create_global_average_pooling_nwc_qu8(M, M, M, zp(net.mixed.offset), net.mixed.scale,
                                                        zp(net.average.offset), net.average.scale, 0, 255, 0, &op),
              "global average pool");
        check(xnn_setup_global_average_pooling_nwc_qu8(keep(op), 1, pooled * pooled, mixed_.data(), average_.data(),
                                                       pool()),
              "global average pool");
        const std::vector<std::uint8_t> dense = outputMajor(net.dense);
        const std::vector<std::int32_t> bias = biasSums(net.dense, net.average);
        op = nullptr;
        check(xnn_create_fully_connected_nc_qu8(M, K, M, K, zp(net.average.offset), net.average.scale, 128,
                                                net.dense.scale, dense.data(), bias.data(), zp(net.scores.offset),
                                                net.scores.scale, 0, 255, 0, &op),
              "fully connected layer");
        check(xnn_setup_fully_connected_nc_qu8(keep(op), 1, average_.data(), scores_.data(), pool()),
              "fully connected layer");
        op = nullptr;
        check(xnn_create_softmax_nc_qu8(K, K, K, net.scores.scale, zp(net.probabilities.offset),
                                        net.probabilities.scale, 0, &op),
              "softmax");
        check(xnn_setup_softmax_nc_qu8(keep(op), 1, scores_.data(), probabilities_.data(), pool()), "softmax");
        op = nullptr;
        check(xnn_create_convert_nc_qu8_f32(K, K, K, net.probabilities.scale, zp(net.probabilities.offset), 0, &op),
              "dequantize");
        check(xnn_setup_convert_nc_qu8_f32(keep(op), 1, probabilities_.data(), out.data(), pool()), "dequantize");
    }
    std::vector<float> out;

private:
    // Codes [f][f][din][dout] as XNNPACK takes them: [dout][f][f][din].
    static std::vector<std::uint8_t> outputMajor(const demo::ConvWeights &w) {
        std::vector<std::uint8_t> k(w.codes.size());
        for (std::size_t i = 0; i < w.f; ++i)
            for (std::size_t j = 0; j < w.f; ++j)
                for (std::size_t c = 0; c < w.din; ++c)
                    for (std::size_t o = 0; o < w.dout; ++o)
                        k[((o * w.f + i) * w.f + j) * w.din + c] = w.codes[((i * w.f + j) * w.din + c) * w.dout + o];
        return k;
    }
    static std::vector<std::int32_t> biasSums(const demo::ConvWeights &w, const demo::Quant &in) {
        std::vector<std::int32_t> b;
        for (float v : w.bias)
            b.push_back(static_cast<std::int32_t>(std::lround(double(v) / (double(in.scale) * w.scale))));
        return b;
    }
    void convolution(const demo::ConvWeights &w, const demo::Quant &in, const demo::Quant &out, bool relu,
                     std::size_t side, const std::uint8_t *x, std::uint8_t *y) {
        const std::vector<std::uint8_t> k = outputMajor(w);
        const std::vector<std::int32_t> bias = biasSums(w, in);
        // Relu as the clamp at the code of 0.
        const std::uint8_t low = relu ? zp(out.offset) : 0;
        xnn_operator_t op = nullptr;
        check(xnn_create_convolution2d_nhwc_qu8(0, 0, 0, 0, w.f, w.f, 1, 1, 1, 1, 1, w.din, w.dout, w.din, w.dout,
                                                zp(in.offset), in.scale, 128, w.scale, k.data(), bias.data(),
                                                zp(out.offset), out.scale, low, 255, 0, &op),
              "convolution");
        check(xnn_setup_convolution2d_nhwc_qu8(keep(op), 1, side, side, x, y, pool()), "convolution");
    }

    std::vector<std::uint8_t> x_, features_, pooled_, mixed_, average_, scores_, probabilities_;
};
#endif

constexpr std::uint32_t kSeed = 2026, kCalibrationInputs = 10;
const std::vector<std::uint32_t> kSides{16, 32, 56};

// The network at one input side, its prepared graph, the timed input (one whose answer depends on every
// quadrant of the picture) and the float model's answer for it.
struct CnnCase {
    demo::Cnn net;
    demo::PreparedCnn prepared;
    std::vector<float> input;
    std::vector<float> expected;
    std::vector<float> xnn; // XNNPACK's output on one thread, where it is installed
};

const CnnCase &cnnCase(std::uint32_t side) {
    static std::map<std::uint32_t, std::unique_ptr<CnnCase>> cases;
    std::unique_ptr<CnnCase> &c = cases[side];
    if (c) return *c;
    c = std::make_unique<CnnCase>();
    std::vector<std::vector<float>> inputs;
    for (std::uint32_t k = 0; k < kCalibrationInputs; ++k)
        inputs.push_back(demo::seededInput(kSeed, k, side));
    c->net = demo::drawCnn(kSeed, inputs, side);
    c->prepared = demo::prepare(c->net);
    c->input = demo::quadrantInput(kSeed, side);
    for (double p : demo::floatModel(c->net, c->input).probabilities)
        c->expected.push_back(static_cast<float>(p));
#ifdef NYRA_BENCH_XNNPACK
    XnnCnn once(c->net, c->input, 1);
    if (once.error.empty()) {
        once.run();
        c->xnn = once.out;
    }
#endif
    return *c;
}

bench::Expected expected(const CnnCase &c) {
    return {c.input, c.expected, c.xnn, demo::kProbabilityTolerance};
}

// The engine's C interface, on one thread or on the workers.
void BM_cnn_engine(benchmark::State &state, std::uint32_t side, bool workers) {
    const CnnCase &c = cnnCase(side);
    bench::EngineGraph graph(c.prepared.pickle, c.net.inputDims(), demo::Cnn::outputDims(),
                             workers ? bench::EngineGraph::kApiOptions : bench::EngineGraph::kOneThreadOptions);
    bench::timeGraph(state, graph, expected(c), workers ? bench::workerThreads() : 1);
}

void BM_cnn_api(benchmark::State &state, std::uint32_t side) {
    const CnnCase &c = cnnCase(side);
    bench::ApiGraph graph(support::contextBinaryOf({{"demo_cnn", c.prepared.pickle, c.net.inputDims(),
                                                     c.prepared.opNames, demo::Cnn::outputDims()}}),
                          "demo_cnn", c.net.inputDims(), demo::Cnn::outputDims());
    bench::timeGraph(state, graph, expected(c), bench::workerThreads());
}

// The engine's road step by step (bench_steps.h), each counter named by its operator.
void BM_cnn_steps(benchmark::State &state, std::uint32_t side, bool workers) {
    const CnnCase &c = cnnCase(side);
    bench::timeSteps(state, c.prepared.pickle, c.net.inputDims(), demo::Cnn::outputDims(), c.input,
                     workers ? bench::EngineGraph::kApiOptions : bench::EngineGraph::kOneThreadOptions,
                     c.prepared.opNames);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_cnn_xnnpack(benchmark::State &state, std::uint32_t side, bool workers) {
    const CnnCase &c = cnnCase(side);
    XnnCnn net(c.net, c.input, workers ? bench::workerThreads() : 1);
    bench::timeXnn(state, net, c.expected, demo::kProbabilityTolerance);
}

void BM_cnn_xnnpack_steps(benchmark::State &state, std::uint32_t side, bool workers) {
    const CnnCase &c = cnnCase(side);
    XnnCnn net(c.net, c.input, workers ? bench::workerThreads() : 1);
    bench::timeXnnSteps(state, net);
}
#endif

void registerAll() {
    for (std::uint32_t side : kSides) {
        const std::string shape = "1x" + std::to_string(side) + "x" + std::to_string(side) + "x32";
        for (bool workers : bench::workerGroups()) {
            const std::string threads = workers ? "/workers" : "/1thread";
            benchmark::RegisterBenchmark(("BM_cnn/" + shape + threads + "/engine").c_str(), BM_cnn_engine, side,
                                         workers);
            benchmark::RegisterBenchmark(("BM_cnn/" + shape + threads + "/engine_steps").c_str(), BM_cnn_steps, side,
                                         workers)
                ->UseRealTime();
            if (bench::apiRunsIn(workers))
                benchmark::RegisterBenchmark(("BM_cnn/" + shape + threads + "/api").c_str(), BM_cnn_api, side);
#ifdef NYRA_BENCH_XNNPACK
            benchmark::RegisterBenchmark(("BM_cnn/" + shape + threads + "/xnnpack").c_str(), BM_cnn_xnnpack, side,
                                         workers);
            benchmark::RegisterBenchmark(("BM_cnn/" + shape + threads + "/xnnpack_steps").c_str(), BM_cnn_xnnpack_steps,
                                         side, workers)
                ->UseRealTime();
#endif
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    return bench::runBenchmarks(argc, argv);
}
