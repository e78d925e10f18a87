// The backend validators of the sparse tensors: SparseToDense, CreateSparse, GetSparseIndices and
// GetSparseValues.

#include "nyra/validation/DataMovementRules.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;
using rules::kInputRankOnly;
using rules::kRankFiveBoth;

// ---- CreateSparse ----

constexpr Step kCreateSparse[] = {
    tensorKind(in(0)),  tensorKind(in(1)), kOutputStage, rankAtMost(out(0), 5),
    tensorKind(out(0)), kQuantStage,       kParamStage,
};

} // namespace

Status validateSparseToDense(const Nyra_OpConfig_t *config) {
    // The true flag makes the table refuse a configuration with even one parameter, before its
    // tensors are looked at.
    static const ValidatorTable table(
        "SparseToDense", true,
        {{{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kRankFiveBoth}});
    return table.validate(config);
}

Status validateCreateSparse(const Nyra_OpConfig_t *config) {
    // A row opens only if both inputs are present, so a configuration with input 0 alone fails
    // without running a step. The two rows differ only in input 0's type, INT_32 or UINT_32; input
    // 1 and output 0 are UFIXED_POINT_8 in both.
    static const ValidatorTable table("CreateSparse", true,
                                      {
                                          {{NYRA_DATATYPE_INT_32, NYRA_DATATYPE_UFIXED_POINT_8},
                                           NYRA_DATATYPE_UFIXED_POINT_8,
                                           Label::kInt8,
                                           kCreateSparse},
                                          {{NYRA_DATATYPE_UINT_32, NYRA_DATATYPE_UFIXED_POINT_8},
                                           NYRA_DATATYPE_UFIXED_POINT_8,
                                           Label::kInt8,
                                           kCreateSparse},
                                      });
    return table.validate(config);
}

Status validateGetSparseIndices(const Nyra_OpConfig_t *config) {
    // The input type is the same in both rows, so output 0's type alone selects the row: INT_32
    // opens the first, UINT_32 the second, and another type ends in failure.
    static const ValidatorTable table(
        "GetSparseIndices", true,
        {
            {{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_INT_32, Label::kInt8, kInputRankOnly<5>},
            {{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_UINT_32, Label::kInt8, kInputRankOnly<5>},
        });
    return table.validate(config);
}

Status validateGetSparseValues(const Nyra_OpConfig_t *config) {
    // Unlike the indices, the values keep the input's data type, so a single row is enough; an
    // INT_32 output does not open it.
    static const ValidatorTable table(
        "GetSparseValues", true,
        {{{NYRA_DATATYPE_UFIXED_POINT_8}, NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kInputRankOnly<5>}});
    return table.validate(config);
}

} // namespace nyra::validation
