// The detection heads: box transforms, box and class-wise non-maximum suppression, proposal collection and
// distribution over pyramid levels, detection output, crop and resize, proposal generation, key points,
// projection and grid sampling. Their rules are mostly sizes that tie one operand to another, each failing with
// its own line; those are compute steps over the run, the rest is the shared steps.

#include <algorithm>

#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

// These sets serve steps whose rank is fixed. Where a rank follows another operand's, as in
// GridSample, the set is built at run time instead.
constexpr CountSet kRank1 = counts({1});
constexpr CountSet kRank2 = counts({2});
constexpr CountSet kRank3 = counts({3});
constexpr CountSet kRank4 = counts({4});
constexpr TypeList kF32 = types({NYRA_DATATYPE_FLOAT_32});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kI32 = types({NYRA_DATATYPE_INT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
// Both members are four bytes wide, which fpnOut0 relies on when it turns a buffer size into a
// number of values.
constexpr TypeList kIndexTypes = types({NYRA_DATATYPE_INT_32, NYRA_DATATYPE_UINT_32});
constexpr TypeList kFloats = types({NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_16});

// Every dimension read below is of a tensor whose rank an earlier step fixed.
uint32_t dim(const Run &run, TensorRef r, uint32_t i) {
    // The tensor is dereferenced with no null test, so a tensor step, or isPresent for an optional
    // operand, has to come before any call. The index must be below the rank already accepted.
    return dimensionAt(*run.tensor(r), i);
}

// An optional operand takes part when its position is below the count and its type is not null.
bool isPresent(const Run &run, TensorRef r) {
    // The null test has to stay first, because body() is given the tensor itself. An operand
    // inside the count may still be null-typed, so the operand count alone never tells how many
    // take part.
    const Nyra_Tensor_t *t = run.tensor(r);
    return t != nullptr && body(*t).type != NYRA_TENSOR_TYPE_NULL;
}

// A size found against the size expected; message prints (expected, found), or (found) alone when foundOnly.
bool sizeIs(uint32_t found, uint32_t expected, const char *message, bool foundOnly = false) {
    // The numbers passed must fit the message's own placeholders. For a found 3 against an
    // expected 4, the usual form prints 4 and then 3, while foundOnly prints just 3.
    if (found == expected) return true;
    if (foundOnly) {
        validationLog(kLevelError, message, found);
    } else {
        validationLog(kLevelError, message, expected, found);
    }
    return false;
}
// Sets foundOnly, so its message must take one number, where dimEquals needs a message that takes
// two. Swapping one helper for the other means changing the message as well.
bool dimIs(const Run &run, TensorRef r, uint32_t i, uint32_t expected, const char *message) {
    return sizeIs(dim(run, r, i), expected, message, true);
}
bool dimEquals(const Run &run, TensorRef r, uint32_t i, uint32_t expected, const char *message) {
    return sizeIs(dim(run, r, i), expected, message);
}
// Expected sizes that come from a multiplication go through here. checkSize runs first, so a
// product that does not fit is refused before value() is read and compared.
bool dimEquals(const Run &run, TensorRef r, uint32_t i, Size32 expected, const char *message) {
    return checkSize(expected) && sizeIs(dim(run, r, i), expected.value(), message);
}

// The optional tensor step: an absent operand is skipped without a line or an index; a present one gets the
// operand line and then the steps of D.
template <TensorRef R, const Description &D> bool optional(Run &run) {
    if (!isPresent(run, R)) return true;
    // The operand index advances only once the operand is known to be present, so that the lines
    // logged by the nested steps belong to this operand.
    nextOperand();
    if (!checkTensorPresent(*run.tensor(R))) return false;
    // The nested list runs on the same run, so its steps see the same operands and parameter
    // slots. Its status is reduced to the bool a compute step returns.
    return runSteps(D, run) == kValid;
}

// Slot 0 of the run's parameters takes every parameter whose value no later step reads; the ones read have
// slots of their own.

// ---- AxisAlignedBboxTransform --------------------------------------------------------------------------

bool aabtIn0(Run &run) {
    // The row count of input 0 is left open here and becomes the measure for the next two inputs.
    // With input 0 of {10, 4}, input 1 needs 10 rows and input 2 needs 10 entries.
    return dimIs(run, in(0), 1, 4, msg::kAabtIn0Dim1);
}
bool aabtIn1(Run &run) {
    return dimEquals(run, in(1), 0, dim(run, in(0), 0), msg::kAabtIn1Dim0);
}
bool aabtIn2(Run &run) {
    return dimEquals(run, in(2), 0, dim(run, in(0), 0), msg::kAabtIn2Dim0);
}
bool aabtIn3(Run &run) {
    return dimIs(run, in(3), 1, 2, msg::kAabtIn3Dim1);
}
// Output 1 follows the rows of input 3, not the boxes: with 10 boxes and an input 3 of {2, 2} it
// must hold 2 entries.
bool aabtOut1Size(Run &run) {
    return dimEquals(run, out(1), 0, dim(run, in(3), 0), msg::kAabtOut1Dim0);
}
// Run only through optional, which has already found the operand present and advanced the index,
// so the list starts directly at the rank.
constexpr Step kAabtOut1Steps[] = {rank(out(1), kRank1), checkType(out(1), kI32), compute(aabtOut1Size)};
constexpr Description kAabtOut1 = describe(kAabtOut1Steps);

// unread() fits because no step looks at the four weights themselves. A parameter whose values are
// needed later, like kCropResizeDims, leaves it off and takes a slot.
constexpr ParamRule kAabtWeights = tensorParam("weights", kF32, 1).dimension(0, 4, msg::kAabtWeights).unread();

// Order matters: the tensor step comes before the rank step, and the rank step before any compute
// step that reads a dimension of that tensor. A size rule between two operands stands with the
// later one, when both ranks are settled. The tables below follow the same order.
constexpr Step kAxisAlignedBboxTransform[] = {
    opType("AxisAlignedBboxTransform"),
    section(kSectionInput),
    count(counts({4})),
    tensor(in(0)),
    rank(in(0), kRank2),
    compute(aabtIn0),
    tensor(in(1)),
    rank(in(1), kRank2),
    compute(aabtIn1),
    tensor(in(2)),
    rank(in(2), kRank1),
    checkType(in(2), kI32),
    compute(aabtIn2),
    tensor(in(3)),
    rank(in(3), kRank2),
    compute(aabtIn3),
    section(kSectionParam),
    count(counts({0, 1})),
    param(kAabtWeights),
    found(),
    section(kSectionOutput),
    count(counts({1, 2})),
    tensor(out(0)),
    rank(out(0), kRank2),
    sameType(out(0), in(0)),
    sameShape(out(0), in(1)),
    compute(optional<out(1), kAabtOut1>),
};

// ---- BboxTransform -------------------------------------------------------------------------------------

bool bboxIn0(Run &run) {
    return dimIs(run, in(0), 1, 5, msg::kBboxIn0Dim1);
}
bool bboxIn1(Run &run) {
    return dimEquals(run, in(1), 0, dim(run, in(0), 0), msg::kBboxIn1Dim0);
}
// Only the width is fixed. The row count stays open and becomes the length that bboxOut1 demands
// of output 1.
bool bboxIn2(Run &run) {
    return dimIs(run, in(2), 1, 3, msg::kBboxIn2Dim1);
}
// A present input 3 needs one entry for each row of input 0, so 20 entries for an input 0 of {20,
// 5}.
bool bboxIn3Size(Run &run) {
    return dimEquals(run, in(3), 0, dim(run, in(0), 0), msg::kBboxIn3Dim0);
}
// Measured against input 2, not input 0: 20 boxes with an input 2 of {2, 3} need an output 1 of
// length 2.
bool bboxOut1(Run &run) {
    return dimEquals(run, out(1), 0, dim(run, in(2), 0), msg::kBboxOut1Dim0);
}
constexpr Step kBboxIn3Steps[] = {rank(in(3), kRank1), checkType(in(3), kI32), compute(bboxIn3Size)};
constexpr Description kBboxIn3 = describe(kBboxIn3Steps);

constexpr ParamRule kBboxWeights =
    tensorParam("weights", kF32, 1).required().dimension(0, 4, msg::kBboxWeights).unread();
constexpr ParamRule kBboxApplyScale = scalarParam("apply_scale", kBool);
constexpr ParamRule kBboxAngleBounds =
    tensorParam("angle_bounds", kI32, 1).dimension(0, 2, msg::kBboxAngleBounds).unread();
constexpr ParamRule kBboxAngleClip = scalarParam("angle_clip_threshold", kF32);

// No size rule depends on a parameter here, so the parameter section can come last. Its count of 1
// to 4 follows from one required rule and three optional ones; adding a rule, or changing whether
// one is required, means moving that range too.
constexpr Step kBboxTransform[] = {
    opType("BboxTransform"),
    section(kSectionInput),
    count(counts({3, 4})),
    tensor(in(0)),
    rank(in(0), kRank2),
    compute(bboxIn0),
    tensor(in(1)),
    rank(in(1), kRank2),
    compute(bboxIn1),
    tensor(in(2)),
    rank(in(2), kRank2),
    compute(bboxIn2),
    compute(optional<in(3), kBboxIn3>),
    section(kSectionOutput),
    count(counts({2})),
    tensor(out(0)),
    rank(out(0), kRank2),
    sameType(in(0), out(0)),
    sameShape(in(1), out(0)),
    tensor(out(1)),
    rank(out(1), kRank1),
    compute(bboxOut1),
    section(kSectionParam),
    count(countRange(1, 4)),
    param(kBboxWeights),
    param(kBboxApplyScale),
    param(kBboxAngleBounds),
    param(kBboxAngleClip),
    found(),
};

// ---- BoxWithNmsLimit -----------------------------------------------------------------------------------

// Four box values per class: compared as a whole product, so that no class count wraps into a match.
bool nmsLimitIn1(Run &run) {
    // With 100 regions and 21 classes, input 0 is {100, 84} and input 1 is {100, 21}. The regions
    // are compared first, so a batch mismatch is reported before a class mismatch.
    const uint32_t rois = dim(run, in(0), 0);
    if (!dimEquals(run, in(1), 0, rois, msg::kNmsLimitRois01)) return false;
    const uint32_t boxValues = dim(run, in(0), 1), classes = dim(run, in(1), 1);
    // In 32 bits, 0x40000001 classes times 4 would wrap to 4 and match a box width of 4; the
    // 64-bit product keeps the two apart.
    if (uint64_t{boxValues} == uint64_t{classes} * 4u) return true;
    // The first number is the class count the box width implies, rounded down: a width of 80
    // against 21 classes prints 20 and 21.
    validationLog(kLevelError, msg::kNmsLimitClasses01, boxValues / 4u, classes);
    return false;
}
bool nmsLimitIn2(Run &run) {
    return dimEquals(run, in(2), 0, dim(run, in(0), 0), msg::kNmsLimitRois02);
}
// The number of rows is not tied to the inputs. It becomes the reference for outputs 1, 2, 3 and
// 5, which is why this output has to be checked before them.
bool nmsLimitOut0(Run &run) {
    return dimIs(run, out(0), 1, 4, msg::kNmsLimitOut0Dim1);
}
bool nmsLimitOut1(Run &run) {
    return dimEquals(run, out(1), 0, dim(run, out(0), 0), msg::kNmsLimitOut01);
}
bool nmsLimitOut2(Run &run) {
    return dimEquals(run, out(2), 0, dim(run, out(0), 0), msg::kNmsLimitOut02);
}
bool nmsLimitOut3(Run &run) {
    return dimEquals(run, out(3), 0, dim(run, out(0), 0), msg::kNmsLimitOut03);
}
// The batch count of output 4 belongs to input 3; without input 3 there is none to agree with, so the output
// is refused (printing 0 for the absent batch) rather than compared with a tensor that is not there.
bool nmsLimitOut4Size(Run &run) {
    // Reached only when output 4 is present, since optional skips it otherwise. Leaving out both
    // input 3 and output 4 is therefore accepted.
    if (!isPresent(run, in(3))) {
        validationLog(kLevelError, msg::kNmsLimitBatch34, 0u, dim(run, out(4), 0));
        return false;
    }
    return dimEquals(run, out(4), 0, dim(run, in(3), 0), msg::kNmsLimitBatch34);
}
bool nmsLimitOut5Size(Run &run) {
    return dimEquals(run, out(5), 0, dim(run, out(0), 0), msg::kNmsLimitOut05);
}
// Counted per class rather than per detection: with 21 classes in input 1 this output needs 21
// entries, whatever the number of rows in output 0.
bool nmsLimitOut6Size(Run &run) {
    return dimEquals(run, out(6), 0, dim(run, in(1), 1), msg::kNmsLimitClasses16);
}
// Input 3 has no size rule of its own; its length is the reference for output 4.
constexpr Step kNmsLimitIn3Steps[] = {rank(in(3), kRank1), checkType(in(3), kI32)};
constexpr Description kNmsLimitIn3 = describe(kNmsLimitIn3Steps);
constexpr Step kNmsLimitOut4Steps[] = {rank(out(4), kRank1), checkType(out(4), kI32), compute(nmsLimitOut4Size)};
constexpr Description kNmsLimitOut4 = describe(kNmsLimitOut4Steps);
constexpr Step kNmsLimitOut5Steps[] = {rank(out(5), kRank1), checkType(out(5), kI32), compute(nmsLimitOut5Size)};
constexpr Description kNmsLimitOut5 = describe(kNmsLimitOut5Steps);
constexpr Step kNmsLimitOut6Steps[] = {rank(out(6), kRank1), checkType(out(6), kI32), compute(nmsLimitOut6Size)};
constexpr Description kNmsLimitOut6 = describe(kNmsLimitOut6Steps);

constexpr ParamRule kNmsKernelMethod =
    scalarParam("nms_kernel_method", kI32).required().valueRule(ValueRule::InRange, 0, 2);
constexpr ParamRule kNmsScoreThreshold = scalarParam("nms_score_threshold", kF32).required();
constexpr ParamRule kScoreThreshold = scalarParam("score_threshold", kF32);
constexpr ParamRule kPreNmsLimit = scalarParam("pre_nms_limit", kI32);
// Shared by the operations that need the threshold to be given but never read its value here.
// CombinedNms and NonMaxSuppression test the value and so have rules with a slot.
constexpr ParamRule kIouThresholdRequired = scalarParam("iou_threshold", kF32).required();
constexpr ParamRule kSigma = scalarParam("sigma", kF32).required();

// Outputs 0 to 3 are mandatory and 4 to 6 optional, hence the count of 4 to 7. Likewise four
// parameter rules are required and two optional, hence 4 to 6. Outputs are checked before
// parameters because no size depends on a parameter value.
constexpr Step kBoxWithNmsLimit[] = {
    opType("BoxWithNmsLimit"),
    section(kSectionInput),
    count(counts({3, 4})),
    tensor(in(0)),
    rank(in(0), kRank2),
    tensor(in(1)),
    rank(in(1), kRank2),
    compute(nmsLimitIn1),
    tensor(in(2)),
    rank(in(2), kRank1),
    checkType(in(2), kI32),
    compute(nmsLimitIn2),
    compute(optional<in(3), kNmsLimitIn3>),
    section(kSectionOutput),
    count(countRange(4, 7)),
    tensor(out(0)),
    rank(out(0), kRank2),
    sameType(out(0), in(0)),
    compute(nmsLimitOut0),
    tensor(out(1)),
    rank(out(1), kRank1),
    compute(nmsLimitOut1),
    sameType(out(1), in(1)),
    tensor(out(2)),
    rank(out(2), kRank1),
    checkType(out(2), kI32),
    compute(nmsLimitOut2),
    tensor(out(3)),
    rank(out(3), kRank1),
    checkType(out(3), kI32),
    compute(nmsLimitOut3),
    compute(optional<out(4), kNmsLimitOut4>),
    compute(optional<out(5), kNmsLimitOut5>),
    compute(optional<out(6), kNmsLimitOut6>),
    section(kSectionParam),
    count(countRange(4, 6)),
    param(kNmsKernelMethod),
    param(kNmsScoreThreshold),
    param(kScoreThreshold),
    param(kPreNmsLimit),
    param(kIouThresholdRequired),
    param(kSigma),
    found(),
};

// ---- CollectRpnProposals -------------------------------------------------------------------------------

enum RpnSlot : uint8_t { kMinLevel = 1, kMaxLevel, kPostNmsTop };
// The range 2 to 6 also bounds the layout: two levels differ by at most 4, which is the number of
// further region inputs at positions 1 to 4. Widening it would need more positions.
constexpr ParamRule kRpnMinLevel =
    scalarParam("rpn_min_level", kU32).valueRule(ValueRule::InRange, 2, 6).inSlot(kMinLevel);
constexpr ParamRule kRpnMaxLevel =
    scalarParam("rpn_max_level", kU32).valueRule(ValueRule::InRange, 2, 6).inSlot(kMaxLevel);
// Kept in a slot because rpnOut0 uses it as the upper limit on the rows of the output.
constexpr ParamRule kRpnPostNmsTop = scalarParam("post_nms_top", kU32).inSlot(kPostNmsTop);

// Reads the uint32 member, so it may serve only slots filled by kU32 rules. A null slot means the
// client left the parameter out, and the caller's default takes its place.
uint32_t paramOr(const Run &run, uint8_t slot, uint32_t absent) {
    const Nyra_Param_t *p = run.params[slot];
    return p != nullptr ? p->scalarParam.uint32Value : absent;
}
// An absent minimum reads as 2 and an absent maximum as 6, so with neither parameter given the
// span is 6 - 2 = 4 and all the further region inputs are expected.
uint32_t rpnMin(const Run &run) {
    return paramOr(run, kMinLevel, 2);
}
uint32_t rpnMax(const Run &run) {
    return paramOr(run, kMaxLevel, 6);
}

bool rpnLevelsOrdered(Run &run) {
    // An absent maximum needs no test: it reads as 6, and the range rule keeps the minimum at or
    // below that. Passing this step is what keeps the unsigned subtraction in rpnLevelCount from
    // wrapping.
    if (run.params[kMaxLevel] == nullptr || rpnMin(run) <= rpnMax(run)) return true;
    validationLog(kLevelError, msg::kRpnMaxBelowMin, rpnMax(run), rpnMin(run));
    return false;
}

bool rpnIn0(Run &run) {
    return dimIs(run, in(0), 1, 5, msg::kRpnIn0Dim1);
}
// Instantiated for inputs 1 to 4, so K - 1 indexes the message table from 0.
template <uint8_t K> bool rpnRoiSize(Run &run) {
    return dimIs(run, in(K), 1, 5, msg::kRpnRoiDim1[K - 1]);
}
// The type is compared with input 0, which is mandatory and already checked by then. The row
// counts are left open, as each level may bring its own number of regions; rpnOut0 adds them up
// later.
template <uint8_t K>
constexpr Step kRpnRoiSteps[] = {rank(in(K), kRank2), compute(rpnRoiSize<K>), sameType(in(0), in(K))};
template <uint8_t K> constexpr Description kRpnRoi = describe(kRpnRoiSteps<K>);

// Both ends are included. It counts by presence rather than by position, because a null-typed
// operand still takes up a place in the input array.
uint32_t presentAmong(const Run &run, uint8_t first, uint8_t last) {
    uint32_t n = 0;
    for (uint8_t k = first; k <= last; ++k)
        n += isPresent(run, in(k)) ? 1u : 0u;
    return n;
}

bool rpnLevelCount(Run &run) {
    // Input 0 stands for one level, so only max - min further inputs are due: levels 2 to 6 need
    // inputs 1 to 4 all present, levels 3 to 4 need exactly one.
    const uint32_t further = presentAmong(run, 1, 4);
    if (rpnMax(run) - rpnMin(run) == further) return true;
    validationLog(kLevelError, msg::kRpnRoiInputs, further, rpnMax(run), rpnMin(run));
    return false;
}
// Counts of 2 and 4 have no position 5: its mandatory step refuses them as missing, reading nothing.
bool rpnIn5(Run &run) {
    // Input 5 is the partner of input 0: 1000 rows there need 1000 entries here.
    return dimEquals(run, in(5), 0, dim(run, in(0), 0), msg::kRpnIn5Dim0);
}
// Input K belongs to region input K - 5, so 6 pairs with 1 and 9 with 4, while K - 6 indexes the
// messages from 0. With the partner absent there is no row count to compare, and the number of
// inputs is left to rpnProbCount.
template <uint8_t K> bool rpnProbSize(Run &run) {
    if (!isPresent(run, in(K - 5))) return true;
    return dimEquals(run, in(K), 0, dim(run, in(K - 5), 0), msg::kRpnProbDim0[K - 6]);
}
template <uint8_t K>
constexpr Step kRpnProbSteps[] = {rank(in(K), kRank1), sameType(in(5), in(K)), compute(rpnProbSize<K>)};
template <uint8_t K> constexpr Description kRpnProb = describe(kRpnProbSteps<K>);

bool rpnProbCount(Run &run) {
    // Comparing with the number of region inputs is the same as comparing with the level span,
    // because rpnLevelCount has already tied the two. That is why the message can print the
    // levels.
    const uint32_t probabilities = presentAmong(run, 6, 9);
    if (probabilities == presentAmong(run, 1, 4)) return true;
    validationLog(kLevelError, msg::kRpnProbInputs, probabilities, rpnMax(run), rpnMin(run));
    return false;
}

bool rpnOut0(Run &run) {
    // The sum is kept in 64 bits, since five 32-bit row counts can pass 2^32. The optional inputs
    // are read here only after their own steps have fixed their rank at 2.
    uint64_t total = dim(run, in(0), 0);
    for (uint8_t k = 1; k <= 4; ++k)
        if (isPresent(run, in(k))) total += dim(run, in(k), 0);
    // The limit is 2000 when the parameter is absent. Five inputs of 1000 rows sum to 5000 and
    // expect 2000, while two of 300 expect 600. The minimum never exceeds the 32-bit limit, so the
    // cast loses nothing.
    const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(total, paramOr(run, kPostNmsTop, 2000)));
    if (!dimEquals(run, out(0), 0, expected, msg::kRpnOut0Dim0)) return false;
    return dimIs(run, out(0), 1, 5, msg::kRpnOut0Dim1);
}

// Parameters come first because the levels they set decide how many inputs must be present.
// Positions do not shift when levels are missing: regions keep 0 to 4 and probabilities 5 to 9, so
// an unused place before a used one has to be a null operand.
constexpr Step kCollectRpnProposals[] = {
    opType("CollectRpnProposals"),
    section(kSectionParam),
    count(countRange(0, 3)),
    param(kRpnMinLevel),
    param(kRpnMaxLevel),
    compute(rpnLevelsOrdered),
    param(kRpnPostNmsTop),
    found(),
    section(kSectionInput),
    count(counts({2, 4, 6, 8, 10})),
    tensor(in(0)),
    rank(in(0), kRank2),
    compute(rpnIn0),
    compute(optional<in(1), kRpnRoi<1>>),
    compute(optional<in(2), kRpnRoi<2>>),
    compute(optional<in(3), kRpnRoi<3>>),
    compute(optional<in(4), kRpnRoi<4>>),
    compute(rpnLevelCount),
    tensor(in(5)),
    rank(in(5), kRank1),
    compute(rpnIn5),
    compute(optional<in(6), kRpnProb<6>>),
    compute(optional<in(7), kRpnProb<7>>),
    compute(optional<in(8), kRpnProb<8>>),
    compute(optional<in(9), kRpnProb<9>>),
    compute(rpnProbCount),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    rank(out(0), kRank2),
    compute(rpnOut0),
};

// ---- CombinedNms ---------------------------------------------------------------------------------------

bool leadingDimensions(const Nyra_Tensor_t &t, uint32_t d0, uint32_t d1, const char *label, bool second) {
    // The flag second decides whether dimension 1 is read at all. A caller with a rank 1 tensor
    // must pass false, and d1 is then ignored. The label names the operand, because several
    // operands share these two messages.
    if (dimensionAt(t, 0) != d0) {
        validationLog(kLevelError, msg::kLeadingDim0, label, d0, dimensionAt(t, 0));
        return false;
    }
    if (second && dimensionAt(t, 1) != d1) {
        validationLog(kLevelError, msg::kLeadingDim1, label, d1, dimensionAt(t, 1));
        return false;
    }
    return true;
}

// Uses dimEquals although the 4 is fixed, because this message is given the expected size as well
// as the found one.
bool cnmsIn0(Run &run) {
    return dimEquals(run, in(0), 3, 4, msg::kCnmsIn0Dim3);
}
bool cnmsIn1(Run &run) {
    if (!leadingDimensions(*run.tensor(in(1)), dim(run, in(0), 0), dim(run, in(0), 1), "Input[1]", true)) return false;
    // Boxes are either shared by all classes or given per class: scores of {1, 100, 20} accept a
    // box input of {1, 100, 1, 4} or {1, 100, 20, 4}.
    const uint32_t classes = dim(run, in(1), 2), perBox = dim(run, in(0), 2);
    if (perBox == 1 || perBox == classes) return true;
    validationLog(kLevelError, msg::kCnmsIn0Dim2, classes, perBox);
    return false;
}

// Numbering starts at 1 because slot 0 is the shared one. Slots need to differ only within one
// table, so other operations use the same numbers for other parameters.
enum CnmsSlot : uint8_t { kPerClass = 1, kTotal, kIou, kPadPerClass };
constexpr ParamRule kCnmsPerClass = scalarParam("max_boxes_per_class", kU32).required().inSlot(kPerClass);
constexpr ParamRule kCnmsTotal = scalarParam("max_total_boxes", kU32).required().inSlot(kTotal);
constexpr ParamRule kIouThresholdInSlot = scalarParam("iou_threshold", kF32).required().inSlot(kIou);
constexpr ParamRule kCnmsPadPerClass = scalarParam("pad_per_class", kBool).inSlot(kPadPerClass);
constexpr ParamRule kCnmsClipBoxes = scalarParam("clip_boxes", kBool);

// A threshold outside [0, 1] (NaN included) fails with the value line of the whole number toward zero.
bool cnmsIou(Run &run) {
    // The slot is read without a null test because the rule is required and its step stands
    // directly before this one. Both comparisons are false for NaN, so it reaches the failure too.
    const float v = run.params[kIou]->scalarParam.floatValue;
    if (v >= 0.0f && v <= 1.0f) return true;
    return failValue(truncateToI32(v));
}

uint32_t cnmsKept(const Run &run) {
    const uint32_t total = run.params[kTotal]->scalarParam.uint32Value;
    const Nyra_Param_t *pad = run.params[kPadPerClass];
    // Without padding per class, whether the parameter is absent or false, the outputs are as long
    // as max_total_boxes.
    if (pad == nullptr || pad->scalarParam.bool8Value == 0) return total;
    // Padding limits the length to boxes per class times classes. With 10 per class and 3 classes,
    // a total of 100 expects 30 and a total of 20 expects 20.
    const Size32 padded = Size32(run.params[kPerClass]->scalarParam.uint32Value) * dim(run, in(1), 2);
    // A product that does not fit 32 bits is larger than any total could be, so the total is the
    // minimum and no error is due.
    return padded.fits() ? std::min(total, padded.value()) : total;
}

template <uint8_t K> bool cnmsBatch(Run &run) {
    // K indexes this array, so it has to stay within 0 to 3.
    static constexpr const char *kLabels[] = {"Output[0]", "Output[1]", "Output[2]", "Output[3]"};
    // Dimension 1 is not tested here because output 3 has rank 1 and no such dimension; cnmsOut0,
    // cnmsOut1 and cnmsOut2 test it for the others. The 0 passed for it is not read.
    return leadingDimensions(*run.tensor(out(K)), dim(run, in(0), 0), 0, kLabels[K], false);
}
bool cnmsOut0(Run &run) {
    if (!dimEquals(run, out(0), 1, cnmsKept(run), msg::kCnmsOut0Dim1)) return false;
    return dimIs(run, out(0), 2, 4, msg::kCnmsOut0Dim2);
}
bool cnmsOut1(Run &run) {
    return dimEquals(run, out(1), 1, cnmsKept(run), msg::kCnmsOut1Dim1);
}
bool cnmsOut2(Run &run) {
    return dimEquals(run, out(2), 1, cnmsKept(run), msg::kCnmsOut2Dim1);
}

// Parameters stand between inputs and outputs because cnmsKept needs three of their slots,
// together with the class count of input 1, to size the outputs. Three rules are required and
// three optional, hence the count of 3 to 6.
constexpr Step kCombinedNms[] = {
    opType("CombinedNms"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), kRank4),
    compute(cnmsIn0),
    tensor(in(1)),
    rank(in(1), kRank3),
    compute(cnmsIn1),
    section(kSectionParam),
    count(countRange(3, 6)),
    param(kCnmsPerClass),
    param(kCnmsTotal),
    param(kIouThresholdInSlot),
    compute(cnmsIou),
    param(kScoreThreshold),
    param(kCnmsPadPerClass),
    param(kCnmsClipBoxes),
    found(),
    section(kSectionOutput),
    count(counts({4})),
    tensor(out(0)),
    rank(out(0), kRank3),
    compute(cnmsBatch<0>),
    compute(cnmsOut0),
    sameType(in(0), out(0)),
    tensor(out(1)),
    rank(out(1), kRank2),
    compute(cnmsBatch<1>),
    compute(cnmsOut1),
    sameType(in(1), out(1)),
    tensor(out(2)),
    rank(out(2), kRank2),
    compute(cnmsBatch<2>),
    compute(cnmsOut2),
    tensor(out(3)),
    rank(out(3), kRank1),
    compute(cnmsBatch<3>),
    checkType(out(3), kU32),
};

