#ifndef TOOLS_DEMO_DEMO_CNN_H
#define TOOLS_DEMO_DEMO_CNN_H

// The demo's small convolutional network: float input 1xSxSx32 (S = 32 in the demo) -> quantize -> 3x3 convolution with
// Relu -> 2x2 max pool -> 1x1 convolution -> global average pool -> fully connected layer to 10 classes (a 1x1
// convolution of the pooled vector) -> softmax -> dequantize -> 10 class probabilities. Its weights are seeded
// random 8-bit codes (zero point 128) with float biases; each stage's quantization is calibrated from the float
// model on seeded inputs, as a model's offline preparation chooses it. The prepared graph holds the operators
// and parameter tensors the operator suites use, each convolution with the nodes that prepare its weights and
// words; the float model is plain double loops over the same weights.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/graph_writer.h"

namespace demo {

struct Quant {
    float scale = 1.0f;
    std::int32_t offset = 0; // the code of real 0
};

// One convolution's stored parameters: weights [f][f][din][dout] as codes of zero point 128.
struct ConvWeights {
    std::uint32_t f = 1, din = 0, dout = 0;
    std::vector<std::uint8_t> codes;
    float scale = 1.0f;
    std::vector<float> bias;
    double weight(std::uint32_t i, std::uint32_t j, std::uint32_t c, std::uint32_t o) const {
        return double(scale) * (double(codes[((std::size_t(i) * f + j) * din + c) * dout + o]) - 128.0);
    }
};

struct Cnn {
    static constexpr std::uint32_t kSide = 32, kDepth = 32, kFeatures = 32, kMixed = 64, kClasses = 10;
    std::uint32_t side = kSide; // the input's rows and columns: at least 4, even
    ConvWeights conv3x3, conv1x1, dense;
    // The stages' quantization: the input, the Relu convolution (and the pool after it), the 1x1 convolution,
    // the average, the class scores, the probabilities.
    Quant input, features, mixed, average, scores, probabilities{1.0f / 256, 0};
    std::vector<std::uint32_t> inputDims() const { return {1, side, side, kDepth}; }
    // The 3x3 convolution's output pooled 2x2: rows and columns.
    std::uint32_t pooledSide() const { return (side - 2) / 2; }
    static std::vector<std::uint32_t> outputDims() { return {1, 1, 1, kClasses}; }
};

// The network's values for one input, stage by stage, in double.
struct FloatRun {
    std::vector<double> features, pooled, mixed, average, scores, probabilities;
};
FloatRun floatModel(const Cnn &net, const std::vector<float> &input);

// Input k of the seeded set for an input of side x side pixels: values in [-1, 1).
std::vector<float> seededInput(std::uint32_t seed, std::uint32_t k, std::uint32_t side = Cnn::kSide);
// Seeded inputs 0 to 3 of side x side pixels, one per quadrant (input q's pixels in quadrant q: top left, top
// right, bottom left, bottom right). The seeded inputs look alike everywhere, so that a network that saw only
// part of one would still answer as the float model; this one's answer depends on every quadrant.
std::vector<float> quadrantInput(std::uint32_t seed, std::uint32_t side = Cnn::kSide);
// The weights drawn from seed and the quantization calibrated on inputs (of side x side pixels).
Cnn drawCnn(std::uint32_t seed, const std::vector<std::vector<float>> &inputs, std::uint32_t side = Cnn::kSide);

// The prepared graph (fp32 input id 1 of inputDims, fp32 output id 2 of outputDims) and its operators' names
// by operator id.
struct PreparedCnn {
    fx::graph::WordStream pickle;
    std::map<std::uint32_t, std::string> opNames;
};
PreparedCnn prepare(const Cnn &net);

// The class of the largest value (the first of equal ones).
std::uint32_t topClass(const float *values, std::uint32_t n);
std::uint32_t topClass(const std::vector<double> &values);

// How far a probability may lie from the float model's: the quantized stages' rounding carried to the scores
// and the probabilities' own step.
constexpr float kProbabilityTolerance = 0.05f;

} // namespace demo

#endif
