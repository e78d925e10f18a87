// The weight operators of graphs whose convolution weights arrive compressed or grouped, run at every
// execution of their node: block-quantized weights (signed nibbles with an unsigned scale per block and output
// channel) and vector-quantized weights (6-bit codes into codebooks of weight pairs) expanded into per-channel
// 8-bit weights, bit-plane streams of 2 to 7 bits per weight decompressed, and block-diagonal weights of a
// grouped convolution compacted to their groups' input channels.
//
// Every length these operators take from the graph (block counts, loop counts, widths, group widths) is
// checked against the tensors before anything is written: what would run past a tensor, a parameter that is
// NaN or negative, or a slice count of 0 is refused with 7 and one error line, the output left as it was. The
// sliced forms check the whole operator's extent, so that its slices refuse together.
//
// Readings of the host (each pinned by the operator suite):
// - The reference block expansion saturates z + s v to the output's range, as the vector forms saturate
//   s v, so that both forms give one set of weights; block counts are counted in full width.
// - A bit-plane width outside 2..7 is refused rather than left undecoded with success.
// - A grouped packing whose input holds a single group stores that group's bands; a merged vector is stored
//   after every 32 input channels its groups cover (32 / g groups) and at the end. Input vectors are addressed
//   by the input's own layout, so that block-layout inputs above 32 channels read their taps' own vectors.
// - A vector holds 4 input channels of 8-bit weights and 2 of fp16, so a group's g channels take ceil(g / 4)
//   vectors a tap of 8-bit weights and ceil(g / 2) of fp16: every output channel keeps its group's g input
//   channels in both widths. A source stride (by the mode) that is not one group's channels in vectors of the
//   input's width (mode 2 or 3 on 8-bit weights, 0 or 1 on fp16, a g that is not a whole number of vectors)
//   would take other groups' channels: it is refused (7, one error line) whenever a second group is merged.
// - The shuffled vector-quantized expansion places each block by the shuffled layout's formula (its input
//   group c ceil(P1 / 32) + k, its output group q ceil(P0 / 32) + b), which is the layout's storage order.
// - The packed vector-quantized expansion takes outer step t's codebook rows after all P3 items of the steps
//   before it (row t P3 + item, the packed row order), also when slices share the items: a slice's rows do
//   not run on into the next slice's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "each_coord.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "packed_f16_weights_code.h"
#include "prep_spread.h"
#include "weight_op.h"
#include "weight_params.h"
#include "wexpand/wexpand.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "conv_weights";
constexpr int kRefused = kWeightOperandsRefused;
constexpr unsigned kFlags = 4;

using u32 = std::uint32_t;
using u64 = std::uint64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;
using kxn::ops::spread_units;

u64 ceil_div(u64 a, u64 b) {
    return (a + b - 1) / b;
}

template <typename T> std::uint8_t *origin_bytes(T &t) {
    return reinterpret_cast<std::uint8_t *>(origin_of(t));
}
template <typename T> const std::uint8_t *origin_bytes(const T &t) {
    return reinterpret_cast<const std::uint8_t *>(origin_of(const_cast<T &>(t)));
}

// P0 to P3 of a parameter tensor.
bool four_params(const Tensor &t, u32 (&p)[4]) {
    for (long k = 0; k < 4; ++k)
        if (!parameter_at(t, k, p[k])) return false;
    return true;
}

// A slice word: count in the low 16 bits, index in the high 16 bits.
struct Slice {
    u32 count, index;
};
Slice slice_of(OsS word) {
    return {static_cast<u32>(word & 0xFFFF), static_cast<u32>((word >> 16) & 0xFFFF)};
}
// Slice k's share of n units: [first, first + units).
struct Range {
    u64 first, units;
};
Range slice_range(u64 n, u32 count, u32 k) {
    const u64 per = ceil_div(n, count), first = per * k;
    return {first, first >= n ? 0 : std::min(first + per, n) - first};
}

// --- block-quantized weights ---

// Where one slice of the block expansion reads and writes, in bytes from the origins.
struct BqPlan {
    u64 out_at, in_at, scales_at, blocks;
    u64 out_bytes, in_bytes, scale_bytes; // of the slice
};

