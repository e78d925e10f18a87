// Cast: one tensor to another element type of its shape.

#include "IndexScans.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;

constexpr CountSet kOne = counts({1});

// ---- Cast ----

constexpr Step kCast[] = {
    opType("Cast"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    noParams(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameShapeOrDynamic(in(0), out(0)),
};

} // namespace

namespace ops {
const Description Cast = describe(kCast);
} // namespace ops

} // namespace nyra::corevalidation
