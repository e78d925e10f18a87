#ifndef KXN_OPS_ELTWISE_FP16_SCALE_OFFSET_H
#define KXN_OPS_ELTWISE_FP16_SCALE_OFFSET_H

// The conversions between float32 and fp16 that apply scalar or per-channel factors and addends around
// half-precision convolutions: flat fp16 to flat float32 through x s, (x + c) s (the sum rounded to half
// first), x s + c and (x s + c) m; a per-channel float vector times a scalar into the first vector of each
// block of a 1x1x1xd crouton; a float tensor plus a per-channel vector into a crouton; and the
// convolution-input fold, x s + c into flat fp16 with the positions outside the convolution's input plane
// filled with a given halfword. Halves convert as the fp16 binary family rules (round to nearest even,
// subnormal results rounded); the element loops are the kernels of asm/scale_f16/.
//
// Each checks once what its walk needs before writing: outputs that hold what is written, per-channel
// vectors that hold their channels, crouton outputs whose valid region starts at their storage's origin;
// a case that fails is logged and answers 255 with nothing written.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "common/f16_convert.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "scale_f16/scale_f16.h"
#include "vmem/vmem.h"

namespace kxn::fp16conv {

template <typename T> using CT = ConcreteTensor<T>;
inline constexpr int kRefused = 255;
using half::convert::widen;

template <typename T> std::uint16_t half_scalar(const T &t) {
    return *static_cast<const std::uint16_t *>(const_cast<T &>(t).raw_data());
}
template <typename T> float float_scalar(const T &t) {
    return *static_cast<const float *>(const_cast<T &>(t).raw_data());
}
template <typename T> bool holds_scalar(const T &t) {
    return t.total_storage_elements() >= 1;
}

// Flat fp16 x into float32 out by the kernel call k(out, x, n) over x's whole storage, once out holds as many
// and every scalar operand one value.
template <typename O, typename X, typename K>
int to_float(CT<O> &out, const CT<X> &x, bool scalars, const char *file, K k) {
    const std::size_t n = x.total_storage_elements();
    if (!scalars || out.total_storage_elements() < n) {
        nyradsp_log(0, "%s:60::ERROR:fp16 to float output of %u elements below the input's %zu, or a scalar missing\n",
                    file, out.total_storage_elements(), n);
        return kRefused;
    }
    const auto *src = static_cast<const std::uint16_t *>(const_cast<CT<X> &>(x).raw_data());
    auto *dst = static_cast<float *>(out.raw_data());
    k(dst, src, n);
    return 0;
}

template <typename O, typename X, typename S>
int fp16_flat_output_scalar_fm(CT<O> &out, const CT<X> &x, const CT<S> &s) {
    const bool ok = holds_scalar(s);
    const float sv = ok ? widen(half_scalar(s)) : 0.0f;
    return to_float(out, x, ok, "fp16_mul",
                    [sv](float *o, const std::uint16_t *i, std::size_t n) { f16scale::widen_scale_f16(o, i, n, sv); });
}
template <typename O, typename X, typename S>
int fp16_flat_output_scalar_fma(CT<O> &out, const CT<X> &x, const CT<S> &s, const CT<S> &c) {
    const bool ok = holds_scalar(s) && holds_scalar(c);
    const float sv = ok ? widen(half_scalar(s)) : 0.0f, cv = ok ? widen(half_scalar(c)) : 0.0f;
    return to_float(out, x, ok, "fp16_add", [sv, cv](float *o, const std::uint16_t *i, std::size_t n) {
        f16scale::widen_add_half_scale_f16(o, i, n, cv, sv);
    });
}
template <typename O, typename X, typename S, typename F>
int fp16_flat_output_scalar_fam(CT<O> &out, const CT<X> &x, const CT<S> &s, const CT<F> &c) {
    const bool ok = holds_scalar(s) && holds_scalar(c);
    const float sv = ok ? widen(half_scalar(s)) : 0.0f, cv = ok ? float_scalar(c) : 0.0f;
    return to_float(out, x, ok, "fp16_add", [sv, cv](float *o, const std::uint16_t *i, std::size_t n) {
        f16scale::widen_scale_add_f16(o, i, n, sv, cv);
    });
}
template <typename O, typename X, typename S, typename F>
int fp16_flat_output_scalar_fmam(CT<O> &out, const CT<X> &x, const CT<S> &s, const CT<F> &c, const CT<F> &m) {
    const bool ok = holds_scalar(s) && holds_scalar(c) && holds_scalar(m);
    const float sv = ok ? widen(half_scalar(s)) : 0.0f, cv = ok ? float_scalar(c) : 0.0f,
                mv = ok ? float_scalar(m) : 0.0f;
    return to_float(out, x, ok, "fp16_add", [sv, cv, mv](float *o, const std::uint16_t *i, std::size_t n) {
        f16scale::widen_scale_add_scale_f16(o, i, n, sv, cv, mv);
    });
}

template <typename T> bool origin_at_zero(const T &t) {
    const auto *p = t.shape_ptr->pad_offsets;
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}
// The 64-half vector holding row h, columns w and w + 1 (w even) and channels c0 .. c0 + 31 of a crouton
// whose valid region starts at its origin.
template <typename T> std::uint16_t *pair_vector(T &t, unsigned n, unsigned h, unsigned w, unsigned c0) {
    const unsigned *p = t.shape_ptr->padded_dims;
    const std::size_t block = ((std::size_t(n) * (p[1] / 8) + h / 8) * (p[2] / 4) + w / 4) * (p[3] / 32) + c0 / 32;
    return static_cast<std::uint16_t *>(t.blocktab_ptr()[block]) + kxn::crouton_run_offset(2, h, w);
}

// v s per channel into the first vector of block k (column 0; column 1 +0), the channels past d taken as 0.
template <typename O, typename V, typename S>
int fp16_flat_1x1x1xd_input_scalar_fm(CT<O> &out, const CT<V> &v, const CT<S> &s) {
    const unsigned d = v.rank() == 4 ? v.dim(3) : 0;
    const unsigned groups = (d + 31) / 32;
    if (!origin_at_zero(out) || out.blocktab_len() < groups || v.total_storage_elements() < d || !holds_scalar(s)) {
        nyradsp_log(0, "%s:120::ERROR:per-channel input of %u channels does not fit the output\n", "fp16_mul", d);
        return kRefused;
    }
    const float sv = float_scalar(s);
    const auto *src = static_cast<const float *>(const_cast<CT<V> &>(v).raw_data());
    for (unsigned k = 0; k < d / 32; ++k)
        f16scale::narrow_scale_column_f16(static_cast<std::uint16_t *>(out.blocktab_ptr()[k]), src + 32 * k, 32, sv);
    if (d % 32) {
        // The partial group with the channels past d taken as 0.
        float last[32] = {};
        std::memcpy(last, src + (d & ~31u), (d % 32) * sizeof(float));
        f16scale::narrow_scale_column_f16(static_cast<std::uint16_t *>(out.blocktab_ptr()[d / 32]), last, 32, sv);
    }
    return 0;
}

// out(n, h, w, c) = half(x(n, h, w, c) + v(c)) by column pairs; an odd last column's partner and the
// channels past d in the last group are +0.
template <typename O, typename X> int fp16_dual_input_1x1x1xd_add(CT<O> &out, const CT<X> &x, const CT<X> &v) {
    if (x.rank() != 4 || out.rank() != 4) return kRefused;
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2), d = x.dim(3);
    bool fits = origin_at_zero(out) && v.total_storage_elements() >= d;
    for (unsigned i = 0; fits && i < 4; ++i)
        fits = out.dim(i) >= x.dim(i);
    if (!fits) {
        nyradsp_log(0, "%s:150::ERROR:dual input %ux%ux%ux%u does not fit the output or its vector\n", "fp16_add", B, H,
                    W, d);
        return kRefused;
    }
    if (d == 0) return 0;
    const auto *px = static_cast<const float *>(const_cast<CT<X> &>(x).raw_data());
    const auto *pv = static_cast<const float *>(const_cast<CT<X> &>(v).raw_data());
    const auto at = [&](unsigned n, unsigned h, unsigned w, unsigned c) {
        return px + ((std::size_t(n) * H + h) * W + w) * d + c;
    };
    for (unsigned c0 = 0; c0 < d; c0 += 32) {
        const unsigned k = std::min(32u, d - c0);
        for (unsigned n = 0; n < B; ++n)
            for (unsigned h = 0; h < H; ++h)
                for (unsigned w = 0; w < W; w += 2) {
                    std::uint16_t *dst = pair_vector(out, n, h, w, c0);
                    f16scale::narrow_add_pair_f16(dst, at(n, h, w, c0), w + 1 < W ? at(n, h, w + 1, c0) : nullptr,
                                                  pv + c0, k);
                    // Both columns of the channels past d +0.
                    std::fill(dst + 2 * k, dst + 64, std::uint16_t(0));
                }
    }
    return 0;
}

