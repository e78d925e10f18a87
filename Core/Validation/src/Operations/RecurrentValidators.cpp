#include "NormalizationCommon.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace normalization;

constexpr TypeList kF32 = types({NYRA_DATATYPE_FLOAT_32});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr uint8_t kTimeMajorSlot = 1;

bool failDimension(const char *message, uint32_t first, uint32_t second) {
    validationLog(kLevelError, message, first, second);
    return false;
}

// "time_major" absent counts as true.
bool timeMajor(const Run &run) {
    const Nyra_Param_t *p = run.params[kTimeMajorSlot];
    return p == nullptr || p->scalarParam.bool8Value != 0;
}

// --- Lstm --------------------------------------------------------------------------------------------------

enum class Size : uint8_t { None, Input, Units, Batch, Output };
struct LstmSizes {
    uint32_t input = 0, units = 0, batch = 0, output = 0;
    uint32_t of(Size s) const {
        switch (s) {
        case Size::Input:
            return input;
        case Size::Units:
            return units;
        case Size::Batch:
            return batch;
        case Size::Output:
            return output;
        case Size::None:
            break;
        }
        return 0;
    }
};

// One operand's rule: its rank, then either the same shape as another operand of its array or its
// dimensions against the sizes (each with its message: dimension found first, size second).
struct LstmShape {
    uint8_t rank = 0;
    int8_t sameAs = -1;
    bool ownIdFirst = false;
    Size dims[2] = {Size::None, Size::None};
    const char *messages[2] = {nullptr, nullptr};
};
constexpr LstmShape sized(uint8_t rank, Size d0, const char *m0, Size d1 = Size::None, const char *m1 = nullptr) {
    LstmShape s;
    s.rank = rank;
    s.dims[0] = d0;
    s.dims[1] = d1;
    s.messages[0] = m0;
    s.messages[1] = m1;
    return s;
}
constexpr LstmShape same(uint8_t rank, int8_t as, bool ownIdFirst = false) {
    LstmShape s;
    s.rank = rank;
    s.sameAs = as;
    s.ownIdFirst = ownIdFirst;
    return s;
}

constexpr LstmShape kLstmInputs[25] = {
    {},
    sized(2, Size::None, nullptr, Size::Input, msg::kLstmIn1Dim1),
    same(2, 1),
    same(2, 2),
    sized(2, Size::Units, msg::kLstmIn4Dim0),
    same(2, 4),
    same(2, 5),
    sized(1, Size::Units, msg::kLstmIn7Dim0),
    same(1, 7),
    same(1, 8),
    sized(2, Size::Batch, msg::kLstmIn10Dim0, Size::Output, msg::kLstmIn10Dim1),
    sized(2, Size::Batch, msg::kLstmIn11Dim0, Size::Units, msg::kLstmIn11Dim1),
    same(1, 7),
    same(1, 7),
    same(1, 7),
    same(1, 7),
    same(2, 3),
    same(2, 6, true),
    same(1, 7),
    same(1, 7),
    same(1, 7),
    same(1, 7),
    sized(2, Size::Output, msg::kLstmIn22Dim0, Size::Units, msg::kLstmIn22Dim1),
    sized(1, Size::Output, msg::kLstmIn23Dim0),
    {},
};
constexpr uint32_t kLstmMandatoryInputs = 10;

constexpr LstmShape kLstmOutputs[8] = {
    {},
    sized(2, Size::Batch, msg::kLstmOut1Dim0, Size::Units, msg::kLstmOut1Dim1),
    sized(2, Size::Batch, msg::kLstmOut2Dim0, Size::Output, msg::kLstmOut2Dim1),
    same(2, 1),
    same(2, 1),
    same(2, 1),
    same(2, 2),
    same(2, 2),
};
constexpr uint32_t kLstmMandatoryOutputs = 3;

