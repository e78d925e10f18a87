// The kernel dispatch of the space-to-batch kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "s2b/s2b.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/s2b_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "s2b/s2b-inl.h"

#define KXN_KERNEL_LIST "s2b/s2b_kernels.inc"
#define KXN_KERNEL_BODIES kxn::s2b
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
