// Depthwise convolution on the vector unit and the preparation of its constants: the packed 10-bit taps
// (rearrange_weights, which also makes "xdB" restorable), the accumulator bias (convert_bias), the
// bias-scale blocks (bias_scale_shuff), full-convolution weights for depthwise layers that run as
// convolutions (conv_weights), the crouton to 2x2-crouton conversion and the layers themselves.
//
// A layer runs the kernel its filter, stride and input phase name when the operands are laid out as the
// kernel walks them; otherwise the scalar fallback, which computes the kernels' integers element by element
// and says so in the log. A kernel only runs at its own stride: a layer whose stride differs takes the
// fallback (or, for 3 x 3 at stride 1, the stride-1 kernel).
//
// In a graph that runs in an environment with vector workers, the 8-bit 3 x 3 kernels are called once per
// unit of the output (a block row by a run of block columns by a channel group) instead of once per batch,
// the units dealt in runs over the workers; the bytes written are the one call's.
//
// The operands' shapes come from the graph. Where they would make a kernel or the fallback read or write
// past a tensor (weights or bias-scale blocks short of the channels, an output smaller than the computed
// one), the operator logs an error and answers failure instead.

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include "dwconv/dwconv.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"
#include "kxn/tensor_registry.h"
#include "prep_spread.h"
#include "twin_op.h"

namespace kxn::dwconv {

template <typename T> using CT = ConcreteTensor<T>;
using Weights = CT<Tdefs::dwUWeights>;
using I32 = CT<Tdefs::Int32>;
using Q32 = CT<Tdefs::QuantInt32>;
using F32 = CT<Tdefs::PlainFloat>;
using U8C = CT<Tdefs::QUint8Crouton_TCM>;
using U16C = CT<Tdefs::QUint16Crouton_TCM>;
using U8C2 = CT<Tdefs::QUint8Crouton2x2_TCM>;

constexpr const char *kFile = "dwconv_opt.cpp";

// Element 0 of a flag or count operand, truncated toward zero.
inline long scalar_int(const Tensor &t) {
    const float v = ops::scalar_at_origin(t);
    return std::isfinite(v) ? static_cast<long>(std::clamp(v, -2147483648.0f, 2147483520.0f)) : 0;
}

// Dim k of a tensor, 1 past its rank (a stride tensor of lower rank than the strides read from it).
inline unsigned dim_or_1(const Tensor &t, unsigned k) {
    return k < t.rank() ? t.dim(k) : 1u;
}

// Elements of a flat operand in storage.
template <typename T> std::uint64_t elements(const T &t) {
    return t.total_storage_elements();
}

// Groups of 4 columns a row of a filter fw wide takes.
constexpr unsigned groups_for(unsigned fw) {
    return fw / 2 < 1 ? 1 : fw / 2;
}

// ---------------------------------------------------------------------------------------------------------
// Weight rearrangement

// Rows get max(FW / 2, 1) groups whatever the filter's height: a taller filter's further groups would hold
// only zero taps, and writing them would run past rows the output may not have.
int dwconv_weights_rearrange(Weights &out, const CT<Tdefs::QuantUint8> &filter, const Tensor &flag) {
    const bool reversed = scalar_int(flag) != 0;
    std::memset(out.raw_data(), 0, out.total_storage_bytes());
    const unsigned fh = filter.dim(0), fw = filter.dim(1), ch = filter.dim(2), groups = groups_for(fw);
    if (fh == 0 || fw == 0 || ch == 0 || filter.dim(3) == 0) return 0;
    if (out.dim(0) < fh || out.dim(1) < 4 * groups || out.dim(2) < ch || out.dim(3) < 1) {
        NN_LOG_ERROR("%s:92:ERROR:rearrange_weights: %ux%ux%u filter does not fit weights %ux%ux%ux%u\n", kFile, fh, fw,
                     ch, out.dim(0), out.dim(1), out.dim(2), out.dim(3));
        return kStatusFailed;
    }
    const int offset = filter.interface_offset();
    for (unsigned h = 0; h < fh; ++h)
        for (unsigned c = 0; c < ch; ++c)
            for (unsigned g = 0; g < groups; ++g) {
                unsigned hi = 0;
                for (unsigned k = 0; k < 3; ++k) {
                    const unsigned j = 2 * g + k, p = reversed ? 2 - k : k;
                    std::uint8_t low = 0;
                    if (!(g >= 1 && k == 0) && j < fw) {
                        const long at[4] = {long(h), long(j), long(c), 0};
                        const auto t = static_cast<std::uint16_t>(int(*filter.element_ptr(4, at)) - offset);
                        low = static_cast<std::uint8_t>(t);
                        hi |= ((t >> 8) & 3u) << (2 * p);
                    }
                    const long o[4] = {long(h), long(4 * g + p), long(c), 0};
                    *out.element_ptr(4, o) = low;
                }
                const long o[4] = {long(h), long(4 * g + 3), long(c), 0};
                *out.element_ptr(4, o) = static_cast<std::uint8_t>(hi);
            }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Bias and scale

// A float quotient or product as a 32-bit integer, saturating (NaN gives 0).
inline std::int64_t to_i64_sat(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -9.2e18, 9.2e18));
}

