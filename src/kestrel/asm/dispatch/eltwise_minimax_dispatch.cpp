// The kernel dispatch of the 8-bit multiply and minimum / maximum tile arithmetic: a sibling of
// dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "eltwise/eltwise_minimax.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/eltwise_minimax_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "eltwise/eltwise_minimax-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "eltwise/eltwise_minimax_kernels.inc"
#define KXN_KERNEL_BODIES kxn::eltwise_minimax
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
