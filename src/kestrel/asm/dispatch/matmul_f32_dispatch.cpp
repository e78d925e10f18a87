// The kernel dispatch of the single-precision matrix products: a sibling of dispatch.cpp, compiled once per
// target of dispatch.h's set.

#include <cstddef>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "matmul/matmul.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/matmul_f32_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "matmul/matmul_f32-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "matmul/matmul_f32_kernels.inc"
#define KXN_KERNEL_BODIES kxn::matmul_f32
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "matmul/matmul_f32_panels_kernels.inc"
#define KXN_KERNEL_BODIES kxn::matmul_f32
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
