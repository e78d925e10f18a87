#ifndef TESTS_SUPPORT_FP16_ARGMAX_MODEL_H
#define TESTS_SUPPORT_FP16_ARGMAX_MODEL_H

// A model of the fp16 fused upscale by 4 and arg-max over channels, written from its definition element by
// element with the project's Float16 operations: no map words, no lanes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxn/float16.h"

namespace fx::resize {

// Output (y, x) from input rows s + y / 4 and the next (clamped), columns x / 4 and the next: the rows'
// blends L + fx (R - L) and the vertical rule of k = y % 4, every step a Float16 operation.
inline std::vector<std::int32_t> fp16_argmax_x4(const std::vector<Float16> &in, unsigned h, unsigned w, unsigned d,
                                                unsigned s, unsigned ho, unsigned wo,
                                                const std::vector<std::int32_t> &labels) {
    std::vector<std::int32_t> out;
    for (unsigned y = 0; y < ho; ++y)
        for (unsigned x = 0; x < wo; ++x) {
            const unsigned r0 = s + y / 4, r1 = std::min(r0 + 1, h - 1), c0 = x / 4, c1 = std::min(c0 + 1, w - 1);
            // The group's label short cut: input rows r0, r1 and columns 8 g .. min(8 g + 8, w - 1) alike.
            const unsigned g = x / 32;
            const std::int32_t l = labels[std::size_t(r0) * w + 8 * g];
            bool same = l != -1;
            for (unsigned c = 8 * g; c <= std::min(8 * g + 8, w - 1); ++c)
                same = same && labels[std::size_t(r0) * w + c] == l && labels[std::size_t(r1) * w + c] == l;
            if (same) {
                out.push_back(l);
                continue;
            }
            const Float16 fx = Float16(float(x % 4) / 4);
            std::int32_t best = 0;
            Float16 top{};
            for (unsigned ch = 0; ch < d; ++ch) {
                auto at = [&](unsigned r, unsigned c) { return in[(std::size_t(r) * w + c) * d + ch]; };
                const Float16 t = at(r0, c0) + fx * (at(r0, c1) - at(r0, c0));
                const Float16 u = at(r1, c0) + fx * (at(r1, c1) - at(r1, c0));
                const unsigned k = y % 4;
                const Float16 v = k == 0   ? t
                                  : k == 1 ? Float16(0.75f) * t + Float16(0.25f) * u
                                  : k == 2 ? Float16(0.5f) * (t + u)
                                           : Float16(0.25f) * t + Float16(0.75f) * u;
                if (ch == 0 || float(v) > float(top)) top = v, best = std::int32_t(ch);
            }
            out.push_back(best);
        }
    return out;
}

} // namespace fx::resize

#endif
