// The cumulative-sum kernels as plain loops over lanes: the 32 channels of a block position form one lane
// vector, carried from column to column (width) or row to row (height) as the stored output values; batch
// scans stream a slice at a time. Built once per dispatch target.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "cumsum/cumsum.h"
#include "dispatch/dispatch.h"
#include "kxn/float16.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each extra target, so the path must keep
// naming this very file. Definitions that may exist only once belong under HWY_ONCE.
#define HWY_TARGET_INCLUDE "cumsum/cumsum.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

#if HWY_ONCE

namespace kxn {

// Splits ratio into m * 2^(k - 31), the form cumsum_term consumes. For 3.0 the exponent field is
// 128, so k = 2 and m = 3 * 2^29; a code 10 above the offset then gives (10 << 2) * m >> 31 = 30.
CumsumFixed cumsum_fixed(float ratio) {
    const std::int32_t k =
        ratio <= 1.0f ? 0 : static_cast<std::int32_t>((std::bit_cast<std::uint32_t>(ratio) >> 23) & 0xFFu) - 126;
    const float scaled = std::round(std::ldexp(ratio, 31 - k));
    // The float constant is really 2^31, the value a ratio of exactly 1.0 scales to, so that case
    // is held at the largest 31-bit multiplier. Zero, negative and NaN ratios fail the second test
    // and give 0.
    const std::uint32_t m = scaled >= 2147483647.0f ? 0x7FFFFFFFu : scaled > 0.0f ? std::uint32_t(scaled) : 0u;
    return {m, k};
}

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::cumsum::HWY_NAMESPACE {

namespace {

// Covers just the 1-byte and 4-byte elements the scans use; 16-bit blocks have a different width
// and would be addressed wrongly through it.
template <class E> constexpr unsigned kBlockWidth = sizeof(E) == 1 ? 8 : 2;
template <class E> constexpr unsigned offset_in_block(unsigned h, unsigned w) {
    return kxn::crouton_offset(sizeof(E), h, w, 0);
}
// Returns channel 0 of a position, from which callers step through up to 32 consecutive lanes.
// base is the batch's first table entry. For bytes, row 9 and column 10 select the block one block
// row and one block column further on.
template <class E> E *lanes_at(const kxn::CroutonView *v, std::uint64_t base, unsigned h, unsigned w, unsigned cb) {
    const std::uint64_t block =
        base + std::uint64_t(h / 8) * v->row_blocks + std::uint64_t(w / kBlockWidth<E>) * v->depth_blocks + cb;
    return static_cast<E *>(v->blocktab[block]) + offset_in_block<E>(h, w);
}

// One lane vector: the element's own value (no predecessor) or its input plus the predecessor's stored value.
template <class O, class I> struct Lanes {
    // Starts a running sum. The 8-bit form decodes and re-encodes because input and output may
    // have different quantizations, so the code cannot simply be copied.
    static void first(O *o, const I *x, unsigned n, const kxn::CumsumQuant &q) {
        for (unsigned c = 0; c < n; ++c) {
            if constexpr (sizeof(O) == 1)
                o[c] = kxn::cumsum_code_u8(kxn::cumsum_real(x[c], q.in_scale, q.in_offset), q);
            else if constexpr (sizeof(I) == 4)
                o[c] = x[c];
            else
                o[c] = kxn::cumsum_int32(kxn::cumsum_real(x[c], q.in_scale, q.in_offset));
        }
    }
    // Adds to what was stored, not to an exact total, so rounding and clamping carry forward. With
    // both offsets 0, in_scale 0.5 and out_scale 1, x = 3 and p = 2 total 3.5 and store 4. The
    // 32-bit sums are made in single precision, so 16777216 + 1 stays 16777216.
    static void next(O *o, const I *x, const O *p, unsigned n, const kxn::CumsumQuant &q) {
        for (unsigned c = 0; c < n; ++c) {
            if constexpr (sizeof(O) == 1)
                o[c] = kxn::cumsum_code_u8(kxn::cumsum_real(x[c], q.in_scale, q.in_offset) +
                                               kxn::cumsum_real(p[c], q.out_scale, q.out_offset),
                                           q);
            else if constexpr (sizeof(I) == 4)
                o[c] = kxn::cumsum_int32(static_cast<float>(x[c]) + static_cast<float>(p[c]));
            else
                o[c] = kxn::cumsum_int32(kxn::cumsum_real(x[c], q.in_scale, q.in_offset) + static_cast<float>(p[c]));
        }
    }
};

// Batches and depth blocks are independent of each other. Inside one, rows and columns must run
// upwards, because each step reads the output its predecessor has just stored. Sizes come from the
// input view alone, so the output view has to cover the same region.
template <class O, class I>
void scan(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
          std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
          const kxn::CumsumQuant &q) {
    const unsigned h = in->height, w = in->width, d = in->depth, DB = (d + 31) / 32;
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned cb = 0; cb < DB; ++cb) {
            // A depth of 40 gives 32 lanes and then 8, which leaves the padding channels of the
            // last block unwritten.
            const unsigned vd = std::min(32u, d - cb * 32);
            const std::uint64_t ib = b * in_batch_blocks, ob = b * out_batch_blocks;
            for (unsigned r = 0; r < h; ++r)
                for (unsigned x = 0; x < w; ++x) {
                    O *o = lanes_at<O>(out, ob, r, x, cb);
                    const I *i = lanes_at<const I>(in, ib, r, x, cb);
                    // The first position along the axis restarts the sum, and so does every
                    // position when axis is neither 1 nor 2.
                    if (axis == 2 && x > 0)
                        Lanes<O, I>::next(o, i, lanes_at<O>(out, ob, r, x - 1, cb), vd, q);
                    else if (axis == 1 && r > 0)
                        Lanes<O, I>::next(o, i, lanes_at<O>(out, ob, r - 1, x, cb), vd, q);
                    else
                        Lanes<O, I>::first(o, i, vd, q);
                }
        }
}

// Sums whole slices of a flat buffer, each element adding to the one at the same index a slice
// earlier.
template <class O>
void batch_slices(O *out, const std::uint8_t *in, std::uint32_t slices, std::size_t slice, std::uint32_t m,
                  std::int32_t k, std::int32_t in_offset, std::int32_t out_offset) {
    for (std::uint64_t s = 0; s < slices; ++s) {
        O *o = out + s * slice;
        const std::uint8_t *x = in + s * slice;
        const O *p = o - slice;
        for (std::size_t i = 0; i < slice; ++i) {
            // With in_offset = 10, k = 0 and m = 2^30 (a ratio of one half), code 15 gives (5 *
            // 2^30 + 2^30) >> 31 = 3, so 2.5 rounds up.
            const std::int32_t t = kxn::cumsum_term(x[i], in_offset, k, m);
            // The 8-bit output offset enters once, at slice 0. Stored values contain it from then
            // on, and adding it again would make the sum drift.
            const std::int32_t base = s == 0 ? (sizeof(O) == 1 ? out_offset : 0) : std::int32_t(p[i]);
            const std::int32_t v = kxn::cumsum_sat_add(base, t);
            // The clamped value is what the next slice builds on, so a sum held at 255 falls at
            // once when a negative term follows.
            if constexpr (sizeof(O) == 1)
                o[i] = static_cast<O>(std::clamp(v, 0, 255));
            else
                o[i] = v;
        }
    }
}

} // namespace

void vexa_cumsum_u8_tiles(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                          std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
                          const kxn::CumsumQuant *q) {
    scan<std::uint8_t, std::uint8_t>(out, in, batches, out_batch_blocks, in_batch_blocks, axis, *q);
}
// No field of q is used for integers on both sides, but the pointer is still dereferenced and must
// be valid.
void vexa_cumsum_i32_blocks(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                            std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
                            const kxn::CumsumQuant *q) {
    scan<std::int32_t, std::int32_t>(out, in, batches, out_batch_blocks, in_batch_blocks, axis, *q);
}
// Only the input scale and offset matter here, since the 32-bit running sum is added as a plain
// number.
void vexa_cumsum_u8_i32_tiles(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                              std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
                              const kxn::CumsumQuant *q) {
    scan<std::int32_t, std::uint8_t>(out, in, batches, out_batch_blocks, in_batch_blocks, axis, *q);
}
void vexa_cumsum_5d_batch_u8_slices(std::uint8_t *out, const std::uint8_t *in, std::uint32_t slices, std::size_t slice,
                                    std::uint32_t m, std::int32_t k, std::int32_t in_offset, std::int32_t out_offset) {
    batch_slices<std::uint8_t>(out, in, slices, slice, m, k, in_offset, out_offset);
}
void vexa_cumsum_5d_batch_u8_i32_slices(std::int32_t *out, const std::uint8_t *in, std::uint32_t slices,
                                        std::size_t slice, std::uint32_t m, std::int32_t k, std::int32_t in_offset) {
    batch_slices<std::int32_t>(out, in, slices, slice, m, k, in_offset, 0);
}

// Both buffers hold batches * height slices back to back, and the sum restarts at the first row of
// every batch.
void vexa_cumsum_f16_height(std::uint16_t *out, const std::uint16_t *in, std::uint32_t batches, std::uint32_t height,
                            std::size_t slice) {
    for (std::uint64_t b = 0; b < batches; ++b)
        for (std::uint64_t j = 0; j < height; ++j) {
            std::uint16_t *o = out + (b * height + j) * slice;
            const std::uint16_t *x = in + (b * height + j) * slice;
            if (j == 0) {
                // Copying the bits keeps the first row exact, with no conversion on the way.
                std::copy(x, x + slice, o);
                continue;
            }
            // A stretch at a time through the engine's array conversions, which vectorise.
            const std::uint16_t *p = o - slice;
            constexpr std::size_t kStretch = 256;
            float a[kStretch], t[kStretch];
            for (std::size_t i = 0; i < slice; i += kStretch) {
                // Trims the last stretch to fit the buffers' fixed size: a slice of 600 runs as
                // 256, 256 and 88.
                const std::size_t n = std::min(kStretch, slice - i);
                // Reads the previous row as stored, so each row's sum is rounded to half precision
                // before the next one builds on it. Keeping the total in float across rows would
                // change the results.
                kxn::convert_fp16_to_float(a, reinterpret_cast<const Float16 *>(p + i), n);
                kxn::convert_fp16_to_float(t, reinterpret_cast<const Float16 *>(x + i), n);
                for (std::size_t k = 0; k < n; ++k)
                    a[k] += t[k];
                kxn::convert_float_to_fp16(reinterpret_cast<Float16 *>(o + i), a, n);
            }
        }
}

} // namespace kxn::cumsum::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
