// FullyConnected: activations of rank at most 4, two-dimensional weights and an optional bias whose data type
// takes part in the row choice; the weights stage of the row's set (rank, bit widths, block expansion, static
// weights, architecture), the offsets of the row's quantization sets, and "keep_dims" false.

#include "nyra/validation/WeightRules.h"

namespace nyra::validation {

namespace {

using namespace frame;
using namespace weights;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kS32 = NYRA_DATATYPE_SFIXED_POINT_32;
constexpr Abandon kNext = Abandon::kNextRow, kNone = Abandon::kNoCombination;
constexpr uint32_t kFp16WeightEncodings[] = {NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET,
                                             NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET,
                                             NYRA_QUANTIZATION_ENCODING_BLOCK};
constexpr uint32_t kBwAxis = NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
constexpr uint32_t kBw = NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;

constexpr const char *kBlockLine = " <E> FullyConnected: Block expansion encoding not supported\n";
constexpr BlockExpansionRule kTwoStorage{0, BlockStorage::kTwoStorage,
                                         " <E> FullyConnected: Block expansion storage type not supported\n",
                                         " <E> FullyConnected: Block expansion bitwidth not supported\n"};
constexpr BlockExpansionRule kEightBitStorage{0, BlockStorage::kEightBitValue};

Status keepDimsFalse(const Nyra_OpConfig_t &c) {
    const Nyra_Param_t *p = findParam(c, "keep_dims");
    if (p == nullptr) return NYRA_SUCCESS;
    // By its low byte; a tensor record holds no scalar and reads as false.
    const uint8_t value = p->paramType == NYRA_PARAMTYPE_TENSOR ? 0 : scalarAsUint8(p->scalarParam);
    if (value == 0) return NYRA_SUCCESS;
    logValue(value, 0);
    return NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
}

// The weights sets: what the row runs on input 1 after input 0's checks.
enum class WeightsSet : uint8_t { kNone, kA, kB, kC, kD, kE, kF, kG, kH, kI };
enum class QuantSet : uint8_t { kNone, kQ1, kQ2 };

void appendWeights(std::vector<Step> &p, WeightsSet set) {
    if (set == WeightsSet::kNone) return;
    if (set == WeightsSet::kA) {
        p.insert(p.end(), {encodingOneOf(in(1), kFp16WeightEncodings), archAtLeast(69), mustBeStatic(in(1))});
        return;
    }
    const bool eightBit = set == WeightsSet::kG || set == WeightsSet::kH || set == WeightsSet::kI;
    const std::span<const uint32_t> plain = eightBit ? std::span<const uint32_t>(kBits4) : kBits24;
    const std::span<const uint32_t> axisBits =
        eightBit ? std::span<const uint32_t>(kBits4)
                 : (set == WeightsSet::kE || set == WeightsSet::kF ? std::span<const uint32_t>(kBits2416) : kBits24);
    p.push_back(rankExactlyAbsentAsZero(in(1), 2));
    const bool fullAxis =
        set == WeightsSet::kD || set == WeightsSet::kE || set == WeightsSet::kF || set == WeightsSet::kI;
    if (set == WeightsSet::kF) {
        // The bit width comes last in this set.
        p.insert(p.end(), {axisMustBe(in(1), kBwAxis, 0), scalesMustExist(in(1)), offsetsMustBeZero(in(1)),
                           mustBeStatic(in(1), kBwAxisScaleOffset), bitWidth(in(1), kBwAxis, axisBits)});
    } else if (fullAxis) {
        p.insert(p.end(), {axisMustBe(in(1), kBwAxis, 0), bitWidth(in(1), kBwAxis, axisBits), scalesMustExist(in(1)),
                           offsetsMustBeZero(in(1)), mustBeStatic(in(1), kBwAxisScaleOffset)});
    } else {
        p.insert(p.end(), {bitWidth(in(1), kBwAxis, axisBits), mustBeStatic(in(1), kBwAxisScaleOffset)});
    }
    p.push_back(bitWidth(in(1), kBw, plain));
    if (set == WeightsSet::kD || set == WeightsSet::kE || set == WeightsSet::kF) p.push_back(archAtLeast(73));
    if (set == WeightsSet::kC)
        p.push_back(blockExpansionChecked(in(1), kTwoStorage));
    else if (set == WeightsSet::kH)
        p.push_back(blockExpansionChecked(in(1), kEightBitStorage));
    else
        p.push_back(blockExpansionRefused(in(1), kBlockLine, false));
}

struct FcRow {
    uint32_t in0, weights, bias, out0;
    Label label;
    Abandon onBias;
    WeightsSet weightsSet;
    QuantSet quantSet;
};

std::vector<Step> program(const FcRow &r) {
    std::vector<Step> p = {rankAtMost(in(0), 4), tensorKind(in(0))};
    appendWeights(p, r.weightsSet);
    p.insert(p.end(), {tensorKind(in(1)), tensorKind(in(2)), kOutputStage, rankAtMost(out(0), 4), tensorKind(out(0)),
                       kQuantStage});
    // Q1 the per-axis offsets of the weights, Q2 also their per-tensor ones; a 32-bit bias all of its offsets.
    if (r.quantSet == QuantSet::kQ1) p.push_back(perAxisSymmetric(in(1), kAxisScaleOffset | kBwAxisScaleOffset));
    if (r.quantSet == QuantSet::kQ2) p.push_back(symmetricOffset(in(1)));
    if (r.quantSet != QuantSet::kNone && r.bias == kS32) p.push_back(symmetricOffset(in(2)));
    p.insert(p.end(), {kParamStage, paramRule(&keepDimsFalse)});
    return p;
}

} // namespace

Status validateFullyConnected(const Nyra_OpConfig_t *config) {
    using W = WeightsSet;
    using Q = QuantSet;
    static constexpr FcRow kRows[] = {
        {kF16, kF16, kF16, kF16, Label::kFp16, kNext, W::kNone, Q::kNone},
        {kF16, kS8, kF16, kF16, Label::kFp16, kNext, W::kA, Q::kNone},
        {kF32, kF32, kF32, kF32, Label::kFp16, kNone, W::kNone, Q::kNone},
        {kU16, kU8, kU8, kU16, Label::kInt16, kNext, W::kB, Q::kQ1},
        {kU16, kU8, kS32, kU16, Label::kInt16, kNext, W::kB, Q::kQ1},
        {kU16, kS8, kU8, kU16, Label::kInt16, kNext, W::kC, Q::kQ1},
        {kU16, kS8, kS32, kU16, Label::kInt16, kNext, W::kC, Q::kQ1},
        {kU16, kU16, kU8, kU16, Label::kInt16, kNext, W::kD, Q::kQ2},
        {kU16, kU16, kS32, kU16, Label::kInt16, kNext, W::kD, Q::kQ2},
        {kU16, kS16, kU8, kU16, Label::kInt16, kNext, W::kE, Q::kQ2},
        {kU16, kS16, kS32, kU16, Label::kInt16, kNext, W::kF, Q::kQ2},
        {kS16, kS8, kS32, kS16, Label::kInt16, kNone, W::kC, Q::kQ1},
        {kU8, kU8, kU8, kU8, Label::kInt8, kNext, W::kG, Q::kQ1},
        {kU8, kU8, kS32, kU8, Label::kInt8, kNext, W::kG, Q::kQ1},
        {kU8, kS8, kU8, kU8, Label::kInt8, kNext, W::kH, Q::kQ1},
        {kU8, kS8, kS32, kU8, Label::kInt8, kNext, W::kH, Q::kQ1},
        {kS8, kU8, kU8, kS8, Label::kInt8, kNext, W::kI, Q::kQ1},
        {kS8, kU8, kS32, kS8, Label::kInt8, kNext, W::kI, Q::kQ1},
        {kS8, kS8, kU8, kS8, Label::kInt8, kNext, W::kH, Q::kQ1},
        {kS8, kS8, kS32, kS8, Label::kInt8, kNone, W::kH, Q::kQ1},
    };
    static ProgramStore store;
    static const ValidatorTable table("FullyConnected", false, [] {
        std::vector<Row> rows;
        for (const FcRow &r : kRows)
            rows.push_back({{r.in0, r.weights}, r.out0, r.label, store.keep(program(r)), 2, r.bias, r.onBias});
        return rows;
    }());
    return table.validate(config);
}

} // namespace nyra::validation
