// Scalar references of the average-pooling kernels: for every output element and channel, the window's
// cells read one by one at their in-block addresses, those inside the input view counted, then the
// kernel's steps written out one by one in 128-bit arithmetic with each wrap and saturation explicit
// (fp16: the column sums, then the sum over the columns, each operation rounded as the kernel states).

#include <algorithm>
#include <bit>
#include <cstdint>

#include "kxn/float16.h"
#include "pool/pool.h"
#include "pool/pool_ref_addr.h"

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;
using i128 = __int128;
using std::uint32_t;

// Computes each pooling kernel's result through one template, pool, which gathers the cells of a
// window that lie inside the input and turns them into an output element. The exported functions
// only choose the window geometry, the scale and offset words, the arithmetic variant and the
// number of 32-channel depth blocks. Integer sums go through requantized, which rescales them by
// the number of cells counted; fp16 sums are multiplied by a reciprocal of that number. The 1 x 1
// stride-2 function is the exception and copies elements directly. No state is kept between calls.
enum class Elem { b, h, e };
// fixed8 wraps the shifted difference to 16 bits; fixed16 and global work in 32 bits and differ in
// whether the output offset is added before or after the right shift. wf16 rounds to fp16 after
// each addition, wf32 only at the final store.
enum class Step { fixed8, fixed16, global, wf16, wf32 };

struct Win {
    uint32_t wh, ww, sh, sw;
    // Signed, because a window may start above or to the left of the view.
    i64 row0, col0;
};
// base is the divisor already taken out of the multiplier in scale; 0 means the multiplier is used
// as it stands, whatever the count. half adds one half before the product is floored, and is read
// only by the 32-bit steps, since fixed8 adds it regardless.
struct Words {
    uint32_t base;
    bool half;
    uint32_t scale, offset;
};

// Element (r, c, ch) of depth block db, counted from the first block's corner.
template <Elem E> const void *addr(const kxn::crouton_desc &v, u64 r, u64 c, u64 ch, u64 db) {
    return kxn::pool_ref::element_at < E == Elem::b ? 8 : 4 > (v, r, c, ch, db);
}