template <typename W>
int dwconv_bias_convert(Q32 &out, const Tensor &bias, const W &weights, const F32 &scales, const Tensor &zero,
                        const Tensor &term) {
    const bool ranked = bias.rank() == 4;
    const unsigned ch = ranked ? bias.dim(3) : 1;
    if (ranked && ch == 0) return 0;
    const std::uint64_t padded = (std::uint64_t{ch} + 31) / 32 * 32;
    const unsigned fh = weights.dim(0), fw = weights.dim(1);
    if (elements(out) < padded || weights.dim(2) < ch || weights.dim(3) < 1 || elements(scales) < ch) {
        NN_LOG_ERROR("%s:130:ERROR:convert_bias: %u channels, weights depth %u, %llu scales, %llu outputs\n", kFile, ch,
                     weights.dim(2), static_cast<unsigned long long>(elements(scales)),
                     static_cast<unsigned long long>(elements(out)));
        return kStatusFailed;
    }
    auto *dst = static_cast<std::int32_t *>(out.raw_data());
    const auto *sc = static_cast<const float *>(const_cast<F32 &>(scales).raw_data());
    const std::int64_t z = scalar_int(zero);
    const float t = ops::scalar_at_origin(term);
    const int w_off = weights.interface_offset();
    for (unsigned c = 0; c < ch; ++c) {
        const ops::Coords at{0, 0, 0, long(c)};
        const float b = ops::read_real(bias, 4, at.data());
        std::int64_t q =
            to_i64_sat(std::nearbyint(std::fma(b, out.interface_scale_recip(), float(out.interface_offset()))));
        std::int64_t s = 0;
        for (unsigned fy = 0; fy < fh; ++fy)
            for (unsigned fx = 0; fx < fw; ++fx) {
                const long k[4] = {long(fy), long(fx), long(c), 0};
                s += static_cast<std::int64_t>(*weights.element_ptr(4, k)) - w_off;
            }
        q -= z * s;
        const float ratio = t / sc[c];
        q += to_i64_sat(std::trunc(double(ratio) + (ratio < 0 ? -0.5 : 0.5)));
        dst[c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(q)));
    }
    for (std::uint64_t c = ch; c < padded; ++c)
        dst[c] = out.interface_offset();
    return 0;
}

// The scale word of s with base shift b: a 14-bit mantissa rounded half up (bits 9..22 of the float's bits
// plus 256) as a Q15 fraction in the high half, the left shift b + (e - 126) in the low half.
inline std::uint32_t dwconv_scale_word(float s, std::uint32_t b) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(s) + 256u;
    const int e = static_cast<int>((u >> 23) & 0xFFu);
    const std::int64_t l = std::int64_t{b} + (e - 126);
    return 0x40000000u | (((u >> 9) & 0x3FFFu) << 16) | static_cast<std::uint32_t>(l);
}

int dwconv_scale_bias_shuff(I32 &out, const F32 &scale, const I32 &base, const Q32 &bias) {
    const unsigned n = bias.rank() == 4 ? bias.dim(3) : 0;
    const std::uint64_t words = (std::uint64_t{n} + 31) / 32 * 64;
    if (elements(out) < words || elements(scale) < n || elements(bias) < n || elements(base) < 1) {
        NN_LOG_ERROR("%s:168:ERROR:bias_scale_shuff: %u channels, %llu scales, %llu output words\n", kFile, n,
                     static_cast<unsigned long long>(elements(scale)), static_cast<unsigned long long>(elements(out)));
        return kStatusFailed;
    }
    const float bf = static_cast<float>(*static_cast<const std::int32_t *>(const_cast<I32 &>(base).raw_data()));
    const std::uint32_t b = bf > 0 ? static_cast<std::uint32_t>(bf) : 0u;
    auto *dst = static_cast<std::int32_t *>(out.raw_data());
    const auto *s = static_cast<const float *>(const_cast<F32 &>(scale).raw_data());
    const auto *q = static_cast<const std::int32_t *>(const_cast<Q32 &>(bias).raw_data());
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t at = 64 * std::size_t{i / 32} + i % 32;
        dst[at] = static_cast<std::int32_t>(dwconv_scale_word(s[i], b));
        dst[at + 32] = q[i];
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Full-convolution weights

int dwconv_weights_to_convweights(Tensor &out, const Tensor &in) {
    const unsigned h = dim_or_1(in, 0), w = dim_or_1(in, 1), c = dim_or_1(in, 2), i = std::min(c, 32u);
    const unsigned dims[4] = {h, w, i, c};
    if (out.rank() != 4 || out.max_dim(0) < h || out.max_dim(1) < w || out.max_dim(2) < i || out.max_dim(3) < c) {
        NN_LOG_ERROR("%s:196:ERROR:conv_weights: output cannot hold %ux%ux%ux%u\n", kFile, h, w, i, c);
        return kStatusFailed;
    }
    out.set_dims(dims);
    out.set_valid_dims(dims);
    if (h == 0) return 0;
    for (long y = 0; y < long(h); ++y)
        for (long x = 0; x < long(w); ++x)
            for (long r = 0; r < long(i); ++r)
                for (long o = 0; o < long(c); ++o) {
                    const ops::Coords src{y, x, o, 0}, dst{y, x, r, o};
                    const float v = o % 32 == r ? ops::read_real(in, 4, src.data()) : 0.0f;
                    ops::write_real(out, 4, dst.data(), v);
                }
    return 0;
}

// The flat forms take the output's dims as the graph gives them, which must be (H, W, min(C, 32), C) of
// the input.
template <typename T> bool full_dims_fit(const T &out, const T &in) {
    const unsigned c = in.dim(2);
    const bool fit = out.dim(0) == in.dim(0) && out.dim(1) == in.dim(1) && out.dim(2) == std::min(c, 32u) &&
                     out.dim(3) == c && in.dim(3) >= 1;
    if (!fit)
        NN_LOG_ERROR("%s:221:ERROR:conv_weights: output %ux%ux%ux%u for input %ux%ux%ux%u\n", kFile, out.dim(0),
                     out.dim(1), out.dim(2), out.dim(3), in.dim(0), in.dim(1), in.dim(2), in.dim(3));
    return fit;
}

template <typename T> int dwconv_weights_to_convweights_flat8_opt(T &out, const T &in) {
    if (!full_dims_fit(out, in)) return kStatusFailed;
    const unsigned h = in.dim(0), w = in.dim(1), c = in.dim(2), rows = out.dim(2);
    const auto fill = static_cast<std::uint8_t>(in.interface_offset());
    auto *dst = static_cast<std::uint8_t *>(out.raw_data());
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const long at[4] = {long(y), long(x), 0, 0};
            const std::uint8_t *src = in.element_ptr(4, at);
            const std::size_t step = in.dim(3);
            for (unsigned r = 0; r < rows; ++r, dst += c)
                for (unsigned o = 0; o < c; ++o)
                    dst[o] = (o & 31u) == r ? src[o * step] : fill;
        }
    return 0;
}

