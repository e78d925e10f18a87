#include "nyra/corevalidation/CoreValidators.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

// The shared routine validated the first four parameter positions: the average pools resume at index 4.
constexpr ParamRule kCountPadForEdges = scalarParam("count_pad_for_edges", types({NYRA_DATATYPE_BOOL_8}));

constexpr Step kPoolMax2d[] = {opType("PoolMax2d"), routine(validatePool2dCommon)};
constexpr Step kL2Pool2d[] = {opType("L2Pool2d"), routine(validatePool2dCommon)};
constexpr Step kPoolMax3d[] = {opType("PoolMax3d"), routine(validatePool3dCommon)};
constexpr Step kPoolAvg2d[] = {opType("PoolAvg2d"), routine(validatePool2dCommon), section(kSectionParam), setIndex(3),
                               param(kCountPadForEdges)};
constexpr Step kPoolAvg3d[] = {opType("PoolAvg3d"), routine(validatePool3dCommon), section(kSectionParam), setIndex(3),
                               param(kCountPadForEdges)};

} // namespace

namespace ops {
const Description L2Pool2d = describe(kL2Pool2d);
const Description PoolAvg2d = describe(kPoolAvg2d);
const Description PoolAvg3d = describe(kPoolAvg3d);
const Description PoolMax2d = describe(kPoolMax2d);
const Description PoolMax3d = describe(kPoolMax3d);
} // namespace ops

} // namespace nyra::corevalidation
