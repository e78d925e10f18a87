// The kernel dispatch of the fp16 unary kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "f16unary/f16unary.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/f16unary_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "f16unary/f16unary-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "f16unary/f16unary_kernels.inc"
#define KXN_KERNEL_BODIES kxn::f16unary
#define KXN_KERNEL_SCOPE kxn::f16unary::
#include "dispatch/kernel_dispatch.inc"
