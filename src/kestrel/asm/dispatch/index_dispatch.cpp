// The kernel dispatch of the index kernels: a sibling of dispatch.cpp, compiled once per target of
// dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "index/index.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/index_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "index/index-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "index/index_kernels.inc"
#define KXN_KERNEL_BODIES kxn::index
#define KXN_KERNEL_SCOPE kxn::index::
#include "dispatch/kernel_dispatch.inc"
