/*
 * Draws a small network from a seed, runs it in double precision and lowers it to a quantized
 * operator graph. drawCnn fixes the weights first, then runs floatModel on each input and turns
 * the observed ranges into the stages' scales and offsets; prepare reads the finished Cnn and
 * emits the graph. The float run therefore serves both as calibration source and as reference for
 * the graph's answers. Random draws happen in a fixed order, so reordering them changes every
 * later weight or input for the same seed.
 */
#include "demo_cnn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "models/conv_float_graph.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace demo {

namespace {

using Dims = std::vector<std::uint32_t>;

// The generator is shared between layers and advances by one draw per code, then by the bias
// draws. For f = 3, din = 32 and gain sqrt(2) the fan-in is 288, so the scale is 1.414 / 16.97 /
// 74, about 0.00113, and weights reach from -128 to 127 times that.
ConvWeights drawConv(std::mt19937 &g, std::uint32_t f, std::uint32_t din, std::uint32_t dout, double gain) {
    ConvWeights w;
    w.f = f;
    w.din = din;
    w.dout = dout;
    w.codes.resize(std::size_t{f} * f * din * dout);
    for (std::uint8_t &c : w.codes)
        c = static_cast<std::uint8_t>(g() & 0xFFu);
    // Uniform codes deviate from 128 by about 74: weights of standard deviation gain / sqrt(fan-in).
    w.scale = static_cast<float>(gain / std::sqrt(double(f * f * din)) / 74.0);
    std::uniform_real_distribution<double> b(-0.2, 0.2);
    w.bias.resize(dout);
    for (float &v : w.bias)
        v = static_cast<float>(b(g));
    return w;
}

// The 8-bit quantization that covers [lo, hi] (widened to hold 0).
Quant covering(double lo, double hi) {
    // Holding 0 in the range keeps the offset within 0 to 255 and gives real 0 a code of its own.
    // For lo = -1 and hi = 1.55 the scale is 0.01 and the offset 100, so code 0 means -1 and code
    // 255 means 1.55.
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
    // A stage that produced only zeros would otherwise get scale 0 and a division by zero in the
    // offset.
    if (hi - lo < 1e-6) hi = lo + 1e-6;
    Quant q;
    q.scale = static_cast<float>((hi - lo) / 255.0);
    q.offset = static_cast<std::int32_t>(std::lround(-lo / q.scale));
    return q;
}

// Starts at [0, 0] and only grows, so it contains 0 even before any value arrives, and results of
// several inputs can be merged into it one after another.
struct Range {
    double lo = 0, hi = 0;
    void cover(const std::vector<double> &v) {
        for (double x : v) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
};

// Copies the elements' memory as it lies, in the host's byte order, so T has to be trivially
// copyable.
template <typename T> std::vector<std::uint8_t> bytesOf(const std::vector<T> &v) {
    std::vector<std::uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

fx::conv_graph::Model convModel(const ConvWeights &w, std::uint32_t h, fx::conv_graph::Act act, Quant in, Quant out) {
    fx::conv_graph::Model m;
    m.shape = {h, h, w.din, w.dout, w.f};
    m.act = act;
    m.beside = false;
    m.s_in = in.scale;
    m.z_in = in.offset;
    m.s_w = w.scale;
    // Must agree with the 128 that ConvWeights::weight subtracts; otherwise the graph and the
    // float model would compute with different weights.
    m.z_w = 128;
    m.s_out = out.scale;
    m.z_out = out.offset;
    m.u = w.codes;
    m.bias = w.bias;
    m.slopes = {1.0f};
    return m;
}

} // namespace

std::vector<float> seededInput(std::uint32_t seed, std::uint32_t k, std::uint32_t side) {
    // The unsigned product wraps modulo 2^32, which is harmless: under one seed, different k still
    // give different generator seeds.
    std::mt19937 g(seed * 1000003u + k);
    std::uniform_real_distribution<float> half(-0.5f, 0.5f);
    // A level per channel under noise, so that the inputs differ in what the pooled features see.
    std::vector<float> level(Cnn::kDepth);
    for (float &l : level)
        l = half(g);
    std::vector<float> x(std::size_t{side} * side * Cnn::kDepth);
    // Channels vary fastest, so i % kDepth picks the channel's level, and each element adds fresh
    // noise to it.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = level[i % Cnn::kDepth] + half(g);
    return x;
}

std::vector<float> quadrantInput(std::uint32_t seed, std::uint32_t side) {
    std::vector<std::vector<float>> parts;
    for (std::uint32_t q = 0; q < 4; ++q)
        parts.push_back(seededInput(seed, q, side));
    std::vector<float> x(parts[0].size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t pixel = i / Cnn::kDepth, h = pixel / side, w = pixel % side;
        // Values keep their position: with side 32, the pixel at row 20, column 5 comes from row
        // 20, column 5 of input 2, the bottom left one.
        x[i] = parts[(h < side / 2 ? 0 : 2) + (w < side / 2 ? 0 : 1)][i];
    }
    return x;
}

// Expects x to hold side x side x kDepth values and does not check it. Every tensor is indexed
// (row * width + column) * channels + channel, the layout of the graph's float input. Each stage
// is kept because drawCnn calibrates on most of them.
FloatRun floatModel(const Cnn &net, const std::vector<float> &x) {
    constexpr std::uint32_t D = Cnn::kDepth, F = Cnn::kFeatures, M = Cnn::kMixed, K = Cnn::kClasses;
    // The 3x3 convolution has no padding and loses two rows and columns: side 32 gives 30, pooled
    // to 15. An even side makes 2 * P equal OH, so the pool windows cover the features exactly.
    const std::uint32_t W = net.side, OH = net.side - 2, OW = net.side - 2, P = net.pooledSide();
    FloatRun r;
    const ConvWeights &c1 = net.conv3x3, &c2 = net.conv1x1, &c3 = net.dense;
    r.features.assign(std::size_t{OH} * OW * F, 0.0);
    for (std::uint32_t h = 0; h < OH; ++h)
        for (std::uint32_t w = 0; w < OW; ++w)
            for (std::uint32_t o = 0; o < F; ++o) {
                double s = c1.bias[o];
                for (std::uint32_t i = 0; i < 3; ++i)
                    for (std::uint32_t j = 0; j < 3; ++j)
                        for (std::uint32_t c = 0; c < D; ++c)
                            s += double(x[((std::size_t(h) + i) * W + (w + j)) * D + c]) * c1.weight(i, j, c, o);
                r.features[(std::size_t(h) * OW + w) * F + o] = std::max(s, 0.0);
            }
    r.pooled.assign(std::size_t{P} * P * F, 0.0);
    for (std::uint32_t h = 0; h < P; ++h)
        for (std::uint32_t w = 0; w < P; ++w)
            for (std::uint32_t o = 0; o < F; ++o) {
                double m = -1e300;
                for (std::uint32_t i = 0; i < 2; ++i)
                    for (std::uint32_t j = 0; j < 2; ++j)
                        m = std::max(m, r.features[((std::size_t(2 * h) + i) * OW + (2 * w + j)) * F + o]);
                r.pooled[(std::size_t(h) * P + w) * F + o] = m;
            }
    r.mixed.assign(std::size_t{P} * P * M, 0.0);
    for (std::size_t p = 0; p < std::size_t{P} * P; ++p)
        for (std::uint32_t o = 0; o < M; ++o) {
            double s = c2.bias[o];
            for (std::uint32_t c = 0; c < F; ++c)
                s += r.pooled[p * F + c] * c2.weight(0, 0, c, o);
            r.mixed[p * M + o] = s;
        }
    r.average.assign(M, 0.0);
    for (std::size_t p = 0; p < std::size_t{P} * P; ++p)
        for (std::uint32_t o = 0; o < M; ++o)
            r.average[o] += r.mixed[p * M + o];
    for (double &a : r.average)
        a /= double(P) * P;
    r.scores.assign(K, 0.0);
    for (std::uint32_t o = 0; o < K; ++o) {
        double s = c3.bias[o];
        for (std::uint32_t c = 0; c < M; ++c)
            s += r.average[c] * c3.weight(0, 0, c, o);
        r.scores[o] = s;
    }
    // Subtracting the top score leaves the quotients unchanged but keeps every exponent at or
    // below 0, so exp cannot overflow and the sum is at least 1. Scores 2 and 1 become 1 and
    // 0.368, then 0.731 and 0.269.
    const double top = *std::max_element(r.scores.begin(), r.scores.end());
    double sum = 0;
    for (double s : r.scores) {
        r.probabilities.push_back(std::exp(s - top));
        sum += r.probabilities.back();
    }
    for (double &p : r.probabilities)
        p /= sum;
    return r;
}

// Weights must be complete before the loop, since the ranges come from running them. With no
// inputs, every range stays at 0 and covering falls back to its tiny minimum width.
Cnn drawCnn(std::uint32_t seed, const std::vector<std::vector<float>> &inputs, std::uint32_t side) {
    std::mt19937 g(seed);
    Cnn net;
    net.side = side;
    net.conv3x3 = drawConv(g, 3, Cnn::kDepth, Cnn::kFeatures, std::sqrt(2.0));
    net.conv1x1 = drawConv(g, 1, Cnn::kFeatures, Cnn::kMixed, 1.0);
    net.dense = drawConv(g, 1, Cnn::kMixed, Cnn::kClasses, 4.0);
    Range in, features, mixed, average, scores;
    for (const std::vector<float> &x : inputs) {
        for (float v : x) {
            in.lo = std::min(in.lo, double(v));
            in.hi = std::max(in.hi, double(v));
        }
        const FloatRun r = floatModel(net, x);
        features.cover(r.features);
        mixed.cover(r.mixed);
        average.cover(r.average);
        scores.cover(r.scores);
    }
    net.input = covering(in.lo, in.hi);
    // Relu output is never negative, so the offset is 0 and all 256 codes serve positive values.
    // The pooled stage needs no range of its own because a maximum stays within the features'
    // range.
    net.features = covering(0.0, features.hi);
    net.mixed = covering(mixed.lo, mixed.hi);
    net.average = covering(average.lo, average.hi);
    net.scores = covering(scores.lo, scores.hi);
    return net;
}

PreparedCnn prepare(const Cnn &net) {
    using fx::TensorArg;
    using fx::conv_graph::Act;
    const std::uint32_t pooledSide = net.pooledSide();
    const Dims in_dims = net.inputDims(), out_dims = Cnn::outputDims();
    const Dims pooled = {1, pooledSide, pooledSide, Cnn::kFeatures}, mixed = {1, pooledSide, pooledSide, Cnn::kMixed},
               average = {1, 1, 1, Cnn::kMixed};
    // The quantizations chain: what one model writes is what the next stage reads. The pool passes
    // net.features on to m2, while the average pool rescales to net.average before m3, which
    // treats the dense layer as a 1x1 convolution over a single pixel.
    const fx::conv_graph::Model m1 = convModel(net.conv3x3, net.side, Act::relu, net.input, net.features);
    const fx::conv_graph::Model m2 = convModel(net.conv1x1, pooledSide, Act::plain, net.features, net.mixed);
    const fx::conv_graph::Model m3 = convModel(net.dense, 1, Act::plain, net.average, net.scores);

    fx::conv_graph::Composer c;
    fx::pickle::PickleSpec &spec = c.spec;
    const std::uint32_t zero = c.shape({0, 0, 0, 0}), out_shape = c.shape(out_dims);
    const std::uint32_t window2 = c.shape({1, 2, 2, 1}), window_all = c.shape({1, pooledSide, pooledSide, 1}),
                        total = c.shape(mixed);
    const std::uint32_t beta = c.constant(TensorArg("ff", {1, 1, 1, 1}), bytesOf(std::vector<float>{1.0f}));
    const fx::conv_graph::ConvConstants k1 = fx::conv_graph::conv_constants(c, m1),
                                        k2 = fx::conv_graph::conv_constants(c, m2),
                                        k3 = fx::conv_graph::conv_constants(c, m3);
    // Taken after the constants and before the first operator; an operator emitted above this line
    // would be counted in.
    spec.listless = static_cast<unsigned>(spec.records.size());

    spec.inputs.push_back(fx::tensor_record(TensorArg("ff", in_dims), 0, 0));
    spec.outputs.push_back(fx::tensor_record(TensorArg("ff", out_dims), 0, 0));
    PreparedCnn p;
    fx::pickle::OpChain op{spec, c.next};
    // op.id is one past the operator just appended, so name must directly follow the call it
    // labels.
    const auto name = [&](const std::string &n) { p.opNames[static_cast<std::uint32_t>(op.id - 1)] = n; };
    // The operators a convolution's preparation adds are named after their stage and key.
    const auto conv = [&](const char *stage, const fx::conv_graph::Model &m, const fx::conv_graph::ConvConstants &k,
                          std::uint32_t a) {
        const std::uint64_t first = op.id;
        fx::conv_graph::Built unused;
        const std::uint32_t y = fx::conv_graph::conv_ops(c, op, m, k, a, unused);
        // Walks the records conv_ops has just appended, relying on one record per id at the tail
        // of the list: if first was 4 and op.id is now 9, these are the last five.
        for (std::size_t r = spec.records.size() - (op.id - first); r < spec.records.size(); ++r) {
            // Drops the type suffix from '@' on, then the 14-character prefix, so a key such as
            // ConvLayer.opt.x@CB is shown as the stage name, a dot and x.
            std::string key = spec.records[r].op.key.substr(0, spec.records[r].op.key.find('@'));
            if (key.rfind("ConvLayer.opt.", 0) == 0) key = key.substr(14);
            p.opNames[static_cast<std::uint32_t>(spec.records[r].op.header.id)] = std::string(stage) + "." + key;
        }
        // Overwrites the label the loop gave the stage's last operator, so that the bare stage
        // name marks the one appended last.
        p.opNames[static_cast<std::uint32_t>(op.id - 1)] = stage;
        return y;
    };

    const TensorArg x_f("ff", in_dims), x_q("fB", in_dims), x_crt("CB", in_dims);
    const std::uint32_t x = op("*Input@ff.s4*3.", {zero, zero, zero}, {c.work(x_f, x_f.stored_bytes())});
    name("input");
    const std::uint32_t q = op("Quantize@fB.ff", {x}, {c.work(x_q, net.input.scale, net.input.offset)});
    name("quantize");
    const std::uint32_t a =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {q}, {c.work(x_crt, net.input.scale, net.input.offset)});
    name("to_crouton");
    const std::uint32_t y1 = conv("conv3x3_relu", m1, k1, a);
    // Taking a maximum only selects among existing codes, so the output keeps the features' scale
    // and offset.
    const std::uint32_t p1 = op("MaxPool_valid.tcm@CB*2.s4*2", {y1, window2, window2},
                                {c.work(TensorArg("CB", pooled), net.features.scale, net.features.offset)});
    name("maxpool2x2");
    const std::uint32_t y2 = conv("conv1x1", m2, k2, p1);
    // The window spans the whole pooled grid, 15 x 15 for side 32, and leaves one pixel of kMixed
    // channels.
    const std::uint32_t g = op("AvgPool_with_pad.tcm@CB*2.s4*5", {y2, window_all, window_all, zero, zero, total},
                               {c.work(TensorArg("CB", average), net.average.scale, net.average.offset)});
    name("global_avgpool");
    const std::uint32_t y3 = conv("dense", m3, k3, g);
    // Probabilities use the fixed scale 1/256 with offset 0 instead of a calibrated one: code 128
    // reads as 0.5, and the highest code, 255, as about 0.996.
    const std::uint32_t s = op("Softmax_Crouton@CB*2.t", {y3, beta},
                               {c.work(TensorArg("CB", out_dims), net.probabilities.scale, net.probabilities.offset)});
    name("softmax");
    const std::uint32_t flat =
        op("ConvLayer.opt.activations_from_vtcm@cB.CB.", {s},
           {c.work(TensorArg("cB", out_dims), net.probabilities.scale, net.probabilities.offset)});
    name("from_crouton");
    const TensorArg probs("ff", out_dims);
    const std::uint32_t d = op("Dequantize@ff.cB", {flat}, {c.work(probs, probs.stored_bytes())});
    name("dequantize");
    op("*Output@ff.s4*2.", {d, out_shape, zero}, {});
    name("output");
    p.pickle = c.finish();
    return p;
}

// With n = 0 the result is 0, which cannot be told from class 0, so callers need at least one
// value.
std::uint32_t topClass(const float *values, std::uint32_t n) {
    return static_cast<std::uint32_t>(std::max_element(values, values + n) - values);
}

std::uint32_t topClass(const std::vector<double> &values) {
    return static_cast<std::uint32_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

} // namespace demo
