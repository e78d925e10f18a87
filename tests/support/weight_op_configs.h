#ifndef TESTS_SUPPORT_WEIGHT_OP_CONFIGS_H
#define TESTS_SUPPORT_WEIGHT_OP_CONFIGS_H

// Configurations of the seven weight-carrying op types (Conv2d, Conv3d, DepthWiseConv2d, FullyConnected,
// MatMul, TransposeConv2d, TransposeConv3d) whose shapes and parameters their core stage accepts, with the data
// types of a backend row and, where asked, block-expanded weights.

#include <optional>
#include <string>
#include <vector>

#include "support/backend_case_table.h"

namespace support {

struct WeightOp {
    const char *type;
    Nyra_DataType_t in0, weights, out;
    std::optional<Nyra_DataType_t> bias;
    bool blockExpansion; // block-expanded weights (static, with zero offsets)
};

// Shapes and parameters the core stage of each type accepts (stride 1 or 2, no padding, no dilation).
inline void configure(OpConfigBuilder &b, const WeightOp &g) {
    const std::string type = g.type;
    std::vector<uint32_t> in0, w, out;
    uint32_t channels = 8, beAxis = 3;
    if (type == "Conv2d") {
        in0 = {1, 5, 5, 3}, w = {3, 3, 3, 8}, out = {1, 3, 3, 8};
    } else if (type == "DepthWiseConv2d") {
        in0 = {1, 5, 5, 8}, w = {3, 3, 1, 8}, out = {1, 3, 3, 8};
    } else if (type == "Conv3d") {
        in0 = {1, 4, 5, 5, 3}, w = {2, 3, 3, 3, 8}, out = {1, 3, 3, 3, 8};
    } else if (type == "TransposeConv2d") {
        in0 = {1, 4, 4, 8}, w = {3, 3, 8, 8}, out = {1, 9, 9, 8};
    } else if (type == "TransposeConv3d") {
        in0 = {1, 4, 5, 5, 3}, w = {2, 3, 3, 3, 8}, out = {1, 5, 7, 7, 8};
    } else if (type == "FullyConnected") {
        in0 = {2, 3, 8}, w = {16, 8}, out = {6, 16}, channels = 16, beAxis = 0;
    } else { // MatMul
        in0 = {2, 3, 4, 5}, w = {5, 6}, out = {2, 3, 4, 6}, channels = 6, beAxis = 1;
    }
    b.input(g.in0, in0);
    b.input(g.weights, w);
    if (g.bias) b.input(*g.bias, {channels});
    b.output(g.out, out);
    if (g.blockExpansion) {
        blockExpansion(b, 1, static_cast<int32_t>(beAxis), channels, 0, 4);
        setType(b, 1, NYRA_TENSOR_TYPE_STATIC);
    }
    if (type == "Conv2d" || type == "DepthWiseConv2d") {
        b.tensorU32("stride", {1, 1});
        b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
    } else if (type == "TransposeConv2d") {
        b.tensorU32("stride", {2, 2});
        b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
    } else if (type == "Conv3d" || type == "TransposeConv3d") {
        b.tensorU32("stride", {1, 1, 1});
        b.tensorU32("pad_amount", {0, 0, 0, 0, 0, 0}, {3, 2});
    }
}

} // namespace support

#endif
