// The kernel dispatch of the kept-list sorts: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "bitonic/bitonic.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/bitonic_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "bitonic/bitonic-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "bitonic/bitonic_kernels.inc"
#define KXN_KERNEL_BODIES kxn::bitonic
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
