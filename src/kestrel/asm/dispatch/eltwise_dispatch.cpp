// The kernel dispatch of the elementwise kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set, so that the elementwise bodies build in parallel with the other families.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "eltwise/eltwise.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/eltwise_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "eltwise/eltwise-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "eltwise/eltwise_kernels.inc"
#define KXN_KERNEL_BODIES kxn::eltwise
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "eltwise/eltwise_loop_kernels.inc"
#define KXN_KERNEL_BODIES kxn::eltwise
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