template <typename T> int dwconv_weights_to_convweights_flat16_opt(T &out, const T &in) {
    if (!full_dims_fit(out, in)) return kStatusFailed;
    if (in.dim(3) != 1) {
        NN_LOG_ERROR("%s:246:ERROR:conv_weights: 16-bit depthwise weights with multiplier %u\n", kFile, in.dim(3));
        return kStatusFailed;
    }
    std::uint16_t fill = 0;
    if constexpr (T::quantized) fill = static_cast<std::uint16_t>(in.interface_offset());
    weights_dw2full_16(static_cast<std::uint16_t *>(out.raw_data()),
                       static_cast<const std::uint16_t *>(const_cast<T &>(in).raw_data()), in.dim(0), in.dim(1),
                       out.dim(2), out.dim(3), fill);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// The layers

template <typename T> struct Traits;
template <> struct Traits<U8C> {
    static constexpr unsigned bw = 8, top = 255;
    static constexpr const char *name = "QUint8Crouton_TCM";
    static std::uint32_t phase(unsigned ph, unsigned pw) { return dwconv_phase_u8(ph, pw); }
};
template <> struct Traits<U8C2> {
    static constexpr unsigned bw = 8, top = 255;
    static constexpr const char *name = "QUint8Crouton2x2_TCM";
    static std::uint32_t phase(unsigned ph, unsigned pw) { return dwconv_phase_u8(ph, pw); }
};
template <> struct Traits<U16C> {
    static constexpr unsigned bw = 4, top = 65535;
    static constexpr const char *name = "QUint16Crouton_TCM";
    static std::uint32_t phase(unsigned ph, unsigned pw) { return dwconv_phase_u16(ph, pw); }
};

// (I - F + s) / s positions for s > 1, I - F + 1 otherwise; none when the filter is larger than the input.
inline unsigned out_extent(unsigned i, unsigned f, unsigned s) {
    if (i < f) return 0;
    return s > 1 ? (i - f + s) / s : i - f + 1;
}

struct Plan {
    unsigned fh, fw, sh, sw; // the fallback's filter and strides
    unsigned oh, ow, ch;     // output size and channels the path computes
};

// Weights and bias-scale blocks cover the channels' groups and the filter's taps, and the output holds the
// computed size: what both paths address.
template <typename Out, typename In>
bool operands_fit(const Out &out, const In &in, const Weights &w, const I32 &bs, const Plan &p) {
    const std::uint64_t groups = (std::uint64_t{p.ch} + 31) / 32;
    const bool fit = w.dim(0) >= p.fh && w.dim(1) >= 4 * groups_for(p.fw) && w.dim(2) >= 32 * groups && w.dim(3) >= 1 &&
                     elements(bs) >= 64 * groups && out.dim(0) >= in.dim(0) && out.dim(1) >= p.oh &&
                     out.dim(2) >= p.ow && out.dim(3) >= p.ch;
    if (!fit)
        NN_LOG_ERROR("%s:291:ERROR:DepthwiseConvLayer operands do not fit: out=%ux%ux%ux%u for %ux%ux%u, "
                     "weights=%ux%ux%ux%u for %ux%u, %llu bias-scale words\n",
                     kFile, out.dim(0), out.dim(1), out.dim(2), out.dim(3), p.oh, p.ow, p.ch, w.dim(0), w.dim(1),
                     w.dim(2), w.dim(3), p.fh, p.fw, static_cast<unsigned long long>(elements(bs)));
    return fit;
}

template <typename Out, typename In> const char *fallback_signature() {
    static const std::string text =
        std::string("int dwconv_layer_quant_refVexa(Out &, const In &, const dwUWeights &, const Tensor &, const "
                    "Int32 &, const Int32 &, int, int) [Out = ConcreteTensor<Tdefs::") +
        Traits<Out>::name + ">, In = ConcreteTensor<Tdefs::" + Traits<In>::name + ">]";
    return text.c_str();
}

// The exact fallback: the kernels' integers element by element, every operand through its own addressing.
template <typename Out, typename In>
int dwconv_layer_quant_refVexa(Out &out, const In &in, const Weights &w, const I32 &bs, std::uint32_t r,
                               const Plan &p) {
    NN_LOG(1,
           "%s:216:WARNING:DepthwiseConvLayer execute using reference code ... dims=%zdx%zdx%zdx%zd "
           "weights=%zdx%zdx%zdx%zd (%s)\n",
           kFile, ssize_t(in.dim(0)), ssize_t(in.dim(1)), ssize_t(in.dim(2)), ssize_t(in.dim(3)), ssize_t(p.fh),
           ssize_t(p.fw), ssize_t(w.dim(2)), ssize_t(w.dim(3)), fallback_signature<Out, In>());
    if (!operands_fit(out, in, w, bs, p)) return kStatusFailed;
    constexpr bool reversed = std::is_same_v<In, U16C>;
    const auto *words = static_cast<const std::int32_t *>(const_cast<I32 &>(bs).raw_data());
    const unsigned ih = in.dim(1), iw = in.dim(2);
    for (unsigned b = 0; b < in.dim(0); ++b)
        for (unsigned y = 0; y < p.oh; ++y)
            for (unsigned x = 0; x < p.ow; ++x)
                for (unsigned c = 0; c < p.ch; ++c) {
                    const std::int32_t *block = words + 64 * std::size_t{c / 32};
                    std::uint32_t acc = static_cast<std::uint32_t>(block[32 + c % 32]);
                    for (unsigned fy = 0; fy < p.fh; ++fy)
                        for (unsigned fx = 0; fx < p.fw; ++fx) {
                            const std::uint64_t iy = std::uint64_t{y} * p.sh + fy, ix = std::uint64_t{x} * p.sw + fx;
                            if (iy >= ih || ix >= iw) continue;
                            const unsigned g = fx == 0 ? 0 : (fx - 1) / 2;
                            const unsigned pos = reversed ? 2 - (fx - 2 * g) : fx - 2 * g;
                            const long lo[4] = {long(fy), long(4 * g + pos), long(c), 0};
                            const long hi[4] = {long(fy), long(4 * g + 3), long(c), 0};
                            const unsigned v =
                                ((unsigned(*w.element_ptr(4, hi)) >> (2 * pos)) & 3u) << 8 | *w.element_ptr(4, lo);
                            const std::int32_t tap =
                                static_cast<std::int32_t>(v) - static_cast<std::int32_t>((v & 0x200u) << 1);
                            const long at[4] = {long(b), long(iy), long(ix), long(c)};
                            acc += static_cast<std::uint32_t>(tap * std::int32_t{*in.element_ptr(4, at)});
                        }
                    const std::int32_t u =
                        dwconv_requant(static_cast<std::int32_t>(acc), static_cast<std::uint32_t>(block[c % 32]), r);
                    const long at[4] = {long(b), long(y), long(x), long(c)};
                    *out.element_ptr(4, at) =
                        static_cast<typename Out::element_type>(std::clamp<std::int32_t>(u, 0, Traits<Out>::top));
                }
    return 0;
}

// The kernels' view of a crouton: the batch's first block-table entry and the block counts.
template <typename T> dwconv_tensor_desc desc_of(const T &t, unsigned width, unsigned height, unsigned channels) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return {t.blocktab_ptr(), P[3] / 32, (P[2] / Traits<T>::bw) * (P[3] / 32), width, height, channels};
}
template <typename T> std::uint64_t batch_entries(const T &t) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return std::uint64_t{P[1] / 8} * (P[2] / Traits<T>::bw) * (P[3] / 32);
}

