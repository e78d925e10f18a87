#ifndef KXN_OPS_RESIZE_RESIZE_NEAR_H
#define KXN_OPS_RESIZE_RESIZE_NEAR_H

// The nearest-neighbour slice resize shared by the quantized and the fp16 operators: the general reference
// over the tensors' element interfaces, the tiled bodies for 1- and 2-byte codes, which hand what their
// working storage cannot hold to the reference, and the fixed-ratio upsampling of TCM crouton tensors by
// block kernels, which hands what they do not serve to the tiled body.

#include <cstddef>
#include <cstdint>

#include "crouton_views.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "resize/resize_shuffle.h"
#include "resize_axis.h"

namespace kxn::resize_near {

// The built-in batch descriptor of the 4-D slices: count 1, step 0, start 0.
inline constexpr std::int32_t kBatchWords[8] = {1, 1, 0, 0, 0, 0, 1, 0};

// Output (Bo, ah.count, aw.count, D) with Bo the output's current batch count; every element read and
// written as a real value (requantized by the output's accessor), or with copy_codes, between tensors of one
// element size, as its code (what the tiled bodies do where no requantize is due: fp16 NaN payloads keep).
// Always 0.
int general(Tensor &out, const Tensor &in, const kxn::ops::ResizeAxis &ab, const kxn::ops::ResizeAxis &ah,
            const kxn::ops::ResizeAxis &aw, bool copy_codes = false);

// Requantize words for the tiled body, or none.
struct Requant {
    bool on = false;
    std::uint32_t scale = 0, offset = 0;
};

// The tiled body for E-byte codes (1 or 2).
int tiled(unsigned bytes, Tensor &out, const Tensor &in, const kxn::ops::ResizeAxis &ab, const kxn::ops::ResizeAxis &ah,
          const kxn::ops::ResizeAxis &aw, Requant q);

// The axes of a slice's descriptor operands (the batch one the built-in when bd is null); false, logged, when
// one holds fewer than 7 words.
bool axes_of(const Tensor *bd, const Tensor &hd, const Tensor &wd, kxn::ops::ResizeAxis &ab, kxn::ops::ResizeAxis &ah,
             kxn::ops::ResizeAxis &aw);

// The block kernels' upsampling factor for a height step (2 for 0x80000000; for 1-byte codes also 4 for
// 0x40000000 and 8 for 0x20000000), 0 for any other step.
constexpr unsigned special_factor(unsigned bytes, std::int64_t h_step) {
    if (h_step == 0x80000000) return 2;
    if (bytes == 1 && h_step == 0x40000000) return 4;
    if (bytes == 1 && h_step == 0x20000000) return 8;
    return 0;
}

// Whether the block kernels of this factor serve the slice exactly as its descriptors define it: output
// batch b from input batch b (equal batch counts); both tensors without padding offsets (the kernels address
// blocks from the table's origin); a start row that is not negative, even for the 1-byte x2 and x4 kernels
// (they read an input row and the next from one block); for x8 a start column that is a multiple of 4;
// an output whose blocks hold the written extent and whose dims the slice; and an input whose rows and
// columns cover every output position and whose blocks hold every row and column read.
template <unsigned E, typename T>
bool special_fits(const T &out, const T &in, unsigned f, const kxn::ops::ResizeAxis &ah,
                  const kxn::ops::ResizeAxis &aw) {
    const unsigned *PO = out.shape_ptr->padded_dims, *PI = in.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (out.shape_ptr->pad_offsets[k] != 0 || in.shape_ptr->pad_offsets[k] != 0) return false;
    if (out.rank() != 4 || in.rank() != 4 || out.dim(0) != in.dim(0)) return false;
    const std::int64_t s = ah.start >> 32, sc = f == 8 ? aw.start >> 32 : 0;
    if (s < 0 || (E == 1 && f != 8 && s % 2 != 0) || sc < 0 || sc % 4 != 0) return false;
    const std::uint64_t ho = ah.count, wo = aw.count, depth = in.dim(3);
    const std::uint64_t rows = kxn::resizenear_rows_written(f, E, ah.count),
                        cols = kxn::resizenear_cols_written(E, aw.count);
    if (ho > out.dim(1) || wo > out.dim(2) || depth > out.dim(3) || rows > PO[1] || cols > PO[2]) return false;
    // The last input row read: the x2 and x4 kernels of 1-byte codes read rows in pairs.
    const std::uint64_t passes = (rows + (E == 1 && f != 8 ? 2 * f : f) - 1) / (E == 1 && f != 8 ? 2 * f : f);
    const std::uint64_t last_row = std::uint64_t(s) + (E == 1 && f != 8 ? 2 * passes - 1 : passes - 1);
    const std::uint64_t last_col = std::uint64_t(sc) + (cols - 1) / f;
    return std::uint64_t(s) + (ho - 1) / f < in.dim(1) && std::uint64_t(sc) + (wo - 1) / f < in.dim(2) &&
           last_row < PI[1] && last_col < PI[2];
}

// The fixed-ratio upsampling: each batch through the kernel of the height step, codes copied. A step without
// a kernel, a slice the kernels do not serve exactly, or an output whose quantization differs from the
// input's (the kernels copy codes) takes the tiled body, which computes the same slice from its descriptors,
// so no output is left as it was.
// The choice is announced at level 11 (file: the operator's source file).
template <unsigned E, typename T>
int special(const char *file, T &out, const T &in, const Tensor &hd, const Tensor &wd, Requant q) {
    kxn::ops::ResizeAxis ab, ah, aw;
    if (!axes_of(nullptr, hd, wd, ab, ah, aw)) return 7;
    const unsigned f = special_factor(E, ah.step);
    if (f == 0 || q.on || ah.count == 0 || aw.count == 0 || !special_fits<E>(out, in, f, ah, aw)) {
        NN_LOG(11, "%s:640:resize_near_slice_special: hscale = 0x%llX @ 0x%llX: tiled implementation\n", file,
               static_cast<unsigned long long>(ah.step), static_cast<unsigned long long>(ah.start));
        return tiled(E, out, in, ab, ah, aw, q);
    }
    NN_LOG(11, "%s:644:resize_near_slice_special: x%u block kernels\n", file, f);
    kxn::ops::CroutonSliceViews v = kxn::ops::crouton_slice_views<E>(out, in, aw.count, ah.count);
    kxn::crouton_desc &o = v.out, &i = v.in;
    const std::size_t out_batch = v.out_batch, in_batch = v.in_batch;
    const auto s = static_cast<std::int32_t>(ah.start >> 32), sc = static_cast<std::int32_t>(aw.start >> 32);
    for (unsigned b = 0; b < in.dim(0); ++b, o.blocktab += out_batch, i.blocktab += in_batch) {
        if constexpr (E == 2)
            resizenear_h_x2(&o, &i, s);
        else if (f == 2)
            resizenear_b_x2(&o, &i, s);
        else if (f == 4)
            resizenear_b_x4(&o, &i, s);
        else
            resizenear_b_x8(&o, &i, s, sc);
    }
    return 0;
}

} // namespace kxn::resize_near

#endif
