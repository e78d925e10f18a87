// Per-target bodies of the byte lookups along depth, the gather-elements units, the gather-nd group offsets and
// the crouton columns; included only by the kernel dispatch, once per target.
// A depth of up to 256 bytes is sixteen 16-byte segments. Each output vector of indices gets, per segment,
// a shuffle mask (index & 15 where the index lies in that segment, else 0x80, which looks up 0) and keeps the
// set of segments it uses. Rows go in batches of eight: per output vector and used segment, the mask is
// loaded once, and each row of the batch broadcasts that segment to all 128-bit blocks, looks it up and ORs
// the result into its own sum. The masks are built once per call for a chunk of indices and serve every row. The last
// partial segment of a row is copied to the stack, so that nothing past a row is read, and output tails are stored
// exactly. Deeper rows, and targets without a byte shuffle, run the element loops.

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
#include <type_traits>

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

// Rows looked up together: each output vector's mask for a segment is loaded once and serves all of them
// from a register.
constexpr std::size_t kRowBatch = 8;

// out[r * out_pitch + i] = in[r * in_pitch + idx[i]] for i < n and r < rows, 0 where idx[i] >= depth
// (negative indices of a signed type count as large); depth in [1, 256].
template <class Index>
HWY_INLINE void lookup(unsigned char *HWY_RESTRICT out, std::size_t out_pitch, const unsigned char *HWY_RESTRICT in,
                       std::size_t in_pitch, const Index *HWY_RESTRICT idx, std::uint32_t n, std::uint32_t depth,
                       std::size_t rows) {
    const hn::ScalableTag<std::uint8_t> du;
    using V = hn::Vec<decltype(du)>;
    constexpr std::size_t kLanes = hn::MaxLanes(du);
    static_assert(kChunk % kLanes == 0);
    constexpr std::size_t kVectors = kChunk / kLanes;
    const std::uint32_t segments = (depth + kSegment - 1) / kSegment, whole = depth / kSegment;
    const std::uint32_t rest = depth - whole * kSegment;

    alignas(64) std::uint8_t masks[kChunk * kMaxSegments];
    std::uint32_t used[kVectors];
    alignas(64) std::uint8_t tail[kLanes];
    // The partial last segment of each row of a batch, copied so that nothing past a row is read.
    alignas(16) std::uint8_t last[kRowBatch][kSegment] = {};

    for (std::uint32_t first = 0; first < n; first += kChunk) {
        const std::uint32_t count = n - first < kChunk ? n - first : kChunk;
        const std::size_t vectors = (count + kLanes - 1) / kLanes;
        // Masks segment-major within a vector: [vector][segment][lane].
        for (std::size_t v = 0; v < vectors; ++v) {
            std::uint32_t set = 0;
            std::uint8_t *m = masks + v * segments * kLanes;
            for (std::size_t k = 0; k < kLanes; ++k) {
                const std::size_t i = v * kLanes + k;
                // Lanes past the list and indices outside the row look up nothing.
                const std::uint32_t t = i < count ? static_cast<std::uint32_t>(idx[first + i]) : kMaxDepth;
                const std::uint32_t sg = t < depth ? t / kSegment : kMaxSegments;
                for (std::uint32_t sj = 0; sj < segments; ++sj)
                    m[sj * kLanes + k] = sj == sg ? static_cast<std::uint8_t>(t % kSegment) : std::uint8_t{0x80};
                if (sg < segments) set |= 1u << sg;
            }
            used[v] = set;
        }

        // R rows from row r0: every output vector of the chunk, its used segments outer, the rows inner.
        const auto batch = [&](std::size_t r0, auto rows_c) {
            constexpr std::size_t R = decltype(rows_c)::value;
            const unsigned char *row[R];
            for (std::size_t j = 0; j < R; ++j) {
                row[j] = in + (r0 + j) * in_pitch;
                if (rest != 0) std::memcpy(last[j], row[j] + whole * kSegment, rest);
            }
            for (std::size_t v = 0; v < vectors; ++v) {
                const std::uint8_t *m = masks + v * segments * kLanes;
                V acc[R];
                for (auto &a : acc)
                    a = hn::Zero(du);
                for (std::uint32_t set = used[v]; set != 0; set &= set - 1) {
                    const std::uint32_t sg = static_cast<std::uint32_t>(std::countr_zero(set));
                    const V mask = hn::Load(du, m + sg * kLanes);
                    if (sg < whole) {
                        // A row segment lies anywhere: the x86 broadcast load needs no alignment.
                        HWY_UNROLL(8)
                        for (std::size_t j = 0; j < R; ++j)
                            acc[j] = hn::Or(acc[j],
                                            hn::TableLookupBytesOr0(hn::LoadDup128(du, row[j] + sg * kSegment), mask));
                    } else {
                        HWY_UNROLL(8)
                        for (std::size_t j = 0; j < R; ++j)
                            acc[j] = hn::Or(acc[j], hn::TableLookupBytesOr0(hn::LoadDup128(du, last[j]), mask));
                    }
                }
                const std::size_t done = v * kLanes;
                for (std::size_t j = 0; j < R; ++j) {
                    unsigned char *dst = out + (r0 + j) * out_pitch + first + done;
                    if (done + kLanes <= count) {
                        hn::StoreU(acc[j], du, dst);
                    } else {
                        hn::Store(acc[j], du, tail);
                        std::memcpy(dst, tail, count - done);
                    }
                }
            }
        };
        std::size_t r = 0;
        for (; r + kRowBatch <= rows; r += kRowBatch)
            batch(r, std::integral_constant<std::size_t, kRowBatch>{});
        for (; r < rows; ++r)
            batch(r, std::integral_constant<std::size_t, 1>{});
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

// Gather-elements, row by row of the output: whole vectors of a row's lanes form their byte offsets in 32
// bits and gather the four bytes from each unit, keeping the low two, where every lane of the row reads
// inside the input and the input's bytes fit 31 bits; the row's tail, and every row otherwise, take the
// lane loop.
inline void gather_elements_units_body(std::uint16_t *units, const unsigned char *in, const std::int32_t *idx,
                                       const gather_elements_geom &ge, std::uint64_t count) {
    const hn::ScalableTag<std::int32_t> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Rebind<std::uint16_t, decltype(d)> d16;
    const std::size_t lanes = hn::Lanes(d);
    const std::uint32_t es = ge.in_elem_bytes, n = ge.in_dims[ge.axis];
    const std::uint64_t ax = gather_elements_axis_stride(ge);
    const bool narrow = ge.in_bytes <= 0x7FFFFFFFu;
    const auto *words = reinterpret_cast<const std::int32_t *>(in); // addressed by byte offsets only
    const auto vn = hn::Set(d, static_cast<std::int32_t>(narrow ? n : 0));
    const auto vax = hn::Set(d, static_cast<std::int32_t>(narrow ? ax * es : 0));
    for_each_gather_elements_row(
        ge, count, [&](std::uint64_t p, std::uint64_t len, std::uint64_t base, std::uint64_t step) {
            std::uint64_t l = 0;
            const std::uint64_t last = (base + (len - 1) * step + (n == 0 ? 0 : n - 1) * ax) * es;
            if (narrow && last + 4 <= ge.in_bytes) {
                // Every term and sum below lies in [0, last], inside 31 bits.
                const auto vbase = hn::Set(d, static_cast<std::int32_t>(base * es));
                const auto vstep = hn::Set(d, static_cast<std::int32_t>(step * es));
                const auto iota = hn::Iota(d, 0);
                for (; l + lanes <= len; l += lanes) {
                    const auto i = hn::LoadU(d, idx + p + l);
                    const auto v = hn::IfThenElse(hn::Lt(i, hn::Zero(d)), hn::Add(i, vn), i);
                    const auto inside = hn::RebindMask(d, hn::Lt(hn::BitCast(du, v), hn::BitCast(du, vn)));
                    const auto at = hn::Add(hn::Set(d, static_cast<std::int32_t>(l)), iota);
                    const auto off =
                        hn::Add(hn::Add(vbase, hn::Mul(at, vstep)), hn::Mul(hn::IfThenElseZero(inside, v), vax));
                    const auto w = hn::GatherOffset(d, words, off);
                    hn::StoreU(hn::TruncateTo(d16, hn::BitCast(du, w)), d16, units + p + l);
                }
            }
            loops::gather_elements_row(units + p + l, in, idx + p + l, len - l, base + l * step, step, ge);
        });
}

// Gather-nd offsets of one group, a vector of lanes at a time: the lane terms and every component's
// products in wrapping 32-bit lanes, each sum saturated as a + min(b, ~a), which is a + b where that does
// not carry and 2^32 - 1 where it does. A last partial vector reads its components from a zeroed copy, so
// that nothing past the group's rows is read.
inline void gather_nd_idxT_offsets_body(const gather_nd_group &g, std::uint32_t *HWY_RESTRICT offsets) {
#if HWY_TARGET == HWY_SCALAR
    // One lane at a time, loops over the lanes (which the compiler vectorises for the baseline) are quicker.
    std::uint32_t off[64];
    const std::uint32_t count = g.lanes < 64 ? g.lanes : 64;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t lane = (g.first + i) * g.lane_stride, sum = g.base + lane;
        off[i] = sum < lane ? UINT32_MAX : sum;
    }
    for (std::uint32_t k = 0; k < g.depth && k < 4; ++k) {
        const std::int32_t *row = g.rows + k * g.row_pitch;
        const std::uint32_t t = g.stride[k];
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t p = static_cast<std::uint32_t>(row[i]) * t, sum = off[i] + p;
            off[i] = sum < p ? UINT32_MAX : sum;
        }
    }
    std::memcpy(offsets, off, count * sizeof(std::uint32_t));
#else
    const hn::ScalableTag<std::uint32_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const std::uint32_t n = g.lanes < 64 ? g.lanes : 64, depth = g.depth < 4 ? g.depth : 4;
    const auto sat_add = [](auto a, auto b) { return hn::Add(a, hn::Min(b, hn::Not(a))); };
    const auto vbase = hn::Set(d, g.base), vstride = hn::Set(d, g.lane_stride);
    alignas(64) std::uint32_t part[hn::MaxLanes(d)];
    for (std::uint32_t i = 0; i < n; i += static_cast<std::uint32_t>(lanes)) {
        const bool whole = i + lanes <= n;
        const std::size_t m = whole ? lanes : n - i;
        const auto lane = hn::Mul(hn::Add(hn::Set(d, g.first + i), hn::Iota(d, 0)), vstride);
        auto off = sat_add(vbase, lane);
        for (std::uint32_t k = 0; k < depth; ++k) {
            const auto *row = reinterpret_cast<const std::uint32_t *>(g.rows + k * g.row_pitch + i);
            hn::Vec<decltype(d)> c;
            if (whole) {
                c = hn::LoadU(d, row);
            } else {
                for (std::size_t j = 0; j < lanes; ++j)
                    part[j] = j < m ? row[j] : 0;
                c = hn::Load(d, part);
            }
            off = sat_add(off, hn::Mul(c, hn::Set(d, g.stride[k])));
        }
        if (whole) {
            hn::StoreU(off, d, offsets + i);
        } else {
            hn::Store(off, d, part);
            std::memcpy(offsets + i, part, m * sizeof(std::uint32_t));
        }
    }
#endif
}

