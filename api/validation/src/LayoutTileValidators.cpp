// Tile: input 0 and output 0 of one data type, rank at most 5 (4 for INT_32 and
// BOOL_8); the fixed-point forms keep input 0's scale and offset whatever the
// tensors' kinds.

#include "nyra/validation/ShapeRules.h"

namespace nyra::validation {

namespace {

using namespace frame;

template <uint32_t limit>
constexpr Step kTile[] = {
    rankAtMost(in(0), limit),
    tensorKind(in(0)),
    rankAtMost(out(0), limit),
    kOutputStage,
    tensorKind(out(0)),
    kQuantStage,
    kParamStage,
};
constexpr Step kTileQuantized[] = {
    rankAtMost(in(0), 5), tensorKind(in(0)),  rankAtMost(out(0), 5), quantEqual(out(0)),
    kOutputStage,         tensorKind(out(0)), kQuantStage,           kParamStage,
};

} // namespace

Status validateTile(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Tile", false,
                                      {
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_16, Label::kFp16, kTile<5>),
                                          sameTypeRow(NYRA_DATATYPE_FLOAT_32, Label::kFp16, kTile<5>),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16, kTileQuantized),
                                          sameTypeRow(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8, kTileQuantized),
                                          sameTypeRow(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8, kTileQuantized),
                                          sameTypeRow(NYRA_DATATYPE_INT_32, Label::kOthers, kTile<4>),
                                          sameTypeRow(NYRA_DATATYPE_BOOL_8, Label::kOthers, kTile<4>),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
