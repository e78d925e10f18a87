// The kernel dispatch of the quantized division kernels: a sibling of dispatch.cpp, compiled once per
// target of dispatch.h's set.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "divide/divide.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/divide_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "divide/divide-inl.h"
#include "hwy/highway.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "divide/divide_kernels.inc"
#define KXN_KERNEL_BODIES kxn::divide
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
