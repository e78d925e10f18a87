#ifndef KXN_ASM_DISPATCH_H
#define KXN_ASM_DISPATCH_H

// How a kernel's fast form is written:
// - Plain loops that g++ vectorises at -O3, wherever that gives the exact arithmetic. The family's source
//   builds them once per target (loop_targets-inl.h), and the kernel dispatch chooses among the builds at
//   run time.
// - Highway, where plain loops do not: rounding Q15/Q31 products, saturating narrows, interleaves. Such a
//   body lives in its family's "-inl.h", is compiled once per target by dispatch.cpp (or a sibling file)
//   and chosen there at run time by the processor's features.
// - x86 (or any other) intrinsics and their headers nowhere else: only this dispatch and the host layer
//   touch them.
// Every fast form has a scalar reference beside it in its family header, and tests compare the two.

#include <cstdint>
#include <vector>

// The compiled targets: AVX2 and AVX-512 on x86, NEON on Arm, and the static fallback, built for the plain
// x86-64 baseline: Highway's one-lane scalar target under g++ 12.2 but its emulated 128-bit target under
// clang, so a fallback body must give the same codes on both. Fewer targets keep the per-target compile of
// every Highway body short. Set here, before any Highway header; new families add their "-inl.h" and their
// kernel list (kernel_list.h) to dispatch.cpp, or to a sibling file here once that grows too slow to compile.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

namespace kxn::dispatch {

// The name of the target the dispatched kernels run on now ("AVX2", "AVX3", "NEON", "SCALAR", ...).
const char *target_name();

// True when the processor runs a better target than the static fallback.
bool vector_target_available();

// Tests and benchmarks force the static fallback to exercise it; false returns to the best target.
// Not for use while kernels run on other threads.
void use_fallback_target(bool on);

// Every target the kernels are compiled for, best first, whether or not this processor runs it.
std::vector<std::int64_t> compiled_targets();
// The compiled targets this processor runs, best first: the kernel suites and benchmarks run on each.
std::vector<std::int64_t> runnable_compiled_targets();
bool target_supported(std::int64_t target);
const char *target_name(std::int64_t target);
// Forces one compiled target that the processor runs (0 returns to the best); like use_fallback_target.
void use_target(std::int64_t target);

} // namespace kxn::dispatch

#endif