// Packed vectors of a block of b input channels in the block-expansion kernel.
u64 packed_vectors(u32 b) {
    return ceil_div(b, 8);
}

bool bq_fits(const BqPlan &p, const Tensor &out, const std::uint8_t *o, const Tensor &in, const std::uint8_t *i,
             const Tensor &scales) {
    return p.out_at + p.out_bytes <= bytes_from(out, o) && p.in_at + p.in_bytes <= bytes_from(in, i) &&
           p.scales_at + p.scale_bytes <= scales.total_storage_bytes();
}

void bq_refused(const char *form, u64 blocks, u32 b) {
    NN_LOG_ERROR("%s:410::ERROR:expand_block_quant_to_pc_int8_weights%s: %llu blocks of %u input channels do not fit "
                 "their tensors\n",
                 kFile, form, static_cast<unsigned long long>(blocks), b);
}

// Packed layout, one piece: blocks of B input channels per 32-channel output group, in storage order.
int expand_bq_packed(CT<pkSWeights_TCM> &out, const CT<pkSWeights_TCM> &in, const CT<QuantUint8_TCM> &scales,
                     const Tensor &params, OpGraph *graph, OsS) {
    u32 p[4];
    if (!four_params(params, p)) {
        bq_refused("_vexa", 0, 0);
        return kRefused;
    }
    const u32 b = p[3] & ~7u; // whole packed vectors of a block
    const u64 n = u64{p[0]} * ceil_div(out.dim(3), 32);
    if (n == 0) return 0;
    std::uint8_t *o = origin_bytes(out);
    const std::uint8_t *i = origin_bytes(in);
    const u64 pv = packed_vectors(b);
    const BqPlan plan{0, 0, 0, n, n * pv * 256, n * pv * 128, n * 32};
    if (!bq_fits(plan, out, o, in, i, scales)) {
        bq_refused("_vexa", n, p[3]);
        return kRefused;
    }
    const std::uint8_t *s = data_of(scales);
    spread_units(graph, 0, static_cast<u32>(n), pv * 384, [&](u32 b0, u32 b1) {
        expand_bq_pkweights_s8(reinterpret_cast<std::int8_t *>(o + b0 * pv * 256), i + b0 * pv * 128, s + u64{b0} * 32,
                               32, b1 - b0, b);
    });
    return 0;
}

// Shuffled layout, sliced: blocks of 16 or 32 input channels per 32-channel output group go through the
// packed kernel, larger ones (all output channels per block) through the shuffled one.
struct ShuffledBq {
    bool per_group;
    u64 n, stride;
    u32 b, dout;
    BqPlan plan(u32 count, u32 k) const {
        const Range r = slice_range(n, count, k);
        const u64 scale_at = r.first * stride, out_at = scale_at * b;
        const u64 groups = dout / 32, inner = per_group ? 0 : u64{b / 32} * groups;
        const u64 out_bytes = per_group ? r.units * packed_vectors(b) * 256 : r.units * inner * 1024;
        const u64 scale_bytes = r.units == 0 ? 0 : per_group ? (r.units - 1) * 32 + 32 : r.units * groups * 32;
        return {out_at, out_at / 2, scale_at, r.units, out_bytes, out_bytes / 2, scale_bytes};
    }
};