// The fill halfword: a tensor's element read as float and truncated toward zero (NaN as 0, beyond the
// 32-bit range saturated), or an Int32's first element; its low 16 bits.
inline std::uint16_t fill_halfword(const Tensor &t) {
    const float f = kxn::ops::scalar_at_origin(t);
    const double v = std::isnan(f) ? 0.0 : std::trunc(double(f));
    const std::int64_t i = v >= 2147483647.0 ? 2147483647 : (v <= -2147483648.0 ? -2147483648LL : std::int64_t(v));
    return static_cast<std::uint16_t>(std::uint32_t(i) & 0xFFFFu);
}
inline std::uint16_t fill_halfword(const CT<Tdefs::Int32> &t) {
    return static_cast<std::uint16_t>(*static_cast<const std::int32_t *>(const_cast<CT<Tdefs::Int32> &>(t).raw_data()));
}

// x s + c into the flat fp16 output, then the border of the output window outside the input plane
// (P: window offset, Q: plane offset, R: plane rows, columns, channels) filled with the fill halfword.
template <typename O, typename X, typename S, typename Fill>
int fp16_flat_input_scalar_fma(CT<O> &out, const CT<X> &x, const CT<S> &s, const CT<S> &c, const TensorShape<4> &P,
                               const TensorShape<4> &Q, const TensorShape<4> &R, const Fill &fill) {
    const std::size_t n = x.total_storage_elements();
    if (out.rank() != 4 || out.total_storage_elements() < n || !holds_scalar(s) || !holds_scalar(c) ||
        fill.total_storage_elements() == 0) {
        nyradsp_log(0, "%s:200::ERROR:fold output of %u elements below the input's %zu, or a scalar missing\n",
                    "fp16_add", out.total_storage_elements(), n);
        return kRefused;
    }
    const std::uint16_t fv = fill_halfword(fill);
    const float sv = float_scalar(s), cv = float_scalar(c);
    const auto *src = static_cast<const float *>(const_cast<CT<X> &>(x).raw_data());
    auto *dst = static_cast<std::uint16_t *>(out.raw_data());
    f16scale::narrow_scale_add_f16(dst, src, n, sv, cv);
    const long B = out.dim(0), H = out.dim(1), W = out.dim(2), D = out.dim(3);
    const long p0 = P.dim(0), p1 = P.dim(1), q0 = Q.dim(0), q1 = Q.dim(1), r0 = R.dim(0), r1 = R.dim(1);
    // Channels per column of the side fills: at most the row's depth, so that no fill leaves its row.
    const long r2 = std::min<long>(R.dim(2), D);
    const long top = std::min(std::max(p0 - q0, 0L), H);
    const long rows_in = std::clamp(std::min(q0 - p0 + H, r0) - std::max(q0 - p0, 0L), 0L, H - top);
    const long bottom = top + rows_in;
    const long left = std::min(std::max(p1 - q1, 0L), W);
    const long cols_in = std::clamp(std::min(q1 - p1 + W, r1) - std::max(q1 - p1, 0L), 0L, W - left);
    const long right = left + cols_in;
    const long row = W * D;
    for (long b = 0; b < B; ++b) {
        std::uint16_t *base = dst + b * H * row;
        if (top > 0) vmemset_2d_h(base, fv, std::int32_t(top * row), std::int32_t(top * row), 1, 2);
        if (H > bottom)
            vmemset_2d_h(base + bottom * row, fv, std::int32_t((H - bottom) * row), std::int32_t((H - bottom) * row), 1,
                         2);
        if (left > 0 && rows_in > 0)
            vmemset_2d_h(base + top * row, fv, std::int32_t(row), std::int32_t(left * r2), std::int32_t(rows_in), 2);
        if (W > right && rows_in > 0)
            vmemset_2d_h(base + top * row + right * D, fv, std::int32_t(row), std::int32_t((W - right) * r2),
                         std::int32_t(rows_in), 2);
    }
    return 0;
}

} // namespace kxn::fp16conv

#endif
