// The kernel dispatch of the single-precision convolution: a sibling of dispatch.cpp, compiled once per
// target of dispatch.h's set.

#include <cstddef>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "teml/convf32.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/convf32_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "teml/convf32-inl.h"
#include "teml/convf32_halves-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "teml/convf32_kernels.inc"
#define KXN_KERNEL_BODIES kxn::convf32
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "teml/convf32_halves_kernels.inc"
#define KXN_KERNEL_BODIES kxn::convf32_halves
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
