#ifndef TESTS_SUPPORT_WINDOW_MODEL_H
#define TESTS_SUPPORT_WINDOW_MODEL_H

// The window rule of slicing and padding on flat (b, h, w, d) codes, as tests state it: output element i is
// input element i + begin - before where that lies inside the input, and the fill elsewhere.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// fill_at(w, d) gives the fill of output column w, channel d.
template <typename E, typename F>
std::vector<E> window_model(const std::vector<E> &in, const std::vector<std::uint32_t> &id,
                            const std::vector<std::uint32_t> &before, const std::vector<std::uint32_t> &begin,
                            const std::vector<std::uint32_t> &od, F fill_at) {
    std::vector<E> out;
    for (long b = 0; b < long(od[0]); ++b)
        for (long h = 0; h < long(od[1]); ++h)
            for (long w = 0; w < long(od[2]); ++w)
                for (long d = 0; d < long(od[3]); ++d) {
                    const long c[4] = {b, h, w, d};
                    long src = 0;
                    bool inside = true;
                    for (int k = 0; k < 4; ++k) {
                        const long x = c[k] + long(begin[k]) - long(before[k]);
                        inside = inside && x >= 0 && x < long(id[k]);
                        src = src * long(id[k]) + x;
                    }
                    out.push_back(inside ? in[std::size_t(src)] : fill_at(w, d));
                }
    return out;
}

} // namespace fx

#endif
