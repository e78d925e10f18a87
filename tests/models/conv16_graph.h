#ifndef TESTS_SUPPORT_CONV16_GRAPH_H
#define TESTS_SUPPORT_CONV16_GRAPH_H

// A composed graph whose convolution has 16-bit activations: the caller's floats are quantized into a u16
// crouton tensor in TCM (its padding as the case states); the model's flat unsigned weights (8-bit codes for
// hbh, 16-bit codes for hhh) go through the weight scale and the signed conversion into the case's layout,
// with the fold switch on for filters wider than 4, the data preparation into TCM and the bit rearrangement
// (flat signed weights are a constant moved into TCM); the convolution's u16 codes come back as the graph's
// output.

#include <cstdint>
#include <string>
#include <vector>

#include "models/conv_model16.h"
#include "support/graph_writer.h"

namespace fx::conv16 {

struct Graph16Case {
    const char *what = "";
    bool hhh = false;
    std::string weights = "Xpb"; // "Xwb", "Xpb", "Xsb" or "Fb"
    std::uint32_t fh = 3, fw = 3, din = 32, dout = 32, oh = 4, ow = 7;
    std::uint32_t top = 0, left = 0; // the input's stored padding
    std::uint32_t batch = 1;
    bool two_block = true; // hbh: 128-word pair blocks (flag bit 7), else 64-word one-word blocks
    bool upper = false;    // hhh 1x1: F bits 6 and 18, the call starting on the upper half
    // 2: the input's 2x2 space-to-depth, then the stride-2 convolution over it (weights converted at stride 2)
    std::uint32_t stride = 1;
    bool wtile = false;   // stride 2: the space-to-depth's tiled form with its switch at 0
    bool dynamic = false; // stride 1: the convolution's dynamic-shape form, its output a dynamic tensor
    // 4: the signed weights (codes of -8..7) packed into 4-bit input pairs by ConvLayer.v73.opt.pack_4bit_weights
    // in the case's layout (flag bit 4); 2: into a flat 2-bit stream by ConvLayer.v73.opt.pack_weights from the
    // packed layout (codes of -2..1, weights "Fb", the flag word's 2-bit field).
    unsigned weight_bits = 8;
    // The earlier generation's form (ConvLayer_s1.opt@CH*2.W.Fi.t: a flag tensor and no controls), which
    // converts with one-word 64-word blocks.
    bool earlier = false;
    // A fused Relu: the two-pass Prelu record whose slope pair has no mantissa, so that a negative sum gives
    // the zero point and a non-negative one the zero point plus the plain pair's value.
    bool relu = false;
    // Above 0: the dilated convolution at dilations (dil_h, dil_w) over Xwb weights from the dilated weight
    // preparation (4-bit ones then packed into input pairs), in the form dil_form names: 73 (flag word and
    // controls), 68 (flag word, the earlier generation's kernels) or 0 (neither: 8-bit weights only). The
    // earlier generation converts with one-word blocks (two_block false).
    std::uint32_t dil_h = 0, dil_w = 0;
    unsigned dil_form = 73;
    // The input's stored padding before its depth, and (stride 2) the space-to-depth image's before its rows,
    // columns and depth, the stride-2 convolution's own input.
    std::uint32_t depth_pad = 0, s2d_top = 0, s2d_left = 0, s2d_depth = 0;

    std::vector<std::uint32_t> in_dims() const {
        const std::uint32_t dh = dil_h != 0 ? dil_h : 1, dw = dil_w != 0 ? dil_w : 1;
        return {batch, stride * (oh - 1) + (fh - 1) * dh + 1, stride * (ow - 1) + (fw - 1) * dw + 1, din};
    }
    std::vector<std::uint32_t> out_dims() const { return {batch, oh, ow, dout}; }
};

struct Graph16Data {
    std::vector<std::uint16_t> in_codes;     // NHWC
    std::vector<std::uint16_t> weight_codes; // [fh][fw][din][dout] unsigned (8-bit codes for hbh)
    std::vector<std::int8_t> flat;           // Fb: the signed weights themselves (hhh: low, high byte pairs)
    std::int32_t zero_point = 0;
    std::vector<std::int32_t> inverse; // Q16 per output channel, rounded up to 32 channels
    Requant16 requant;
    std::uint32_t relu_zero = 0; // the fused Relu's 16-bit zero point
};

Graph16Data draw_graph16(const Graph16Case &c, std::uint32_t seed);

// The weights the preparation must give, in the model's terms.
Filter expected_filter8(const Graph16Case &c, const Graph16Data &d);
Filter16 expected_filter16(const Graph16Case &c, const Graph16Data &d);

// conv_id, when given, receives the convolution's operator id.
fx::graph::WordStream graph16(const Graph16Case &c, const Graph16Data &d, std::uint64_t *conv_id = nullptr);

// The model's codes for the whole batch (NHWC); an upper-half start leaves channels 0-15 at 0.
std::vector<std::uint16_t> model_graph16(const Graph16Case &c, const Graph16Data &d);

} // namespace fx::conv16

#endif
