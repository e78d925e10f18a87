// Core validators of the operators that convert a tensor's element type or layout, build and take apart
// sparse tensors, cut image patches and convert colour planes.

#include "IndexScans.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
constexpr TypeList kBool = types({NYRA_DATATYPE_BOOL_8});
constexpr TypeList kIndexTypes = types({NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_INT_32});

const Nyra_Tensor_t &input(const Run &run, uint8_t i) {
    return *run.tensor(in(i));
}
const Nyra_Tensor_t &output(const Run &run, uint8_t i) {
    return *run.tensor(out(i));
}

// ---- Convert ----

// Without dynamic dimensions the static messages name the output first.
bool convertShapes(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    if (hasAnyDynamicDimension(i0) || hasAnyDynamicDimension(o0)) return checkSameDynamicShape(i0, o0);
    return checkSameShape(o0, i0);
}

bool writableByApp(const Nyra_Tensor_t &t) {
    return body(t).type == NYRA_TENSOR_TYPE_APP_WRITE || body(t).type == NYRA_TENSOR_TYPE_APP_READWRITE;
}

bool dynamicDataFlag(const Run &run, uint8_t slot, const Nyra_Tensor_t &t, const char *message) {
    const Nyra_Param_t *p = run.params[slot];
    if (p == nullptr || p->scalarParam.bool8Value == 0 || writableByApp(t)) return true;
    validationLog(kLevelError, message, static_cast<uint32_t>(body(t).type));
    return false;
}

bool dynamicInputData(Run &run) {
    return dynamicDataFlag(run, 0, input(run, 0), msg::kDynamicInputData);
}
bool dynamicOutputData(Run &run) {
    return dynamicDataFlag(run, 1, output(run, 0), msg::kDynamicOutputData);
}

constexpr ParamRule kDynamicInput = scalarParam("dynamic_input_data", kBool).inSlot(0);
constexpr ParamRule kDynamicOutput = scalarParam("dynamic_output_data", kBool).inSlot(1);

