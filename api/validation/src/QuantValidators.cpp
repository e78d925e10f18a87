// The backend validators of the quantization family: Convert, Dequantize and Quantize.

#include "nyra/validation/DataMovementRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;
using rules::kRankFiveBoth;

constexpr uint32_t kU8 = NYRA_DATATYPE_UINT_8, kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32,
                   kSq8 = NYRA_DATATYPE_SFIXED_POINT_8, kSq16 = NYRA_DATATYPE_SFIXED_POINT_16,
                   kUq8 = NYRA_DATATYPE_UFIXED_POINT_8, kUq16 = NYRA_DATATYPE_UFIXED_POINT_16,
                   kB8 = NYRA_DATATYPE_BOOL_8;

constexpr uint32_t kLastTwoAxes[] = {2, 1};

// ---- Convert: 38 pairs, each with its tensor-rule variant ----

enum class Variant : uint8_t { S, U, D };

// S: rank, updateable and static on both tensors. U: without the updateable tests. D: the dynamic-axis test
// on the last two axes in place of the static test, before the rank limit, and no updateable test.
constexpr Step kConvertS[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)),   kQuantStage,       kParamStage,
};
constexpr Step kConvertU[] = {
    rankAtMost(in(0), 5), staticOnly(in(0)), kOutputStage, rankAtMost(out(0), 5),
    staticOnly(out(0)),   kQuantStage,       kParamStage,
};
constexpr Step kConvertD[] = {
    dynamicAxes(in(0), kLastTwoAxes),
    rankAtMost(in(0), 5),
    dynamicAxes(out(0), kLastTwoAxes),
    kOutputStage,
    rankAtMost(out(0), 5),
    kQuantStage,
    kParamStage,
};

struct ConvertPair {
    uint32_t input, output;
    Label label;
    Variant variant;
};

constexpr Label kFp16 = Label::kFp16, kInt16 = Label::kInt16, kInt8 = Label::kInt8, kOthers = Label::kOthers;
constexpr Variant S = Variant::S, U = Variant::U, D = Variant::D;

constexpr ConvertPair kConvertPairs[] = {
    {kF16, kUq8, kFp16, S},    {kF16, kUq16, kFp16, S},  {kF16, kF16, kFp16, S},   {kF16, kF32, kFp16, S},
    {kF32, kUq8, kFp16, S},    {kF32, kUq16, kFp16, S},  {kF32, kF16, kFp16, S},   {kF32, kF32, kFp16, S},
    {kUq16, kUq8, kInt16, D},  {kUq16, kSq8, kInt16, S}, {kUq16, kB8, kInt16, S},  {kUq16, kUq16, kInt16, U},
    {kUq16, kSq16, kInt16, S}, {kUq16, kF16, kInt16, S}, {kUq16, kF32, kInt16, S}, {kSq16, kSq16, kInt16, S},
    {kU8, kUq8, kInt8, S},     {kU8, kSq8, kInt8, S},    {kU8, kB8, kInt8, S},     {kU8, kUq16, kInt8, S},
    {kU8, kSq16, kInt8, S},    {kUq8, kUq8, kInt8, S},   {kUq8, kSq8, kInt8, S},   {kUq8, kB8, kInt8, S},
    {kUq8, kUq16, kInt8, U},   {kUq8, kSq16, kInt8, S},  {kSq8, kUq8, kInt8, S},   {kSq8, kSq8, kInt8, S},
    {kSq8, kB8, kInt8, S},     {kSq8, kUq16, kInt8, S},  {kSq8, kSq16, kInt8, S},  {kUq8, kF16, kInt8, S},
    {kUq8, kF32, kInt8, S},    {kB8, kUq8, kOthers, S},  {kB8, kSq8, kOthers, S},  {kB8, kB8, kOthers, S},
    {kB8, kUq16, kOthers, S},  {kB8, kSq16, kOthers, S},
};
static_assert(std::size(kConvertPairs) == 38);

std::vector<Row> convertRows() {
    std::vector<Row> rows;
    for (const ConvertPair &p : kConvertPairs) {
        const std::span<const Step> program = p.variant == S   ? std::span<const Step>(kConvertS)
                                              : p.variant == U ? std::span<const Step>(kConvertU)
                                                               : std::span<const Step>(kConvertD);
        rows.push_back({{p.input}, p.output, p.label, program});
    }
    return rows;
}

// ---- One input and one output with the frame's usual tests ----

} // namespace

Status validateConvert(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Convert", false, convertRows());
    return table.validate(config);
}

Status validateDequantize(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Dequantize", true,
                                      {
                                          {{kUq16}, kF16, kInt16, kRankFiveBoth},
                                          {{kUq16}, kF32, kInt16, kRankFiveBoth},
                                          {{kUq8}, kF16, kInt8, kRankFiveBoth},
                                          {{kUq8}, kF32, kInt8, kRankFiveBoth},
                                          {{kSq8}, kF16, kInt8, kRankFiveBoth},
                                          {{kSq8}, kF32, kInt8, kRankFiveBoth},
                                      });
    return table.validate(config);
}

Status validateQuantize(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Quantize", true,
                                      {
                                          {{kF32}, kUq16, kInt16, kRankFiveBoth},
                                          {{kF32}, kUq8, kInt8, kRankFiveBoth},
                                          {{kF32}, kSq8, kInt8, kRankFiveBoth},
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
