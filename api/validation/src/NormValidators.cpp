// The normalizations: GroupNorm, InstanceNorm, LayerNorm and RmsNorm try the rows of their data input's type
// one by one on their optional inputs, each try leaving its own lines; L2Norm and Lrn have one row per type
// and rules on their parameters' data types; LayerNorm and RmsNorm read their "axes".

#include <algorithm>
#include <cstring>
#include <deque>

#include "log/ApiLog.h"
#include "nyra/validation/NormalizationRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;
using namespace normrules;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kS32 = NYRA_DATATYPE_SFIXED_POINT_32,
                   kU32 = NYRA_DATATYPE_UINT_32, kI32 = NYRA_DATATYPE_INT_32;
constexpr Abandon kNext = Abandon::kNextRow, kNone = Abandon::kNoCombination;

// Programs built at run time live as long as their table.
using Programs = std::deque<std::vector<Step>>;
std::span<const Step> keep(Programs &programs, std::vector<Step> steps) {
    return programs.emplace_back(std::move(steps));
}

// A row over input 0 and output 0 of one type with gamma and beta (inputs 1 and 2) as optional inputs.
Row affineRow(uint32_t data, uint32_t gamma, uint32_t beta, Label label, std::span<const Step> program,
              Abandon onMismatch) {
    Row r{{data}, data, label, program};
    r.optionals = {{in(1), gamma, onMismatch}, {in(2), beta, onMismatch}};
    return r;
}

// The full tensor-kind test, or the static-dimension test alone where a row leaves out the updateable one.
Step kindStep(Operand o, bool updateable) {
    return updateable ? tensorKind(o) : frame::staticOnly(o);
}

// --- GroupNorm ---------------------------------------------------------------------------------------------

std::vector<Step> groupNormProgram(bool floating, bool updateable) {
    std::vector<Step> p;
    if (floating) p.push_back(rankAtMost(in(0), 4));
    for (uint8_t i = 0; i < 3; ++i)
        p.push_back(kindStep(in(i), updateable));
    if (floating) p.push_back(rankAtMost(out(0), 4));
    p.insert(p.end(), {kOutputStage, kindStep(out(0), updateable), kQuantStage, kParamStage});
    return p;
}

struct GroupNormTable {
    Programs programs;
    ValidatorTable table{"GroupNorm", false, rows()};

    std::vector<Row> rows() {
        const auto floating = keep(programs, groupNormProgram(true, true));
        const auto fixed = keep(programs, groupNormProgram(false, true));
        const auto staticOnlyProgram = keep(programs, groupNormProgram(false, false));
        std::vector<Row> rows = {affineRow(kF16, kF16, kF16, Label::kFp16, floating, kNext),
                                 affineRow(kF32, kF32, kF32, Label::kFp16, floating, kNone)};
        // Each gamma type with each beta type, in that order; the last try of a data type's rows ends with the
        // no-combination line.
        const auto group = [&](uint32_t data, Label label, std::vector<uint32_t> gammas, std::vector<uint32_t> betas) {
            for (uint32_t g : gammas)
                for (uint32_t b : betas) {
                    const bool last = g == gammas.back() && b == betas.back();
                    const bool allU16 = data == kU16 && g == kU16 && b == kU16;
                    rows.push_back(
                        affineRow(data, g, b, label, allU16 ? staticOnlyProgram : fixed, last ? kNone : kNext));
                }
        };
        group(kU16, Label::kInt16, {kU8, kS8, kU16, kS16, kF32}, {kU8, kS8, kU16, kS16, kF32, kS32});
        group(kU8, Label::kInt8, {kU8, kS8, kF32}, {kU8, kS8, kF32, kS32});
        return rows;
    }
};

// --- InstanceNorm ------------------------------------------------------------------------------------------

// Below rank 4 input 0's first dimension is 1; a rank-0 input has no dimension to test and passes.
bool firstDimensionOne(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Tensor_t &t = c.v1.inputTensors[0];
    if (t.v1.rank == 4 || t.v1.rank == 0 || t.v1.dimensions == nullptr || t.v1.dimensions[0] == 1) return true;
    logValue(t.v1.dimensions[0], 1);
    return false;
}

constexpr const char *kModeRegion[] = {"mode", "region"};
constexpr std::span<const char *const> kModeRegionNames{kModeRegion};

