// The weight and bias operators in front of the fp16 matrix-unit convolutions: a flat fp16 filter into the
// blocked (WeightsF16) or packed (pkWeightsF16) layout, a K x N matrix computed at run time into 1x1 packed
// weights, 4-bit and 8-bit integer codes with fp16 scales into packed weights, and an fp16 bias with a
// per-channel scale into the kernels' bias words.
//
// Where the graph's tensors do not hold what an operator would read or write (an output shorter than the
// layout it receives, a run-time matrix wider than the output's input channels, fewer scales than channels),
// the operator logs and answers 7 without writing; the run-time packer's stride refusal answers 2. A run-time
// crouton whose width leaves three columns in its last block keeps the third: the block's first row holds
// both of its column pairs.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "packed_f16_weights_code.h"
#include "weight_op.h"
#include "wprep/wprep.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "fp16_conv_weights";
constexpr int kRefused = kWeightOperandsRefused;
constexpr int kStrideRefused = 2;
constexpr unsigned kFlags = 4;

using u32 = std::uint32_t;
using u64 = std::uint64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

constexpr u32 ceil_div(u32 a, u32 b) {
    return (a + b - 1) / b;
}

template <typename W> constexpr bool is_packed() {
    return std::is_same_v<W, pkWeightsF16> || std::is_same_v<W, pkWeightsF16_TCM>;
}

// Bytes from p to the end of t's storage (0 when p lies outside it).
u64 room_after(const Tensor &t, const void *p) {
    const auto b = reinterpret_cast<std::uintptr_t>(const_cast<Tensor &>(t).raw_data());
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const u64 n = t.total_storage_bytes();
    if (b == 0 || a < b || a - b > n) return 0;
    return n - (a - b);
}

// The strides a tensor's dims give as (1, stride_h, stride_w, 1): 1 for the dims it lacks.
struct Strides {
    u32 h, w;
};
Strides strides_of(const Tensor &t) {
    const unsigned r = t.rank();
    return {r > 1 ? t.dim(1) : 1u, r > 2 ? t.dim(2) : 1u};
}

// --- static weights ---

template <typename W, typename In>
int weights_prepare_chunks(CT<W> &out, const CT<In> &in, const Tensor &strides, OpGraph *, OsS) {
    const u32 H = in.dim(0), Wd = in.dim(1), I = in.dim(2), O = in.dim(3);
    constexpr bool packed = is_packed<W>();
    const Strides s = strides_of(strides);
    const bool stride2 = strides.rank() > 2 && s.h == 2 && s.w == 2;
    const u64 filter = u64{H} * Wd * I * O;
    const u64 bytes = 2 * u64{weights_f16_elements(packed, H, Wd, I, O)};
    auto *dst = reinterpret_cast<std::uint16_t *>(origin_of(out));
    const auto *src = reinterpret_cast<const std::uint16_t *>(origin_of(in));
    if (filter == 0) return 0;
    if (bytes > room_after(out, dst) || 2 * filter > room_after(in, src)) {
        NN_LOG_ERROR("%s:60::ERROR:weights_prepare_chunks: %ux%ux%ux%u filter needs %llu bytes, output holds %llu\n",
                     kFile, H, Wd, I, O, static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(room_after(out, dst)));
        return kRefused;
    }
    if (stride2)
        w2h_rearrange_weights_f16_stride2(src, dst, H, Wd, I, O, packed ? 1 : 0);
    else
        w2h_rearrange_weights_f16(src, dst, H, Wd, I, O, packed ? 1 : 0, Wd > 4 ? 4 : 0);
    return 0;
}

// --- run-time weights ---

constexpr u32 kPairElems = 64; // one 128-byte pair vector: 32 output channels x 2 input channels

// The pair vectors the packed 1x1 layout holds for output-channel groups [0, groups) and input channels I:
// checked against the output's storage from its pad origin.
bool pk_room(const Tensor &out, const void *dst, u32 groups, u32 I) {
    return u64{groups} * ceil_div(I, 2) * kPairElems * 2 <= room_after(out, dst) && groups <= ceil_div(out.dim(3), 32);
}

