// The kernel dispatch of the space moves' Highway pieces: a sibling of dispatch.cpp, compiled once per target
// of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "d2s/d2s.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/d2s_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "d2s/d2s-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "d2s/d2s_kernels.inc"
#define KXN_KERNEL_BODIES kxn::d2s
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
