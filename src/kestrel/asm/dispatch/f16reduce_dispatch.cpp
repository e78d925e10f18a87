// The kernel dispatch of the fp16 crouton reductions: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "f16reduce/f16reduce.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/f16reduce_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "f16reduce/f16reduce-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "f16reduce/f16reduce_kernels.inc"
#define KXN_KERNEL_BODIES kxn::f16reduce
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