std::vector<Step> instanceNormProgram(bool quantized, bool updateable) {
    std::vector<Step> p = {rankAtMost(in(0), 4), custom(firstDimensionOne)};
    for (uint8_t i = 0; i < 3; ++i)
        p.push_back(kindStep(in(i), updateable));
    if (quantized) p.push_back(rankAtMost(out(0), 4));
    p.insert(p.end(), {kOutputStage, kindStep(out(0), updateable), kQuantStage, kParamStage});
    if (quantized) p.push_back(custom(valuesZero, {}, 0, 0, {}, &kModeRegionNames));
    return p;
}

struct InstanceNormTable {
    Programs programs;
    ValidatorTable table{"InstanceNorm", false, rows()};

    std::vector<Row> rows() {
        const auto floating = keep(programs, instanceNormProgram(false, true));
        const auto quantized = keep(programs, instanceNormProgram(true, true));
        const auto quantizedStatic = keep(programs, instanceNormProgram(true, false));
        const auto row = [](uint32_t data, uint32_t gamma, uint32_t beta, Label label, std::span<const Step> program,
                            Abandon onMismatch) {
            Row r{{data, gamma}, data, label, program};
            r.optionals = {{in(2), beta, onMismatch}};
            return r;
        };
        return {
            row(kF16, kF16, kF16, Label::kFp16, floating, kNext),
            row(kF32, kF32, kF32, Label::kFp16, floating, kNone),
            row(kU16, kU8, kU8, Label::kInt16, quantized, kNext),
            row(kU16, kU8, kS32, Label::kInt16, quantizedStatic, kNext),
            row(kU16, kU16, kU8, Label::kInt16, quantized, kNext),
            row(kU16, kU16, kS32, Label::kInt16, quantizedStatic, kNone),
            row(kU8, kU8, kU8, Label::kInt8, quantized, kNext),
            row(kU8, kU8, kS32, Label::kInt8, quantized, kNone),
        };
    }
};

// --- L2Norm ------------------------------------------------------------------------------------------------

constexpr ParamType kL2NormParams[] = {{"axis", kU32}, {"axes", kU32}, {"epsilon", kF32}};
constexpr std::span<const ParamType> kL2NormParamList{kL2NormParams};

struct L2NormTable {
    Programs programs;
    ValidatorTable table{"L2Norm", false, rows()};

    std::vector<Row> rows() {
        const auto silent =
            keep(programs, withSteps(kRankFourProgram, {custom(paramTypes, {}, kSilentEnd, 0, {}, &kL2NormParamList)}));
        const auto none =
            keep(programs, withSteps(kRankFourProgram, {custom(paramTypes, {}, kNoneLine, 0, {}, &kL2NormParamList)}));
        return {
            {{kF16}, kF16, Label::kFp16, silent},
            {{kU8}, kU8, Label::kInt8, kRankFourProgram},
            {{kU16}, kU16, Label::kInt16, kRankFourProgram},
            {{kF32}, kF32, Label::kFp16, none},
            {{kS8}, kS8, Label::kInt8, kRankFourProgram},
        };
    }
};

// --- LayerNorm ---------------------------------------------------------------------------------------------

// The "axes" tensor's count and first values, only when its kind, dimensions and raw data hold them.
const Nyra_Param_t *axesTensor(const Nyra_OpConfig_t &c) {
    const Nyra_Param_t *p = findParam(c, "axes");
    if (p == nullptr || p->paramType != NYRA_PARAMTYPE_TENSOR) return nullptr;
    const Nyra_TensorV1_t &t = p->tensorParam.v1;
    return t.rank != 0 && t.dimensions != nullptr ? p : nullptr;
}
bool readAxes(const Nyra_Param_t &p, uint32_t n, uint32_t *values) {
    const Nyra_TensorV1_t &t = p.tensorParam.v1;
    if (t.memType != NYRA_TENSORMEMTYPE_RAW || t.clientBuf.data == nullptr || t.clientBuf.dataSize < 4ull * n)
        return false;
    std::memcpy(values, t.clientBuf.data, 4ull * n);
    return true;
}

