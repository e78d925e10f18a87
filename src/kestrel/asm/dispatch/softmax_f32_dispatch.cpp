// The kernel dispatch of the float softmax. A sibling of dispatch.cpp, compiled once per target of dispatch.h's
// set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "softmax/softmax.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/softmax_f32_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "softmax/softmax_f32-inl.h"

#if HWY_ONCE

#define KXN_KERNEL_LIST "softmax/softmax_f32_kernels.inc"
#define KXN_KERNEL_BODIES kxn::softmax_f32_kernels
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#endif // HWY_ONCE
