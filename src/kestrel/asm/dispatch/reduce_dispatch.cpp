// The kernel dispatch of the reduce-sum family's dispatched pieces. A sibling of dispatch.cpp, compiled once
// per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "reduce/reduce.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/reduce_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "reduce/reduce-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "reduce/reduce_parts_kernels.inc"
#define KXN_KERNEL_BODIES kxn::reduce_kernels
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "reduce/reduce_kernels.inc"
#define KXN_KERNEL_BODIES kxn::reduce
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "reduce/reduce_minmax_kernels.inc"
#define KXN_KERNEL_BODIES kxn::reduce
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
