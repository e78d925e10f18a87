// Argmax and Argmin: exact (input, output) pairs, rank at most 4 and the tensor-form rule on both operands.

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

std::vector<Row> argRows(bool withIntegerInputs) {
    struct Pair {
        uint32_t in, out;
        Label label;
    };
    const Pair pairs[] = {
        {NYRA_DATATYPE_SFIXED_POINT_8, NYRA_DATATYPE_UINT_32, Label::kInt8},
        {NYRA_DATATYPE_SFIXED_POINT_8, NYRA_DATATYPE_INT_32, Label::kInt8},
        {NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UINT_32, Label::kInt8},
        {NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_INT_32, Label::kInt8},
        {NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UINT_32, Label::kInt16},
        {NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_INT_32, Label::kInt16},
        {NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_INT_32, Label::kFp16},
        {NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_INT_32, Label::kFp16},
        {NYRA_DATATYPE_INT_32, NYRA_DATATYPE_UINT_32, Label::kOthers},
        {NYRA_DATATYPE_INT_32, NYRA_DATATYPE_INT_32, Label::kOthers},
        {NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_UINT_32, Label::kOthers},
        {NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_INT_32, Label::kOthers},
    };
    std::vector<Row> rows;
    for (const Pair &p : pairs) {
        if (!withIntegerInputs && p.label == Label::kOthers) continue;
        rows.push_back({{p.in}, p.out, p.label, kRankFourProgram});
    }
    return rows;
}

} // namespace

Status validateArgmax(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Argmax", false, argRows(true));
    return table.validate(config);
}

Status validateArgmin(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Argmin", false, argRows(false));
    return table.validate(config);
}

} // namespace nyra::validation
