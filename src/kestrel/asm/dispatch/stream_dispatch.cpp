// The kernel dispatch of the copy past the writer's cache: a sibling of dispatch.cpp, compiled once per target
// of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "common/block_stream.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/stream_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "common/stream-inl.h"
#include "hwy/highway.h"

#define KXN_KERNEL_LIST "common/stream_kernels.inc"
#define KXN_KERNEL_BODIES kxn::stream
#define KXN_KERNEL_SCOPE kxn::stream::
#include "dispatch/kernel_dispatch.inc"
