// The convolutions the backend runs: 2-D, 3-D, depthwise and the two transposed forms. Each validator is its
// table of rows (activation, weights, optional bias, output) with the row's columns as its op states them;
// one composition per op lays the columns out as the order in which the row applies its rules, since the
// first broken rule decides the line.

#include "nyra/validation/WeightRules.h"

namespace nyra::validation {

namespace {

using namespace frame;
using namespace weights;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kS32 = NYRA_DATATYPE_SFIXED_POINT_32;
constexpr Abandon kNext = Abandon::kNextRow, kNone = Abandon::kNoCombination, kQuiet = Abandon::kSilent;
constexpr uint32_t kPerAxis = kAxisScaleOffset | kBwAxisScaleOffset;
constexpr uint32_t kSecondFromEnd[] = {2};
constexpr uint32_t kConv2dFp16WeightEncodings[] = {NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET,
                                                   NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET,
                                                   NYRA_QUANTIZATION_ENCODING_BLOCK};

Row row(uint32_t in0, uint32_t w, uint32_t bias, uint32_t out0, Label label, std::span<const Step> program,
        Abandon onBias) {
    return {{in0, w}, out0, label, program, 2, bias, onBias};
}

// The updateable refusal where the row has it, the static-dimension rule in any case.
Step form(Operand o, bool updateable) {
    return updateable ? tensorKind(o) : staticOnly(o);
}

// ---- Conv2d ----

enum class Updateable : uint8_t { kNone, kAll, kWeights };
enum class BlockRule : uint8_t { kNone, kRefused, kCheckedLine, kCheckedValue };

struct Conv2dRow {
    uint32_t in0, weights, bias, out0;
    Label label;
    Abandon onBias;
    Updateable updateable;
    bool limited; // input 0 and output 0 may be dynamic on their second axis from the end
    std::span<const uint32_t> bwAxisBits, bwBits;
    bool arch73;
    BlockRule block;
    bool vector; // the vector encoding refused
    uint32_t biasBesideAxis, biasBesideBwAxis;
    bool perTensorWeightOffset, biasOffsets;
};

constexpr const char *kConv2dBlockLine = " <E> Conv2d: Block expansion encoding not supported\n";
constexpr BlockExpansionRule kConv2dBlockStorageLine{3, BlockStorage::kEightBitLine,
                                                     " <E> Conv2d: Block expansion storage type not supported\n"};
constexpr BlockExpansionRule kConv2dBlockStorageValue{3, BlockStorage::kEightBitValue};

constexpr Step kConv2dFloat[] = {staticOnly(in(0)),  staticOnly(in(1)), staticOnly(in(2)), kOutputStage,
                                 staticOnly(out(0)), kQuantStage,       kParamStage};
// Half-precision activations with 8-bit weights: per-axis, bit-width per-axis or block weights, static, on a
// chip of architecture 69 (the model 39 exempt).
constexpr Step kConv2dFp16Weights[] = {
    tensorKind(in(0)),
    encodingOneOf(in(1), kConv2dFp16WeightEncodings),
    architectureAtLeast(69, 39),
    mustBeStatic(in(1)),
    tensorKind(in(1)),
    tensorKind(in(2)),
    kOutputStage,
    tensorKind(out(0)),
    kQuantStage,
    kParamStage,
};

std::vector<Step> conv2dProgram(const Conv2dRow &r) {
    const bool all = r.updateable == Updateable::kAll;
    const bool weights = all || r.updateable == Updateable::kWeights;
    std::vector<Step> p;
    p.push_back(r.limited ? dynamicAxes(in(0), kSecondFromEnd) : form(in(0), all));
    p.push_back(bitWidth(in(1), NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET, r.bwAxisBits));
    p.push_back(mustBeStatic(in(1), kBwAxisScaleOffset));
    p.push_back(bitWidth(in(1), NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET, r.bwBits));
    if (r.arch73) p.push_back(archAtLeast(73));
    if (r.block == BlockRule::kRefused) p.push_back(blockExpansionRefused(in(1), kConv2dBlockLine, true));
    if (r.block == BlockRule::kCheckedLine) p.push_back(blockExpansionChecked(in(1), kConv2dBlockStorageLine));
    if (r.block == BlockRule::kCheckedValue) p.push_back(blockExpansionChecked(in(1), kConv2dBlockStorageValue));
    if (r.vector) p.push_back(vectorEncodingRefused(in(1)));
    p.push_back(form(in(1), weights));
    p.push_back(biasScaleRelation(r.biasBesideAxis, r.biasBesideBwAxis));
    p.push_back(form(in(2), all));
    if (r.limited) {
        p.push_back(dynamicAxes(out(0), kSecondFromEnd));
        p.push_back(dynamicMatch(in(0)));
        p.push_back(kOutputStage);
    } else {
        p.push_back(kOutputStage);
        p.push_back(form(out(0), all));
    }
    p.push_back(kQuantStage);
    p.push_back(perAxisSymmetric(in(1), kPerAxis, 3));
    if (r.perTensorWeightOffset) p.push_back(perTensorSymmetric(in(1), kScaleOffset));
    if (r.biasOffsets) p.push_back(symmetricOffset(in(2)));
    p.push_back(kParamStage);
    return p;
}

std::vector<Row> conv2dRows(ProgramStore &store) {
    constexpr Updateable kAll = Updateable::kAll, kNo = Updateable::kNone, kW = Updateable::kWeights;
    constexpr BlockRule kRef = BlockRule::kRefused, kLine = BlockRule::kCheckedLine, kVal = BlockRule::kCheckedValue,
                        kNoBlock = BlockRule::kNone;
    constexpr uint32_t kSU = kStaticOrUpdateableBias, kS = kStaticBias;
    // in0, weights, bias, out0, label, bias mismatch, updateable, limited, bit widths (per-axis / plain),
    // architecture 73, block expansion, vector, bias types (per-axis / bit-width per-axis weights), per-tensor
    // weight offset, bias offsets
    const Conv2dRow quantized[] = {
        {kU16, kU8, kU8, kU16, Label::kInt16, kNext, kAll, false, kBits24, kBits24, false, kRef, false, kSU, kSU, false,
         false},
        {kU16, kU8, kS32, kU16, Label::kInt16, kQuiet, kNo, false, kBits24, kBits24, false, kRef, false, kSU, kSU,
         false, true},
        {kU16, kS8, kU8, kU16, Label::kInt16, kNext, kAll, false, kBits24, kBits24, false, kLine, true, kSU, kSU, false,
         false},
        {kU16, kS8, kS32, kU16, Label::kInt16, kQuiet, kNo, true, kBits24, kBits24, false, kLine, true, kSU, kSU, false,
         true},
        {kU16, kU16, kU8, kU16, Label::kInt16, kNext, kAll, false, kBits24, kBits24, true, kRef, false, kSU, kSU, true,
         false},
        {kU16, kU16, kS32, kU16, Label::kInt16, kQuiet, kNo, false, kBits24, kBits24, true, kRef, false, kSU, kSU, true,
         true},
        {kU16, kS16, kU8, kU16, Label::kInt16, kNext, kAll, false, kBits2416, kBits24, true, kRef, false, kSU, kSU,
         true, false},
        {kU16, kS16, kS32, kU16, Label::kInt16, kQuiet, kNo, false, kBits2416, kBits24, true, kRef, false, kSU, kSU,
         true, true},
        {kS16, kS8, kS32, kS16, Label::kInt16, kNone, kAll, false, kBits24, kBits24, false, kNoBlock, false, kS, kS,
         false, true},
        {kU8, kU8, kU8, kU8, Label::kInt8, kNext, kW, false, kBits4, kBits4, false, kRef, false, kS, kS, false, false},
        {kU8, kU8, kS32, kU8, Label::kInt8, kQuiet, kW, false, kBits4, kBits4, false, kRef, false, kS, kS, false, true},
        {kU8, kS8, kU8, kU8, Label::kInt8, kNext, kW, false, kBits4, kBits4, false, kVal, false, kS, kS, false, false},
        {kU8, kS8, kS32, kU8, Label::kInt8, kQuiet, kNo, true, kBits4, kBits4, false, kVal, false, kSU, kS, false,
         true},
        {kS8, kU8, kU8, kS8, Label::kInt8, kNext, kW, false, kBits4, kBits4, false, kRef, false, kS, kS, false, false},
        {kS8, kU8, kS32, kS8, Label::kInt8, kQuiet, kNo, false, kBits4, kBits4, false, kRef, false, kS, kS, false,
         true},
        {kS8, kS8, kU8, kS8, Label::kInt8, kNext, kW, false, kBits4, kBits4, false, kVal, false, kS, kS, false, false},
        {kS8, kS8, kS32, kS8, Label::kInt8, kNone, kW, false, kBits4, kBits4, false, kVal, false, kS, kS, false, true},
    };
    std::vector<Row> rows = {
        row(kF16, kF16, kF16, kF16, Label::kFp16, kConv2dFloat, kQuiet),
        row(kF16, kS8, kF16, kF16, Label::kFp16, kConv2dFp16Weights, kQuiet),
        row(kF32, kF32, kF32, kF32, Label::kFp16, kConv2dFloat, kNone),
    };
    for (const Conv2dRow &r : quantized)
        rows.push_back(row(r.in0, r.weights, r.bias, r.out0, r.label, store.keep(conv2dProgram(r)), r.onBias));
    return rows;
}

// ---- Conv3d and TransposeConv3d: rank-5 operands, per-axis weights along the last of their five axes ----

struct FiveDimRow {
    uint32_t in0, weights, bias, out0;
    Label label;
    Abandon onBias;
};

// `earlyAxis`: the per-axis weights' axis and offsets are checked before the weights' rank (and not again).
std::vector<Step> fiveDimProgram(const FiveDimRow &r, bool earlyAxis) {
    const bool quantized = r.label != Label::kFp16;
    std::vector<Step> p = {rankExactlyAbsentAsZero(in(0), 5), tensorKind(in(0))};
    if (earlyAxis) {
        p.push_back(axisMustBe(in(1), NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET, 4));
        p.push_back(pairOffsetsSymmetric(in(1)));
    }
    p.insert(p.end(), {rankExactlyAbsentAsZero(in(1), 5), tensorKind(in(1))});
    if (quantized) p.push_back(biasScaleRelation(kStaticBias, kNoBiasRule));
    p.insert(p.end(),
             {tensorKind(in(2)), kOutputStage, rankExactlyAbsentAsZero(out(0), 5), tensorKind(out(0)), kQuantStage});
    if (quantized && !earlyAxis) p.push_back(perAxisSymmetric(in(1), kAxisScaleOffset, 4));
    if (r.bias == kS32) p.push_back(symmetricOffset(in(2)));
    p.insert(p.end(), {kParamStage, dilationStrideTriples()});
    return p;
}

std::vector<Row> fiveDimRows(ProgramStore &store, std::span<const FiveDimRow> table, size_t earlyAxisRow) {
    std::vector<Row> rows;
    for (size_t i = 0; i < table.size(); ++i) {
        const FiveDimRow &r = table[i];
        rows.push_back(
            row(r.in0, r.weights, r.bias, r.out0, r.label, store.keep(fiveDimProgram(r, i == earlyAxisRow)), r.onBias));
    }
    return rows;
}

constexpr size_t kNoEarlyAxis = ~size_t{0};

// ---- DepthWiseConv2d ----

struct DepthwiseRow {
    uint32_t in0, weights, bias, out0;
    Label label;
    Abandon onBias;
    bool updateable;
    bool earlyBwAxis; // bit-width per-axis weights: axis, bits, scales and offsets before the static test
    bool arch73;
};

constexpr Step kDepthwiseFloat[] = {
    tensorKind(in(0)),  tensorKind(in(1)), tensorKind(in(2)), kOutputStage,
    tensorKind(out(0)), kQuantStage,       kParamStage,       dilationStridePairs(false),
};

std::vector<Step> depthwiseProgram(const DepthwiseRow &r) {
    const std::span<const uint32_t> bits = r.label == Label::kInt16 ? std::span<const uint32_t>(kBits24) : kBits4;
    std::vector<Step> p = {form(in(0), r.updateable)};
    if (r.earlyBwAxis) p.push_back(axisMustBe(in(1), NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET, 3));
    p.push_back(bitWidth(in(1), NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET, bits));
    if (r.earlyBwAxis) p.insert(p.end(), {scalesMustExist(in(1)), offsetsMustBeZero(in(1))});
    p.push_back(mustBeStatic(in(1), kBwAxisScaleOffset));
    p.push_back(bitWidth(in(1), NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET, bits));
    if (r.arch73) p.push_back(archAtLeast(73));
    p.insert(p.end(),
             {form(in(1), r.updateable), biasScaleRelation(kStaticBias, kStaticBias), form(in(2), r.updateable),
              kOutputStage, form(out(0), r.updateable), kQuantStage, perAxisSymmetric(in(1), kPerAxis, 3)});
    if (r.arch73) p.push_back(perTensorSymmetric(in(1), kBwScaleOffset | kScaleOffset));
    if (r.bias == kS32) p.push_back(symmetricOffset(in(2)));
    p.insert(p.end(), {kParamStage, dilationStridePairs(true)});
    return p;
}

// ---- TransposeConv2d ----

enum class TransposeBits : uint8_t { kTwoOrFour, kFourOnly, kTwoOrFourFull };

struct TransposeRow {
    uint32_t in0, weights, bias, out0;
    Label label;
    Abandon onBias;
    TransposeBits bits;
    bool arch73; // with the per-tensor weight offsets
};

constexpr Step kTransposeFloat[] = {tensorKind(in(0)),  tensorKind(in(1)), tensorKind(in(2)), kOutputStage,
                                    tensorKind(out(0)), kQuantStage,       kParamStage};

std::vector<Step> transposeProgram(const TransposeRow &r) {
    const std::span<const uint32_t> bits =
        r.bits == TransposeBits::kFourOnly ? std::span<const uint32_t>(kBits4) : kBits24;
    const bool full = r.bits == TransposeBits::kTwoOrFourFull;
    std::vector<Step> p = {tensorKind(in(0))};
    if (full) p.push_back(axisMustBe(in(1), NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET, 3));
    p.push_back(bitWidth(in(1), NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET, bits));
    if (full) p.insert(p.end(), {scalesMustExist(in(1)), offsetsMustBeZero(in(1))});
    p.push_back(mustBeStatic(in(1), kBwAxisScaleOffset));
    p.push_back(bitWidth(in(1), NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET, bits));
    if (r.arch73) p.push_back(archAtLeast(73));
    p.insert(p.end(), {tensorKind(in(1)), biasScaleRelation(kStaticBias, kStaticBias), tensorKind(in(2)), kOutputStage,
                       tensorKind(out(0)), kQuantStage, perAxisSymmetric(in(1), kPerAxis, 3)});
    if (r.arch73) p.push_back(perTensorSymmetric(in(1), kBwScaleOffset | kScaleOffset));
    if (r.bias == kS32) p.push_back(symmetricOffset(in(2)));
    p.push_back(kParamStage);
    return p;
}

} // namespace

Status validateConv2d(const Nyra_OpConfig_t *config) {
    static ProgramStore store;
    static const ValidatorTable table("Conv2d", false, conv2dRows(store));
    return table.validate(config);
}

Status validateConv3d(const Nyra_OpConfig_t *config) {
    static constexpr FiveDimRow kRows[] = {
        {kF16, kF16, kF16, kF16, Label::kFp16, kNext}, {kF32, kF32, kF32, kF32, Label::kFp16, kNone},
        {kU16, kU8, kU8, kU16, Label::kInt16, kNext},  {kU16, kU8, kS32, kU16, Label::kInt16, kNext},
        {kU16, kS8, kU8, kU16, Label::kInt16, kNext},  {kU16, kS8, kS32, kU16, Label::kInt16, kNone},
        {kU8, kU8, kU8, kU8, Label::kInt8, kNext},     {kU8, kU8, kS32, kU8, Label::kInt8, kNext},
        {kU8, kS8, kU8, kU8, Label::kInt8, kNext},     {kU8, kS8, kS32, kU8, Label::kInt8, kNext},
        {kS8, kU8, kU8, kS8, Label::kInt8, kNext},     {kS8, kU8, kS32, kS8, Label::kInt8, kNext},
        {kS8, kS8, kU8, kS8, Label::kInt8, kNext},     {kS8, kS8, kS32, kS8, Label::kInt8, kNone},
    };
    // Row 3 checks the per-axis weights' axis and offsets early.
    static ProgramStore store;
    static const ValidatorTable table("Conv3d", false, fiveDimRows(store, kRows, 2));
    return table.validate(config);
}

Status validateTransposeConv3d(const Nyra_OpConfig_t *config) {
    static constexpr FiveDimRow kRows[] = {
        {kF16, kF16, kF16, kF16, Label::kFp16, kQuiet}, {kF32, kF32, kF32, kF32, Label::kFp16, kNone},
        {kU16, kU8, kU8, kU16, Label::kInt16, kNext},   {kU16, kU8, kS32, kU16, Label::kInt16, kNext},
        {kU16, kS8, kU8, kU16, Label::kInt16, kNext},   {kU16, kS8, kS32, kU16, Label::kInt16, kNone},
        {kU8, kU8, kU8, kU8, Label::kInt8, kNext},      {kU8, kU8, kS32, kU8, Label::kInt8, kNext},
        {kU8, kS8, kU8, kU8, Label::kInt8, kNext},      {kU8, kS8, kS32, kU8, Label::kInt8, kQuiet},
        {kS8, kU8, kU8, kS8, Label::kInt8, kNext},      {kS8, kU8, kS32, kS8, Label::kInt8, kNext},
        {kS8, kS8, kU8, kS8, Label::kInt8, kNext},      {kS8, kS8, kS32, kS8, Label::kInt8, kNone},
    };
    static ProgramStore store;
    static const ValidatorTable table("TransposeConv3d", false, fiveDimRows(store, kRows, kNoEarlyAxis));
    return table.validate(config);
}

Status validateDepthWiseConv2d(const Nyra_OpConfig_t *config) {
    // in0, weights, bias, out0, label, bias mismatch, updateable test, early bit-width axis test, architecture 73
    static constexpr DepthwiseRow kQuantized[] = {
        {kU16, kU8, kU8, kU16, Label::kInt16, kNext, true, false, false},
        {kU16, kU8, kS32, kU16, Label::kInt16, kNext, false, false, false},
        {kU16, kS8, kU8, kU16, Label::kInt16, kNext, true, false, false},
        {kU16, kS8, kS32, kU16, Label::kInt16, kNext, false, true, false},
        {kU16, kU16, kU8, kU16, Label::kInt16, kNext, true, false, true},
        {kU16, kU16, kS32, kU16, Label::kInt16, kNext, true, false, true},
        {kU16, kS16, kU8, kU16, Label::kInt16, kNext, true, false, true},
        {kU16, kS16, kS32, kU16, Label::kInt16, kNone, true, false, true},
        {kU8, kU8, kU8, kU8, Label::kInt8, kNext, true, false, false},
        {kU8, kU8, kS32, kU8, Label::kInt8, kNext, true, false, false},
        {kU8, kS8, kU8, kU8, Label::kInt8, kNext, true, false, false},
        {kU8, kS8, kS32, kU8, Label::kInt8, kNext, true, false, false},
        {kS8, kU8, kU8, kS8, Label::kInt8, kNext, true, false, false},
        {kS8, kU8, kS32, kS8, Label::kInt8, kNext, true, true, false},
        {kS8, kS8, kU8, kS8, Label::kInt8, kNext, true, false, false},
        {kS8, kS8, kS32, kS8, Label::kInt8, kNone, true, false, false},
    };
    static ProgramStore store;
    static const ValidatorTable table("DepthWiseConv2d", false, [] {
        std::vector<Row> rows = {
            row(kF16, kF16, kF16, kF16, Label::kFp16, kDepthwiseFloat, kNext),
            row(kF32, kF32, kF32, kF32, Label::kFp16, kDepthwiseFloat, kNone),
        };
        for (const DepthwiseRow &r : kQuantized)
            rows.push_back(row(r.in0, r.weights, r.bias, r.out0, r.label, store.keep(depthwiseProgram(r)), r.onBias));
        return rows;
    }());
    return table.validate(config);
}

Status validateTransposeConv2d(const Nyra_OpConfig_t *config) {
    constexpr TransposeBits k24 = TransposeBits::kTwoOrFour, k4 = TransposeBits::kFourOnly,
                            kFull = TransposeBits::kTwoOrFourFull;
    // in0, weights, bias, out0, label, bias mismatch, bit-width rule, architecture 73 and per-tensor offsets
    static constexpr TransposeRow kQuantized[] = {
        {kU16, kU8, kU8, kU16, Label::kInt16, kNext, k24, false},
        {kU16, kU8, kS32, kU16, Label::kInt16, kNext, k24, false},
        {kU16, kS8, kU8, kU16, Label::kInt16, kNext, k24, false},
        {kU16, kS8, kS32, kU16, Label::kInt16, kNext, k24, false},
        {kU16, kU16, kU8, kU16, Label::kInt16, kNext, k24, true},
        {kU16, kU16, kS32, kU16, Label::kInt16, kNext, k24, true},
        {kU16, kS16, kU8, kU16, Label::kInt16, kNext, kFull, true},
        {kU16, kS16, kS32, kU16, Label::kInt16, kQuiet, kFull, true},
        {kS16, kS8, kS32, kS16, Label::kInt16, kNone, kFull, false},
        {kU8, kU8, kU8, kU8, Label::kInt8, kNext, k4, false},
        {kU8, kU8, kS32, kU8, Label::kInt8, kNext, k4, false},
        {kU8, kS8, kU8, kU8, Label::kInt8, kNext, k4, false},
        {kU8, kS8, kS32, kU8, Label::kInt8, kQuiet, k4, false},
        {kS8, kU8, kU8, kS8, Label::kInt8, kNext, k4, false},
        {kS8, kU8, kS32, kS8, Label::kInt8, kNext, k4, false},
        {kS8, kS8, kU8, kS8, Label::kInt8, kNext, k4, false},
        {kS8, kS8, kS32, kS8, Label::kInt8, kNone, k4, false},
    };
    static ProgramStore store;
    static const ValidatorTable table("TransposeConv2d", false, [] {
        std::vector<Row> rows = {
            row(kF16, kF16, kF16, kF16, Label::kFp16, kTransposeFloat, kQuiet),
            row(kF32, kF32, kF32, kF32, Label::kFp16, kTransposeFloat, kNone),
        };
        for (const TransposeRow &r : kQuantized)
            rows.push_back(row(r.in0, r.weights, r.bias, r.out0, r.label, store.keep(transposeProgram(r)), r.onBias));
        // Row 4 opens only with unsigned weights, yet its line lists the signed ones beside them.
        Row &fourth = rows[3];
        fourth.announcement =
            " <V> Checking input and output constraints for TransposeConv2d with input datayptes = [[" +
            dataTypeItem(kU16) + "], [" + dataTypeItem(kU8) + ", " + dataTypeItem(kS8) + "], [" + dataTypeItem(kS32) +
            "]] and output datayptes = [[" + dataTypeItem(kU16) + "]]\n";
        return rows;
    }());
    return table.validate(config);
}

} // namespace nyra::validation
