// Scalar references of the max-pooling kernels: for every output element and channel, the window's
// elements read one by one at their in-block addresses (inside the input's valid region), their maximum
// (unsigned codes; fp16 values as floats by the maximum rule), then the requantize steps of the scale and
// offset words in 64-bit arithmetic with each saturation written out.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kxn/float16.h"
#include "pool/pool.h"
#include "pool/pool_ref_addr.h"

namespace {

using u64 = std::uint64_t;
using std::int64_t;
using std::uint32_t;

// Selects the element type at compile time: b is unsigned 8-bit codes, h unsigned 16-bit codes, e
// fp16. It also fixes the block width that addr uses.
enum class Elem { b, h, e };

// phase8, phase16 and at_offset fill this by position, so the order of the fields matters.
struct Win {
    uint32_t wh, ww, sh, sw;
    uint32_t top, left; // the valid origin's row and column inside the first block
};
// With requant false the maximum is stored unchanged and both words are ignored. The fp16 form of
// pool reads none of these fields.
struct Words {
    bool requant;
    uint32_t scale, offset;
};

// Element (r, c, ch) of depth block db, counted from the first block's corner.
template <Elem E> const void *addr(const kxn::crouton_desc &v, u64 r, u64 c, u64 ch, u64 db) {
    // The template argument is the number of columns in a block: 8 for 8-bit codes, 4 for 16-bit
    // codes and fp16.
    return kxn::pool_ref::element_at < E == Elem::b ? 8 : 4 > (v, r, c, ch, db);
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The four steps for one maximum code m.
int64_t requantize(int64_t m, const Words &w, bool sixteen) {
    // Worked 8-bit case: M = 0x6000, r = 1, l = 2, in_zero 10, out_zero 5, m = 30. Then t = 20 x 4
    // = 80, u = (80 x 24576 x 2 + 32768) >> 16 = 60, v = 60 + 5 x 2 = 70 and the code is (70 + 1)
    // >> 1 = 35. That is 20 x 1.5 + 5.
    const int64_t M = w.scale & 0xFFFF;
    const unsigned r = (w.scale >> 16) & 0xFF, l = w.scale >> 24;
    // The 8-bit form takes only the low byte of the input zero point, the 16-bit form the whole
    // low half.
    const int64_t a = sixteen ? (w.offset & 0xFFFF) : (w.offset & 0xFF);
    const int64_t zb = w.offset >> 16;
    // Each intermediate saturates separately, so the steps can't be merged into one product. In
    // the 8-bit form a difference of 255 with l = 8 gives 65280, which is cut to 32767 before the
    // multiplication.
    const int64_t lo = sixteen ? INT32_MIN : INT16_MIN, hi = sixteen ? INT32_MAX : INT16_MAX;
    // l is a whole byte, up to 255. Capping the shift at 31 keeps it defined and the product
    // inside 64 bits, and a nonzero difference shifted that far has already reached the saturation
    // limit.
    const int64_t t = clamp64((m - a) * (int64_t(1) << std::min(l, 31u)), lo, hi);
    const int64_t u = clamp64((t * M * 2 + 32768) >> 16, lo, hi);
    const int64_t v = clamp64(u + zb * (int64_t(1) << std::min(r, 31u)), lo, hi);
    // r = 0 needs its own case because the rounding term would shift by -1. For r above 40, v is
    // smaller in magnitude than 2^(r-1), so the rounded quotient is exactly 0, and an undefined
    // shift by 64 or more is avoided.
    const int64_t y = r == 0 ? v : (r > 40 ? 0 : (v + (int64_t(1) << (r - 1))) >> r);
    return clamp64(y, 0, sixteen ? 65535 : 255);
}

// The maximum rule: a NaN operand is ignored, +0 is above -0.
float max_rule(float acc, float x) {
    if (std::isnan(x)) return acc;
    if (std::isnan(acc)) return x;
    // +0 and -0 compare equal, so the sign bit has to decide: acc = -0 with x = +0 yields +0. For
    // other equal values either operand gives the same result.
    if (x == acc) return std::signbit(acc) ? x : acc;
    return x > acc ? x : acc;
}

// Walks depth blocks from the cursors of both views, so each block table must hold that many. All
// 32 channels of a block are written, even when the depth is not a multiple of 32.
template <Elem E>
void pool(const kxn::crouton_desc *o, const kxn::crouton_desc *in, const Win &g, const Words &w, u64 blocks) {
    for (u64 db = 0; db < blocks; ++db)
        for (u64 y = 0; y < o->height; ++y)
            for (u64 x = 0; x < o->width; ++x)
                for (u64 ch = 0; ch < 32; ++ch) {
                    // The starting values are the identities of the two maxima. A window with no
                    // cell inside the input therefore gives code 0, still requantized if asked, or
                    // -infinity for fp16; a window holding only NaN also gives -infinity.
                    int64_t m = 0;
                    float f = -INFINITY;
                    for (u64 i = 0; i < g.wh; ++i)
                        for (u64 j = 0; j < g.ww; ++j) {
                            const u64 r = y * g.sh + i, c = x * g.sw + j;
                            // Clipping uses coordinates relative to the valid origin, so it must
                            // come before top and left are added. With height 5, sh = 2 and wh =
                            // 3, output row 2 covers rows 4, 5 and 6, and only row 4 counts.
                            if (r >= in->height || c >= in->width) continue;
                            const void *p = addr<E>(*in, r + g.top, c + g.left, ch, db);
                            if constexpr (E == Elem::b)
                                m = std::max<int64_t>(m, *static_cast<const std::uint8_t *>(p));
                            else if constexpr (E == Elem::h)
                                m = std::max<int64_t>(m, *static_cast<const std::uint16_t *>(p));
                            else
                                f = max_rule(f, static_cast<float>(*static_cast<const Float16 *>(p)));
                        }
                    // The output gets no top or left shift, since its valid region starts at the
                    // block corner. addr returns a const pointer for both views, hence the cast
                    // for the one that is written.
                    void *q = const_cast<void *>(addr<E>(*o, y, x, ch, db));
                    if constexpr (E == Elem::b)
                        *static_cast<std::uint8_t *>(q) =
                            static_cast<std::uint8_t>(w.requant ? requantize(m, w, false) : m);
                    else if constexpr (E == Elem::h)
                        *static_cast<std::uint16_t *>(q) =
                            static_cast<std::uint16_t>(w.requant ? requantize(m, w, true) : m);
                    else
                        *static_cast<Float16 *>(q) = Float16(f);
                }
}

// Rounds up, so depth 33 gives 2 blocks. Widening first keeps the addition from wrapping in 32
// bits.
u64 depth_blocks_of(const kxn::crouton_desc *o) {
    return (u64{o->depth} + 31) / 32;
}
// The phase is 8 x row + column: 63 means row 7, column 7, and 54 means row 6, column 6.
Win phase8(uint32_t wh, uint32_t ww, uint32_t sh, uint32_t sw, uint32_t phase) {
    return {wh, ww, sh, sw, (phase >> 3) & 7, phase & 7};
}
// Blocks are 4 columns wide here, so the phase is 4 x row + column: 31 means row 7, column 3.
Win phase16(uint32_t wh, uint32_t ww, uint32_t sh, uint32_t sw, uint32_t phase) {
    return {wh, ww, sh, sw, (phase >> 2) & 7, phase & 3};
}
// The row and column of the halfword at byte offset start inside a 16-bit block.
Win at_offset(uint32_t wh, uint32_t ww, uint32_t sh, uint32_t sw, uint32_t start) {
    // A block has 1024 halfwords, 128 per row. Bit 6 selects the column pair, bit 0 the column
    // within it, and the channel bits 1 to 5 are dropped. Byte offset 386 is halfword 193 = 128 +
    // 64 + 1, so row 1, column 3.
    const uint32_t e = (start >> 1) & 1023;
    return {wh, ww, sh, sw, e >> 7, (e & 64 ? 2 : 0) + (e & 1)};
}
constexpr Words kCopy{false, 0, 0};

} // namespace

namespace kxn::ref {

// The unnamed count and the scratch pointer have no effect here; the number of depth blocks comes
// from the output view.
void maxpool_b_general(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t, uint32_t wh, uint32_t ww,
                       uint32_t sh, uint32_t sw, uint32_t offset_word, uint32_t scale_word, uint32_t phase, void *) {
    pool<Elem::b>(out_view, in_view, phase8(wh, ww, sh, sw, phase), {true, scale_word, offset_word},
                  depth_blocks_of(out_view));
}
void maxpool_h_general(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t, uint32_t wh, uint32_t ww,
                       uint32_t sh, uint32_t sw, uint32_t offset_word, uint32_t scale_word, uint32_t phase, void *) {
    pool<Elem::h>(out_view, in_view, phase16(wh, ww, sh, sw, phase), {true, scale_word, offset_word},
                  depth_blocks_of(out_view));
}
void maxpoolNxM_b_stride1(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t, uint32_t wh, uint32_t ww,
                          uint32_t offset_word, uint32_t scale_word, uint32_t phase, void *) {
    pool<Elem::b>(out_view, in_view, phase8(wh, ww, 1, 1, phase), {true, scale_word, offset_word},
                  depth_blocks_of(out_view));
}
void maxpoolNxM_h_stride1(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t, uint32_t wh, uint32_t ww,
                          uint32_t offset_word, uint32_t scale_word, uint32_t phase, void *) {
    pool<Elem::h>(out_view, in_view, phase16(wh, ww, 1, 1, phase), {true, scale_word, offset_word},
                  depth_blocks_of(out_view));
}

void maxpool_b_special(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t ww, uint32_t stride,
                       uint32_t offset_word, uint32_t scale_word, uint32_t phase) {
    // A combination outside the table returns with the output untouched.
    if (maxpool_special_index_u8(ww, stride, phase) < 0) return;
    // Local copies let the cursors advance without changing the caller's views. Neighbouring depth
    // blocks are adjacent table entries, so one step of blocktab reaches the next, and pool
    // handles a single block each time.
    crouton_desc o = *out_view, i = *in_view;
    for (u64 d = 0; d < depth_blocks_of(out_view); ++d, ++o.blocktab, ++i.blocktab)
        pool<Elem::b>(&o, &i, phase8(ww, ww, stride, stride, phase), {true, scale_word, offset_word}, 1);
}
void maxpool_h_special(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t ww, uint32_t stride,
                       uint32_t offset_word, uint32_t scale_word, uint32_t phase) {
    if (maxpool_special_index_u16(ww, stride, phase) < 0) return;
    crouton_desc o = *out_view, i = *in_view;
    for (u64 d = 0; d < depth_blocks_of(out_view); ++d, ++o.blocktab, ++i.blocktab)
        pool<Elem::h>(&o, &i, phase16(ww, ww, stride, stride, phase), {true, scale_word, offset_word}, 1);
}

void maxpoolb3x3t_stride1x2_11(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                               uint32_t scale_word) {
    pool<Elem::b>(out_view, in_view, phase8(3, 3, 1, 2, 63), {true, scale_word, offset_word},
                  depth_blocks_of(out_view));
}
// Takes no scale or offset word, so the stored code keeps its meaning only if input and output
// share scale and zero point.
void maxpoolb1x2t_slice_stride1x2_00(const crouton_desc *out_view, const crouton_desc *in_view) {
    pool<Elem::b>(out_view, in_view, phase8(1, 2, 1, 2, 0), kCopy, depth_blocks_of(out_view));
}
void maxpoolb2x1t_slice_stride2x1_00(const crouton_desc *out_view, const crouton_desc *in_view) {
    pool<Elem::b>(out_view, in_view, phase8(2, 1, 2, 1, 0), kCopy, depth_blocks_of(out_view));
}
void maxpoolh2x1t_slice_stride2x1_00(const crouton_desc *out_view, const crouton_desc *in_view) {
    pool<Elem::h>(out_view, in_view, phase16(2, 1, 2, 1, 0), kCopy, depth_blocks_of(out_view));
}
// Both strides are applied as given, and the codes are copied without requantizing.
void maxpoolb2x2t_slice_stride4n_00(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t sh,
                                    uint32_t sw) {
    pool<Elem::b>(out_view, in_view, phase8(2, 2, sh, sw, 0), kCopy, depth_blocks_of(out_view));
}

// One depth block: window w x w, stride s, fixed phase.
#define KXN_POOL_REF(name, E, ph_fn, w, s, phase)                                                                      \
    void name(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word, uint32_t scale_word) {  \
        pool<Elem::E>(out_view, in_view, ph_fn(w, w, s, s, phase), {true, scale_word, offset_word}, 1);                \
    }
// Arguments are element type, phase decoder, window, stride and phase. These functions process
// only the depth block at the cursors, so a caller with more depth must advance both block tables
// itself.
KXN_POOL_REF(maxpoolb3x3t_slice_stride2x2_00, b, phase8, 3, 2, 0)
KXN_POOL_REF(maxpool_b_special_core, b, phase8, 3, 2, 63)
KXN_POOL_REF(maxpoolb2x2t_slice_stride2x2_00, b, phase8, 2, 2, 0)
KXN_POOL_REF(maxpoolb3x3t_slice_stride1x1_11, b, phase8, 3, 1, 63)
KXN_POOL_REF(maxpoolb5x5t_slice_stride1x1_22, b, phase8, 5, 1, 54)
KXN_POOL_REF(maxpoolb7x7t_slice_stride4x4_00, b, phase8, 7, 4, 0)
KXN_POOL_REF(maxpoolb7x7t_slice_stride4x4_22, b, phase8, 7, 4, 54)
KXN_POOL_REF(maxpool_h_special_core_a, h, phase16, 3, 2, 0)
KXN_POOL_REF(maxpool_h_special_core_b, h, phase16, 3, 2, 31)
KXN_POOL_REF(maxpoolh2x2t_slice_stride2x2_00, h, phase16, 2, 2, 0)
KXN_POOL_REF(maxpoolh7x7t_slice_stride3x3_00, h, phase16, 7, 3, 0)
#undef KXN_POOL_REF

void maxpoolb5x5t_slice_stride2x2(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                                  uint32_t scale_word, uint32_t phase) {
    // Any other phase leaves the output unwritten, matching entry 5 of the 8-bit special table.
    if (phase == 54 || phase == 63)
        pool<Elem::b>(out_view, in_view, phase8(5, 5, 2, 2, phase), {true, scale_word, offset_word}, 1);
}

void maxpool_fp16_3x3_stride2(const crouton_desc *out_view, const crouton_desc *in_view) {
    pool<Elem::e>(out_view, in_view, phase16(3, 3, 2, 2, 0), kCopy, 1);
}
void maxpool_fp16_2x2_stride2(const crouton_desc *out_view, const crouton_desc *in_view) {
    pool<Elem::e>(out_view, in_view, phase16(2, 2, 2, 2, 0), kCopy, 1);
}
// The phase counts elements as in the 16-bit integer kernels, unlike the byte offset that the
// stride-2 and general fp16 forms take.
void maxpool_fp16_stride1(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t wh, uint32_t ww,
                          uint32_t phase, void *) {
    pool<Elem::e>(out_view, in_view, phase16(wh, ww, 1, 1, phase), kCopy, depth_blocks_of(out_view));
}
void maxpool_fp16_stride2_odd(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t start_offset,
                              uint32_t wh, uint32_t ww) {
    pool<Elem::e>(out_view, in_view, at_offset(wh, ww, 2, 2, start_offset), kCopy, depth_blocks_of(out_view));
}
// The parity of the window makes no difference to a cell-by-cell walk, so both forms share one
// body.
void maxpool_fp16_stride2_even(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t start_offset,
                               uint32_t wh, uint32_t ww) {
    maxpool_fp16_stride2_odd(out_view, in_view, start_offset, wh, ww);
}
void maxpool_fp16_general(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t start_offset, uint32_t wh,
                          uint32_t ww, uint32_t sh, uint32_t sw) {
    pool<Elem::e>(out_view, in_view, at_offset(wh, ww, sh, sw, start_offset), kCopy, depth_blocks_of(out_view));
}

} // namespace kxn::ref
