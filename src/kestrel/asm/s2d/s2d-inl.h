// Per-target bodies of the short-depth space-to-depth kernels (s2d.h states what they compute). Included only
// by the kernel dispatch, once per target.
//
// An output pixel's channels are its four patch rows laid end to end, each a run of LB = 4 D_in elements of
// one input row, and zeros to the end of its last depth block. Each patch row is loaded as one 16-byte vector
// (two for the 16-bit rows of 3 or 4 channels), the bytes past it cleared, and every 16-byte piece of the
// pixel's channel stream is the OR of the patch-row vectors that overlap it, each moved into place by a byte
// shift fixed at compile time for the depth. 8-bit pixels store their pieces as the 32-byte runs of their
// depth blocks; 16-bit pixels of a column pair interleave their pieces halfword by halfword into the pair's
// runs. A pixel whose loads would reach past the image's last element reads its rows through a zeroed copy.
// The one-lane target keeps the element copies.

#if defined(KXN_ASM_S2D_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_S2D_INL_H_
#undef KXN_ASM_S2D_INL_H_
#else
#define KXN_ASM_S2D_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/crouton_desc.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::s2d::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace detail {

using kxn::crouton_pos::run_at;

#if HWY_TARGET == HWY_SCALAR

template <unsigned ES, unsigned DIN, typename E> void shortd_rows(const E *in, const crouton_desc &o) {
    constexpr unsigned dblocks = DIN <= 2 ? 1 : 2, run = 4 * DIN;
    const unsigned cols = (o.width + 3) / 4 * 4;
    const std::size_t pitch = std::size_t{4} * o.width * DIN;
    for (unsigned r = 0; r < o.height; ++r)
        for (unsigned c = 0; c < cols; ++c) {
            E px[64] = {};
            if (c < o.width)
                for (unsigned dy = 0; dy < 4; ++dy)
                    std::copy_n(in + (std::size_t{4} * r + dy) * pitch + std::size_t{4} * c * DIN, run, px + dy * run);
            for (unsigned db = 0; db < dblocks; ++db) {
                E *dst = run_at<ES>(o, 0, r, c, db);
                for (unsigned l = 0; l < 32; ++l)
                    dst[ES * l] = px[32 * db + l];
            }
        }
}

#else

using D8 = hn::FixedTag<std::uint8_t, 16>;
using V8 = hn::Vec<D8>;

template <int S> HWY_INLINE V8 place(V8 v) {
    const D8 d;
    if constexpr (S == 0)
        return v;
    else if constexpr (S > 0)
        return hn::ShiftLeftBytes<S>(d, v);
    else
        return hn::ShiftRightBytes<-S>(d, v);
}

// What piece M of patch row DY (patch rows of LB bytes) gives to the stream's bytes [16 T, 16 T + 16).
template <unsigned LB, unsigned T, unsigned DY, unsigned M> HWY_INLINE V8 part(const V8 (&piece)[4][2]) {
    constexpr int at = int(DY * LB + 16 * M), lo = int(16 * T);
    constexpr int len = 16 * M < LB ? std::min(16, int(LB - 16 * M)) : 0;
    if constexpr (len > 0 && at < lo + 16 && at + len > lo)
        return place<at - lo>(piece[DY][M]);
    else
        return hn::Zero(D8());
}
template <unsigned LB, unsigned T> HWY_INLINE V8 stream_piece(const V8 (&piece)[4][2]) {
    return hn::Or(hn::Or(hn::Or(part<LB, T, 0, 0>(piece), part<LB, T, 0, 1>(piece)),
                         hn::Or(part<LB, T, 1, 0>(piece), part<LB, T, 1, 1>(piece))),
                  hn::Or(hn::Or(part<LB, T, 2, 0>(piece), part<LB, T, 2, 1>(piece)),
                         hn::Or(part<LB, T, 3, 0>(piece), part<LB, T, 3, 1>(piece))));
}
template <unsigned LB, std::size_t... T>
HWY_INLINE void stream_pieces(V8 *out, const V8 (&piece)[4][2], std::index_sequence<T...>) {
    ((out[T] = stream_piece<LB, unsigned(T)>(piece)), ...);
}

// The NP stream pieces of the pixel whose patch rows start at row[dy] + at; through a zeroed copy when
// `edge` (the last 16-byte load would pass the image's end).
template <unsigned LB, unsigned NP>
HWY_INLINE void pixel_pieces(V8 *out, const std::uint8_t *const *row, std::size_t at, bool edge) {
    constexpr unsigned M = (LB + 15) / 16;
    const D8 d;
    V8 piece[4][2] = {
        {hn::Zero(d), hn::Zero(d)}, {hn::Zero(d), hn::Zero(d)}, {hn::Zero(d), hn::Zero(d)}, {hn::Zero(d), hn::Zero(d)}};
    if constexpr (M > 0)
        for (unsigned dy = 0; dy < 4; ++dy) {
            const std::uint8_t *src = row[dy] + at;
            alignas(16) std::uint8_t copy[32];
            if (edge) {
                std::memset(copy, 0, sizeof copy);
                std::memcpy(copy, src, LB);
                src = copy;
            }
            for (unsigned m = 0; m < M; ++m) {
                const auto v = hn::LoadU(d, src + 16 * m);
                constexpr unsigned last = LB - 16 * (M - 1);
                piece[dy][m] = m + 1 == M && last < 16 ? hn::IfThenElseZero(hn::FirstN(d, last), v) : v;
            }
        }
    stream_pieces<LB>(out, piece, std::make_index_sequence<NP>());
}

