// The kernel dispatch of the narrows, which only the suites and benchmarks call: compiled once per target of
// dispatch.h's set, as the shipped families' dispatch is, into the test build of the engine alone.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "narrow/narrow.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "narrow/narrow_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "narrow/narrow-inl.h"

#define KXN_KERNEL_LIST "narrow/narrow_kernels.inc"
#define KXN_KERNEL_BODIES kxn::narrow
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"
