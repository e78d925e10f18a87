// Per-target bodies of the two-group channel shuffles; included only by the kernel dispatch, once per target.
// Over whole depth blocks every 16 channels of either half lie inside one run, so output run db is the
// element interleave of half A's channels 16 db.. and half B's K + 16 db.., read where they lie: two loads,
// the lower and upper interleave, two stores. g++ does not find the interleave in the plain loop. Depths
// that end inside a block take the family's general walk.

#if defined(KXN_ASM_SHUFFLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_SHUFFLE_INL_H_
#undef KXN_ASM_SHUFFLE_INL_H_
#else
#define KXN_ASM_SHUFFLE_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "shuffle/shuffle.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::shuffle::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// 16 elements of a then b, interleaved into 32 at o.
template <typename E> inline void interleave16(E *o, const E *a, const E *b) {
#if HWY_TARGET == HWY_SCALAR
    for (unsigned c = 0; c < 16; ++c) {
        o[2 * c] = a[c];
        o[2 * c + 1] = b[c];
    }
#else
    const hn::FixedTag<E, 16 / sizeof(E)> d;
    constexpr unsigned N = 16 / sizeof(E);
    for (unsigned c = 0; c < 16; c += N) {
        const auto va = hn::LoadU(d, a + c), vb = hn::LoadU(d, b + c);
        hn::StoreU(hn::InterleaveLower(d, va, vb), d, o + 2 * c);
        hn::StoreU(hn::InterleaveUpper(d, va, vb), d, o + 2 * c + N);
    }
#endif
}

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
// 32 elements of a then b interleaved into 64 at o0 and o1, with 256-bit vectors: the unpacks work inside
// 128-bit halves, so the halves' results are put back in order by two half permutes.
template <typename D>
inline void interleave_wide(D d, hn::TFromD<D> *o0, hn::TFromD<D> *o1, hn::Vec<D> a, hn::Vec<D> b) {
    const auto lo = hn::InterleaveLower(d, a, b), hi = hn::InterleaveUpper(d, a, b);
    hn::StoreU(hn::ConcatLowerLower(d, hi, lo), d, o0);
    hn::StoreU(hn::ConcatUpperUpper(d, hi, lo), d, o1);
}
#define KXN_SHUFFLE_WIDE 1
#else
#define KXN_SHUFFLE_WIDE 0
#endif

// Calls cell(q) with the element offset q of every valid pixel (8-bit) or column pair (16-bit) inside a block
// position of rows valid rows and n valid cells per row (8 cells of 32 elements, or 2 of 64, fill a block row).
// A block row that is full continues into the next, so a full-width position is one run of offsets.
template <unsigned CellsPerRow, unsigned CellElems, typename F>
inline void each_cell(unsigned rows, unsigned n, F &&cell) {
    constexpr unsigned kRow = CellsPerRow * CellElems;
    if (n == CellsPerRow) {
        for (unsigned q = 0; q < rows * kRow; q += CellElems)
            cell(q);
        return;
    }
    for (unsigned r = 0; r < rows * kRow; r += kRow)
        for (unsigned q = r; q < r + n * CellElems; q += CellElems)
            cell(q);
}

// Block positions in table order, each with its first table entries, its valid rows and its valid columns: the
// callers take a position's output depth blocks in order, so that the stores walk the output front to back and
// the loads the two halves' blocks of the same position, and read the table once per position and depth block,
// not per row.
template <unsigned BW, typename Body>
inline void each_position(const crouton_desc &o, const crouton_desc &i, Body &&body) {
    for (unsigned y0 = 0; y0 < o.height; y0 += 8)
        for (unsigned x0 = 0; x0 < o.width; x0 += BW) {
            const std::uint64_t oe = (y0 / 8) * std::uint64_t{o.row_blocks} + (x0 / BW) * std::uint64_t{o.depth_blocks};
            const std::uint64_t ie = (y0 / 8) * std::uint64_t{i.row_blocks} + (x0 / BW) * std::uint64_t{i.depth_blocks};
            body(o.blocktab + oe, i.blocktab + ie, std::min(8u, o.height - y0), std::min(BW, o.width - x0));
        }
}

