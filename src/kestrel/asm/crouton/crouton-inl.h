// Per-target bodies of the crouton block walks; included only by the kernel dispatch, once per target. A
// block row of a 16-bit block holds column pairs interleaved channel by channel; g++ builds the interleave
// only for the baseline's 128-bit vectors, so it is written here with Highway operations. The 8-bit walk into
// blocks moves whole 32-byte runs as one vector each where the target has them, and may store them past the
// caches.

#if defined(KXN_ASM_CROUTON_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_CROUTON_INL_H_
#undef KXN_ASM_CROUTON_INL_H_
#else
#define KXN_ASM_CROUTON_INL_H_
#endif

#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "crouton/crouton.h"
#include "hwy/cache_control.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::crouton_walk::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

// One column pair of one block row: a and b are the two columns' 32-channel runs.
inline void interleave32(u16 *o, const u16 *a, const u16 *b) {
    for (unsigned k = 0; k < 32; ++k) {
        o[2 * k] = a[k];
        o[2 * k + 1] = b[k];
    }
}
inline void separate32(u16 *a, u16 *b, const u16 *in) {
    for (unsigned k = 0; k < 32; ++k) {
        a[k] = in[2 * k];
        b[k] = in[2 * k + 1];
    }
}

#else

// o[2k] = a[k], o[2k + 1] = b[k] for k < 32. Interleaves act within 128-bit blocks; on wider vectors the
// halves are put back in order with concatenations.
inline void interleave32(u16 *HWY_RESTRICT o, const u16 *HWY_RESTRICT a, const u16 *HWY_RESTRICT b) {
#if HWY_MAX_BYTES >= 32
    const hn::FixedTag<u16, 16> d;
    for (unsigned i = 0; i < 32; i += 16) {
        const auto va = hn::LoadU(d, a + i), vb = hn::LoadU(d, b + i);
        const auto lo = hn::InterleaveLower(d, va, vb), hi = hn::InterleaveUpper(d, va, vb);
        hn::StoreU(hn::ConcatLowerLower(d, hi, lo), d, o + 2 * i);
        hn::StoreU(hn::ConcatUpperUpper(d, hi, lo), d, o + 2 * i + 16);
    }
#else
    const hn::FixedTag<u16, 8> d;
    for (unsigned i = 0; i < 32; i += 8) {
        const auto va = hn::LoadU(d, a + i), vb = hn::LoadU(d, b + i);
        hn::StoreU(hn::InterleaveLower(d, va, vb), d, o + 2 * i);
        hn::StoreU(hn::InterleaveUpper(d, va, vb), d, o + 2 * i + 8);
    }
#endif
}
// a[k] = in[2k], b[k] = in[2k + 1] for k < 32.
inline void separate32(u16 *HWY_RESTRICT a, u16 *HWY_RESTRICT b, const u16 *HWY_RESTRICT in) {
    const hn::ScalableTag<u16> d;
    const std::size_t N = hn::Lanes(d);
    if (N > 32) {
        for (unsigned k = 0; k < 32; ++k) {
            a[k] = in[2 * k];
            b[k] = in[2 * k + 1];
        }
        return;
    }
    for (std::size_t i = 0; i < 32; i += N) {
        const auto lo = hn::LoadU(d, in + 2 * i), hi = hn::LoadU(d, in + 2 * i + N);
        hn::StoreU(hn::ConcatEven(d, hi, lo), d, a + i);
        hn::StoreU(hn::ConcatOdd(d, hi, lo), d, b + i);
    }
}

#endif

// n channels of a run into t (zeroed past n): a whole run read where it ends inside the source.
inline void load_run(u16 *t, const u16 *s, unsigned n, const u16 *end) {
    if (n == 0) return;
    if (s + 32 <= end) {
#if HWY_TARGET == HWY_SCALAR
        for (unsigned k = 0; k < n; ++k)
            t[k] = s[k];
#else
        const hn::ScalableTag<u16> d;
        const std::size_t N = hn::Lanes(d);
        for (std::size_t i = 0; i < 32; i += N) {
            const std::size_t left = n > i ? n - i : 0;
            hn::StoreU(hn::IfThenElseZero(hn::FirstN(d, left), hn::LoadU(d, s + i)), d, t + i);
        }
#endif
    } else {
        std::memcpy(t, s, n * 2);
    }
}

