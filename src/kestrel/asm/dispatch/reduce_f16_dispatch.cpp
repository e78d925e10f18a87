// The kernel dispatch of the fp16 crouton reductions: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "reduce_f16/reduce_f16.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/reduce_f16_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "reduce_f16/reduce_f16-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "reduce_f16/reduce_f16_kernels.inc"
#define KXN_KERNEL_BODIES kxn::f16reduce
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
