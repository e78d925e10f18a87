#ifndef NYRA_VALIDATION_WEIGHTRULES_H
#define NYRA_VALIDATION_WEIGHTRULES_H

// The rules the convolution, fully connected and matrix-product validators share on their weights and bias:
// bit-width sets, the static weights they need, per-axis axes and offsets, block expansion, the vector
// encoding, the bias scales a per-axis weight implies, the architecture gates, exact ranks and the stride and
// dilation pairs the kernels exist for. Each is a check kind of the frame that a row's program names in the
// order its op applies them; a rule about one encoding passes at once for any other.

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation::weights {

using frame::Operand;
using frame::Step;

// Encodings as the bit masks the rules take.
constexpr uint32_t encodingBit(uint32_t encoding) {
    return 1u << encoding;
}
inline constexpr uint32_t kScaleOffset = encodingBit(NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET);
inline constexpr uint32_t kAxisScaleOffset = encodingBit(NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET);
inline constexpr uint32_t kBwScaleOffset = encodingBit(NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET);
inline constexpr uint32_t kBwAxisScaleOffset = encodingBit(NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET);
inline constexpr uint32_t kAnyEncoding = 0xFFFFFFFFu;

// The axis a per-axis rule expects: a number, or one of these.
inline constexpr uint32_t kLastAxis = 0xFFFFFFFFu;       // rank - 1
inline constexpr uint32_t kTransposedAxis = 0xFFFFFFFEu; // rank - 2 with "transpose_in1" true, else rank - 1
inline constexpr uint32_t kAnyAxis = 0xFFFFFFFDu;        // the axis is not looked at

// The accepted bit widths of the rows; a refusal names the first.
inline constexpr uint32_t kBits24[] = {2, 4};
inline constexpr uint32_t kBits2416[] = {2, 4, 16};
inline constexpr uint32_t kBits4[] = {4};

// Which bias tensor types a per-axis weight accepts beside it.
enum BiasTypes : uint32_t {
    kNoBiasRule = 0,
    kStaticBias = 1,             // NYRA_TENSOR_TYPE_STATIC, else the non-static line
    kStaticOrUpdateableBias = 2, // also NYRA_TENSOR_TYPE_UPDATEABLE_STATIC, else the static-or-updateable line
};

// How a block-expansion record's scale storage is judged.
enum class BlockStorage : uint8_t {
    kEightBitLine,  // storage 0 only, else the op's storage line; then block scale bits 4
    kEightBitValue, // storage 0 only, else the value line (storage, 0); then block scale bits 4
    kTwoStorage,    // storage 0 with bits 4 (value line), 1 with bits 8 or 4 (the op's bit-width line), else the
                    // op's storage line
};
struct BlockExpansionRule {
    uint32_t axis; // a number or kLastAxis
    BlockStorage storage;
    const char *storageLine = nullptr;
    const char *bitwidthLine = nullptr;
};

bool bitWidthIn(const Nyra_OpConfig_t &c, const Step &s);
bool staticTensor(const Nyra_OpConfig_t &c, const Step &s);
bool encodingIn(const Nyra_OpConfig_t &c, const Step &s);
bool axisIs(const Nyra_OpConfig_t &c, const Step &s);
bool scalesPresent(const Nyra_OpConfig_t &c, const Step &s);
bool zeroOffsets(const Nyra_OpConfig_t &c, const Step &s);
bool pairOffsets(const Nyra_OpConfig_t &c, const Step &s);
bool perAxisOffsets(const Nyra_OpConfig_t &c, const Step &s);
bool perTensorOffsets(const Nyra_OpConfig_t &c, const Step &s);
bool archGate(const Nyra_OpConfig_t &c, const Step &s);
bool blockExpansionLine(const Nyra_OpConfig_t &c, const Step &s);
bool blockExpansion(const Nyra_OpConfig_t &c, const Step &s);
bool vectorRefused(const Nyra_OpConfig_t &c, const Step &s);
bool biasScales(const Nyra_OpConfig_t &c, const Step &s);
bool rankIs(const Nyra_OpConfig_t &c, const Step &s);
bool dilationStride3d(const Nyra_OpConfig_t &c, const Step &s);
bool dilationStride2d(const Nyra_OpConfig_t &c, const Step &s);

// With that encoding (2 or 3), the bit width must be one of the list: else the value line (width, first).
constexpr Step bitWidth(Operand o, uint32_t encoding, std::span<const uint32_t> accepted) {
    return frame::custom(bitWidthIn, o, encoding, 0, accepted);
}
// With one of the encodings, the tensor must be NYRA_TENSOR_TYPE_STATIC: else the non-static line.
constexpr Step mustBeStatic(Operand o, uint32_t encodings = kAnyEncoding) {
    return frame::custom(staticTensor, o, encodings);
}
// The encoding must be one of the list: else the value line with the fixed numbers 0 and 1.
constexpr Step encodingOneOf(Operand o, std::span<const uint32_t> accepted) {
    return frame::custom(encodingIn, o, 0, 0, accepted);
}
// With that per-axis encoding (1 or 3), the record's axis must be the expected one: else the value line.
constexpr Step axisMustBe(Operand o, uint32_t encoding, uint32_t axis) {
    return frame::custom(axisIs, o, encoding, axis);
}
// Bit-width per-axis: the scales array must be there (the null line).
constexpr Step scalesMustExist(Operand o) {
    return frame::custom(scalesPresent, o);
}
// Bit-width per-axis: every offset of a present offsets array must be 0.
constexpr Step offsetsMustBeZero(Operand o) {
    return frame::custom(zeroOffsets, o);
}
// Per-axis: the pairs must be there (the null line) with offsets of minus the type's midpoint.
constexpr Step pairOffsetsSymmetric(Operand o) {
    return frame::custom(pairOffsets, o);
}
// The quantized-parameter stage on per-axis weights of a non-NULL type: per-axis (if named) pairs and offsets
// of minus the midpoint, then the axis; bit-width per-axis (if named) scales, zero offsets, then the axis.
constexpr Step perAxisSymmetric(Operand o, uint32_t encodings, uint32_t axis = kAnyAxis) {
    return frame::custom(perAxisOffsets, o, encodings, axis);
}
// The quantized-parameter stage on per-tensor encodings (0 and 2 as named) of a non-NULL type: the offset must
// be minus the midpoint.
constexpr Step perTensorSymmetric(Operand o, uint32_t encodings) {
    return frame::custom(perTensorOffsets, o, encodings);
}
// The DSP architecture of the SoC model must be at least the floor, unless the model is the exempt one (0:
// none): else the at-least line (architecture, floor).
constexpr Step architectureAtLeast(uint32_t floor, uint32_t exemptModel = 0) {
    return frame::custom(archGate, {}, floor, exemptModel);
}
// Block expansion the row does not run: the op's line; the rule fails when `fails`.
constexpr Step blockExpansionRefused(Operand o, const char *line, bool fails) {
    return frame::custom(blockExpansionLine, o, fails ? 1u : 0u, 0, {}, line);
}
// Block expansion the row runs: architecture 69, the record's axis, its scale storage and bits, zero offsets
// over the weight's dimension along the axis, static weights.
constexpr Step blockExpansionChecked(Operand o, const BlockExpansionRule &rule) {
    return frame::custom(blockExpansion, o, 0, 0, {}, &rule);
}
// The vector encoding: " <E> VQ is not supported\n".
constexpr Step vectorEncodingRefused(Operand o) {
    return frame::custom(vectorRefused, o);
}
// A present bias (input 2) beside per-axis weights (input 1): its type (by the weights' encoding: per-axis,
// bit-width per-axis), then a per-tensor bias scale that truncates to 0 with offset 0, or per-axis bias
// scales that truncate as the products of the weights' scales and input 0's scale do.
constexpr Step biasScaleRelation(uint32_t axisTypes, uint32_t bwAxisTypes) {
    return frame::custom(biasScales, {}, axisTypes, bwAxisTypes);
}
// The rank must be exactly that (an operand the configuration lacks counts as rank 0): else the rank line.
constexpr Step rankExactlyAbsentAsZero(Operand o, uint32_t rank) {
    return frame::custom(rankIs, o, rank);
}
// "dilation" of three values: the first 1, and where the second or third is not 1, "stride" of three values
// whose second and third are 1.
constexpr Step dilationStrideTriples() {
    return frame::custom(dilationStride3d);
}
// "dilation" of two values: 1 and 1, or else "stride" 1 and 1; the quantized rows also take stride 2 and 2
// with 3 by 3 weights and dilation 2 and 2.
constexpr Step dilationStridePairs(bool quantized) {
    return frame::custom(dilationStride2d, {}, quantized ? 1u : 0u);
}

// Programs composed from a row's columns, kept as long as the table whose rows point at them.
class ProgramStore {
public:
    std::span<const Step> keep(std::vector<Step> program) { return kept_.emplace_back(std::move(program)); }

private:
    std::deque<std::vector<Step>> kept_;
};

} // namespace nyra::validation::weights

#endif
