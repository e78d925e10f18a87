// The kernel dispatch of the fixed-ratio cubic kernels. A sibling of dispatch.cpp, compiled once
// per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "resize/resize_cubic.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/resize_cubic_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "resize/resize_cubic-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "resize/resize_cubic_kernels.inc"
#define KXN_KERNEL_BODIES kxn::resize_cubic
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
