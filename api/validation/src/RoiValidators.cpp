// The region-of-interest operators: RoiAlign.

#include "log/ApiLog.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

// ---- RoiAlign: two flags of BOOL_8 when given, judged after every tensor ---------------------------------

bool flagTyped(const Nyra_Param_t *p) {
    return p == nullptr || paramTypeAgrees(*p, NYRA_DATATYPE_BOOL_8);
}

// a = 1 in the last row of a precision: no later row can take the configuration, and the search ends with the
// none-match line. Elsewhere the search goes on and, every row having its own four data types, finds nothing.
bool roiAlignFlags(const Nyra_OpConfig_t &c, const Step &s) {
    if (flagTyped(findParam(c, "aligned")) && flagTyped(findParam(c, "allow_invalid_roi"))) return true;
    if (s.a != 0) apiLog(kApiLogError, " <E> None of the combinations match the provided case\n");
    return false;
}

constexpr Step kRoiAlignPassOn[] = {
    tensorKind(in(0)),  tensorKind(in(1)), tensorKind(in(2)), kOutputStage,
    tensorKind(out(0)), kQuantStage,       kParamStage,       custom(roiAlignFlags),
};
constexpr Step kRoiAlignLast[] = {
    tensorKind(in(0)),  tensorKind(in(1)), tensorKind(in(2)), kOutputStage,
    tensorKind(out(0)), kQuantStage,       kParamStage,       custom(roiAlignFlags, {}, 1),
};

Row roiAlignRow(uint32_t in0, uint32_t in1, uint32_t indices, Label label, bool last) {
    return {{in0, in1, indices}, in0, label, last ? std::span<const Step>(kRoiAlignLast) : kRoiAlignPassOn};
}

} // namespace

Status validateRoiAlign(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table(
        "RoiAlign", false,
        {
            roiAlignRow(NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_FLOAT_16, NYRA_DATATYPE_INT_32, Label::kFp16, false),
            roiAlignRow(NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_FLOAT_32, NYRA_DATATYPE_INT_32, Label::kFp16, true),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UINT_32,
                        Label::kInt16, false),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_INT_32,
                        Label::kInt16, false),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UINT_32,
                        Label::kInt16, false),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_INT_32,
                        Label::kInt16, true),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UINT_32, Label::kInt8,
                        false),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_INT_32, Label::kInt8,
                        false),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_UINT_32,
                        Label::kInt8, false),
            roiAlignRow(NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_INT_32, Label::kInt8,
                        true),
        });
    return table.validate(config);
}

} // namespace nyra::validation
