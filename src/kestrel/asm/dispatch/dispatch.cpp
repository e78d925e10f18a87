// The one place where kernels are compiled per processor target and chosen at run time. Each family's
// per-target bodies ("<family>/<family>-inl.h") are included here; this file is compiled once per target
// in dispatch.h's set, and the entry points below pick the build the processor runs best.

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crouton/crouton.h"
#include "narrow/narrow.h"
#include "requant/requant.h"
#include "tile/tile.h"
#include "vmem/vmem_rows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "crouton/crouton-inl.h"
#include "hwy/highway.h"
#include "narrow/narrow-inl.h"
#include "requant/requant-inl.h"
#include "tile/tile-inl.h"
#include "vmem/vmem-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::dispatch::HWY_NAMESPACE {
std::int64_t this_target() {
    return HWY_TARGET;
}
} // namespace kxn::dispatch::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn::dispatch {

HWY_EXPORT(this_target);

namespace {
// The targets the processor runs, before any forcing.
std::int64_t runnable_targets() {
    static const std::int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
    return targets;
}
} // namespace

const char *target_name() {
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(this_target)());
}

bool vector_target_available() {
    return (runnable_targets() & ~std::int64_t(HWY_STATIC_TARGET)) != 0;
}

void use_fallback_target(bool on) {
    use_target(on ? HWY_STATIC_TARGET : 0);
}

std::vector<std::int64_t> compiled_targets() {
    std::vector<std::int64_t> targets;
    // Highway numbers better targets with lower bits.
    for (std::int64_t left = HWY_TARGETS; left != 0; left &= left - 1)
        targets.push_back(left & -left);
    return targets;
}

bool target_supported(std::int64_t target) {
    return target != 0 && (runnable_targets() & target) == target;
}

const char *target_name(std::int64_t target) {
    return hwy::TargetName(target);
}

void use_target(std::int64_t target) {
    // The mask is read before the first forcing, which would otherwise hide the processor's own targets.
    runnable_targets();
    hwy::SetSupportedTargetsForTest(target);
}

} // namespace kxn::dispatch

namespace kxn::vmem_rows {

HWY_EXPORT(copy_rows);
HWY_EXPORT(fill_rows);

void copy_rows(std::size_t width, std::int64_t rows, u8 *d, std::int64_t dst_pitch, const u8 *s,
               std::int64_t src_pitch) {
    HWY_DYNAMIC_DISPATCH(copy_rows)(width, rows, d, dst_pitch, s, src_pitch);
}

void fill_rows(u8 *d, std::uint32_t w, std::size_t width, std::int64_t rows, std::int64_t pitch,
               std::uintptr_t phase_mask) {
    HWY_DYNAMIC_DISPATCH(fill_rows)(d, w, width, rows, pitch, phase_mask);
}

} // namespace kxn::vmem_rows

#define KXN_KERNEL_LIST "narrow/narrow_kernels.inc"
#define KXN_KERNEL_BODIES kxn::narrow
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

namespace kxn::requant {
HWY_EXPORT(flat_u8);
HWY_EXPORT(flat_u16);
HWY_EXPORT(crouton_u8);
HWY_EXPORT(crouton_u16);
} // namespace kxn::requant

namespace kxn {

void requantize_flat_u8(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t nbytes, std::uint32_t scale_word,
                        std::uint32_t offset_word) {
    using namespace requant;
    HWY_DYNAMIC_DISPATCH(flat_u8)(dst, src, nbytes, scale_word, offset_word);
}
void requantize_flat_u16(std::uint16_t *dst, const std::uint16_t *src, std::uint32_t nbytes, std::uint32_t scale_word,
                         std::uint32_t offset_word) {
    using namespace requant;
    HWY_DYNAMIC_DISPATCH(flat_u16)(dst, src, nbytes, scale_word, offset_word);
}
void requantize_crouton_u8(std::uint8_t *const *dst_blocks, const std::uint8_t *const *src_blocks,
                           std::uint32_t nblocks, std::uint32_t scale_word, std::uint32_t offset_word) {
    using namespace requant;
    HWY_DYNAMIC_DISPATCH(crouton_u8)(dst_blocks, src_blocks, nblocks, scale_word, offset_word);
}
void requantize_crouton_u16(std::uint16_t *const *dst_blocks, const std::uint16_t *const *src_blocks,
                            std::uint32_t nblocks, std::uint32_t scale_word, std::uint32_t offset_word,
                            std::int32_t k) {
    using namespace requant;
    HWY_DYNAMIC_DISPATCH(crouton_u16)(dst_blocks, src_blocks, nblocks, scale_word, offset_word, k);
}

} // namespace kxn

namespace kxn::tileExt_priv {

HWY_EXPORT(rows_to_interleaved_u16);
HWY_EXPORT(rows_to_plain_u16);

void tile_rows_to_interleaved_u16(unsigned char *tile, unsigned rows) {
    HWY_DYNAMIC_DISPATCH(rows_to_interleaved_u16)(tile, rows);
}

void tile_rows_to_plain_u16(unsigned char *tile, unsigned rows) {
    HWY_DYNAMIC_DISPATCH(rows_to_plain_u16)(tile, rows);
}

} // namespace kxn::tileExt_priv

namespace kxn::crouton_walk {
HWY_EXPORT(to_blocks_h);
HWY_EXPORT(from_blocks_h);
} // namespace kxn::crouton_walk

namespace kxn::crouton_detail {

void to_blocks_h(const crouton_desc &dsc, const std::uint16_t *src) {
    using namespace crouton_walk;
    HWY_DYNAMIC_DISPATCH(to_blocks_h)(dsc, src);
}
void from_blocks_h(std::uint16_t *dst, const crouton_desc &dsc, std::int64_t pitch) {
    using namespace crouton_walk;
    HWY_DYNAMIC_DISPATCH(from_blocks_h)(dst, dsc, pitch);
}

} // namespace kxn::crouton_detail

#endif // HWY_ONCE
