// The kernel dispatch of the gather kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "gather/gather.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/gather_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "gather/gather-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "gather/gather_kernels.inc"
#define KXN_KERNEL_BODIES kxn::gather
#define KXN_KERNEL_SCOPE kxn::gather::
#include "dispatch/kernel_dispatch.inc"
