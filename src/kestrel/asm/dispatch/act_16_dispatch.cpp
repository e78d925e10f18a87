// The kernel dispatch of the 16-bit smooth activations: a sibling of dispatch.cpp, compiled once per target
// of dispatch.h's set. Lines of the family's list marked LOOPS are defined in the family's own source.

#include <cstddef>
#include <cstdint>

#include "act_16/act_16.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/act_16_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "act_16/act_16-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "act_16/act_16_kernels.inc"
#define KXN_KERNEL_BODIES kxn::act16
#define KXN_KERNEL_SCOPE kxn::act16::
#include "dispatch/kernel_dispatch.inc"
