// The weight operators of the chain in front of every matrix-unit convolution: the per-channel weight scale
// measured from the flat unsigned weights, and their conversion into the signed matrix-unit layouts
// (SWeights, pkSWeights, shflSWeights, in main memory or TCM). Both run at every execution of their node.
//
// Where the graph's tensors do not hold what an operator would read or write (an output smaller than the
// layout it receives, fewer inverse scales than output channels), the operator logs and answers 7 without
// writing. The one-pass 1x1 conversion is taken only where its bytes equal the general rule's, which for
// the SWeights layout needs an input depth that fills whole 32-channel groups.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "dyn_dims.h"
#include "element_access.h"
#include "kept_results.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "prep_spread.h"
#include "teml/teml.h"
#include "weight_op.h"
#include "wprep/wprep.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "conv_weights";
// Lines whose texts are fixed with the convolution operators name their source, conv_opt.
constexpr const char *kOpSourceFile = "conv_opt";
constexpr int kRefused = kWeightOperandsRefused;
constexpr unsigned kFlags = 4;

using u32 = std::uint32_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;
using kxn::ops::spread_units;
using kxn::ops::spread_work;

u32 up(u32 a, u32 b) {
    return (a + b - 1) / b * b;
}

struct Dims4 {
    u32 fh, fw, din, dout;
    std::uint64_t count() const { return std::uint64_t{fh} * fw * din * dout; }
};
Dims4 valid_dims(const Tensor &t) {
    return {t.dim(0), t.dim(1), t.dim(2), t.dim(3)};
}
Dims4 max_dims(const Tensor &t) {
    return {t.max_dim(0), t.max_dim(1), t.max_dim(2), t.max_dim(3)};
}

using kxn::ops::KeptResults;

// --- conv_scale_from_weights ---

// The per-width constants of the scale: columns per statistics block, the factors of the distances below
// and above the zero point, the limit (and divisor) and the low mantissa bits rounded away.
template <typename E> struct ScaleRule;
template <> struct ScaleRule<std::uint8_t> {
    static constexpr u32 columns = 128;
    static constexpr std::int64_t below = 127, above = 128, limit = 16256;
    static constexpr u32 low_bits = 12;
    static void stats(std::uint8_t *out, const std::uint8_t *src, u32 n, u32 rows, u32 stride) {
        weights_column_minmax_u8(out, src, n, rows, stride);
    }
    // Two whole blocks at once (rows >= 1): out[0, 256) the first's, out[256, 512) the second's.
    static constexpr bool pairs = true;
    static void stats_pair(std::uint8_t *out, const std::uint8_t *src, u32 rows, u32 stride) {
        wprep_fast::column_minmax_u8_pair(out, src, rows, stride);
    }
    // The scales of a block's first channels a vector at a time, for a zero point within the codes' range; how
    // many it wrote (the rest take the rule channel by channel).
    static u32 block_scales(float *out, const std::uint8_t *lo, const std::uint8_t *hi, u32 n, std::int64_t zp) {
        if (zp < 0 || zp > 255) return 0;
        return static_cast<u32>(wprep_fast::channel_scales_u8(out, lo, hi, n, static_cast<std::int32_t>(zp)));
    }
    // m is at most 255·128: exact in a float, and the quotient rounded once.
    static float quotient(std::int64_t m) { return static_cast<float>(m) / 16256.0f; }
};
template <> struct ScaleRule<std::uint16_t> {
    static constexpr u32 columns = 64;
    static constexpr std::int64_t below = 32767, above = 32768, limit = 1073709056;
    static constexpr u32 low_bits = 2;
    static void stats(std::uint16_t *out, const std::uint16_t *src, u32 n, u32 rows, u32 stride) {
        weights_column_minmax_u16(out, src, n, rows, stride);
    }
    static constexpr bool pairs = false;
    static void stats_pair(std::uint16_t *, const std::uint16_t *, u32, u32) {}
    static u32 block_scales(float *, const std::uint16_t *, const std::uint16_t *, u32, std::int64_t) { return 0; }
    // m may need 31 bits: the quotient of the exact integers, rounded once to a float.
    static float quotient(std::int64_t m) { return static_cast<float>(static_cast<double>(m) / 1073709056.0); }
};

