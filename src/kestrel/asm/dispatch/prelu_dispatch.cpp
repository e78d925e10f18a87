// The kernel dispatch of the fp16 rectifier kernels written in Highway: a sibling of dispatch.cpp, compiled
// once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "prelu/prelu.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/prelu_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "prelu/prelu-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "prelu/prelu_kernels.inc"
#define KXN_KERNEL_BODIES kxn::prelu
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
