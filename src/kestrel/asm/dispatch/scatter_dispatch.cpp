// The kernel dispatch of the scatter kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "scatter/scatter.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/scatter_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "scatter/scatter-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "scatter/scatter_kernels.inc"
#define KXN_KERNEL_BODIES kxn::scatter
#define KXN_KERNEL_SCOPE kxn::scatter::
#include "dispatch/kernel_dispatch.inc"
