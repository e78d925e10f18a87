// The kernel dispatch of the fp16 softmax kernels: a sibling of dispatch.cpp, compiled once per target
// of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "f16smax/f16smax.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/f16smax_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "f16smax/f16smax-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "f16smax/f16smax_kernels.inc"
#define KXN_KERNEL_BODIES kxn::f16smax
#define KXN_KERNEL_SCOPE kxn::f16smax::
#include "dispatch/kernel_dispatch.inc"
