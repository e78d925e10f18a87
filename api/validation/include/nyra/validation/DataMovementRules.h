#ifndef NYRA_VALIDATION_DATAMOVEMENTRULES_H
#define NYRA_VALIDATION_DATAMOVEMENTRULES_H

// The check kinds the backend validators of the data-movement, conversion, sparse, gather and scatter
// operators name from their rows: static dimensions without the updateable test, per-axis offset rules of
// the gather rows, and the parameter rules whose data type takes part in the row (with the silent or
// none-match end that each row gives a disagreement).

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation::rules {

// Per-axis pairs of the operand, when its encoding is per-axis: present, each offset minus the midpoint of
// its data type, and, when a is not kAnyAxis, the encoding's axis equal to a. b = 1: only a non-null operand.
inline constexpr uint32_t kAnyAxis = 0xFFFFFFFFu;
bool perAxisOffsets(const Nyra_OpConfig_t &config, const frame::Step &step);

// " <E> %s[%u] has incorrect Value %d, expected < %d.\n" with the placeholder operand.
void logBelow(int64_t value, int64_t bound);

// How a row ends when a parameter's data type disagrees: a = 1 logs the none-match line, a = 0 is silent.
// CumulativeSum's float rows: "axis" mandatory, its value below input 0's rank, then its data type.
bool cumulativeAxisValue(const Nyra_OpConfig_t &config, const frame::Step &step);
// CumulativeSum's integer rows: "axis" mandatory; the data types of "axis", "exclusive" and "reverse".
bool cumulativeParamTypes(const Nyra_OpConfig_t &config, const frame::Step &step);
// GatherElements: a present "axis" of UINT_32 (any other kind passes).
bool elementsAxisType(const Nyra_OpConfig_t &config, const frame::Step &step);
// ScatterElements: "axis" below input 0's rank, "reduction" below b, both values before either data type.
bool scatterElementsParams(const Nyra_OpConfig_t &config, const frame::Step &step);

// Programs of one input and one output with the frame's usual tests, which rows of several families name.
// Rank limit on both, the output's rank before the output stage.
inline constexpr frame::Step kRankFiveBoth[] = {
    frame::rankAtMost(frame::in(0), 5),
    frame::tensorKind(frame::in(0)),
    frame::rankAtMost(frame::out(0), 5),
    frame::kOutputStage,
    frame::tensorKind(frame::out(0)),
    frame::kQuantStage,
    frame::kParamStage,
};
// Rank limit on the input only.
template <uint32_t L>
inline constexpr frame::Step kInputRankOnly[] = {
    frame::rankAtMost(frame::in(0), L),
    frame::tensorKind(frame::in(0)),
    frame::kOutputStage,
    frame::tensorKind(frame::out(0)),
    frame::kQuantStage,
    frame::kParamStage,
};

} // namespace nyra::validation::rules

#endif
