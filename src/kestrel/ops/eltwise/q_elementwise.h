#ifndef KXN_OPS_ELTWISE_Q_ELEMENTWISE_H
#define KXN_OPS_ELTWISE_Q_ELEMENTWISE_H

// What the quantized binary elementwise families (add/subtract, multiply, minimum/maximum) share: the view
// of their constant Int32 parameter tensor and the general tile loop every family falls back to when no
// block kernel fits its operands.
//
// Parameter tensor: raw little-endian bytes at fixed offsets, whatever its declared shape.
//   bytes 0-1   not read
//   bytes 2-3   flag word: bit 0 a broadcast, bit 1 b broadcast, bit 2 a depth-only (1x1x1xd), bit 3 b
//               depth-only (a depth-only bit comes with its operand's broadcast bit); bits 4-15 not read
//   bytes 4..   the family's fields
// The tensor comes with the serialized graph: a family names how many bytes it reads, and a shorter tensor
// is refused (kBadParams) before any field is read.
//
// Tile loop: the output dims are the per-dimension maxima of the inputs' (ranks brought to four: rank 1 is
// (d0, 1, 1, 1), rank 2 (d0, d1, 1, 1), ...). Tiles of 8 rows x C columns x 32 channels (C = 8, 4 for 1-,
// 2-byte codes; 2048 bytes) are read from both inputs at the output's coordinates, with unit dimensions
// replicated for an input whose broadcast bit is set, and the family's arithmetic runs on the 2 x rows
// vectors of each tile. Heights below 8 move and compute only their rows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "prep_spread.h"

namespace kxn::q_elementwise {

inline constexpr const char *kFile = "q_elementwise";

// The arithmetic a loop instance runs.
enum class EwiseOper : int { AddSub = 1, Mul = 3, MinMax = 4 };

inline constexpr unsigned kFlagABroadcast = 1u;
inline constexpr unsigned kFlagBBroadcast = 2u;
inline constexpr unsigned kFlagADepthOnly = 4u;
inline constexpr unsigned kFlagBDepthOnly = 8u;

// A parameter tensor too short for its family's fields.
inline constexpr int kBadParams = 2;

inline constexpr unsigned kTileBytes = 2048;
inline constexpr unsigned kTileRowBytes = 256;
inline constexpr unsigned kTileReadBroadcast = 0x80u;
inline constexpr unsigned kTileProbe = 0x100u;

class EwiseParamBlock {
public:
    EwiseParamBlock() = default;
    EwiseParamBlock(const unsigned char *data, std::size_t size) : data_(data), size_(size) {}

    // The block of params when its storage holds at least need bytes; logs and answers false otherwise.
    static bool view(const Tensor &params, std::size_t need, EwiseParamBlock &out) {
        const std::size_t have = params.total_storage_bytes();
        const void *p = const_cast<Tensor &>(params).raw_data();
        if (have < need || p == nullptr) {
            NN_LOG_ERROR("%s:%d::ERROR:parameter tensor of %zu bytes, %zu needed\n", kFile, __LINE__, have, need);
            return false;
        }
        out = EwiseParamBlock(static_cast<const unsigned char *>(p), have);
        return true;
    }

    std::size_t size() const { return size_; }
    unsigned flags() const { return u16(2); }
    bool a_broadcast() const { return (flags() & kFlagABroadcast) != 0; }
    bool b_broadcast() const { return (flags() & kFlagBBroadcast) != 0; }
    bool a_depth_only() const { return (flags() & kFlagADepthOnly) != 0; }
    bool b_depth_only() const { return (flags() & kFlagBDepthOnly) != 0; }

