// MatMul: activations, weights and an optional bias, each row with its check program over ranks of at most 5
// and the weight rules (rank floor, axes by "transpose_in1", bit widths, block expansion, architecture,
// offsets); one row admits dynamic dimensions on the last two axes.

#include "log/ApiLog.h"
#include "nyra/validation/WeightRules.h"

namespace nyra::validation {

namespace {

using namespace frame;
using namespace weights;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kU16 = NYRA_DATATYPE_UFIXED_POINT_16, kS8 = NYRA_DATATYPE_SFIXED_POINT_8,
                   kS16 = NYRA_DATATYPE_SFIXED_POINT_16, kS32 = NYRA_DATATYPE_SFIXED_POINT_32;
constexpr Abandon kNext = Abandon::kNextRow, kNone = Abandon::kNoCombination;
constexpr uint32_t kAxis = NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
constexpr uint32_t kBwAxis = NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
constexpr uint32_t kBw = NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
constexpr uint32_t kPerAxis = kAxisScaleOffset | kBwAxisScaleOffset;
constexpr uint32_t kLastTwo[] = {2, 1};
constexpr uint32_t kFp16WeightEncodings[] = {kAxis, kBwAxis, NYRA_QUANTIZATION_ENCODING_BLOCK};

constexpr const char *kBlockLine = " <E> MatMul: Block expansion encoding not supported\n";
constexpr BlockExpansionRule kSixteenBitForm{kLastAxis, BlockStorage::kTwoStorage,
                                             " <E> MatMul: Block expansion storage type not supported\n",
                                             " <E> MatMul: Block expansion bitwidth not supported\n"};
constexpr BlockExpansionRule kEightBitForm{kLastAxis, BlockStorage::kEightBitValue};

// Weights of rank 0 or 1: the line says 1 should be below the rank.
bool weightRankFloor(const Nyra_OpConfig_t &c, const Step &) {
    const Nyra_Tensor_t *t = operandOf(c, in(1));
    if (t == nullptr || t->v1.rank >= 2) return true;
    apiLog(kApiLogError, " <E> %s[%u] has incorrect Value %d, expected < %d.\n", "", 4294967295u, 1,
           printInt(t->v1.rank));
    return false;
}

enum class Program : uint8_t { kF, kH, kQ, kW, kN, kD };
enum class Block : uint8_t { kNone, kLogged, kSixteenBit, kEightBit };

struct MatMulRow {
    uint32_t in0, weights, bias, out0;
    Label label;
    Abandon onBias;
    Program program;
    Block block;
    bool inlineOffsets;
};

// The rank limit, then the updateable and static-dimension rules where the program has them.
void rus(std::vector<Step> &p, Operand o, bool updateable) {
    p.push_back(rankAtMost(o, 5));
    p.push_back(updateable ? tensorKind(o) : staticOnly(o));
}

std::vector<Step> program(const MatMulRow &r) {
    std::vector<Step> p;
    if (r.program == Program::kF || r.program == Program::kH) {
        rus(p, in(0), true);
        if (r.program == Program::kF)
            rus(p, in(1), true);
        else
            p.insert(p.end(), {encodingOneOf(in(1), kFp16WeightEncodings), archAtLeast(69), mustBeStatic(in(1)),
                               tensorKind(in(1))});
        p.insert(p.end(), {tensorKind(in(2)), kOutputStage});
        rus(p, out(0), true);
        p.insert(p.end(), {kQuantStage, kParamStage});
        return p;
    }
    const bool dynamic = r.program == Program::kD;
    const bool updateable = r.program != Program::kN && !dynamic;
    const std::span<const uint32_t> plain =
        r.label == Label::kInt8 ? std::span<const uint32_t>(kBits4) : std::span<const uint32_t>(kBits24);
    const std::span<const uint32_t> axisBits =
        r.label == Label::kInt8 ? std::span<const uint32_t>(kBits4)
                                : (r.weights == kS16 ? std::span<const uint32_t>(kBits2416) : kBits24);
    if (dynamic)
        p.insert(p.end(), {dynamicAxes(in(0), kLastTwo), rankAtMost(in(0), 5)});
    else
        rus(p, in(0), updateable);
    p.insert(p.end(), {custom(weightRankFloor), axisMustBe(in(1), kAxis, kTransposedAxis)});
    if (r.inlineOffsets) p.push_back(perAxisSymmetric(in(1), kAxisScaleOffset));
    p.insert(p.end(), {axisMustBe(in(1), kBwAxis, kTransposedAxis), mustBeStatic(in(1), kBwAxisScaleOffset),
                       bitWidth(in(1), kBwAxis, axisBits)});
    if (r.inlineOffsets) p.push_back(perAxisSymmetric(in(1), kBwAxisScaleOffset));
    p.push_back(bitWidth(in(1), kBw, plain));
    if (r.program == Program::kW) p.push_back(archAtLeast(73));
    if (r.block == Block::kLogged) p.push_back(blockExpansionRefused(in(1), kBlockLine, false));
    if (r.block == Block::kSixteenBit) p.push_back(blockExpansionChecked(in(1), kSixteenBitForm));
    if (r.block == Block::kEightBit) p.push_back(blockExpansionChecked(in(1), kEightBitForm));
    if (dynamic) {
        p.insert(p.end(), {dynamicAxes(in(1), kLastTwo), rankAtMost(in(1), 5), staticOnly(in(2)),
                           dynamicAxes(out(0), kLastTwo), kOutputStage, rankAtMost(out(0), 5)});
    } else {
        rus(p, in(1), updateable);
        p.push_back(updateable ? tensorKind(in(2)) : staticOnly(in(2)));
        p.push_back(kOutputStage);
        rus(p, out(0), updateable);
    }
    p.push_back(kQuantStage);
    // The 16-bit weights' per-tensor offsets too.
    p.push_back(r.program == Program::kW ? symmetricOffset(in(1)) : perAxisSymmetric(in(1), kPerAxis));
    p.push_back(kParamStage);
    return p;
}

} // namespace

Status validateMatMul(const Nyra_OpConfig_t *config) {
    using P = Program;
    using B = Block;
    static constexpr MatMulRow kRows[] = {
        {kF16, kF16, kF16, kF16, Label::kFp16, kNext, P::kF, B::kNone, false},
        {kF16, kS8, kF16, kF16, Label::kFp16, kNext, P::kH, B::kNone, false},
        {kF32, kF32, kF32, kF32, Label::kFp16, kNone, P::kF, B::kNone, false},
        {kU16, kU8, kU8, kU16, Label::kInt16, kNext, P::kD, B::kLogged, false},
        {kU16, kU8, kS32, kU16, Label::kInt16, kNext, P::kN, B::kLogged, false},
        {kU16, kS8, kU8, kU16, Label::kInt16, kNext, P::kQ, B::kSixteenBit, false},
        {kU16, kS8, kS32, kU16, Label::kInt16, kNext, P::kQ, B::kSixteenBit, false},
        {kU16, kU16, kU8, kU16, Label::kInt16, kNext, P::kW, B::kLogged, false},
        {kU16, kU16, kS32, kU16, Label::kInt16, kNext, P::kW, B::kLogged, false},
        {kU16, kS16, kU8, kU16, Label::kInt16, kNext, P::kW, B::kLogged, false},
        {kU16, kS16, kS32, kU16, Label::kInt16, kNext, P::kW, B::kLogged, false},
        {kS16, kS8, kS32, kS16, Label::kInt16, kNext, P::kQ, B::kSixteenBit, false},
        {kS16, kS16, kS32, kS16, Label::kInt16, kNone, P::kW, B::kLogged, false},
        {kU8, kU8, kU8, kU8, Label::kInt8, kNext, P::kQ, B::kLogged, true},
        {kU8, kU8, kS32, kU8, Label::kInt8, kNext, P::kQ, B::kLogged, false},
        {kU8, kS8, kU8, kU8, Label::kInt8, kNext, P::kQ, B::kEightBit, false},
        {kU8, kS8, kS32, kU8, Label::kInt8, kNext, P::kQ, B::kEightBit, false},
        {kS8, kU8, kU8, kS8, Label::kInt8, kNext, P::kQ, B::kLogged, false},
        {kS8, kU8, kS32, kS8, Label::kInt8, kNext, P::kQ, B::kLogged, false},
        {kS8, kS8, kU8, kS8, Label::kInt8, kNext, P::kQ, B::kEightBit, false},
        {kS8, kS8, kS32, kS8, Label::kInt8, kNone, P::kQ, B::kEightBit, false},
    };
    static ProgramStore store;
    static const ValidatorTable table("MatMul", false, [] {
        std::vector<Row> rows;
        for (const MatMulRow &r : kRows)
            rows.push_back({{r.in0, r.weights}, r.out0, r.label, store.keep(program(r)), 2, r.bias, r.onBias});
        return rows;
    }());
    return table.validate(config);
}

} // namespace nyra::validation
