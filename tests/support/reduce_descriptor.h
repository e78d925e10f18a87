#ifndef TESTS_SUPPORT_REDUCE_DESCRIPTOR_H
#define TESTS_SUPPORT_REDUCE_DESCRIPTOR_H

// The reduction descriptor the graph preparation would build: adjacent kept or reduced axes folded into
// one count, a missing group counting 1, the outer count kept at 1 whenever the inner count is not 1 (a
// leading kept group then goes into the middle count), word 5 the reduced axes of a rank-4 shape as bits
// (1 b, 2 h, 4 w, 8 d) and word 6 the outermost reduced count of a rank-5 shape.

#include <cstdint>
#include <vector>

#include "support/op_tester.h"

namespace fx {

inline std::vector<std::int32_t> make_descriptor(const std::vector<std::uint32_t> &shape,
                                                 const std::vector<unsigned> &axes, bool rank5 = false) {
    struct Run {
        bool reduced;
        std::int64_t count;
    };
    std::vector<Run> runs;
    std::int32_t bits = 0;
    for (unsigned a = 0; a < shape.size(); ++a) {
        bool red = false;
        for (unsigned x : axes)
            red |= x == a;
        if (red && a < 4) bits |= 1 << a;
        if (!runs.empty() && runs.back().reduced == red)
            runs.back().count *= shape[a];
        else
            runs.push_back({red, shape[a]});
    }
    // From the innermost group outward: inner, inner reduction, middle, outer reduction, outer, outermost.
    std::int64_t w[6] = {1, 1, 1, 1, 1, 1};
    int slot = 0; // 0 inner, 1 inner red, 2 middle, 3 outer red, 4 outer, 5 outermost red
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (slot % 2 == 0 && it->reduced) ++slot; // no kept group here
        if (slot % 2 == 1 && !it->reduced) ++slot;
        if (slot < 6) w[slot] *= it->count;
        ++slot;
    }
    // One reduced group and inner count 1: the leading kept group is the outer count.
    if (!rank5 && w[3] == 1 && w[2] != 1 && w[0] == 1 && w[4] == 1) {
        w[4] = w[2];
        w[2] = 1;
    }
    return {static_cast<std::int32_t>(w[4]), static_cast<std::int32_t>(w[3]), static_cast<std::int32_t>(w[2]),
            static_cast<std::int32_t>(w[1]), static_cast<std::int32_t>(w[0]), bits,
            static_cast<std::int32_t>(w[5])};
}

// The axes operand: up to four axes and their count at element 4.
inline fx::TensorArg reduce_axes(std::vector<std::int32_t> list) {
    const auto n = static_cast<std::int32_t>(list.size());
    list.resize(4, 0);
    list.push_back(n);
    return fx::TensorArg("fi", {1, 1, 1, 5}).data(list);
}

} // namespace fx

#endif