    // Fields at byte offsets; the caller has named their extent to view().
    std::uint8_t u8(std::size_t off) const { return data_[off]; }
    std::uint16_t u16(std::size_t off) const {
        return static_cast<std::uint16_t>(data_[off] | unsigned(data_[off + 1]) << 8);
    }
    std::int16_t i16(std::size_t off) const { return static_cast<std::int16_t>(u16(off)); }
    std::uint32_t u32(std::size_t off) const { return u16(off) | std::uint32_t(u16(off + 2)) << 16; }
    std::int32_t i32(std::size_t off) const { return static_cast<std::int32_t>(u32(off)); }

private:
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// A tensor's current dims brought to four entries (batch, height, width, depth).
inline void ewise_dims4(const Tensor &t, unsigned (&d)[4]) {
    const std::span<const unsigned> s = t.get_dims();
    for (unsigned i = 0; i < 4; ++i)
        d[i] = i < s.size() ? s[i] : 1u;
}

// The loop over the output's tiles. Arith is called as arith(out, a, b, n) with n codes (2 x rows vectors)
// of one tile of each; when it also has at(batch, row, column, channel, rows) it is told each tile first.
// The loop covers the per-dimension maxima of the inputs, within the output's own dims (a static output
// smaller than the maxima keeps its extent; the tiles past it would not be stored anyway).
// With a graph whose environment has vector workers, and an Arith without at (a const function of its tiles),
// runs of (batch, group of 8 rows, group of columns) units go to the workers: each unit writes only its own
// output tiles, so the codes are those of one thread.
template <typename Elem, typename O, typename A, typename B, typename Arith>
void ewise_tile_loop(O &out, const A &a, const B &b, unsigned flag_word, Arith &&arith, kxn::OpGraph *graph = nullptr) {
    static_assert(sizeof(Elem) == 1 || sizeof(Elem) == 2, "tiles of 8- or 16-bit codes");
    constexpr unsigned C = sizeof(Elem) == 1 ? 8u : 4u;
    unsigned ad[4], bd[4], od[4];
    ewise_dims4(a, ad);
    ewise_dims4(b, bd);
    for (unsigned i = 0; i < 4; ++i)
        od[i] = ad[i] > bd[i] ? ad[i] : bd[i];
    out.set_dims(od);
    {
        unsigned cur[4];
        ewise_dims4(out, cur);
        for (unsigned i = 0; i < 4; ++i)
            if (cur[i] < od[i]) od[i] = cur[i];
    }
    const unsigned H = od[1];
    if (H == 0 || od[0] == 0 || od[2] == 0 || od[3] == 0) return;
    const unsigned rows = H > 7 ? 8u : H;
    const unsigned row_flag = H > 7 ? 0u : H;
    const unsigned fa = row_flag | ((flag_word & kFlagABroadcast) ? kTileReadBroadcast : 0u);
    const unsigned fb = row_flag | ((flag_word & kFlagBBroadcast) ? kTileReadBroadcast : 0u);
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    const std::uint32_t n = rows * kTileRowBytes / sizeof(Elem);
    // Each input read at the output's valid channels, shifted by its own padding difference.
    const TileDepthWalk z = tile_depth_walk(out, a, od[3]);
    const long shift_b = tile_depth_shift(out, b);
    const std::uint64_t row_groups = (H + 7) / 8, col_groups = (od[2] + C - 1) / C;
    const std::uint64_t units = od[0] * row_groups * col_groups;
    const auto tiles = [&](std::uint64_t u0, std::uint64_t u1) {
        alignas(128) unsigned char abuf[kTileBytes], bbuf[kTileBytes], obuf[kTileBytes];
        // Lanes that a clipped read leaves alone hold defined bytes.
        std::memset(abuf, 0, sizeof abuf);
        std::memset(bbuf, 0, sizeof bbuf);
        for (std::uint64_t u = u0; u < u1; ++u) {
            const auto bt = static_cast<unsigned>(u / (row_groups * col_groups));
            const auto h = static_cast<unsigned>(u / col_groups % row_groups * 8),
                       w = static_cast<unsigned>(u % col_groups * C);
            for (long d = z.first; d < z.end; d += 32) {
                const int hh = int(h), ww = int(w), dd = int(d);
                if constexpr (requires { arith.at(bt, h, w, dd, rows); }) arith.at(bt, h, w, dd, rows);
                const void *ta = a.read_tile(fa, abuf, bt, hh, ww, int(d + z.shift));
                const void *tb = b.read_tile(fb, bbuf, bt, hh, ww, int(d + shift_b));
                if (ta == nullptr || tb == nullptr) continue;
                void *to = obuf;
                if (in_place) {
                    to = out.read_tile(kTileProbe | row_flag, obuf, bt, hh, ww, dd);
                    if (to == nullptr) to = obuf;
                }
                arith(static_cast<Elem *>(to), static_cast<const Elem *>(ta), static_cast<const Elem *>(tb), n);
                if (to == obuf) out.write_tile(row_flag, obuf, bt, hh, ww, dd);
            }
        }
    };
    if constexpr (requires { arith.at(0u, 0u, 0u, 0, 0u); }) {
        tiles(0, units);
    } else {
        if (graph == nullptr || units > UINT32_MAX) return tiles(0, units);
        // A unit's tiles of the two inputs and the output.
        const std::size_t unit_bytes = std::size_t{3} * rows * kTileRowBytes * std::size_t((z.end - z.first + 31) / 32);
        kxn::ops::spread_units(graph, 0, static_cast<std::uint32_t>(units), unit_bytes,
                               [&](std::uint32_t u0, std::uint32_t u1) { tiles(u0, u1); });
    }
}

// The per-tile arithmetic of a family for one code type, specialised by the family's source:
//   static constexpr std::size_t kParamBytes;          bytes of the parameter tensor it reads
//   explicit EwiseTileArith(const EwiseParamBlock &);   the fields, read once
//   void operator()(Elem *out, const Elem *a, const Elem *b, std::uint32_t n) const;
template <EwiseOper Op, typename Elem> struct EwiseTileArith;

// The tile loop of a family over a parameter block already viewed.
template <EwiseOper Op, typename To, typename Ta, typename Tb>
int elementwise_tile_impl(To &out, const Ta &a, const Tb &b, const EwiseParamBlock &p, kxn::OpGraph *graph = nullptr) {
    using Elem = typename To::element_type;
    const EwiseTileArith<Op, Elem> arith(p);
    ewise_tile_loop<Elem>(out, a, b, p.flags(), arith, graph);
    return 0;
}

// The tile loop as a registration's implementation: kBadParams for a parameter tensor shorter than the
// family reads, else 0.
template <EwiseOper Op, typename To, typename Ta, typename Tb>
int elementwise_tile_impl(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, EwiseTileArith<Op, typename To::element_type>::kParamBytes, p))
        return kBadParams;
    return elementwise_tile_impl<Op>(out, a, b, p);
}

