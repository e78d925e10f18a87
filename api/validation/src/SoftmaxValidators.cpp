// Softmax and LogSoftmax: one row per data type pair and an "axis" that must be the last one.

#include "nyra/validation/NormalizationRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;
using namespace normrules;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16;

// The "axis" word against input 0's rank minus 1, both as signed 32-bit numbers (types it does not read give
// 0, and so does a tensor parameter).
bool axisIsLast(const Nyra_OpConfig_t &c, const Nyra_Param_t &axis) {
    // The parameter's word is compared as it stands: with rank 4 the last axis is 3, so an "axis"
    // of 3 passes, while -1 is not counted from the end and is refused.
    const int32_t value = static_cast<int32_t>(paramScalarWord(axis));
    const int32_t last = static_cast<int32_t>(c.v1.inputTensors[0].v1.rank - 1u);
    if (value == last) return true;
    logValue(value, last);
    return false;
}

// --- Softmax -----------------------------------------------------------------------------------------------

bool softmaxAxis(const Nyra_OpConfig_t &c, const Step &) {
    // An absent "axis" passes here, unlike in logSoftmaxParams, which refuses it.
    const Nyra_Param_t *axis = findParam(c, "axis");
    return axis == nullptr || axisIsLast(c, axis[0]);
}

// Positions count from the end, 1 being the last axis: at rank 4 these are axes 1, 2 and 3, and
// only axis 0 must stay static.
constexpr uint32_t kLastThree[] = {3, 2, 1};
constexpr uint32_t kLastTwo[] = {2, 1};

// Without dynamic positions tensorKind covers both the updateable and the static test, and the
// flag has no effect. With them dynamicAxes replaces the static test, and the flag decides whether
// the updateable test is put back as a step of its own.
std::vector<Step> softmaxProgram(std::span<const uint32_t> dynamic, bool updateable) {
    std::vector<Step> p;
    if (dynamic.empty()) {
        p = {rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5), tensorKind(out(0))};
    } else {
        p = {dynamicAxes(in(0), dynamic), rankAtMost(in(0), 5)};
        if (updateable) p.push_back(frame::updateableOnly(in(0)));
        p.insert(p.end(), {dynamicAxes(out(0), dynamic), kOutputStage, rankAtMost(out(0), 5)});
        if (updateable) p.push_back(frame::updateableOnly(out(0)));
    }
    p.insert(p.end(), {kQuantStage, kParamStage, custom(softmaxAxis)});
    return p;
}

// The rows only view the steps, so the vectors must be declared before the table, which is
// initialized after them, and must stay unchanged while it is in use.
struct SoftmaxTable {
    std::vector<Step> standard = softmaxProgram({}, true);
    std::vector<Step> lastThree = softmaxProgram(kLastThree, false);
    std::vector<Step> lastTwo = softmaxProgram(kLastTwo, true);
    // Rows sharing an input type differ in their output type, so at most one opens. The pair also
    // picks the program: UFIXED_POINT_16 uses lastThree when the output keeps the type, lastTwo
    // when it is FLOAT_32.
    ValidatorTable table{"Softmax",
                         false,
                         {
                             {{kS8}, kS8, Label::kInt8, standard},
                             {{kU16}, kU16, Label::kInt16, lastThree},
                             {{kF16}, kF16, Label::kFp16, standard},
                             {{kS16}, kS16, Label::kInt16, lastTwo},
                             {{kF32}, kF32, Label::kFp16, standard},
                             {{kU8}, kU8, Label::kInt8, standard},
                             {{kS8}, kF32, Label::kInt8, standard},
                             {{kU16}, kF32, Label::kInt16, lastTwo},
                             {{kS16}, kF32, Label::kInt16, lastTwo},
                             {{kU8}, kF32, Label::kInt8, standard},
                         }};
};

// --- LogSoftmax --------------------------------------------------------------------------------------------

// "axis" is mandatory and the last one; "beta" must be FLOAT_32, or the row ends as step.a says.
bool logSoftmaxParams(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Param_t *axis = findParam(c, "axis");
    if (axis == nullptr) {
        logNullMandatory();
        return false;
    }
    if (!axisIsLast(c, *axis)) return false;
    // "beta" is looked at only once "axis" has passed; leaving it out is accepted.
    const Nyra_Param_t *beta = findParam(c, "beta");
    return beta == nullptr || paramTypeAgrees(*beta, kF32) || rejectRow(s.a);
}

// Both programs run the same checks and differ only in the word handed to logSoftmaxParams, so a
// wrongly typed "beta" ends the FLOAT_16 row differently from the other three. The vectors come
// first for the same reason as in SoftmaxTable.
struct LogSoftmaxTable {
    std::vector<Step> silent = withSteps(kRankFourProgram, {custom(logSoftmaxParams, {}, kSilentEnd)});
    std::vector<Step> none = withSteps(kRankFourProgram, {custom(logSoftmaxParams, {}, kNoneLine)});
    ValidatorTable table{"LogSoftmax",
                         false,
                         {
                             {{kF16}, kF16, Label::kFp16, silent},
                             {{kU16}, kU16, Label::kInt16, none},
                             {{kU8}, kU8, Label::kInt8, none},
                             {{kF32}, kF32, Label::kFp16, none},
                         }};
};

} // namespace

Status validateSoftmax(const Nyra_OpConfig_t *config) {
    // Built once, on the first call, and never moved afterwards, which keeps the rows' views of
    // the vectors valid.
    static const SoftmaxTable t;
    return t.table.validate(config);
}

Status validateLogSoftmax(const Nyra_OpConfig_t *config) {
    static const LogSoftmaxTable t;
    return t.table.validate(config);
}

} // namespace nyra::validation