int expand_bq_shuffled(CT<shflSWeights_TCM> &out, const CT<shflSWeights_TCM> &in, const CT<QuantUint8_TCM> &scales,
                       const Tensor &params, OpGraph *graph, OsS word) {
    u32 p[4];
    const Slice sl = slice_of(word);
    if (!four_params(params, p) || sl.count == 0) {
        NN_LOG_ERROR("%s:440::ERROR:expand_block_quant_to_pc_int8_weights_vexa: parameters unreadable or no slices\n",
                     kFile);
        return kRefused;
    }
    const u32 dout = out.dim(3);
    ShuffledBq q{p[3] == 32 || p[3] == 16, p[0], 0, p[3], dout};
    if (q.per_group) {
        q.n *= ceil_div(dout, 32);
        q.stride = 32;
    } else {
        q.stride = ceil_div(dout, 32) * 32;
    }
    std::uint8_t *o = origin_bytes(out);
    const std::uint8_t *i = origin_bytes(in);
    for (u32 k = 0; k < sl.count; ++k)
        if (!bq_fits(q.plan(sl.count, k), out, o, in, i, scales)) {
            bq_refused("_vexa", q.n, q.b);
            return kRefused;
        }
    const BqPlan mine = q.plan(sl.count, sl.index);
    const std::uint8_t *s = data_of(scales) + mine.scales_at;
    auto *dst = reinterpret_cast<std::int8_t *>(o + mine.out_at);
    const std::uint8_t *src = i + mine.in_at;
    // A single slice spreads its blocks over the environment's workers.
    const u64 block_out = mine.blocks == 0 ? 0 : mine.out_bytes / mine.blocks;
    const u64 scale_step = q.per_group ? 32 : u64{dout / 32} * 32;
    spread_units(sl.count == 1 ? graph : nullptr, 0, static_cast<u32>(mine.blocks), block_out * 3 / 2,
                 [&](u32 b0, u32 b1) {
                     if (q.per_group)
                         expand_bq_pkweights_s8(dst + b0 * block_out, src + b0 * block_out / 2, s + b0 * scale_step, 32,
                                                b1 - b0, q.b);
                     else
                         expand_bq_shflweights_s8(dst + b0 * block_out, src + b0 * block_out / 2, s + b0 * scale_step,
                                                  dout, b1 - b0, q.b);
                 });
    return 0;
}

// The element's 4-bit value stored one per byte at the input's zero point.
int stored_nibble(int q, int zero_point) {
    const int n = (q - zero_point) & 15;
    return n >= 8 ? n - 16 : n;
}

// Element by element: z_out + s v, saturated to the output's codes.
template <typename T>
int expand_bq_reference(CT<T> &out, const CT<T> &in, const CT<QuantUint8> &scales, const Tensor &params, OpGraph *,
                        OsS) {
    using E = typename CT<T>::element_type;
    u32 p[4];
    const u32 d[4] = {in.dim(0), in.dim(1), in.dim(2), in.dim(3)};
    const u32 s1 = scales.dim(1), s2 = scales.dim(2), s3 = scales.dim(3);
    const bool read = four_params(params, p) && p[3] != 0;
    const u64 count = u64{d[0]} * d[1] * d[2] * d[3];
    bool fits = read;
    for (unsigned k = 0; k < 4 && fits; ++k)
        fits = out.dim(k) >= d[k];
    if (fits && count != 0) {
        const u64 last = ((u64{d[0] - 1} * s1 + (d[1] - 1)) * s2 + (d[2] - 1) / p[3]) * s3 + (d[3] - 1);
        fits = last < scales.total_storage_elements();
    }
    if (!fits) {
        NN_LOG_ERROR("%s:470::ERROR:expand_block_quant_to_pc_int8_weights: block size %u, %u scales for %llu weights "
                     "of dims %u x %u x %u x %u\n",
                     kFile, read ? p[3] : 0u, scales.total_storage_elements(), static_cast<unsigned long long>(count),
                     d[0], d[1], d[2], d[3]);
        return kRefused;
    }
    if (count == 0) return 0;
    const int z_in = in.interface_offset(), z_out = out.interface_offset();
    constexpr int lo = std::is_signed_v<E> ? -128 : 0, hi = std::is_signed_v<E> ? 127 : 255;
    const std::uint8_t *s = data_of(scales);
    kxn::codeop::each_coord(d, [&](const long *c) {
        const u64 at = ((u64(c[0]) * s1 + u64(c[1])) * s2 + u64(c[2]) / p[3]) * s3 + u64(c[3]);
        const int v = stored_nibble(*in.element_ptr(4, c), z_in);
        *out.element_ptr(4, c) = static_cast<E>(std::clamp(z_out + int{s[at]} * v, lo, hi));
    });
    return 0;
}

// --- vector-quantized weights ---

// One 1024-byte block: where it goes from the output's origin and which codebook row expands it.
struct VqBlock {
    u64 out_at, entry;
};

