// The kernel dispatch of the short-depth space-to-depth kernels: a sibling of dispatch.cpp, compiled once per
// target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "s2d/s2d.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/s2d_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "s2d/s2d-inl.h"

#define KXN_KERNEL_LIST "s2d/s2d_shortd_kernels.inc"
#define KXN_KERNEL_BODIES kxn::s2d
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
