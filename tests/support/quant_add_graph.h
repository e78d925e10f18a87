#ifndef TESTS_SUPPORT_QUANT_ADD_GRAPH_H
#define TESTS_SUPPORT_QUANT_ADD_GRAPH_H

// A small prepared model for the API's end-to-end road: graph input (fp32) -> quantize to 8 bits -> add an
// 8-bit constant -> (further 8-bit binary operators with constants) -> dequantize -> graph output (fp32), as a
// serialized graph, a float model of the same arithmetic, and context binaries holding such graphs. The
// binary operators are the quantized ones with their fixed-point constants stored beside the graph (a
// parameter tensor per operator, derived from the operands' quantization), the running value their first
// operand and the constant their second.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/graph_writer.h"
#include "support/pickle_writer.h"

namespace support {

struct QuantParams {
    float scale = 1.0f;
    int32_t offset = 0; // the code of real 0: real = scale * (code - offset)
};

// How a constant covers the running value: one code per element, or one per channel (a 1x1x1xD constant
// broadcast over batch, height and width).
enum class ConstForm { Full, Depth };

// One more operator after the add: the running value combined with an 8-bit constant.
struct FurtherStep {
    enum class Op { Mul, Sub, Maximum, Minimum } op = Op::Mul;
    QuantParams constant{1.0f / 128, 0}; // codes 64..191 read as 0.5..1.5
    QuantParams output{1.0f / 16, 128};
    ConstForm form = ConstForm::Full;
    std::vector<uint8_t> codes; // one per element (per channel for ConstForm::Depth); empty: a ramp
};

struct QuantAddSpec {
    std::vector<uint32_t> dims{1, 2, 4, 8};
    QuantParams input{1.0f / 32, 128}; // the quantized input covers [-4, 4)
    QuantParams addend{1.0f / 64, 128};
    QuantParams output{1.0f / 16, 128}; // of the add
    ConstForm addendForm = ConstForm::Full;
    std::vector<uint8_t> addendCodes; // one per element (per channel for ConstForm::Depth); empty: a ramp
    std::vector<FurtherStep> further;
    // A second quantize of the float input after the add, whose codes nothing reads: the input's graph copy
    // then has two readers.
    bool inputReadTwice = false;
    // A quantize of the fp32 result after the output operator, whose codes nothing reads: the result then
    // has two readers.
    bool resultReadTwice = false;
};

uint64_t elementCount(const std::vector<uint32_t> &dims);
// The codes of the constant, filled in as a ramp when the description leaves them empty.
std::vector<uint8_t> addendCodes(const QuantAddSpec &spec);
fx::graph::WordStream quantAddPickle(const QuantAddSpec &spec);

// What the graph computes, element by element, with the rounding of the quantize operators.
std::vector<float> quantAddModel(const QuantAddSpec &spec, const std::vector<float> &input);
// How far an output may lie from the exact real sum (input + addend), for a graph without further steps: half
// a step of the input quantization and one step of the output's, whose requantization may land on the
// neighbouring code near a tie (the add's fixed-point rounding stays well inside that step).
float quantAddBound(const QuantAddSpec &spec);
// How far an output may lie from the model: one output step per operator, carried through the later ones.
float quantAddTolerance(const QuantAddSpec &spec);
// The codes of a further step's constant.
std::vector<uint8_t> stepCodes(const QuantAddSpec &spec, size_t step);

struct NamedGraph {
    std::string name;
    QuantAddSpec spec;
    bool opNamed = false; // the binary names the graph's operators (quantAddOpNames)
};
// The operators' names, by operator id: "input", "quantize", "add", one per further step ("multiply",
// "subtract", "maximum", "minimum"), "dequantize", "output".
std::map<uint32_t, std::string> quantAddOpNames(const QuantAddSpec &spec);
// A context binary holding the graphs in order, all of priority `priority`; input tensor id 1, output id 2
// in each.
std::vector<uint8_t> quantAddContextBinary(const std::vector<NamedGraph> &graphs, uint32_t priority = 100);
// The demo model's graphs: `demo_chain` chains add, multiply, subtract, maximum and minimum with 8-bit
// constants; `demo_small` is a plain add of a per-channel constant.
std::vector<NamedGraph> demoGraphs();

// The smallest model: the fp32 graph input copied to the graph output.
fx::graph::WordStream copyPickle(const std::vector<uint32_t> &dims);
// The smallest model with a constant beside it that the restore copies into a pool of its own (pool 3, after
// the TCM and the activations) and that no operator reads: its codes are `constant`, whose size is a multiple
// of 256. The constant's bytes are stored in the stream, after the pool table; layout, when given, receives the
// word offsets of the pickle's parts.
fx::graph::WordStream copyPickleWithConstant(const std::vector<uint32_t> &dims, const std::vector<uint8_t> &constant,
                                             fx::pickle::PickleLayout *layout = nullptr);

// A model of one two-input float operator named by its key (an op package's, say): the fp32 graph input and an
// fp32 constant of the same shape, in that order, go into the operator, whose result is the graph output.
fx::graph::WordStream binaryOpPickle(const std::vector<uint32_t> &dims, const std::string &key,
                                     const std::vector<float> &constant);

struct SerializedGraph {
    std::string name;
    fx::graph::WordStream pickle;
    std::vector<uint32_t> dims;                // of its fp32 input (id 1) and output (id 2)
    std::map<uint32_t, std::string> opNames{}; // operator id to name, as the binary records them
    std::vector<uint32_t> outDims{};           // of its output when they differ from the input's
};
std::vector<uint8_t> contextBinaryOf(const std::vector<SerializedGraph> &graphs, uint32_t priority = 100);

} // namespace support

#endif
