#ifndef KXN_OPS_POOL_MAXPOOL_COMMON_H
#define KXN_OPS_POOL_MAXPOOL_COMMON_H

// What the 8/16-bit and the fp16 max pooling share: the pooled size the kernels' views take, the element
// walk that both fall back on, and the batch geometry of their crouton operands.

#include <cstdint>

#include "crouton/crouton.h"
#include "max_rule.h"

namespace kxn::maxpool {

// Where every window's maximum starts: the lowest finite float.
inline constexpr float kLowest = -3.4028235e38f;

// out = (in - window) / stride + 1, as the kernels' views need it (only called with window <= in, stride >= 1).
inline std::uint32_t pooled(std::uint32_t in, std::uint32_t window, std::uint32_t stride) {
    return stride <= 1 ? in - window + 1 : (in - window + stride) / stride;
}

// For every output element (b, y, x, c) of od: write(b, y, x, c, m), m the maximum by the maximum rule of
// read(b, h, w, c) over the window rows y sh .. y sh + wh - 1 and columns x sw .. x sw + ww - 1, clipped to
// id. Batches and channels past the input's read nothing, as rows and columns past it do.
template <typename Read, typename Write>
void window_max(const unsigned (&od)[4], const unsigned (&id)[4], std::uint64_t wh, std::uint64_t ww, std::uint64_t sh,
                std::uint64_t sw, Read &&read, Write &&write) {
    for (std::uint64_t b = 0; b < od[0]; ++b)
        for (std::uint64_t y = 0; y < od[1]; ++y)
            for (std::uint64_t x = 0; x < od[2]; ++x)
                for (std::uint64_t c = 0; c < od[3]; ++c) {
                    float acc = kLowest;
                    const std::uint64_t hs = y * sh, ws = x * sw;
                    if (b < id[0] && c < id[3])
                        for (std::uint64_t i = 0; i < wh && hs + i < id[1]; ++i)
                            for (std::uint64_t j = 0; j < ww && ws + j < id[2]; ++j)
                                acc = ops::max_rule(acc, read(b, hs + i, ws + j, c));
                    write(b, y, x, c, acc);
                }
}

// Block-table entries of one crouton block row (BW elements wide) and of one batch element.
struct CroutonGeometry {
    std::uint32_t row;
    std::uint64_t batch;
};
template <unsigned BW, typename Ttype> CroutonGeometry crouton_geometry(const Ttype &t) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint32_t row = (P[2] / BW) * (P[3] / 32);
    return {row, std::uint64_t{P[1] / 8} * row};
}

// The kernels' view of batch element b of a crouton tensor, over depth channels.
template <typename Ttype>
crouton_desc batch_view(const Ttype &t, const CroutonGeometry &g, unsigned b, std::uint32_t depth) {
    return {t.storage + b * g.batch, t.shape_ptr->padded_dims[3] / 32, g.row, t.dim(2), t.dim(1), depth};
}

inline void prefetch_blocks(const crouton_desc &v, std::uint64_t entries) {
    for (std::uint64_t i = 0; i < entries; i += 8)
        __builtin_prefetch(v.blocktab + i);
}

} // namespace kxn::maxpool

#endif