// Calls f(block) for every block of slice k of count, in order; the loop counts P0 to P3 as the layouts use
// them: packed P2 outer steps over P3 items of P0 output channels x P1 input channels; shuffled P3 items of
// P2 codebooks over P1 input and P0 output channels.
template <bool Packed, typename F> void vq_blocks(const u32 (&p)[4], u64 din, u64 dout, u64 l, Range r, F &&f) {
    const u64 out_groups = ceil_div(p[0], 32), in_blocks = ceil_div(p[1], 32);
    if constexpr (Packed) {
        // Outer step t's rows follow all P3 items of step t - 1, whichever slice takes which items.
        for (u64 t = 0; t < p[2]; ++t)
            for (u64 c = 0; c < r.units; ++c) {
                const u64 entry = r.first * l + (t * p[3] + c) * 64;
                for (u64 g = 0; g < out_groups; ++g)
                    for (u64 b = 0; b < in_blocks; ++b)
                        f(VqBlock{t * din * p[0] + 32 * g * din + u64{p[1]} * 32 * (r.first + c) + 1024 * b, entry});
            }
    } else {
        u64 entry = u64{p[2]} * r.first * 64;
        for (u64 c = 0; c < r.units; ++c)
            for (u64 q = 0; q < p[2]; ++q, entry += 64)
                for (u64 k = 0; k < in_blocks; ++k)
                    for (u64 b = 0; b < out_groups; ++b) {
                        const u64 in_group = (r.first + c) * in_blocks + k, out_group = q * out_groups + b;
                        f(VqBlock{(in_group * (dout / 32) + out_group) * 1024, entry});
                    }
    }
}

template <typename W>
int expand_vq(CT<W> &out, const CT<W> &in, const CT<QuantUint16_TCM> &codebooks, const Tensor &params, OpGraph *graph,
              OsS word) {
    constexpr bool packed = std::is_same_v<W, pkSWeights_TCM>;
    u32 p[4];
    const Slice sl = slice_of(word);
    if (!four_params(params, p) || sl.count == 0) {
        NN_LOG_ERROR("%s:520::ERROR:expand_vector_quant_to_pc_int8_weights_vexa: parameters unreadable or no "
                     "slices\n",
                     kFile);
        return kRefused;
    }
    const u64 din = out.dim(2), dout = out.dim(3), l = codebooks.dim(3);
    std::uint8_t *o = origin_bytes(out);
    const std::uint8_t *i = origin_bytes(in);
    const u64 out_room = bytes_from(out, o), in_room = bytes_from(in, i), entries = codebooks.total_storage_elements();
    // Every slice's blocks inside the output, their codes inside the input and their rows inside the codebooks.
    bool fits = true;
    for (u32 k = 0; k < sl.count && fits; ++k)
        vq_blocks<packed>(p, din, dout, l, slice_range(p[3], sl.count, k), [&](const VqBlock &b) {
            fits = fits && b.out_at + 1024 <= out_room && b.out_at * 3 / 8 + 384 <= in_room && b.entry + 64 <= entries;
        });
    if (!fits) {
        NN_LOG_ERROR("%s:540::ERROR:expand_vector_quant_to_pc_int8_weights_vexa: loop counts %u, %u, %u, %u run past "
                     "the weights (%llu bytes), their codes (%llu) or the codebooks (%llu entries)\n",
                     kFile, p[0], p[1], p[2], p[3], static_cast<unsigned long long>(out_room),
                     static_cast<unsigned long long>(in_room), static_cast<unsigned long long>(entries));
        return kRefused;
    }
    const auto *book = data_of<std::uint16_t>(codebooks);
    auto expand = [&](const VqBlock &b) {
        expand_vq_block_s8(reinterpret_cast<std::int8_t *>(o + b.out_at), i + b.out_at * 3 / 8, book + b.entry);
    };
    const Range mine = slice_range(p[3], sl.count, sl.index);
    if (sl.count != 1) {
        vq_blocks<packed>(p, din, dout, l, mine, expand);
        return 0;
    }
    // A single slice spreads its blocks over the environment's workers, the k-th share taking every block
    // whose place in the walk falls in its run.
    u64 blocks = 0;
    vq_blocks<packed>(p, din, dout, l, mine, [&](const VqBlock &) { ++blocks; });
    spread_units(graph, 0, static_cast<u32>(std::min<u64>(blocks, 0xFFFFFFFFu)), 1408, [&](u32 b0, u32 b1) {
        u64 n = 0;
        vq_blocks<packed>(p, din, dout, l, mine, [&](const VqBlock &b) {
            if (n >= b0 && n < b1) expand(b);
            ++n;
        });
    });
    return 0;
}

