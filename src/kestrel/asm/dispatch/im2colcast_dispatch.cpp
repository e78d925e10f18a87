// The kernel dispatch of the fp32 first-layer gathers and crouton rows: a sibling of dispatch.cpp, compiled
// once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "im2colcast/im2colcast.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/im2colcast_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "im2colcast/im2colcast-inl.h"

#define KXN_KERNEL_LIST "im2colcast/im2colcast_kernels.inc"
#define KXN_KERNEL_BODIES kxn::im2colcast
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