template <typename Rule> float channel_scale(std::int64_t zp, std::int64_t mn, std::int64_t mx) {
    const std::int64_t m = std::max((zp - mn) * Rule::below, (mx - zp) * Rule::above);
    if (m <= Rule::limit) return 1.0f;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(Rule::quotient(m));
    bits += 1u << (Rule::low_bits - 1);
    bits &= ~((1u << Rule::low_bits) - 1);
    return std::bit_cast<float>(bits);
}

// One scale computation: its input is the filter's codes.
struct ScaleCall {
    float *dst;
    std::int64_t zero_point;
    std::uint32_t element_bytes, fh, fw, din, dout, unused; // no padding: calls compare as bytes
};
static_assert(sizeof(ScaleCall) == 40, "calls compare as bytes: no padding");
thread_local KeptResults<ScaleCall> t_kept_scales;

template <typename Rule, typename E>
void scales_of_columns(float *scales, const E *src, std::int64_t zp, std::uint64_t rows, u32 cols, u32 padded);

template <typename In>
int conv_scale_from_weight_conversion(CT<PlainFloat> &out, const CT<In> &in, OpGraph * /*graph*/, OsS /*slice*/) {
    using E = typename CT<In>::element_type;
    using Rule = ScaleRule<E>;
    const Dims4 d = valid_dims(in);
    const std::uint64_t rows = std::uint64_t{d.fh} * d.fw * d.din;
    const u32 cols = d.dout, padded = up(cols, 32);
    if (out.total_storage_elements() < padded || rows * cols > in.total_storage_elements()) {
        NN_LOG_ERROR("%s:120::ERROR:conv_scale_from_weights: %u channels into %u scales\n", kFile, cols,
                     out.total_storage_elements());
        return kRefused;
    }
    float *scales = origin_of(out);
    const E *src = origin_of(in);
    const std::int64_t zp = in.interface_offset();
    using Kept = KeptResults<ScaleCall>;
    const ScaleCall call{scales, zp, static_cast<u32>(sizeof(E)), d.fh, d.fw, d.din, d.dout, 0};
    const Kept::Bytes codes{src, static_cast<std::size_t>(rows * cols * sizeof(E))}, none{nullptr, 0};
    const std::size_t result = std::size_t{padded} * sizeof(float);
    auto *dst = reinterpret_cast<std::uint8_t *>(scales);
    const bool keep = Kept::keeps(codes, none, result);
    if (keep && t_kept_scales.give_again(call, codes, none, dst, result)) return 0;
    scales_of_columns<Rule>(scales, src, zp, rows, cols, padded);
    if (keep) t_kept_scales.keep(call, codes, none, dst, result);
    return 0;
}

