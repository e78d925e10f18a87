// The kernel dispatch of the local-response and L2 normalization kernels: a sibling of dispatch.cpp, compiled
// once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "sqnorm/sqnorm.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/sqnorm_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "sqnorm/sqnorm-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "sqnorm/sqnorm_kernels.inc"
#define KXN_KERNEL_BODIES kxn::sqnorm
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