template <unsigned ES, unsigned DIN> void shortd_rows(const std::uint8_t *in, const crouton_desc &o) {
    constexpr unsigned dblocks = DIN <= 2 ? 1 : 2, LB = ES * 4 * DIN, NP = 2 * ES * dblocks;
    // The descriptor's words held apart from the stores, which may alias anything.
    void *const *const tab = o.blocktab;
    const std::uint64_t row_blocks = o.row_blocks, depth_blocks = o.depth_blocks;
    const unsigned width = o.width, height = o.height, cols = (width + 3) / 4 * 4;
    const std::size_t pitch = std::size_t{LB} * width, total = std::size_t{4} * height * pitch;
    constexpr std::size_t reach = 16 * ((LB + 15) / 16);
    const D8 d;
    [[maybe_unused]] const hn::FixedTag<std::uint16_t, 8> d16;
    for (unsigned r = 0; r < height; ++r) {
        const std::uint8_t *row[4];
        for (unsigned dy = 0; dy < 4; ++dy)
            row[dy] = in + (std::size_t{4} * r + dy) * pitch;
        // Block column 0 of output row r, and the row's place inside its blocks in bytes.
        void *const *orow = tab + (r / 8) * row_blocks;
        const std::size_t ooff = (r % 8) * 256;
        [[maybe_unused]] V8 first[NP];
        for (unsigned c = 0; c < cols; ++c) {
            V8 v[NP];
            if (c < width) {
                const std::size_t at = std::size_t{LB} * c;
                pixel_pieces<LB, NP>(v, row, at, (std::size_t{4} * r + 3) * pitch + at + reach > total);
            } else {
                for (auto &x : v)
                    x = hn::Zero(d);
            }
            if constexpr (ES == 1) {
                for (unsigned db = 0; db < dblocks; ++db) {
                    std::uint8_t *dst =
                        static_cast<std::uint8_t *>(orow[(c / 8) * depth_blocks + db]) + ooff + 32 * (c % 8);
                    hn::StoreU(v[2 * db], d, dst);
                    hn::StoreU(v[2 * db + 1], d, dst + 16);
                }
            } else if (c % 2 == 0) {
                std::copy(v, v + NP, first);
            } else {
                // Channel 8 k + l of the pair's columns c - 1 and c: the low and high halves of word 8 k + l.
                for (unsigned db = 0; db < dblocks; ++db) {
                    std::uint16_t *dst = reinterpret_cast<std::uint16_t *>(
                        static_cast<std::uint8_t *>(orow[(c / 4) * depth_blocks + db]) + ooff + 128 * ((c / 2) % 2));
                    for (unsigned k = 0; k < 4; ++k) {
                        const auto a = hn::BitCast(d16, first[4 * db + k]), b = hn::BitCast(d16, v[4 * db + k]);
                        hn::StoreU(hn::InterleaveLower(d16, a, b), d16, dst + 16 * k);
                        hn::StoreU(hn::InterleaveUpper(d16, a, b), d16, dst + 16 * k + 8);
                    }
                }
            }
        }
    }
}

#endif

template <unsigned ES, typename E> HWY_INLINE void shortd(const E *in, const crouton_desc &o, std::uint32_t block) {
#if HWY_TARGET == HWY_SCALAR
    const E *src = in;
#else
    const auto *src = reinterpret_cast<const std::uint8_t *>(in);
#endif
    if (block != 4) return;
    switch (o.depth / 16) {
    case 0:
        return shortd_rows<ES, 0>(src, o);
    case 1:
        return shortd_rows<ES, 1>(src, o);
    case 2:
        return shortd_rows<ES, 2>(src, o);
    case 3:
        return shortd_rows<ES, 3>(src, o);
    case 4:
        return shortd_rows<ES, 4>(src, o);
    default:
        return;
    }
}

} // namespace detail

inline void s2d_shortd_crtout_u8(const std::uint8_t *in, const crouton_desc *out, std::uint32_t, std::uint32_t block) {
    detail::shortd<1>(in, *out, block);
}
inline void s2d_shortd_crtout_u16(const std::uint16_t *in, const crouton_desc *out, std::uint32_t,
                                  std::uint32_t block) {
    detail::shortd<2>(in, *out, block);
}

} // namespace kxn::s2d::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