template <typename Rule, typename E>
void scales_of_columns(float *scales, const E *src, std::int64_t zp, std::uint64_t rows, u32 cols, u32 padded) {
    // The statistics of one block (minima, then maxima), or of two whole ones read in one pass.
    std::array<E, 4 * Rule::columns> stats{};
    bool all_ones = true;
    for (u32 c0 = 0; c0 < cols;) {
        const bool two = Rule::pairs && rows != 0 && cols - c0 >= 2 * Rule::columns;
        if (two)
            Rule::stats_pair(stats.data(), src + c0, static_cast<u32>(rows), cols);
        else if (rows != 0)
            Rule::stats(stats.data(), src + c0, std::min(Rule::columns, cols - c0), static_cast<u32>(rows), cols);
        for (u32 b = 0; b < (two ? 2u : 1u); ++b, c0 += Rule::columns) {
            const E *lo = stats.data() + 2 * Rule::columns * b, *hi = lo + Rule::columns;
            const u32 n = std::min(Rule::columns, cols - c0);
            const u32 done = rows != 0 ? Rule::block_scales(scales + c0, lo, hi, n, zp) : 0;
            all_ones = all_ones && std::all_of(scales + c0, scales + c0 + done, [](float s) { return s == 1.0f; });
            for (u32 j = done; j < n; ++j) {
                // Without rows the column is empty: nothing strays from the zero point.
                const std::int64_t mn = rows != 0 ? lo[j] : zp, mx = rows != 0 ? hi[j] : zp;
                const float s = channel_scale<Rule>(zp, mn, mx);
                all_ones = all_ones && s == 1.0f;
                scales[c0 + j] = s;
            }
        }
    }
    std::fill(scales + cols, scales + padded, 1.0f);
    // Consumers read the float just below 1.0 in element 0 as "every scale is 1.0".
    if (all_ones && padded != 0) scales[0] = std::bit_cast<float>(0x3F7FFFFFu);
}

// --- convert_weights_to_signed ---

template <typename W> constexpr WeightLayout layout_of() {
    if constexpr (std::is_same_v<W, SWeights> || std::is_same_v<W, SWeights_TCM>)
        return WeightLayout::block;
    else if constexpr (std::is_same_v<W, pkSWeights> || std::is_same_v<W, pkSWeights_TCM>)
        return WeightLayout::packed;
    else
        return WeightLayout::shuffled;
}

bool switch_on(const Tensor &t) {
    // The element read as a float and truncated toward zero: on unless that gives 0.
    const float f = ops::scalar_at_origin(t);
    return !std::isnan(f) && std::fabs(f) >= 1.0f;
}

// A dynamic input below its max depth: the rest of its storage takes the zero point, so that the padded
// channels convert to 0. Answers false (with the warning) when the filter height or width is dynamic.
template <typename E> bool pad_dynamic_weights(const Tensor &in, E *data, std::int32_t zp) {
    const Dims4 v = valid_dims(in), m = max_dims(in);
    if (v.din == m.din && v.dout == m.dout) return true;
    if (v.fh != m.fh || v.fw != m.fw) {
        NN_LOG(1, "%s:164:WARNING:Pad weight does not support dynamic on filter width or height!\n", kOpSourceFile);
        return false;
    }
    const std::uint64_t total = in.total_storage_elements();
    std::fill(data + std::min<std::uint64_t>(v.count(), total), data + total, static_cast<E>(zp));
    return true;
}

// The 16-bit weights of a stride-2 filter, element by element through the phase permutation.
void stride2_u16(const std::uint16_t *src, std::uint8_t *dst, const Dims4 &d, u32 zp, const std::int32_t *m,
                 WeightLayout l) {
    const u32 I = l == WeightLayout::packed ? up(d.din, 4) : up(d.din, 32), O = up(2 * d.dout, 32);
    const u32 taps = d.fh * d.fw;
    std::fill_n(dst, weights_u8_bytes(l, d.fh, d.fw, d.din, 2 * d.dout), std::uint8_t{0});
    for (u32 o = 0; o < d.dout; ++o)
        for (u32 h = 0; h < d.fh; ++h)
            for (u32 w = 0; w < d.fw; ++w) {
                u32 q = 0, r = 0;
                weight_index(&q, &r, h, w, d.fh, d.fw);
                const std::size_t tap = std::size_t{q} * d.fw + r;
                for (u32 i = 0; i < d.din; ++i) {
                    const auto v = static_cast<std::uint16_t>(
                        convert_weight_u16(src[((std::size_t{h} * d.fw + w) * d.din + i) * d.dout + o], zp, m[o]));
                    dst[weights_u8_offset(l, taps, I, O, tap, i, 2 * o)] = static_cast<std::uint8_t>(v & 0xFF);
                    dst[weights_u8_offset(l, taps, I, O, tap, i, 2 * o + 1)] = static_cast<std::uint8_t>(v >> 8);
                }
            }
}

