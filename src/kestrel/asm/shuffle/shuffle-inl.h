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

#include "d2s/d2s_walk.h"
#include "hwy/highway.h"
#include "shuffle/shuffle.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::shuffle::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using d2s_walk::run_at;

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

// The 8-bit runs of one block row lie 32 bytes apart: a block row's pixels share their run pointers. Two
// output runs at once take input run m whole and half B's 32 channels from K + 32 m, one run or the halves
// of two.
inline void chanshuffle2_b(const crouton_desc *out, const crouton_desc *in) {
    const crouton_desc &o = *out, &i = *in;
    if (i.depth % 32 != 0) return chanshuffle_general(out, in, 1, 2);
    const unsigned k = i.depth / 2, blocks = i.depth / 32;
    // Output depth blocks outermost and each block position's rows in turn, so that the loads and stores walk
    // whole blocks front to back rather than touching every depth block of a pixel at once.
    const auto each_row = [&](auto &&rows) {
        for (unsigned y0 = 0; y0 < o.height; y0 += 8)
            for (unsigned x0 = 0; x0 < o.width; x0 += 8)
                for (unsigned y = y0; y < std::min(o.height, y0 + 8); ++y)
                    rows(y, x0, std::min(8u, o.width - x0));
    };
    unsigned db = 0;
#if KXN_SHUFFLE_WIDE
    for (; db + 1 < blocks; db += 2)
        each_row([&](unsigned y, unsigned x0, unsigned n) {
            const hn::FixedTag<std::uint8_t, 32> d32;
            const hn::FixedTag<std::uint8_t, 16> d16;
            const unsigned cb = k + 16 * db;
            const std::uint8_t *a = run_at<1>(i, 0, y, x0, db / 2);
            const std::uint8_t *b0 = run_at<1>(i, 0, y, x0, cb / 32) + cb % 32;
            const std::uint8_t *b1 = run_at<1>(i, 0, y, x0, (cb + 16) / 32) + (cb + 16) % 32;
            std::uint8_t *o0 = run_at<1>(o, 0, y, x0, db), *o1 = run_at<1>(o, 0, y, x0, db + 1);
            for (unsigned p = 0; p < n; ++p) {
                const auto va = hn::LoadU(d32, a + 32 * p);
                const auto vb = hn::Combine(d32, hn::LoadU(d16, b1 + 32 * p), hn::LoadU(d16, b0 + 32 * p));
                interleave_wide(d32, o0 + 32 * p, o1 + 32 * p, va, vb);
            }
        });
#endif
    for (; db < blocks; ++db)
        each_row([&](unsigned y, unsigned x0, unsigned n) {
            const unsigned cb = k + 16 * db;
            const std::uint8_t *a = run_at<1>(i, 0, y, x0, db / 2) + 16 * (db % 2);
            const std::uint8_t *b = run_at<1>(i, 0, y, x0, cb / 32) + cb % 32;
            std::uint8_t *d = run_at<1>(o, 0, y, x0, db);
            for (unsigned p = 0; p < n; ++p)
                interleave16(d + 32 * p, a + 32 * p, b + 32 * p);
        });
}

// The 16-bit runs hold two neighbouring columns element by element: a column pair moves as 32-bit lanes. A
// last column without its partner moves alone, leaving the partner's elements as they are.
inline void chanshuffle2_h(const crouton_desc *out, const crouton_desc *in) {
    const crouton_desc &o = *out, &i = *in;
    if (i.depth % 32 != 0) return chanshuffle_general(out, in, 2, 2);
    const unsigned k = i.depth / 2, blocks = i.depth / 32;
    for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; x += 2) {
            const bool pair = x + 1 < o.width;
            for (unsigned db = 0; db < blocks; ++db) {
                const unsigned cb = k + 16 * db;
                const std::uint16_t *a = run_at<2>(i, 0, y, x, db / 2) + 2 * 16 * (db % 2);
                const std::uint16_t *b = run_at<2>(i, 0, y, x, cb / 32) + 2 * (cb % 32);
                std::uint16_t *d = run_at<2>(o, 0, y, x, db);
                if (pair) {
                    auto *d32 = reinterpret_cast<std::uint32_t *>(d);
                    const auto *a32 = reinterpret_cast<const std::uint32_t *>(a);
                    const auto *b32 = reinterpret_cast<const std::uint32_t *>(b);
#if KXN_SHUFFLE_WIDE
                    const hn::FixedTag<std::uint32_t, 8> dw;
                    for (unsigned v = 0; v < 2; ++v)
                        interleave_wide(dw, d32 + 16 * v, d32 + 16 * v + 8, hn::LoadU(dw, a32 + 8 * v),
                                        hn::LoadU(dw, b32 + 8 * v));
#else
                    interleave16(d32, a32, b32);
#endif
                    continue;
                }
                for (unsigned c = 0; c < 16; ++c) {
                    d[4 * c] = a[2 * c];
                    d[4 * c + 2] = b[2 * c];
                }
            }
        }
}

} // namespace kxn::shuffle::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#undef KXN_SHUFFLE_WIDE

#endif
