#ifndef NYRA_COREVALIDATION_STEPENGINE_H
#define NYRA_COREVALIDATION_STEPENGINE_H

// A core validator is a constant description: the check steps of its operator in their order (sections,
// counts, operands, data types, ranks, shape relations, parameters with their rules). One engine runs a
// description and logs the steps' lines. What the steps cannot say (output sizes, broadcast walks, parameter
// pairings) is a compute step: a small function over the run's state.

#include <cstdint>
#include <vector>

#include "nyra/corevalidation/ValidationCommonUtil.h"

namespace nyra::corevalidation {

enum class TensorArray : uint8_t { Input, Output };
struct TensorRef {
    TensorArray array = TensorArray::Input;
    uint8_t pos = 0;
};
constexpr TensorRef in(uint8_t pos) {
    return {TensorArray::Input, pos};
}
constexpr TensorRef out(uint8_t pos) {
    return {TensorArray::Output, pos};
}

// How a scalar's value or a tensor parameter's values are tested once kind and data type have passed.
enum class ValueRule : uint8_t {
    None,
    BelowInputRank,        // unsigned value below in[0]'s rank
    InRange,               // unsigned value in lo..hi
    EachNonZero,           // every value of a tensor parameter is not 0
    PositiveFloat,         // float above 0 (NaN refused), else ruleMessage with the value
    PositiveFloatWhenCode, // the same, only when the operation code is ruleCode
};

struct DimensionRule {
    uint32_t index = 0;
    uint32_t expected = 0;
    const char *message = nullptr; // printed with the dimension found
    bool showIndex = false;        // printed with the index, then the dimension found
};

inline constexpr uint32_t kMaxSlots = 8;

struct ParamRule {
    const char *name = nullptr;
    bool tensor = false;
    bool mandatory = false;
    TypeList accepted{};
    CountSet rank{};
    DimensionRule dims[2]{};
    uint32_t dimCount = 0;
    ValueRule rule = ValueRule::None;
    uint32_t lo = 0, hi = 0, ruleCode = 0;
    const char *ruleMessage = nullptr;
    // Operation codes for which the parameter may be given (0: any), tested right after its line.
    uint32_t allowedCodes = 0;
    const char *notAllowedMessage = nullptr;
    bool isOperationCode = false; // its value selects the operation of the run
    uint8_t slot = 0;
    bool valuesLater = false;  // a later compute step reads the values (the run's slot stays empty until then)
    bool valuesUnread = false; // a tensor parameter whose values the operation never reads

