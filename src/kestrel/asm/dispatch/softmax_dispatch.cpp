// The kernel dispatch of the softmax kernels: the 8-bit crouton rows' Highway bodies, and the loops that the
// family's source builds once per target. A sibling of dispatch.cpp, compiled once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "softmax/softmax.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/softmax_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "softmax/softmax_b-inl.h"

#define KXN_KERNEL_LIST "softmax/softmax_kernels.inc"
#define KXN_KERNEL_BODIES kxn::softmax
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
