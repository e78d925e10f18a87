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

// One box at a time, each product and sum rounded to float as it is formed.
void decode_center_size_boxes_vexa(float *out, const float *encodings, const float *anchors, const float *recip_scales,
                                   std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const float *e = encodings + 4 * i, *a = anchors + 4 * i;
        float x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = e[k] * recip_scales[k];
        const float d0 = x[0] * a[2], d1 = x[1] * a[3];
        const float c0 = a[0] + d0, c1 = a[1] + d1;
        const float h0 = detection_math::exp_half(x[2]) * a[2], h1 = detection_math::exp_half(x[3]) * a[3];
        float *o = out + 4 * i;
        o[0] = c0 - h0;
        o[1] = c1 - h1;
        o[2] = c0 + h0;
        o[3] = c1 + h1;
    }
}

} // namespace kxn::ref
