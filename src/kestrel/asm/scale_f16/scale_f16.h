#ifndef KXN_ASM_F16SCALE_H
#define KXN_ASM_F16SCALE_H

// The element loops of the scaled conversions between float32 and fp16: flat halves to floats through a
// scalar product, a sum rounded to half then a product, a multiply-add and a multiply-add then a product;
// floats to halves through a multiply-add; and the two column-interleaved forms that fill a crouton's
// column pairs. Every step is a float operation in the order written, never fused.
//
// The references widen and narrow with the fp16 binary family's exponent-arithmetic conversions; the fast
// forms of the wide x86 targets with the processor's half conversions, which give the same codes (a NaN
// result of a narrowing is made 0x7E00; a widened NaN, whose quiet bit the processor sets, only ever enters
// a float operation, which sets it anyway). Where two NaNs could meet in one operation (a NaN scalar), the
// fast forms run the reference, so that which one passes on is never a question.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn::f16scale {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "scale_f16/scale_f16_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "scale_f16/scale_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::f16scale

#endif
