// StridedSlice: the output shape worked out row by row from "ranges" and its four masks; Pad: each
// dimension widened by its two pad amounts.
//
// The rows' begins, ends and strides are client values of the full 32-bit range: sums with a dimension and
// the products of the sign test are made in 64 bits, where they cannot overflow, and then tested as the
// 32-bit rules state them.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ShapeRules.h"
#include "nyra/corevalidation/CoreValidators.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

namespace {
using namespace step;
using namespace shape;

constexpr CountSet kOne = counts({1});
constexpr TypeList kU32 = types({NYRA_DATATYPE_UINT_32});
enum Slot : uint8_t { kNewAxes, kRanges, kBeginMask, kEndMask, kShrink };

constexpr ParamRule kNewAxesRule = scalarParam("new_axes_mask", kU32).inSlot(kNewAxes);
constexpr ParamRule kBeginMaskRule = scalarParam("begin_mask", kU32).inSlot(kBeginMask);
constexpr ParamRule kEndMaskRule = scalarParam("end_mask", kU32).inSlot(kEndMask);
constexpr ParamRule kShrinkRule = scalarParam("shrink_axes", kU32).inSlot(kShrink);

uint32_t mask(const Run &run, Slot slot) {
    return run.params[slot] != nullptr ? run.params[slot]->scalarParam.uint32Value : 0;
}

uint32_t newAxisRows(const Run &run) {
    return static_cast<uint32_t>(std::popcount(mask(run, kNewAxes)));
}

// The clear bits up to the highest set one each need an input dimension of their own.
bool newAxesFit(Run &run) {
    const uint32_t value = mask(run, kNewAxes);
    if (value == 0) return true;
    const uint32_t width = static_cast<uint32_t>(std::bit_width(value));
    const uint32_t unset = width - static_cast<uint32_t>(std::popcount(value));
    const uint32_t r = body(*run.tensor(in(0))).rank;
    if (unset <= r) return true;
    validationLog(kLevelError, msg::kNewAxesMask, r, unset);
    return false;
}

bool rangesShape(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "ranges", true, types({NYRA_DATATYPE_INT_32}), 2, p)) return false;
    const Nyra_Tensor_t &t = p->tensorParam;
    const Size32 rows = Size32(body(*run.tensor(in(0))).rank) + newAxisRows(run);
    if (!checkSize(rows)) return false;
    if (rows != dimensionAt(t, 0)) {
        validationLog(kLevelError, msg::kRangesDim0, rows.value(), dimensionAt(t, 0));
        return false;
    }
    if (dimensionAt(t, 1) != 3) {
        validationLog(kLevelError, msg::kRangesDim1, 3u, dimensionAt(t, 1));
        return false;
    }
    run.params[kRanges] = p;
    ++run.found;
    return true;
}

int32_t signedAt(const ParamValues &values, uint64_t i) {
    const uint32_t bits = values.u32(i);
    int32_t v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// One row's expected size and flag, or nothing for a shrunk row; false after the row's failure line.
bool sliceRow(Run &run, uint32_t i, uint32_t &q, uint32_t &k) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const ParamValues &ranges = run.values[kRanges];
    const int32_t b = signedAt(ranges, 3ull * i), e = signedAt(ranges, 3ull * i + 1),
                  s = signedAt(ranges, 3ull * i + 2);
    const bool newAxis = bitSet(mask(run, kNewAxes), i);
    const bool beginMasked = bitSet(mask(run, kBeginMask), i), endMasked = bitSet(mask(run, kEndMask), i);
    const bool shrunk = bitSet(mask(run, kShrink), i);
    // The rows that are no new axis address the input's dimensions in order; the mask's fit and the rows'
    // count make i - q a dimension of the input.
    const int64_t dim = newAxis ? 1 : int64_t{dimensionAt(input, i - q)};
    const int64_t nb = b < 0 ? b + dim : b;
    if (shrunk && !newAxis && !(nb > -dim && nb < dim)) {
        validationLog(kLevelError, msg::kShrinkBegin, static_cast<int32_t>(nb), static_cast<uint32_t>(dim), i);
        return false;
    }
    int64_t eb, bb;
    if (s > 0) {
        const int64_t ne = e < 0 ? e + dim : e;
        eb = endMasked ? dim : std::clamp<int64_t>(ne, 0, dim);
        bb = beginMasked ? 0 : std::clamp<int64_t>(nb, 0, dim);
    } else {
        eb = endMasked ? -1 : (e >= dim ? dim - 1 : std::max<int64_t>(e, -1));
        bb = beginMasked ? dim - 1 : (nb >= dim ? dim - 1 : std::max<int64_t>(nb, 0));
    }
    if (newAxis) {
        run.expected.push_back(1);
        run.expectedFlags.push_back(0);
        ++q;
        return true;
    }
    if (bb < 0) {
        validationLog(kLevelError, msg::kBeginRange, static_cast<int32_t>(bb), i);
        return false;
    }
    if (shrunk) {
        ++k;
        return true;
    }
    if (eb <= -2) {
        validationLog(kLevelError, msg::kEndRange, static_cast<int32_t>(eb), i);
        return false;
    }
    if (s == 0) {
        validationLog(kLevelError, msg::kStrideZero, i);
        return false;
    }
    // The product's sign, without forming a product that could overflow.
    const int64_t span = eb - bb;
    if (!((span > 0 && s > 0) || (span < 0 && s < 0))) {
        validationLog(kLevelError, msg::kSliceInvalid, b, e, s, i);
        return false;
    }
    const uint32_t size = truncateToU32(std::ceil(static_cast<float>(eb - bb) / static_cast<float>(s)));
    uint8_t flag = 0;
    if (isDynamicDimension(input, i - q)) {
        if (s < 0) {
            validationLog(kLevelError, msg::kSliceNegativeDynamic, i, static_cast<uint32_t>(s));
            return false;
        }
        flag = endMasked || size == dim || (b >= 0 && (e >= dim || e < 0)) ? 1 : 0;
    }
    run.expected.push_back(size < 1 ? 1 : size);
    run.expectedFlags.push_back(flag);
    return true;
}