bool lstmShape(const Run &run, TensorArray array, const LstmShape &rule, const Nyra_Tensor_t &t,
               const LstmSizes &sizes) {
    if (!checkRank(t, counts({rule.rank}))) return false;
    if (rule.sameAs >= 0) {
        const Nyra_Tensor_t &other = *run.tensor({array, static_cast<uint8_t>(rule.sameAs)});
        return rule.ownIdFirst ? checkSameShape(t, other) : checkSameShape(other, t);
    }
    for (uint32_t i = 0; i < 2; ++i) {
        if (rule.dims[i] == Size::None) continue;
        const uint32_t want = sizes.of(rule.dims[i]);
        if (dimensionAt(t, i) != want) return failDimension(rule.messages[i], dimensionAt(t, i), want);
    }
    return true;
}

// input_size and batch_size come from input 0, num_units from input 1, output_size from input 4.
LstmSizes lstmSizes(const Run &run) {
    const Nyra_Tensor_t &in0 = *run.tensor(in(0));
    LstmSizes s;
    const uint32_t r = body(in0).rank;
    s.input = dimensionAt(in0, r - 1);
    s.batch = r == 3 && timeMajor(run) ? dimensionAt(in0, 1) : dimensionAt(in0, 0);
    return s;
}

bool lstmInputs(Run &run) {
    LstmSizes sizes = lstmSizes(run);
    const uint32_t n = inputCount(run.config);
    for (uint8_t pos = 1; pos < 25; ++pos) {
        const Nyra_Tensor_t *t = nullptr;
        if (pos < kLstmMandatoryInputs) {
            nextOperand();
            if (!checkMandatoryTensor(inputArray(run.config), n, pos)) return false;
            t = run.tensor(in(pos));
        } else {
            t = examinedOptional(run, pos);
            if (t == nullptr) continue;
            if (!examine(*t)) return false;
        }
        if (pos == 24) {
            if (!checkRank(*t, counts({0}))) return false;
            if (!checkDatatype(static_cast<uint32_t>(body(*t).dataType), kBool)) return false;
            continue;
        }
        if (!lstmShape(run, TensorArray::Input, kLstmInputs[pos], *t, sizes)) return false;
        if (pos == 1) sizes.units = dimensionAt(*t, 0);
        if (pos == 4) sizes.output = dimensionAt(*t, 1);
    }
    run.expected = {sizes.input, sizes.units, sizes.batch, sizes.output};
    return true;
}

// Output 0 follows input 0's layout: of rank 3, its first two dimensions and output_size; of rank 2,
// [batch_size, output_size]. A rank other than input 0's has no such rule and is refused.
bool lstmOutput0(const Run &run, const Nyra_Tensor_t &o, const LstmSizes &sizes) {
    const Nyra_Tensor_t &in0 = *run.tensor(in(0));
    if (!checkRank(o, counts({2, 3})) || !checkRank(o, counts({body(in0).rank}))) return false;
    if (body(in0).rank == 3) {
        if (dimensionAt(o, 0) != dimensionAt(in0, 0))
            return failDimension(msg::kLstmInOut0Dim0, dimensionAt(in0, 0), dimensionAt(o, 0));
        if (dimensionAt(o, 1) != dimensionAt(in0, 1))
            return failDimension(msg::kLstmInOut0Dim1, dimensionAt(in0, 1), dimensionAt(o, 1));
        if (dimensionAt(o, 2) != sizes.output)
            return failDimension(msg::kLstmOut0Dim2, dimensionAt(o, 2), sizes.output);
        return true;
    }
    if (dimensionAt(o, 0) != sizes.batch) return failDimension(msg::kLstmOut0Dim0, dimensionAt(o, 0), sizes.batch);
    if (dimensionAt(o, 1) != sizes.output) return failDimension(msg::kLstmOut0Dim1, dimensionAt(o, 1), sizes.output);
    return true;
}

bool lstmOutputs(Run &run) {
    LstmSizes sizes;
    sizes.input = run.expected[0];
    sizes.units = run.expected[1];
    sizes.batch = run.expected[2];
    sizes.output = run.expected[3];
    const uint32_t n = outputCount(run.config);
    for (uint8_t pos = 0; pos < 8; ++pos) {
        const Nyra_Tensor_t *t = nullptr;
        if (pos < kLstmMandatoryOutputs) {
            nextOperand();
            if (!checkMandatoryTensor(outputArray(run.config), n, pos)) return false;
            t = run.tensor(out(pos));
        } else {
            t = examinedOptionalOutput(run, pos);
            if (t == nullptr) continue;
            if (!examine(*t)) return false;
        }
        const bool ok =
            pos == 0 ? lstmOutput0(run, *t, sizes) : lstmShape(run, TensorArray::Output, kLstmOutputs[pos], *t, sizes);
        if (!ok) return false;
    }
    return true;
}

