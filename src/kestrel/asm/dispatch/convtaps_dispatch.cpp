// The kernel dispatch of the reference-ordered convolutions: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "convtaps/convtaps.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/convtaps_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "convtaps/convtaps-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms, list by list.
#define KXN_KERNEL_LIST "convtaps/convtaps_kernels.inc"
#define KXN_KERNEL_BODIES kxn::convtaps
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
#define KXN_KERNEL_LIST "convtaps/convtaps_codes_kernels.inc"
#define KXN_KERNEL_BODIES kxn::convtaps
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
