// The kernel dispatch of the quantized matrix product's Highway row kernel: a sibling of dispatch.cpp,
// compiled once per target of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "matmul/matmul.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/matmul_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "matmul/matmul-inl.h"

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "matmul/matmul_kernels.inc"
#define KXN_KERNEL_BODIES kxn::matmul
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
