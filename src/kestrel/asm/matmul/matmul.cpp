// The quantized matrix product's row and rescale kernels as plain loops. The row kernel keeps 32 wrapping
// unsigned sums per block and folds the weight zero point into their start (one multiply by the row's code
// sum per row); the rescales take each word's 64-bit product in its own lane, branch-free, so that the loops
// vectorise.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "matmul/matmul.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "matmul/matmul.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Shared by every target's loops and built with the first: plain helpers, inlined where used.
#ifndef KXN_MATMUL_MATMUL_CPP_SHARED_
#define KXN_MATMUL_MATMUL_CPP_SHARED_

namespace kxn {

namespace {

// The shift within 32 bits: a shift of 32 or more leaves no bit of x.
struct Shifted {
    std::uint32_t shift;
    std::uint32_t keep;
    explicit Shifted(std::uint32_t s) : shift(s >= 32 ? 0 : s), keep(s >= 32 ? 0u : ~0u) {}
    std::int32_t operator()(std::int32_t x) const {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(x) << shift) & keep);
    }
};

// ((xs q + 2^30) >> 31) for q other than -2^31: |xs q| < 2^62, so the result fits 32 bits and is the low
// word of the logical shift (no 64-bit arithmetic shift or clamp, which the vector units lack).
inline std::int32_t rescaled(std::int32_t xs, std::int32_t q) {
    const auto p = static_cast<std::uint64_t>(std::int64_t{xs} * q) + (std::uint64_t{1} << 30);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p >> 31));
}
// The same with q = -2^31 allowed: only xs = q = -2^31 leaves 32 bits, and saturates.
inline std::int32_t rescaled_any(std::int32_t xs, std::int32_t q) {
    if (xs == INT32_MIN && q == INT32_MIN) return INT32_MAX;
    return rescaled(xs, q);
}

// clamp(sat32(y + offset), 0, 255) in 32-bit lanes: y is first bounded so that y + offset cannot leave
// 32 bits (the bounds -offset and 255 - offset, each within 32 bits), then the sum is clamped.
struct U8Code {
    std::int32_t lo, hi, offset;
    explicit U8Code(std::int32_t off)
        : lo(static_cast<std::int32_t>(std::clamp<std::int64_t>(-std::int64_t{off}, INT32_MIN, INT32_MAX))),
          hi(static_cast<std::int32_t>(std::clamp<std::int64_t>(255 - std::int64_t{off}, INT32_MIN, INT32_MAX))),
          offset(off) {}
    std::uint8_t operator()(std::int32_t y) const {
        const std::int32_t t = std::min(std::max(y, lo), hi);
        return static_cast<std::uint8_t>(std::min(std::max(t + offset, 0), 255));
    }
};

inline std::int16_t i16_code(std::int32_t y) {
    return static_cast<std::int16_t>(std::min(std::max(y, -32768), 32767));
}

} // namespace

} // namespace kxn

#endif // KXN_MATMUL_MATMUL_CPP_SHARED_

#if HWY_ONCE

