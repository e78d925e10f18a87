// ElementWiseUnary and ElementWiseNeuron: one row per data type; inside it the "operation" value chooses the
// rank bound, the data types the operation takes and, in the unsigned 16-bit row, one value that lets the
// second axis from the end be dynamic.

#include <cstdint>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/validation/ElementwisePrograms.h"
#include "nyra/validation/ElementwiseRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kU32 = NYRA_DATATYPE_UINT_32, kF16 = NYRA_DATATYPE_FLOAT_16,
                   kF32 = NYRA_DATATYPE_FLOAT_32, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kB8 = NYRA_DATATYPE_BOOL_8;

constexpr uint32_t mask(std::initializer_list<uint32_t> values) {
    uint32_t m = 0;
    for (uint32_t v : values)
        m |= 1u << v;
    return m;
}
bool isIn(uint32_t value, uint32_t set) {
    return value < 32 && (set >> value & 1u) != 0;
}
bool oneOf(uint32_t type, std::initializer_list<uint32_t> types) {
    for (uint32_t t : types)
        if (t == type) return true;
    return false;
}
uint32_t typeOf(const Nyra_OpConfig_t &c, Operand o) {
    const Nyra_Tensor_t *t = operandOf(c, o);
    return t != nullptr ? static_cast<uint32_t>(t->v1.dataType) : 0;
}
bool refuseType(uint32_t type) {
    apiLog(kApiLogVerbose, " <V> %s[%u] has incorrect Datatype 0x%x.\n", "", 4294967295u, type);
    return false;
}

enum RankFlags : uint32_t { kAbsentRefused = 1 };

// Rank at most 5 for the values of the step's set, 4 for every other; rank 0 passes.
bool valueRank(const Nyra_OpConfig_t &c, const Step &s) {
    if ((s.b & kAbsentRefused) != 0 && operationParam(c) == nullptr) {
        logNullMandatory();
        return false;
    }
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr) return true;
    const uint32_t bound = isIn(operationValue(c), s.a) ? 5 : 4;
    if (t->v1.rank <= bound) return true;
    logRank(t->v1.rank);
    return false;
}

// The second axis from the end may be dynamic for the step's value; every other value wants static sizes.
bool valueDims(const Nyra_OpConfig_t &c, const Step &s) {
    static constexpr uint32_t kSecondFromEnd[] = {2};
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr) return true;
    return operationValue(c) == s.a ? dynamicAxesOk(*t, kSecondFromEnd) : staticDimensionsOk(*t);
}

enum class State : uint8_t { kUpdateableStatic, kStaticOnly, kDynamicAt };

struct RowShape {
    uint32_t rank5;
    StepFn rule;
    uint32_t ruleKind;
    State state;
    uint32_t dynamicValue;
    uint32_t rankFlags;
    bool paramCheck;
    bool giveUpLine;
};

constexpr Program operationProgram(RowShape r) {
    Program p;
    const auto state = [&](Operand o) {
        return r.state == State::kUpdateableStatic ? tensorKind(o)
               : r.state == State::kStaticOnly     ? staticOnly(o)
                                                   : custom(&valueDims, o, r.dynamicValue);
    };
    p.add(custom(&valueRank, in(0), r.rank5, r.rankFlags));
    p.add(custom(r.rule, in(0), r.ruleKind));
    p.add(state(in(0)));
    p.add(custom(&valueRank, out(0), r.rank5, r.rankFlags));
    p.add(custom(r.rule, out(0), r.ruleKind));
    if (r.state == State::kDynamicAt) p.add(state(out(0)));
    p.add(kOutputStage);
    if (r.state != State::kDynamicAt) p.add(state(out(0)));
    p.add(kQuantStage);
    p.add(kParamStage);
    if (r.paramCheck)
        p.add(paramType("operation", kU32, kParamMandatory | (r.giveUpLine ? uint32_t{kParamGiveUpLine} : 0u)));
    return p;
}

// ---- ElementWiseUnary.

enum UnaryKind : uint32_t { kUnaryFloat, kUnaryNarrow, kUnaryWide };

bool unaryRule(const Nyra_OpConfig_t &c, const Step &s) {
    const uint32_t value = operationValue(c);
    const uint32_t type = typeOf(c, s.operand);
    if (s.a == kUnaryFloat) {
        if (value == 1 || value == 10) {
            apiLog(kApiLogVerbose,
                   " <V> ElementWiseUnary operation '%s' does not support FLOAT16 or FLOAT32 datatype\n",
                   value == 1 ? "ASIN" : "Reciprocal");
            return false;
        }
        if (value == 9) return type == kB8 || refuseType(type);
        return oneOf(type, {kF16, kF32}) || refuseType(type);
    }
    if (value > 15) return true;
    if (value == 10) {
        apiLog(
            kApiLogVerbose,
            " <V> ElementWiseUnary operation 'Reciprocal' does not support FIXED_POINT_8 or FIXED_POINT_16 datatype\n");
        return false;
    }
    bool ok = false;
    if (value == 0 || value == 7)
        ok = oneOf(type, {kS8, kU8, kU16});
    else if (value == 1 || value == 9)
        ok = type == kU8;
    else if (value == 12)
        ok = oneOf(type, {kS8, kU8, kU16}) || (s.a == kUnaryWide && type == kS16);
    else
        ok = oneOf(type, {kU8, kU16});
    return ok || refuseType(type);
}