// ---- DetectionOutput -----------------------------------------------------------------------------------

bool detIn1(Run &run) {
    // Dimension 1 of this input cannot be judged yet: it depends on share_location, so detBoxes
    // tests it in the parameter section.
    if (!dimEquals(run, in(1), 0, dim(run, in(0), 0), msg::kDetBatch01)) return false;
    return dimIs(run, in(1), 2, 4, msg::kDetIn1Last);
}
bool detIn2(Run &run) {
    // One row for each batch and anchor: an input 0 of {2, 100, 21} needs an input 2 of {200, 4}.
    // Starting from Size32 sends the product through the checked form of dimEquals.
    if (!dimEquals(run, in(2), 0, Size32(dim(run, in(0), 0)) * dim(run, in(0), 1), msg::kDetAnchors12)) return false;
    return dimIs(run, in(2), 1, 4, msg::kDetIn2Last);
}

// share_location is the one parameter of this operation whose value a later step reads; the others
// stay in slot 0.
enum DetSlot : uint8_t { kShareLocation = 1 };
constexpr ParamRule kDetDeltaScaling =
    tensorParam("delta_scaling_factors", kF32, 1).required().dimension(0, 4, msg::kDetDeltaScaling).unread();
constexpr ParamRule kDetConfidence = scalarParam("confidence_threshold", kF32).required();
constexpr ParamRule kDetNmsType = scalarParam("nms_type", kU32).valueRule(ValueRule::InRange, 0, 1);
constexpr ParamRule kDetBackground = scalarParam("background_class_idx", kU32);
constexpr ParamRule kDetUseBg = scalarParam("use_bg_in_nms", kBool);
constexpr ParamRule kDetOutputBg = scalarParam("output_background", kBool);
constexpr ParamRule kDetShareLocation = scalarParam("share_location", kBool).inSlot(kShareLocation);
constexpr ParamRule kDetNmsEta = scalarParam("nms_eta", kF32);
constexpr ParamRule kDetLimit = scalarParam("detection_limit", kI32);