namespace kxn {

namespace matmul_loops {

namespace {
void one_row(std::int32_t *out, const std::uint8_t *a, const std::uint8_t *w, const std::int32_t *ws, std::uint32_t nb,
             std::uint32_t k, std::int32_t w_offset, std::int32_t c0) {
    const kxn::U8RowPrep prep(a, k, w_offset, c0);
    const std::uint32_t start = prep.start, full = prep.full, groups = prep.groups;
    const std::uint8_t *last = prep.last;
    for (std::uint32_t blk = 0; blk < nb; ++blk, out += 32, ws += 32) {
        std::uint32_t acc[32];
        for (unsigned j = 0; j < 32; ++j)
            acc[j] = static_cast<std::uint32_t>(ws[j]) + start;
        const std::uint8_t *wb = w + std::size_t{blk} * groups * 128;
        for (std::uint32_t g = 0; g < groups; ++g, wb += 128) {
            const std::uint8_t *ag = g < full ? a + 4 * g : last;
            const std::uint32_t a0 = ag[0], a1 = ag[1], a2 = ag[2], a3 = ag[3];
            for (unsigned j = 0; j < 32; ++j)
                acc[j] += a0 * wb[4 * j] + a1 * wb[4 * j + 1] + a2 * wb[4 * j + 2] + a3 * wb[4 * j + 3];
        }
        std::memcpy(out, acc, sizeof acc);
    }
}
} // namespace

void matmul_qu8xqu8_32_row(std::int32_t *out, const std::uint8_t *a, const std::uint8_t *w, const std::int32_t *ws,
                           std::uint32_t nb, std::uint32_t k, std::int32_t w_offset, std::int32_t c0, std::uint32_t m,
                           std::size_t a_stride, std::size_t out_stride) {
    for (std::uint32_t r = 0; r < m; ++r)
        one_row(out + r * out_stride, a + r * a_stride, w, ws, nb, k, w_offset, c0);
}

} // namespace matmul_loops

namespace {

// The panels are made once per constant operand: plain loops, the stores of one panel row side by side.
template <bool Transposed>
void pack_panels(float *panels, const float *b, std::size_t ldb, std::size_t n, std::size_t k) {
    constexpr std::size_t P = kMatmulF32Panel;
    for (std::size_t p0 = 0; p0 < n; p0 += P) {
        float *dst = panels + p0 * k;
        const std::size_t cols = std::min(P, n - p0);
        for (std::size_t i = 0; i < k; ++i) {
            for (std::size_t j = 0; j < cols; ++j)
                dst[i * P + j] = Transposed ? b[(p0 + j) * ldb + i] : b[i * ldb + p0 + j];
            std::fill(dst + i * P + cols, dst + (i + 1) * P, 0.0f);
        }
    }
}

} // namespace

void matmul_f32_pack_nt(float *panels, const float *b, std::size_t ldb, std::size_t n, std::size_t k) {
    pack_panels<true>(panels, b, ldb, n, k);
}

void matmul_f32_pack_nn(float *panels, const float *b, std::size_t ldb, std::size_t n, std::size_t k) {
    pack_panels<false>(panels, b, ldb, n, k);
}

namespace matmul_loops {
void matmul_rescale_i32_to_u8(std::uint8_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                              std::uint32_t shift, std::int32_t offset) {
    const Shifted sh(shift);
    const U8Code code(offset);
    if (q == INT32_MIN) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = code(rescaled_any(sh(in[i]), q));
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = code(rescaled(sh(in[i]), q));
}
} // namespace matmul_loops

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::matmul::HWY_NAMESPACE {

void matmul_rescale_i32_to_i16(std::int16_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                               std::uint32_t shift) {
    const Shifted sh(shift);
    if (q == INT32_MIN) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = i16_code(rescaled_any(sh(in[i]), q));
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = i16_code(rescaled(sh(in[i]), q));
}

void matmul_rescale_i32_to_u16(std::uint16_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                               std::uint32_t shift) {
    const Shifted sh(shift);
    if (q == INT32_MIN) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint16_t>(i16_code(rescaled_any(sh(in[i]), q)) + 32768);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(i16_code(rescaled(sh(in[i]), q)) + 32768);
}

void matmul_rescale_i32_to_u8_per_channel(std::uint8_t *out, const std::int32_t *in, std::size_t rows,
                                          std::uint32_t channels, const std::int32_t *q, std::uint32_t shift,
                                          std::int32_t offset) {
    const Shifted sh(shift);
    const U8Code code(offset);
    const bool any = std::find(q, q + channels, INT32_MIN) != q + channels;
    for (std::size_t r = 0; r < rows; ++r, in += channels, out += channels) {
        if (any) {
            for (std::uint32_t c = 0; c < channels; ++c)
                out[c] = code(rescaled_any(sh(in[c]), q[c]));
        } else {
            for (std::uint32_t c = 0; c < channels; ++c)
                out[c] = code(rescaled(sh(in[c]), q[c]));
        }
    }
}

} // namespace kxn::matmul::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
