// The kernel dispatch of the rearrangements' block stream: a sibling of dispatch.cpp, compiled once per target
// of dispatch.h's set.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "s2d/block_stream.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/block_stream_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"
#include "s2d/block_stream-inl.h"

#if HWY_ONCE

#define KXN_KERNEL_LIST "s2d/block_stream_pieces.inc"
#define KXN_KERNEL_BODIES kxn::s2d
#define KXN_KERNEL_SCOPE kxn::s2d::
#include "dispatch/kernel_dispatch.inc"

#endif // HWY_ONCE