// A kernel walks the input from its first block (padding inside that block only, none in batch or depth),
// writes the output from its first block's corner, and reads the taps of each 32 channels as one run.
template <typename Out, typename In>
bool kernel_layout_fits(const Out &out, const In &in, const Weights &w, const Plan &p) {
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets,
                       *wp = w.shape_ptr->pad_offsets;
    // The 2x2-crouton kernels read from the first block's corner.
    const bool corner = !std::is_same_v<In, U8C2> || (ip[1] == 0 && ip[2] == 0);
    const std::uint64_t groups = (std::uint64_t{p.ch} + 31) / 32;
    return corner && ip[0] == 0 && ip[1] < 8 && ip[2] < Traits<In>::bw && ip[3] == 0 &&
           (op[0] | op[1] | op[2] | op[3]) == 0 && (wp[0] | wp[1] | wp[2] | wp[3]) == 0 && w.dim(0) == p.fh &&
           w.dim(1) == 4 * groups_for(p.fw) && in.shape_ptr->padded_dims[3] / 32 >= groups;
}

using Kernel6 = void (*)(const dwconv_tensor_desc *, const dwconv_tensor_desc *, const std::uint8_t *,
                         const std::int32_t *, std::uint32_t, std::uint32_t);

// The 8-bit 3 x 3 kernels' units on the workers: 8 output rows (a block row) by a run of output block columns
// by one channel group. A unit's views start at its blocks, the input's at the blocks its first tap reads
// (whole blocks of 8 S rows and columns further on, so in the same phase), and run to the tensors' ends: each
// unit writes the bytes the one call writes there, whole kernel units included, and nothing else.
struct Units {
    static constexpr unsigned kColumnBlocks = 4; // 32 output columns
    // One thread's time per output pixel of 32 channels, as measured on this host.
    static constexpr std::size_t kPixelNanos = 16;
    dwconv_tensor_desc od, id;
    unsigned stride, bands, chunks, groups;
    Units(const dwconv_tensor_desc &o, const dwconv_tensor_desc &i, unsigned s)
        : od(o), id(i), stride(s), bands((o.height + 7) / 8),
          chunks(((o.width + 7) / 8 + kColumnBlocks - 1) / kColumnBlocks), groups((o.channels + 31) / 32) {}
    std::uint32_t count() const { return bands * chunks * groups; }
    static constexpr std::size_t unit_nanos() { return std::size_t{8} * 8 * kColumnBlocks * kPixelNanos; }
    // Unit k's views: block rows outermost, channel groups innermost.
    void views(std::uint32_t k, dwconv_tensor_desc &o, dwconv_tensor_desc &i) const {
        const unsigned g = k % groups, chunk = k / groups % chunks, band = k / groups / chunks;
        const unsigned oy = 8 * band, ox = 8 * kColumnBlocks * chunk, iy = oy * stride, ix = ox * stride;
        o = od;
        i = id;
        o.blocktab += std::size_t{band} * od.row_blocks + std::size_t{ox / 8} * od.depth_blocks + g;
        i.blocktab += std::size_t{iy / 8} * id.row_blocks + std::size_t{ix / 8} * id.depth_blocks + g;
        o.height = std::min(8u, od.height - oy);
        o.width = std::min(8 * kColumnBlocks, od.width - ox);
        i.height = id.height > iy ? id.height - iy : 0;
        i.width = id.width > ix ? id.width - ix : 0;
        o.channels = i.channels = std::min(32u, od.channels - 32 * g);
    }
};