// The rows of the input that slice k of n converts on the shuffled 1x1 path: [first, end).
struct SliceRows {
    u32 first, end;
};
SliceRows slice_rows(u32 din, OsS slice) {
    const u32 n = std::max<u32>(1, static_cast<u32>(slice & 0xFFFF));
    const u32 k = static_cast<u32>((slice >> 16) & 0xFFFF);
    const u32 r = (din + n - 1) / n / 32 * 32;
    const std::uint64_t first = std::uint64_t{k} * r;
    const std::uint64_t end = k + 1 >= n ? din : std::uint64_t{k + 1} * r;
    return {static_cast<u32>(std::min<std::uint64_t>(first, din)),
            static_cast<u32>(std::min<std::uint64_t>(std::max(first, end), din))};
}

// One 8-bit filter conversion: its inputs are the inverse scales and the source codes.
struct PlacementCall {
    std::uint8_t *dst;
    std::uint32_t layout, fh, fw, din, dout, zero_point, fold_width, stride2, bytes, codes, unused;
};
static_assert(sizeof(PlacementCall) == 56, "calls compare as bytes: no padding");
thread_local KeptResults<PlacementCall> t_kept_placements;

template <WeightLayout layout>
void place_u8(const std::uint8_t *src, std::uint8_t *dst, const Dims4 &d, u32 zpw, const std::int32_t *mult,
              u32 fold_width, bool stride2, std::uint8_t packed, bool one_by_one, OpGraph *graph, OsS slice);

template <typename W, typename In>
int weights_rearrange_convert2signed(CT<W> &out, const CT<In> &in, const Tensor &stride, const CT<QuantInt32> &inv,
                                     const Tensor &fold_switch, OpGraph *graph, OsS slice) {
    using E = typename CT<In>::element_type;
    constexpr bool sixteen = std::is_same_v<E, std::uint16_t>;
    constexpr WeightLayout layout = layout_of<W>();
    E *src = const_cast<E *>(origin_of(in)); // the dynamic padding writes into the input
    const std::int32_t zp = in.interface_offset();
    if (!pad_dynamic_weights(in, src, zp)) return kDynStateRefused;

    const bool fold = switch_on(fold_switch);
    const bool stride2 = stride.rank() >= 3 && stride.dim(1) == 2 && stride.dim(2) == 2;
    Dims4 d = valid_dims(in);
    if constexpr (layout == WeightLayout::shuffled) {
        const Dims4 m = max_dims(in);
        d.din = m.din;
        d.dout = m.dout;
    }
    const u32 units = sixteen ? 2 * d.dout : d.dout;
    const std::size_t bytes = weights_u8_bytes(layout, d.fh, d.fw, d.din, units);
    const std::int32_t *mult = origin_of(inv);
    if (bytes > out.total_storage_bytes() || d.count() > in.total_storage_elements() ||
        inv.total_storage_elements() < d.dout) {
        NN_LOG_ERROR("%s:170::ERROR:convert_weights_to_signed: %llu bytes into %u, %u inverse scales for %u channels\n",
                     kFile, static_cast<unsigned long long>(bytes), out.total_storage_bytes(),
                     inv.total_storage_elements(), d.dout);
        return kRefused;
    }
    auto *dst = static_cast<std::uint8_t *>(out.raw_data());
    const u32 zpw = static_cast<u32>(zp);
    const bool one_by_one = d.fh == 1 && d.fw == 1;
    const u32 fold_width = fold && d.fw > 4 ? 4 : 0;
    const std::uint8_t packed = layout == WeightLayout::packed ? 1 : 0;

    if constexpr (sixteen) {
        if (stride2) {
            stride2_u16(src, dst, d, zpw, mult, layout);
        } else if (layout == WeightLayout::packed && fold && one_by_one && d.din % 4 == 0 && d.dout % 32 == 0) {
            const bool unit = std::all_of(mult, mult + d.dout, [](std::int32_t s) { return s == 65536; });
            convert_u16_weights_for_conv1x1_vexa(src, dst, unit ? nullptr : mult, d.din, d.dout, zpw);
        } else {
            w2h_rearrange_weights_u16(src, dst, d.fh, d.fw, d.din, d.dout, zpw, packed, mult, fold_width);
        }
    } else {
        // The sliced one-pass form converts only its slice's rows: it is not kept.
        const bool sliced = (slice & 0xFFFF) > 1;
        const PlacementCall call{dst,
                                 static_cast<u32>(layout),
                                 d.fh,
                                 d.fw,
                                 d.din,
                                 d.dout,
                                 zpw,
                                 fold_width,
                                 stride2 ? 1u : 0u,
                                 static_cast<u32>(bytes),
                                 static_cast<u32>(d.count()),
                                 0};
        using Kept = KeptResults<PlacementCall>;
        const Kept::Bytes scales{mult, std::size_t{d.dout} * sizeof *mult}, codes{src, d.count()};
        const bool keep = !sliced && Kept::keeps(scales, codes, bytes);
        if (keep && t_kept_placements.give_again(call, scales, codes, dst, bytes)) return 0;
        place_u8<layout>(src, dst, d, zpw, mult, fold_width, stride2, packed, one_by_one, graph, slice);
        if (keep) t_kept_placements.keep(call, scales, codes, dst, bytes);
    }
    return 0;
}

