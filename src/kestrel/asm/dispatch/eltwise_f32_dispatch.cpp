// The kernel dispatch of the single-precision elementwise kernels: a sibling of dispatch.cpp, compiled
// once per target of dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "eltwise/eltwise_f32.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/eltwise_f32_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "eltwise/eltwise_f32-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "eltwise/eltwise_f32_kernels.inc"
#define KXN_KERNEL_BODIES kxn::eltwise_f32
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
