#ifndef KXN_OPS_RESIZE_FP16_RESIZE_BILINEAR_H
#define KXN_OPS_RESIZE_FP16_RESIZE_BILINEAR_H

// Which road the fp16 bilinear resize takes for its scalar operands, in the order its cases are tested:
// a single-pixel input is broadcast; equal height and width scales of 1/4, 1/2, 1/8 (without half-pixel
// centres and from width offset 0), 1/2 with half-pixel centres, or 2 (without) take their fixed-ratio
// kernel; everything else the general path. Float comparisons are ordered equalities (NaN matches nothing).

#include <cstdint>

namespace kxn::fp16_resize {

enum class Road : std::uint8_t { broadcast, x4, x2, hpc_x2, x8, half, general };

Road choose(unsigned in_h, unsigned in_w, std::int32_t half_pixel, float sh, float oh, float sw, float ow);

} // namespace kxn::fp16_resize

#endif