// 8-bit: one block's 64 pixel runs in the order they lie in the block (row by row, pixel by pixel), so that
// each cache line is written whole before the next; runs outside the region are zero. Streamed stores
// leave the lines out of this core's cache (the caller fences them). Without AllRows the rows past the
// region's are not written at all.
template <bool Stream, bool AllRows>
HWY_INLINE void write_block_b(u8 *HWY_RESTRICT blk, const u8 *s0, const BlockSpan &sp, std::uint64_t row_step,
                              std::uint64_t D, const u8 *end) {
    const unsigned rows = AllRows ? 8u : sp.rows;
#if HWY_TARGET == HWY_SCALAR
    (void)end;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < 8; ++c) {
            u8 *o = blk + kxn::crouton_offset(1, r, c, 0);
            const unsigned n = r < sp.rows && c < sp.cols ? sp.chans : 0;
            std::memcpy(o, s0 + r * row_step + c * D, n);
            std::memset(o + n, 0, 32 - n);
        }
#else
    const hn::CappedTag<u8, 32> d;
    constexpr std::size_t N = hn::MaxLanes(d);
    static_assert(32 % N == 0);
    const auto put = [&](u8 *o, hn::Vec<decltype(d)> v) {
        if constexpr (Stream)
            hn::Stream(v, d, o);
        else
            hn::StoreU(v, d, o);
    };
    for (unsigned r = 0; r < rows; ++r) {
        const u8 *s = s0 + r * row_step;
        u8 *o = blk + kxn::crouton_offset(1, r, 0, 0);
        for (unsigned c = 0; c < 8; ++c, s += D, o += 32) {
            if (r >= sp.rows || c >= sp.cols) {
                for (std::size_t i = 0; i < 32; i += N)
                    put(o + i, hn::Zero(d));
            } else if (sp.chans == 32) {
                for (std::size_t i = 0; i < 32; i += N)
                    put(o + i, hn::LoadU(d, s + i));
            } else if (s + 32 <= end) {
                // A whole run read where it ends inside the source, the lanes past the depth cleared.
                for (std::size_t i = 0; i < 32; i += N) {
                    const std::size_t left = sp.chans > i ? sp.chans - i : 0;
                    put(o + i, hn::IfThenElseZero(hn::FirstN(d, left), hn::LoadU(d, s + i)));
                }
            } else {
                alignas(32) u8 t[32] = {};
                std::memcpy(t, s, sp.chans);
                for (std::size_t i = 0; i < 32; i += N)
                    put(o + i, hn::Load(d, t + i));
            }
        }
    }
#endif
}

// Whether a whole run may be read is judged against the end of the whole region, so a range of blocks gives
// the bytes the whole conversion gives.
template <bool AllRows>
void to_blocks_b_rows(const crouton_desc &dsc, const u8 *src, std::uint64_t first, std::uint64_t last, bool stream) {
    const std::uint64_t W = dsc.width, D = dsc.depth;
    const u8 *end = src + std::uint64_t{dsc.height} * W * D;
    bool streamed = false;
    for_blocks_in<8>(dsc, first, last, [&](void *block, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
        u8 *blk = static_cast<u8 *>(block);
        const BlockSpan sp = span_of(dsc, hb, wb, db, 8);
        const u8 *s0 = src + ((hb * 8) * W + wb * 8) * D + db * 32;
        if (stream && (reinterpret_cast<std::uintptr_t>(blk) & 63) == 0) {
            write_block_b<true, AllRows>(blk, s0, sp, W * D, D, end);
            streamed = true;
        } else {
            write_block_b<false, AllRows>(blk, s0, sp, W * D, D, end);
        }
    });
    if (streamed) hwy::FlushStream();
}
void to_blocks_b(const crouton_desc &dsc, const u8 *src, std::uint64_t first, std::uint64_t last, bool stream,
                 bool region_rows) {
    if (region_rows)
        to_blocks_b_rows<false>(dsc, src, first, last, stream);
    else
        to_blocks_b_rows<true>(dsc, src, first, last, stream);
}