// One location per anchor when locations are shared (the default), one per anchor and class otherwise.
bool detBoxes(Run &run) {
    const Nyra_Param_t *share = run.params[kShareLocation];
    // The condition groups as (absent or true) ? 1 : classes. For an input 0 of {2, 100, 21} that
    // makes 100 expected boxes when shared and 100 * 21 = 2100 when not.
    const uint32_t locationClasses = share == nullptr || share->scalarParam.bool8Value != 0 ? 1u : dim(run, in(0), 2);
    const Size32 expected = Size32(dim(run, in(0), 1)) * locationClasses;
    if (!checkSize(expected)) return false;
    const uint32_t boxes = dim(run, in(1), 1);
    if (expected == boxes) return true;
    // This message takes the found count first and the expected one second, the reverse of sizeIs,
    // so the comparison is written out here.
    validationLog(kLevelError, msg::kDetNumBoxes, boxes, expected.value());
    return false;
}

bool detOut0(Run &run) {
    return dimEquals(run, out(0), 0, dim(run, in(0), 0), msg::kDetBatchOut0);
}
bool detOut1(Run &run) {
    // The number of detections is taken from output 0, not from a parameter. An output 0 of {2,
    // 50} asks for {2, 50, 4} here, {2, 50} in output 2 and {2} in output 3.
    if (!dimEquals(run, out(1), 0, dim(run, in(0), 0), msg::kDetBatchOut1)) return false;
    if (!dimEquals(run, out(1), 1, dim(run, out(0), 1), msg::kDetMaxOut1)) return false;
    return dimIs(run, out(1), 2, 4, msg::kDetOut1Last);
}
bool detOut2(Run &run) {
    if (!dimEquals(run, out(2), 0, dim(run, in(0), 0), msg::kDetBatchOut2)) return false;
    return dimEquals(run, out(2), 1, dim(run, out(0), 1), msg::kDetMaxOut2);
}
bool detOut3(Run &run) {
    return dimEquals(run, out(3), 0, dim(run, in(0), 0), msg::kDetBatchOut3);
}

