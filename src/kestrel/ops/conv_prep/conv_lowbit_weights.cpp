// The low-bit weight operators: 4-bit and 2-bit forms of the 8-bit matrix-unit weight layouts for the
// letter-n and letter-c convolution kernels, and the casts that widen 4-bit and 2-bit codes stored one per
// byte into offset 8-bit codes.
//
// The packers read the input's vectors from its valid origin in sequence and write theirs the same way. Where
// the tensors do not hold what a packer would read or write, the operator logs one line and answers 7 without
// writing. The packers' mode is the first element of its operand, truncated; bits 0 and 1 are read.
//
// Readings where the text is silent:
// - A group's run in the 1x1 output-group pairing is the layout's stored run of that group: H x W x Din / 4
//   vectors with Din as stored (a multiple of 32 in the blocked layouts, of 4 in the packed one). In the
//   shuffled layout, within each input group, the runs are the output groups' H x W blocks, which for a 1x1
//   filter are the adjacent 1024-byte blocks.
// - The general output-group pairing makes a pair while more than 32 channels remain (a group of at most 32
//   stands alone as low nibbles); group 2p + 1 of a pair starts H x W x V vectors after group 2p, the pair's
//   source 2 x H x W x V vectors after the previous pair's, and every chunk H x W x 8 vectors after the one
//   before, in both source and destination. That covers every Din up to 32.
// - The casts write as many output elements as the input has; an output of fewer elements is refused.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "lowbit/lowbit.h"
#include "weight_op.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "conv_lowbit_weights";
constexpr int kRefused = kWeightOperandsRefused;
constexpr unsigned kFlags = 4;
constexpr std::size_t V = kLowBitVector;

using u32 = std::uint32_t;
using u64 = std::uint64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

enum class Layout { blocked, packed, shuffled };
template <typename W> constexpr Layout layout_of() {
    if constexpr (std::is_same_v<W, SWeights> || std::is_same_v<W, SWeights_TCM>)
        return Layout::blocked;
    else if constexpr (std::is_same_v<W, pkSWeights> || std::is_same_v<W, pkSWeights_TCM>)
        return Layout::packed;
    else
        return Layout::shuffled;
}

u32 ceil_div(u32 a, u32 b) {
    return (a + b - 1) / b;
}

// The mode operand: its first element truncated to an integer (0 for a value that is none).
u32 mode_of(const Tensor &t) {
    const float f = ops::scalar_at_origin(t);
    if (!std::isfinite(f) || std::fabs(f) >= 2147483648.0f) return 0;
    return static_cast<u32>(static_cast<std::int32_t>(std::trunc(f))) & 3u;
}

// The bytes a tensor holds from its valid origin on.
template <typename T> u64 bytes_from_origin(T &t) {
    const auto *origin = reinterpret_cast<const std::uint8_t *>(origin_of(t));
    const auto *base = static_cast<const std::uint8_t *>(const_cast<std::remove_const_t<T> &>(t).raw_data());
    const u64 total = t.total_storage_bytes(), skip = static_cast<u64>(origin - base);
    return skip > total ? 0 : total - skip;
}

struct Filter4 {
    u32 h, w, din, dout;
};
Filter4 dims_of(const Tensor &t) {
    return {t.dim(0), t.dim(1), t.dim(2), t.dim(3)};
}

// One chunk of the input-pair and 2-bit packings: its input channels.
// The chunks in the order the loop nest takes them: mode bit 0 set, input chunk then output group; clear,
// output group, filter row, filter column, input chunk.
std::vector<u32> chunk_sequence(const Filter4 &d, bool input_outer) {
    std::vector<u32> c;
    const u32 groups = ceil_div(d.dout, 32);
    const auto each_chunk = [&](auto f) {
        for (u32 i0 = 0; i0 < d.din; i0 += 32)
            f(std::min(32u, d.din - i0));
    };
    if (input_outer) {
        each_chunk([&](u32 ch) { c.insert(c.end(), groups, ch); });
    } else {
        for (u64 k = 0; k < u64{groups} * d.h * d.w; ++k)
            each_chunk([&](u32 ch) { c.push_back(ch); });
    }
    return c;
}