template <WeightLayout layout>
void place_u8(const std::uint8_t *src, std::uint8_t *dst, const Dims4 &d, u32 zpw, const std::int32_t *mult,
              u32 fold_width, bool stride2, std::uint8_t packed, bool one_by_one, OpGraph *graph, OsS slice) {
    if constexpr (layout == WeightLayout::shuffled) {
        // Input groups write their own regions of the shuffled layout, so runs of them go to the workers.
        const std::size_t group_bytes = std::size_t{32} * d.fh * d.fw * up(d.dout, 32);
        if (one_by_one && d.din % 32 == 0 && d.dout % 32 == 0) {
            // The one-pass rows convert some 16 bytes a nanosecond: its groups are cheap computation, which
            // the caller's copy of the result into TCM would otherwise read back from the workers' caches.
            constexpr std::size_t kBytesPerNano = 16;
            const SliceRows rows = slice_rows(d.din, slice);
            spread_work(graph, rows.first / 32, (rows.end + 31) / 32, group_bytes / kBytesPerNano, [&](u32 g0, u32 g1) {
                const u32 first = g0 * 32, end = std::min(g1 * 32, rows.end);
                convert_u8_weights_for_conv_fast(src + std::size_t{first} * d.dout,
                                                 dst + std::size_t{first / 32} * d.dout * 32, end - first, d.dout, zpw,
                                                 mult, 1);
            });
        } else if (d.din % 32 == 0) {
            spread_units(graph, 0, d.din / 32, group_bytes, [&](u32 g0, u32 g1) {
                w2h_rearrange_weights_u8_shuffled(src, dst, d.fh, d.fw, d.din, d.dout, zpw, mult, g0 * 32, g1 * 32);
            });
        } else {
            w2h_rearrange_weights_u8_shuffled(src, dst, d.fh, d.fw, d.din, d.dout, zpw, mult, 0, d.din);
        }
    } else {
        const u32 group = layout == WeightLayout::packed ? 4 : 32;
        if (stride2)
            w2h_rearrange_weights_u8_stride2(src, dst, d.fh, d.fw, d.din, d.dout, zpw, packed, mult);
        else if (one_by_one && d.din % group == 0 && d.dout % 32 == 0)
            convert_u8_weights_for_conv_fast(src, dst, d.din, d.dout, zpw, mult, 0);
        else
            w2h_rearrange_weights_u8(src, dst, d.fh, d.fw, d.din, d.dout, zpw, packed, mult, fold_width);
    }
}

