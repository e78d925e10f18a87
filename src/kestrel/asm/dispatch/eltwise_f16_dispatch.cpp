// The kernel dispatch of the fp16 binary kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "eltwise_f16/eltwise_f16.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/eltwise_f16_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "eltwise_f16/eltwise_f16-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "eltwise_f16/eltwise_f16_kernels.inc"
#define KXN_KERNEL_BODIES kxn::f16bin
#define KXN_KERNEL_SCOPE kxn::f16bin::
#include "dispatch/kernel_dispatch.inc"