bool dynamic_strides_ok(const Tensor &strides, int line, const char *name) {
    const Strides s = strides_of(strides);
    if (s.h == 1 && s.w == 1) return true;
    NN_LOG_ERROR("%s:%d::ERROR:%s, used with h_stride: %zu, w_stride:%zu!\n", kFile, line, name, std::size_t{s.h},
                 std::size_t{s.w});
    return false;
}

template <typename W, typename C>
int dynamic_weights_to_pkweights_crouton(CT<W> &out, const CT<C> &in, const Tensor &strides, OpGraph *, OsS) {
    if (!dynamic_strides_ok(strides, 257, "dynamic_weights_to_pkweights_crouton")) return kStrideRefused;
    const u32 K = in.dim(2), N = in.dim(3), I = out.dim(2);
    const u32 groups = ceil_div(N, 32), depth_groups = in.shape_ptr->padded_dims[3] / 32;
    auto *dst = reinterpret_cast<std::uint16_t *>(origin_of(out));
    if (N == 0) return 0;
    const u32 pairs = ceil_div(I, 2), blocks = ceil_div(K, 4);
    // The first block row of the input's table holds blocks (column block c, depth group g) at c * groups + g.
    const u64 entries = u64{in.shape_ptr->padded_dims[2] / 4} * depth_groups;
    if (out.dim(0) != 1 || out.dim(1) != 1 || K > I || !pk_room(out, dst, groups, I) || groups > depth_groups ||
        u64{blocks} * depth_groups > entries || entries > in.blocktab_len()) {
        NN_LOG_ERROR("%s:270::ERROR:dynamic_weights_to_pkweights_crouton: %ux%u matrix into %ux%ux%ux%u weights\n",
                     kFile, K, N, out.dim(0), out.dim(1), I, out.dim(3));
        return kRefused;
    }
    for (u32 g = 0; g < groups; ++g) {
        std::uint16_t *d = dst + u64{g} * pairs * kPairElems;
        u32 written = 0;
        for (u32 c = 0; c < blocks; ++c) {
            const auto *block = static_cast<const std::uint16_t *>(*in.blocktab_at(c * depth_groups + g));
            // A whole block gives both column pairs; the last one those that hold valid columns.
            const u32 left = K - 4 * c, take = left >= 4 ? 2 : ceil_div(left, 2);
            std::memcpy(d + u64{written} * kPairElems, block, std::size_t{take} * kPairElems * 2);
            written += take;
        }
        std::fill(d + u64{written} * kPairElems, d + u64{pairs} * kPairElems, std::uint16_t{0});
    }
    return 0;
}

template <typename W, typename F>
int dynamic_weights_to_pkweights_flat(CT<W> &out, const CT<F> &in, const Tensor &strides, OpGraph *, OsS) {
    if (!dynamic_strides_ok(strides, 297, "dynamic_weights_to_pkweights_flat")) return kStrideRefused;
    const u32 K = in.dim(2), N = in.dim(3), I = out.dim(2);
    const u32 groups = ceil_div(N, 32), pairs = ceil_div(I, 2);
    auto *dst = reinterpret_cast<std::uint16_t *>(origin_of(out));
    const auto *src = reinterpret_cast<const std::uint16_t *>(origin_of(in));
    if (N == 0) return 0;
    if (out.dim(0) != 1 || out.dim(1) != 1 || K > I || !pk_room(out, dst, groups, I) ||
        u64{K} * N * 2 > room_after(in, src)) {
        NN_LOG_ERROR("%s:310::ERROR:dynamic_weights_to_pkweights_flat: %ux%u matrix into %ux%ux%ux%u weights\n", kFile,
                     K, N, out.dim(0), out.dim(1), I, out.dim(3));
        return kRefused;
    }
    for (u32 g = 0; g < groups; ++g) {
        const u32 n0 = 32 * g, cols = std::min(32u, N - n0);
        for (u32 p = 0; p < pairs; ++p) {
            std::uint16_t *d = dst + (u64{g} * pairs + p) * kPairElems;
            const u32 k0 = 2 * p;
            const std::uint16_t *r0 = k0 < K ? src + u64{k0} * N + n0 : nullptr;
            const std::uint16_t *r1 = k0 + 1 < K ? src + u64{k0 + 1} * N + n0 : nullptr;
            for (u32 j = 0; j < 32; ++j) {
                d[2 * j] = r0 != nullptr && j < cols ? r0[j] : 0;
                d[2 * j + 1] = r1 != nullptr && j < cols ? r1[j] : 0;
            }
        }
    }
    return 0;
}