// The dynamic forms: the output takes (fh, fw, din', dout) of the valid input, din' rounded up to 32 above 32
// input channels and to 4 otherwise; dims beyond the output's allocation are refused (state 5).
template <typename W, typename In>
int validate_convert2signed(CT<W> &out, const CT<In> &in, const Tensor &, const CT<QuantInt32> &, const Tensor &,
                            OpGraph *, OsS) {
    const Dims4 v = valid_dims(in);
    return set_dynamic_dims(out, {v.fh, v.fw, v.din > 32 ? up(v.din, 32) : up(v.din, 4), v.dout});
}

template <typename W, typename In>
int dyn_convert2signed(CT<W> &out, const CT<In> &in, const Tensor &stride, const CT<QuantInt32> &inv,
                       const Tensor &fold, OpGraph *g, OsS slice) {
    return dyn_validation_general<&weights_rearrange_convert2signed<W, In>,
                                  &validate_convert2signed<W, In>>::wrapper_impl(out, in, stride, inv, fold, g, slice);
}

template <typename In>
using Scale = WeightPrepOp<&conv_scale_from_weight_conversion<In>, kFlags, CT<PlainFloat>, CT<In>>;
template <typename W, typename In>
using Convert =
    WeightPrepOp<&weights_rearrange_convert2signed<W, In>, kFlags, CT<W>, CT<In>, Tensor, CT<QuantInt32>, Tensor>;
template <typename W, typename In>
using DynConvert = WeightPrepOp<&dyn_convert2signed<W, In>, kFlags, CT<W>, CT<In>, Tensor, CT<QuantInt32>, Tensor>;

constexpr const char *kScaleName = "v::ConvLayer.opt.conv_scale_from_weights";
constexpr const char *kSigned = "v::ConvLayer.opt.convert_weights_to_signed";
constexpr const char *kPacked = "v::ConvLayer.opt.convert_weights_to_signed.packed";
constexpr const char *kPackedTcm = "v::ConvLayer.opt.convert_weights_to_signed.packed.tcm";
constexpr const char *kShuffled = "v::ConvLayer.opt.convert_weights_to_signed.shuffled";

// The records whose outputs are "xwb" and "xpb" register those codes; those with "Xpb", "Xsb" and "xsb"
// outputs carry the hooks of the weight classes themselves. Every hook offers the factory the registry
// already holds for its code, which keeps the first.
constexpr auto kXwb = &register_tensor_type_hook<SWeights>;
constexpr auto kXpb = &register_tensor_type_hook<pkSWeights>;
constexpr auto kXpbTcm = &register_tensor_type_hook<pkSWeights_TCM>;
constexpr auto kXsb = &register_tensor_type_hook<shflSWeights>;
constexpr auto kXsbTcm = &register_tensor_type_hook<shflSWeights_TCM>;