// The last axis, or axes 1, 2 and 3 of a rank-4 input in any order.
bool layerNormAxes(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Param_t *p = axesTensor(c);
    if (p == nullptr) {
        logNullMandatory();
        return false;
    }
    const uint32_t count = p->tensorParam.v1.dimensions[0];
    const uint32_t r = c.v1.inputTensors[0].v1.rank;
    uint32_t a[3];
    if (count == 1) {
        if (!readAxes(*p, 1, a)) {
            logNullMandatory();
            return false;
        }
        if (int64_t{a[0]} == int64_t{r} - 1) return true;
        logValue(static_cast<int32_t>(a[0]), static_cast<int32_t>(r - 1));
        return false;
    }
    if (r != 4) {
        logValue(r, 4);
        return false;
    }
    if (count != 3) {
        logValue(static_cast<int32_t>(count), 3);
        return false;
    }
    if (!readAxes(*p, 3, a)) {
        logNullMandatory();
        return false;
    }
    if (a[0] == a[1] || a[0] == a[2] || a[1] == a[2]) {
        apiLog(kApiLogError, " <E> No repeating axis allowed, but got %u %u %u\n", a[0], a[1], a[2]);
        return false;
    }
    for (uint32_t v : a) {
        if (v - 1u > 2u) {
            logRange(static_cast<int32_t>(v), 1, 3);
            return false;
        }
    }
    return true;
}

struct LayerNormRow {
    uint32_t data, gamma, beta;
    Label label;
    bool gate, updateable, gammaOffset, betaOffset;
    Abandon onMismatch;
};

std::vector<Step> layerNormProgram(const LayerNormRow &r, bool affineRanks) {
    std::vector<Step> p = {rankAtMost(in(0), 4), kindStep(in(0), r.updateable)};
    if (affineRanks) p.push_back(custom(rankAtMostPresent, in(1), 4));
    if (r.gate) p.push_back(custom(archGatePresent, in(1), 73));
    p.push_back(kindStep(in(1), r.updateable));
    if (affineRanks) p.push_back(custom(rankAtMostPresent, in(2), 4));
    p.insert(p.end(), {kindStep(in(2), r.updateable), kOutputStage, rankAtMost(out(0), 4),
                       kindStep(out(0), r.updateable), kQuantStage});
    if (r.gammaOffset) p.push_back(symmetricOffset(in(1)));
    if (r.betaOffset) p.push_back(symmetricOffset(in(2)));
    p.insert(p.end(), {kParamStage, custom(layerNormAxes)});
    return p;
}

struct LayerNormTable {
    Programs programs;
    ValidatorTable table{"LayerNorm", false, rows()};

    std::vector<Row> rows() {
        constexpr bool Y = true, N = false;
        const LayerNormRow rowKinds[] = {
            {kF16, kF16, kF16, Label::kFp16, N, Y, N, N, kNext},
            {kU16, kU8, kU8, Label::kInt16, N, Y, N, N, kNext},
            {kU16, kU8, kU16, Label::kInt16, N, Y, N, N, kNext},
            {kU16, kU8, kS16, Label::kInt16, N, Y, N, N, kNext},
            {kU16, kU8, kS32, Label::kInt16, N, N, N, Y, kNext},
            {kU16, kU16, kU8, Label::kInt16, Y, Y, Y, N, kNext},
            {kU16, kU16, kU16, Label::kInt16, Y, N, Y, N, kNext},
            {kU16, kU16, kS16, Label::kInt16, Y, Y, Y, N, kNext},
            {kU16, kU16, kS32, Label::kInt16, Y, Y, Y, Y, kNext},
            {kU16, kS16, kU8, Label::kInt16, Y, Y, N, N, kNext},
            {kU16, kS16, kU16, Label::kInt16, Y, Y, Y, N, kNext},
            {kU16, kS16, kS16, Label::kInt16, Y, Y, Y, N, kNext},
            {kU16, kS16, kS32, Label::kInt16, Y, Y, Y, Y, kNone},
            {kF32, kF32, kF32, Label::kFp16, N, Y, N, N, kNone},
            {kU8, kU8, kU8, Label::kInt8, N, Y, N, N, kNext},
            {kU8, kU8, kS32, Label::kInt8, N, Y, N, Y, Abandon::kSilent},
            {kS8, kS8, kS32, Label::kInt8, N, Y, N, Y, kNone},
        };
        std::vector<Row> rows;
        for (size_t i = 0; i < std::size(rowKinds); ++i) {
            const LayerNormRow &r = rowKinds[i];
            // The last row leaves gamma and beta without a rank limit.
            const auto program = keep(programs, layerNormProgram(r, i + 1 != std::size(rowKinds)));
            rows.push_back(affineRow(r.data, r.gamma, r.beta, r.label, program, r.onMismatch));
        }
        return rows;
    }
};

