// The kernel dispatch of the detection kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstdint>

#include "detection/detection.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/detection_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "detection/detection-inl.h"
#include "hwy/highway.h"

#define KXN_KERNEL_LIST "detection/detection_kernels.inc"
#define KXN_KERNEL_BODIES kxn::detection
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
