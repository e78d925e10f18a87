// An attention-like block on 128 tokens of 256 channels (1x1x128x256), from the prepared 8-bit operators the
// engine has for each of its steps: the scores of every token against 128 stored keys (a matrix product
// with constant weights), softmax over the keys, the probabilities' mix of 128 stored values (a second
// product), the residual add of the block's input and a layer norm, between the quantize and dequantize of
// the graph's float edges:
//
//   x -> Quantize -> MatMul_u8_x8 (x . Wk^T, rescaled to 8 bits) -> [to TCM crouton] Softmax_Crouton
//     -> [TCM flat] MatMul_u8_x8 (p . Wv^T) -> addsub_op (x [to TCM crouton] + mix) -> [main-memory crouton]
//     layer norm (moments, normalization values, gamma, beta, normalize) -> Dequantize -> y
//
// The layout moves are the activation moves a prepared graph places around its crouton operators (the
// convolutions' moves into and out of TCM, the TCM crouton-to-flat kernel).
// Each product comes with the nodes that prepare its weights (pad, repack, weight sums and the bias folded
// into them), as a prepared graph holds them. The block runs through the engine's C interface on one thread
// and on the workers and through the interface table (whose environments run on the workers; with
// NYRA_HOST_VEXA_UNITS=0 the device has none and every row runs on one thread); beside it the
// same steps as XNNPACK qu8 operators over the same codes and quantization (convert f32->qu8, fully
// connected, softmax, fully connected, add), set up once and run per iteration. This XNNPACK has no layer
// norm: "xnnpack" composes it from its float operators (mean, subtract, square, mean, add, square root,
// divide, multiply, add, then the same 8-bit output), "xnnpack_to_add" stops after the add (its output is the
// dequantized sum), the part XNNPACK runs as qu8 operators; "engine_to_add" is the engine's graph cut at the
// same place, its peer.
//
// Every road runs once before it is timed and must lie within the tolerance of a double model of the block;
// the project's roads must also lie within it of XNNPACK's. "max_diff" is the largest difference from the
// model, "xnn_diff" from XNNPACK on one thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api_bench_graphs.h"
#include "bench_net.h"
#include "bench_steps.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/ewise_param_writer.h"
#include "support/quant_add_graph.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn_net.h"
#endif