// --- Lrn ---------------------------------------------------------------------------------------------------

// Dimensions 1 and 2 of the input bound the within-channel window: their product (in 64 bits, printed
// saturated) at most 1024. An input without those dimensions is refused with its rank.
bool spatialLimit(const Nyra_Tensor_t &input) {
    if (input.v1.rank < 3 || input.v1.dimensions == nullptr) {
        logRank(input.v1.rank);
        return false;
    }
    const uint64_t product = uint64_t{input.v1.dimensions[1]} * input.v1.dimensions[2];
    if (product <= 1024) return true;
    logRank(static_cast<uint32_t>(std::min<uint64_t>(product, 0xFFFFFFFFu)));
    return false;
}

// "radius" is mandatory; "region", when it holds a non-zero value, limits the window even after a data type
// mismatch, which then ends the row.
bool lrnParams(const Nyra_OpConfig_t &c, const Step &s) {
    if (c.v1.numOfParams == 0 || c.v1.params == nullptr) {
        logNullMandatory();
        return false;
    }
    bool mismatch = false;
    for (const char *name : {"alpha", "beta", "bias"}) {
        const Nyra_Param_t *p = findParam(c, name);
        mismatch = mismatch || (p != nullptr && !paramTypeAgrees(*p, kF32));
    }
    const Nyra_Param_t *radius = findParam(c, "radius");
    if (radius == nullptr) {
        logNullMandatory();
        return false;
    }
    mismatch = mismatch || !paramTypeAgrees(*radius, kI32);
    if (const Nyra_Param_t *region = findParam(c, "region")) {
        mismatch = mismatch || !paramTypeAgrees(*region, kU32);
        int32_t value = 0;
        if (paramIntValue(*region, value) && value != 0 && !spatialLimit(c.v1.inputTensors[0])) return false;
    }
    return !mismatch || rejectRow(s.a);
}

struct LrnTable {
    Programs programs;
    ValidatorTable table{"Lrn", false, rows()};

    std::vector<Row> rows() {
        const auto silent = keep(programs, withSteps(kRankFourProgram, {custom(lrnParams, {}, kSilentEnd)}));
        const auto none = keep(programs, withSteps(kRankFourProgram, {custom(lrnParams, {}, kNoneLine)}));
        return {
            {{kF16}, kF16, Label::kFp16, silent},
            {{kU8}, kU8, Label::kInt8, kRankFourProgram},
            {{kF32}, kF32, Label::kFp16, none},
        };
    }
};

// --- RmsNorm -----------------------------------------------------------------------------------------------

// "axes" names the last axis alone.
bool rmsNormAxes(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Param_t *p = axesTensor(c);
    if (p == nullptr) {
        logNullMandatory();
        return false;
    }
    const uint32_t count = p->tensorParam.v1.dimensions[0];
    if (count != 1) {
        logValue(static_cast<int32_t>(count), 1);
        return false;
    }
    uint32_t a = 0;
    if (!readAxes(*p, 1, &a)) {
        logNullMandatory();
        return false;
    }
    const uint32_t last = c.v1.inputTensors[0].v1.rank - 1;
    if (int64_t{a} == int64_t{c.v1.inputTensors[0].v1.rank} - 1) return true;
    logValue(static_cast<int32_t>(a), static_cast<int32_t>(last));
    return false;
}

enum class RmsKind : uint8_t { kFloat, kQuantized, kDynamic };

constexpr uint32_t kSecondToLast[] = {2};