// detBoxes may stand no earlier than the share_location rule, whose slot it reads. Three rules are
// required and seven optional, hence the count of 3 to 10.
constexpr Step kDetectionOutput[] = {
    opType("DetectionOutput"),
    section(kSectionInput),
    count(counts({3})),
    tensor(in(0)),
    rank(in(0), kRank3),
    tensor(in(1)),
    rank(in(1), kRank3),
    compute(detIn1),
    tensor(in(2)),
    rank(in(2), kRank2),
    compute(detIn2),
    section(kSectionParam),
    count(countRange(3, 10)),
    param(kDetDeltaScaling),
    param(kDetConfidence),
    param(kIouThresholdRequired),
    param(kDetNmsType),
    param(kDetBackground),
    param(kDetUseBg),
    param(kDetOutputBg),
    param(kDetShareLocation),
    compute(detBoxes),
    param(kDetNmsEta),
    param(kDetLimit),
    found(),
    section(kSectionOutput),
    count(counts({4})),
    tensor(out(0)),
    rank(out(0), kRank2),
    sameType(in(0), out(0)),
    compute(detOut0),
    tensor(out(1)),
    rank(out(1), kRank3),
    checkType(out(1), kF32),
    compute(detOut1),
    tensor(out(2)),
    rank(out(2), kRank2),
    checkType(out(2), kI32),
    compute(detOut2),
    tensor(out(3)),
    rank(out(3), kRank1),
    checkType(out(3), kU32),
    compute(detOut3),
};

