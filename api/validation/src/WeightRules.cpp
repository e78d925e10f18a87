#include "nyra/validation/WeightRules.h"

#include <cstring>
#include <initializer_list>

#include "log/ApiLog.h"

namespace nyra::validation::weights {

namespace {

using frame::in;
using frame::logAtLeast;
using frame::logNullMandatory;
using frame::logValue;
using frame::operandOf;

constexpr unsigned kNoIndex = 4294967295u;
constexpr uint32_t kBlockExpansionFloor = 69;

uint32_t encodingOf(const Nyra_Tensor_t &t) {
    return static_cast<uint32_t>(t.v1.quantizeParams.quantizationEncoding);
}

bool names(uint32_t mask, uint32_t encoding) {
    return mask == kAnyEncoding || (encoding < 32 && ((mask >> encoding) & 1u) != 0);
}

bool contains(std::span<const uint32_t> list, uint32_t v) {
    for (uint32_t x : list)
        if (x == v) return true;
    return false;
}

int64_t symmetricOffset(const Nyra_Tensor_t &t) {
    return -static_cast<int64_t>(ufixedMidpoint(t.v1.dataType));
}

void logNonStatic() {
    apiLog(kApiLogError, " <E> Received non-Static for tensor at index %u.\n", kNoIndex);
}

// An absent "transpose_in1" reads as false, and so does one held as a tensor (its record has no scalar).
bool transposedWeights(const Nyra_OpConfig_t &c) {
    const Nyra_Param_t *p = findParam(c, "transpose_in1");
    return p != nullptr && p->paramType != NYRA_PARAMTYPE_TENSOR && scalarIsNonZero(p->scalarParam);
}

// Unsigned as the rules compare it: rank 0 wraps.
uint32_t expectedAxis(const Nyra_OpConfig_t &c, const Nyra_Tensor_t &t, uint32_t axis) {
    const uint32_t rank = t.v1.rank;
    if (axis == kLastAxis) return rank - 1u;
    if (axis == kTransposedAxis) return transposedWeights(c) ? rank - 2u : rank - 1u;
    return axis;
}

bool axisMatches(const Nyra_OpConfig_t &c, const Nyra_Tensor_t &t, uint32_t expected) {
    const Nyra_QuantizeParams_t &q = t.v1.quantizeParams;
    const int32_t axis = encodingOf(t) == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET
                             ? q.axisScaleOffsetEncoding.axis
                             : q.bwAxisScaleOffsetEncoding.axis;
    if (expected == kAnyAxis) return true;
    const uint32_t want = expectedAxis(c, t, expected);
    if (static_cast<uint32_t>(axis) == want) return true;
    logValue(axis, static_cast<int32_t>(want));
    return false;
}

bool pairsSymmetric(const Nyra_Tensor_t &t) {
    const Nyra_AxisScaleOffset_t &e = t.v1.quantizeParams.axisScaleOffsetEncoding;
    if (e.scaleOffsets == nullptr) {
        logNullMandatory();
        return false;
    }
    const int64_t expected = symmetricOffset(t);
    for (uint32_t i = 0; i < e.numScaleOffsets; ++i) {
        if (e.scaleOffsets[i].offset != expected) {
            logValue(e.scaleOffsets[i].offset, expected);
            return false;
        }
    }
    return true;
}

bool scalesThere(const Nyra_Tensor_t &t) {
    if (t.v1.quantizeParams.bwAxisScaleOffsetEncoding.scales != nullptr) return true;
    logNullMandatory();
    return false;
}

bool offsetsZero(const Nyra_Tensor_t &t) {
    const Nyra_BwAxisScaleOffset_t &e = t.v1.quantizeParams.bwAxisScaleOffsetEncoding;
    if (e.offsets == nullptr) return true;
    for (uint32_t i = 0; i < e.numElements; ++i) {
        if (e.offsets[i] != 0) {
            logValue(e.offsets[i], 0);
            return false;
        }
    }
    return true;
}

// The tensor's data when the parameter is a raw tensor of exactly `bytes` bytes; else the value line with its
// size (0 for a parameter that is missing, not a tensor or not raw) and `bytes`.
bool rawValues(const Nyra_Param_t *p, uint32_t bytes, const void *&data) {
    uint32_t size = 0;
    if (p != nullptr && p->paramType == NYRA_PARAMTYPE_TENSOR && p->tensorParam.v1.memType == NYRA_TENSORMEMTYPE_RAW)
        size = p->tensorParam.v1.clientBuf.dataSize;
    if (size != bytes) {
        logValue(size, bytes);
        return false;
    }
    data = p->tensorParam.v1.clientBuf.data;
    return true;
}

int32_t valueAt(const void *data, size_t i) {
    int32_t v;
    std::memcpy(&v, static_cast<const unsigned char *>(data) + 4 * i, sizeof v);
    return v;
}

// The first value that is not the expected one, by the value line.
bool allEqual(std::initializer_list<int64_t> values, int64_t expected) {
    for (int64_t v : values) {
        if (v != expected) {
            logValue(v, expected);
            return false;
        }
    }
    return true;
}

} // namespace

bool bitWidthIn(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != s.a) return true;
    const Nyra_QuantizeParams_t &q = t->v1.quantizeParams;
    const uint32_t bits = s.a == NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET ? q.bwScaleOffsetEncoding.bitwidth
                                                                            : q.bwAxisScaleOffsetEncoding.bitwidth;
    if (contains(s.list, bits)) return true;
    logValue(bits, s.list.front());
    return false;
}