template <typename Out, typename In>
int drive(Out &out, const In &in, const Weights &w, const I32 &bs, std::uint32_t r, const Plan &p, Kernel6 kernel,
          std::uint32_t arg, OpGraph *graph) {
    const long origin[4] = {0, 0, 0, 0};
    const std::uint8_t *taps = w.element_ptr(4, origin);
    const auto *words = static_cast<const std::int32_t *>(const_cast<I32 &>(bs).raw_data());
    __builtin_prefetch(taps);
    __builtin_prefetch(words);
    dwconv_tensor_desc od = desc_of(out, p.ow, p.oh, p.ch), id = desc_of(in, in.dim(2), in.dim(1), in.dim(3));
    const std::uint64_t ob = batch_entries(out), ib = batch_entries(in);
    const bool spread = graph != nullptr && graph->run_env != nullptr && std::is_same_v<In, U8C> &&
                        (kernel == &dwconvbbb3x3t_stride2 || kernel == &dwconvbbb3x3t_stride1);
    for (unsigned b = 0; b < in.dim(0); ++b) {
        for (std::uint64_t i = 0; i < ib; i += 8)
            __builtin_prefetch(id.blocktab + i);
        for (std::uint64_t i = 0; i < ob; i += 8)
            __builtin_prefetch(od.blocktab + i);
        if (spread) {
            const Units units(od, id, kernel == &dwconvbbb3x3t_stride2 ? 2 : 1);
            ops::spread_work_by_unit(
                graph, 0, units.count(), Units::unit_nanos(), [&](std::uint32_t a, std::uint32_t e) {
                    // Not spread after all: the one call.
                    if (a == 0 && e == units.count()) return kernel(&od, &id, taps, words, r, arg);
                    for (std::uint32_t k = a; k < e; ++k) {
                        dwconv_tensor_desc o, i;
                        units.views(k, o, i);
                        const unsigned g = k % units.groups;
                        kernel(&o, &i, taps + std::size_t{384} * g, words + std::size_t{64} * g, r, arg);
                    }
                });
        } else {
            kernel(&od, &id, taps, words, r, arg);
        }
        od.blocktab += ob;
        id.blocktab += ib;
    }
    return 0;
}

// Kernel entries without a sixth argument, as six-argument calls.
template <void (*K)(const dwconv_tensor_desc *, const dwconv_tensor_desc *, const std::uint8_t *, const std::int32_t *,
                    std::uint32_t)>
void five(const dwconv_tensor_desc *o, const dwconv_tensor_desc *i, const std::uint8_t *w, const std::int32_t *b,
          std::uint32_t r, std::uint32_t) {
    K(o, i, w, b, r);
}

