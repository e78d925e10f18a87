#ifndef TESTS_SUPPORT_CONV_WEIGHT_GRAPH_H
#define TESTS_SUPPORT_CONV_WEIGHT_GRAPH_H

// A composed graph whose 8-bit convolution takes its weights from the graph's own preparation nodes: the
// caller's u8 image is brought into a crouton tensor in TCM; the model's flat unsigned weights (with their
// zero point) go through the weight scale and the signed conversion into the case's layout (the inverse
// scales a constant, the fold switch clear), the data preparation into TCM and the bit rearrangement;
// the convolution's codes come back as the graph's u8 output. The compressed form stores the zigzag codes
// of the placed signed weights as a constant instead and brings them through the same data preparation
// and bit rearrangement.

#include <cstdint>
#include <string>
#include <vector>

#include "models/conv_model.h"
#include "support/graph_writer.h"

namespace fx::conv {

struct WeightGraphCase {
    std::string weights = "Xpb"; // "Xwb", "Xpb" or "Xsb"
    unsigned f = 3, din = 32, dout = 32;
    bool compressed = false;
    unsigned out_h = 4, out_w = 9;
    // 4: codes of -8..7 about the zero point with unit inverse scales, packed by the graph's 4-bit packer (the
    // v73 one with the filter shape, or with v79 the other) in `mode` into output-group pairs; the convolution
    // reads them under flag bit 4, and bit 3 (deep) where set.
    unsigned weight_bits = 8;
    int mode = 0;
    bool v79 = false, deep = false;
    unsigned top = 0, left = 0; // the input's stored padding
    // A fused Relu: each channel's scale word as its Relu word (bit 18, the zero point in bits 23-30), which
    // gives min(255, z + the plain code).
    bool relu = false;
    // Shuffled 4-bit weights only. Above none: the bias folds the input's zero point through the graph, from the
    // signed 8-bit weights before their packing: bias_weight_update (flag bits 4 and 5, so that its sums count
    // 16 w; the convolution's flag word has bit 5 too) or the fused bias-scale operator (bit 4 alone).
    enum class Sums { none, update, fused } sums = Sums::none;
    // Above 0: the dilated convolution (v73 form) at dilations (dil_h, dil_w), its weights from the dilated
    // weight preparation (SWeights or pkSWeights).
    unsigned dil_h = 0, dil_w = 0;

    unsigned batch = 1;

    std::vector<std::uint32_t> in_dims() const {
        const unsigned dh = dil_h != 0 ? dil_h : 1, dw = dil_w != 0 ? dil_w : 1;
        return {batch, out_h + (f - 1) * dh, out_w + (f - 1) * dw, din};
    }
    std::vector<std::uint32_t> out_dims() const { return {batch, out_h, out_w, dout}; }
    std::vector<std::uint32_t> weight_dims() const { return {f, f, din, dout}; }
};

struct WeightGraphData {
    std::vector<std::uint8_t> in_codes;     // NHWC
    std::vector<std::uint8_t> weight_codes; // [f][f][din][dout], unsigned
    std::int32_t zero_point = 0;
    std::vector<std::int32_t> inverse; // Q16 per output channel, rounded up to 32 channels
    Requant requant;
    std::uint32_t relu_zero = 0;
    std::int32_t input_zero = 0; // what the folded bias takes off every input code
};

// Codes, zero point and inverse scales (from a third to twice 1.0, so that some weights saturate) drawn
// from seed, with conversion words that spread the outputs over the code range.
WeightGraphData draw_weight_graph(const WeightGraphCase &c, std::uint32_t seed);

// The signed filter the conversion must give (signed_weight of each code).
Filter expected_filter(const WeightGraphCase &c, const WeightGraphData &d);
Layout layout_of(const std::string &weights_code);

struct WeightGraph {
    fx::graph::WordStream stream;
    std::uint64_t rearrange_id = 0; // the bit rearrangement's operator id
};
WeightGraph weight_graph(const WeightGraphCase &c, const WeightGraphData &d);

} // namespace fx::conv

#endif