// --- flat operands of one shape, or with b a depth vector ---
//
// Every code the tile loop writes depends only on the codes at its own coordinates, and flat tensors of
// equal current dims hold the same coordinates at the same positions: over such operands, without a
// broadcast bit, the family's arithmetic run once over all elements gives the tile loop's codes without
// its tile copies. So it does when b is a depth vector (dims 1x1x1xd, d the output's depth) whose broadcast
// bit alone is set: the tile loop reads b's code c at every position of channel c, and element i of a flat
// tensor is of channel i mod d. The registrations whose tile loop this replaces choose it when the graph is
// compiled.

inline constexpr unsigned kFlagsBroadcast = kFlagABroadcast | kFlagBBroadcast;

// Elements of the operands' common dims when a, b and out are flat, of equal current dims that their
// storage holds; 0 otherwise (or for no element at all). With b_depth, b has dims 1x1x1xd instead (d the
// output's depth) and stores its d codes. Flat tensors keep their valid elements packed at the start of
// their storage, whatever their max dims.
template <typename To, typename Ta, typename Tb>
std::uint32_t flat_elements(const To &out, const Ta &a, const Tb &b, bool b_depth) {
    if constexpr (To::family != Ldefs::Family::Flat || Ta::family != Ldefs::Family::Flat ||
                  Tb::family != Ldefs::Family::Flat) {
        return 0;
    } else {
        if (out.rank() != 4 || a.rank() != 4 || b.rank() != 4) return 0;
        std::uint64_t n = 1;
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned want_b = b_depth && i != 3 ? 1u : out.dim(i);
            if (a.dim(i) != out.dim(i) || b.dim(i) != want_b) return 0;
            n *= out.dim(i);
        }
        const std::uint64_t b_codes = b_depth ? b.dim(3) : n;
        if (n > UINT32_MAX || n > out.total_storage_elements() || n > a.total_storage_elements() ||
            b_codes > b.total_storage_elements())
            return 0;
        return static_cast<std::uint32_t>(n);
    }
}