// ---- DistributeFpnProposals ----------------------------------------------------------------------------

enum FpnSlot : uint8_t { kRoiMin = 1, kRoiMax };
// The range 2 to 5 allows at most four levels, which matches the level outputs at positions 1 to
// 4.
constexpr ParamRule kFpnMinLevel =
    scalarParam("roi_min_level", kU32).valueRule(ValueRule::InRange, 2, 5).inSlot(kRoiMin);
constexpr ParamRule kFpnMaxLevel =
    scalarParam("roi_max_level", kU32).valueRule(ValueRule::InRange, 2, 5).inSlot(kRoiMax);
constexpr ParamRule kFpnCanonicalScale = scalarParam("roi_canonical_scale", kU32);
constexpr ParamRule kFpnCanonicalLevel = scalarParam("roi_canonical_level", kU32);

// With neither level given the span is 2 to 5, the widest one, so output 1 and all three optional
// level outputs are due.
uint32_t fpnMin(const Run &run) {
    return paramOr(run, kRoiMin, 2);
}
uint32_t fpnMax(const Run &run) {
    return paramOr(run, kRoiMax, 5);
}

bool fpnIn0(Run &run) {
    // Rows of 4 or 5 values are both accepted, and fpnLevelSize then holds the level outputs to
    // whichever width was used.
    const uint32_t d = dim(run, in(0), 1);
    if (d == 4 || d == 5) return true;
    validationLog(kLevelError, msg::kFpnIn0Dim1, d);
    return false;
}
bool fpnLevelsOrdered(Run &run) {
    // An absent maximum reads as 5, which no accepted minimum exceeds. The output steps subtract
    // the two as unsigned numbers, so this order has to be settled before them.
    if (run.params[kRoiMax] == nullptr || fpnMin(run) <= fpnMax(run)) return true;
    validationLog(kLevelError, msg::kFpnMaxBelowMin, fpnMax(run), fpnMin(run));
    return false;
}
// One output per level after the index output; the levels are at most 2 to 5, so the count is at most 5.
bool fpnOutputCount(Run &run) {
    // The set is built at run time from the levels: 2 to 5 gives 5 - 2 + 2 = 5 outputs, and a
    // single level, 3 to 3, gives 2.
    return checkCount(run.section, outputCount(run.config), counts({fpnMax(run) - fpnMin(run) + 2}));
}
// The index values a client already holds in output 0 must name a region of some level. Only the values
// its buffer holds are read, however many regions there are.
bool fpnOut0(Run &run) {
    const uint32_t regions = dim(run, in(0), 0);
    if (!dimEquals(run, out(0), 0, regions, msg::kFpnOut0Dim0)) return false;
    const Nyra_Tensor_t &t = *run.tensor(out(0));
    const auto *data = static_cast<const unsigned char *>(tensorRawData(t));
    // Null data means there are no values to look at. Returning for zero regions also keeps the
    // subtraction below from wrapping.
    if (data == nullptr || regions == 0) return true;
    // At least 24 (regions >= 1, levels >= 2), and past 32 bits for many regions: then every value is in range.
    const uint64_t bound = uint64_t{regions} * (1u + fpnMax(run) * fpnMin(run)) - 2u;
    // The division drops a partial value at the end: 10 bytes with 5 regions leave 2 values to
    // read, so no read passes the stated data size.
    const uint32_t held = std::min<uint32_t>(regions, body(t).clientBuf.dataSize / 4u);
    for (uint32_t i = 0; i < held; ++i) {
        uint32_t v;
        // Copying bytes avoids assuming that the client's buffer is aligned for uint32_t. A signed
        // index is seen by its bits, so -1 reads as 4294967295.
        std::memcpy(&v, data + size_t{i} * 4u, sizeof v);
        if (v > bound) {
            // The cast keeps the number intact: this line is reached only when a 32-bit value
            // exceeds the bound, so the bound itself fits 32 bits.
            validationLog(kLevelError, msg::kFpnOut0Value, v, i, static_cast<uint32_t>(bound));
            return false;
        }
    }
    return true;
}
// Serves the mandatory output 1 directly and outputs 2 to 4 through kFpnLevelSteps. Only the width
// is compared, because the sizes alone do not tell how the regions split over the levels.
template <uint8_t K> bool fpnLevelSize(Run &run) {
    return dimEquals(run, out(K), 1, dim(run, in(0), 1), msg::kFpnLevelDim1[K - 1]);
}
// Output 1 supplies the type for the other levels; it is mandatory and checked earlier, so it is
// there to compare with.
template <uint8_t K>
constexpr Step kFpnLevelSteps[] = {rank(out(K), kRank2), compute(fpnLevelSize<K>), sameType(out(1), out(K))};
template <uint8_t K> constexpr Description kFpnLevel = describe(kFpnLevelSteps<K>);

bool fpnLevelCount(Run &run) {
    // Output 1 holds one level, so only 2 to 4 are counted. The count step sees positions, not
    // null operands: for levels 2 to 4, four outputs pass it, but if output 3 is null this finds 1
    // where 2 are due.
    uint32_t levels = 0;
    for (uint8_t k = 2; k <= 4; ++k)
        levels += isPresent(run, out(k)) ? 1u : 0u;
    if (levels == fpnMax(run) - fpnMin(run)) return true;
    validationLog(kLevelError, msg::kFpnLevelOutputs, levels, fpnMax(run), fpnMin(run));
    return false;
}