// The signature Xpb.FH.t.fs.t of the TCM name appears twice, as in the table the graphs were prepared
// against; the registry takes the second, identical registration without effect.
constexpr kxn::OpImplDef kWeightOps[] = {
    kxn::op_entry<Scale<QuantUint8>>(kScaleName, "ConvLayer.opt.conv_scale_from_weights@ff.fB"),
    kxn::op_entry<Scale<QuantUint8_TCM>>(kScaleName, "ConvLayer.opt.conv_scale_from_weights@ff.FB"),
    kxn::op_entry<Scale<QuantUint16>>(kScaleName, "ConvLayer.opt.conv_scale_from_weights@ff.fH"),
    kxn::op_entry<Scale<QuantUint16_TCM>>(kScaleName, "ConvLayer.opt.conv_scale_from_weights@ff.FH"),
    kxn::op_entry<Convert<SWeights, QuantUint8>>(kSigned, "ConvLayer.opt.convert_weights_to_signed@xwb.fB.t.fs.t",
                                                 kXwb),
    kxn::op_entry<Convert<SWeights, QuantUint16>>(kSigned, "ConvLayer.opt.convert_weights_to_signed@xwb.fH.t.fs.t",
                                                  kXwb),
    kxn::op_entry<Convert<pkSWeights, QuantUint8>>(
        kPacked, "ConvLayer.opt.convert_weights_to_signed.packed@xpb.fB.t.fs.t", kXpb),
    kxn::op_entry<Convert<pkSWeights, QuantUint8_TCM>>(
        kPacked, "ConvLayer.opt.convert_weights_to_signed.packed@xpb.FB.t.fs.t", kXpb),
    kxn::op_entry<Convert<pkSWeights, QuantUint16_TCM>>(
        kPacked, "ConvLayer.opt.convert_weights_to_signed.packed@xpb.FH.t.fs.t", kXpb),
    kxn::op_entry<Convert<pkSWeights_TCM, QuantUint16_TCM>>(
        kPacked, "ConvLayer.opt.convert_weights_to_signed.packed@Xpb.FH.t.fs.t", kXpbTcm),
    kxn::op_entry<Convert<pkSWeights, QuantUint16>>(
        kPacked, "ConvLayer.opt.convert_weights_to_signed.packed@xpb.fH.t.fs.t", kXpb),
    kxn::op_entry<Convert<pkSWeights, QuantUint8>>("v::ConvLayer.convert_weights_to_signed.packed",
                                                   "ConvLayer.convert_weights_to_signed.packed@xpb.fB.t.fs.t", kXpb),
    kxn::op_entry<Convert<pkSWeights_TCM, QuantUint8>>(
        kPackedTcm, "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.fB.t.fs.t", kXpbTcm),
    kxn::op_entry<Convert<pkSWeights_TCM, QuantUint8_TCM>>(
        kPackedTcm, "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FB.t.fs.t", kXpbTcm),
    kxn::op_entry<Convert<pkSWeights_TCM, QuantUint16_TCM>>(
        kPackedTcm, "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FH.t.fs.t", kXpbTcm),
    kxn::op_entry<Convert<pkSWeights_TCM, QuantUint16_TCM>>(
        kPackedTcm, "ConvLayer.opt.convert_weights_to_signed.packed.tcm@Xpb.FH.t.fs.t", kXpbTcm),
    kxn::op_entry<Convert<shflSWeights, QuantUint8>>(
        kShuffled, "ConvLayer.opt.convert_weights_to_signed.shuffled@xsb.fB.t.fs.t", kXsb),
    kxn::op_entry<Convert<shflSWeights, QuantUint8_TCM>>(
        kShuffled, "ConvLayer.opt.convert_weights_to_signed.shuffled@xsb.FB.t.fs.t", kXsb),
    kxn::op_entry<Convert<shflSWeights_TCM, QuantUint8_TCM>>(
        kShuffled, "ConvLayer.opt.convert_weights_to_signed.shuffled@Xsb.FB.t.fs.t", kXsbTcm),
    kxn::op_entry<DynConvert<pkSWeights_TCM, QuantUint8_TCM>>(
        "v::ConvLayer.opt.convert_weights_to_signed.packed.tcm_dyn",
        "ConvLayer.opt.convert_weights_to_signed.packed.tcm_dyn@Xpb.FB.t.fs.t", kXpbTcm),
    kxn::op_entry<DynConvert<shflSWeights_TCM, QuantUint8_TCM>>(
        "v::ConvLayer.opt.convert_weights_to_signed.shuffled_dyn",
        "ConvLayer.opt.convert_weights_to_signed.shuffled_dyn@Xsb.FB.t.fs.t", kXsbTcm),
};
static_assert(std::size(kWeightOps) == 4 + 17, "four scale records and seventeen conversion records");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_weights", kxn::conv::kWeightOps)