namespace {

using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;

constexpr std::uint32_t kTokens = 128, kChannels = 256, kKeys = 128, kSeed = 83, kCalibrationInputs = 4;
constexpr double kEpsilon = 1e-5;
// Steps of the output's (and the sum's) codes a road may lie from the model: one for each quantized stage's
// rounding, as the demo allows an output step per operator.
constexpr double kToleranceSteps = 6;

struct Quant {
    float scale = 1.0f;
    std::int32_t offset = 0;
};

// The 8-bit quantization that covers the values' range (widened to hold 0).
Quant covering(const std::vector<double> &v) {
    double lo = 0, hi = 0;
    for (double x : v) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    Quant q;
    q.scale = static_cast<float>((hi - lo) / 255.0);
    q.offset = static_cast<std::int32_t>(std::lround(-lo / q.scale));
    return q;
}

// A product's constant weights [n][k] (signed codes of zero point 0) and 32-bit biases in the scale of the
// input's and the weights' product.
struct Weights {
    std::uint32_t n = 0, k = 0;
    std::vector<std::int8_t> codes;
    float scale = 1.0f;
    std::vector<std::int32_t> bias;
    double weight(std::uint32_t o, std::uint32_t i) const { return double(scale) * codes[std::size_t(o) * k + i]; }
};

struct Block {
    Weights keys, values;
    std::vector<std::uint8_t> gamma; // codes of gammaQ
    Quant gammaQ{1.0f / 64, 64};
    std::vector<float> beta;
    // The stages' quantization: input, scores, probabilities (the softmax's fixed output), mix, sum, output.
    Quant input, scores, probabilities{1.0f / 256, 0}, mix, sum, output;
};

// The block's values for one input, stage by stage, in double.
struct FloatRun {
    std::vector<double> scores, probabilities, mix, sum, output;
};

FloatRun floatModel(const Block &b, const std::vector<float> &x) {
    FloatRun r;
    r.scores.resize(std::size_t{kTokens} * kKeys);
    r.probabilities.resize(r.scores.size());
    r.mix.resize(std::size_t{kTokens} * kChannels);
    r.sum.resize(r.mix.size());
    r.output.resize(r.mix.size());
    const double sk = double(b.input.scale) * b.keys.scale;
    const double sv = double(b.probabilities.scale) * b.values.scale;
    for (std::uint32_t t = 0; t < kTokens; ++t) {
        double top = -1e300;
        for (std::uint32_t j = 0; j < kKeys; ++j) {
            double s = sk * b.keys.bias[j];
            for (std::uint32_t c = 0; c < kChannels; ++c)
                s += double(x[std::size_t(t) * kChannels + c]) * b.keys.weight(j, c);
            r.scores[std::size_t(t) * kKeys + j] = s;
            top = std::max(top, s);
        }
        double total = 0;
        for (std::uint32_t j = 0; j < kKeys; ++j)
            total += std::exp(r.scores[std::size_t(t) * kKeys + j] - top);
        for (std::uint32_t j = 0; j < kKeys; ++j)
            r.probabilities[std::size_t(t) * kKeys + j] = std::exp(r.scores[std::size_t(t) * kKeys + j] - top) / total;
        double mean = 0, square = 0;
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            double m = sv * b.values.bias[c];
            for (std::uint32_t j = 0; j < kKeys; ++j)
                m += r.probabilities[std::size_t(t) * kKeys + j] * b.values.weight(c, j);
            const std::size_t i = std::size_t(t) * kChannels + c;
            r.mix[i] = m;
            r.sum[i] = double(x[i]) + m;
            mean += r.sum[i];
        }
        mean /= kChannels;
        for (std::uint32_t c = 0; c < kChannels; ++c)
            square += (r.sum[std::size_t(t) * kChannels + c] - mean) * (r.sum[std::size_t(t) * kChannels + c] - mean);
        const double deviation = std::sqrt(square / kChannels + kEpsilon);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            const std::size_t i = std::size_t(t) * kChannels + c;
            const double g = double(b.gammaQ.scale) * (double(b.gamma[c]) - b.gammaQ.offset);
            r.output[i] = (r.sum[i] - mean) / deviation * g + b.beta[c];
        }
    }
    return r;
}

std::vector<float> seededInput(std::uint32_t k) {
    std::mt19937 g(kSeed * 1000003u + k);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(std::size_t{kTokens} * kChannels);
    for (float &v : x)
        v = u(g);
    return x;
}

Weights drawWeights(std::mt19937 &g, std::uint32_t n, std::uint32_t k, double deviation) {
    Weights w;
    w.n = n;
    w.k = k;
    w.codes.resize(std::size_t{n} * k);
    std::uniform_int_distribution<int> code(-127, 127);
    for (std::int8_t &c : w.codes)
        c = static_cast<std::int8_t>(code(g));
    // Uniform codes deviate from 0 by about 73.
    w.scale = static_cast<float>(deviation / 73.0);
    std::uniform_int_distribution<std::int32_t> bias(-2000, 2000);
    w.bias.resize(n);
    for (std::int32_t &b : w.bias)
        b = bias(g);
    return w;
}

// Weights drawn from the seed, each stage's quantization calibrated on the seeded inputs as a model's offline
// preparation chooses it. The keys' weights spread the scores over a few units, so that the softmax favours
// some keys without picking one.
Block drawBlock(const std::vector<std::vector<float>> &inputs) {
    std::mt19937 g(kSeed);
    Block b;
    b.keys = drawWeights(g, kKeys, kChannels, 3.0 / (std::sqrt(double(kChannels)) * 0.577));
    b.values = drawWeights(g, kChannels, kKeys, 1.0);
    b.gamma.resize(kChannels);
    b.beta.resize(kChannels);
    std::uniform_int_distribution<int> gamma(96, 160);
    std::uniform_real_distribution<float> beta(-0.5f, 0.5f);
    for (std::uint32_t c = 0; c < kChannels; ++c) {
        b.gamma[c] = static_cast<std::uint8_t>(gamma(g));
        b.beta[c] = beta(g);
    }
    std::vector<double> in, scores, mix, sum, output;
    for (const std::vector<float> &x : inputs)
        in.insert(in.end(), x.begin(), x.end());
    // First: the products' biases are stated in the scale of their input's codes.
    b.input = covering(in);
    for (const std::vector<float> &x : inputs) {
        const FloatRun r = floatModel(b, x);
        scores.insert(scores.end(), r.scores.begin(), r.scores.end());
        mix.insert(mix.end(), r.mix.begin(), r.mix.end());
        sum.insert(sum.end(), r.sum.begin(), r.sum.end());
        output.insert(output.end(), r.output.begin(), r.output.end());
    }
    b.scores = covering(scores);
    b.mix = covering(mix);
    b.sum = covering(sum);
    b.output = covering(output);
    return b;
}