// What a layer runs: a kernel with its sixth argument, or (kernel null) the fallback.
struct Choice {
    Kernel6 kernel;
    std::uint32_t arg;
    Plan plan;
};

inline std::uint32_t shift_of(const I32 &shift) {
    if (elements(shift) == 0) return 0;
    return static_cast<std::uint32_t>(*static_cast<const std::int32_t *>(const_cast<I32 &>(shift).raw_data())) & 31u;
}

template <typename Out, typename In>
int run_choice(Out &out, const In &in, const Weights &w, const I32 &bs, const I32 &shift, const Choice &c,
               OpGraph *graph = nullptr) {
    const std::uint32_t r = shift_of(shift);
    if (c.kernel != nullptr && kernel_layout_fits(out, in, w, c.plan)) {
        if (!operands_fit(out, in, w, bs, c.plan)) return kStatusFailed;
        return drive(out, in, w, bs, r, c.plan, c.kernel, c.arg, graph);
    }
    Plan p = c.plan;
    p.oh = out_extent(in.dim(1), p.fh, p.sh);
    p.ow = out_extent(in.dim(2), p.fw, p.sw);
    p.ch = in.dim(3);
    return dwconv_layer_quant_refVexa(out, in, w, bs, r, p);
}

inline std::uint32_t phase_of_u8(const U8C &t) {
    return dwconv_phase_u8(t.shape_ptr->pad_offsets[1], t.shape_ptr->pad_offsets[2]);
}
inline std::uint32_t phase_of_u16(const U16C &t) {
    return dwconv_phase_u16(t.shape_ptr->pad_offsets[1], t.shape_ptr->pad_offsets[2]);
}

// The 3 x 3 layers: the stride-2 kernel at stride 2 and the stride-1 kernel at stride 1, for the phases
// they have bodies for. In a graph that runs in an environment with workers the 8-bit kernels' units are
// spread over them.
template <typename T>
int dwconv3x3_layer_quant_on(T &out, const T &in, const Weights &w, const Tensor &stride, const I32 &bs,
                             const I32 &shift, OpGraph *graph) {
    const unsigned sh = dim_or_1(stride, 1), sw = dim_or_1(stride, 2);
    Choice c{nullptr, 0, {3, 3, sh, sw, out_extent(in.dim(1), 3, sh), out_extent(in.dim(2), 3, sw), in.dim(3)}};
    const bool square = sh == sw && (sh == 1 || sh == 2);
    if constexpr (std::is_same_v<T, U8C>) {
        const std::uint32_t phase = phase_of_u8(in);
        if (square && (phase == 0 || phase == 7 || phase == 56 || phase == 63)) {
            c.kernel = sh == 2 ? &dwconvbbb3x3t_stride2 : &dwconvbbb3x3t_stride1;
            c.arg = phase;
        }
    } else {
        const std::uint32_t phase = phase_of_u16(in);
        if (square && (phase == 0 || phase == 31)) {
            c.kernel = sh == 2 ? &dwconvhbh3x3t_stride2 : &dwconvhbh3x3t_stride1;
            c.arg = phase;
        }
    }
    return run_choice(out, in, w, bs, shift, c, graph);
}
template <typename T>
int dwconv3x3_layer_quant(T &out, const T &in, const Weights &w, const Tensor &stride, const I32 &bs,
                          const I32 &shift) {
    return dwconv3x3_layer_quant_on(out, in, w, stride, bs, shift, nullptr);
}

// The general layers: the filter's size is the weights' height F, square, at the horizontal stride both ways.
template <typename Out, typename In>
int dwconv_layer_quant(Out &out, const In &in, const Weights &w, const Tensor &stride, const I32 &bs,
                       const I32 &shift) {
    const unsigned f = w.dim(0), sw = dim_or_1(stride, 2);
    Choice c{nullptr, 0, {f, f, sw, sw, out_extent(in.dim(1), f, sw), out_extent(in.dim(2), f, sw), in.dim(3)}};
    if constexpr (std::is_same_v<In, U8C2>) {
        if (sw == 2 && f == 5) c.kernel = &five<&dwconvbbb5x5t_stride2_00>;
        if (sw == 2 && f == 7) {
            c.kernel = &dwconvbbb7x7wt_stride2_00;
            c.arg = 8;
        }
    } else {
        const std::uint32_t phase = phase_of_u16(in);
        if (f == 7) {
            if (sw == 2 && phase == 21) c.kernel = &five<&dwconvhbh7x7t_stride2_33>;
        } else if (f == 5) {
            if (sw == 2 && (phase == 26 || phase == 31)) {
                c.kernel = &dwconvhbh5x5t_stride2;
                c.arg = phase;
            }
        } else if (f == 2 && sw == 2 && phase == 0) {
            // This kernel computes the output's own extent and depth.
            c.kernel = &dwconvhbh2x2t_stride2;
            c.plan.oh = out.dim(1);
            c.plan.ow = out.dim(2);
            c.plan.ch = out.dim(3);
        }
    }
    return run_choice(out, in, w, bs, shift, c);
}