// --- quantized weights ---

// A code as the signed integer it stands for.
inline float nibble_value(u32 v) {
    return static_cast<float>(static_cast<int>(v & 15u) - ((v & 8u) != 0 ? 16 : 0));
}
inline float byte_value(u32 v) {
    return static_cast<float>(static_cast<std::int8_t>(v & 0xFFu));
}
// code x scale: a small integer times an fp16 value is exact in single precision, so one rounding.
inline std::uint16_t scaled(float code, std::uint16_t scale) {
    return Float16(code * static_cast<float>(Float16::from_bits(scale))).bits;
}

// The four output pair vectors of one 128-byte vector of 4-bit codes. Word m holds the codes of output
// channel m (lanes 2m and 2m + 1): vector v takes bits 8 + 4v and 24 + 4v, rotating through the word.
void nibbles_to_pairs(std::uint16_t *d, const std::uint32_t *words, const std::uint16_t *scales) {
    static constexpr std::array<std::array<u32, 2>, 4> kShift = {{{8, 24}, {12, 28}, {16, 0}, {20, 4}}};
    for (u32 v = 0; v < 4; ++v)
        for (u32 m = 0; m < 32; ++m) {
            d[v * kPairElems + 2 * m] = scaled(nibble_value(words[m] >> kShift[v][0]), scales[m]);
            d[v * kPairElems + 2 * m + 1] = scaled(nibble_value(words[m] >> kShift[v][1]), scales[m]);
        }
}
// The two output pair vectors of one 128-byte vector of 8-bit codes: the low bytes, then the high bytes.
void bytes_to_pairs(std::uint16_t *d, const std::uint16_t *lanes, const std::uint16_t *scales) {
    for (u32 v = 0; v < 2; ++v)
        for (u32 l = 0; l < kPairElems; ++l)
            d[v * kPairElems + l] = scaled(byte_value(lanes[l] >> (8 * v)), scales[l / 2]);
}

// The first value of a tensor at (0, 0, 0, k), truncated to an unsigned integer; false when it has none.
bool unsigned_at(const Tensor &t, long k, u32 &v) {
    const ops::Coords c{0, 0, 0, k};
    if (t.rank() != 4 || !ops::coords_inside(t, 4, c.data())) return false;
    const float f = ops::read_real(t, 4, c.data());
    v = std::isnan(f) || f < 1.0f ? 0u : f >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<u32>(f);
    return true;
}

template <typename W, typename Sc, typename Codes>
int weights_convert_packed_quant_to_fp16(CT<W> &out, const CT<Codes> &codes, const CT<Sc> &scales, const Tensor &shape,
                                         const Tensor &width, OpGraph *, OsS slice) {
    u32 G = 0, B = 0;
    const bool four = ops::scalar_at_origin(width) != 0.0f;
    const u32 chunk = four ? 8 : 4; // input channels of one 128-byte input vector
    const bool shape_ok = unsigned_at(shape, 2, G) && unsigned_at(shape, 4, B);
    const u64 T = u64{ceil_div(out.dim(3), 32)} * B;
    auto *dst = reinterpret_cast<std::uint16_t *>(origin_of(out));
    const auto *src = reinterpret_cast<const std::uint8_t *>(origin_of(codes));
    const auto *sc = reinterpret_cast<const std::uint16_t *>(origin_of(scales));
    const u64 in_unit = u64{G} * (four ? 16 : 32), out_unit = u64{G} * 64;
    if (!shape_ok || G % chunk != 0 || T * out_unit > room_after(out, dst) || T * in_unit > room_after(codes, src) ||
        T * 64 > room_after(scales, sc)) {
        NN_LOG_ERROR("%s:380::ERROR:packed_quant_to_fp16: %llu units of %u channels do not fit the tensors\n", kFile,
                     static_cast<unsigned long long>(T), G);
        return kRefused;
    }
    const u64 S = std::max<u64>(1, slice & 0xFFFFu), k = (slice >> 16) & 0xFFFFu, q = (T + S - 1) / S;
    const u64 first = std::min(k * q, T), end = std::min((k + 1) * q, T);
    for (u64 u = first; u < end; ++u) {
        const std::uint16_t *s = sc + 32 * u;
        std::uint16_t *d = dst + u * (out_unit / 2);
        const std::uint8_t *in = src + u * in_unit;
        for (u32 c = 0; c < G; c += chunk, in += 128) {
            if (four) {
                std::array<std::uint32_t, 32> words;
                std::memcpy(words.data(), in, 128);
                nibbles_to_pairs(d, words.data(), s);
                d += 4 * kPairElems;
            } else {
                std::array<std::uint16_t, kPairElems> lanes;
                std::memcpy(lanes.data(), in, 128);
                bytes_to_pairs(d, lanes.data(), s);
                d += 2 * kPairElems;
            }
        }
    }
    return 0;
}

