// Per-target builds of the vmem row loops; included only by the kernel dispatch, once per target.

#if defined(KXN_ASM_VMEM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_VMEM_INL_H_
#undef KXN_ASM_VMEM_INL_H_
#else
#define KXN_ASM_VMEM_INL_H_
#endif

#include "hwy/highway.h"
#include "vmem/vmem_rows.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::vmem_rows::HWY_NAMESPACE {

// The bodies are plain C++ over the compiler's vector types: compiled under this target's options they
// use its registers, no Highway operation is needed.
void copy_rows(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dst_pitch, const u8 *s,
               std::int64_t src_pitch) {
    copy_rows_body(width, rows, d, dst_pitch, s, src_pitch);
}

void fill_rows(u8 *d, std::uint32_t w, std::size_t width, std::int64_t rows, std::int64_t pitch,
               std::uintptr_t phase_mask) {
    fill_rows_body(d, w, width, rows, pitch, phase_mask);
}

} // namespace kxn::vmem_rows::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