// The graph under construction: constants and nodes of fx::chain::dag.
struct Dag {
    std::vector<TensorArg> constants;
    std::vector<Node> nodes;
    Ref constant(TensorArg t) {
        constants.push_back(std::move(t));
        return Ref::constant(static_cast<std::uint32_t>(constants.size() - 1));
    }
    Ref node(Node n) {
        nodes.push_back(std::move(n));
        return Ref::node(static_cast<std::uint32_t>(nodes.size() - 1));
    }
};

// a (m x k codes of aq, flat) . w^T + bias, rescaled to 8-bit codes of out: the weights padded to whole
// blocks of 32 columns and 4 rows (both already whole here), repacked, their sums corrected for the input's
// zero point and the bias folded into them, as a prepared graph holds a product.
Ref product(Dag &g, Ref a, Quant aq, bool aInTcm, const Weights &w, std::uint32_t m, Quant out) {
    const float sacc = aq.scale * w.scale;
    const std::uint32_t n = w.n, k = w.k;
    const Ref codes = g.constant(TensorArg("fb", {1, 1, n, k}).quant(w.scale, 0).data(w.codes));
    const Ref bias = g.constant(TensorArg("fs", {1, 1, 1, n}).quant(sacc, 0).data(w.bias));
    const Ref zero = g.constant(TensorArg("ff", {1, 1, 1, 1}).data<float>({float(aq.offset)}));
    const TensorArg table("fi", {1, 1, 4, 2});
    const Ref wt = g.node({"MatMul_Vexa_weight_pad@fi.fb", table, {codes}});
    const Ref wpad = g.node({"Pad@t*3", TensorArg("fb", {1, 1, n, k}).quant(w.scale, 0), {codes, wt}});
    const Ref packed = g.node(
        {"MatMul_Vexa_weight_repacking@fb*2", TensorArg("fb", {n / 32, k / 4, 32, 4}).quant(w.scale, 0), {wpad}});
    const Ref sums =
        g.node({"MatMul_Vexa_in_offset_vec@fs.fb.t", TensorArg("fs", {1, 1, 1, n}).quant(sacc, 0), {codes, zero}});
    const Ref st = g.node({"MatMul_Vexa_gemmsumA_pad@fi.fb", table, {codes}});
    const Ref spad = g.node({"Pad@fs*2.t", TensorArg("fs", {1, 1, 1, n}).quant(sacc, 0), {sums, st}});
    const Ref bt = g.node({"MatMul_Vexa_bias_pad@fi.fs", table, {bias}});
    const Ref bpad = g.node({"Pad@fs*2.t", TensorArg("fs", {1, 1, 1, n}).quant(sacc, 0), {bias, bt}});
    const Ref folded =
        g.node({"MatMul_add_bias_to_weight_sum@fs*3", TensorArg("fs", {1, 1, 1, n}).quant(sacc, 0), {spad, bpad}});
    if (aInTcm) {
        const Ref acc =
            g.node({"MatMul_u8_x8@Fs.FB.fb.fs", TensorArg("Fs", {1, 1, m, n}).quant(sacc, 0), {a, packed, folded}});
        return g.node(
            {"MatMul_Vexa_qu8_rescale@FB.Fs", TensorArg("FB", {1, 1, m, n}).quant(out.scale, out.offset), {acc}});
    }
    const Ref acc =
        g.node({"MatMul_u8_x8@fs.fB.fb.fs", TensorArg("fs", {1, 1, m, n}).quant(sacc, 0), {a, packed, folded}});
    return g.node({"MatMul_Vexa_qu8_rescale@fB.fs", TensorArg("fB", {1, 1, m, n}).quant(out.scale, out.offset), {acc}});
}

const std::vector<std::uint32_t> kDims{1, 1, kTokens, kChannels};

