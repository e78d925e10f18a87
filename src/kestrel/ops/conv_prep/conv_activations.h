#ifndef KXN_OPS_CONV_PREP_CONV_ACTIVATIONS_H
#define KXN_OPS_CONV_PREP_CONV_ACTIVATIONS_H

// The mantissa-exponent split and the clamp adjustment of the fused activation parameters.

#include <cstdint>

namespace kxn::conv {

struct MantissaSplit {
    std::uint64_t m;
    std::int32_t e;
};
// x ~ m * 2^(e - p) with m below limit; tolerance q for small values (a warning below 2^-(p+q)). A value that
// is not positive and finite gives (0, 0).
MantissaSplit mantissa_split(double x, int p, int q, std::uint64_t limit);

// Doublings of the accumulator scale a (d counts them, negatively) until floor(L / a + 0.5) <= bound, at most
// kMaxDoublings of them: a zero or non-finite scale never reaches the bound.
inline constexpr int kMaxDoublings = 300;
struct ClampResult {
    double a;
    std::int32_t d;
};
ClampResult clamp_adjust(double a, double L, double bound);

} // namespace kxn::conv

#endif
