// The kernel dispatch of the layer-norm kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "layernorm/layernorm.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/layernorm_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "layernorm/layernorm-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "layernorm/layernorm_kernels.inc"
#define KXN_KERNEL_BODIES kxn::layernorm
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
