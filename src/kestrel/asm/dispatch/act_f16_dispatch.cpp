// The kernel dispatch of the fp16 activation kernels: a sibling of dispatch.cpp, compiled once per target
// of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "act_f16/act_f16.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/act_f16_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "act_f16/act_f16-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "act_f16/act_f16_kernels.inc"
#define KXN_KERNEL_BODIES kxn::f16act
#define KXN_KERNEL_SCOPE kxn::f16act::
#include "dispatch/kernel_dispatch.inc"