// The 8-bit runs of one block row lie 32 bytes apart. Two output runs at once take input run m whole and half
// B's 32 channels from K + 32 m, one run or the halves of two.
inline void chanshuffle2_b(const crouton_desc *out, const crouton_desc *in) {
    const crouton_desc &o = *out, &i = *in;
    if (i.depth % 32 != 0) return chanshuffle_general(out, in, 1, 2);
    const unsigned k = i.depth / 2, blocks = i.depth / 32;
    using E = std::uint8_t;
    each_position<8>(o, i, [&](void *const *ot, void *const *it, unsigned rows, unsigned n) {
        unsigned db = 0;
        // Where half B's channels cb.. lie in this position.
        const auto half_b = [&](unsigned cb) { return static_cast<const E *>(it[cb / 32]) + cb % 32; };
#if KXN_SHUFFLE_WIDE
        const hn::FixedTag<E, 32> d32;
        const hn::FixedTag<E, 16> d16;
        for (; db + 1 < blocks; db += 2) {
            const unsigned cb = k + 16 * db;
            const E *a = static_cast<const E *>(it[db / 2]), *b0 = half_b(cb), *b1 = half_b(cb + 16);
            E *o0 = static_cast<E *>(ot[db]), *o1 = static_cast<E *>(ot[db + 1]);
            each_cell<8, 32>(rows, n, [&](unsigned q) {
                const auto va = hn::LoadU(d32, a + q);
                const auto vb = hn::Combine(d32, hn::LoadU(d16, b1 + q), hn::LoadU(d16, b0 + q));
                interleave_wide(d32, o0 + q, o1 + q, va, vb);
            });
        }
#endif
        for (; db < blocks; ++db) {
            const E *a = static_cast<const E *>(it[db / 2]) + 16 * (db % 2), *b = half_b(k + 16 * db);
            E *d = static_cast<E *>(ot[db]);
            each_cell<8, 32>(rows, n, [&](unsigned q) { interleave16(d + q, a + q, b + q); });
        }
    });
}

// The 16-bit runs hold two neighbouring columns element by element: a column pair moves as 32-bit lanes. A
// last column without its partner moves alone, leaving the partner's elements as they are.
inline void chanshuffle2_h(const crouton_desc *out, const crouton_desc *in) {
    const crouton_desc &o = *out, &i = *in;
    if (i.depth % 32 != 0) return chanshuffle_general(out, in, 2, 2);
    const unsigned k = i.depth / 2, blocks = i.depth / 32;
    using E = std::uint16_t;
    each_position<4>(o, i, [&](void *const *ot, void *const *it, unsigned rows, unsigned n) {
        for (unsigned db = 0; db < blocks; ++db) {
            const unsigned cb = k + 16 * db;
            const E *a = static_cast<const E *>(it[db / 2]) + 2 * 16 * (db % 2);
            const E *b = static_cast<const E *>(it[cb / 32]) + 2 * (cb % 32);
            E *d = static_cast<E *>(ot[db]);
            each_cell<2, 64>(rows, n / 2, [&](unsigned q) {
                auto *d32 = reinterpret_cast<std::uint32_t *>(d + q);
                const auto *a32 = reinterpret_cast<const std::uint32_t *>(a + q);
                const auto *b32 = reinterpret_cast<const std::uint32_t *>(b + q);
#if KXN_SHUFFLE_WIDE
                const hn::FixedTag<std::uint32_t, 8> dw;
                for (unsigned v = 0; v < 2; ++v)
                    interleave_wide(dw, d32 + 16 * v, d32 + 16 * v + 8, hn::LoadU(dw, a32 + 8 * v),
                                    hn::LoadU(dw, b32 + 8 * v));
#else
                interleave16(d32, a32, b32);
#endif
            });
            if (n % 2 == 0) continue;
            // The lone column is the first of the position's last pair, in every valid row.
            for (unsigned r = 0; r < rows; ++r) {
                const unsigned q = r * kxn::crouton_row_pitch(2) + (n / 2) * kxn::crouton_run_offset(2, 0, 2);
                for (unsigned c = 0; c < 16; ++c) {
                    d[q + 4 * c] = a[q + 2 * c];
                    d[q + 4 * c + 2] = b[q + 2 * c];
                }
            }
        }
    });
}

} // namespace kxn::shuffle::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#undef KXN_SHUFFLE_WIDE

#endif
