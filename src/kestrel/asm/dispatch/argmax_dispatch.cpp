// The kernel dispatch of the argmax kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstdint>

#include "argmax/argmax.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/argmax_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "argmax/argmax-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "argmax/argmax_kernels.inc"
#define KXN_KERNEL_BODIES kxn::argmax
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
