// Per-target bodies of the byte lookups along depth; included only by the kernel dispatch, once per target.
// A depth of up to 256 bytes is sixteen 16-byte segments. Each output vector of indices gets, per segment,
// a shuffle mask (index & 15 where the index lies in that segment, else 0x80, which looks up 0); each group
// of four vectors keeps the set of segments it uses. Each row then broadcasts every used segment to all
// 128-bit blocks once per group and ORs the per-block lookups of the group's four vectors together. The masks are built
// once per call for a chunk of indices and serve every row. The last partial segment of a row is copied to the stack,
// so that nothing past a row is read, and output tails are stored exactly. Deeper rows, and targets without a byte
// shuffle, run the element loops.

#if defined(KXN_ASM_GATHER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_GATHER_INL_H_
#undef KXN_ASM_GATHER_INL_H_
#else
#define KXN_ASM_GATHER_INL_H_
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gather/gather.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::gather::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_GATHER_SHUFFLE 1

constexpr std::uint32_t kSegment = 16;
constexpr std::uint32_t kMaxDepth = 256;
constexpr std::uint32_t kMaxSegments = kMaxDepth / kSegment;
// Indices whose masks are built at a time: one chunk's masks fill 4 KB of stack.
constexpr std::uint32_t kChunk = 256;

// out[r * out_pitch + i] = in[r * in_pitch + idx[i]] for i < n and r < rows, 0 where idx[i] >= depth
// (negative indices of a signed type count as large); depth in [1, 256].
template <class Index>
HWY_INLINE void lookup(unsigned char *HWY_RESTRICT out, std::size_t out_pitch, const unsigned char *HWY_RESTRICT in,
                       std::size_t in_pitch, const Index *HWY_RESTRICT idx, std::uint32_t n, std::uint32_t depth,
                       std::size_t rows) {
    const hn::ScalableTag<std::uint8_t> du;
    constexpr std::size_t kLanes = hn::MaxLanes(du);
    // Output vectors looked up together: each broadcast segment serves all of them from registers.
    constexpr std::size_t kGroup = 4;
    static_assert(kChunk % (kLanes * kGroup) == 0);
    constexpr std::size_t kVectors = kChunk / kLanes;
    const std::uint32_t segments = (depth + kSegment - 1) / kSegment, whole = depth / kSegment;
    const std::uint32_t rest = depth - whole * kSegment;

    alignas(64) std::uint8_t masks[kChunk * kMaxSegments];
    std::uint32_t used[kVectors / kGroup];
    alignas(64) std::uint8_t tail[kLanes];
    alignas(16) std::uint8_t last[kSegment] = {};
    const std::uint8_t *seg[kMaxSegments];

    for (std::uint32_t first = 0; first < n; first += kChunk) {
        const std::uint32_t count = n - first < kChunk ? n - first : kChunk;
        const std::size_t vectors = (count + kLanes - 1) / kLanes;
        const std::size_t groups = (vectors + kGroup - 1) / kGroup;
        // Masks segment-major within a group: [group][segment][vector of the group][lane].
        for (std::size_t gi = 0; gi < groups; ++gi) {
            std::uint32_t set = 0;
            std::uint8_t *m = masks + gi * segments * kGroup * kLanes;
            for (std::size_t k = 0; k < kGroup * kLanes; ++k) {
                const std::size_t i = gi * kGroup * kLanes + k;
                // Lanes past the list and indices outside the row look up nothing.
                const std::uint32_t t = i < count ? static_cast<std::uint32_t>(idx[first + i]) : kMaxDepth;
                const std::uint32_t sg = t < depth ? t / kSegment : kMaxSegments;
                for (std::uint32_t s = 0; s < segments; ++s)
                    m[s * kGroup * kLanes + k] = s == sg ? static_cast<std::uint8_t>(t % kSegment) : std::uint8_t{0x80};
                if (sg < segments) set |= 1u << sg;
            }
            used[gi] = set;
        }

        for (std::size_t r = 0; r < rows; ++r) {
            const unsigned char *row = in + r * in_pitch;
            unsigned char *dst = out + r * out_pitch + first;
            for (std::uint32_t s = 0; s < whole; ++s)
                seg[s] = row + s * kSegment;
            if (rest != 0) {
                std::memcpy(last, row + whole * kSegment, rest);
                seg[whole] = last;
            }
            for (std::size_t gi = 0; gi < groups; ++gi) {
                const std::uint8_t *m = masks + gi * segments * kGroup * kLanes;
                auto a0 = hn::Zero(du), a1 = a0, a2 = a0, a3 = a0;
                for (std::uint32_t set = used[gi]; set != 0; set &= set - 1) {
                    const std::uint32_t s = static_cast<std::uint32_t>(std::countr_zero(set));
                    const auto table = hn::LoadDup128(du, seg[s]);
                    const std::uint8_t *ms = m + s * kGroup * kLanes;
                    a0 = hn::Or(a0, hn::TableLookupBytesOr0(table, hn::Load(du, ms)));
                    a1 = hn::Or(a1, hn::TableLookupBytesOr0(table, hn::Load(du, ms + kLanes)));
                    a2 = hn::Or(a2, hn::TableLookupBytesOr0(table, hn::Load(du, ms + 2 * kLanes)));
                    a3 = hn::Or(a3, hn::TableLookupBytesOr0(table, hn::Load(du, ms + 3 * kLanes)));
                }
                const hn::Vec<decltype(du)> acc[kGroup] = {a0, a1, a2, a3};
                for (std::size_t k = 0; k < kGroup; ++k) {
                    const std::size_t done = (gi * kGroup + k) * kLanes;
                    if (done >= count) break;
                    if (done + kLanes <= count) {
                        hn::StoreU(acc[k], du, dst + done);
                    } else {
                        hn::Store(acc[k], du, tail);
                        std::memcpy(dst + done, tail, count - done);
                    }
                }
            }
        }
    }
}

#endif

inline void gather_vgather_bytes_body(const unsigned char *in, unsigned char *out, const std::int32_t *idx,
                                      const gather_params &p) {
#ifdef KXN_GATHER_SHUFFLE
    if (p.chunk_bytes == 1 && p.outer_stride >= 1 && p.outer_stride <= kMaxDepth) {
        lookup(out, p.num_indices, in, p.outer_stride, idx, p.num_indices, p.outer_stride, p.outer_count);
        return;
    }
#endif
    loops::gather_vgather_bytes(in, out, idx, p);
}

inline void gather_depth_lookup_body(unsigned char *out, std::size_t out_pitch, const unsigned char *in,
                                     std::size_t in_pitch, const std::uint16_t *table, std::uint32_t n,
                                     std::uint32_t depth, std::size_t rows) {
#ifdef KXN_GATHER_SHUFFLE
    if (depth >= 1 && depth <= kMaxDepth) {
        lookup(out, out_pitch, in, in_pitch, table, n, depth, rows);
        return;
    }
#endif
    loops::gather_depth_lookup(out, out_pitch, in, in_pitch, table, n, depth, rows);
}

#undef KXN_GATHER_SHUFFLE

} // namespace kxn::gather::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