// Input pairs (bits 4) or 2-bit groups: packs the chunk sequence run by run of equal chunk sizes.
bool pack_chunks(std::uint8_t *dst, u64 dst_bytes, const std::uint8_t *src, u64 src_bytes, const Filter4 &d,
                 bool input_outer, u32 bits, const char *what) {
    const std::vector<u32> seq = chunk_sequence(d, input_outer);
    const u64 chunk_out = bits == 4 ? kLowBitChunk4 : kLowBitChunk2;
    u64 reads = 0;
    for (u32 c : seq)
        reads += u64{ceil_div(c, 4)} * V;
    const u64 writes = u64{seq.size()} * chunk_out;
    if (reads > src_bytes || writes > dst_bytes) {
        NN_LOG_ERROR("%s:88::ERROR:%s: reads %llu of %llu bytes, writes %llu into %llu\n", kFile, what,
                     static_cast<unsigned long long>(reads), static_cast<unsigned long long>(src_bytes),
                     static_cast<unsigned long long>(writes), static_cast<unsigned long long>(dst_bytes));
        return false;
    }
    for (std::size_t k = 0; k < seq.size();) {
        std::size_t n = 1;
        while (k + n < seq.size() && seq[k + n] == seq[k])
            ++n;
        if (bits == 4)
            pack_weights_4bit_pairs(dst, src, static_cast<u32>(n), seq[k]);
        else
            pack_weights_2bit(dst, src, static_cast<u32>(n), seq[k]);
        src += n * ceil_div(seq[k], 4) * V;
        dst += n * chunk_out;
        k += n;
    }
    return true;
}

// The 1x1 output-group pairing: pairs of group runs of R vectors, a leftover group as low nibbles, and under
// mode bit 0 a zero run after an odd count of runs; in the shuffled layout the same within every input group.
bool pack_group_pairs(std::uint8_t *dst, u64 dst_bytes, const std::uint8_t *src, u64 src_bytes, const Filter4 &d,
                      Layout l, bool pad_even, const char *what) {
    const u32 groups = ceil_div(d.dout, 32), pairs = groups / 2, left = groups % 2;
    const u32 runs = pairs + left + (pad_even && (pairs + left) % 2 == 1 ? 1 : 0);
    const u64 taps = u64{d.h} * d.w;
    const u32 stored_din = l == Layout::packed ? ceil_div(d.din, 4) * 4 : ceil_div(d.din, 32) * 32;
    // Regions packed one after another: the whole tensor, or one per input group of the shuffled layout.
    const u32 regions = l == Layout::shuffled ? ceil_div(d.din, 32) : 1;
    const u64 R = l == Layout::shuffled ? taps * 8 : taps * stored_din / 4;
    const u64 reads = u64{regions} * groups * R * V, writes = u64{regions} * runs * R * V;
    if (reads > src_bytes || writes > dst_bytes) {
        NN_LOG_ERROR("%s:120::ERROR:%s: reads %llu of %llu bytes, writes %llu into %llu\n", kFile, what,
                     static_cast<unsigned long long>(reads), static_cast<unsigned long long>(src_bytes),
                     static_cast<unsigned long long>(writes), static_cast<unsigned long long>(dst_bytes));
        return false;
    }
    const std::size_t run = R * V;
    for (u32 g = 0; g < regions; ++g) {
        const std::uint8_t *s = src + std::size_t{g} * groups * run;
        std::uint8_t *o = dst + std::size_t{g} * runs * run;
        for (u32 p = 0; p < pairs; ++p)
            pack_weights_4bit_groups(o + p * run, s + 2 * p * run, s + (2 * p + 1) * run, R);
        if (left != 0) pack_weights_4bit_groups(o + pairs * run, s + 2 * pairs * run, nullptr, R);
        if (runs > pairs + left) std::fill_n(o + (pairs + left) * run, run, std::uint8_t{0});
    }
    return true;
}