// The dynamic twin's validation: the output's dims from the input's and the 3 x 3 filter the layer computes
// with (the packed weights' width is whole groups of 4, wider than the filter), with the state they give;
// computed dims beyond the output's allocation answer 5.
template <typename T>
int validate_dwconv3x3(T &out, const T &in, const Weights & /*w*/, const Tensor &stride, const I32 & /*bs*/,
                       const I32 & /*shift*/) {
    const unsigned sh = dim_or_1(stride, 1), sw = dim_or_1(stride, 2);
    std::array<unsigned, 4> d{in.dim(0), out_extent(in.dim(1), 3, sh), out_extent(in.dim(2), 3, sw), in.dim(3)};
    for (unsigned k = 0; k < 4; ++k)
        if (in.dim(k) == 0) d[k] = 0;
    DynamicStatus status = DynamicStatus::Full;
    bool over = false;
    for (unsigned k = 0; k < 4; ++k) {
        if (d[k] == 0) status = DynamicStatus::Empty;
        over |= d[k] > out.max_dim(k);
    }
    for (unsigned k = 0; status == DynamicStatus::Full && k < 4; ++k)
        if (d[k] < out.max_dim(k)) status = DynamicStatus::Partial;
    if (over && out.dynshape_ptr->dynamic != 0) return 5;
    out.dynshape_ptr->set_state(status);
    out.dynshape_ptr->set_dims(d);
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}

// ---------------------------------------------------------------------------------------------------------
// Crouton to 2x2 crouton

int crouton_convert(U8C2 &out, const U8C &in, const Tensor & /*unused*/) {
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    const std::uint32_t phase = phase_of_u8(in);
    const bool kernel_phase = (8 - phase % 8) % 8 <= 4;
    const unsigned groups = (in.dim(3) + 31) / 32;
    const bool fits = ip[0] == 0 && ip[1] < 8 && ip[2] < 8 && ip[3] == 0 && (op[0] | op[1] | op[2] | op[3]) == 0 &&
                      out.dim(0) >= in.dim(0) && out.dim(1) >= in.dim(1) && out.dim(2) >= in.dim(2) &&
                      out.dim(3) >= in.dim(3) && out.shape_ptr->padded_dims[3] / 32 >= groups;
    if (!kernel_phase || !fits) {
        NN_LOG(1, "%s:394:WARNING:crouton2x2 using reference codes!\n", kFile);
        // Element by element, over what both tensors hold.
        unsigned d[4];
        for (unsigned k = 0; k < 4; ++k)
            d[k] = std::min(in.dim(k), out.dim(k));
        for (long b = 0; b < long(d[0]); ++b)
            for (long h = 0; h < long(d[1]); ++h)
                for (long x = 0; x < long(d[2]); ++x)
                    for (long c = 0; c < long(d[3]); ++c) {
                        const long at[4] = {b, h, x, c};
                        *out.element_ptr(4, at) = *in.element_ptr(4, at);
                    }
        return 0;
    }
    dwconv_tensor_desc od = desc_of(out, in.dim(2), in.dim(1), in.dim(3)),
                       id = desc_of(in, in.dim(2), in.dim(1), in.dim(3));
    const std::uint64_t ob = batch_entries(out), ib = batch_entries(in);
    for (unsigned b = 0; b < in.dim(0); ++b) {
        crouton_cm_to_sm2x2(&od, &id, phase);
        od.blocktab += ob;
        id.blocktab += ib;
    }
    return 0;
}

} // namespace kxn::dwconv

