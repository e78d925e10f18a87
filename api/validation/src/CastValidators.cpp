// Cast: no parameters, 67 (input, output) pairs each with its label, rank at most 4 on both operands.

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kI64 = NYRA_DATATYPE_INT_64, kU8 = NYRA_DATATYPE_UINT_8,
                   kU32 = NYRA_DATATYPE_UINT_32, kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32,
                   kSq8 = NYRA_DATATYPE_SFIXED_POINT_8, kUq8 = NYRA_DATATYPE_UFIXED_POINT_8,
                   kUq16 = NYRA_DATATYPE_UFIXED_POINT_16, kB8 = NYRA_DATATYPE_BOOL_8;

struct Group {
    uint32_t input;
    Label label;
    std::vector<uint32_t> outputs;
};

std::vector<Row> castRows() {
    const Group groups[] = {
        {kI32, Label::kOthers, {kI32, kI64, kU8, kU32, kF16, kF32, kSq8, kUq8, kUq16, kB8}},
        {kI64, Label::kOthers, {kI32, kU32}},
        {kU8, Label::kInt8, {kI32, kU8, kU32, kF32, kSq8, kUq8, kB8}},
        {kU32, Label::kOthers, {kI32, kI64, kU8, kU32, kF32, kSq8, kUq8, kUq16, kB8}},
        {kF16, Label::kFp16, {kI32, kF16, kF32}},
        {kF32, Label::kOthers, {kF16, kI32, kU8, kU32, kF32, kSq8, kUq8, kUq16, kB8}},
        {kSq8, Label::kInt8, {kI32, kU8, kU32, kF32, kSq8, kUq8, kB8}},
        {kUq8, Label::kInt8, {kI32, kU8, kU32, kF32, kSq8, kUq8, kB8}},
        {kUq16, Label::kInt16, {kU8, kSq8, kUq8, kUq16, kB8}},
        {kB8, Label::kOthers, {kI32, kU8, kU32, kF16, kF32, kSq8, kUq8, kB8}},
    };
    std::vector<Row> rows;
    for (const Group &g : groups) {
        for (uint32_t o : g.outputs) {
            // The one float-to-half row is the only FLOAT_32 row that asks about FP16.
            const Label label = g.input == kF32 && o == kF16 ? Label::kFp16 : g.label;
            rows.push_back({{g.input}, o, label, kRankFourProgram});
        }
    }
    return rows;
}

} // namespace

Status validateCast(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Cast", true, castRows());
    return table.validate(config);
}

} // namespace nyra::validation
