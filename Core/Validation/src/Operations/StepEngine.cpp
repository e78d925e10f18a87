/*
 * Interprets the step tables that describe an operation's checks. `runDescription` starts a fresh
 * `Run`, and `runSteps` takes the steps in table order, skips those whose guard does not hold and
 * ends at the first status other than `kValid`. Steps pass results on through the `Run`: a section
 * step names what later count steps measure, and a parameter step stores its pointer, its values
 * and possibly the operation code for guards and compute steps further down. A table must
 * therefore list each step after the ones it relies on.
 */
#include "nyra/corevalidation/StepEngine.h"

#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

const Nyra_Tensor_t *Run::tensor(TensorRef ref) const {
    const bool input = ref.array == TensorArray::Input;
    const Nyra_Tensor_t *array = input ? inputArray(config) : outputArray(config);
    const uint32_t n = input ? inputCount(config) : outputCount(config);
    // A position the count does not cover gives null, just as a null array does, so callers have a
    // single missing case to handle.
    if (array == nullptr || ref.pos >= n) return nullptr;
    return &array[ref.pos];
}

namespace {

bool guardHolds(const Step &s, const Run &run) {
    switch (s.guard) {
    case Guard::Always:
        return true;
    case Guard::TypeIs:
        return sameText(configTypeName(run.config), s.guardText);
    case Guard::TypeIsNot:
        return !sameText(configTypeName(run.config), s.guardText);
    case Guard::CodeIn:
        // The mask has one bit per code: a mask of 5 holds for codes 0 and 2. The bound on the
        // code comes before the shift, since shifting by the operand's width or more is undefined.
        // `runParam` sets the code, so a step with this guard belongs after the parameter step
        // that reads it.
        return run.hasCode && run.code < 32 && ((s.guardCodes >> run.code) & 1u) != 0;
    }
    return false;
}

uint32_t sectionCount(const Nyra_OpConfig_t *config, const char *section) {
    if (sameText(section, kSectionInput)) return inputCount(config);
    if (sameText(section, kSectionOutput)) return outputCount(config);
    // Any name other than input or output counts as the parameter section.
    return paramCount(config);
}

// Called after `checkScalarKindAndType`, so the kind and data type are settled before a value
// field is read.
bool checkScalarValue(const ParamRule &expect, const Nyra_Param_t &p, Run &run) {
    const Nyra_Scalar_t &scalar = p.scalarParam;
    switch (expect.rule) {
    case ValueRule::None:
    // This rule concerns tensor elements and is applied in `checkTensorValues`; a scalar passes it
    // untouched.
    case ValueRule::EachNonZero:
        return true;
    case ValueRule::BelowInputRank: {
        const Nyra_Tensor_t *t = run.tensor(in(0));
        // For an input of rank 4 the values 0 to 3 pass. A missing input tensor is reported as a
        // bad value, because there is no rank to hold it against.
        if (t != nullptr && scalar.uint32Value < body(*t).rank) return true;
        return failValue(static_cast<int32_t>(scalar.uint32Value));
    }
    case ValueRule::InRange:
        // Both ends belong to the range.
        if (scalar.uint32Value >= expect.lo && scalar.uint32Value <= expect.hi) return true;
        return failValue(static_cast<int32_t>(scalar.uint32Value));
    case ValueRule::PositiveFloatWhenCode:
        // Under any other operation code the value is not examined at all; under the matching one
        // the test is the same as for `PositiveFloat`.
        if (!run.hasCode || run.code != expect.ruleCode) return true;
        [[fallthrough]];
    case ValueRule::PositiveFloat:
        // Zero fails, and so does NaN, since every ordered comparison with NaN is false.
        if (scalar.floatValue > 0.0f) return true;
        validationLog(kLevelError, expect.ruleMessage, static_cast<double>(scalar.floatValue));
        return false;
    }
    return true;
}

bool checkTensorValues(const ParamRule &expect, const Nyra_Param_t &p, Run &run) {
    const Nyra_Tensor_t &t = p.tensorParam;
    if (!checkDatatype(static_cast<uint32_t>(body(t).dataType), expect.accepted)) return false;
    if (!checkRank(t, expect.rank)) return false;
    for (uint32_t i = 0; i < expect.dimCount; ++i) {
        const DimensionRule &d = expect.dims[i];
        // A dimension the tensor does not have counts as 0, which keeps the read within the rank
        // and fails the rule unless 0 is what it expects.
        const uint32_t found = d.index < body(t).rank ? dimensionAt(t, d.index) : 0;
        if (found != d.expected) {
            if (d.showIndex) {
                validationLog(kLevelError, d.message, d.index, found);
            } else {
                validationLog(kLevelError, d.message, found);
            }
            return false;
        }
    }
    // In both of these cases the slot in `run.values` is left unfilled, so a later step that wants
    // the values has to read them itself.
    if (expect.valuesLater) return true;
    if (expect.valuesUnread) return true;
    ParamValues &values = run.values[expect.slot];
    // A tensor without raw data and one whose buffer is too small for its dimensions are both
    // reported as missing.
    if (!ParamValues::read(t, values)) return failMissing();
    if (expect.rule == ValueRule::EachNonZero) {
        for (uint64_t i = 0; i < values.count(); ++i)
            if (values.u32(i) == 0) return failValue(0);
    }
    return true;
}

bool runParam(const ParamRule &expect, Run &run) {
    // The record is passed by value, but the returned pointer leads into the parameter array that
    // the copy shares with the original, so it stays valid after the call.
    const Nyra_Param_t *p = findParamByName(expect.name, *run.config);
    if (p == nullptr) {
        // An absent optional parameter leaves its slot and the found count as they were, so later
        // steps must allow for an unset slot.
        if (!expect.mandatory) return true;
        // `beginParam` has not run for a missing parameter, so the index is advanced here for the
        // message to carry this parameter's position.
        nextOperand();
        return failMissing();
    }
    beginParam(*p);
    // A mask of 0 means no restriction. With a mask set, the parameter is refused when no
    // operation code has been read yet or the code is 32 or more.
    if (expect.allowedCodes != 0 && (!run.hasCode || run.code >= 32 || ((expect.allowedCodes >> run.code) & 1u) == 0)) {
        validationLog(kLevelError, "%s", expect.notAllowedMessage);
        return false;
    }
    if (expect.tensor) {
        if (p->paramType != NYRA_PARAMTYPE_TENSOR) {
            validationLog(kLevelError, msg::kParamNotTensor, orNull(p->name), static_cast<uint32_t>(p->paramType));
            return false;
        }
        if (body(p->tensorParam).type == NYRA_TENSOR_TYPE_NULL) {
            validationLog(kLevelError, msg::kParamNullMandatory, static_cast<uint32_t>(currentIndex()));
            return false;
        }
        if (!checkTensorValues(expect, *p, run)) return false;
    } else {
        if (!checkScalarKindAndType(*p, expect.accepted)) return false;
        if (!checkScalarValue(expect, *p, run)) return false;
        // The code is published only after its type and value have passed, so guards do not act on
        // a rejected one.
        if (expect.isOperationCode) {
            run.hasCode = true;
            run.code = p->scalarParam.uint32Value;
        }
    }
    // Reached only when every check has passed. The `Found` step later compares the counter with
    // the number of parameters in the record: if the rules matched 2 of 3, the third is one they
    // do not know, or a repeated name, and the run fails.
    run.params[expect.slot] = p;
    ++run.found;
    return true;
}

// One step; kValid to go on, else the status the description ends with.
Status runStep(const Step &s, Run &run) {
    const Nyra_OpConfig_t *config = run.config;
    const auto pass = [](bool ok) { return ok ? kValid : kInvalid; };
    const auto one = [&](TensorRef r) -> const Nyra_Tensor_t * {
        const Nyra_Tensor_t *t = run.tensor(r);
        // The missing operand is logged here, so the cases below only have to return `kInvalid`.
        if (t == nullptr) failMissing();
        return t;
    };
    switch (s.kind) {
    case StepKind::OpType:
        return pass(checkOpType(config, s.text));
    case StepKind::Section:
        beginSection(s.text);
        run.section = s.text;
        // Counting restarts with the parameter section, so the `Found` step covers that section
        // alone.
        if (sameText(s.text, kSectionParam)) run.found = 0;
        return kValid;
    case StepKind::Count:
        // Measures the section begun last, so a section step has to come first.
        return pass(checkCount(run.section, sectionCount(config, run.section), s.set));
    case StepKind::CountByType:
        for (uint32_t i = 0; i < s.typeCountsSize; ++i)
            if (sameText(configTypeName(config), s.typeCounts[i].typeName))
                return pass(checkCount(run.section, sectionCount(config, run.section), s.typeCounts[i].accepted));
        return kInvalid;
    case StepKind::NoParams:
        if (isV1(config) && config->v1.numOfParams != 0) {
            validationLog(kLevelError, msg::kWrongParams, config->v1.numOfParams);
            return kInvalid;
        }
        return kValid;
    case StepKind::Tensor: {
        // Moves to the next operand, which raises the index used in messages. The type, rank and
        // comparison steps below do not, so they report under the operand begun last.
        nextOperand();
        const bool input = s.a.array == TensorArray::Input;
        return pass(checkMandatoryTensor(input ? inputArray(config) : outputArray(config),
                                         input ? inputCount(config) : outputCount(config), s.a.pos));
    }
    case StepKind::Present: {
        nextOperand();
        const Nyra_Tensor_t *t = one(s.a);
        return t != nullptr ? pass(checkTensorPresent(*t)) : kInvalid;
    }
    case StepKind::WarnType:
    case StepKind::CheckType:
    case StepKind::RefuseType:
    case StepKind::RankNotZero:
    case StepKind::Rank: {
        const Nyra_Tensor_t *t = one(s.a);
        if (t == nullptr) return kInvalid;
        const uint32_t dataType = static_cast<uint32_t>(body(*t).dataType);
        switch (s.kind) {
        case StepKind::WarnType:
            warnDatatype(*t, s.typeList);
            return kValid;
        case StepKind::CheckType:
            return pass(checkDatatype(dataType, s.typeList));
        case StepKind::RefuseType:
            if (!s.typeList.has(dataType)) return kValid;
            validationLog(kLevelError, s.text, dataType);
            return kInvalid;
        case StepKind::RankNotZero:
            return pass(checkRankNotZero(*t));
        default:
            return pass(checkRank(*t, s.set));
        }
    }
    case StepKind::SameType:
    case StepKind::SameRank:
    case StepKind::SameShape:
    case StepKind::SameShapeOrDyn:
    case StepKind::DenseOrSparse: {
        const Nyra_Tensor_t *a = one(s.a);
        if (a == nullptr) return kInvalid;
        const Nyra_Tensor_t *b = one(s.b);
        if (b == nullptr) return kInvalid;
        switch (s.kind) {
        case StepKind::SameType:
            return pass(checkSameDatatype(*a, *b));
        case StepKind::SameRank:
            return pass(checkSameRank(*a, *b));
        case StepKind::SameShape:
            return pass(checkSameShape(*a, *b));
        case StepKind::SameShapeOrDyn:
            return pass(checkSameShapeOrDynamicShape(*a, *b));
        default:
            if (isSparse(*a) == isSparse(*b)) return kValid;
            validationLog(kLevelError, msg::kDenseOrSparse);
            return kInvalid;
        }
    }
    case StepKind::OutRankMax: {
        const Nyra_Tensor_t *a = one(in(0));
        // Each lookup waits for the one before it, so only the first missing tensor is logged, and
        // a non-null o implies that a and b are non-null too.
        const Nyra_Tensor_t *b = a != nullptr ? one(in(1)) : nullptr;
        const Nyra_Tensor_t *o = b != nullptr ? one(out(0)) : nullptr;
        if (o == nullptr) return kInvalid;
        const uint32_t ra = body(*a).rank, rb = body(*b).rank;
        // Inputs of rank 2 and 4 need an output of rank 4.
        if (body(*o).rank == (ra > rb ? ra : rb)) return kValid;
        validationLog(kLevelError, msg::kOutRankMax, ra, rb, body(*o).rank);
        return kInvalid;
    }
    case StepKind::Param:
        return pass(runParam(*s.param, run));
    case StepKind::Found:
        return pass(checkFoundParamCount(config, run.found));
    case StepKind::SetIndex:
        ValidationContext::instance().setIndex(s.n);
        return kValid;
    case StepKind::Routine:
        // The routine's own status is passed through unchanged, not folded into valid or invalid.
        // It receives only the record, so it cannot see what earlier steps stored in the `Run`.
        return s.routine(config);
    case StepKind::Compute:
        return pass(s.compute(run));
    }
    return kInvalid;
}

} // namespace

Status runSteps(const Description &description, Run &run) {
    for (uint32_t i = 0; i < description.size; ++i) {
        const Step &s = description.steps[i];
        // Guards are evaluated as the walk reaches them, so they see the operation code stored by
        // steps earlier in the same run.
        if (!guardHolds(s, run)) continue;
        const Status status = runStep(s, run);
        if (status != kValid) return status;
    }
    return kValid;
}

Status runDescription(const Description &description, const Nyra_OpConfig_t *config) {
    // A new `Run` for each call keeps slots, counters and the operation code of one validation out
    // of the next.
    Run run;
    run.config = config;
    return runSteps(description, run);
}

} // namespace nyra::corevalidation
