// Scalar references of the windowed copy and its kernels: one element (or byte) per step, straight from the
// window rule.

#include <cstdint>

#include "vmem/window_copy.h"

namespace kxn::ref {

// Walks the output in storage order, so at just advances by one element, while the source index is
// rebuilt from the four coordinates each time.
int slicepad_copy_flat(const slicepad_copy_params *p, const std::uint32_t *before, const std::uint32_t *begin,
                       const std::uint32_t *out_dims) {
    const std::uint64_t es = p->elem_size;
    const std::int64_t in[4] = {p->in_b, p->in_h, p->in_w, p->in_d};
    auto *o = static_cast<unsigned char *>(p->out);
    const auto *i = static_cast<const unsigned char *>(p->in);
    std::uint64_t at = 0;
    for (std::int64_t b = 0; b < out_dims[0]; ++b)
        for (std::int64_t h = 0; h < out_dims[1]; ++h)
            for (std::int64_t w = 0; w < out_dims[2]; ++w)
                for (std::int64_t d = 0; d < out_dims[3]; ++d, at += es) {
                    const std::int64_t c[4] = {b, h, w, d};
                    bool inside = true;
                    std::int64_t src = 0;
                    for (int k = 0; k < 4; ++k) {
                        // The sum is signed, so a begin below before gives a negative x, which the
                        // next line counts as outside.
                        const std::int64_t x = c[k] + std::int64_t(begin[k]) - std::int64_t(before[k]);
                        inside = inside && x >= 0 && x < in[k];
                        // Builds the flat index dim by dim: input dims 1, 2, 3, 4 at (0, 1, 2, 3)
                        // give ((0 * 2 + 1) * 3 + 2) * 4 + 3 = 23. For an outside position the
                        // value is meaningless and goes unused.
                        src = src * in[k] + x;
                    }
                    // Fill bytes are taken low byte first.
                    for (std::uint64_t j = 0; j < es; ++j)
                        o[at + j] =
                            inside ? i[std::uint64_t(src) * es + j] : static_cast<unsigned char>(p->fill >> (8 * j));
                }
    return 0;
}

void vmemcpy_2d_gather_asm(std::int32_t width, std::int32_t rows, void *dst, const void *src, std::uint32_t src_pitch) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t x = 0; x < width; ++x)
            d[r * width + x] = s[r * std::int64_t(src_pitch) + x];
}

void copy3to4(void *dst, const void *src, std::int32_t n, std::uint32_t fill) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    // Output byte 6 is byte 2 of group 1 and reads source byte 6 / 4 * 3 + 2 = 5.
    for (std::int64_t k = 0; k < n; ++k)
        d[k] = k % 4 == 3 ? static_cast<unsigned char>(fill) : s[k / 4 * 3 + k % 4];
}

void slice4to3(void *dst, const void *src, std::int32_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    // Output byte 5 reads source byte 5 / 3 * 4 + 2 = 6; byte 3 of each source group is skipped.
    for (std::int64_t k = 0; k < n / 4 * 3; ++k)
        d[k] = s[k / 3 * 4 + k % 3];
}

} // namespace kxn::ref