// With norm false the graph stops after the residual add: the sum dequantized, the part XNNPACK runs as qu8
// operators ("to_add").
fx::graph::WordStream prepare(const Block &b, bool norm) {
    using fx::op::EwiseQuant;
    const std::vector<std::uint32_t> scores{1, 1, kTokens, kKeys};
    const auto q = [](const char *code, const std::vector<std::uint32_t> &d, Quant s) {
        return TensorArg(code, d).quant(s.scale, s.offset);
    };
    Dag g;
    const Ref x = g.node({"Quantize@fB.ff", q("fB", kDims, b.input), {Ref::x()}});
    const Ref s = product(g, x, b.input, false, b.keys, kTokens, b.scores);
    const Ref sc = g.node({"ConvLayer.opt.activations_to_vtcm@CB.fB.", q("CB", scores, b.scores), {s}});
    const Ref beta = g.constant(TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f}));
    const Ref pc = g.node({"Softmax_Crouton@CB*2.t", q("CB", scores, b.probabilities), {sc, beta}});
    const Ref p = g.node({"ForceFormat_Flat_c2f@FB.CB", q("FB", scores, b.probabilities), {pc}});
    const Ref mix = product(g, p, b.probabilities, true, b.values, kTokens, b.mix);
    const Ref xc = g.node({"ConvLayer.opt.activations_to_vtcm@CB.fB.", q("CB", kDims, b.input), {x}});
    const Ref params = g.constant(fx::op::addsub_u8_params(EwiseQuant{b.input.scale, b.input.offset},
                                                           EwiseQuant{b.mix.scale, b.mix.offset},
                                                           EwiseQuant{b.sum.scale, b.sum.offset})
                                      .tensor());
    const Ref sum = g.node({"addsub_op@CB*2.FB.fi", q("CB", kDims, b.sum), {xc, mix, params}});
    const Ref crt = g.node({"ConvLayer.opt.activations_from_vtcm@cB.CB.", q("cB", kDims, b.sum), {sum}});
    if (!norm) {
        g.node({"Dequantize@ff.cB", TensorArg("ff", kDims), {crt}});
        return fx::chain::dag(kDims, g.constants, g.nodes);
    }
    // The layer norm's constants and nodes, one row of positions: moments over 32-position groups.
    constexpr std::uint32_t L = 32 * ((kTokens + 31) / 32), blocks = (kChannels + 31) / 32;
    const Ref eps = g.constant(TensorArg("ff", {1, 1, 1, 1}).data<float>({float(kEpsilon)}));
    const Ref depth = g.constant(TensorArg("ni", {}).data<std::int32_t>({std::int32_t(kChannels)}));
    const Ref inScale = g.constant(TensorArg("nf", {}).data<float>({b.sum.scale}));
    const Ref outScale = g.constant(TensorArg("nf", {}).data<float>({b.output.scale}));
    const Ref gammaScale = g.constant(TensorArg("nf", {}).data<float>({b.gammaQ.scale}));
    const Ref gamma =
        g.constant(TensorArg("fB", {1, 1, 1, kChannels}).quant(b.gammaQ.scale, b.gammaQ.offset).data(b.gamma));
    const Ref betas = g.constant(TensorArg("ff", {1, 1, 1, kChannels}).data(b.beta));
    const Ref outZero = g.constant(TensorArg("ni", {}).data<std::int32_t>({b.output.offset}));
    const Ref moments = g.node({"layernorm_2d_moments@fi.cB", TensorArg("fi", {1, 1, 2, L}), {crt}});
    const Ref values = g.node({"layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2",
                               TensorArg("fi", {1, 1, 3, 32 * L}),
                               {eps, depth, inScale, outScale, gammaScale, moments},
                               true});
    const Ref g2 =
        g.node({"layernorm_2d_adjust_gamma_fixedpoint@fh.fB", TensorArg("fh", {1, 1, 2, 64 * blocks}), {gamma}});
    const Ref b2 = g.node({"layernorm_2d_adjust_beta_fixedpoint@fi.t.ni.nf",
                           TensorArg("fi", {1, 1, 4, 32 * blocks}),
                           {betas, outZero, outScale}});
    const Ref y =
        g.node({"layernorm_2d_normalize_fixedpoint@cB*2.fi.fh.fi", q("cB", kDims, b.output), {crt, values, g2, b2}});
    g.node({"Dequantize@ff.cB", TensorArg("ff", kDims), {y}});
    return fx::chain::dag(kDims, g.constants, g.nodes);
}

