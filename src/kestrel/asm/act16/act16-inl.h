// Per-target bodies of the 16-bit smooth activation kernels whose list lines say HWY; included only by the
// kernel dispatch, once per target. The per-code models stay in act16.h: a body here must give their codes.

#if defined(KXN_ASM_ACT16_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ACT16_INL_H_
#undef KXN_ASM_ACT16_INL_H_
#else
#define KXN_ASM_ACT16_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "act16/act16.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::act16::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
} // namespace kxn::act16::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
