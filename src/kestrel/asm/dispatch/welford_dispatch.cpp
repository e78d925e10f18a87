// The kernel dispatch of the Welford moment kernels: a sibling of dispatch.cpp, compiled once per target
// of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "welford/welford.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/welford_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "welford/welford-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "welford/welford_kernels.inc"
#define KXN_KERNEL_BODIES kxn::welford
#define KXN_KERNEL_SCOPE kxn::welford::
#include "dispatch/kernel_dispatch.inc"
