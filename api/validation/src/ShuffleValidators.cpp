// ChannelShuffle: input and output of one of five data types, rank at most 4 on both.

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

// One type fills both the input and the output slot of the row, so a UFIXED_POINT_8 input with a
// FLOAT_32 output opens none of the rows.
Row same(uint32_t type, Label label) {
    return {{type}, type, label, kRankFourProgram};
}

} // namespace

Status validateChannelShuffle(const Nyra_OpConfig_t *config) {
    // The FLOAT_32 row carries the kFp16 label as well, so it too has to pass the SoC's FP16 test
    // before its steps run.
    static const ValidatorTable table("ChannelShuffle", false,
                                      {
                                          same(NYRA_DATATYPE_FLOAT_16, Label::kFp16),
                                          same(NYRA_DATATYPE_FLOAT_32, Label::kFp16),
                                          same(NYRA_DATATYPE_SFIXED_POINT_8, Label::kInt8),
                                          same(NYRA_DATATYPE_UFIXED_POINT_8, Label::kInt8),
                                          same(NYRA_DATATYPE_UFIXED_POINT_16, Label::kInt16),
                                      });
    return table.validate(config);
}

} // namespace nyra::validation
