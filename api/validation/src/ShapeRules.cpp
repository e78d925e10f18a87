// The checks of the shape, layout, reduction and resize validators that the frame's own kinds do not cover.

#include "nyra/validation/ShapeRules.h"

#include "log/ApiLog.h"

namespace nyra::validation::frame {

namespace {

constexpr unsigned kNoIndex = 4294967295u;

const uint8_t *dynamicFlags(const Nyra_Tensor_t &t) {
    return t.version == NYRA_TENSOR_VERSION_2 ? t.v2.isDynamicDimensions : nullptr;
}

bool isUpdateable(const Nyra_Tensor_t &t) {
    return static_cast<uint32_t>(t.v1.type) - 6u <= 3u;
}

// Input 0's truncated scale, then its offset, against the tensor's; input 0's values print first.
bool quantMatches(const Nyra_Tensor_t &input0, const Nyra_Tensor_t &t) {
    float inScale, scale;
    int32_t inOffset, offset;
    scaleOffsetWords(input0.v1.quantizeParams, inScale, inOffset);
    scaleOffsetWords(t.v1.quantizeParams, scale, offset);
    if (truncToU32(inScale) != truncToU32(scale)) {
        logValue(truncToU32(inScale), truncToU32(scale));
        return false;
    }
    if (inOffset != offset) {
        logValue(inOffset, offset);
        return false;
    }
    return true;
}

bool paramsAbsent(const Nyra_OpConfig_t &c) {
    return c.v1.numOfParams == 0 || c.v1.params == nullptr;
}

// A scalar reading the parameter rules can use: the integer and boolean types of 8, 16 and 32 bits and
// FLOAT_32; a tensor parameter or any other type has none.
bool convertible(const Nyra_Param_t &p) {
    if (p.paramType == NYRA_PARAMTYPE_TENSOR) return false;
    switch (p.scalarParam.dataType) {
    case NYRA_DATATYPE_INT_8:
    case NYRA_DATATYPE_INT_16:
    case NYRA_DATATYPE_INT_32:
    case NYRA_DATATYPE_UINT_8:
    case NYRA_DATATYPE_UINT_16:
    case NYRA_DATATYPE_UINT_32:
    case NYRA_DATATYPE_FLOAT_32:
    case NYRA_DATATYPE_BOOL_8:
        return true;
    default:
        return false;
    }
}

} // namespace

bool reshapeDimsCompatible(const uint32_t *a, const uint32_t *b, uint32_t n, uint32_t m) {
    if (n == 0 || m == 0) return true;
    if (a == nullptr || b == nullptr) return false;
    uint32_t i = 0, j = 0;
    // The running products in 64 bits: 32-bit ones wrap into equal groups that are not. A product past 64 bits
    // counts more elements than any tensor holds and never agrees.
    uint64_t pa = 1, pb = 1;
    bool takeA = true, takeB = true, growingA = false, growingB = false;
    for (;;) {
        while (i < n && a[i] == 1)
            ++i;
        if (i >= n) return true;
        uint32_t k = j;
        while (k < m && b[k] == 1)
            ++k;
        if (k >= m) return true;
        if (takeA && __builtin_mul_overflow(pa, uint64_t{a[i]}, &pa)) return false;
        if (takeB && __builtin_mul_overflow(pb, uint64_t{b[k]}, &pb)) return false;
        if (pa > pb) {
            if (growingA) return false;
            j = k + 1;
            growingB = true, growingA = false, takeA = false, takeB = true;
        } else if (pa < pb) {
            if (growingB) return false;
            ++i;
            j = k;
            growingA = true, growingB = false, takeA = true, takeB = false;
        } else {
            pa = pb = 1;
            ++i;
            j = k + 1;
            takeA = takeB = true, growingA = growingB = false;
        }
        if (j >= m || i >= n) return true;
    }
}

bool isTransposeDataType(uint32_t dataType) {
    switch (dataType) {
    case NYRA_DATATYPE_SFIXED_POINT_8:
    case NYRA_DATATYPE_SFIXED_POINT_16:
    case NYRA_DATATYPE_UFIXED_POINT_8:
    case NYRA_DATATYPE_UFIXED_POINT_16:
    case NYRA_DATATYPE_BOOL_8:
        return true;
    default:
        return (dataType & ~0x100u) == 0x032u;
    }
}

namespace shape {

bool rankOneAboveInput(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || static_cast<uint64_t>(t->v1.rank) == uint64_t{c.v1.inputTensors[0].v1.rank} + 1) return true;
    logRank(t->v1.rank);
    return false;
}

bool quantEqual(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    return t == nullptr || quantMatches(c.v1.inputTensors[0], *t);
}

bool quantEqualIfInputUpdateable(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Tensor_t &input0 = c.v1.inputTensors[0];
    return !isUpdateable(input0) || quantMatches(input0, c.v1.outputTensors[0]);
}

bool quantEqualEveryOutput(const Nyra_OpConfig_t &c, const Step &) {
    for (uint32_t i = 0; i < c.v1.numOfOutputs; ++i)
        if (!quantMatches(c.v1.inputTensors[0], c.v1.outputTensors[i])) return false;
    return true;
}

bool shapeAgreement(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Tensor_t &in = c.v1.inputTensors[0];
    const Nyra_Tensor_t &out = c.v1.outputTensors[0];
    if (dynamicFlags(in) == nullptr || dynamicFlags(out) == nullptr) return true;
    if (reshapeDimsCompatible(in.v1.dimensions, out.v1.dimensions, in.v1.rank, out.v1.rank)) return true;
    apiLog(kApiLogError, " <E> Reshape in/out dim configuration is not supported\n");
    return false;
}

bool transposeTypeRule(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr) return true;
    const uint32_t type = static_cast<uint32_t>(t->v1.dataType);
    bool ok;
    if (t->v1.rank == 5)
        ok = type == NYRA_DATATYPE_SFIXED_POINT_8 || type == NYRA_DATATYPE_UFIXED_POINT_8 ||
             type == NYRA_DATATYPE_UFIXED_POINT_16 || (s.a == 1 && type == NYRA_DATATYPE_BOOL_8);
    else
        ok = isTransposeDataType(type);
    if (ok) return true;
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Datatype 0x%x.\n", "", kNoIndex, type);
    return false;
}

