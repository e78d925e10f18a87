// The kernel dispatch of the pooling family's dispatched pieces. A sibling of dispatch.cpp, compiled once per
// target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "pool/pool.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/pool_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "pool/avgpool-inl.h"
#include "pool/maxpool-inl.h"
#include "pool/poolf32-inl.h"
#include "pool/poolsum-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "pool/avgpool_parts_kernels.inc"
#define KXN_KERNEL_BODIES kxn::pool_kernels
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "pool/pool_parts_kernels.inc"
#define KXN_KERNEL_BODIES kxn::pool_kernels
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "pool/pool_kernels.inc"
#define KXN_KERNEL_BODIES kxn::pool_kernels
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "pool/avgpool_kernels.inc"
#define KXN_KERNEL_BODIES kxn::pool_kernels
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "pool/poolsum_kernels.inc"
#define KXN_KERNEL_BODIES kxn::pool_kernels
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "pool/poolf32_kernels.inc"
#define KXN_KERNEL_BODIES kxn::pool_kernels
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