// Of any data type; only its kind is tested.
bool hiddenStateOffset(Run &run) {
    const Nyra_Param_t *p = findParamByName("hidden_state_offset", *run.config);
    if (p == nullptr) return true;
    beginParam(*p);
    if (p->paramType != NYRA_PARAMTYPE_SCALAR) {
        validationLog(kLevelError, msg::kParamNotScalar, orNull(p->name), static_cast<uint32_t>(p->paramType));
        return false;
    }
    ++run.found;
    return true;
}

constexpr ParamRule kDirection = scalarParam("direction", kU32).valueRule(ValueRule::InRange, 0, 1);
constexpr ParamRule kCellClip = scalarParam("cell_clip_threshold", kF32);
constexpr ParamRule kOutputClip = scalarParam("output_clip_threshold", kF32);
constexpr ParamRule kInputGate = scalarParam("input_gate_qscale", kF32);
constexpr ParamRule kForgetGate = scalarParam("forget_gate_qscale", kF32);
constexpr ParamRule kCellGate = scalarParam("cell_gate_qscale", kF32);
constexpr ParamRule kOutputGate = scalarParam("output_gate_qscale", kF32);
constexpr ParamRule kHiddenScale = scalarParam("hidden_state_qscale", kF32);
constexpr ParamRule kTimeMajor = scalarParam("time_major", kBool).inSlot(kTimeMajorSlot);

constexpr Step kLstm[] = {
    opType("Lstm"),
    section(kSectionParam),
    count(countRange(0, 10)),
    param(kDirection),
    param(kCellClip),
    param(kOutputClip),
    param(kInputGate),
    param(kForgetGate),
    param(kCellGate),
    param(kOutputGate),
    compute(hiddenStateOffset),
    param(kHiddenScale),
    param(kTimeMajor),
    found(),
    section(kSectionInput),
    count(countRange(10, 25)),
    tensor(in(0)),
    rank(in(0), counts({2, 3})),
    compute(lstmInputs),
    section(kSectionOutput),
    count(countRange(3, 8)),
    compute(lstmOutputs),
};

// --- Gru ---------------------------------------------------------------------------------------------------

// H is input 1's dimension 0; I input 0's dimension 2 (kept in run.expected as {H, B}).
uint32_t gruHidden(const Run &run) {
    return dimensionAt(*run.tensor(in(1)), 0);
}

bool gruInput1(Run &run) {
    const Nyra_Tensor_t &t = *run.tensor(in(1));
    const uint32_t i = dimensionAt(*run.tensor(in(0)), 2);
    return dimensionAt(t, 1) == i || failDimension(msg::kGruIn1Dim1, i, dimensionAt(t, 1));
}

bool gruInput4(Run &run) {
    const Nyra_Tensor_t &t = *run.tensor(in(4));
    const uint32_t h = gruHidden(run);
    if (dimensionAt(t, 0) != h) return failDimension(msg::kGruIn4Dim0, h, dimensionAt(t, 0));
    return dimensionAt(t, 1) == h || failDimension(msg::kGruIn4Dim1, h, dimensionAt(t, 1));
}

constexpr const char *kGruBiasMessages[6] = {msg::kGruIn7Dim0,  msg::kGruIn8Dim0,  msg::kGruIn9Dim0,
                                             msg::kGruIn10Dim0, msg::kGruIn11Dim0, msg::kGruIn12Dim0};