bool requireK(const Nyra_OpConfig_t &c, const Step &) {
    if (findParam(c, "k") != nullptr) return true;
    logNullMandatory();
    return false;
}

bool reduceAxes(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Param_t *axes = paramsAbsent(c) ? nullptr : findParam(c, "axes");
    if (axes == nullptr) {
        logNullMandatory();
        return false;
    }
    if (c.v1.inputTensors[0].v1.rank != 5) return true;
    // Only a tensor parameter has a buffer to measure: any other kind counts as no raw data.
    uint32_t size = 0;
    if (axes->paramType == NYRA_PARAMTYPE_TENSOR && axes->tensorParam.v1.memType == NYRA_TENSORMEMTYPE_RAW)
        size = axes->tensorParam.v1.clientBuf.dataSize;
    if (size == 4) return true;
    logValue(size, 4);
    return false;
}

bool padScheme(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Param_t *scheme = paramsAbsent(c) ? nullptr : findParam(c, "scheme");
    if (scheme == nullptr) {
        logNullMandatory();
        return false;
    }
    const uint32_t value = paramScalarWord(*scheme);
    if (value <= 3) return true;
    logRange(static_cast<int32_t>(value), 0, 3);
    return false;
}

bool resizeNearestMode(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Param_t *nearest = paramsAbsent(c) ? nullptr : findParam(c, "nearest_mode");
    if (nearest == nullptr) return true;
    // A missing "transformation_mode" has no value and counts as one that does not convert.
    const Nyra_Param_t *transformation = findParam(c, "transformation_mode");
    uint32_t expected;
    if (transformation != nullptr && convertible(*transformation)) {
        const uint32_t t = paramScalarWord(*transformation);
        if (t == 2)
            expected = 1;
        else if (t <= 3)
            expected = 2;
        else
            return true;
    } else {
        expected = 2;
    }
    const uint32_t value = convertible(*nearest) ? paramScalarWord(*nearest) : 0;
    if (value == expected) return true;
    logValue(static_cast<int32_t>(value), expected);
    return false;
}

bool paramTypeIs(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Param_t *p = findParam(c, static_cast<const char *>(s.data));
    if (p == nullptr) return true;
    const uint32_t expected = s.a != 0 ? s.a : static_cast<uint32_t>(c.v1.outputTensors[0].v1.dataType);
    return paramTypeAgrees(*p, expected);
}

} // namespace shape

} // namespace nyra::validation::frame