// The general output-group pairing of filters other than 1x1: per pair, four passes over the 2x2 tap phases,
// source taps taken in sequence, each pass's taps placed by position with the last column moved behind the
// others where the phase asks for it.
bool pack_general_pairs(std::uint8_t *dst, u64 dst_bytes, const std::uint8_t *src, u64 src_bytes, const Filter4 &d,
                        const char *what) {
    const u64 Vt = std::min<u32>(8, d.din / 4), taps = u64{d.h} * d.w, chunks = ceil_div(d.din, 32);
    const u64 chunk_stride = taps * 8;
    struct Pair {
        u64 src, dst;
        bool odd;
    };
    std::vector<Pair> pairs;
    u64 reads = 0, writes = 0;
    u64 p = 0;
    for (u64 left = d.dout; left > 0; ++p) {
        const bool two = left > 32;
        pairs.push_back({p * 2 * taps * Vt, p * taps * Vt, two});
        left = left > 64 ? left - 64 : 0;
    }
    if (Vt != 0 && !pairs.empty()) {
        const Pair &last = pairs.back();
        const u64 tail = (chunks - 1) * chunk_stride + taps * Vt;
        reads = (last.src + (last.odd ? taps * Vt : 0) + tail) * V;
        writes = (last.dst + tail) * V;
    }
    if (reads > src_bytes || writes > dst_bytes) {
        NN_LOG_ERROR("%s:150::ERROR:%s: reads %llu of %llu bytes, writes %llu into %llu\n", kFile, what,
                     static_cast<unsigned long long>(reads), static_cast<unsigned long long>(src_bytes),
                     static_cast<unsigned long long>(writes), static_cast<unsigned long long>(dst_bytes));
        return false;
    }
    if (Vt == 0) return true;
    for (const Pair &pr : pairs) {
        u64 source_tap = 0, pass_base = 0;
        for (u32 phase = 0; phase < 4; ++phase) {
            const u32 r = phase / 2, c = phase % 2;
            const u32 rows = (d.h + 1 - r) / 2, cols = (d.w + 1 - c) / 2;
            const bool reorder = (c == 0 && d.w >= 3) || (c == 1 && d.w % 2 == 0 && d.w >= 4);
            for (u32 y = 0; y < rows; ++y)
                for (u32 x = 0; x < cols; ++x, ++source_tap) {
                    u64 pos = u64{y} * cols + x;
                    if (reorder) pos = x + 1 < cols ? u64{y} * (cols - 1) + x : u64{cols - 1} * rows + y;
                    for (u64 k = 0; k < chunks; ++k) {
                        const u64 s = (pr.src + source_tap * Vt + k * chunk_stride) * V;
                        const u64 o = (pr.dst + pass_base + pos * Vt + k * chunk_stride) * V;
                        pack_weights_4bit_groups(dst + o, src + s, pr.odd ? src + s + taps * Vt * V : nullptr, Vt);
                    }
                }
            pass_base += u64{rows} * cols * Vt;
        }
    }
    return true;
}

template <typename W, bool WithShape>
int pack_4bit(CT<W> &out, const CT<W> &in, const Tensor *shape, const Tensor &mode_t, const char *what) {
    constexpr Layout layout = layout_of<W>();
    const Filter4 d = dims_of(in);
    const u32 mode = mode_of(mode_t);
    auto *dst = reinterpret_cast<std::uint8_t *>(origin_of(out));
    const auto *src = reinterpret_cast<const std::uint8_t *>(origin_of(in));
    const u64 dst_bytes = bytes_from_origin(out), src_bytes = bytes_from_origin(in);
    bool ok;
    if (mode & 2u) {
        ok = pack_chunks(dst, dst_bytes, src, src_bytes, d, (mode & 1u) != 0, 4, what);
    } else if (!WithShape || (shape->dim(0) == 1 && shape->dim(1) == 1)) {
        ok = pack_group_pairs(dst, dst_bytes, src, src_bytes, d, layout, (mode & 1u) != 0, what);
    } else {
        ok = pack_general_pairs(dst, dst_bytes, src, src_bytes, d, what);
    }
    return ok ? 0 : kRefused;
}

template <typename W>
int pack_4bit_weights(CT<W> &out, const CT<W> &in, const Tensor &shape, const Tensor &mode, OpGraph *, OsS) {
    return pack_4bit<W, true>(out, in, &shape, mode, "pack_4bit_weights");
}

template <typename W> int pack_4bit_weights_v79(CT<W> &out, const CT<W> &in, const Tensor &mode, OpGraph *, OsS) {
    return pack_4bit<W, false>(out, in, nullptr, mode, "pack_4bit_weights_v79");
}

template <typename W> int pack_weights(CT<QuantInt8> &out, const CT<W> &in, const Tensor &mode_t, OpGraph *, OsS) {
    const Filter4 d = dims_of(in);
    auto *dst = reinterpret_cast<std::uint8_t *>(origin_of(out));
    const auto *src = reinterpret_cast<const std::uint8_t *>(origin_of(in));
    return pack_chunks(dst, bytes_from_origin(out), src, bytes_from_origin(in), d, (mode_of(mode_t) & 1u) != 0, 2,
                       "pack_weights")
               ? 0
               : kRefused;
}

template <void (*Cast)(std::uint8_t *, const std::uint8_t *, std::size_t)>
int cast_low_bits(CT<QuantUint8> &out, const CT<QuantUint8> &in, OpGraph *, OsS) {
    u64 n = 1;
    for (unsigned k = 0; k < 4; ++k)
        n *= in.dim(k);
    const u64 room = bytes_from_origin(out), have = bytes_from_origin(in);
    if (n > room || n > have) {
        NN_LOG_ERROR("%s:230::ERROR:cast to int8: %llu elements into %llu\n", kFile, static_cast<unsigned long long>(n),
                     static_cast<unsigned long long>(room));
        return kRefused;
    }
    Cast(reinterpret_cast<std::uint8_t *>(origin_of(out)), reinterpret_cast<const std::uint8_t *>(origin_of(in)), n);
    return 0;
}

