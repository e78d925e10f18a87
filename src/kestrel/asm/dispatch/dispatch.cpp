// The one place where kernels are compiled per processor target and chosen at run time. Each family's
// per-target bodies ("<family>/<family>-inl.h") are included here; this file is compiled once per target
// in dispatch.h's set, and the entry points below pick the build the processor runs best.

#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/requant.h"
#include "crouton/crouton.h"
#include "transpose/transpose.h"
#include "vmem/tile.h"
#include "vmem/vmem_rows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "common/requant-inl.h"
#include "crouton/crouton-inl.h"
#include "hwy/highway.h"
#include "transpose/transpose-inl.h"
#include "vmem/tile-inl.h"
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

std::vector<std::int64_t> runnable_compiled_targets() {
    std::vector<std::int64_t> targets;
    for (std::int64_t t : compiled_targets())
        if (target_supported(t)) targets.push_back(t);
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

#endif // HWY_ONCE

// Every pass declares its target's loops; the last adds the tables and the fast forms.
#define KXN_KERNEL_LIST "vmem/vmem_rows_kernels.inc"
#define KXN_KERNEL_BODIES kxn::vmem_rows
#define KXN_KERNEL_SCOPE kxn::vmem_rows::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "common/requant_kernels.inc"
#define KXN_KERNEL_BODIES kxn::requant
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "vmem/tile_kernels.inc"
#define KXN_KERNEL_BODIES kxn::tileExt_priv
#define KXN_KERNEL_SCOPE kxn::tileExt_priv::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "transpose/transpose_block_kernels.inc"
#define KXN_KERNEL_BODIES kxn::transpose_detail
#define KXN_KERNEL_SCOPE kxn::transpose_detail::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "crouton/crouton_walk_kernels.inc"
#define KXN_KERNEL_BODIES kxn::crouton_walk
#define KXN_KERNEL_SCOPE kxn::crouton_detail::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "vmem/tile_vmemu_kernels.inc"
#define KXN_KERNEL_BODIES kxn::tileExt_priv
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