bool staticTensor(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || !names(s.a, encodingOf(*t)) || t->v1.type == NYRA_TENSOR_TYPE_STATIC) return true;
    logNonStatic();
    return false;
}

bool encodingIn(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || contains(s.list, encodingOf(*t))) return true;
    logValue(0, 1);
    return false;
}

bool axisIs(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != s.a) return true;
    return axisMatches(c, *t, s.b);
}

bool scalesPresent(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) return true;
    return scalesThere(*t);
}

bool zeroOffsets(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) return true;
    return offsetsZero(*t);
}

bool pairOffsets(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) return true;
    return pairsSymmetric(*t);
}

bool perAxisOffsets(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || t->v1.type == NYRA_TENSOR_TYPE_NULL) return true;
    const uint32_t encoding = encodingOf(*t);
    if (!names(s.a, encoding)) return true;
    if (encoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) return pairsSymmetric(*t) && axisMatches(c, *t, s.b);
    if (encoding == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET)
        return scalesThere(*t) && offsetsZero(*t) && axisMatches(c, *t, s.b);
    return true;
}

bool perTensorOffsets(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || t->v1.type == NYRA_TENSOR_TYPE_NULL) return true;
    const uint32_t encoding = encodingOf(*t);
    if (!names(s.a, encoding)) return true;
    const Nyra_QuantizeParams_t &q = t->v1.quantizeParams;
    int32_t offset;
    if (encoding == NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET)
        offset = q.bwScaleOffsetEncoding.offset;
    else if (encoding == NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET)
        offset = q.scaleOffsetEncoding.offset;
    else
        return true;
    const int64_t expected = symmetricOffset(*t);
    if (offset == expected) return true;
    logValue(offset, expected);
    return false;
}

bool archGate(const Nyra_OpConfig_t &, const Step &s) {
    if (s.b != 0 && nativeOpValidatorSocModel().load(std::memory_order_relaxed) == s.b) return true;
    const uint32_t arch = frame::socArch();
    if (arch >= s.a) return true;
    logAtLeast(arch, s.a);
    return false;
}

bool blockExpansionLine(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION) return true;
    apiLog(kApiLogError, "%s", static_cast<const char *>(s.data));
    return s.a == 0;
}

bool blockExpansion(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION) return true;
    const BlockExpansionRule &rule = *static_cast<const BlockExpansionRule *>(s.data);
    const uint32_t arch = frame::socArch();
    if (arch < kBlockExpansionFloor) {
        logAtLeast(arch, kBlockExpansionFloor);
        return false;
    }
    const Nyra_BlockwiseExpansion_t *e = t->v1.quantizeParams.blockwiseExpansion;
    if (e == nullptr) {
        logNullMandatory();
        return false;
    }
    const uint32_t axis = rule.axis == kLastAxis ? t->v1.rank - 1u : rule.axis;
    if (static_cast<uint32_t>(e->axis) != axis) {
        logValue(e->axis, static_cast<int32_t>(axis));
        return false;
    }
    const uint32_t storage = static_cast<uint32_t>(e->blockScaleStorageType);
    const uint32_t bits = e->blockScaleBitwidth;
    if (rule.storage == BlockStorage::kTwoStorage && storage == 1) {
        if (bits != 8 && bits != 4) {
            apiLog(kApiLogError, "%s", rule.bitwidthLine);
            return false;
        }
    } else {
        if (storage != 0) {
            if (rule.storage == BlockStorage::kEightBitValue)
                logValue(storage, 0);
            else
                apiLog(kApiLogError, "%s", rule.storageLine);
            return false;
        }
        if (bits != 4) {
            logValue(bits, 4);
            return false;
        }
    }
    // One pair per position along the axis: the weight's dimension there says how many the client gave.
    if (t->v1.dimensions == nullptr || axis >= t->v1.rank) {
        logNullMandatory();
        return false;
    }
    const uint32_t n = t->v1.dimensions[axis];
    if (n != 0 && e->scaleOffsets == nullptr) {
        logNullMandatory();
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (e->scaleOffsets[i].offset != 0) {
            logValue(e->scaleOffsets[i].offset, 0);
            return false;
        }
    }
    if (t->v1.type == NYRA_TENSOR_TYPE_STATIC) return true;
    logNonStatic();
    return false;
}

bool vectorRefused(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    if (t == nullptr || encodingOf(*t) != NYRA_QUANTIZATION_ENCODING_VECTOR) return true;
    apiLog(kApiLogError, " <E> VQ is not supported\n");
    return false;
}

