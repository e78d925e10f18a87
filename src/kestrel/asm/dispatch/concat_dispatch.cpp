// The kernel dispatch of the concatenation kernels with vector bodies: a sibling of dispatch.cpp, compiled once
// per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "concat/concat.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/concat_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "concat/concat-inl.h"
#include "hwy/highway.h"

#define KXN_KERNEL_LIST "concat/concat_kernels.inc"
#define KXN_KERNEL_BODIES kxn::concat_kernels
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