// The output section has no fixed count: fpnOutputCount takes its place and reads the level slots,
// so the parameters have to come before the outputs.
constexpr Step kDistributeFpnProposals[] = {
    opType("DistributeFpnProposals"),
    section(kSectionInput),
    count(counts({1})),
    tensor(in(0)),
    rank(in(0), kRank2),
    compute(fpnIn0),
    section(kSectionParam),
    count(countRange(0, 4)),
    param(kFpnMinLevel),
    param(kFpnMaxLevel),
    compute(fpnLevelsOrdered),
    param(kFpnCanonicalScale),
    param(kFpnCanonicalLevel),
    found(),
    section(kSectionOutput),
    compute(fpnOutputCount),
    tensor(out(0)),
    rank(out(0), kRank1),
    checkType(out(0), kIndexTypes),
    compute(fpnOut0),
    tensor(out(1)),
    rank(out(1), kRank2),
    compute(fpnLevelSize<1>),
    compute(optional<out(2), kFpnLevel<2>>),
    compute(optional<out(3), kFpnLevel<3>>),
    compute(optional<out(4), kFpnLevel<4>>),
    compute(fpnLevelCount),
};

// ---- CropAndResize -------------------------------------------------------------------------------------

enum CropSlot : uint8_t { kResizeDims = 1 };
// The one tensor parameter in these tables without unread(), because cropOutput needs its two
// values. The length of 2 is what makes both positions meaningful there.
constexpr ParamRule kCropResizeDims =
    tensorParam("resize_dims", kU32, 1).required().dimension(0, 2, msg::kCropResizeDims).inSlot(kResizeDims);
constexpr ParamRule kCropInterpolation = scalarParam("interpolation_mode", kU32).valueRule(ValueRule::InRange, 0, 1);
constexpr ParamRule kCropExtrapolation = scalarParam("extrapolation_value", kF32);

bool cropIn1(Run &run) {
    return dimIs(run, in(1), 1, 4, msg::kCropIn1Dim1);
}
// Input 2 holds one entry for each box of input 1, so 5 boxes need 5 entries.
bool cropIn2(Run &run) {
    return dimEquals(run, in(2), 0, dim(run, in(1), 0), msg::kCropBoxes12);
}
// The crop size comes from the values read under the client's data size (two words at least, else the
// parameter was refused as missing).
bool cropOutput(Run &run) {
    const ParamValues &size = run.values[kResizeDims];
    // The count comes from the boxes, the height and width from resize_dims and the depth from the
    // image. An input 0 of {2, 100, 100, 3} with 5 boxes and a size of {14, 14} expects {5, 14,
    // 14, 3}.
    const uint32_t expected[4] = {dim(run, in(1), 0), size.u32(0), size.u32(1), dim(run, in(0), 3)};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t found = dim(run, out(0), i);
        // One message serves all four dimensions and also takes the dimension's number, which
        // sizeIs could not pass. The first mismatch ends the check.
        if (found != expected[i]) {
            validationLog(kLevelError, msg::kCropOutDim, i, expected[i], found);
            return false;
        }
    }
    return true;
}

constexpr Step kCropAndResize[] = {
    opType("CropAndResize"),
    section(kSectionInput),
    count(counts({3})),
    tensor(in(0)),
    rank(in(0), kRank4),
    tensor(in(1)),
    rank(in(1), kRank2),
    compute(cropIn1),
    tensor(in(2)),
    rank(in(2), kRank1),
    checkType(in(2), kIndexTypes),
    compute(cropIn2),
    section(kSectionParam),
    count(countRange(1, 3)),
    param(kCropResizeDims),
    param(kCropInterpolation),
    param(kCropExtrapolation),
    found(),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    rank(out(0), kRank4),
    sameType(in(0), out(0)),
    compute(cropOutput),
};

// ---- GenerateProposals ---------------------------------------------------------------------------------

bool genIn1(Run &run) {
    // Input 1 repeats the first three dimensions of input 0 and holds four values per anchor: {1,
    // 38, 50, 9} needs {1, 38, 50, 36}. Beginning the product with Size32 keeps a very large
    // anchor count from wrapping into a match.
    const Size32 expected[4] = {dim(run, in(0), 0), dim(run, in(0), 1), dim(run, in(0), 2),
                                Size32(4u) * dim(run, in(0), 3)};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t found = dim(run, in(1), i);
        // Comes before the comparison, so that a size that does not fit is refused as such and
        // value() is read only from one that does.
        if (!checkSize(expected[i])) return false;
        if (expected[i] != found) {
            validationLog(kLevelError, msg::kGenIn1Dim, i, expected[i].value(), found);
            return false;
        }
    }
    return true;
}
bool genIn2(Run &run) {
    // Anchors are counted by the last dimension of input 0: 9 there needs an input 2 of {9, 4}.
    if (!dimEquals(run, in(2), 0, dim(run, in(0), 3), msg::kGenAnchors02)) return false;
    return dimIs(run, in(2), 1, 4, msg::kGenIn2Dim1);
}
bool genIn3(Run &run) {
    // One row for each batch of input 0, so a batch of 2 needs {2, 2}.
    if (!dimEquals(run, in(3), 0, dim(run, in(0), 0), msg::kGenBatch03)) return false;
    return dimIs(run, in(3), 1, 2, msg::kGenIn3Dim1);
}
bool genOut1(Run &run) {
    // Output 0 sets the number of proposals and the other two outputs follow it: 300 there needs
    // {300, 4} here and {300} in output 2.
    if (!dimEquals(run, out(1), 0, dim(run, out(0), 0), msg::kGenBoxes01)) return false;
    return dimIs(run, out(1), 1, 4, msg::kGenOut1Dim1);
}
bool genOut2(Run &run) {
    return dimEquals(run, out(2), 0, dim(run, out(0), 0), msg::kGenBoxes02);
}

constexpr ParamRule kGenImgSizeRatio = tensorParam("img_size_ratio", kF32, 1).required().unread();
constexpr ParamRule kGenMinSize = scalarParam("min_size", kF32);
constexpr ParamRule kGenPreNms = scalarParam("pre_nms_limit", kU32);
constexpr ParamRule kGenPostNms = scalarParam("post_nms_limit", kU32);
constexpr ParamRule kGenClip = scalarParam("bbox_xform_clip", kBool);

// The sameType steps form a chain that holds inputs 0, 2 and 3 and outputs 0 and 1 to one type.
// Each link compares with an operand already checked, so moving a tensor means looking at its
// links as well.
constexpr Step kGenerateProposals[] = {
    opType("GenerateProposals"),
    section(kSectionInput),
    count(counts({4})),
    tensor(in(0)),
    rank(in(0), kRank4),
    tensor(in(1)),
    rank(in(1), kRank4),
    compute(genIn1),
    tensor(in(2)),
    rank(in(2), kRank2),
    sameType(in(0), in(2)),
    compute(genIn2),
    tensor(in(3)),
    rank(in(3), kRank2),
    sameType(in(3), in(2)),
    compute(genIn3),
    section(kSectionParam),
    count(countRange(2, 6)),
    param(kGenImgSizeRatio),
    param(kGenMinSize),
    param(kGenPreNms),
    param(kGenPostNms),
    param(kIouThresholdRequired),
    param(kGenClip),
    found(),
    section(kSectionOutput),
    count(counts({3})),
    tensor(out(0)),
    rank(out(0), kRank1),
    sameType(in(0), out(0)),
    tensor(out(1)),
    rank(out(1), kRank2),
    sameType(in(3), out(1)),
    compute(genOut1),
    tensor(out(2)),
    rank(out(2), kRank1),
    checkType(out(2), kI32),
    compute(genOut2),
};

// ---- HeatMapMaxKeyPoint --------------------------------------------------------------------------------