// 8-bit blocks of 8 rows into flat rows of whole 32-channel runs, each row from its first byte to its last
// (a pixel's runs in channel order), so that streamed stores leave each destination line whole.
void from_blocks_b_runs(u8 *dst, const crouton_desc &dsc, std::int64_t pitch, bool stream) {
    const std::uint64_t H = dsc.height, W = dsc.width, runs = dsc.depth / 32;
    bool streamed = false;
    for (std::uint64_t h = 0; h < H; ++h) {
        void *const *row = dsc.blocktab + (h / 8) * dsc.row_blocks;
        const unsigned at = kxn::crouton_offset(1, static_cast<std::uint32_t>(h), 0, 0);
        u8 *o = dst + static_cast<std::int64_t>(h) * pitch;
        const bool put_past = stream && (reinterpret_cast<std::uintptr_t>(o) & 15) == 0;
        streamed = streamed || put_past;
        for (std::uint64_t w = 0; w < W; ++w) {
            void *const *column = row + (w / 8) * dsc.depth_blocks;
            const unsigned in = at + static_cast<unsigned>(w % 8) * 32;
            for (std::uint64_t k = 0; k < runs; ++k, o += 32) {
                const u8 *s = static_cast<const u8 *>(column[k]) + in;
#if HWY_TARGET == HWY_SCALAR
                std::memcpy(o, s, 32);
#else
                const hn::CappedTag<u8, 16> d;
                if (put_past) {
                    hn::Stream(hn::LoadU(d, s), d, o);
                    hn::Stream(hn::LoadU(d, s + 16), d, o + 16);
                } else {
                    hn::StoreU(hn::LoadU(d, s), d, o);
                    hn::StoreU(hn::LoadU(d, s + 16), d, o + 16);
                }
#endif
            }
        }
    }
    if (streamed) hwy::FlushStream();
}

void to_blocks_h(const crouton_desc &dsc, const u16 *src) {
    const std::uint64_t W = dsc.width, D = dsc.depth;
    const u16 *end = src + std::uint64_t{dsc.height} * W * D;
    for_each_block<4>(dsc, [&](void *block, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
        u16 *blk = static_cast<u16 *>(block);
        const BlockSpan sp = span_of(dsc, hb, wb, db, 4);
        const u16 *s0 = src + ((hb * 8) * W + wb * 4) * D + db * 32;
        if (sp.full(4)) {
            for (unsigned r = 0; r < 8; ++r) {
                const u16 *s = s0 + r * W * D;
                interleave32(blk + kxn::crouton_run_offset(2, r, 0), s, s + D);
                interleave32(blk + kxn::crouton_run_offset(2, r, 2), s + 2 * D, s + 3 * D);
            }
            return;
        }
        // Partial runs go through zeroed copies so the missing lanes come out 0.
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned pair = 0; pair < 2; ++pair) {
                u16 a[32] = {}, b[32] = {};
                const unsigned c = pair * 2;
                load_run(a, s0 + (r * W + c) * D, r < sp.rows && c < sp.cols ? sp.chans : 0, end);
                load_run(b, s0 + (r * W + c + 1) * D, r < sp.rows && c + 1 < sp.cols ? sp.chans : 0, end);
                interleave32(blk + kxn::crouton_run_offset(2, r, c), a, b);
            }
    });
}

void from_blocks_h(u16 *dst, const crouton_desc &dsc, std::int64_t pitch) {
    const std::uint64_t D = dsc.depth;
    for_each_block<4>(dsc, [&](void *block, std::uint64_t hb, std::uint64_t wb, std::uint64_t db) {
        const u16 *blk = static_cast<const u16 *>(block);
        const BlockSpan sp = span_of(dsc, hb, wb, db, 4);
        u16 *d0 = dst + static_cast<std::int64_t>(hb * 8) * pitch + wb * 4 * D + db * 32;
        if (sp.full(4)) {
            for (unsigned r = 0; r < 8; ++r) {
                u16 *o = d0 + r * pitch;
                separate32(o, o + D, blk + kxn::crouton_run_offset(2, r, 0));
                separate32(o + 2 * D, o + 3 * D, blk + kxn::crouton_run_offset(2, r, 2));
            }
            return;
        }
        for (unsigned r = 0; r < sp.rows; ++r)
            for (unsigned pair = 0; pair < 2; ++pair) {
                const unsigned c = pair * 2;
                if (c >= sp.cols) break;
                u16 a[32], b[32];
                separate32(a, b, blk + kxn::crouton_run_offset(2, r, c));
                u16 *o = d0 + r * pitch + c * D;
                std::memcpy(o, a, sp.chans * 2);
                if (c + 1 < sp.cols) std::memcpy(o + D, b, sp.chans * 2);
            }
    });
}

} // namespace kxn::crouton_walk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