// Crouton columns: each record's 128-byte rows a vector at a time, its last partial row as whole vectors
// and one laid over the row's end (or a plain copy where the part is shorter than a vector).
inline void gather_crouton_columns_body(unsigned char *HWY_RESTRICT out, const crouton_columns &c,
                                        const std::int32_t *records, std::uint64_t count) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t lanes = hn::Lanes(d);
    constexpr std::size_t kRow = 128;
    const std::uint32_t whole = c.depth / 32;
    const std::size_t tail = std::size_t{c.depth % 32} * 4;
    const auto copy = [&](unsigned char *to, const unsigned char *from, std::size_t bytes) {
        // One-lane vectors would move a byte at a time: the library copy is quicker there.
        if (bytes < lanes || HWY_TARGET == HWY_SCALAR) {
            std::memcpy(to, from, bytes);
            return;
        }
        std::size_t k = 0;
        for (; k + lanes <= bytes; k += lanes)
            hn::StoreU(hn::LoadU(d, from + k), d, to + k);
        if (k < bytes) hn::StoreU(hn::LoadU(d, from + bytes - lanes), d, to + bytes - lanes);
    };
    for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint32_t b = static_cast<std::uint32_t>(records[4 * r]),
                            h = static_cast<std::uint32_t>(records[4 * r + 1]),
                            w = static_cast<std::uint32_t>(records[4 * r + 2]);
        const std::size_t first = ((std::size_t{b} * c.h_blocks + h / 8) * c.w_blocks + w / 2) * c.d_blocks;
        const std::size_t row = ((h % 8) * 2 + w % 2) * kRow;
        for (std::uint32_t j = 0; j < whole; ++j, out += kRow)
            copy(out, static_cast<const unsigned char *>(c.blocks[first + j]) + row, kRow);
        if (tail != 0) {
            copy(out, static_cast<const unsigned char *>(c.blocks[first + whole]) + row, tail);
            out += tail;
        }
    }
}

} // namespace kxn::gather::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