bool heatIn1(Run &run) {
    // Boxes are counted by dimension 0 of the heat map: 10 maps need an input 1 of {10, 4}.
    if (!dimEquals(run, in(1), 0, dim(run, in(0), 0), msg::kHeatBoxesIn1)) return false;
    return dimIs(run, in(1), 1, 4, msg::kHeatIn1Dim1);
}
bool heatOut0(Run &run) {
    // Key points are counted by the last dimension of input 0. An input 0 of {10, 56, 56, 17}
    // needs an output 0 of {10, 17} and an output 1 of {10, 17, 2}.
    if (!dimEquals(run, out(0), 0, dim(run, in(0), 0), msg::kHeatBoxesOut0)) return false;
    return dimEquals(run, out(0), 1, dim(run, in(0), 3), msg::kHeatKeysOut0);
}
bool heatOut1(Run &run) {
    if (!dimEquals(run, out(1), 0, dim(run, in(0), 0), msg::kHeatBoxesOut1)) return false;
    if (!dimEquals(run, out(1), 1, dim(run, in(0), 3), msg::kHeatKeysOut1)) return false;
    return dimIs(run, out(1), 2, 2, msg::kHeatOut1Dim2);
}

// The operation takes no parameters; a count set holding only 0 refuses any that are passed, and
// no param step has to follow.
constexpr Step kHeatMapMaxKeyPoint[] = {
    opType("HeatMapMaxKeyPoint"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), kRank4),
    tensor(in(1)),
    rank(in(1), kRank2),
    compute(heatIn1),
    section(kSectionParam),
    count(counts({0})),
    section(kSectionOutput),
    count(counts({2})),
    tensor(out(0)),
    rank(out(0), kRank2),
    sameType(in(0), out(0)),
    compute(heatOut0),
    tensor(out(1)),
    rank(out(1), kRank3),
    compute(heatOut1),
    sameType(in(1), out(1)),
};

// ---- ImageProjectionTransform --------------------------------------------------------------------------

constexpr ParamRule kProjInterpolation = scalarParam("interpolation_mode", kU32).valueRule(ValueRule::InRange, 0, 1);

// The one table here without a compute step: its only size rule between operands, the output
// repeating the shape of input 0, is covered by sameShape.
constexpr Step kImageProjectionTransform[] = {
    opType("ImageProjectionTransform"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), kRank4),
    tensor(in(1)),
    rank(in(1), kRank2),
    checkType(in(1), kF32),
    section(kSectionParam),
    count(counts({0, 1})),
    param(kProjInterpolation),
    found(),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    rank(out(0), kRank4),
    sameShape(in(0), out(0)),
};

// ---- GridSample ----------------------------------------------------------------------------------------

bool gridIn1(Run &run) {
    // The rank of the grid follows the rank of input 0, so it is tested here rather than by a rank
    // step, and before any dimension of the grid is read.
    const uint32_t rank = body(*run.tensor(in(0))).rank;
    if (!checkRank(*run.tensor(in(1)), counts({rank}))) return false;
    if (!dimEquals(run, in(1), 0, dim(run, in(0), 0), msg::kGridIn1Dim0)) return false;
    // The table admits only ranks 4 and 5 for input 0, so what passes this line has rank 5. The
    // last grid dimension holds one coordinate per spatial axis, 2 or 3.
    if (rank == 4) return dimIs(run, in(1), 3, 2, msg::kGridIn1Dim3);
    return dimIs(run, in(1), 4, 3, msg::kGridIn1Dim4);
}
bool gridOutRank(Run &run) {
    // Has to run before gridOutDims, which reads as many dimensions of the output as input 0 has.
    return checkRank(*run.tensor(out(0)), counts({body(*run.tensor(in(0))).rank}));
}
// Batch from the input, the sampled positions from the grid, channels from the input.
bool gridOutDims(Run &run) {
    const uint32_t rank = body(*run.tensor(in(0))).rank;
    for (uint32_t i = 0; i < rank; ++i) {
        // The first and last dimensions come from input 0 and those between from the grid: {1, 32,
        // 32, 8} sampled with a grid of {1, 10, 20, 2} expects {1, 10, 20, 8}.
        const TensorRef from = i == 0 || i == rank - 1 ? in(0) : in(1);
        if (!dimEquals(run, out(0), i, dim(run, from, i), msg::kGridOutDim[i])) return false;
    }
    return true;
}

constexpr ParamRule kGridAlignCorners = scalarParam("align_corners", kBool);
constexpr ParamRule kGridMode = scalarParam("mode", kU32).valueRule(ValueRule::InRange, 0, 1);
constexpr ParamRule kGridPaddingMode = scalarParam("padding_mode", kU32).valueRule(ValueRule::InRange, 0, 2);

constexpr Step kGridSample[] = {
    opType("GridSample"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), counts({4, 5})),
    tensor(in(1)),
    compute(gridIn1),
    section(kSectionParam),
    count(countRange(0, 3)),
    param(kGridAlignCorners),
    param(kGridMode),
    param(kGridPaddingMode),
    found(),
    section(kSectionOutput),
    count(counts({1})),
    tensor(out(0)),
    compute(gridOutRank),
    warnType(out(0), kFloats),
    compute(gridOutDims),
};

// ---- MultiClassNms -------------------------------------------------------------------------------------

bool nmsBatchAndBoxes(uint32_t batch, uint32_t boxes, const Nyra_Tensor_t &t, bool testBoxes) {
    // With testBoxes false, boxes is ignored and dimension 1 is not read, which a rank 1 tensor
    // needs.
    if (dimensionAt(t, 0) != batch) {
        validationLog(kLevelError, msg::kMcnmsBatch, batch, dimensionAt(t, 0));
        return false;
    }
    if (testBoxes && dimensionAt(t, 1) != boxes) {
        validationLog(kLevelError, msg::kMcnmsBoxes, boxes, dimensionAt(t, 1));
        return false;
    }
    return true;
}

// At least so many operands: no upper bound, which a count set cannot say.
bool atLeast(const char *section, uint32_t count, uint32_t least) {
    // A count that is too small is handed to checkCount with a default set, so the refusal goes
    // through the shared count check instead of a message of its own.
    return count >= least || checkCount(section, count, CountSet{});
}

bool mcnmsInputCount(Run &run) {
    return atLeast(run.section, inputCount(run.config), 2);
}
bool mcnmsIn0(Run &run) {
    return dimIs(run, in(0), 2, 4, msg::kMcnmsIn0Last);
}
bool mcnmsIn1(Run &run) {
    return nmsBatchAndBoxes(dim(run, in(0), 0), dim(run, in(0), 1), *run.tensor(in(1)), true);
}
// The further per-box inputs, each of a batch and (past rank 1) a box dimension.
bool mcnmsFurtherInputs(Run &run) {
    // The number of further inputs is open, so a loop over the array replaces fixed steps. It
    // repeats what optional does: a null operand is skipped without an index, a present one
    // advances it.
    const Nyra_Tensor_t *inputs = inputArray(run.config);
    for (uint32_t k = 2; k < inputCount(run.config); ++k) {
        const Nyra_Tensor_t &t = inputs[k];
        if (body(t).type == NYRA_TENSOR_TYPE_NULL) continue;
        nextOperand();
        // Rank 0 has to be refused before nmsBatchAndBoxes reads dimension 0.
        if (!checkTensorPresent(t) || !checkRankNotZero(t)) return false;
        // With a batch of 2 and 100 boxes, {2} and {2, 100, 16} pass, while {2, 50} fails on the
        // boxes.
        if (!nmsBatchAndBoxes(dim(run, in(0), 0), dim(run, in(0), 1), t, body(t).rank != 1)) return false;
    }
    return true;
}
bool mcnmsOutputCount(Run &run) {
    return atLeast(run.section, outputCount(run.config), 4);
}
bool mcnmsBatchOf(const Run &run, TensorRef r) {
    return nmsBatchAndBoxes(dim(run, in(0), 0), 0, *run.tensor(r), false);
}
bool mcnmsOut0(Run &run) {
    if (!mcnmsBatchOf(run, out(0))) return false;
    return dimIs(run, out(0), 2, 4, msg::kMcnmsOut0Last);
}
bool mcnmsOut1(Run &run) {
    if (!mcnmsBatchOf(run, out(1))) return false;
    // Output 0 sets the number of kept boxes: {2, 50, 4} there asks for {2, 50} here. Output 2
    // then follows through sameShape in the table.
    return dimEquals(run, out(1), 1, dim(run, out(0), 1), msg::kMcnmsMaxOut1);
}
bool mcnmsOut3(Run &run) {
    return mcnmsBatchOf(run, out(3));
}
// Each further output answers the input two places before it; one past the inputs is left to the pairing rule.
bool mcnmsFurtherOutputs(Run &run) {
    const Nyra_Tensor_t *outputs = outputArray(run.config);
    const uint32_t m = inputCount(run.config), maxBoxes = dim(run, out(0), 1);
    for (uint32_t k = 4; k < outputCount(run.config); ++k) {
        const Nyra_Tensor_t &t = outputs[k];
        if (body(t).type == NYRA_TENSOR_TYPE_NULL) continue;
        nextOperand();
        if (!checkTensorPresent(t)) return false;
        // Output 4 takes the type of input 2, output 5 that of input 3. The bound on k - 2 is
        // tested first so that the input array is never read past its end; mcnmsPairing then
        // refuses the surplus output.
        if (k - 2 < m && !checkSameDatatype(inputArray(run.config)[k - 2], t)) return false;
        if (!checkRankNotZero(t) || !nmsBatchAndBoxes(dim(run, in(0), 0), 0, t, false)) return false;
        // An output of rank 1 has no dimension 1, so only its batch is compared.
        if (body(t).rank > 1 && dimensionAt(t, 1) != maxBoxes) {
            validationLog(kLevelError, msg::kMcnmsMaxOutK, k, maxBoxes, dimensionAt(t, 1));
            return false;
        }
    }
    return true;
}
bool mcnmsPairing(Run &run) {
    const uint32_t m = inputCount(run.config), outputs = outputCount(run.config);
    // Three inputs go with five outputs. The comparison is made in 64 bits, so the subtraction
    // cannot wrap.
    if (int64_t{outputs} - 2 == m) return true;
    // Neither subtraction wraps, because the count steps have already required at least four
    // outputs and two inputs.
    validationLog(kLevelError, msg::kMcnmsPairing, outputs - 3, m - 1);
    return false;
}

