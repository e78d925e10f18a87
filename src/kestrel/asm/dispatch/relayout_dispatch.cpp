// The kernel dispatch of the layout movers: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "relayout/relayout.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/relayout_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "relayout/relayout-inl.h"

#define KXN_KERNEL_LIST "relayout/relayout_kernels.inc"
#define KXN_KERNEL_BODIES kxn::relayout
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
