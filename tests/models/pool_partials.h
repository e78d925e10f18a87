#ifndef TESTS_SUPPORT_POOL_PARTIALS_H
#define TESTS_SUPPORT_POOL_PARTIALS_H

// Partial sums of a global average pool that a graph split over its window, made from random codes, with
// the pooled codes they stand for: for the operator suite and the composed graphs of the last step.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/rng.h"

namespace fx::partials {

struct Split {
    std::uint32_t B, N, D, cells; // cells per channel, dealt over the N partials in turn
    int in_off, out_off;
};

// codes[b][cell][d]; partials (B, N, 1, D) hold the sums of the cells dealt to each; the model is the global
// average of the codes less the zero point, plus the output's, rounded half up (the value kept to 1/16) and
// clamped.
struct Made {
    std::vector<std::int32_t> partials;
    std::vector<std::int64_t> want;
};
inline Made make(const Split &s, bool u8, support::Rng &rng) {
    Made m;
    m.partials.assign(std::size_t(s.B) * s.N * s.D, 0);
    const std::int64_t top = u8 ? 255 : 65535;
    for (std::uint32_t b = 0; b < s.B; ++b)
        for (std::uint32_t d = 0; d < s.D; ++d) {
            std::int64_t sum = 0;
            for (std::uint32_t c = 0; c < s.cells; ++c) {
                const std::int64_t q = rng() % (top + 1);
                sum += q;
                m.partials[(std::size_t(b) * s.N + c % s.N) * s.D + d] += std::int32_t(q);
            }
            const double avg = double(sum - std::int64_t(s.in_off) * s.cells) / s.cells + s.out_off;
            // The sum is kept to 1/16 (a float of magnitude 2^19) before its integer part is taken.
            const double kept = std::nearbyint((avg + 0.5) * 16) / 16;
            m.want.push_back(std::clamp<std::int64_t>(std::int64_t(std::floor(kept)), 0, top));
        }
    return m;
}

} // namespace fx::partials

#endif
