#ifndef KXN_OPS_UNARY_FP16_UNARY_OPS_H
#define KXN_OPS_UNARY_FP16_UNARY_OPS_H

// The half-precision unary operators' two forms. The vector form walks the input's extent in tiles
// (rows min(h, 8), or whole tiles for the forms that compute every row of a tile) through an fp16 unary
// kernel, into the output's own blocks where it lends them. The reference form, on flat tensors, widens
// each code to float, applies the C library's function and converts back with the engine's Float16 rule,
// announcing itself on every execution.
//
// Both check, before anything is written, what they rely on: rank-4 operands and an output that holds
// the input's extent; a case that fails is logged and answers 255 with the output untouched.

#include <cstddef>
#include <cstdint>

#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "unary16_walk.h"

namespace kxn::fp16unary_ops {

inline constexpr int kRefused = 255;
template <typename T> using CT = ConcreteTensor<T>;

// The input's extent, once the operands are of rank 4 and the output holds it; else logged and false.
template <typename O, typename I> bool extent(const O &out, const I &in, const char *file, unsigned (&e)[4]) {
    if (in.rank() != 4 || out.rank() != 4) {
        nyradsp_log(0, "%s:31::ERROR:fp16 unary operands of rank %u and %u, not 4\n", file, out.rank(), in.rank());
        return false;
    }
    for (unsigned i = 0; i < 4; ++i)
        e[i] = in.dim(i);
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < e[i]) {
            nyradsp_log(0, "%s:38::ERROR:fp16 unary output %ux%ux%ux%u below the input %ux%ux%ux%u\n", file, out.dim(0),
                        out.dim(1), out.dim(2), out.dim(3), e[0], e[1], e[2], e[3]);
            return false;
        }
    return true;
}

struct NoParams {};
template <void (*K)(std::uint16_t *, const std::uint16_t *, std::size_t)>
void plain_kernel(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const NoParams &) {
    K(out, in, n);
}

// The vector form: tiles of min(h, 8) rows, or whole tiles when WholeTiles.
template <void (*K)(std::uint16_t *, const std::uint16_t *, std::size_t), bool WholeTiles, typename O, typename I>
int unary_by_tiles(O &out, const I &in, const char *file) {
    unsigned e[4];
    if (!extent(out, in, file, e)) return kRefused;
    kxn::ops::unary16_walk(out, in, e, !WholeTiles, 0, &plain_kernel<K>, NoParams{});
    return 0;
}

// The reference form over flat tensors: element (b, h, w, d) of the input into the same coordinates of
// the output, each addressed with its own dims.
template <float (*F)(float), typename O, typename I>
int unary_reference(O &out, const I &in, const char *file, const char *warning) {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, warning, file);
    unsigned e[4];
    if (!extent(out, in, file, e)) return kRefused;
    const auto *src = static_cast<const std::uint16_t *>(const_cast<I &>(in).raw_data());
    auto *dst = static_cast<std::uint16_t *>(out.raw_data());
    const std::size_t oh = out.dim(1), ow = out.dim(2), od = out.dim(3);
    for (std::size_t b = 0; b < e[0]; ++b)
        for (std::size_t h = 0; h < e[1]; ++h)
            for (std::size_t w = 0; w < e[2]; ++w)
                for (std::size_t d = 0; d < e[3]; ++d) {
                    const float x = Float16::from_bits(src[((b * e[1] + h) * e[2] + w) * e[3] + d]);
                    dst[((b * oh + h) * ow + w) * od + d] = Float16(F(x)).bits;
                }
    return 0;
}

} // namespace kxn::fp16unary_ops

#endif