// --- bit-plane streams ---

template <typename W>
int decompress_weights(CT<W> &out, const CT<QuantUint8_TCM> &stream, const Tensor &params, const Tensor &shift,
                       OpGraph *graph, OsS) {
    u32 value = 0;
    const bool read = parameter_at(params, 0, value);
    const u32 width = (value >> 14) & 7;
    if (!read || width < 2 || width > 7) {
        NN_LOG_ERROR("%s:620::ERROR:decompress_weights: code width %u is not 2 to 7\n", kFile, read ? width : 0u);
        return kRefused;
    }
    const u64 n = u64{out.max_dim(0)} * out.max_dim(1) * out.max_dim(2) * out.max_dim(3), vectors = n / 128;
    std::uint8_t *o = origin_bytes(out);
    const u64 need = bitplane_stream_bytes(width, vectors);
    if (vectors * 128 > bytes_from(out, o) || need > stream.total_storage_bytes() || vectors > 0xFFFFFFFFu) {
        NN_LOG_ERROR("%s:630::ERROR:decompress_weights: %llu output vectors need %llu stream bytes of %u\n", kFile,
                     static_cast<unsigned long long>(vectors), static_cast<unsigned long long>(need),
                     stream.total_storage_bytes());
        return kRefused;
    }
    const bool shifted = ops::scalar_at_origin(shift) != 0.0f && n >= 128;
    const std::uint8_t *planes = data_of(stream);
    const u32 per_group = bitplane_group_vectors(width), group_planes = bitplane_group_planes(width);
    const u32 groups = static_cast<u32>(ceil_div(vectors, per_group));
    spread_units(graph, 0, groups, u64{per_group} * 128, [&](u32 g0, u32 g1) {
        const u64 v0 = u64{g0} * per_group, v1 = std::min<u64>(u64{g1} * per_group, vectors);
        decompress_bitplane_weights(o + v0 * 128, planes + u64{g0} * group_planes * 128, width,
                                    static_cast<u32>(v1 - v0));
        if (shifted) shift_lanes16_right4(o + v0 * 128, static_cast<u32>(v1 - v0));
    });
    return 0;
}

// --- grouped-convolution weights ---

template <typename T> constexpr u32 channels_per_vector() {
    return std::is_same_v<typename CT<T>::element_type, Float16> ? 2 : 4;
}

// The merge of one output block's tap: calls store(vector) for each merged 128-byte vector, reading the
// input's vector v of the tap through at(v). A vector holds cpv input channels (4 of 8-bit weights, 2 of
// fp16), so a group's g channels take ceil(g / cpv) vectors.
template <typename At, typename Store> void merge_tap(u32 g, u32 s, u32 din, u32 cpv, At &&at, Store &&store) {
    const u32 vectors = (g + cpv - 1) / cpv, band = 4 * g;
    std::uint8_t merged[128];
    for (u32 q = 0; q < vectors; ++q) {
        if (cpv * q >= din) continue;
        std::memcpy(merged, at(q), 128);
        bool stored = false;
        for (u32 k = 1; cpv * q + k * g < din; ++k) {
            const std::uint8_t *src = at(q + s * k);
            const u32 first = (band * k) % 128;
            for (u32 j = 0; j < band; ++j)
                merged[(first + j) % 128] = src[(first + j) % 128];
            stored = (k + 1) * g % 32 == 0;
            if (stored) store(merged);
        }
        if (!stored) store(merged);
    }
}