bool gruOptionalInputs(Run &run) {
    const uint32_t h = gruHidden(run);
    for (uint8_t pos = 7; pos <= 12; ++pos) {
        const Nyra_Tensor_t *t = examinedOptional(run, pos);
        if (t == nullptr) continue;
        if (!examine(*t) || !checkRank(*t, counts({1}))) return false;
        if (dimensionAt(*t, 0) != h) return failDimension(kGruBiasMessages[pos - 7], h, dimensionAt(*t, 0));
    }
    if (const Nyra_Tensor_t *t = examinedOptional(run, 13)) {
        if (!examine(*t) || !checkRank(*t, counts({3}))) return false;
        if (dimensionAt(*t, 0) != 1) {
            validationLog(kLevelError, msg::kGruIn13Dim0, dimensionAt(*t, 0));
            return false;
        }
        if (dimensionAt(*t, 2) != h) return failDimension(msg::kGruIn13Dim2, h, dimensionAt(*t, 2));
    }
    if (const Nyra_Tensor_t *t = examinedOptional(run, 14)) {
        if (!examine(*t) || !checkRank(*t, counts({0}))) return false;
        if (!checkDatatype(static_cast<uint32_t>(body(*t).dataType), kBool)) return false;
    }
    return true;
}

// The batch size by "time_major", then input 13's batch dimension (still in the Param section).
bool gruBatch(Run &run) {
    const Nyra_Tensor_t &in0 = *run.tensor(in(0));
    const uint32_t b = timeMajor(run) ? dimensionAt(in0, 1) : dimensionAt(in0, 0);
    run.expected = {gruHidden(run), b};
    const Nyra_Tensor_t *t = examinedOptional(run, 13);
    if (t == nullptr || dimensionAt(*t, 1) == b) return true;
    return failDimension(msg::kGruIn13Dim1, b, dimensionAt(*t, 1));
}

bool gruOutput0(Run &run) {
    const Nyra_Tensor_t &in0 = *run.tensor(in(0));
    const Nyra_Tensor_t &o = *run.tensor(out(0));
    if (dimensionAt(o, 0) != dimensionAt(in0, 0))
        return failDimension(msg::kGruOut0Dim0, dimensionAt(in0, 0), dimensionAt(o, 0));
    if (dimensionAt(o, 1) != dimensionAt(in0, 1))
        return failDimension(msg::kGruOut0Dim1, dimensionAt(in0, 1), dimensionAt(o, 1));
    const uint32_t h = run.expected[0];
    return dimensionAt(o, 2) == h || failDimension(msg::kGruOut0Dim2, h, dimensionAt(o, 2));
}

bool gruOutput1(Run &run) {
    const Nyra_Tensor_t &o = *run.tensor(out(1));
    if (dimensionAt(o, 0) != 1) {
        validationLog(kLevelError, msg::kGruOut1Dim0, dimensionAt(o, 0));
        return false;
    }
    const uint32_t h = run.expected[0], b = run.expected[1];
    if (dimensionAt(o, 1) != b) return failDimension(msg::kGruOut1Dim1, b, dimensionAt(o, 1));
    return dimensionAt(o, 2) == h || failDimension(msg::kGruOut1Dim2, h, dimensionAt(o, 2));
}

constexpr ParamRule kLinearBeforeReset = scalarParam("linear_before_reset", kU32);

constexpr Step kGru[] = {
    opType("Gru"),
    section(kSectionInput),
    count(countRange(7, 15)),
    tensor(in(0)),
    rank(in(0), counts({3})),
    tensor(in(1)),
    rank(in(1), counts({2})),
    compute(gruInput1),
    tensor(in(2)),
    rank(in(2), counts({2})),
    sameShape(in(1), in(2)),
    tensor(in(3)),
    rank(in(3), counts({2})),
    sameShape(in(1), in(3)),
    tensor(in(4)),
    rank(in(4), counts({2})),
    compute(gruInput4),
    tensor(in(5)),
    rank(in(5), counts({2})),
    sameShape(in(4), in(5)),
    tensor(in(6)),
    rank(in(6), counts({2})),
    sameShape(in(4), in(6)),
    compute(gruOptionalInputs),
    section(kSectionParam),
    count(countRange(0, 3)),
    param(kDirection),
    param(kLinearBeforeReset),
    param(kTimeMajor),
    found(),
    compute(gruBatch),
    section(kSectionOutput),
    count(counts({2})),
    tensor(out(0)),
    rank(out(0), counts({3})),
    compute(gruOutput0),
    tensor(out(1)),
    rank(out(1), counts({3})),
    compute(gruOutput1),
};

} // namespace

namespace ops {
const Description Gru = describe(kGru);
const Description Lstm = describe(kLstm);
} // namespace ops

} // namespace nyra::corevalidation