std::vector<Step> rmsNormProgram(RmsKind kind, uint32_t gamma, uint32_t beta, bool gammaUpdateable) {
    std::vector<Step> p;
    switch (kind) {
    case RmsKind::kFloat:
        p = {rankAtMost(in(0), 4), tensorKind(in(0)),     tensorKind(in(1)), tensorKind(in(2)),
             kOutputStage,         rankAtMost(out(0), 4), tensorKind(out(0))};
        break;
    case RmsKind::kQuantized:
        p = {rankAtMost(in(0), 4), frame::staticOnly(in(0))};
        if (gamma == kS16) p.push_back(custom(offsetWordSymmetric, in(1)));
        p.push_back(tensorKind(in(1)));
        if (beta == kS32) p.push_back(custom(offsetWordSymmetric, in(2)));
        p.insert(p.end(), {frame::staticOnly(in(2)), kOutputStage, rankAtMost(out(0), 4), frame::staticOnly(out(0))});
        break;
    case RmsKind::kDynamic:
        p = {dynamicAxes(in(0), kSecondToLast), rankAtMost(in(0), 4)};
        if (gammaUpdateable) p.push_back(frame::updateableOnly(in(1)));
        p.insert(p.end(),
                 {frame::staticOnly(in(1)), custom(offsetWordSymmetric, in(2)), frame::staticOnly(in(2)),
                  dynamicAxes(out(0), kSecondToLast), dynamicMatch(in(0)), kOutputStage, rankAtMost(out(0), 4)});
        break;
    }
    p.insert(p.end(), {kQuantStage, kParamStage, custom(rmsNormAxes)});
    return p;
}

struct RmsNormTable {
    Programs programs;
    ValidatorTable table{"RmsNorm", false, rows()};

    std::vector<Row> rows() {
        constexpr RmsKind F = RmsKind::kFloat, Q = RmsKind::kQuantized, D = RmsKind::kDynamic;
        struct RowKind {
            uint32_t data, gamma, beta;
            Label label;
            RmsKind kind;
            Abandon onMismatch;
        };
        const RowKind rowKinds[] = {
            {kF16, kF16, kF16, Label::kFp16, F, kNext},  {kF32, kF32, kF32, Label::kFp16, F, kNone},
            {kS16, kS16, kU8, Label::kInt16, Q, kNext},  {kS16, kS16, kS32, Label::kInt16, Q, kNext},
            {kS16, kU8, kU8, Label::kInt16, Q, kNext},   {kS16, kU8, kS32, Label::kInt16, D, kNext},
            {kU16, kU16, kU16, Label::kInt16, Q, kNext}, {kU16, kU16, kS16, Label::kInt16, Q, kNext},
            {kU16, kU16, kU8, Label::kInt16, Q, kNext},  {kU16, kU16, kS32, Label::kInt16, D, kNext},
            {kU16, kS16, kU16, Label::kInt16, Q, kNext}, {kU16, kS16, kS16, Label::kInt16, Q, kNext},
            {kU16, kS16, kU8, Label::kInt16, Q, kNext},  {kU16, kS16, kS32, Label::kInt16, Q, kNext},
            {kU16, kU8, kU16, Label::kInt16, Q, kNext},  {kU16, kU8, kS16, Label::kInt16, Q, kNext},
            {kU16, kU8, kU8, Label::kInt16, Q, kNext},   {kU16, kU8, kS32, Label::kInt16, D, kNone},
            {kU8, kU8, kU8, Label::kInt8, Q, kNext},     {kU8, kU8, kS32, Label::kInt8, Q, kNone},
        };
        std::vector<Row> rows;
        for (size_t i = 0; i < std::size(rowKinds); ++i) {
            const RowKind &s = rowKinds[i];
            // Of the dynamic rows only the one with a 16-bit unsigned gamma tests its updateable kind.
            const auto program = keep(programs, rmsNormProgram(s.kind, s.gamma, s.beta, i == 9));
            rows.push_back(affineRow(s.data, s.gamma, s.beta, s.label, program, s.onMismatch));
        }
        return rows;
    }
};

} // namespace

Status validateGroupNorm(const Nyra_OpConfig_t *config) {
    static const GroupNormTable t;
    return t.table.validate(config);
}

Status validateInstanceNorm(const Nyra_OpConfig_t *config) {
    static const InstanceNormTable t;
    return t.table.validate(config);
}

Status validateL2Norm(const Nyra_OpConfig_t *config) {
    static const L2NormTable t;
    return t.table.validate(config);
}

Status validateLayerNorm(const Nyra_OpConfig_t *config) {
    static const LayerNormTable t;
    return t.table.validate(config);
}

Status validateLrn(const Nyra_OpConfig_t *config) {
    static const LrnTable t;
    return t.table.validate(config);
}

Status validateRmsNorm(const Nyra_OpConfig_t *config) {
    static const RmsNormTable t;
    return t.table.validate(config);
}

} // namespace nyra::validation
