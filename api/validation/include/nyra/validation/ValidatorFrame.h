#ifndef NYRA_VALIDATION_VALIDATORFRAME_H
#define NYRA_VALIDATION_VALIDATORFRAME_H

// The one frame every backend validator runs: the configuration's version, the parameter count where the op
// takes none, the mandatory first input and output, then the combination rows in order. A row names the
// exact data types of its mandatory operands, a precision label, optionally one optional input with what a
// mismatch of it does, and its check program: the checks on its operands and the stage lines, in the order
// its op gives them. A validator is its table of rows; this engine runs it and writes every line.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nyra/validation/NativeOpValidator.h"

namespace nyra::validation::frame {

enum class Label : uint8_t { kInt8, kInt16, kFp16, kOthers };
const char *labelText(Label label);

// What a present optional input of another data type does to its row.
enum class Abandon : uint8_t {
    kNextRow,       // selection goes on with the rows after it (no line of its own)
    kNoCombination, // the no-combination line and 3110
    kSilent,        // 3110 without a line
};

struct Operand {
    bool output = false;
    uint8_t index = 0;
};
constexpr Operand in(uint8_t index) {
    return {false, index};
}
constexpr Operand out(uint8_t index) {
    return {true, index};
}

enum class Check : uint8_t {
    kRankAtMost,       // rank above a: the rank line
    kRankWithin,       // rank 0 or above a: the rank line; an operand the configuration lacks counts as rank 0
    kRankRange,        // rank outside a..b: the range line (rank, a, b)
    kTensorKind,       // updateable types refused, then the static-dimension rule
    kDynamicAxes,      // flags only on the axes the list (counted from the end) names
    kDynamicMatch,     // the operand's flags equal output 0's over the operand's rank
    kArchAtLeast,      // the SoC model's DSP architecture at least a: the at-least line (arch, a)
    kSameQuantization, // the operand's scale and offset equal input 0's, for the four scale-offset encodings
    kSymmetricOffset,  // the operand's offsets equal minus the midpoint of its type
    kParamRule,        // a rule of the op's own on its parameters
    kOutputStage,      // " <V> Check additional output constraints\n"
    kQuantStage,       // " <V> Check quantized parameter constraints\n"
    kParamStage,       // " <V> check parameter constraints\n"
    kCustom,           // a check kind of an op family: its function, with the step's operand and arguments
    kRowCondition,     // a late condition of the row (a parameter's data type): false abandons the row as b says
};

// A rule of the op's own: 0, or 3110 after its one line.
using ParamRule = Status (*)(const Nyra_OpConfig_t &config);

struct Step;
// A check kind that a family of validators shares: true passes; false after logging its own lines.
using StepFn = bool (*)(const Nyra_OpConfig_t &config, const Step &step);

struct Step {
    Check check;
    Operand operand{};
    uint32_t a = 0;
    uint32_t b = 0;
    std::span<const uint32_t> list{};
    ParamRule rule = nullptr;
    StepFn fn = nullptr;
    const void *data = nullptr;
};

// Program pieces the ops share.
constexpr Step rankAtMost(Operand o, uint32_t limit) {
    return {Check::kRankAtMost, o, limit};
}
constexpr Step rankWithin(Operand o, uint32_t limit) {
    return {Check::kRankWithin, o, limit};
}
constexpr Step rankRange(Operand o, uint32_t low, uint32_t high) {
    return {Check::kRankRange, o, low, high};
}
constexpr Step tensorKind(Operand o) {
    return {Check::kTensorKind, o};
}
constexpr Step dynamicAxes(Operand o, std::span<const uint32_t> fromEnd) {
    return {Check::kDynamicAxes, o, 0, 0, fromEnd};
}
constexpr Step dynamicMatch(Operand o) {
    return {Check::kDynamicMatch, o};
}
constexpr Step archAtLeast(uint32_t arch) {
    return {Check::kArchAtLeast, {}, arch};
}
constexpr Step sameQuantization(Operand o) {
    return {Check::kSameQuantization, o};
}
constexpr Step symmetricOffset(Operand o) {
    return {Check::kSymmetricOffset, o};
}
constexpr Step paramRule(ParamRule rule) {
    return {Check::kParamRule, {}, 0, 0, {}, rule};
}
constexpr Step custom(StepFn fn, Operand o = {}, uint32_t a = 0, uint32_t b = 0, std::span<const uint32_t> list = {},
                      const void *data = nullptr) {
    return {Check::kCustom, o, a, b, list, nullptr, fn, data};
}
// A condition the row states after its checks have run: its function false abandons the row as onFail says,
// logging nothing of its own.
constexpr Step rowCondition(StepFn fn, Abandon onFail, uint32_t a = 0, const void *data = nullptr) {
    return {Check::kRowCondition, {}, a, static_cast<uint32_t>(onFail), {}, nullptr, fn, data};
}
inline constexpr Step kOutputStage{Check::kOutputStage};
inline constexpr Step kQuantStage{Check::kQuantStage};
inline constexpr Step kParamStage{Check::kParamStage};

// The commonest program: input 0 and output 0 of rank at most 4 and of static, non-updateable form, no
// quantization or parameter rules.
inline constexpr Step kRankFourProgram[] = {
    rankAtMost(in(0), 4), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 4),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};

