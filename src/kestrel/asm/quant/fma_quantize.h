#ifndef KXN_ASM_FMA_QUANTIZE_H
#define KXN_ASM_FMA_QUANTIZE_H

// The fused rule: floats to quantized codes and to fp16, for copies of float data into quantized and fp16
// tensors. (The operators' rule, which goes through an fp16 step, is quant.h's.)
//
// dst[i] = clamp(nearest(fma(src[i], recip, float(offset)))) for i < n: one fused multiply-add in single
// precision, rounding to the nearest integer with ties to even, then saturation to the destination type's
// range; a NaN gives -1 before the clamp (so 0 for unsigned codes). This is the quantization of one element
// through a quantized tensor's interface, so the codes equal those of the element-by-element path. dst and
// src must not overlap. Each fast form runs on the target the kernel dispatch chose; the ref namespace
// holds the scalar references.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "quant/fma_quantize_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "quant/fma_quantize_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn

#endif