template <typename O, typename I>
int pack_to_grpconvweights(CT<O> &out, const CT<I> &in, const Tensor &group, const Tensor &mode, OpGraph *, OsS) {
    u32 gv = 0, mv = 0;
    if (!parameter_at(group, 0, gv) || !parameter_at(mode, 0, mv)) {
        NN_LOG_ERROR("%s:700::ERROR:grpconv_weights: the group or mode parameter is not a non-negative number\n",
                     kFile);
        return kRefused;
    }
    const u32 g = (gv >> 8) & 31, s = (mv & 3) <= 1 ? g / 4 : g / 2;
    if (g == 0) return 0;
    const u32 h = in.dim(0), w = in.dim(1), din = in.dim(2), dout = in.dim(3), blocks = (dout + 31) / 32;
    constexpr u32 cpv = channels_per_vector<I>();
    // A following group's band must come from that group's own channels: its vectors lie g channels on, a
    // whole number of vectors, which the mode's source stride must be.
    if (din > g && s * cpv != g) {
        NN_LOG_ERROR("%s:710::ERROR:grpconv_weights: groups of %u with a source stride of %u vectors of %u channels "
                     "do not step one group\n",
                     kFile, g, s, cpv);
        return kRefused;
    }
    // The input vectors a merge reads, and the output vectors it writes, before anything is written.
    u64 vectors_per_tap = 0;
    u32 furthest = 0;
    merge_tap(
        g, s, din, cpv,
        [&](u32 v) {
            static constexpr std::uint8_t kNone[128] = {};
            furthest = std::max(furthest, v);
            return kNone;
        },
        [&](const std::uint8_t *) { ++vectors_per_tap; });
    std::uint8_t *o = origin_bytes(out);
    const u64 written = vectors_per_tap * h * w * blocks * 128;
    if (u64{furthest} * cpv >= in.max_dim(2) || written > bytes_from(out, o)) {
        NN_LOG_ERROR("%s:720::ERROR:grpconv_weights: groups of %u with source stride %u read input channel %llu of "
                     "%u, or write %llu bytes into %llu\n",
                     kFile, g, s, static_cast<unsigned long long>(u64{furthest} * cpv), in.max_dim(2),
                     static_cast<unsigned long long>(written), static_cast<unsigned long long>(bytes_from(out, o)));
        return kRefused;
    }
    if (h == 0 || w == 0 || din == 0) return 0;
    for (u32 b = 0; b < blocks; ++b)
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
                merge_tap(
                    g, s, din, cpv,
                    [&](u32 v) {
                        const long c[4] = {long(y), long(x), long(v * cpv), long(b * 32)};
                        return reinterpret_cast<const std::uint8_t *>(in.element_ptr(4, c));
                    },
                    [&](const std::uint8_t *merged) {
                        std::memcpy(o, merged, 128);
                        o += 128;
                    });
    return 0;
}

// --- registrations ---

template <typename W> using ExpandVq = WeightPrepOp<&expand_vq<W>, kFlags, CT<W>, CT<W>, CT<QuantUint16_TCM>, Tensor>;
using ExpandBqPacked =
    WeightPrepOp<&expand_bq_packed, kFlags, CT<pkSWeights_TCM>, CT<pkSWeights_TCM>, CT<QuantUint8_TCM>, Tensor>;
using ExpandBqShuffled =
    WeightPrepOp<&expand_bq_shuffled, kFlags, CT<shflSWeights_TCM>, CT<shflSWeights_TCM>, CT<QuantUint8_TCM>, Tensor>;
template <typename T>
using ExpandBqReference = WeightPrepOp<&expand_bq_reference<T>, kFlags, CT<T>, CT<T>, CT<QuantUint8>, Tensor>;
template <typename W>
using Decompress = WeightPrepOp<&decompress_weights<W>, kFlags, CT<W>, CT<QuantUint8_TCM>, Tensor, Tensor>;
template <typename O, typename I>
using GroupPack = WeightPrepOp<&pack_to_grpconvweights<O, I>, kFlags, CT<O>, CT<I>, Tensor, Tensor>;

constexpr const char *kVq = "v::ConvLayer.opt.expand_vector_quant_to_pc_int8_weights";
constexpr const char *kBq = "v::ConvLayer.opt.expand_block_quant_to_pc_int8_weights";
constexpr const char *kBqRef = "v::ConvLayer.expand_block_quant_to_pc_int8_weights";
constexpr const char *kGroup = "v::ConvLayer.opt.grpconv_weights";
constexpr const char *kGroupTcm = "v::ConvLayer.opt.grpconv_weights.tcm";

constexpr auto kXpb = &register_tensor_type_hook<pkSWeights>;
constexpr auto kXsb = &register_tensor_type_hook<shflSWeights>;
constexpr auto kXpbTcm = &register_tensor_type_hook<pkSWeights_TCM>;
constexpr auto kXsbTcm = &register_tensor_type_hook<shflSWeights_TCM>;
constexpr auto kXwbTcm = &register_tensor_type_hook<SWeights_TCM>;
constexpr auto kXpeTcm = &register_tensor_type_hook<pkWeightsF16_TCM>;
constexpr auto kXpe = &register_packed_f16_weights_code;

