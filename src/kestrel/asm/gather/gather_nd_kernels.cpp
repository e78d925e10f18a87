// The gather-nd copy loops: one per index depth and component width, so that the coordinate vector of a
// set is formed from constants inside the loop, the set's position advances by counters instead of
// divisions, and each slice is one library copy (the group offsets and the crouton columns are Highway
// bodies, in gather-inl.h).

#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "gather/gather.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gather/gather_nd_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::gather {

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {

using u8 = unsigned char;

// The linear element offset of the coordinates, or -1 when the slice of se elements that starts there is
// not inside the t elements of the input. Products and sums are exact: a coordinate that would wrap a
// 32-bit offset back into the input is refused.
inline std::int64_t slice_offset(const std::int32_t *c, const std::uint32_t *d, std::uint64_t se, std::uint64_t t) {
    std::int64_t l = c[0];
    for (unsigned e = 1; e < 4; ++e)
        if (__builtin_mul_overflow(l, std::int64_t{d[e]}, &l) || __builtin_add_overflow(l, std::int64_t{c[e]}, &l))
            return -1;
    if (l < 0 || static_cast<std::uint64_t>(l) > t || se > t - static_cast<std::uint64_t>(l)) return -1;
    return l;
}

template <unsigned K, typename I>
std::uint64_t copy_sets(const u8 *in, u8 *out, const I *idx, const gather_nd_plan &p, std::uint64_t first,
                        std::int32_t *coords) {
    const std::uint64_t count = p.set_count();
    if (first >= count) return count;
    const std::uint64_t t = std::uint64_t{p.in_dims[0]} * p.in_dims[1] * p.in_dims[2] * p.in_dims[3];
    const std::size_t sb = p.slice_elems * p.elem_bytes;
    std::uint32_t pos[3] = {static_cast<std::uint32_t>(first / (std::uint64_t{p.sets[1]} * p.sets[2])),
                            static_cast<std::uint32_t>(first / p.sets[2] % p.sets[1]),
                            static_cast<std::uint32_t>(first % p.sets[2])};
    for (std::uint64_t i = first; i < count; ++i) {
        const I *comp = idx + i * K;
        std::int32_t c[4];
        for (unsigned e = 0; e < 4; ++e) {
            const std::int32_t s = p.src[e];
            c[e] = s < 0 ? 0 : s < 3 ? static_cast<std::int32_t>(pos[s]) : static_cast<std::int32_t>(comp[s - 3]);
        }
        const std::int64_t l = slice_offset(c, p.in_dims, p.slice_elems, t);
        if (l < 0) {
            std::memcpy(coords, c, sizeof c);
            return i;
        }
        std::memcpy(out + i * sb, in + static_cast<std::uint64_t>(l) * p.elem_bytes, sb);
        if (++pos[2] == p.sets[2]) {
            pos[2] = 0;
            if (++pos[1] == p.sets[1]) {
                pos[1] = 0;
                ++pos[0];
            }
        }
    }
    return count;
}

template <typename I>
std::uint64_t copy_by_depth(const u8 *in, u8 *out, const I *idx, const gather_nd_plan &p, std::uint64_t first,
                            std::int32_t *coords) {
    switch (p.depth) {
    case 1:
        return copy_sets<1>(in, out, idx, p, first, coords);
    case 2:
        return copy_sets<2>(in, out, idx, p, first, coords);
    case 3:
        return copy_sets<3>(in, out, idx, p, first, coords);
    case 4:
        return copy_sets<4>(in, out, idx, p, first, coords);
    default:
        return p.set_count();
    }
}

} // namespace

std::uint64_t gather_nd_copy_sets(const u8 *in, u8 *out, const void *idx, const gather_nd_plan &p, std::uint64_t first,
                                  std::int32_t *coords) {
    if (p.index_bytes == 1) return copy_by_depth(in, out, static_cast<const std::uint8_t *>(idx), p, first, coords);
    return copy_by_depth(in, out, static_cast<const std::int32_t *>(idx), p, first, coords);
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::gather