#ifdef NYRA_BENCH_XNNPACK
// The block's steps as XNNPACK operators over the same codes: the signed weights as unsigned codes of zero
// point 128, the same 32-bit biases and every stage's quantization; the layer norm (when `norm`) from float
// operators between a dequantize of the sum and a quantize to the output's codes.
class XnnAttention : public bench::XnnNet {
public:
    XnnAttention(const Block &b, const std::vector<float> &input, unsigned threads, bool norm)
        : bench::XnnNet(threads), out(std::size_t{kTokens} * kChannels) {
        if (!error.empty()) return;
        constexpr std::size_t T = kTokens, C = kChannels, K = kKeys;
        x_.resize(T * C);
        scores_.resize(T * K);
        probabilities_.resize(T * K);
        mix_.resize(T * C);
        sum_.resize(T * C);
        xnn_operator_t op = nullptr;
        check(xnn_create_convert_nc_f32_qu8(C, C, C, b.input.scale, zp(b.input.offset), 0, 255, 0, &op), "quantize");
        check(xnn_setup_convert_nc_f32_qu8(keep(op), T, input.data(), x_.data(), pool()), "quantize");
        product(b.keys, b.input, b.scores, x_.data(), scores_.data());
        op = nullptr;
        check(xnn_create_softmax_nc_qu8(K, K, K, b.scores.scale, zp(b.probabilities.offset), b.probabilities.scale, 0,
                                        &op),
              "softmax");
        check(xnn_setup_softmax_nc_qu8(keep(op), T, scores_.data(), probabilities_.data(), pool()), "softmax");
        product(b.values, b.probabilities, b.mix, probabilities_.data(), mix_.data());
        const std::size_t full[2] = {T, C};
        op = nullptr;
        check(xnn_create_add_nd_qu8(zp(b.input.offset), b.input.scale, zp(b.mix.offset), b.mix.scale, zp(b.sum.offset),
                                    b.sum.scale, 0, 255, 0, &op),
              "add");
        check(xnn_setup_add_nd_qu8(keep(op), 2, full, 2, full, x_.data(), mix_.data(), sum_.data(), pool()), "add");
        if (!norm) {
            op = nullptr;
            check(xnn_create_convert_nc_qu8_f32(C, C, C, b.sum.scale, zp(b.sum.offset), 0, &op), "dequantize");
            check(xnn_setup_convert_nc_qu8_f32(keep(op), T, sum_.data(), out.data(), pool()), "dequantize");
            return;
        }
        layerNorm(b);
    }
    std::vector<float> out;

private:
    void product(const Weights &w, Quant in, Quant outQ, const std::uint8_t *a, std::uint8_t *y) {
        std::vector<std::uint8_t> codes(w.codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = static_cast<std::uint8_t>(w.codes[i] + 128);
        xnn_operator_t op = nullptr;
        check(xnn_create_fully_connected_nc_qu8(w.k, w.n, w.k, w.n, zp(in.offset), in.scale, 128, w.scale, codes.data(),
                                                w.bias.data(), zp(outQ.offset), outQ.scale, 0, 255, 0, &op),
              "fully connected layer");
        check(xnn_setup_fully_connected_nc_qu8(keep(op), kTokens, a, y, pool()), "fully connected layer");
    }
    // (sum - mean) / sqrt(variance + eps) * gamma + beta per token, in float, to the output's codes and back.
    void layerNorm(const Block &b) {
        constexpr std::size_t T = kTokens, C = kChannels;
        f_.resize(T * C);
        centred_.resize(T * C);
        squares_.resize(T * C);
        mean_.resize(T);
        variance_.resize(T);
        deviation_.resize(T);
        y_.resize(T * C);
        codes_.resize(T * C);
        gamma_.resize(C);
        for (std::size_t c = 0; c < C; ++c)
            gamma_[c] = b.gammaQ.scale * (float(b.gamma[c]) - float(b.gammaQ.offset));
        beta_ = b.beta;
        const std::size_t full[2] = {T, C}, column[2] = {T, 1}, row[1] = {C}, one[1] = {1};
        const float inf = std::numeric_limits<float>::infinity();
        xnn_operator_t op = nullptr;
        check(xnn_create_convert_nc_qu8_f32(C, C, C, b.sum.scale, zp(b.sum.offset), 0, &op), "dequantize");
        check(xnn_setup_convert_nc_qu8_f32(keep(op), T, sum_.data(), f_.data(), pool()), "dequantize");
        mean(f_.data(), mean_.data());
        op = nullptr;
        check(xnn_create_subtract_nd_f32(-inf, inf, 0, &op), "subtract");
        check(xnn_setup_subtract_nd_f32(keep(op), 2, full, 2, column, f_.data(), mean_.data(), centred_.data(), pool()),
              "subtract");
        op = nullptr;
        check(xnn_create_square_nc_f32(C, C, C, 0, &op), "square");
        check(xnn_setup_square_nc_f32(keep(op), T, centred_.data(), squares_.data(), pool()), "square");
        mean(squares_.data(), variance_.data());
        op = nullptr;
        check(xnn_create_add_nd_f32(-inf, inf, 0, &op), "add");
        check(xnn_setup_add_nd_f32(keep(op), 2, column, 1, one, variance_.data(), &epsilon_, variance_.data(), pool()),
              "add");
        op = nullptr;
        check(xnn_create_square_root_nc_f32(1, 1, 1, 0, &op), "square root");
        check(xnn_setup_square_root_nc_f32(keep(op), T, variance_.data(), deviation_.data(), pool()), "square root");
        op = nullptr;
        check(xnn_create_divide_nd_f32(-inf, inf, 0, &op), "divide");
        check(xnn_setup_divide_nd_f32(keep(op), 2, full, 2, column, centred_.data(), deviation_.data(), y_.data(),
                                      pool()),
              "divide");
        op = nullptr;
        check(xnn_create_multiply_nd_f32(-inf, inf, 0, &op), "multiply");
        check(xnn_setup_multiply_nd_f32(keep(op), 2, full, 1, row, y_.data(), gamma_.data(), y_.data(), pool()),
              "multiply");
        op = nullptr;
        check(xnn_create_add_nd_f32(-inf, inf, 0, &op), "add");
        check(xnn_setup_add_nd_f32(keep(op), 2, full, 1, row, y_.data(), beta_.data(), y_.data(), pool()), "add");
        op = nullptr;
        check(xnn_create_convert_nc_f32_qu8(C, C, C, b.output.scale, zp(b.output.offset), 0, 255, 0, &op), "quantize");
        check(xnn_setup_convert_nc_f32_qu8(keep(op), T, y_.data(), codes_.data(), pool()), "quantize");
        op = nullptr;
        check(xnn_create_convert_nc_qu8_f32(C, C, C, b.output.scale, zp(b.output.offset), 0, &op), "dequantize");
        check(xnn_setup_convert_nc_qu8_f32(keep(op), T, codes_.data(), out.data(), pool()), "dequantize");
    }
    // Each token's mean over its channels: a global average over a row of C one-channel pixels.
    void mean(const float *x, float *m) {
        const float inf = std::numeric_limits<float>::infinity();
        xnn_operator_t op = nullptr;
        check(xnn_create_global_average_pooling_nwc_f32(1, 1, 1, -inf, inf, 0, &op), "mean");
        check(xnn_setup_global_average_pooling_nwc_f32(keep(op), kTokens, kChannels, x, m, pool()), "mean");
    }

    std::vector<std::uint8_t> x_, scores_, probabilities_, mix_, sum_, codes_;
    std::vector<float> f_, centred_, squares_, mean_, variance_, deviation_, y_, gamma_, beta_;
    float epsilon_ = static_cast<float>(kEpsilon);
};
#endif

// The block, its prepared graph, the timed input, the model's answers for it and XNNPACK's on one thread.
struct AttentionCase {
    Block block;
    fx::graph::WordStream pickle, pickleToAdd;
    std::vector<float> input, expected, expectedSum, xnn, none;
    double tolerance = 0, sumTolerance = 0; // kToleranceSteps of the output's codes, and of the sum's
};

const AttentionCase &attentionCase() {
    static std::unique_ptr<AttentionCase> c;
    if (c) return *c;
    c = std::make_unique<AttentionCase>();
    std::vector<std::vector<float>> inputs;
    for (std::uint32_t k = 0; k < kCalibrationInputs; ++k)
        inputs.push_back(seededInput(k));
    c->block = drawBlock(inputs);
    c->pickle = prepare(c->block, true);
    c->pickleToAdd = prepare(c->block, false);
    c->input = inputs.front();
    const FloatRun r = floatModel(c->block, c->input);
    c->expected.assign(r.output.begin(), r.output.end());
    c->expectedSum.assign(r.sum.begin(), r.sum.end());
    c->tolerance = kToleranceSteps * c->block.output.scale;
    c->sumTolerance = kToleranceSteps * c->block.sum.scale;
#ifdef NYRA_BENCH_XNNPACK
    XnnAttention once(c->block, c->input, 1, true);
    if (once.error.empty()) {
        once.run();
        c->xnn = once.out;
    }
#endif
    return *c;
}

bench::Expected expected() {
    const AttentionCase &c = attentionCase();
    return {c.input, c.expected, c.xnn, c.tolerance};
}

void BM_attention_engine(benchmark::State &state, bool workers, bool norm) {
    const AttentionCase &c = attentionCase();
    bench::EngineGraph graph(norm ? c.pickle : c.pickleToAdd, kDims, kDims,
                             workers ? bench::EngineGraph::kApiOptions : bench::EngineGraph::kOneThreadOptions);
    const bench::Expected toAdd{c.input, c.expectedSum, c.none, c.sumTolerance};
    bench::timeGraph(state, graph, norm ? expected() : toAdd, workers ? bench::workerThreads() : 1);
}

void BM_attention_api(benchmark::State &state) {
    bench::ApiGraph graph(support::contextBinaryOf({{"attention", attentionCase().pickle, kDims}}), "attention", kDims);
    bench::timeGraph(state, graph, expected(), bench::workerThreads());
}

// The graph cut at the add, step by step (bench_steps.h): counters named by the step's place in the run.
void BM_attention_steps(benchmark::State &state, bool workers) {
    const AttentionCase &c = attentionCase();
    bench::timeSteps(state, c.pickleToAdd, kDims, kDims, c.input,
                     workers ? bench::EngineGraph::kApiOptions : bench::EngineGraph::kOneThreadOptions);
}

#ifdef NYRA_BENCH_XNNPACK
void BM_attention_xnnpack(benchmark::State &state, bool workers, bool norm) {
    const AttentionCase &c = attentionCase();
    XnnAttention net(c.block, c.input, workers ? bench::workerThreads() : 1, norm);
    bench::timeXnn(state, net, norm ? c.expected : c.expectedSum, norm ? c.tolerance : c.sumTolerance);
}

// XNNPACK's operators to the add (quantize, fully connected, softmax, fully connected, add, dequantize), each
// one's least time in microseconds as counters in run order, beside engine_to_add_steps.
void BM_attention_xnnpack_steps(benchmark::State &state, bool workers) {
    const AttentionCase &c = attentionCase();
    XnnAttention net(c.block, c.input, workers ? bench::workerThreads() : 1, false);
    bench::timeXnnSteps(state, net);
}
#endif

void registerAll() {
    for (bool workers : bench::workerGroups()) {
        const std::string prefix = std::string("BM_attention/1x128x256") + (workers ? "/workers" : "/1thread");
        benchmark::RegisterBenchmark((prefix + "/engine").c_str(), BM_attention_engine, workers, true);
        benchmark::RegisterBenchmark((prefix + "/engine_to_add").c_str(), BM_attention_engine, workers, false);
        if (bench::apiRunsIn(workers)) benchmark::RegisterBenchmark((prefix + "/api").c_str(), BM_attention_api);
        benchmark::RegisterBenchmark((prefix + "/engine_to_add_steps").c_str(), BM_attention_steps, workers)
            ->UseRealTime();
#ifdef NYRA_BENCH_XNNPACK
        benchmark::RegisterBenchmark((prefix + "/xnnpack").c_str(), BM_attention_xnnpack, workers, true);
        benchmark::RegisterBenchmark((prefix + "/xnnpack_to_add").c_str(), BM_attention_xnnpack, workers, false);
        benchmark::RegisterBenchmark((prefix + "/xnnpack_to_add_steps").c_str(), BM_attention_xnnpack_steps, workers)
            ->UseRealTime();
#endif
    }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    return bench::runBenchmarks(argc, argv);
}