// --- bias words ---

template <typename Out, typename Bias>
int fp16_biasscale_to_int32(CT<Out> &out, const CT<Bias> &bias, const Tensor &scale, OpGraph *, OsS) {
    const auto dim_or_one = [](const Tensor &t, unsigned k) { return k < t.rank() ? std::size_t{t.dim(k)} : 1u; };
    NN_LOG(11, "%s:58:%s\n", kFile, __PRETTY_FUNCTION__);
    NN_LOG(11, "%s:64:%s: out:%zux%zux%zux%zu, bias:%zux%zux%zux%zu, scale:%zux%zux%zux%zu\n", kFile, __func__,
           dim_or_one(out, 0), dim_or_one(out, 1), dim_or_one(out, 2), dim_or_one(out, 3), dim_or_one(bias, 0),
           dim_or_one(bias, 1), dim_or_one(bias, 2), dim_or_one(bias, 3), dim_or_one(scale, 0), dim_or_one(scale, 1),
           dim_or_one(scale, 2), dim_or_one(scale, 3));
    const u32 C = bias.dim(3), C32 = ceil_div(C, 32) * 32, depth = out.dim(3);
    if (C == 0 || depth == 0) return 0;
    const bool compact = depth == C32;
    const u64 words = compact ? C32 : 2 * u64{C32};
    auto *dst = reinterpret_cast<std::uint32_t *>(origin_of(out));
    const auto *b = reinterpret_cast<const std::uint16_t *>(origin_of(bias));
    // One value per channel along the scale's last dimension.
    const unsigned r = scale.rank();
    const bool scale_ok = r > 0 && scale.dim(r - 1) >= C && ops::dims_past_nonzero(scale, 0);
    if (words * 4 > room_after(out, dst) || u64{C} * 2 > room_after(bias, b) || !scale_ok) {
        NN_LOG_ERROR("%s:90::ERROR:fp16_biasscale_to_int32: %u channels into %u words, %u scales\n", kFile, C, depth,
                     r > 0 ? scale.dim(r - 1) : 0u);
        return kRefused;
    }
    ops::Coords c{};
    const auto scale_at = [&](u32 ch) {
        c[r - 1] = ch;
        return ops::read_real(scale, r, c.data());
    };
    const auto word = [&](u32 ch) {
        return std::uint32_t{Float16(static_cast<float>(Float16::from_bits(b[ch])) * scale_at(ch)).bits} << 16;
    };
    if (compact) {
        const std::uint32_t low = std::fabs(static_cast<double>(scale_at(0)) - 4.0 / 3.0) < 0.001 ? 0x0380u : 0u;
        for (u32 ch = 0; ch < C32; ++ch)
            dst[ch] = (ch < C ? word(ch) : 0u) | low;
        return 0;
    }
    for (u32 ch = 0; ch < C32; ++ch) {
        const u64 at = 64 * u64{ch / 32} + ch % 32;
        dst[at] = ch < C ? 0x00003C00u : 0u;
        dst[at + 32] = ch < C ? word(ch) : 0u;
    }
    return 0;
}

