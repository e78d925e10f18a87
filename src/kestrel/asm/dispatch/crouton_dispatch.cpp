// The crouton family's share of the kernel dispatch: its per-target bodies compiled once per target of
// dispatch.h's set and chosen by the same run-time selection (and the same forcing of the fallback).

#include "crouton/crouton_walk.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dispatch/crouton_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "crouton/crouton-inl.h"
#include "hwy/highway.h"

#if HWY_ONCE

namespace kxn::crouton_walk {
HWY_EXPORT(to_blocks_h);
HWY_EXPORT(from_blocks_h);
} // namespace kxn::crouton_walk

namespace kxn::crouton_detail {

void to_blocks_h(const crouton_conv_desc &dsc, const std::uint16_t *src) {
    using namespace crouton_walk;
    HWY_DYNAMIC_DISPATCH(to_blocks_h)(dsc, src);
}
void from_blocks_h(std::uint16_t *dst, const crouton_conv_desc &dsc, std::int64_t pitch) {
    using namespace crouton_walk;
    HWY_DYNAMIC_DISPATCH(from_blocks_h)(dst, dsc, pitch);
}

} // namespace kxn::crouton_detail

#endif // HWY_ONCE
