// The kernel dispatch of the region accumulation kernels: a sibling of dispatch.cpp, compiled once per
// target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "region/region.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/region_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "region/region-inl.h"

#define KXN_KERNEL_LIST "region/region_kernels.inc"
#define KXN_KERNEL_BODIES kxn::region
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