// Elements of operands that the flat form below takes with this flag word, 0 for those it leaves to the
// tile loop.
template <typename To, typename Ta, typename Tb>
std::uint32_t flat_form_elements(const To &out, const Ta &a, const Tb &b, unsigned flags) {
    const unsigned broadcast = flags & kFlagsBroadcast;
    if (broadcast == 0) return flat_elements(out, a, b, false);
    return broadcast == kFlagBBroadcast ? flat_elements(out, a, b, true) : 0;
}

// arith over n codes of a against b's depth codes repeated (n a multiple of depth): b is laid out over
// whole rows of a buffer once per call, so the arithmetic runs over spans of many rows, not row by row.
// The buffer is filled only as far as the first span reaches: a small tensor copies its own few rows of b,
// not a whole span's.
template <typename Elem, typename Arith>
void flat_repeating_b(const Arith &arith, Elem *out, const Elem *a, const Elem *b, std::uint32_t depth,
                      std::uint32_t n) {
    constexpr std::uint32_t kSpan = 8192 / sizeof(Elem);
    if (depth > kSpan / 2 || n == depth) {
        for (std::uint32_t i = 0; i < n; i += depth)
            arith(out + i, a + i, b, depth);
        return;
    }
    alignas(128) Elem rows[kSpan];
    const std::uint32_t whole = kSpan / depth * depth;
    const std::uint32_t span = n < whole ? n : whole;
    std::memcpy(rows, b, depth * sizeof(Elem));
    for (std::uint32_t have = depth; have < span;) {
        const std::uint32_t k = have < span - have ? have : span - have;
        std::memcpy(rows + have, rows, k * sizeof(Elem));
        have += k;
    }
    for (std::uint32_t i = 0; i < n; i += span)
        arith(out + i, a + i, rows, n - i < span ? n - i : span);
}

// Whether the flat form below gives the tile loop's codes for these operands.
template <EwiseOper Op, typename To, typename Ta, typename Tb>
bool flat_one_shape_admits(const To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    EwiseParamBlock p;
    if (params.total_storage_bytes() < EwiseTileArith<Op, typename To::element_type>::kParamBytes) return false;
    if (!EwiseParamBlock::view(params, EwiseTileArith<Op, typename To::element_type>::kParamBytes, p)) return false;
    return flat_form_elements(out, a, b, p.flags()) != 0;
}

// Elements per unit of the flat forms' split over the vector workers: each output code depends on the
// operands' codes at its own position alone, so runs of units are independent.
inline constexpr std::uint32_t kFlatSpreadUnit = 4096;
// One thread's time for a unit of 8-bit codes, as measured on this host (the demo chain's 131,072-element steps
// take 16.5 us each): a split pays only where the shares carry more than the hand-over costs, and the workers
// would lose small tensors that a byte count alone would split.
inline constexpr std::size_t kFlatUnitNanos = 500;

// arith over n elements of a and b (of b's depth codes repeated, for a depth of `repeat`, 0 for none), in runs
// of whole units on the environment's vector workers when their time is worth the hand-over; a run of a
// repeated b starts on a row.
template <typename Elem, typename Arith>
void flat_spread(kxn::OpGraph *graph, const Arith &arith, Elem *o, const Elem *x, const Elem *y, std::uint32_t n,
                 std::uint32_t repeat) {
    const std::uint32_t unit = repeat == 0 ? kFlatSpreadUnit : repeat * std::max(1u, kFlatSpreadUnit / repeat);
    kxn::ops::spread_elements(graph, n, unit, kFlatUnitNanos * sizeof(Elem) * unit / kFlatSpreadUnit,
                              [&](std::uint64_t first, std::uint64_t m) {
                                  const auto count = static_cast<std::uint32_t>(m);
                                  if (repeat == 0)
                                      arith(o + first, x + first, y + first, count);
                                  else
                                      flat_repeating_b(arith, o + first, x + first, y, repeat, count);
                              });
}

