// The kernel dispatch of the quant family: the operators' quantize and dequantize kernels and the float
// copies' fused quantizers. A sibling of dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "quant/fma_quantize.h"
#include "quant/quant.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/quant_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "quant/fma_quantize-inl.h"
#include "quant/quant-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "quant/quant_kernels.inc"
#define KXN_KERNEL_BODIES kxn::quant_kernels
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "quant/fma_quantize_kernels.inc"
#define KXN_KERNEL_BODIES kxn::quantize_kernels
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
