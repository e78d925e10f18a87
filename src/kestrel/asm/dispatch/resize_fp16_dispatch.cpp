// The kernel dispatch of the fp16 bilinear resize kernels. A sibling of dispatch.cpp, compiled once
// per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "resize/resize_fp16.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/resize_fp16_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "resize/resize_fp16-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "resize/resize_fp16_kernels.inc"
#define KXN_KERNEL_BODIES kxn::resize_fp16
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