// The family's arithmetic over all elements of operands that flat_one_shape_admits accepted when the graph
// was compiled; operands whose current dims differ by now (dynamic shapes), or a flag word that has changed
// its broadcast bits since (a replaced parameter tensor), run the tile loop. With the graph, large operands
// are spread over its environment's vector workers.
template <EwiseOper Op, typename To, typename Ta, typename Tb>
int elementwise_flat_one_shape_impl(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params,
                                    kxn::OpGraph *graph = nullptr) {
    using Elem = typename To::element_type;
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, EwiseTileArith<Op, Elem>::kParamBytes, p)) return kBadParams;
    const std::uint32_t n = flat_form_elements(out, a, b, p.flags());
    if (n == 0) return elementwise_tile_impl<Op>(out, a, b, p);
    const EwiseTileArith<Op, Elem> arith(p);
    auto *o = static_cast<Elem *>(out.storage);
    const auto *x = static_cast<const Elem *>(a.storage), *y = static_cast<const Elem *>(b.storage);
    flat_spread(graph, arith, o, x, y, n, (p.flags() & kFlagsBroadcast) == 0 ? 0u : out.dim(3));
    return 0;
}

// A registration whose general form is the tile loop General over flat operands: compile chooses the form
// above where flat_one_shape_admits holds.
template <EwiseOper Op, auto General, typename To, typename Ta, typename Tb>
using FlatOneShapeOp =
    ops::ChosenImplOp<General, &elementwise_flat_one_shape_impl<Op, To, Ta, Tb>, &flat_one_shape_admits<Op, To, Ta, Tb>,
                      4, To, Ta, Tb, ConcreteTensor<Tdefs::Int32>>;

// The flat 8-bit add/subtract forms over main-memory operands, instantiated in the family's source (the
// benchmarks compare them).
using Flat8 = ConcreteTensor<Tdefs::QuantUint8>;
extern template int elementwise_tile_impl<EwiseOper::AddSub, Flat8, Flat8, Flat8>(Flat8 &, const Flat8 &, const Flat8 &,
                                                                                  const ConcreteTensor<Tdefs::Int32> &);
extern template int elementwise_flat_one_shape_impl<EwiseOper::AddSub, Flat8, Flat8, Flat8>(
    Flat8 &, const Flat8 &, const Flat8 &, const ConcreteTensor<Tdefs::Int32> &, kxn::OpGraph *);

// The add/subtract implementation of crouton operands (block kernels where the tables line up, else the tile
// loop); instantiated for the 8-bit main-memory crouton types, which the benchmarks call directly.
template <typename To, typename Ta, typename Tb>
int elementwise_add_crouton_impl(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params);

// The same-grid form of 8-bit crouton add/subtract that compile chooses where crouton_one_grid_admits holds
// (the block kernel over all blocks), and that test; instantiated for the main-memory crouton type.
template <typename To, typename Ta, typename Tb>
bool crouton_one_grid_admits(const To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params);
template <typename To, typename Ta, typename Tb>
int elementwise_add_crouton_one_grid_impl(To &out, const Ta &a, const Tb &b,
                                          const ConcreteTensor<Tdefs::Int32> &params);

// The flat add or subtract of unsigned 16-bit codes with run-time scaling of weighted inputs, over the
// output's element count: the ratios of the scales give M_a, M_b, s and O, then one kernel call (a sum, or a
// difference with positive M_b). False, with nothing written, when the ratios need a negative shift (2^14 or
// more) or an input holds fewer elements than the output. The 8-bit twin is
// kxn::elementwise::addsub_flat_u8_with_scaling (elementwise_vexa.h).
bool addsub_flat_u16_with_scaling(LayoutTensor<Ldefs::Flat_16> &out, const LayoutTensor<Ldefs::Flat_16> &a,
                                  const LayoutTensor<Ldefs::Flat_16> &b, bool subtract, float w_a, float w_b);

} // namespace kxn::q_elementwise

#endif