i128 clamp(i128 v, i128 lo, i128 hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
// v 2^s, and floor(v / 2^s), for any shift a word can hold.
i128 times_pow2(i128 v, unsigned s) {
    if (v == 0) return 0;
    if (s > 80) return v < 0 ? -(i128(1) << 100) : (i128(1) << 100);
    return v * (i128(1) << s);
}
i128 floor_shift(i128 v, unsigned s) {
    if (s > 100) return v < 0 ? -1 : 0;
    const i128 d = i128(1) << s;
    i128 q = v / d;
    // Division truncates toward zero, so a negative inexact quotient is lowered by one: -5 / 4
    // gives -1 and becomes -2.
    if (v % d != 0 && v < 0) --q;
    return q;
}
constexpr i128 kMin16 = -32768, kMax16 = 32767, kMin32 = INT32_MIN, kMax32 = INT32_MAX;

// m base / n, rounded to nearest with ties to even, through K = round(2^16 base / n).
i128 multiplier(uint32_t m, uint32_t base, uint32_t n) {
    // An empty window gets multiplier 0, so only the output offset is left in the result.
    if (n == 0) return 0;
    if (base == 0 || n == base) return m;
    const i128 K = (i128(2) * 65536 * base + n) / (i128(2) * n);
    const i128 num = i128(m) * K;
    i128 q = num / 65536;
    const i128 r = num % 65536;
    // For m = 32768, base 4 and n = 9, K is 29127 and the product is 14563.5 * 65536. The
    // remainder is exactly half and 14563 is odd, so the result is 14564.
    if (2 * r > 65536 || (2 * r == 65536 && (q % 2) != 0)) ++q;
    return q;
}

// The code of one output element from the sum of its n counted codes.
i128 requantized(i128 sum, uint32_t n, const Words &w, bool sixteen, Step step) {
    // A scale word of 0x00028000 reads as multiplier 32768, right shift 2 and left shift 0.
    const uint32_t m = w.scale & 0xFFFF, rsh = (w.scale >> 16) & 0xFF, lsh = w.scale >> 24;
    const i128 in_off = sixteen ? (w.offset & 0xFFFF) : (w.offset & 0xFF);
    const i128 out_off = w.offset >> 16;
    const i128 mk = multiplier(m, w.base, n);
    const i128 top = sixteen ? 65535 : 255;
    if (step == Step::fixed8) {
        // S: the 16 low bits of the shifted difference, as a signed value.
        const i128 d = sum - in_off * n;
        // From a shift of 16 on, the low 16 bits are all zero.
        const i128 shifted = lsh >= 16 ? 0 : d * (i128(1) << lsh);
        // The remainder takes the sign of the dividend, so it is first moved to 0..65535 and then
        // to the signed range: 40000 becomes -25536.
        i128 s = shifted % 65536;
        if (s < 0) s += 65536;
        if (s >= 32768) s -= 65536;
        // The multiplier has 15 fraction bits, so 32768 stands for one. Nine codes of 100 with
        // base 4, m = 32768 and no input offset give s = 900 and mk = 14564, hence t = 400; a
        // right shift of 2 then yields the mean, 100.
        const i128 t = clamp(floor_shift(2 * s * mk + 32768, 16), kMin16, kMax16);
        // The offset is scaled up by rsh because the shift below acts on it too: with t = 400,
        // offset 10 and rsh = 2, v is 440 and the result 110.
        const i128 v = clamp(t + clamp(times_pow2(out_off, rsh), kMin16, kMax16), kMin16, kMax16);
        // A zero shift is handled apart, since rsh - 1 would wrap around in unsigned arithmetic.
        const i128 r = rsh == 0 ? v : floor_shift(v + times_pow2(1, rsh - 1), rsh);
        return clamp(r, 0, top);
    }
    // The difference wraps in the 32-bit lane, the shift saturates.
    i128 d = (sum - in_off * n) % (i128(1) << 32);
    if (d < 0) d += i128(1) << 32;
    if (d >= (i128(1) << 31)) d -= i128(1) << 32;
    const i128 s = clamp(times_pow2(d, lsh), kMin32, kMax32);
    const i128 t = clamp(floor_shift(2 * s * mk + (w.half ? 32768 : 0), 16), kMin32, kMax32);
    // Here the offset is added after the right shift, unscaled, and the rounding term saturates at
    // 32 bits before the shift.
    if (step == Step::global) {
        const i128 u = rsh == 0 ? t : floor_shift(clamp(t + times_pow2(1, rsh - 1), kMin32, kMax32), rsh);
        return clamp(clamp(u + out_off, kMin32, kMax32), 0, top);
    }
    const i128 v = clamp(t + clamp(times_pow2(out_off, rsh), kMin32, kMax32), kMin32, kMax32);
    const i128 r = rsh == 0 ? v : floor_shift(v + times_pow2(1, rsh - 1), rsh);
    return clamp(r, 0, top);
}

float to_f(std::uint16_t b) {
    return static_cast<float>(Float16::from_bits(b));
}
float rounded(float f) {
    return static_cast<float>(Float16(f));
}

template <Elem E>
void pool(const kxn::crouton_desc *o, const kxn::crouton_desc *in, const Win &g, const Words &w, Step step,
          u64 blocks) {
    for (u64 db = 0; db < blocks; ++db)
        for (u64 y = 0; y < o->height; ++y)
            for (u64 x = 0; x < o->width; ++x)
                for (u64 ch = 0; ch < 32; ++ch) {
                    i128 sum = 0;
                    float acc = 0.0f;
                    uint32_t rows = 0, cols = 0;
                    // Columns are the outer loop because the fp16 result depends on the order of
                    // additions: each column is summed first, then the column sums are added.
                    for (uint32_t j = 0; j < g.ww; ++j) {
                        const i64 c = i64(x) * g.sw + g.col0 + j;
                        if (c < 0 || c >= i64(in->width)) continue;
                        ++cols;
                        float colsum = 0.0f;
                        // Restarted for each column, so that it ends as the row count of one
                        // column and not of the whole window.
                        rows = 0;
                        for (uint32_t i = 0; i < g.wh; ++i) {
                            const i64 r = i64(y) * g.sh + g.row0 + i;
                            if (r < 0 || r >= i64(in->height)) continue;
                            ++rows;
                            const void *p = addr<E>(*in, u64(r), u64(c), ch, db);
                            if constexpr (E == Elem::b) {
                                sum += *static_cast<const std::uint8_t *>(p);
                            } else if constexpr (E == Elem::h) {
                                sum += *static_cast<const std::uint16_t *>(p);
                            } else {
                                colsum += to_f(*static_cast<const std::uint16_t *>(p));
                                if (step == Step::wf16) colsum = rounded(colsum);
                            }
                        }
                        if (rows == 0) continue;
                        acc += colsum;
                        if (step == Step::wf16) acc = rounded(acc);
                    }
                    // Whether a row is inside does not depend on the column, so the product is the
                    // number of cells read. A 3 x 3 window starting at (-1, -1) on a large view
                    // counts 2 * 2 = 4; along an edge it counts 6, and inside 9.
                    const uint32_t n = rows * cols;
                    void *q = const_cast<void *>(addr<E>(*o, y, x, ch, db));
                    if constexpr (E == Elem::e) {
                        float c = 0.0f;
                        // The reciprocal is itself an fp16 value for wf16, while wf32 keeps it as
                        // a float. With no cells counted it stays 0 and the output is zero.
                        if (n != 0 && step == Step::wf16) {
                            const std::uint16_t k = n == 4   ? 0x3400
                                                    : n == 6 ? 0x3155
                                                    : n == 9 ? 0x2F1C
                                                             : Float16(1.0f / static_cast<float>(n)).bits;
                            c = to_f(k);
                        } else if (n != 0) {
                            c = static_cast<float>(1.0 / static_cast<double>(n));
                        }
                        *static_cast<Float16 *>(q) = Float16(acc * c);
                    } else if constexpr (E == Elem::b) {
                        *static_cast<std::uint8_t *>(q) =
                            static_cast<std::uint8_t>(requantized(sum, n, w, false, step));
                    } else {
                        *static_cast<std::uint16_t *>(q) =
                            static_cast<std::uint16_t>(requantized(sum, n, w, true, step));
                    }
                }
}

// Depth is rounded up to whole blocks of 32 channels, so 33 gives 2; widening before the addition
// prevents wrap-around. With one set, only the first block is processed.
u64 chunks(const kxn::crouton_desc *o, bool one) {
    return o->depth == 0 ? 0 : one ? 1 : (u64{o->depth} + 31) / 32;
}
// The row phase moves the window down and ph moves it up, so phase 0 with ph = 1 starts at row -1.
// The cast comes before the subtraction so that the result can be negative.
Win fixed(uint32_t w, uint32_t s, uint32_t ph, uint32_t pw, uint32_t row_phase) {
    return {w, w, s, s, i64(row_phase) - ph, -i64(pw)};
}
Win plain(uint32_t wh, uint32_t ww, uint32_t sh, uint32_t sw) {
    return {wh, ww, sh, sw, 0, 0};
}
// The global kernels write the output's first position only.
kxn::crouton_desc first_position(const kxn::crouton_desc *o) {
    // Works on a copy, leaving the caller's descriptor alone. An extent of zero stays zero, so an
    // empty output is not written.
    kxn::crouton_desc r = *o;
    r.width = std::min<uint32_t>(r.width, 1);
    r.height = std::min<uint32_t>(r.height, 1);
    return r;
}

} // namespace