bool biasScales(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *weights = operandOf(c, in(1));
    const Nyra_Tensor_t *bias = operandOf(c, in(2));
    if (weights == nullptr || bias == nullptr || bias->v1.type == NYRA_TENSOR_TYPE_NULL) return true;
    const uint32_t wEncoding = encodingOf(*weights);
    const uint32_t types = wEncoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET      ? s.a
                           : wEncoding == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET ? s.b
                                                                                          : kNoBiasRule;
    if (types == kNoBiasRule) return true;
    const uint32_t type = static_cast<uint32_t>(bias->v1.type);
    if (types == kStaticBias && type != NYRA_TENSOR_TYPE_STATIC) {
        logNonStatic();
        return false;
    }
    if (types == kStaticOrUpdateableBias && type != NYRA_TENSOR_TYPE_STATIC &&
        type != NYRA_TENSOR_TYPE_UPDATEABLE_STATIC) {
        apiLog(kApiLogError, " <E> Received non-Static or non-Updatable static for tensor at index %u.\n", kNoIndex);
        return false;
    }
    if (encodingOf(*bias) != NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
        float scale;
        int32_t offset;
        frame::scaleOffsetWords(bias->v1.quantizeParams, scale, offset);
        return allEqual({truncToU32(scale)}, 0) && allEqual({offset}, 0);
    }
    const Nyra_AxisScaleOffset_t &b = bias->v1.quantizeParams.axisScaleOffsetEncoding;
    const bool perAxis = wEncoding == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    const Nyra_QuantizeParams_t &wq = weights->v1.quantizeParams;
    const uint32_t count =
        perAxis ? wq.axisScaleOffsetEncoding.numScaleOffsets : wq.bwAxisScaleOffsetEncoding.numElements;
    if (b.numScaleOffsets != count) {
        logValue(b.numScaleOffsets, count);
        return false;
    }
    const bool weightScales =
        perAxis ? wq.axisScaleOffsetEncoding.scaleOffsets != nullptr : wq.bwAxisScaleOffsetEncoding.scales != nullptr;
    if (count != 0 && (b.scaleOffsets == nullptr || !weightScales)) {
        logNullMandatory();
        return false;
    }
    float inputScale = 0.0f;
    int32_t unused;
    if (const Nyra_Tensor_t *input = operandOf(c, in(0)))
        frame::scaleOffsetWords(input->v1.quantizeParams, inputScale, unused);
    for (uint32_t i = 0; i < count; ++i) {
        const float w =
            perAxis ? wq.axisScaleOffsetEncoding.scaleOffsets[i].scale : wq.bwAxisScaleOffsetEncoding.scales[i];
        const float product = w * inputScale;
        const uint32_t want = truncToU32(product), got = truncToU32(b.scaleOffsets[i].scale);
        if (got != want) {
            logValue(got, want);
            return false;
        }
    }
    return true;
}

bool rankIs(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Tensor_t *t = operandOf(c, s.operand);
    const uint32_t rank = t != nullptr ? t->v1.rank : 0;
    if (rank == s.a) return true;
    frame::logRank(rank);
    return false;
}

bool dilationStride3d(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Param_t *dilation = findParam(c, "dilation");
    if (dilation == nullptr) return true;
    const void *d = nullptr;
    if (!rawValues(dilation, 12, d)) return false;
    if (d == nullptr) return true;
    if (valueAt(d, 1) != 1 || valueAt(d, 2) != 1) {
        const void *st = nullptr;
        if (!rawValues(findParam(c, "stride"), 12, st)) return false;
        if (st != nullptr && !allEqual({valueAt(st, 1), valueAt(st, 2)}, 1)) return false;
    }
    return allEqual({valueAt(d, 0)}, 1);
}

bool dilationStride2d(const Nyra_OpConfig_t &c, const Step &s) {
    const Nyra_Param_t *dilation = findParam(c, "dilation");
    if (dilation == nullptr) return true;
    const void *d = nullptr;
    if (!rawValues(dilation, 8, d)) return false;
    if (d == nullptr || (valueAt(d, 0) == 1 && valueAt(d, 1) == 1)) return true;
    const Nyra_Param_t *stride = findParam(c, "stride");
    if (stride == nullptr) {
        logNullMandatory();
        return false;
    }
    const void *st = nullptr;
    if (!rawValues(stride, 8, st)) return false;
    if (st == nullptr) return true;
    const int32_t s0 = valueAt(st, 0), s1 = valueAt(st, 1);
    if (s0 == 1 && s1 == 1) return true;
    if (s.a == 0 || (s0 != 1 && s0 != 2)) return allEqual({s0, s1}, 1);
    if (s0 == 1) return allEqual({s1}, 1);
    if (!allEqual({s1}, 2)) return false;
    // The one strided dilated form: 3 by 3 weights with dilation 2 and 2.
    const Nyra_Tensor_t *w = operandOf(c, in(1));
    if (w == nullptr || w->v1.rank < 2 || w->v1.dimensions == nullptr) return allEqual({0}, 3);
    return allEqual({w->v1.dimensions[0], w->v1.dimensions[1]}, 3) && allEqual({valueAt(d, 0), valueAt(d, 1)}, 2);
}

} // namespace nyra::validation::weights