constexpr ParamRule kSoftNmsSigma = scalarParam("soft_nms_sigma", kF32);

// mcnmsPairing comes last, so that a bad operand is reported by its own line before the two counts
// are compared.
constexpr Step kMultiClassNms[] = {
    opType("MultiClassNms"),
    section(kSectionInput),
    compute(mcnmsInputCount),
    tensor(in(0)),
    rank(in(0), kRank3),
    compute(mcnmsIn0),
    tensor(in(1)),
    rank(in(1), kRank3),
    compute(mcnmsIn1),
    compute(mcnmsFurtherInputs),
    section(kSectionParam),
    count(countRange(1, 3)),
    param(kIouThresholdRequired),
    param(kScoreThreshold),
    param(kSoftNmsSigma),
    found(),
    section(kSectionOutput),
    compute(mcnmsOutputCount),
    tensor(out(0)),
    rank(out(0), kRank3),
    compute(mcnmsOut0),
    tensor(out(1)),
    rank(out(1), kRank2),
    sameType(in(1), out(1)),
    compute(mcnmsOut1),
    tensor(out(2)),
    rank(out(2), kRank2),
    checkType(out(2), kI32),
    sameShape(out(1), out(2)),
    tensor(out(3)),
    rank(out(3), kRank1),
    checkType(out(3), kU32),
    compute(mcnmsOut3),
    compute(mcnmsFurtherOutputs),
    compute(mcnmsPairing),
};

// ---- NonMaxSuppression ---------------------------------------------------------------------------------

enum NmsSlot : uint8_t { kNmsIou = 1, kMaxSelected };
// Takes a slot because nmsIou reads the value. The slot number belongs to this table's own
// numbering, apart from that of CombinedNms.
constexpr ParamRule kNmsIouThreshold = scalarParam("iou_threshold", kF32).required().inSlot(kNmsIou);
constexpr ParamRule kNmsMaxSelected = scalarParam("max_boxes_selected", kU32).inSlot(kMaxSelected);

bool nmsIn0(Run &run) {
    return dimIs(run, in(0), 2, 4, msg::kNmsIn0Dim2);
}
bool nmsIn1(Run &run) {
    // The scores are laid out with boxes last, where CombinedNms and MultiClassNms have them
    // second: boxes of {1, 100, 4} go with scores of {1, 20, 100}.
    if (!dimEquals(run, in(1), 0, dim(run, in(0), 0), msg::kNmsIn1Dim0)) return false;
    return dimEquals(run, in(1), 2, dim(run, in(0), 1), msg::kNmsIn1Dim2);
}
bool nmsIou(Run &run) {
    const float v = run.params[kNmsIou]->scalarParam.floatValue;
    // NaN fails both comparisons and is refused. Unlike cnmsIou, the message is given the
    // threshold itself rather than a whole number.
    if (v >= 0.0f && v <= 1.0f) return true;
    validationLog(kLevelError, msg::kNmsIou, static_cast<double>(v));
    return false;
}
bool nmsOut0(Run &run) {
    const Nyra_Param_t *limit = run.params[kMaxSelected];
    // The limit applies per batch and class and cannot exceed the number of boxes. When the
    // parameter is absent it counts as 0, so the output is expected to have no rows.
    const uint32_t selected = limit != nullptr ? std::min(limit->scalarParam.uint32Value, dim(run, in(1), 2)) : 0u;
    // With 2 batches, 3 classes and 100 boxes, a limit of 10 expects 2 * 10 * 3 = 60 rows and a
    // limit of 1000 expects 600. Size32 carries the product, so one that does not fit is refused
    // by dimEquals.
    const Size32 expected = Size32(dim(run, in(0), 0)) * selected * dim(run, in(1), 1);
    if (!dimEquals(run, out(0), 0, expected, msg::kNmsOut0Dim0)) return false;
    return dimIs(run, out(0), 1, 3, msg::kNmsOut0Dim1);
}
bool nmsOut1Size(Run &run) {
    // One entry per batch, independent of how many rows output 0 has.
    return dimEquals(run, out(1), 0, dim(run, in(0), 0), msg::kNmsOut1Dim0);
}
constexpr Step kNmsOut1Steps[] = {rank(out(1), kRank1), checkType(out(1), kU32), compute(nmsOut1Size)};
constexpr Description kNmsOut1 = describe(kNmsOut1Steps);

// The parameters have to come before the outputs, since nmsOut0 reads the selection limit from its
// slot.
constexpr Step kNonMaxSuppression[] = {
    opType("NonMaxSuppression"),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), kRank3),
    compute(nmsIn0),
    tensor(in(1)),
    rank(in(1), kRank3),
    compute(nmsIn1),
    section(kSectionParam),
    count(countRange(1, 3)),
    param(kNmsIouThreshold),
    compute(nmsIou),
    param(kScoreThreshold),
    param(kNmsMaxSelected),
    found(),
    section(kSectionOutput),
    count(counts({1, 2})),
    tensor(out(0)),
    rank(out(0), kRank2),
    checkType(out(0), kI32),
    compute(nmsOut0),
    compute(optional<out(1), kNmsOut1>),
};

} // namespace

namespace ops {
// Pastes a k before the name to find the step table, so a table must be named exactly k plus the
// operation's name. A constant at namespace scope has internal linkage unless it was declared
// extern before, so each name has to match its declaration.
#define NYRA_DESCRIBE(X) const Description X = describe(k##X);
NYRA_DESCRIBE(AxisAlignedBboxTransform)
NYRA_DESCRIBE(BboxTransform)
NYRA_DESCRIBE(BoxWithNmsLimit)
NYRA_DESCRIBE(CollectRpnProposals)
NYRA_DESCRIBE(CombinedNms)
NYRA_DESCRIBE(CropAndResize)
NYRA_DESCRIBE(DetectionOutput)
NYRA_DESCRIBE(DistributeFpnProposals)
NYRA_DESCRIBE(GenerateProposals)
NYRA_DESCRIBE(GridSample)
NYRA_DESCRIBE(HeatMapMaxKeyPoint)
NYRA_DESCRIBE(ImageProjectionTransform)
NYRA_DESCRIBE(MultiClassNms)
NYRA_DESCRIBE(NonMaxSuppression)
#undef NYRA_DESCRIBE
} // namespace ops

} // namespace nyra::corevalidation