constexpr RowShape unaryShape(uint32_t rank5, UnaryKind kind, State state, bool giveUpLine) {
    return {rank5, &unaryRule, kind, state, 15, 0, true, giveUpLine};
}
constexpr Program kUnaryF16 =
    operationProgram(unaryShape(mask({0, 12, 15}), kUnaryFloat, State::kUpdateableStatic, false));
constexpr Program kUnaryF32 =
    operationProgram(unaryShape(mask({0, 12, 15}), kUnaryFloat, State::kUpdateableStatic, true));
constexpr Program kUnaryU16 = operationProgram(unaryShape(mask({0, 5, 12}), kUnaryWide, State::kDynamicAt, false));
constexpr Program kUnaryS16 = operationProgram(unaryShape(mask({0, 5}), kUnaryWide, State::kDynamicAt, true));
constexpr Program kUnaryU8 = operationProgram(unaryShape(mask({0, 5, 12}), kUnaryNarrow, State::kStaticOnly, false));
constexpr Program kUnaryS8 =
    operationProgram(unaryShape(mask({0, 5, 12}), kUnaryNarrow, State::kUpdateableStatic, true));
constexpr Program kUnaryB8 = operationProgram(unaryShape(mask({0}), kUnaryFloat, State::kUpdateableStatic, true));

// ---- ElementWiseNeuron.

enum NeuronKind : uint32_t { kNeuronFloatRule, kNeuronFixedRule };

bool neuronRule(const Nyra_OpConfig_t &c, const Step &s) {
    const uint32_t value = operationValue(c);
    const uint32_t type = typeOf(c, s.operand);
    if (s.a == kNeuronFloatRule) return oneOf(type, {kF16, kF32}) || refuseType(type);
    if (value > 8) return true;
    bool ok = false;
    if (value == 2)
        ok = oneOf(type, {kU8, kU16});
    else if (value == 3)
        ok = oneOf(type, {kS8, kU8, kU16});
    else if (value == 5)
        ok = oneOf(type, {kS8, kU8, kU16, kI32});
    else
        ok = oneOf(type, {kS8, kS16, kU8, kU16});
    return ok || refuseType(type);
}

constexpr RowShape neuronShape(uint32_t rank5, NeuronKind kind, State state) {
    return {rank5, &neuronRule, kind, state, 6, kAbsentRefused, false, false};
}
constexpr Program kNeuronFixed =
    operationProgram(neuronShape(mask({2, 4, 5, 6}), kNeuronFixedRule, State::kUpdateableStatic));
constexpr Program kNeuronU16 = operationProgram(neuronShape(mask({2, 4, 5, 6}), kNeuronFixedRule, State::kDynamicAt));
constexpr Program kNeuronI32 =
    operationProgram(neuronShape(mask({4, 5, 6}), kNeuronFixedRule, State::kUpdateableStatic));
constexpr Program kNeuronFloat =
    operationProgram(neuronShape(mask({4, 6}), kNeuronFloatRule, State::kUpdateableStatic));

std::vector<Row> sameTypeRows(std::initializer_list<std::pair<uint32_t, const Program *>> cells) {
    std::vector<Row> rows;
    for (const auto &[type, program] : cells)
        rows.push_back({{type}, type, labelOf(type), program->span()});
    return rows;
}

} // namespace

Status validateElementWiseUnary(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ElementWiseUnary", false,
                                      sameTypeRows({{kF16, &kUnaryF16},
                                                    {kF32, &kUnaryF32},
                                                    {kU16, &kUnaryU16},
                                                    {kS16, &kUnaryS16},
                                                    {kU8, &kUnaryU8},
                                                    {kS8, &kUnaryS8},
                                                    {kB8, &kUnaryB8}}));
    return table.validate(config);
}

Status validateElementWiseNeuron(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("ElementWiseNeuron", false,
                                      sameTypeRows({{kS8, &kNeuronFixed},
                                                    {kU8, &kNeuronFixed},
                                                    {kS16, &kNeuronFixed},
                                                    {kU16, &kNeuronU16},
                                                    {kI32, &kNeuronI32},
                                                    {kF16, &kNeuronFloat},
                                                    {kF32, &kNeuronFloat}}));
    return table.validate(config);
}

} // namespace nyra::validation
