// The kernel dispatch of the decimation kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "decimate/decimate.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/decimate_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "decimate/decimate-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "decimate/decimate_kernels.inc"
#define KXN_KERNEL_BODIES kxn::decimate
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
