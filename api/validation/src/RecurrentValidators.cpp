// Gru and Lstm: rows whose every position's data type is generated from the operand groups of each row
// (mandatory weights, optional biases and states, the boolean flag), an exact rank of input 0, and in Lstm
// the inputs that the float rows require absent and the parameters of the quantized rows.

#include <deque>

#include "nyra/validation/NormalizationRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;
using namespace normrules;

constexpr uint32_t kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32, kU8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kS8 = NYRA_DATATYPE_SFIXED_POINT_8, kS16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   kS32 = NYRA_DATATYPE_SFIXED_POINT_32, kB8 = NYRA_DATATYPE_BOOL_8, kI32 = NYRA_DATATYPE_INT_32;

// A run of positions sharing one data type.
struct Span {
    uint8_t first, last;
    uint32_t type;
};

// The per-position types of a row: mandatory inputs below `mandatory`, optional inputs from there on.
Row generatedRow(std::initializer_list<Span> inputs, uint8_t mandatory, std::vector<uint32_t> outputs, Label label,
                 std::span<const Step> program, Abandon onMismatch) {
    Row r{{}, outputs.front(), label, program};
    for (const Span &s : inputs)
        for (uint32_t i = s.first; i <= s.last; ++i) {
            if (i < mandatory)
                r.inputs.push_back(s.type);
            else
                r.optionals.push_back({in(static_cast<uint8_t>(i)), s.type, onMismatch});
        }
    r.outputs.assign(outputs.begin() + 1, outputs.end());
    return r;
}

// --- Gru ---------------------------------------------------------------------------------------------------

std::vector<Step> gruProgram() {
    std::vector<Step> p = {frame::rankExactly(in(0), 3)};
    for (uint8_t i = 0; i <= 14; ++i)
        p.push_back(tensorKind(in(i)));
    p.insert(p.end(), {kOutputStage, tensorKind(out(0)), kOutputStage, tensorKind(out(1)), kQuantStage, kParamStage});
    return p;
}

struct GruTable {
    std::vector<Step> program = gruProgram();
    ValidatorTable table{
        "Gru",
        false,
        {generatedRow({{0, 13, kF16}, {14, 14, kB8}}, 7, {kF16, kF16}, Label::kFp16, program, Abandon::kNextRow),
         generatedRow({{0, 13, kF32}, {14, 14, kB8}}, 7, {kF32, kF32}, Label::kFp16, program,
                      Abandon::kNoCombination)}};
};

// --- Lstm --------------------------------------------------------------------------------------------------

constexpr const char *kDirection[] = {"direction"};
constexpr std::span<const char *const> kDirectionNames{kDirection};
constexpr ParamType kHiddenOffset[] = {{"hidden_state_offset", kI32}};
constexpr std::span<const ParamType> kHiddenOffsetList{kHiddenOffset};

// The float rows require inputs 12 to 15 absent; the quantized rows check "direction", then the data type of
// "hidden_state_offset", which ends the row as its place in the table says.
std::vector<Step> lstmProgram(bool floating, uint32_t offsetOutcome) {
    std::vector<Step> p = {frame::rankExactly(in(0), 2)};
    for (uint8_t i = 0; i <= 24; ++i) {
        if (floating && i >= 12 && i <= 15) p.push_back(custom(mustBeNull, in(i)));
        p.push_back(tensorKind(in(i)));
    }
    for (uint8_t o = 0; o < 3; ++o)
        p.insert(p.end(), {kOutputStage, tensorKind(out(o))});
    p.insert(p.end(), {kQuantStage, kParamStage});
    if (!floating)
        p.insert(p.end(), {custom(valuesZero, {}, 0, 0, {}, &kDirectionNames),
                           custom(paramTypes, {}, offsetOutcome, 0, {}, &kHiddenOffsetList)});
    return p;
}

Row lstmFloatRow(uint32_t t, std::span<const Step> program, Abandon onMismatch) {
    return generatedRow({{0, 23, t}, {24, 24, kB8}}, 10, {t, t, t}, Label::kFp16, program, onMismatch);
}
// The two quantized rows differ in the weights' data type (inputs 1 to 6, 16, 17 and 22).
Row lstmQuantizedRow(uint32_t weights, std::span<const Step> program, Abandon onMismatch) {
    return generatedRow({{0, 0, kU8},
                         {1, 6, weights},
                         {7, 9, kS32},
                         {10, 10, kU8},
                         {11, 15, kS16},
                         {16, 17, weights},
                         {18, 20, kS16},
                         {21, 21, kS32},
                         {22, 22, weights},
                         {23, 23, kS32},
                         {24, 24, kB8}},
                        10, {kU8, kS16, kU8}, Label::kInt8, program, onMismatch);
}

struct LstmTable {
    std::vector<Step> floating = lstmProgram(true, kSilentEnd);
    std::vector<Step> quantizedSilent = lstmProgram(false, kSilentEnd);
    std::vector<Step> quantizedNone = lstmProgram(false, kNoneLine);
    ValidatorTable table{"Lstm",
                         false,
                         {lstmFloatRow(kF16, floating, Abandon::kNextRow),
                          lstmQuantizedRow(kU8, quantizedSilent, Abandon::kNextRow),
                          lstmQuantizedRow(kS8, quantizedNone, Abandon::kNoCombination),
                          lstmFloatRow(kF32, floating, Abandon::kNoCombination)}};
};

} // namespace

Status validateGru(const Nyra_OpConfig_t *config) {
    static const GruTable t;
    return t.table.validate(config);
}

Status validateLstm(const Nyra_OpConfig_t *config) {
    static const LstmTable t;
    return t.table.validate(config);
}

} // namespace nyra::validation