    constexpr ParamRule required() const {
        ParamRule p = *this;
        p.mandatory = true;
        return p;
    }
    constexpr ParamRule inSlot(uint8_t s) const {
        ParamRule p = *this;
        p.slot = s;
        return p;
    }
    constexpr ParamRule valueRule(ValueRule r, uint32_t l = 0, uint32_t h = 0) const {
        ParamRule p = *this;
        p.rule = r;
        p.lo = l;
        p.hi = h;
        return p;
    }
    constexpr ParamRule floatRule(ValueRule r, const char *message, uint32_t code = 0) const {
        ParamRule p = *this;
        p.rule = r;
        p.ruleMessage = message;
        p.ruleCode = code;
        return p;
    }
    constexpr ParamRule dimension(uint32_t index, uint32_t expected, const char *message) const {
        ParamRule p = *this;
        p.dims[p.dimCount++] = {index, expected, message};
        return p;
    }
    constexpr ParamRule dimensionWithIndex(uint32_t index, uint32_t expected, const char *message) const {
        ParamRule p = dimension(index, expected, message);
        p.dims[p.dimCount - 1].showIndex = true;
        return p;
    }
    constexpr ParamRule readValuesLater() const {
        ParamRule p = *this;
        p.valuesLater = true;
        return p;
    }
    constexpr ParamRule onlyForCodes(uint32_t mask, const char *message) const {
        ParamRule p = *this;
        p.allowedCodes = mask;
        p.notAllowedMessage = message;
        return p;
    }
    constexpr ParamRule operationCode() const {
        ParamRule p = *this;
        p.isOperationCode = true;
        return p;
    }
    constexpr ParamRule unread() const {
        ParamRule p = *this;
        p.valuesUnread = true;
        return p;
    }
};
constexpr ParamRule scalarParam(const char *name, TypeList accepted) {
    ParamRule p;
    p.name = name;
    p.accepted = accepted;
    return p;
}
constexpr ParamRule tensorParam(const char *name, TypeList accepted, uint32_t rank) {
    ParamRule p;
    p.name = name;
    p.tensor = true;
    p.accepted = accepted;
    p.rank = counts({rank});
    return p;
}
constexpr uint32_t codeMask(std::initializer_list<uint32_t> codes) {
    uint32_t m = 0;
    for (uint32_t c : codes)
        m |= 1u << c;
    return m;
}

struct Run;
using RoutineFn = Status (*)(const Nyra_OpConfig_t *config);
using ComputeFn = bool (*)(Run &run);

// Accepted counts chosen by the op type name; another name fails silently.
struct TypeCounts {
    const char *typeName;
    CountSet accepted;
};

enum class StepKind : uint8_t {
    OpType,         // checkOpType with text
    Section,        // beginSection with text
    Count,          // the current section's count against set
    CountByType,    // the same, the set chosen from typeCounts by the type name
    NoParams,       // a version-1 configuration with any parameter fails
    Tensor,         // the mandatory tensor step on a
    Present,        // the operand line and the null-type refusal on a (its array already tested)
    WarnType,       // warnDatatype(a, types)
    CheckType,      // checkDatatype(a's data type, types)
    RefuseType,     // a's data type in types fails with text (the code)
    RankNotZero,    // a's rank is not 0
    Rank,           // a's rank in set
    SameType,       // checkSameDatatype(a, b)
    SameRank,       // checkSameRank(a, b)
    SameShape,      // checkSameShape(a, b)
    SameShapeOrDyn, // checkSameShapeOrDynamicShape(a, b)
    DenseOrSparse,  // a and b both sparse or both dense
    OutRankMax,     // out[0]'s rank is the larger input rank
    Param,          // the parameter step of param
    Found,          // checkFoundParamCount with the parameters found in this Param section
    SetIndex,       // setIndex(n)
    Routine,        // a shared routine; its non-zero status is the result
    Compute,        // a computation the steps cannot express
};

enum class Guard : uint8_t { Always, TypeIs, TypeIsNot, CodeIn };

struct Step {
    StepKind kind = StepKind::OpType;
    Guard guard = Guard::Always;
    const char *guardText = nullptr;
    uint32_t guardCodes = 0;
    TensorRef a{}, b{};
    CountSet set{};
    TypeList typeList{};
    const char *text = nullptr;
    const ParamRule *param = nullptr;
    const TypeCounts *typeCounts = nullptr;
    uint32_t typeCountsSize = 0;
    int32_t n = 0;
    RoutineFn routine = nullptr;
    ComputeFn compute = nullptr;
};

struct Description {
    const Step *steps = nullptr;
    uint32_t size = 0;
};
template <size_t N> constexpr Description describe(const Step (&steps)[N]) {
    return {steps, static_cast<uint32_t>(N)};
}

// What a run carries from step to step.
struct Run {
    const Nyra_OpConfig_t *config = nullptr;
    // The run's own section: the shared context's may belong to another thread's validation by now.
    const char *section = nullptr;
    uint32_t found = 0;
    bool hasCode = false;
    uint32_t code = 0;
    const Nyra_Param_t *params[kMaxSlots] = {};
    ParamValues values[kMaxSlots];
    // A shape worked out in one section and checked in a later one, with its dimensions that may be dynamic.
    std::vector<uint32_t> expected;
    std::vector<uint8_t> expectedFlags;

