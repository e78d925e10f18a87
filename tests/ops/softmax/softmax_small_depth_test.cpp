// The small-depth softmax's reciprocal and codes, by the scalar model of its steps, against exact values: the
// quadratic over every halved sum that rows of depth 3 to 16 reach, and the codes of every row sum they reach
// against 256 e / S.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "models/softmax_model.h"

namespace {

namespace sm = fx::softmax;

// A row's maximum has e = r(T_low[0], T_high[0]) = 32766 from tables of exp(0) = 32767; its sum S runs from
// that alone to depth x 32766, and the halved sum H from S / 2^h (h = 2 for depths 3 and 4, 4 beyond) less
// the halvings' truncations.
constexpr std::uint32_t kTop = 32766;

// Over every halved sum from the least a row of 3 or 4 (S / 4) or of 5 to 16 channels (S / 16) reaches to
// the largest, R 2^(c - 30) lies within 5.2e-4 of 1 / H relatively.
TEST(SoftmaxSmallDepthModel, ReciprocalOverEveryHalvedSum) {
    double worst = 0;
    std::uint32_t at = 0;
    for (std::uint32_t H = kTop / 16 - 1; H <= kTop; ++H) {
        const double rel = std::fabs(sm::small_d_reciprocal(H) * H - 1.0);
        if (rel > worst) {
            worst = rel;
            at = H;
        }
    }
    EXPECT_LT(worst, 5.2e-4) << "at H = " << at;
    // Powers of two sit on a segment's start: u = 0 gives R = 32767 (2^15 saturated).
    for (std::uint32_t H : {2048u, 4096u, 8192u, 16384u})
        EXPECT_NEAR(sm::small_d_reciprocal(H) * H, 1.0, 1.0 / 32768) << H;
}

// Every sum S a row of each depth reaches, with its maximum at 32766 and the rest spread evenly: the codes of
// the maximum and of the next channel lie within one code of 256 e / S (the output factor of scale 1/256),
// saturated at 255. The halvings lose under one unit of H (2^-11 relatively at the least), the quadratic
// 5.2e-4, and the two roundings half a code.
TEST(SoftmaxSmallDepthModel, CodesOfEverySumWithinACode) {
    for (std::uint32_t depth = 3; depth <= 16; ++depth) {
        double worst = 0;
        std::uint32_t at = 0;
        for (std::uint32_t S = kTop; S <= depth * kTop; ++S) {
            std::vector<std::uint32_t> e(depth, (S - kTop) / (depth - 1));
            e[0] = kTop;
            for (std::uint32_t j = 1; j <= (S - kTop) % (depth - 1); ++j)
                ++e[j];
            const std::vector<std::uint32_t> code = sm::small_d_codes_of(e, 32768);
            for (unsigned c : {0u, 1u}) {
                const double want = std::min(256.0 * e[c] / S, 255.0);
                const double off = std::fabs(code[c] - want);
                if (off > worst) {
                    worst = off;
                    at = S;
                }
            }
        }
        EXPECT_LT(worst, 1.0) << "depth " << depth << ": " << worst << " codes off at S = " << at;
    }
}

} // namespace
