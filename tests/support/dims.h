#ifndef TESTS_SUPPORT_DIMS_H
#define TESTS_SUPPORT_DIMS_H

// Tensor dimensions as the operator tests write them, the number of elements they hold, and the walk of
// the elementwise references over an output with the elements of broadcast operands it reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

using Dims = std::vector<std::uint32_t>;

inline std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (std::uint32_t x : d)
        n *= x;
    return n;
}

using Coord = std::array<std::uint32_t, 4>;

// f(i, c) for every element i of a 4-dimensional tensor of dims d, c its coordinate, in storage order.
template <typename F> void for_each_coord(const Dims &d, F &&f) {
    std::size_t i = 0;
    Coord c{};
    for (c[0] = 0; c[0] < d[0]; ++c[0])
        for (c[1] = 0; c[1] < d[1]; ++c[1])
            for (c[2] = 0; c[2] < d[2]; ++c[2])
                for (c[3] = 0; c[3] < d[3]; ++c[3])
                    f(i++, static_cast<const Coord &>(c));
}

// The element of an operand of dims t that output coordinate c reads: its extents of 1 broadcast.
inline std::size_t broadcast_index(const Dims &t, const Coord &c) {
    std::size_t k = 0;
    for (unsigned j = 0; j < 4; ++j)
        k = k * t[j] + (t[j] == 1 ? 0 : c[j]);
    return k;
}

// The same for an operand read at 0 on every dimension whose extent differs from the output's, od.
inline std::size_t broadcast_index(const Dims &t, const Dims &od, const Coord &c) {
    std::size_t k = 0;
    for (unsigned j = 0; j < 4; ++j)
        k = k * t[j] + (t[j] == od[j] ? c[j] : 0);
    return k;
}

} // namespace fx

#endif