inline constexpr uint32_t kNoOptional = 0xFF;

// A non-mandatory operand a row names: present when its index is below the count and its type is not NULL; a
// present one of another data type abandons the row.
struct Optional {
    Operand operand;
    uint32_t type = 0;
    Abandon onMismatch = Abandon::kNextRow;
};

// An op's own condition for a row to open beside the data types (a parameter's value or data type); it logs
// nothing.
using RowMatch = bool (*)(const Nyra_OpConfig_t &config);

struct Row {
    std::vector<uint32_t> inputs; // exact data types of inputs 0.. (mandatory for the row)
    uint32_t output0;             // exact data type of output 0
    Label label;
    std::span<const Step> program;
    uint32_t optionalIndex = kNoOptional; // an optional input tested after the banner
    uint32_t optionalType = 0;
    Abandon onMismatch = Abandon::kNextRow;
    std::vector<uint32_t> outputs{};   // exact data types of the mandatory outputs 1..
    std::vector<Optional> optionals{}; // tested after optionalIndex, in this order (inputs, then outputs)
    RowMatch match = nullptr;
    std::string announcement{}; // the row's own line where its positions list alternatives; else built
};

// One op's validator: its rows with their announcement lines, built once.
class ValidatorTable {
public:
    ValidatorTable(const char *typeName, bool takesNoParams, std::vector<Row> rows);
    Status validate(const Nyra_OpConfig_t *config) const;

    const std::vector<Row> &rows() const { return rows_; }
    const std::string &announcement(size_t row) const { return announcements_[row]; }

private:
    const char *typeName_;
    bool takesNoParams_;
    std::vector<Row> rows_;
    std::vector<std::string> announcements_;
};

// The announcement's item of a data type ("<NyraDatatype.NYRA_DATATYPE_FLOAT_16: 10>"); empty for a type that
// no line names.
std::string dataTypeItem(uint32_t dataType);

// Lines several rules write.
void logNullMandatory();
void logValue(int64_t value, int64_t expected);
void logRank(uint32_t rank);
void logRange(int64_t value, int64_t low, int64_t high);
void logAtLeast(int64_t value, int64_t least);

// What the check kinds of the op families read.
const Nyra_Tensor_t *operandOf(const Nyra_OpConfig_t &config, Operand o); // null past the count
uint32_t socArch(); // the SoC model's DSP architecture; 0 for a record without a per-core entry
bool fp16Supported();
// The first two 32-bit words of the encoding as a scale and an offset (0 and 0 for the encodings holding
// addresses there).
void scaleOffsetWords(const Nyra_QuantizeParams_t &q, float &scale, int32_t &offset);
// The updateable refusal, then the static-dimension rule, with their lines.
bool tensorKindOk(const Nyra_Tensor_t &t);
// The static-dimension rule alone, with its line.
bool staticDimensionsOk(const Nyra_Tensor_t &t);
// The updateable refusal alone.
bool updateableOk(const Nyra_Tensor_t &t);
// The two halves of the tensor-kind check as steps on their own; an operand the configuration lacks passes.
bool updateableOnlyCheck(const Nyra_OpConfig_t &config, const Step &step);
bool staticOnlyCheck(const Nyra_OpConfig_t &config, const Step &step);
constexpr Step updateableOnly(Operand o) {
    return custom(&updateableOnlyCheck, o);
}
constexpr Step staticOnly(Operand o) {
    return custom(&staticOnlyCheck, o);
}
// A rank other than exactly step.a: the rank line; an operand the configuration lacks passes.
bool rankExactlyCheck(const Nyra_OpConfig_t &config, const Step &step);
constexpr Step rankExactly(Operand o, uint32_t rank) {
    return custom(&rankExactlyCheck, o, rank);
}

} // namespace nyra::validation::frame

#endif