template <typename W, typename In>
using Pack = WeightPrepOp<&weights_prepare_chunks<W, In>, kFlags, CT<W>, CT<In>, Tensor>;
template <typename W, typename C>
using DynCrouton = WeightPrepOp<&dynamic_weights_to_pkweights_crouton<W, C>, kFlags, CT<W>, CT<C>, Tensor>;
template <typename W, typename F>
using DynFlat = WeightPrepOp<&dynamic_weights_to_pkweights_flat<W, F>, kFlags, CT<W>, CT<F>, Tensor>;
using QuantToF16 =
    WeightPrepOp<&weights_convert_packed_quant_to_fp16<pkWeightsF16_TCM, PlainFloat16_TCM, pkWeightsF16_TCM>, kFlags,
                 CT<pkWeightsF16_TCM>, CT<pkWeightsF16_TCM>, CT<PlainFloat16_TCM>, Tensor, Tensor>;
using BiasScale =
    WeightPrepOp<&fp16_biasscale_to_int32<Int32, PlainFloat16>, kFlags, CT<Int32>, CT<PlainFloat16>, Tensor>;

constexpr const char *kDynamic = "v::pack_fp16_pkweights_dynamic";

// Every record whose output is a weight layout registers that layout's code; "xpe" through the one hook the
// grouped-weight packer's records use too.
constexpr auto kXwe = &register_tensor_type_hook<WeightsF16>;
constexpr auto kXweTcm = &register_tensor_type_hook<WeightsF16_TCM>;
constexpr auto kXpe = &kxn::conv::register_packed_f16_weights_code;
constexpr auto kXpeTcm = &register_tensor_type_hook<pkWeightsF16_TCM>;

constexpr kxn::OpImplDef kFp16WeightOps[] = {
    kxn::op_entry<Pack<WeightsF16, PlainFloat16>>("v::pack_fp16_weights", "pack_fp16_weights@xwe.fe.t", kXwe),
    kxn::op_entry<Pack<WeightsF16_TCM, PlainFloat16_TCM>>("v::pack_fp16_weights.tcm", "pack_fp16_weights.tcm@Xwe.Fe.t",
                                                          kXweTcm),
    kxn::op_entry<Pack<pkWeightsF16, PlainFloat16>>("v::pack_fp16_pkweights", "pack_fp16_pkweights@xpe.fe.t", kXpe),
    kxn::op_entry<Pack<pkWeightsF16_TCM, PlainFloat16_TCM>>("v::pack_fp16_pkweights.tcm",
                                                            "pack_fp16_pkweights.tcm@Xpe.Fe.t", kXpeTcm),
    kxn::op_entry<DynCrouton<pkWeightsF16_TCM, F16Crouton_TCM>>(kDynamic, "pack_fp16_pkweights_dynamic@Xpe.Ce.t",
                                                                kXpeTcm),
    kxn::op_entry<DynCrouton<pkWeightsF16, F16Crouton>>(kDynamic, "pack_fp16_pkweights_dynamic@xpe.ce.t", kXpe),
    kxn::op_entry<DynFlat<pkWeightsF16_TCM, PlainFloat16_TCM>>(kDynamic, "pack_fp16_pkweights_dynamic@Xpe.Fe.t",
                                                               kXpeTcm),
    kxn::op_entry<DynFlat<pkWeightsF16, PlainFloat16>>(kDynamic, "pack_fp16_pkweights_dynamic@xpe.fe.t", kXpe),
    kxn::op_entry<QuantToF16>("v::packed_quant_to_fp16", "packed_quant_to_fp16@Xpe*2.Fe.t.ni", kXpeTcm),
    kxn::op_entry<BiasScale>("v::fp16_biasscale_to_int32", "fp16_biasscale_to_int32@fi.fe.t"),
};
static_assert(std::size(kFp16WeightOps) == 10, "four packers, four run-time packers, the code conversion, the bias");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/fp16_conv_weights", kxn::conv::kFp16WeightOps)