constexpr Step kConvert[] = {
    opType("Convert"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(convertShapes),
    section(kSectionParam),
    count(countRange(0, 2)),
    param(kDynamicInput),
    compute(dynamicInputData),
    param(kDynamicOutput),
    compute(dynamicOutputData),
    found(),
};

// ---- Dequantize ----

constexpr TypeList kFixedPoint =
    types({NYRA_DATATYPE_SFIXED_POINT_4, NYRA_DATATYPE_UFIXED_POINT_4, NYRA_DATATYPE_SFIXED_POINT_8,
           NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_SFIXED_POINT_16,
           NYRA_DATATYPE_SFIXED_POINT_32, NYRA_DATATYPE_UFIXED_POINT_32});

constexpr Step kDequantize[] = {
    opType("Dequantize"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    checkType(in(0), kFixedPoint),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    warnType(out(0), types({NYRA_DATATYPE_FLOAT_32})),
    sameShape(in(0), out(0)),
};

// ---- Sparse tensors ----

bool requireSparse(const Nyra_Tensor_t &t) {
    if (static_cast<int32_t>(t.version) <= 1) {
        validationLog(kLevelError, "%s", msg::kSparseVersion);
        return false;
    }
    if (body(t).dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    validationLog(kLevelError, msg::kNotSparse);
    return false;
}

bool sparseOutput(Run &run) {
    return requireSparse(output(run, 0));
}
bool sparseInput(Run &run) {
    return requireSparse(input(run, 0));
}

bool createSparseIndices(Run &run) {
    const uint32_t k = dimensionAt(input(run, 0), 1), r = body(output(run, 0)).rank;
    if (k > r) {
        validationLog(kLevelError, msg::kSparseDimsAboveOutRank, k, r);
        return false;
    }
    if (k == 0) {
        validationLog(kLevelError, msg::kSparseDimsInZero, 0u);
        return false;
    }
    return true;
}

bool createSparseValues(Run &run) {
    const Nyra_Tensor_t &indices = input(run, 0), &values = input(run, 1), &o0 = output(run, 0);
    const uint32_t m = dimensionAt(indices, 0), k = dimensionAt(indices, 1), r = body(o0).rank;
    if (!rankIs(values, int64_t{r} - k + 1)) return false;
    if (dimensionAt(values, 0) != m) {
        validationLog(kLevelError, msg::kSparseValuesCount, dimensionAt(values, 0), m);
        return false;
    }
    for (uint32_t t = 1; t <= r - k; ++t) {
        const uint32_t o = k + t - 1;
        if (dimensionAt(values, t) != dimensionAt(o0, o)) {
            validationLog(kLevelError, msg::kSparseValuesDim, t, dimensionAt(values, t), o, dimensionAt(o0, o));
            return false;
        }
    }
    return true;
}

constexpr Step kCreateSparse[] = {
    opType("CreateSparse"),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    compute(sparseOutput),
    section(kSectionInput),
    count(counts({2})),
    tensor(in(0)),
    rank(in(0), counts({2})),
    checkType(in(0), kIndexTypes),
    compute(createSparseIndices),
    tensor(in(1)),
    sameType(in(1), out(0)),
    compute(createSparseValues),
};

bool sparseIndicesShape(Run &run) {
    const Nyra_Tensor_t &o0 = output(run, 0);
    const uint32_t r = body(input(run, 0)).rank;
    if (dimensionAt(o0, 0) == 0) {
        validationLog(kLevelError, msg::kSparseOutCountZero, 0u);
        return false;
    }
    if (dimensionAt(o0, 1) > r) {
        validationLog(kLevelError, msg::kSparseOutDimsAboveRank, dimensionAt(o0, 1), r);
        return false;
    }
    if (dimensionAt(o0, 1) == 0) {
        validationLog(kLevelError, msg::kSparseOutDimsZero, 0u);
        return false;
    }
    return true;
}

bool sparseValuesShape(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const uint32_t big = body(i0).rank, r = body(o0).rank;
    if (r == 0) {
        validationLog(kLevelError, msg::kValuesRankZero);
        return false;
    }
    if (r - 1 >= big) {
        validationLog(kLevelError, msg::kValuesRankLimit, r - 1);
        return false;
    }
    for (uint32_t k = 1; k < r; ++k) {
        const uint32_t j = big - r + k;
        if (dimensionAt(o0, k) != dimensionAt(i0, j)) {
            validationLog(kLevelError, msg::kValuesDim, j, dimensionAt(i0, j), k, dimensionAt(o0, k));
            return false;
        }
    }
    return true;
}

constexpr Step kGetSparseIndices[] = {
    opType("GetSparseIndices"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    compute(sparseInput),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    checkType(out(0), kIndexTypes),
    rank(out(0), counts({2})),
    compute(sparseIndicesShape),
};

constexpr Step kGetSparseValues[] = {
    opType("GetSparseValues"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    compute(sparseInput),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    compute(sparseValuesShape),
};

// ---- DepthToSpace ----

enum DepthSlot : uint8_t { kDepthBlock, kDepthMode };

constexpr ParamRule kDepthBlockRule = tensorParam("block_size", kU32, 1)
                                          .required()
                                          .dimension(0, 2, msg::kBlockSizeDim)
                                          .valueRule(ValueRule::EachNonZero)
                                          .inSlot(kDepthBlock);
constexpr ParamRule kDepthModeRule = scalarParam("mode", kU32).valueRule(ValueRule::InRange, 0, 1).inSlot(kDepthMode);

// A block of more than 2^32 - 1 channels is no block a 32-bit depth is divided into.
bool depthDivisible(Run &run) {
    const ParamValues &b = run.values[kDepthBlock];
    const uint32_t depth = dimensionAt(input(run, 0), 3);
    const Size32 block = Size32(b.u32(0)) * b.u32(1);
    if (block.fits() && block.value() != 0 && depth % block.value() == 0) return true;
    validationLog(kLevelError, msg::kDepthNotDivisible, depth, b.u32(0), b.u32(1));
    return false;
}

bool depthToSpaceOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const ParamValues &b = run.values[kDepthBlock];
    const uint32_t bh = b.u32(0), bw = b.u32(1);
    const Size32 expected[4] = {dimensionAt(i0, 0), Size32(dimensionAt(i0, 1)) * bh, Size32(dimensionAt(i0, 2)) * bw,
                                Size32(dimensionAt(i0, 3)) / (Size32(bh) * bw)};
    for (uint32_t i = 0; i < 4; ++i) {
        if (!checkSize(expected[i])) return false;
        if (expected[i] != dimensionAt(o0, i)) {
            validationLog(kLevelError, msg::kDepthOutputDim, i, expected[i].value(), dimensionAt(o0, i));
            return false;
        }
    }
    return true;
}

constexpr Step kDepthToSpace[] = {
    opType("DepthToSpace"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    count(countRange(1, 2)),
    param(kDepthBlockRule),
    param(kDepthModeRule),
    found(),
    compute(depthDivisible),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({4})),
    sameType(in(0), out(0)),
    compute(depthToSpaceOutput),
};

// ---- CumulativeSum ----

constexpr ParamRule kCumAxis = scalarParam("axis", kU32).required().valueRule(ValueRule::BelowInputRank).inSlot(0);
constexpr ParamRule kExclusive = scalarParam("exclusive", kBool).inSlot(1);
constexpr ParamRule kReverse = scalarParam("reverse", kBool).inSlot(2);

constexpr Step kCumulativeSum[] = {
    opType("CumulativeSum"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 3)),
    param(kCumAxis),
    param(kExclusive),
    param(kReverse),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(out(0), in(0)),
    sameShape(out(0), in(0)),
};

// ---- Im2Col ----

enum PatchSlot : uint8_t { kKernel, kPatchStride, kPad, kDilation };

constexpr ParamRule kKernelRule =
    tensorParam("kernel_size", kU32, 1).required().dimension(0, 2, msg::kKernelSize2).inSlot(kKernel);
constexpr ParamRule kPatchStrideRule = tensorParam("stride", kU32, 1)
                                           .required()
                                           .dimension(0, 2, msg::kStride2)
                                           .valueRule(ValueRule::EachNonZero)
                                           .inSlot(kPatchStride);
constexpr ParamRule kPadRule = tensorParam("pad_amount", kU32, 2)
                                   .required()
                                   .dimension(0, 2, msg::kPad2Dim0)
                                   .dimension(1, 2, msg::kPad2Dim1)
                                   .inSlot(kPad);
constexpr ParamRule kDilationRule = tensorParam("dilation", kU32, 1)
                                        .dimension(0, 2, msg::kDilation2)
                                        .valueRule(ValueRule::EachNonZero)
                                        .inSlot(kDilation);

bool im2colOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    const ParamValues &k = run.values[kKernel], &s = run.values[kPatchStride], &p = run.values[kPad];
    const bool dilated = run.params[kDilation] != nullptr;
    const uint32_t dh = dilated ? run.values[kDilation].u32(0) : 1, dw = dilated ? run.values[kDilation].u32(1) : 1;
    const uint32_t kh = k.u32(0), kw = k.u32(1);
    const Size32 oh =
        (Size32(dimensionAt(i0, 1)) + p.u32(0) + p.u32(1) - Size32(dh) * (Size32(kh) - 1u) - 1u) / s.u32(0) + 1u;
    const Size32 ow =
        (Size32(dimensionAt(i0, 2)) + p.u32(2) + p.u32(3) - Size32(dw) * (Size32(kw) - 1u) - 1u) / s.u32(1) + 1u;
    if (dimensionAt(o0, 0) != dimensionAt(i0, 0)) {
        validationLog(kLevelError, msg::kPatchBatch, dimensionAt(o0, 0), dimensionAt(i0, 0));
        return false;
    }
    const Size32 columns = Size32(kh) * kw * dimensionAt(i0, 3);
    if (!checkSize(columns)) return false;
    if (columns != dimensionAt(o0, 1)) {
        validationLog(kLevelError, msg::kPatchDim1, columns.value(), dimensionAt(o0, 1));
        return false;
    }
    const Size32 blocks = oh * ow;
    if (!checkSize(blocks)) return false;
    if (blocks != dimensionAt(o0, 2)) {
        validationLog(kLevelError, msg::kPatchDim2, blocks.value(), dimensionAt(o0, 2));
        return false;
    }
    return true;
}

constexpr Step kIm2Col[] = {
    opType("Im2Col"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rank(in(0), counts({4})),
    section(kSectionParam),
    count(countRange(3, 4)),
    param(kKernelRule),
    param(kPatchStrideRule),
    param(kPadRule),
    param(kDilationRule),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({3})),
    sameType(in(0), out(0)),
    compute(im2colOutput),
};

// ---- Nv12ToRgb and Nv21ToRgb ----

constexpr ParamRule kOutputOrder =
    scalarParam("output_order", types({NYRA_DATATYPE_INT_32})).required().valueRule(ValueRule::InRange, 0, 1).inSlot(0);

bool nvOutput(Run &run) {
    const Nyra_Tensor_t &i0 = input(run, 0), &o0 = output(run, 0);
    if (dimensionAt(o0, 0) != dimensionAt(i0, 0)) {
        validationLog(kLevelError, msg::kNvBatch, dimensionAt(o0, 0), dimensionAt(i0, 0));
        return false;
    }
    if (dimensionAt(o0, 3) != 3) {
        validationLog(kLevelError, msg::kNvChannels, 3u, 3u, dimensionAt(o0, 3));
        return false;
    }
    const Size32 twice = Size32(2u) * dimensionAt(i0, 0) * dimensionAt(i0, 1);
    const Size32 got = Size32(dimensionAt(o0, 0)) * dimensionAt(o0, 1) * dimensionAt(o0, 2) * dimensionAt(o0, 3);
    if (!checkSize(twice) || !checkSize(got)) return false;
    if (got.value() == twice.value()) return true;
    validationLog(kLevelError, msg::kNvTotal, twice.value(), got.value());
    return false;
}

constexpr Step kNvToRgbCommon[] = {
    section(kSectionInput),  count(kOne), tensor(in(0)),       rank(in(0), counts({2})),
    section(kSectionParam),  count(kOne), param(kOutputOrder), found(),
    section(kSectionOutput), count(kOne), tensor(out(0)),      rank(out(0), counts({4})),
    compute(nvOutput),
};

constexpr Step kNv12ToRgb[] = {opType("Nv12ToRgb"), routine(validateNvToRgbCommon)};
constexpr Step kNv21ToRgb[] = {opType("Nv21ToRgb"), routine(validateNvToRgbCommon)};

// ---- NonZero ----

bool nonZeroColumns(Run &run) {
    const uint32_t r = body(input(run, 0)).rank, got = dimensionAt(output(run, 0), 1);
    if (got == r) return true;
    validationLog(kLevelError, msg::kNonZeroDim1, r, got);
    return false;
}

constexpr Step kNonZero[] = {
    opType("NonZero"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    rank(out(0), counts({2})),
    checkType(out(0), kIndexTypes),
    compute(nonZeroColumns),
};

} // namespace

Status validateNvToRgbCommon(const Nyra_OpConfig_t *config) {
    return runDescription(describe(kNvToRgbCommon), config);
}

namespace ops {
const Description Convert = describe(kConvert);
const Description Dequantize = describe(kDequantize);
const Description CreateSparse = describe(kCreateSparse);
const Description DepthToSpace = describe(kDepthToSpace);
const Description CumulativeSum = describe(kCumulativeSum);
const Description GetSparseIndices = describe(kGetSparseIndices);
const Description GetSparseValues = describe(kGetSparseValues);
const Description Im2Col = describe(kIm2Col);
const Description Nv12ToRgb = describe(kNv12ToRgb);
const Description Nv21ToRgb = describe(kNv21ToRgb);
const Description NonZero = describe(kNonZero);
} // namespace ops

} // namespace nyra::corevalidation
