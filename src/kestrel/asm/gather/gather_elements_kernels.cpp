// The gather-elements loops, compiled once for the baseline: rows of the output walked by coordinate
// counters (exact at every position, where the fixed-point reciprocals of the vector unit are exact only up
// to a bound), each lane's offset the row's base, its place along the last dim and its index along the axis.
// The dispatched form (gather-inl.h) takes whole vectors of a row and leaves tails and edge rows to these;
// the pack keeps low bytes in a loop the compiler vectorises.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "gather/gather.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gather/gather_elements_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::gather {

#if HWY_ONCE

namespace loops {

void gather_elements_row(std::uint16_t *units, const unsigned char *in, const std::int32_t *idx, std::uint64_t len,
                         std::uint64_t base, std::uint64_t step, const gather_elements_geom &ge) {
    const std::uint32_t n = ge.in_dims[ge.axis];
    const std::uint64_t ax = gather_elements_axis_stride(ge);
    for (std::uint64_t l = 0; l < len; ++l) {
        const std::int64_t i = idx[l];
        const std::int64_t v = i < 0 ? i + n : i;
        const std::uint64_t sel = v >= 0 && v < std::int64_t{n} ? static_cast<std::uint64_t>(v) : 0;
        const std::uint64_t b = (base + l * step + sel * ax) * ge.in_elem_bytes;
        units[l] = static_cast<std::uint16_t>(in[b] | (b + 1 < ge.in_bytes ? in[b + 1] << 8 : 0));
    }
}

void gather_elements_units(std::uint16_t *units, const unsigned char *in, const std::int32_t *idx,
                           const gather_elements_geom &ge, std::uint64_t count) {
    for_each_gather_elements_row(ge, count,
                                 [&](std::uint64_t p, std::uint64_t len, std::uint64_t base, std::uint64_t step) {
                                     gather_elements_row(units + p, in, idx + p, len, base, step, ge);
                                 });
}

} // namespace loops

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

void gather_elements_pack_low(unsigned char *out, const std::uint16_t *units, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(units[i]);
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::gather
