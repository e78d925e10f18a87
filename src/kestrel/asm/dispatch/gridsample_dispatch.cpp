// The kernel dispatch of the grid-sampling kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set. Every line of the list is a Highway body.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "gridsample/gridsample.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/gridsample_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "gridsample/gridsample-inl.h"
#include "hwy/highway.h"

#define KXN_KERNEL_LIST "gridsample/gridsample_kernels.inc"
#define KXN_KERNEL_BODIES kxn::gridsample
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
