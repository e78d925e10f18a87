// The per-target frame of a family source's loop kernels (the LOOPS lines of its lists, kernel_list.h). The
// source includes itself once per target of dispatch.h's set:
//
//   #include "dispatch/dispatch.h"            (the target set, before any Highway header)
//   #undef HWY_TARGET_INCLUDE
//   #define HWY_TARGET_INCLUDE "<family>/<family>.cpp"
//   #include "hwy/foreach_target.h"
//   #include "dispatch/loop_targets-inl.h"
//
//   HWY_BEFORE_NAMESPACE();
//   namespace <the list's bodies namespace>::HWY_NAMESPACE { the loops, by the kernels' names }
//   HWY_AFTER_NAMESPACE();
//
//   #if HWY_ONCE
//   what is built once: code that calls the kernels, not a kernel itself
//   #endif
//
// Each pass gives HWY_NAMESPACE and the pragma of that pass's target (the loops are plain C++, vectorised
// by g++ for the target's instructions), without Highway's operations, which the loops do not use. No
// include guard: set_macros-inl.h keeps its own, per target.

#include "hwy/base.h"
#include "hwy/ops/set_macros-inl.h"
