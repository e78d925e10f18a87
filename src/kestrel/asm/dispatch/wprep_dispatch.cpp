// The kernel dispatch of the weight preparation's Highway pieces and of the Highway lines of its kernel list: a
// sibling of dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "wprep/wprep.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/wprep_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "wprep/wprep-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "wprep/wprep_fast_kernels.inc"
#define KXN_KERNEL_BODIES kxn::wprep_fast
#define KXN_KERNEL_SCOPE kxn::wprep_fast::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "wprep/wprep_kernels.inc"
#define KXN_KERNEL_BODIES kxn::wprep_fast
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