namespace {

using namespace kxn::dwconv;
using namespace Tdefs;
using kxn::ops::ImplOp;
using U8F = CT<QuantUint8>;

template <typename T> struct Flat8 {
    static int run(T &o, const T &i) { return dwconv_weights_to_convweights_flat8_opt<T>(o, i); }
};
template <typename T> struct Flat16 {
    static int run(T &o, const T &i) { return dwconv_weights_to_convweights_flat16_opt<T>(o, i); }
};
template <template <typename> class Impl, typename Main, typename Tcm>
using FullOp = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>>;

// The 3 x 3 layers' operator: ImplOp's, with the graph it runs in handed on.
template <typename T> class Layer3x3Op final : public kxn::TypicalOpIoBase<1, 5> {
public:
    explicit Layer3x3Op(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, 5>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        auto *out = kxn::tensor_cast<T>(outputs[0].get());
        const auto *in = kxn::tensor_cast<const T>(inputs[0]);
        const auto *w = kxn::tensor_cast<const Weights>(inputs[1]);
        const auto *bs = kxn::tensor_cast<const I32>(inputs[3]);
        const auto *shift = kxn::tensor_cast<const I32>(inputs[4]);
        if (out == nullptr || in == nullptr || w == nullptr || inputs[2] == nullptr || bs == nullptr ||
            shift == nullptr)
            return kxn::ops::kUnsupported;
        return dwconv3x3_layer_quant_on(*out, *in, *w, *inputs[2], *bs, *shift, graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }
};
template <typename O, typename I> using LayerOp = ImplOp<&dwconv_layer_quant<O, I>, O, I, Weights, Tensor, I32, I32>;
using DynOp =
    ImplOp<&kxn::dyn_validation_general<&dwconv3x3_layer_quant<U8C>, &validate_dwconv3x3<U8C>>::template wrapper_impl<
               U8C &, const U8C &, const Weights &, const Tensor &, const I32 &, const I32 &>,
           U8C, U8C, Weights, Tensor, I32, I32>;

constexpr const char *kFull = "v::DepthwiseConvLayer.opt.conv_weights";
constexpr const char *kFullTcm = "v::DepthwiseConvLayer.opt.conv_weights.tcm";
constexpr const char *kBias = "v::DepthwiseConvLayer.opt.convert_bias";

constexpr kxn::OpImplDef kDwconvOptOps[] = {
    kxn::op_entry<DynOp>("v::DepthwiseConv3x3Layer_valid.opt_dyn",
                         "DepthwiseConv3x3Layer_valid.opt_dyn@CB*2.xdB.t.fi*2"),
    kxn::op_entry<ImplOp<&dwconv_weights_rearrange, Weights, U8F, Tensor>>(
        "v::DepthwiseConvLayer.opt.rearrange_weights", "DepthwiseConvLayer.opt.rearrange_weights@xdB.fB.t",
        &kxn::register_tensor_type_hook<dwUWeights>),
    kxn::op_entry<ImplOp<&dwconv_weights_to_convweights, Tensor, Tensor>>(kFull,
                                                                          "DepthwiseConvLayer.opt.conv_weights@t*2"),
    kxn::op_entry<FullOp<Flat8, QuantUint8, QuantUint8_TCM>>(kFull, "DepthwiseConvLayer.opt.conv_weights@fB*2"),
    kxn::op_entry<FullOp<Flat8, QuantUint8, QuantUint8_TCM>>(kFull, "DepthwiseConvLayer.opt.conv_weights@FB*2"),
    kxn::op_entry<FullOp<Flat8, QuantUint8, QuantUint8_TCM>>(kFullTcm, "DepthwiseConvLayer.opt.conv_weights.tcm@FB*2"),
    kxn::op_entry<FullOp<Flat16, QuantUint16, QuantUint16_TCM>>(kFull, "DepthwiseConvLayer.opt.conv_weights@fH*2"),
    kxn::op_entry<FullOp<Flat16, QuantUint16, QuantUint16_TCM>>(kFull, "DepthwiseConvLayer.opt.conv_weights@FH*2"),
    kxn::op_entry<FullOp<Flat16, QuantUint16, QuantUint16_TCM>>(kFullTcm,
                                                                "DepthwiseConvLayer.opt.conv_weights.tcm@FH*2"),
    kxn::op_entry<FullOp<Flat16, PlainFloat16, PlainFloat16_TCM>>(kFull, "DepthwiseConvLayer.opt.conv_weights@fe*2"),
    kxn::op_entry<FullOp<Flat16, PlainFloat16, PlainFloat16_TCM>>(kFull, "DepthwiseConvLayer.opt.conv_weights@Fe*2"),
    kxn::op_entry<FullOp<Flat16, PlainFloat16, PlainFloat16_TCM>>(kFullTcm,
                                                                  "DepthwiseConvLayer.opt.conv_weights.tcm@Fe*2"),
    kxn::op_entry<ImplOp<&dwconv_bias_convert<U8F>, Q32, Tensor, U8F, F32, Tensor, Tensor>>(
        kBias, "DepthwiseConvLayer.opt.convert_bias@fs.t.fB.ff.t*2"),
    kxn::op_entry<ImplOp<&dwconv_bias_convert<CT<QuantUint16>>, Q32, Tensor, CT<QuantUint16>, F32, Tensor, Tensor>>(
        kBias, "DepthwiseConvLayer.opt.convert_bias@fs.t.fH.ff.t*2"),
    kxn::op_entry<ImplOp<&dwconv_scale_bias_shuff, I32, F32, I32, Q32>>(
        "v::DepthwiseConvLayer.opt.bias_scale_shuff", "DepthwiseConvLayer.opt.bias_scale_shuff@fi.ff.fi.fs"),
    kxn::op_entry<ImplOp<&crouton_convert, U8C2, U8C, Tensor>>("v::DepthwiseConvLayer.opt.to_crouton2x2",
                                                               "DepthwiseConvLayer.opt.to_crouton2x2@C#B.CB.t"),
    kxn::op_entry<Layer3x3Op<U8C>>("v::DepthwiseConv3x3Layer_valid.opt",
                                   "DepthwiseConv3x3Layer_valid.opt@CB*2.xdB.t.fi*2"),
    kxn::op_entry<LayerOp<U8C, U8C2>>("v::DepthwiseConvLayer_valid.opt",
                                      "DepthwiseConvLayer_valid.opt@CB.C#B.xdB.t.fi*2"),
    kxn::op_entry<Layer3x3Op<U16C>>("v::DepthwiseConv3x3Layer_valid.opt",
                                    "DepthwiseConv3x3Layer_valid.opt@CH*2.xdB.t.fi*2"),
    kxn::op_entry<LayerOp<U16C, U16C>>("v::DepthwiseConvLayer_valid.opt",
                                       "DepthwiseConvLayer_valid.opt@CH*2.xdB.t.fi*2"),
};
static_assert(std::size(kDwconvOptOps) == 20, "the layers, their dynamic twin, the conversion and 14 preparations");

} // namespace

KXN_OP_FILE("dwconv/dwconv_opt", kDwconvOptOps)
