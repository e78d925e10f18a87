#ifndef KXN_OPS_SHARED_RESIZE_NEAR_H
#define KXN_OPS_SHARED_RESIZE_NEAR_H

// The nearest-neighbour slice resize shared by the quantized and the fp16 operators: the general reference
// over the tensors' element interfaces, and the tiled bodies for 1- and 2-byte codes, which hand what their
// working storage cannot hold to the reference.

#include <cstdint>

#include "kxn/tensor.h"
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

} // namespace kxn::resize_near

#endif