    // The tensor a refers to, or null when its array is null or its position beyond the count.
    const Nyra_Tensor_t *tensor(TensorRef ref) const;
};

Status runDescription(const Description &description, const Nyra_OpConfig_t *config);
Status runSteps(const Description &description, Run &run);

// Step makers.
namespace step {
constexpr Step make(StepKind kind) {
    Step s;
    s.kind = kind;
    return s;
}
constexpr Step opType(const char *name) {
    Step s = make(StepKind::OpType);
    s.text = name;
    return s;
}
constexpr Step section(const char *name) {
    Step s = make(StepKind::Section);
    s.text = name;
    return s;
}
constexpr Step count(CountSet set) {
    Step s = make(StepKind::Count);
    s.set = set;
    return s;
}
template <size_t N> constexpr Step countByType(const TypeCounts (&table)[N]) {
    Step s = make(StepKind::CountByType);
    s.typeCounts = table;
    s.typeCountsSize = N;
    return s;
}
constexpr Step noParams() {
    return make(StepKind::NoParams);
}
constexpr Step onTensor(StepKind kind, TensorRef a) {
    Step s = make(kind);
    s.a = a;
    return s;
}
constexpr Step tensor(TensorRef a) {
    return onTensor(StepKind::Tensor, a);
}
constexpr Step present(TensorRef a) {
    return onTensor(StepKind::Present, a);
}
constexpr Step rankNotZero(TensorRef a) {
    return onTensor(StepKind::RankNotZero, a);
}
constexpr Step rank(TensorRef a, CountSet set) {
    Step s = onTensor(StepKind::Rank, a);
    s.set = set;
    return s;
}
constexpr Step warnType(TensorRef a, TypeList list) {
    Step s = onTensor(StepKind::WarnType, a);
    s.typeList = list;
    return s;
}
constexpr Step checkType(TensorRef a, TypeList list) {
    Step s = onTensor(StepKind::CheckType, a);
    s.typeList = list;
    return s;
}
constexpr Step refuseType(TensorRef a, TypeList list, const char *message) {
    Step s = onTensor(StepKind::RefuseType, a);
    s.typeList = list;
    s.text = message;
    return s;
}
constexpr Step pair(StepKind kind, TensorRef a, TensorRef b) {
    Step s = make(kind);
    s.a = a;
    s.b = b;
    return s;
}
constexpr Step sameType(TensorRef a, TensorRef b) {
    return pair(StepKind::SameType, a, b);
}
constexpr Step sameRank(TensorRef a, TensorRef b) {
    return pair(StepKind::SameRank, a, b);
}
constexpr Step sameShape(TensorRef a, TensorRef b) {
    return pair(StepKind::SameShape, a, b);
}
constexpr Step sameShapeOrDynamic(TensorRef a, TensorRef b) {
    return pair(StepKind::SameShapeOrDyn, a, b);
}
constexpr Step denseOrSparse(TensorRef a, TensorRef b) {
    return pair(StepKind::DenseOrSparse, a, b);
}
constexpr Step outRankMax() {
    return make(StepKind::OutRankMax);
}
constexpr Step param(const ParamRule &rules) {
    Step s = make(StepKind::Param);
    s.param = &rules;
    return s;
}
constexpr Step found() {
    return make(StepKind::Found);
}
constexpr Step setIndex(int32_t n) {
    Step s = make(StepKind::SetIndex);
    s.n = n;
    return s;
}
constexpr Step routine(RoutineFn fn) {
    Step s = make(StepKind::Routine);
    s.routine = fn;
    return s;
}
constexpr Step compute(ComputeFn fn) {
    Step s = make(StepKind::Compute);
    s.compute = fn;
    return s;
}
// Guards: the step runs only for the named op type, for every other type, or for the operation codes.
constexpr Step ifType(const char *typeName, Step s) {
    s.guard = Guard::TypeIs;
    s.guardText = typeName;
    return s;
}
constexpr Step unlessType(const char *typeName, Step s) {
    s.guard = Guard::TypeIsNot;
    s.guardText = typeName;
    return s;
}
constexpr Step ifCode(uint32_t mask, Step s) {
    s.guard = Guard::CodeIn;
    s.guardCodes = mask;
    return s;
}
} // namespace step

} // namespace nyra::corevalidation

#endif
