// The kernel dispatch of the depthwise family's piece: the 8-bit walk's multiply-adds. A sibling of
// dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "dwconv/dwconv_walk.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/dwconv_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dwconv/dwconv-inl.h"
#include "hwy/highway.h"

#if HWY_ONCE

#define KXN_KERNEL_LIST "dwconv/dwconv_rows_kernels.inc"
#define KXN_KERNEL_BODIES kxn::dwconv_fast
#define KXN_KERNEL_SCOPE kxn::dwconv_walk::
#include "dispatch/kernel_dispatch.inc"

#endif // HWY_ONCE
