#ifndef NYRA_VALIDATION_ELEMENTWISEPROGRAMS_H
#define NYRA_VALIDATION_ELEMENTWISEPROGRAMS_H

// The check programs of the elementwise and activation validators, made from a few numbers: how many inputs
// a row names, whether rank 0 passes, the rank bound, where output 0's rank check stands against the output
// stage line, and an op rule placed right after input 0's rank check. Every input gets its rank check and the
// updateable and static-dimension tests in index order, output 0 the same around the output stage line, then
// the quantization and parameter stage lines. Each distinct program is one constant, shared by every row
// that names it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation::frame {

enum class RankFloor : uint8_t {
    kZero, // ranks 0 to the bound pass
    kOne,  // rank 0 (and an operand the configuration lacks) is refused
};
enum class OutRank : uint8_t {
    kNone,   // no rank check on any operand
    kBefore, // output 0's rank checked before the output stage line
    kAfter,  // after it
};

struct ProgramShape {
    uint8_t inputs = 1;
    RankFloor floor = RankFloor::kZero;
    uint8_t bound = 4;
    OutRank place = OutRank::kAfter;
    ParamRule afterInput0Rank = nullptr;
    ParamRule atParamStage = nullptr; // a rule run after the parameter stage line
};

inline constexpr size_t kMaxProgramSteps = 20;

struct Program {
    std::array<Step, kMaxProgramSteps> steps{};
    size_t size = 0;
    constexpr void add(Step s) { steps[size++] = s; }
    constexpr std::span<const Step> span() const { return {steps.data(), size}; }
};

constexpr Program makeProgram(ProgramShape shape) {
    Program p;
    const auto rank = [&](Operand o) {
        return shape.floor == RankFloor::kOne ? rankWithin(o, shape.bound) : rankAtMost(o, shape.bound);
    };
    for (uint8_t i = 0; i < shape.inputs; ++i) {
        if (shape.place != OutRank::kNone) p.add(rank(in(i)));
        if (i == 0 && shape.afterInput0Rank != nullptr) p.add(paramRule(shape.afterInput0Rank));
        p.add(tensorKind(in(i)));
    }
    if (shape.place == OutRank::kBefore) p.add(rank(out(0)));
    p.add(kOutputStage);
    if (shape.place == OutRank::kAfter) p.add(rank(out(0)));
    p.add(tensorKind(out(0)));
    p.add(kQuantStage);
    p.add(kParamStage);
    if (shape.atParamStage != nullptr) p.add(paramRule(shape.atParamStage));
    return p;
}

template <ProgramShape S> inline constexpr Program kProgram = makeProgram(S);

// The program of a shape as a row names it.
template <ProgramShape S> constexpr std::span<const Step> program() {
    return kProgram<S>.span();
}

// The precision label a data type brings in these families: float rows "FP16", 8- and 16-bit fixed point by
// their width, everything else "OTHERS".
constexpr Label labelOf(uint32_t dataType) {
    switch (dataType) {
    case NYRA_DATATYPE_FLOAT_16:
    case NYRA_DATATYPE_FLOAT_32:
        return Label::kFp16;
    case NYRA_DATATYPE_SFIXED_POINT_8:
    case NYRA_DATATYPE_UFIXED_POINT_8:
        return Label::kInt8;
    case NYRA_DATATYPE_SFIXED_POINT_16:
    case NYRA_DATATYPE_UFIXED_POINT_16:
        return Label::kInt16;
    default:
        return Label::kOthers;
    }
}

} // namespace nyra::validation::frame

#endif
