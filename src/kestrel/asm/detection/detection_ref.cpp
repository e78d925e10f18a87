// The detection kernels one element at a time.

#include <cstdint>
#include <vector>

#include "detection/detection.h"

namespace kxn::ref {

void vexa_prefix_sum_words(std::int32_t *words, std::int32_t n) {
    std::uint32_t run = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        run += static_cast<std::uint32_t>(words[i]);
        words[i] = static_cast<std::int32_t>(run);
    }
}

void counting_sort_bytes_desc(std::uint32_t *dst, const std::uint32_t *items, std::int32_t n, std::uint32_t shift) {
    // Items of byte s go after every item of a larger byte and after those of byte s met before them.
    std::int32_t placed = 0;
    for (int s = 255; s >= 0; --s)
        for (std::int32_t i = 0; i < n; ++i)
            if (((items[i] >> shift) & 0xFFu) == static_cast<std::uint32_t>(s)) dst[placed++] = items[i];
}

} // namespace kxn::ref
