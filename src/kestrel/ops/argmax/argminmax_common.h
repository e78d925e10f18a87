#ifndef KXN_OPS_ARGMAX_ARGMINMAX_COMMON_H
#define KXN_OPS_ARGMAX_ARGMINMAX_COMMON_H

// What the vector Argmax and Argmin operators share: the axis operand, the check that the output has the
// keep-dims shape the walks write into, the walks over the lines that the strided kernels do not walk
// themselves, and the kernels' views of crouton tensors.

#include <algorithm>
#include <cstdint>

#include "argmax/argmax.h"
#include "kxn/tensor.h"
#include "nn_axis.h"

namespace kxn::ops::argminmax {

inline constexpr int kRefused = -1;

// The first int32 of the axis operand through float and the rank-4 check; false when it holds no element.
template <typename I32> bool read_axis(const I32 &axis, int &out) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < axis.rank(); ++k)
        n *= axis.dim(k);
    if (n == 0) return false;
    const auto *p = static_cast<const std::int32_t *>(const_cast<I32 &>(axis).raw_data());
    out = normalize_axis(truncate_axis(static_cast<float>(p[0])), 4);
    return true;
}

// out has the data's extents with 1 on the reduced axis.
inline bool keep_dims_fit(const Tensor &out, const Tensor &in, unsigned axis) {
    if (out.rank() != 4 || in.rank() != 4) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != (k == axis ? 1u : in.dim(k))) return false;
    return true;
}

inline AxisOutput axis_output(Tensor &out) {
    return {static_cast<std::int32_t *>(out.raw_data()), {out.dim(0), out.dim(1), out.dim(2), out.dim(3)}};
}

// The lines along axis 0..2 of a flat rank-4 tensor, one kernel call each; false when a stride leaves the
// kernels' 32-bit counts.
template <typename E, typename Kernel>
bool flat_axis_walk(Tensor &out, const Tensor &in, unsigned axis, std::int32_t is_max, Kernel kernel) {
    const std::uint64_t B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    if (B * H * W * D > 0x7FFFFFFFu) return false;
    const auto *src = static_cast<const E *>(const_cast<Tensor &>(in).raw_data());
    auto *dst = static_cast<std::int32_t *>(out.raw_data());
    const auto i32 = [](std::uint64_t v) { return static_cast<std::int32_t>(v); };
    switch (axis) {
    case 0:
        for (std::uint64_t h = 0; h < H; ++h)
            for (std::uint64_t w = 0; w < W; ++w)
                kernel(src + (h * W + w) * D, i32(B), i32(D), i32(D * W * H), dst + (h * W + w) * D, is_max);
        break;
    case 1:
        for (std::uint64_t b = 0; b < B; ++b)
            for (std::uint64_t w = 0; w < W; ++w)
                kernel(src + (b * H * W + w) * D, i32(H), i32(D), i32(D * W), dst + (b * W + w) * D, is_max);
        break;
    default:
        for (std::uint64_t b = 0; b < B; ++b)
            for (std::uint64_t h = 0; h < H; ++h)
                kernel(src + (b * H + h) * W * D, i32(W), i32(D), i32(D), dst + (b * H + h) * D, is_max);
        break;
    }
    return true;
}

// The axis kernels' view of a crouton tensor; false when its valid region or blocks do not fit its grid.
template <typename T> bool axis_crouton(const T &t, AxisCrouton &v) {
    constexpr unsigned bw = sizeof(typename T::element_type) == 1 ? 8 : 4;
    const unsigned *P = t.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k) {
        if (std::uint64_t(t.dim(k)) + t.shape_ptr->pad_offsets[k] > P[k]) return false;
        v.dims[k] = t.dim(k);
        v.padded[k] = P[k];
        v.pads[k] = t.shape_ptr->pad_offsets[k];
    }
    const std::uint64_t blocks = std::uint64_t(P[0]) * (P[1] / 8) * (P[2] / bw) * (P[3] / 32);
    if (blocks > t.blocktab_len()) return false;
    v.blocktab = t.blocktab_ptr();
    return true;
}

// The calls of a crouton axis kernel over every chunk of 32 channels; `pairs`: the kernel covers columns w
// and w + 1 (16-bit forms) and is called for even w only.
template <typename Kernel> void crouton_axis_walk(const AxisCrouton &in, unsigned axis, bool pairs, Kernel kernel) {
    const std::uint32_t B = in.dims[0], H = in.dims[1], W = in.dims[2], D = in.dims[3];
    const std::uint32_t wstep = pairs ? 2 : 1;
    for (std::uint32_t c0 = 0; c0 < D; c0 += 32) {
        const std::uint32_t count = std::min<std::uint32_t>(32, D - c0);
        switch (axis) {
        case 0:
            for (std::uint32_t h = 0; h < H; ++h)
                for (std::uint32_t w = 0; w < W; w += wstep)
                    kernel(0u, h, w, c0, count);
            break;
        case 1:
            for (std::uint32_t b = 0; b < B; ++b)
                for (std::uint32_t w = 0; w < W; w += wstep)
                    kernel(b, 0u, w, c0, count);
            break;
        default:
            for (std::uint32_t b = 0; b < B; ++b)
                for (std::uint32_t h = 0; h < H; ++h)
                    kernel(b, h, 0u, c0, count);
            break;
        }
    }
}

// The depth kernels' view of batch 0 of a crouton tensor whose valid region starts at its blocks' origin,
// and the blocks per batch; false for a padded start or a table short of the valid batches' blocks.
template <typename T> bool depth_view(const T &t, crouton_argminmax_params &v, std::uint64_t &batch_blocks) {
    constexpr unsigned bw = sizeof(typename T::element_type) == 1 ? 8 : 4;
    const unsigned *P = t.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (t.shape_ptr->pad_offsets[k] != 0 || t.dim(k) > P[k]) return false;
    const std::uint64_t depth_blocks = P[3] / 32, row_blocks = depth_blocks * (P[2] / bw);
    batch_blocks = row_blocks * (P[1] / 8);
    if (batch_blocks * t.dim(0) > t.blocktab_len() || row_blocks > 0xFFFFFFFFu) return false;
    v = crouton_argminmax_params{t.blocktab_ptr(),
                                 static_cast<std::uint32_t>(depth_blocks),
                                 static_cast<std::uint32_t>(row_blocks),
                                 t.dim(2),
                                 t.dim(1),
                                 t.dim(3)};
    return true;
}

// out is the flat (B, H, W, 1) index tensor of in.
inline bool depth_output_fits(const Tensor &out, const Tensor &in) {
    return out.rank() == 4 && in.rank() == 4 && out.dim(0) == in.dim(0) && out.dim(1) == in.dim(1) &&
           out.dim(2) == in.dim(2) && out.dim(3) == 1;
}

} // namespace kxn::ops::argminmax

#endif