template <typename W> using Pack4 = WeightPrepOp<&pack_4bit_weights<W>, kFlags, CT<W>, CT<W>, Tensor, Tensor>;
template <typename W> using Pack4V79 = WeightPrepOp<&pack_4bit_weights_v79<W>, kFlags, CT<W>, CT<W>, Tensor>;
template <typename W> using Pack2 = WeightPrepOp<&pack_weights<W>, kFlags, CT<QuantInt8>, CT<W>, Tensor>;
using Cast4 = WeightPrepOp<&cast_low_bits<&cast_int4_to_int8>, 0, CT<QuantUint8>, CT<QuantUint8>>;
using Cast2 = WeightPrepOp<&cast_low_bits<&cast_int2_to_int8>, 0, CT<QuantUint8>, CT<QuantUint8>>;

constexpr const char *kPack4 = "v::ConvLayer.v73.opt.pack_4bit_weights";
constexpr const char *kPack4V79 = "v::ConvLayer.opt.pack_4bit_weights";
constexpr const char *kPack2 = "v::ConvLayer.v73.opt.pack_weights";

constexpr kxn::OpImplDef kLowBitOps[] = {
    kxn::op_entry<Pack4<SWeights>>(kPack4, "ConvLayer.v73.opt.pack_4bit_weights@xwb*2.s4.ni"),
    kxn::op_entry<Pack4<pkSWeights>>(kPack4, "ConvLayer.v73.opt.pack_4bit_weights@xpb*2.s4.ni"),
    kxn::op_entry<Pack4<shflSWeights>>(kPack4, "ConvLayer.v73.opt.pack_4bit_weights@xsb*2.s4.ni"),
    kxn::op_entry<Pack4<SWeights_TCM>>(kPack4, "ConvLayer.v73.opt.pack_4bit_weights@Xwb*2.s4.ni"),
    kxn::op_entry<Pack4<pkSWeights_TCM>>(kPack4, "ConvLayer.v73.opt.pack_4bit_weights@Xpb*2.s4.ni"),
    kxn::op_entry<Pack4<shflSWeights_TCM>>(kPack4, "ConvLayer.v73.opt.pack_4bit_weights@Xsb*2.s4.ni"),
    kxn::op_entry<Pack4V79<SWeights>>(kPack4V79, "ConvLayer.opt.pack_4bit_weights@xwb*2.ni"),
    kxn::op_entry<Pack4V79<pkSWeights>>(kPack4V79, "ConvLayer.opt.pack_4bit_weights@xpb*2.ni"),
    kxn::op_entry<Pack4V79<shflSWeights>>(kPack4V79, "ConvLayer.opt.pack_4bit_weights@xsb*2.ni"),
    kxn::op_entry<Pack4V79<SWeights_TCM>>(kPack4V79, "ConvLayer.opt.pack_4bit_weights@Xwb*2.ni"),
    kxn::op_entry<Pack4V79<pkSWeights_TCM>>(kPack4V79, "ConvLayer.opt.pack_4bit_weights@Xpb*2.ni"),
    kxn::op_entry<Pack4V79<shflSWeights_TCM>>(kPack4V79, "ConvLayer.opt.pack_4bit_weights@Xsb*2.ni"),
    // The 2-bit keys are spelt from the types the packer reads: the three main-memory 8-bit layouts.
    kxn::op_entry<Pack2<SWeights>>(kPack2, "ConvLayer.v73.opt.pack_weights@fb.xwb.ni"),
    kxn::op_entry<Pack2<pkSWeights>>(kPack2, "ConvLayer.v73.opt.pack_weights@fb.xpb.ni"),
    kxn::op_entry<Pack2<shflSWeights>>(kPack2, "ConvLayer.v73.opt.pack_weights@fb.xsb.ni"),
    kxn::op_entry<Cast4>("v::Nyra_CastInt4ToInt8", "Nyra_CastInt4ToInt8@fB*2"),
    kxn::op_entry<Cast2>("v::Nyra_CastInt2ToInt8", "Nyra_CastInt2ToInt8@fB*2"),
};
static_assert(std::size(kLowBitOps) == 17, "six v73 and six v79 4-bit packers, three 2-bit packers, two casts");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_lowbit_weights", kxn::conv::kLowBitOps)