// The bit-plane stream is a flat 8-bit tensor in TCM ("FB").
constexpr kxn::OpImplDef kCompressedWeightOps[] = {
    kxn::op_entry<ExpandVq<pkSWeights_TCM>>(kVq, "ConvLayer.opt.expand_vector_quant_to_pc_int8_weights@Xpb*2.FH.t",
                                            kXpbTcm),
    kxn::op_entry<ExpandVq<shflSWeights_TCM>>(kVq, "ConvLayer.opt.expand_vector_quant_to_pc_int8_weights@Xsb*2.FH.t",
                                              kXsbTcm),
    kxn::op_entry<ExpandBqPacked>(kBq, "ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xpb*2.FB.t", kXpbTcm),
    kxn::op_entry<ExpandBqShuffled>(kBq, "ConvLayer.opt.expand_block_quant_to_pc_int8_weights@Xsb*2.FB.t", kXsbTcm),
    kxn::op_entry<ExpandBqReference<pkSWeights>>(kBqRef, "ConvLayer.expand_block_quant_to_pc_int8_weights@xpb*2.fB.t",
                                                 kXpb),
    kxn::op_entry<ExpandBqReference<shflSWeights>>(kBqRef, "ConvLayer.expand_block_quant_to_pc_int8_weights@xsb*2.fB.t",
                                                   kXsb),
    kxn::op_entry<ExpandBqReference<QuantUint8>>(kBqRef, "ConvLayer.expand_block_quant_to_pc_int8_weights@fB*3.t"),
    kxn::op_entry<Decompress<SWeights_TCM>>("v::ConvLayer.opt.decompress_weights",
                                            "ConvLayer.opt.decompress_weights@Xwb.FB.t.ni", kXwbTcm),
    kxn::op_entry<Decompress<pkSWeights_TCM>>("v::ConvLayer.opt.decompress_weights.packed",
                                              "ConvLayer.opt.decompress_weights.packed@Xpb.FB.t.ni", kXpbTcm),
    kxn::op_entry<Decompress<shflSWeights_TCM>>("v::ConvLayer.opt.decompress_weights.shuffled",
                                                "ConvLayer.opt.decompress_weights.shuffled@Xsb.FB.t.ni", kXsbTcm),
    kxn::op_entry<GroupPack<pkSWeights, SWeights>>(kGroup, "ConvLayer.opt.grpconv_weights@xpb.xwb.t*2", kXpb),
    kxn::op_entry<GroupPack<pkSWeights, pkSWeights>>(kGroup, "ConvLayer.opt.grpconv_weights@xpb*2.t*2", kXpb),
    kxn::op_entry<GroupPack<pkWeightsF16, WeightsF16>>(kGroup, "ConvLayer.opt.grpconv_weights@xpe.xwe.t*2", kXpe),
    kxn::op_entry<GroupPack<pkWeightsF16, pkWeightsF16>>(kGroup, "ConvLayer.opt.grpconv_weights@xpe*2.t*2", kXpe),
    kxn::op_entry<GroupPack<pkWeightsF16_TCM, WeightsF16_TCM>>(
        kGroupTcm, "ConvLayer.opt.grpconv_weights.tcm@Xpe.Xwe.t*2", kXpeTcm),
    kxn::op_entry<GroupPack<pkSWeights_TCM, SWeights_TCM>>(kGroupTcm, "ConvLayer.opt.grpconv_weights.tcm@Xpb.Xwb.t*2",
                                                           kXpbTcm),
    kxn::op_entry<GroupPack<pkSWeights_TCM, pkSWeights_TCM>>(kGroupTcm, "ConvLayer.opt.grpconv_weights.tcm@Xpb*2.t*2",
                                                             kXpbTcm),
};
// With the seventeen records of the low-bit packers and casts, these make the weight file's table of 34.
static_assert(std::size(kCompressedWeightOps) == 17, "seven expansions, three decompressions, seven group packers");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_weights_compressed", kxn::conv::kCompressedWeightOps)