namespace kxn::ref {

using kxn::crouton_desc;

#define KXN_AVGPOOL_REF_B(name, w, s, ph, pw, base)                                                                    \
    void name(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word, uint32_t scale_word,    \
              uint32_t row_phase) {                                                                                    \
        pool<Elem::b>(out_view, in_view, fixed(w, s, ph, pw, row_phase), {base, true, scale_word, offset_word},        \
                      Step::fixed8, chunks(out_view, false));                                                          \
    }
// The last argument matches the divisor avgpool_choose_quantized applied to the ratio: 4, 6 or 9.
// For base 6, a window cut to 3 rows by 2 columns counts 6 cells and uses the multiplier
// unchanged.
KXN_AVGPOOL_REF_B(avgpoolb3x3t_stride2_11, 3, 2, 1, 1, 4)
KXN_AVGPOOL_REF_B(avgpoolb3x3t_stride2_01, 3, 2, 0, 1, 6)
KXN_AVGPOOL_REF_B(avgpoolb5x5t_stride1_22, 5, 1, 2, 2, 9)
KXN_AVGPOOL_REF_B(avgpoolb5x5t_stride2_11, 5, 2, 1, 1, 9)
KXN_AVGPOOL_REF_B(avgpoolb5x5t_stride2_22, 5, 2, 2, 2, 9)
#undef KXN_AVGPOOL_REF_B

void avgpoolb3x3t_slice_stride1x1_11(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                                     uint32_t scale_word, uint32_t row_phase) {
    pool<Elem::b>(out_view, in_view, fixed(3, 1, 1, 1, row_phase), {4, true, scale_word, offset_word}, Step::fixed8,
                  chunks(out_view, true));
}
void avgpoolb3x3t_stride2x2_00(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                               uint32_t scale_word) {
    pool<Elem::b>(out_view, in_view, fixed(3, 2, 0, 0, 0), {4, true, scale_word, offset_word}, Step::fixed8,
                  chunks(out_view, false));
}
void avgpoolb2x2t_stride2_00(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                             uint32_t scale_word) {
    pool<Elem::b>(out_view, in_view, fixed(2, 2, 0, 0, 0), {4, true, scale_word, offset_word}, Step::fixed8,
                  chunks(out_view, false));
}
void blockAvgb(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word, uint32_t scale_word,
               uint32_t wh, uint32_t ww, uint32_t sh, uint32_t sw) {
    // Base 0 leaves the multiplier unscaled by the count, matching the choice's division of the
    // ratio by the full area. The 32-bit step is needed even for bytes, as a large area's sum
    // exceeds 16 bits.
    pool<Elem::b>(out_view, in_view, plain(wh, ww, sh, sw), {0, true, scale_word, offset_word}, Step::fixed16,
                  chunks(out_view, false));
}
void avgpoolb_NxMto1x1(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                       uint32_t scale_word, uint32_t wh, uint32_t ww, uint32_t) {
    const crouton_desc o = first_position(out_view);
    pool<Elem::b>(&o, in_view, plain(wh, ww, 1, 1), {0, true, scale_word, offset_word}, Step::global,
                  chunks(out_view, false));
}
void avgpoolh3x3t_slice_stride1x1_11(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                                     uint32_t scale_word, uint32_t row_phase) {
    pool<Elem::h>(out_view, in_view, fixed(3, 1, 1, 1, row_phase), {4, true, scale_word, offset_word}, Step::fixed16,
                  chunks(out_view, true));
}
void avgpoolh3x3t_stride2x2_00(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                               uint32_t scale_word) {
    // Unlike the other quantized kernels here, this one passes half as false, so the scaled
    // product is floored without rounding.
    pool<Elem::h>(out_view, in_view, fixed(3, 2, 0, 0, 0), {4, false, scale_word, offset_word}, Step::fixed16,
                  chunks(out_view, false));
}
void avgpoolh2x2t_stride2_00(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                             uint32_t scale_word) {
    pool<Elem::h>(out_view, in_view, fixed(2, 2, 0, 0, 0), {4, true, scale_word, offset_word}, Step::fixed16,
                  chunks(out_view, false));
}
void blockAvgh(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word, uint32_t scale_word,
               uint32_t wh, uint32_t ww, uint32_t sh, uint32_t sw) {
    pool<Elem::h>(out_view, in_view, plain(wh, ww, sh, sw), {0, true, scale_word, offset_word}, Step::fixed16,
                  chunks(out_view, false));
}
void avgpoolh_NxMto1x1(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t offset_word,
                       uint32_t scale_word, uint32_t wh, uint32_t ww, uint32_t) {
    const crouton_desc o = first_position(out_view);
    // The strides of 1 have no effect, because only output position (0, 0) is computed.
    pool<Elem::h>(&o, in_view, plain(wh, ww, 1, 1), {0, true, scale_word, offset_word}, Step::global,
                  chunks(out_view, false));
}

// The empty words are never read, as the fp16 branch of pool does not call requantized.
void avgpool_fp16_3x3_stride1_same(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t row_phase) {
    pool<Elem::e>(out_view, in_view, fixed(3, 1, 1, 1, row_phase), {}, Step::wf16, chunks(out_view, true));
}
void avgpool_fp16_3x3_stride2(const crouton_desc *out_view, const crouton_desc *in_view) {
    pool<Elem::e>(out_view, in_view, fixed(3, 2, 0, 0, 0), {}, Step::wf16, chunks(out_view, false));
}
void avgpool_fp16_global(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t wh, uint32_t ww) {
    const crouton_desc o = first_position(out_view);
    pool<Elem::e>(&o, in_view, plain(wh, ww, 1, 1), {}, Step::wf32, chunks(out_view, false));
}
void avgpool_fp16_2x2_stride2(const crouton_desc *out_view, const crouton_desc *in_view) {
    pool<Elem::e>(out_view, in_view, fixed(2, 2, 0, 0, 0), {}, Step::wf32, chunks(out_view, false));
}
void avgpool_fp16_1x1_stride2(const crouton_desc *out_view, const crouton_desc *in_view, uint32_t) {
    for (u64 db = 0; db < chunks(out_view, false); ++db)
        for (u64 y = 0; y < out_view->height; ++y)
            for (u64 x = 0; x < out_view->width; ++x)
                for (u64 ch = 0; ch < 32; ++ch) {
                    // Bits are copied without any conversion, so NaN patterns survive; a position
                    // whose source lies outside the input gets zero bits.
                    std::uint16_t v = 0;
                    if (2 * y < in_view->height && 2 * x < in_view->width)
                        v = *static_cast<const std::uint16_t *>(addr<Elem::e>(*in_view, 2 * y, 2 * x, ch, db));
                    *static_cast<std::uint16_t *>(const_cast<void *>(addr<Elem::e>(*out_view, y, x, ch, db))) = v;
                }
}
void avgpool_fp16_stride8(const void *, const crouton_desc *out_view, const crouton_desc *in_view, uint32_t wh,
                          uint32_t ww, uint32_t sh, uint32_t sw) {
    pool<Elem::e>(out_view, in_view, plain(wh, ww, sh, sw), {}, Step::wf32, chunks(out_view, false));
}
void avgpool_fp16_general(const void *, const crouton_desc *out_view, const crouton_desc *in_view, uint32_t wh,
                          uint32_t ww, uint32_t sh, uint32_t sw) {
    // Same computation as the stride-8 function: the strides come from the arguments in both, and
    // the leading pointer is not used.
    pool<Elem::e>(out_view, in_view, plain(wh, ww, sh, sw), {}, Step::wf32, chunks(out_view, false));
}

} // namespace kxn::ref
