#ifndef TESTS_SUPPORT_CONV_FLOAT_GRAPH_H
#define TESTS_SUPPORT_CONV_FLOAT_GRAPH_H

// A float model's quantized convolution and the composed graph that prepares it with its own nodes: the
// model's u8 weights (zero point 128, so that no channel needs a weight scale) go through the weight scale,
// invscale_to_qi32 and the signed conversion into shuffled TCM weights; combine_scales, scale_convert,
// convert_bias, bias_weight_update and bias_scale_shuff build the bias-and-scale words; for the fused forms
// genTEMLReluParams, genTEMLPreluParams or genTEMLHardSwishParams take the place of the scale words, the
// main-memory shuffle interleaves them and flat_to_vtcm brings them into TCM; the controls {P, record} are a
// constant. Beside the plain chain the fused bias-scale operator builds the same words (modes 0 and 1); the
// convolution may read those instead, and a graph may hold only the one it reads.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace fx::conv_graph {

using Dims = std::vector<std::uint32_t>;

enum class Act { plain, relu, prelu, prelu_each, hardswish };
const char *name_of(Act a);

struct Shape {
    std::uint32_t h, w, din, dout, f;
    Dims in_dims() const { return {1, h, w, din}; }
    Dims out_dims() const { return {1, h - f + 1, w - f + 1, dout}; }
    std::uint32_t groups() const { return (dout + 31) / 32; }
};

// The float model.
struct Model {
    Shape shape;
    Act act = Act::plain;
    bool updateable = false;
    bool conv_reads_fused = false; // the convolution reads the fused bias-scale operator's words
    bool beside = true;            // plain forms: the fused operator and the mode-1 words beside the chain
    // Plain forms: the weight sums read the TCM copy the rearrangement reads (the same bytes, still in the
    // cache of the core that wrote them) rather than the rearranged weights.
    bool sums_from_copy = true;
    // The preparation operators on the vector list, run by the environment's vector workers beside the
    // caller's input conversion and ordered by checkpoints; the convolution waits for the last of them.
    bool background = false;
    float s_in = 0, s_w = 0, s_out = 0;
    std::int32_t z_in = 0, z_out = 0, z_w = 128;
    std::vector<std::uint8_t> x, u; // input NHWC, weights [f][f][din][dout]
    std::vector<float> bias;        // real
    std::vector<float> slopes;      // Prelu
};

// Codes, scales, zero points, biases and slopes drawn from seed; outputs spread over some 60 codes.
Model draw(const Shape &sh, Act act, std::uint32_t seed);

struct Built {
    fx::graph::WordStream stream;
    // Operator ids: the shuffle whose output holds the chain's 64-word blocks, the fused operator beside it
    // (mode 0); the mode-1 shuffle of 128-word blocks and the fused operator beside it (plain forms only).
    std::uint64_t chain_words_op = 0, fused_words_op = 0, chain_pairs_op = 0, fused_pairs_op = 0;
    // Every operator's id and key, in list order.
    std::vector<std::pair<std::uint64_t, std::string>> op_keys;
};

Built build(const Model &m);

// A graph under composition from such pieces: its records, one pool of constants (stored with the graph) and
// one work pool for the operators' outputs, 256-byte aligned. Constants come first (every one before the
// first operator), then the operators through an OpChain on spec and next.
struct Composer {
    Composer();
    // A constant of t's type holding bytes (with t's quantization when quant); its value position.
    std::uint32_t constant(fx::TensorArg t, const std::vector<std::uint8_t> &bytes, float scale = 1,
                           std::int32_t off = 0, bool quant = false);
    // A shape constant; its value position.
    std::uint32_t shape(const Dims &dims);
    // The record of an operator output of t's type and bytes of storage in the work pool.
    fx::op::TensorSpec work(fx::TensorArg t, std::size_t bytes, float scale = 1, std::int32_t off = 0,
                            bool quant = false);
    // The same, quantized, of t's stored size.
    fx::op::TensorSpec work(const fx::TensorArg &t, float scale, std::int32_t off);
    // The serialized graph, pools sized.
    fx::graph::WordStream finish();

    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    std::uint32_t cp = 0, wp = 0; // the pools' numbers
    std::uint32_t at = 0;         // work pool bytes taken
    std::uint32_t next = 3;       // the next value position
    std::uint64_t const_id = 10;
};

// The value positions of a convolution's constants.
struct ConvConstants {
    std::uint32_t stride = 0, w = 0, zero_f = 0, ones = 0, mult = 0, unit = 0, bias = 0, c = 0, zero_ni = 0, one_ni = 0,
                  zin = 0, sout = 0, zout = 0, slopes = 0, flag = 0, ctl = 0;
};
ConvConstants conv_constants(Composer &c, const Model &m);
// The convolution of m and the nodes that prepare its weights and words, reading the TCM crouton activations
// at position a; the position of its CB output (m's output quantization). b receives the words' operator ids.
std::uint32_t conv_ops(Composer &c, fx::pickle::OpChain &op, const Model &m, const ConvConstants &k, std::uint32_t a,
                       Built &b);

} // namespace fx::conv_graph

#endif
