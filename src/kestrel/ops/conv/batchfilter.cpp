// The batch filter: a per-channel FIR along the batch axis of a rank-4 tensor. Output batch a combines input
// batches a .. a + F - 1 channel by channel (valid filtering), adds a per-channel bias and applies a
// per-channel scale. The reference layers compute in single precision on real values (fused multiply-adds in
// increasing tap order from 0, then s x (b + acc), stored by the output's element rule); the vector layers
// walk the crouton blocks of input and output in integer arithmetic with taps and bias-and-scale words
// prepared by the two preparation operators here. The last operator builds a filter from two filters plus
// identity taps for further channels.
//
// The operands' shapes come from the graph: an operand shorter than what an operator reads, an output smaller
// than what it writes, a final shift outside 0..31 or a scale that no scale word can hold (zero, negative,
// subnormal, not finite, or with a shift field outside 0..65535) get one error line and 255, with nothing
// written.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "batchfilter/batchfilter.h"
#include "common/crouton_desc.h"
#include "conv_ref_elements.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "volume_common.h"

namespace {

using kxn::conv::ref::Dims4;
using kxn::conv::ref::dims4;
using kxn::conv::ref::holds_channels;
using kxn::conv::ref::real_at;
using kxn::conv::ref::store_at;
using kxn::conv::volume::kRefused;
using kxn::conv::volume::truncated;
using kxn::ops::Coords;
using kxn::ops::read_real;
using kxn::ops::write_real;
template <typename T> using CT = ConcreteTensor<T>;
using Ssize = std::make_signed_t<std::size_t>;

constexpr const char *kFile = "batchfilter";

int refused(const char *what) {
    return kxn::conv::volume::refused_operands(kFile, 40, what);
}

// Whether dims 0 .. 3 of t are at least n0 .. n3 (missing trailing dims counting as 1).
bool holds(const Tensor &t, long n0, long n1, long n2, long n3) {
    const Dims4 d = dims4(t);
    return d[0] >= n0 && d[1] >= n1 && d[2] >= n2 && d[3] >= n3;
}

// A scalar operand's element (0, 0, 0, 0) exists.
bool holds_scalar(const Tensor &t) {
    return holds(t, 1, 1, 1, 1);
}

float scalar(const Tensor &t) {
    return kxn::ops::scalar_at_origin(t);
}

// --- weight preparation ---

// Each tap as the signed difference of its code from the filter's zero point, written twice (channel pair
// 2j, 2j + 1), so that the vector layers can pair it with interleaved halfwords.
int batch_filter_weight_prepare(CT<Tdefs::QuantInt16> &out, const CT<Tdefs::QuantUint8> &filter) {
    const long f = out.dim(0), wide = out.dim(3);
    if (wide <= 1 || f == 0) return 0;
    const long pairs = wide / 2, fd = filter.dim(3);
    if (out.dim(1) == 0 || out.dim(2) == 0) return refused("BatchFilter.weight_prepare");
    if (std::min(pairs, fd) > 0 && !holds(filter, f, 1, 1, 1)) return refused("BatchFilter.weight_prepare");
    const int zero = filter.interface_offset();
    for (long a = 0; a < f; ++a)
        for (long j = 0; j < pairs; ++j) {
            std::int16_t v = 0;
            if (j < fd) {
                const long at[4] = {a, 0, 0, j};
                v = static_cast<std::int16_t>(static_cast<std::int32_t>(*filter.element_ptr(4, at)) - zero);
            }
            const long lo[4] = {a, 0, 0, 2 * j}, hi[4] = {a, 0, 0, 2 * j + 1};
            *out.element_ptr(4, lo) = v;
            *out.element_ptr(4, hi) = v;
        }
    return 0;
}

// --- bias and scale preparation ---

// A real value as a code of a 32-bit quantized tensor: one fused multiply-add with the reciprocal scale,
// rounded to nearest even, saturated; NaN gives 0.
std::int64_t code32(float v, float recip, std::int32_t offset) {
    const float y = std::nearbyint(std::fmaf(v, recip, static_cast<float>(offset)));
    if (std::isnan(y)) return 0;
    if (y >= 2147483648.0f) return INT32_MAX;
    if (y <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int64_t>(y);
}

// The scale word of f with extra shift x6: the top 14 fraction bits of f rounded to nearest (ties up) under
// bit 30, and the shift e - 126 + x6 (e the biased exponent after the rounding) in the low 16 bits. False when
// the word cannot hold f: f not a positive normal float, or a shift outside 0 .. 65535.
bool scale_word(float f, long x6, std::int32_t &word) {
    if (!std::isnormal(f) || f < 0.0f) return false;
    const std::uint32_t rounded = std::bit_cast<std::uint32_t>(f) + (1u << 8);
    const long e = static_cast<long>((rounded >> 23) & 0xFFu);
    const long shift = e - 126 + x6;
    if (shift < 0 || shift > 0xFFFF) return false;
    word =
        static_cast<std::int32_t>((1u << 30) | (((rounded >> 9) & 0x3FFFu) << 16) | static_cast<std::uint32_t>(shift));
    return true;
}

int batch_filter_bias_scale_shift(CT<Tdefs::QuantInt32> &words, const CT<Tdefs::QuantUint8> &filter, const Tensor &bias,
                                  const Tensor &scale, const Tensor &x3, const Tensor &x4, const Tensor &x5,
                                  const Tensor &x6, const Tensor &x7) {
    constexpr const char *kWhat = "BatchFilter.bias_scale_prepare";
    if (!holds_scalar(x3) || !holds_scalar(x4) || !holds_scalar(x5) || !holds_scalar(x6) || !holds_scalar(x7))
        return refused(kWhat);
    const float factor = scalar(x3), offset_real = scalar(x5);
    const long in_zero = truncated(scalar(x4)), extra_shift = truncated(scalar(x6));
    const bool flipped = truncated(scalar(x7)) != 0;
    // Rounded half away from zero.
    const float quotient = offset_real / factor;
    const long t = truncated(quotient >= 0.0f ? quotient + 0.5f : quotient - 0.5f);
    const long d_n = words.dim(3), f_n = filter.dim(0);
    if (d_n == 0) return 0;
    if (!holds(words, 1, 1, 2, d_n) || !holds_channels(bias, d_n) || !holds_channels(scale, d_n) ||
        (f_n > 0 && !holds(filter, f_n, 1, 1, d_n)))
        return refused(kWhat);
    const int filter_zero = filter.interface_offset();
    std::vector<std::int32_t> out(2 * static_cast<std::size_t>(d_n));
    for (long c = 0; c < d_n; ++c) {
        const Coords ch{0, 0, 0, c};
        const float f = factor * read_real(scale, 4, ch.data());
        if (!scale_word(f, extra_shift, out[d_n + c])) {
            NN_LOG_ERROR("%s:41::ERROR:%s: channel %ld: scale %g has no scale word with extra shift %ld\n", kFile,
                         kWhat, c, static_cast<double>(f), extra_shift);
            return kRefused;
        }
        std::uint64_t sumw = 0;
        for (long k = 0; k < f_n; ++k) {
            const long at[4] = {k, 0, 0, c};
            sumw += static_cast<std::uint64_t>(static_cast<std::int64_t>(*filter.element_ptr(4, at)) - filter_zero);
        }
        const std::int64_t q =
            code32(read_real(bias, 4, ch.data()), words.interface_scale_recip(), words.interface_offset());
        // The word is the 32-bit sum; the unsigned 64-bit arithmetic keeps it modulo 2^32.
        std::uint64_t w =
            static_cast<std::uint64_t>(q) - static_cast<std::uint64_t>(in_zero) * sumw + static_cast<std::uint64_t>(t);
        if (flipped) w += 32768u * sumw;
        out[c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(w));
    }
    for (long c = 0; c < d_n; ++c) {
        const long b_at[4] = {0, 0, 0, c}, s_at[4] = {0, 0, 1, c};
        *words.element_ptr(4, b_at) = out[c];
        *words.element_ptr(4, s_at) = out[d_n + c];
    }
    return 0;
}

// --- reference layers ---

template <typename IO, typename Filt>
int batch_filter_ref(IO &out, const IO &in, const Filt &filter, const Tensor &bias, const Tensor &scale) {
    const Dims4 o = dims4(out), fd = dims4(filter);
    NN_LOG(1, "%s:319:WARNING:Batch Filter out=%zdx%zdx%zdx%zd filt=%zdx%zdx%zdx%zd  %s\n", kFile, Ssize(o[0]),
           Ssize(o[1]), Ssize(o[2]), Ssize(o[3]), Ssize(fd[0]), Ssize(fd[1]), Ssize(fd[2]), Ssize(fd[3]),
           __PRETTY_FUNCTION__);
    const long a_n = o[0], h_n = o[1], w_n = o[2], d_n = o[3], f_n = fd[0];
    if (d_n == 0) return 0;
    if (!holds_channels(bias, d_n) || !holds_channels(scale, d_n)) return refused("BatchFilterLayer");
    if (a_n == 0 || h_n == 0 || w_n == 0) return 0;
    if (f_n > 0 && (!holds(filter, f_n, 1, 1, d_n) || !holds(in, a_n + f_n - 1, h_n, w_n, d_n)))
        return refused("BatchFilterLayer");
    for (long d = 0; d < d_n; ++d) {
        const Coords ch{0, 0, 0, d};
        const float b = read_real(bias, 4, ch.data()), s = read_real(scale, 4, ch.data());
        for (long a = 0; a < a_n; ++a)
            for (long h = 0; h < h_n; ++h)
                for (long w = 0; w < w_n; ++w) {
                    float acc = 0.0f;
                    for (long k = 0; k < f_n; ++k)
                        acc = std::fma(real_at(in, a + k, h, w, d), real_at(filter, k, 0, 0, d), acc);
                    store_at(out, a, h, w, d, s * (b + acc));
                }
    }
    return 0;
}

// --- vector layers ---

// The block geometry of a crouton element type: columns per block, elements per block row, lanes per unit,
// units per block row.
template <bool Wide> struct Blocks;
template <> struct Blocks<false> {
    using T = std::uint8_t;
    static constexpr long kCols = 8, kRow = 256, kLanes = kxn::kBatchFilterLanesU8, kUnits = 8;
    static long channel(long lane) { return lane; }
    static void run(T *out, const T *const *in, std::uint32_t taps, std::uint32_t units,
                    const kxn::batch_filter_lanes &l, std::uint32_t r) {
        batch_filter_rows_u8(out, in, taps, units, &l, r);
    }
};
template <> struct Blocks<true> {
    using T = std::uint16_t;
    static constexpr long kCols = 4, kRow = 128, kLanes = kxn::kBatchFilterLanesU16, kUnits = 2;
    static long channel(long lane) { return lane / 2; }
    static void run(T *out, const T *const *in, std::uint32_t taps, std::uint32_t units,
                    const kxn::batch_filter_lanes &l, std::uint32_t r) {
        batch_filter_rows_u16(out, in, taps, units, &l, r);
    }
};

// The lane tables of every channel group the output's valid depth touches: for the lane of padded channel
// p, channel d = p - depth pad; channels outside the valid depth get zero taps and words.
struct LaneTables {
    long groups = 0, first = 0, f = 0, lanes = 0;
    std::vector<std::int16_t> taps;
    std::vector<std::int32_t> bias, scale;
    kxn::batch_filter_lanes of(long g) const {
        const std::size_t i = static_cast<std::size_t>(g - first);
        return {taps.data() + i * f * lanes, bias.data() + i * lanes, scale.data() + i * lanes};
    }
};

template <bool Wide>
LaneTables lane_tables(const CT<Tdefs::QuantInt16> &taps, const CT<Tdefs::QuantInt32> &words, long pad_d, long d_n,
                       long f_n) {
    using B = Blocks<Wide>;
    LaneTables t;
    t.first = pad_d / 32;
    t.groups = (pad_d + d_n - 1) / 32 - t.first + 1;
    t.f = f_n;
    t.lanes = B::kLanes;
    t.taps.assign(static_cast<std::size_t>(t.groups * f_n * B::kLanes), 0);
    t.bias.assign(static_cast<std::size_t>(t.groups * B::kLanes), 0);
    t.scale.assign(static_cast<std::size_t>(t.groups * B::kLanes), 0);
    for (long g = 0; g < t.groups; ++g)
        for (long lane = 0; lane < B::kLanes; ++lane) {
            const long d = (t.first + g) * 32 + B::channel(lane) - pad_d;
            if (d < 0 || d >= d_n) continue;
            const long b_at[4] = {0, 0, 0, d}, s_at[4] = {0, 0, 1, d};
            t.bias[g * B::kLanes + lane] = *words.element_ptr(4, b_at);
            t.scale[g * B::kLanes + lane] = *words.element_ptr(4, s_at);
            for (long k = 0; k < f_n; ++k) {
                const long at[4] = {k, 0, 0, 2 * d};
                t.taps[(g * f_n + k) * B::kLanes + lane] = *taps.element_ptr(4, at);
            }
        }
    return t;
}

template <typename IO, bool Wide>
int batch_filter_opt(IO &out, const IO &in, const CT<Tdefs::QuantInt16> &taps, const CT<Tdefs::QuantInt32> &words,
                     const Tensor &shift) {
    using B = Blocks<Wide>;
    using T = typename B::T;
    static_assert(sizeof(typename IO::element_type) == sizeof(T));
    constexpr const char *kWhat = Wide ? "BatchFilterLayer.opt (16-bit)" : "BatchFilterLayer.opt (8-bit)";
    const long a_n = out.dim(0), h_n = out.dim(1), w_n = out.dim(2), d_n = out.dim(3), f_n = taps.dim(0);
    if constexpr (Wide)
        NN_LOG(11, "%s:141:Hello from Batch Filter Opt out=%zdx%zdx%zdx%zd filt=%zdx%zdx%zdx%zd\n", kFile, Ssize(a_n),
               Ssize(h_n), Ssize(w_n), Ssize(d_n), Ssize(taps.dim(0)), Ssize(taps.dim(1)), Ssize(taps.dim(2)),
               Ssize(taps.dim(3)));
    else
        NN_LOG(11, "%s:218:Hello from Batch Filter Opt out=%zdx%zdx%zdx%zd filt=%zdx%zdx%zdx%zd\n", kFile, Ssize(a_n),
               Ssize(h_n), Ssize(w_n), Ssize(d_n), Ssize(taps.dim(0)), Ssize(taps.dim(1)), Ssize(taps.dim(2)),
               Ssize(taps.dim(3)));
    if (a_n == 0 || h_n == 0 || w_n == 0 || d_n == 0) return 0;
    if (!holds_scalar(shift) || !holds(words, 1, 1, 2, d_n) ||
        (f_n > 0 && (!holds(taps, f_n, 1, 1, 2 * d_n - 1) || !holds(in, a_n + f_n - 1, h_n, w_n, d_n))))
        return refused(kWhat);
    const long r = truncated(scalar(shift));
    if (r < 0 || r > 31) {
        NN_LOG_ERROR("%s:42::ERROR:%s: final shift %ld is outside 0..31\n", kFile, kWhat, r);
        return kRefused;
    }
    const kxn::BlocktableAccessor bo = out.blocktable_accessor(), bi = in.blocktable_accessor();
    const long po[4] = {bo.pads[0], bo.pads[1], bo.pads[2], bo.pads[3]};
    const LaneTables lanes = lane_tables<Wide>(taps, words, po[3], d_n, f_n);
    // Block-index strides of batch, block row and block column (the depth group's is 1).
    const std::size_t so[3] = {bo.strides[1], bo.strides[2], bo.strides[3]};
    const std::size_t si[3] = {bi.strides[1], bi.strides[2], bi.strides[3]};
    // Where the valid regions sit alike inside their blocks, input blocks are read where they lie; otherwise
    // each input block is first gathered element by element into the output's placement.
    const bool aligned = bi.pads[1] == bo.pads[1] && bi.pads[2] == bo.pads[2] && bi.pads[3] == bo.pads[3];
    const std::size_t fs = static_cast<std::size_t>(f_n);
    std::vector<const T *> rows_in(fs);
    std::vector<T> gathered(aligned ? 0 : fs * 8 * B::kRow);
    const long hb0 = po[1] / 8, hb1 = (po[1] + h_n - 1) / 8;
    const long wb0 = po[2] / B::kCols, wb1 = (po[2] + w_n - 1) / B::kCols;
    for (long hb = hb0; hb <= hb1; ++hb) {
        const long r0 = std::max(po[1] - 8 * hb, 0L), r1 = std::min(po[1] + h_n - 8 * hb, 8L);
        const auto units = static_cast<std::uint32_t>((r1 - r0) * B::kUnits);
        for (long wb = wb0; wb <= wb1; ++wb)
            for (long g = lanes.first; g < lanes.first + lanes.groups; ++g) {
                const kxn::batch_filter_lanes l = lanes.of(g);
                for (long a = 0; a < a_n; ++a) {
                    for (std::size_t k = 0; k < fs; ++k) {
                        if (aligned) {
                            const std::size_t blk = (a + k + bi.pads[0]) * si[0] + hb * si[1] + wb * si[2] + g;
                            rows_in[k] = static_cast<const T *>(bi.table[blk]) + r0 * B::kRow;
                            continue;
                        }
                        T *dst = gathered.data() + k * 8 * B::kRow;
                        for (long rr = r0; rr < r1; ++rr)
                            for (long c = 0; c < B::kCols; ++c)
                                for (long j = 0; j < 32; ++j) {
                                    const long h = 8 * hb + rr - po[1], w = B::kCols * wb + c - po[2],
                                               d = 32 * g + j - po[3];
                                    T v = 0;
                                    if (h >= 0 && h < h_n && w >= 0 && w < w_n && d >= 0 && d < d_n) {
                                        const long at[4] = {a + static_cast<long>(k), h, w, d};
                                        v = static_cast<T>(*in.element_ptr(4, at));
                                    }
                                    dst[kxn::crouton_offset(sizeof(T), std::uint32_t(rr), std::uint32_t(c),
                                                            std::uint32_t(j))] = v;
                                }
                        rows_in[k] = dst + r0 * B::kRow;
                    }
                    const std::size_t blk = (a + po[0]) * so[0] + hb * so[1] + wb * so[2] + g;
                    T *o = static_cast<T *>(bo.table[blk]) + r0 * B::kRow;
                    B::run(o, rows_in.data(), static_cast<std::uint32_t>(f_n), units, l, static_cast<std::uint32_t>(r));
                }
            }
    }
    return 0;
}

// --- filter with identity channels ---

int ss_53_weights(Tensor &out, const Tensor &first, const Tensor &second) {
    const Dims4 n = dims4(out);
    const long a = dims4(first)[3], b = dims4(second)[3];
    if (n[0] == 0 || n[1] == 0 || n[2] == 0 || n[3] == 0) return 0;
    if (!kxn::ops::dims_past_nonzero(out, 4) || (std::min(a, n[3]) > 0 && !holds(first, n[0], n[1], n[2], 1)) ||
        (b > 0 && n[3] > a && !holds(second, n[0], n[1], n[2], 1)))
        return refused("SS_53_weights");
    const long centre = n[0] / 2;
    for (long i = 0; i < n[0]; ++i)
        for (long j = 0; j < n[1]; ++j)
            for (long k = 0; k < n[2]; ++k)
                for (long l = 0; l < n[3]; ++l) {
                    float v;
                    if (l < a) {
                        const Coords at{i, j, k, l};
                        v = read_real(first, 4, at.data());
                    } else if (l < a + b) {
                        const Coords at{i, j, k, l - a};
                        v = read_real(second, 4, at.data());
                    } else {
                        v = i == centre ? 1.0f : 0.0f;
                    }
                    const Coords at{i, j, k, l};
                    write_real(out, 4, at.data(), v);
                }
    return 0;
}

using namespace Tdefs;
using kxn::ops::ImplOp;

using Ff = CT<PlainFloat>;
using U8 = CT<QuantUint8>;
using I16 = CT<QuantInt16>;
using I32 = CT<QuantInt32>;
using C8 = CT<QUint8Crouton>;
using C16 = CT<QUint16Crouton>;
using C8T = CT<QUint8Crouton_TCM>;
using C16T = CT<QUint16Crouton_TCM>;

template <typename IO, typename F> using RefOp = ImplOp<&batch_filter_ref<IO, F>, IO, IO, F, Tensor, Tensor>;
template <typename IO, bool Wide> using OptOp = ImplOp<&batch_filter_opt<IO, Wide>, IO, IO, I16, I32, Tensor>;

constexpr const char *kLayer = "v::BatchFilterLayer";
constexpr const char *kLayerTcm = "v::BatchFilterLayer.tcm";

// The TCM signatures take the same arithmetic over the TCM classes: their element layout is the main memory
// one, and an operator only accepts tensors of the classes it names. The scale-down record has no
// implementation, and its signature is not known: it registers nothing.
constexpr kxn::OpImplDef kBatchFilterOps[] = {
    kxn::op_entry<ImplOp<&batch_filter_weight_prepare, I16, U8>>("v::BatchFilter.weight_prepare",
                                                                 "BatchFilter.weight_prepare@fh.fB"),
    kxn::op_inert_entry("v::BatchFilter.scaledown", ""),
    kxn::op_entry<
        ImplOp<&batch_filter_bias_scale_shift, I32, U8, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>>(
        "v::BatchFilter.bias_scale_prepare", "BatchFilter.bias_scale_prepare@fs.fB.t*7"),
    kxn::op_entry<RefOp<Ff, Ff>>(kLayer, "BatchFilterLayer@ff*3.t*2"),
    kxn::op_entry<RefOp<C8, U8>>(kLayer, "BatchFilterLayer@cB*2.fB.t*2"),
    kxn::op_entry<RefOp<C16, U8>>(kLayer, "BatchFilterLayer@cH*2.fB.t*2"),
    kxn::op_entry<RefOp<C8T, U8>>(kLayerTcm, "BatchFilterLayer.tcm@CB*2.fB.t*2"),
    kxn::op_entry<RefOp<C16T, U8>>(kLayerTcm, "BatchFilterLayer.tcm@CH*2.fB.t*2"),
    kxn::op_entry<OptOp<C16T, true>>("v::BatchFilterLayer.tcm.opt", "BatchFilterLayer.tcm.opt@CH*2.fh.fs.t"),
    kxn::op_entry<OptOp<C8T, false>>("v::BatchFilterLayer.tcm.opt", "BatchFilterLayer.tcm.opt@CB*2.fh.fs.t"),
    kxn::op_entry<OptOp<C16, true>>("v::BatchFilterLayer.opt", "BatchFilterLayer.opt@cH*2.fh.fs.t"),
    kxn::op_entry<OptOp<C8, false>>("v::BatchFilterLayer.opt", "BatchFilterLayer.opt@cB*2.fh.fs.t"),
    kxn::op_entry<ImplOp<&ss_53_weights, Tensor, Tensor, Tensor>>("v::SS_53_weights", "SS_53_weights@t*3"),
};
static_assert(std::size(kBatchFilterOps) == 13);

} // namespace

KXN_OP_FILE("conv/batchfilter", kBatchFilterOps)