bool sliceOutput(Run &run) {
    if (!readValues(*run.params[kRanges], run.values[kRanges])) return false;
    const uint32_t r = body(*run.tensor(in(0))).rank;
    const uint32_t rows = r + newAxisRows(run);
    run.expected.clear();
    run.expectedFlags.clear();
    uint32_t q = 0, k = 0;
    for (uint32_t i = 0; i < rows; ++i)
        if (!sliceRow(run, i, q, k)) return false;
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    if (!rankIs(output, int64_t{r} + q - k)) return false;
    for (uint32_t j = 0; j < run.expected.size(); ++j) {
        if (run.expectedFlags[j] != 0) {
            if (!checkDynamicDimension(output, j)) return false;
            continue;
        }
        if (!checkStaticDimension(output, j)) return false;
        if (dimensionAt(output, j) != run.expected[j]) {
            validationLog(kLevelError, msg::kOutIncorrectDim, j, run.expected[j], dimensionAt(output, j));
            return false;
        }
    }
    return true;
}

constexpr Step kStridedSlice[] = {
    opType("StridedSlice"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(countRange(1, 5)),
    param(kNewAxesRule),
    compute(newAxesFit),
    compute(rangesShape),
    param(kBeginMaskRule),
    param(kEndMaskRule),
    param(kShrinkRule),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(out(0), in(0)),
    compute(sliceOutput),
};

// Pad.
enum PadSlot : uint8_t { kScheme, kPadAmount };
constexpr ParamRule kSchemeRule =
    scalarParam("scheme", kU32).required().valueRule(ValueRule::InRange, 0, 3).inSlot(kScheme);

bool padAmount(Run &run) {
    const Nyra_Param_t *p = nullptr;
    if (!tensorHead(run, "pad_amount", true, kU32, 2, p)) return false;
    const Nyra_Tensor_t &t = p->tensorParam;
    const uint32_t r = body(*run.tensor(in(0))).rank;
    if (dimensionAt(t, 0) != r) {
        validationLog(kLevelError, msg::kPadAmountDim0, dimensionAt(t, 0), r);
        return false;
    }
    if (dimensionAt(t, 1) != 2) {
        validationLog(kLevelError, msg::kPadAmountDim1, dimensionAt(t, 1));
        return false;
    }
    if (!readValues(*p, run.values[kPadAmount])) return false;
    ++run.found;
    const Nyra_Param_t *constant = lookup(run, "pad_constant_value");
    if (constant == nullptr) return true;
    if (!anyScalarParam(*constant)) return false;
    ++run.found;
    return true;
}

bool padOutput(Run &run) {
    const Nyra_Tensor_t &input = *run.tensor(in(0));
    const Nyra_Tensor_t &output = *run.tensor(out(0));
    const ParamValues &pad = run.values[kPadAmount];
    for (uint32_t i = 0; i < body(input).rank; ++i) {
        const Size32 expected = Size32(dimensionAt(input, i)) + pad.u32(2 * i) + pad.u32(2 * i + 1);
        if (!checkSize(expected)) return false;
        if (expected != dimensionAt(output, i)) {
            validationLog(kLevelError, msg::kPadOutput, i, dimensionAt(output, i), expected.value());
            return false;
        }
    }
    return true;
}

constexpr Step kPad[] = {
    opType("Pad"),
    section(kSectionInput),
    count(kOne),
    tensor(in(0)),
    rankNotZero(in(0)),
    section(kSectionParam),
    count(counts({2, 3})),
    param(kSchemeRule),
    compute(padAmount),
    found(),
    section(kSectionOutput),
    count(kOne),
    tensor(out(0)),
    sameType(in(0), out(0)),
    sameRank(in(0), out(0)),
    compute(padOutput),
};

} // namespace

namespace ops {
const Description StridedSlice = describe(kStridedSlice);
const Description Pad = describe(kPad);
} // namespace ops

} // namespace nyra::corevalidation
