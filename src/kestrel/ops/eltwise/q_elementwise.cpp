// Quantized add and subtract with broadcasting, on 8-bit and 16-bit codes in flat and crouton layouts:
// the block kernels for the common shapes (depth-only operands, a flat depth vector, a one-value operand,
// same-shape 16-bit blocks), the general tile loop for the rest, the flat forms that derive their
// fixed-point parameters from the tensors' quantization at run time, and the dynamic-shape forms.
//
// The parameter tensor's fields (after the flag word of q_elementwise.h):
//   all widths       byte 4 subtract (read by the run-time scaled flat forms only)
//   8-bit            6-7 M_a, 8-9 M_b (signed; M_b negative for subtraction), 10-11 O, 12-13 s,
//                    14-15 low-part pair (M_a & 127) | (M_b & 127) << 8, 16-17 high-part pair (bits 7-14)
//   16-bit unsigned  6-7 M_a, 8-9 M_b, 12-15 O (32-bit), 16-17 complement mask of b, 18-19 s
//   16-bit signed    12-13 s, 16-19 M_a (low halfword for even lanes, high for odd), 20-23 M_b alike
//
// Block-kernel paths are taken only where the operands' block tables line up exactly (crouton_grid.h):
// one grid (equal padded dims, equal pad offsets, not only an equal in-block origin, and equal current
// dims), whole channel chunks (padded depth 32 c for c chunks of the output's depth), and a depth-only
// operand of exactly c blocks starting at its first element. Everything else runs the tile loop, which
// reads every operand through its tile operations.

#include "q_elementwise.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "crouton_grid.h"
#include "elementwise.h"
#include "elementwise_vexa.h"
#include "eltwise/eltwise.h"
#include "eltwise/eltwise_minimax.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "q_mul.h"

namespace kxn::q_elementwise {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;

// --- per-tile arithmetic ---

template <> struct EwiseTileArith<EwiseOper::AddSub, u8> {
    static constexpr std::size_t kParamBytes = 18;
    std::int32_t ma, mb, offset;
    std::uint32_t shift;
    explicit EwiseTileArith(const EwiseParamBlock &p)
        : ma(p.i16(6)), mb(p.i16(8)), offset(p.i16(10)), shift(p.u16(12)) {}
    void operator()(u8 *out, const u8 *a, const u8 *b, std::uint32_t n) const {
        elementwise_add_flat_u8(out, a, b, n, ma, mb, shift, offset);
    }
};

// 16-bit unsigned: b complemented by the mask, then the exact halved sum. The run-time scaled flat form
// subtracts instead (no mask, positive M_b).
struct AddU16Tile {
    std::uint32_t ma, mb, shift, mask;
    std::int32_t offset;
    bool subtract;
    void operator()(u16 *out, const u16 *a, const u16 *b, std::uint32_t n) const {
        if (subtract) return elementwise_sub_flat_u16(out, a, b, n, ma, mb, shift, offset);
        elementwise_add_masked_flat_u16(out, a, b, n, ma, mb, shift, offset, mask);
    }
};

template <> struct EwiseTileArith<EwiseOper::AddSub, u16> : AddU16Tile {
    static constexpr std::size_t kParamBytes = 20;
    explicit EwiseTileArith(const EwiseParamBlock &p)
        : AddU16Tile{p.u16(6), p.u16(8), p.u16(18), p.u16(16), p.i32(12), false} {}
};

// 16-bit signed: sat16(sat32(a M_a + b M_b) >> s), the multipliers by lane parity (eltwise_minimax.h).
template <> struct EwiseTileArith<EwiseOper::AddSub, i16> {
    static constexpr std::size_t kParamBytes = 24;
    std::int32_t ma[2], mb[2];
    std::uint32_t shift;
    explicit EwiseTileArith(const EwiseParamBlock &p)
        : ma{p.i16(16), p.i16(18)}, mb{p.i16(20), p.i16(22)}, shift(p.u16(12)) {}
    void operator()(i16 *out, const i16 *a, const i16 *b, std::uint32_t n) const {
        elementwise_addsub_flat_i16(out, a, b, n, ma[0], ma[1], mb[0], mb[1], shift);
    }
};

namespace {

using ops::depth_chunks;
using ops::depth_only_fits;
using ops::same_grid;

// --- crouton geometry ---

template <typename T> constexpr bool kCrouton = T::family == Ldefs::Family::Crouton;

template <typename T> unsigned first_element(const T &t) {
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    return T::LayoutDef::in_block(p[1], p[2], p[3]);
}
template <typename T> std::uint32_t blocks_of(const T &t) {
    return T::block_count(*t.shape_ptr);
}
// The channel chunks of each spatial position of t are exactly c.
template <typename T> bool whole_chunks(const T &t, std::int32_t c) {
    return c > 0 && std::uint64_t(t.shape_ptr->padded_dims[3]) == 32u * std::uint64_t(c);
}
template <typename T> auto table(const T &t) {
    using E = typename T::element_type;
    return reinterpret_cast<E *const *>(t.storage);
}
template <typename T> auto data(const T &t) {
    using E = typename T::element_type;
    return static_cast<E *>(t.storage);
}

// --- fallbacks ---

// The real-value reference in the output's quantization, for ratios no kernel shift represents.
template <typename To, typename Ta, typename Tb> int reference_addsub(To &out, const Ta &a, const Tb &b, bool sub) {
    const int r = sub ? elementwise_impl<To, sub_operation<float>, Ta, Tb>(out, a, b)
                      : elementwise_impl<To, add_operation<float>, Ta, Tb>(out, a, b);
    return r == 0 ? 0 : 2;
}

template <typename T> std::uint64_t element_count(const T &t) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < 4; ++k)
        n *= t.dim(k);
    return n;
}

} // namespace

// --- run-time scaled flat forms ---

bool addsub_flat_u16_with_scaling(LayoutTensor<Ldefs::Flat_16> &out, const LayoutTensor<Ldefs::Flat_16> &a,
                                  const LayoutTensor<Ldefs::Flat_16> &b, bool subtract, float w_a, float w_b) {
    if (std::max(a.interface_scale(), b.interface_scale()) * 0x1p-13f > out.interface_scale())
        NN_LOG_ERROR("%s:292::ERROR:add or sub q16 out of scaling range\n", kFile);
    const float recip = out.interface_scale_recip();
    const float A = (a.interface_scale() * w_a) * recip, B = (b.interface_scale() * w_b) * recip;
    const AddU16Scaling p =
        add_u16_scaling(A, B, subtract, a.interface_offset(), b.interface_offset(), out.interface_offset());
    if (p.shift < 0) return false;
    const std::uint64_t n = element_count(out);
    if (n > out.total_storage_elements() || n > a.total_storage_elements() || n > b.total_storage_elements()) {
        NN_LOG_ERROR("%s:%d::ERROR:add/sub of %llu elements over shorter tensors\n", kFile, __LINE__,
                     static_cast<unsigned long long>(n));
        return false;
    }
    const auto s = static_cast<std::uint32_t>(p.shift);
    const auto count = static_cast<std::uint32_t>(n);
    const auto codes = [](const LayoutTensor<Ldefs::Flat_16> &t) { return static_cast<u16 *>(t.storage); };
    if (subtract)
        elementwise_sub_flat_u16(codes(out), codes(a), codes(b), count, p.ma, p.mb, s, p.offset);
    else
        elementwise_add_flat_u16(codes(out), codes(a), codes(b), count, p.ma, p.mb, s, p.offset);
    return true;
}

namespace {

template <typename E> constexpr std::size_t kFlatParamBytes = std::is_same_v<E, u8> ? 18 : 20;

// The run-time scaled arithmetic as a tile arithmetic (the dynamic forms broadcast with it).
template <typename T> AddU16Tile scaled_u16_tile(const T &out, const T &a, const T &b, bool subtract, bool &ok) {
    const float recip = out.interface_scale_recip();
    const AddU16Scaling p = add_u16_scaling(a.interface_scale() * recip, b.interface_scale() * recip, subtract,
                                            a.interface_offset(), b.interface_offset(), out.interface_offset());
    ok = p.shift >= 0;
    return AddU16Tile{p.ma, p.mb, static_cast<std::uint32_t>(p.shift < 0 ? 0 : p.shift), 0, p.offset, subtract};
}

} // namespace

// Flat 8- and 16-bit operands: broadcasts run the tile loop with the stored parameters; otherwise the
// quantization gives the parameters and one kernel call covers every element. Where no kernel parameters
// exist for the scales, the real-value reference computes the result.
template <int Oper, typename To, typename Ta, typename Tb>
int elementwise_flat_impl(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    static_assert(Oper == 1, "add/subtract");
    using E = typename To::element_type;
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, kFlatParamBytes<E>, p)) return kBadParams;
    if ((p.flags() & (kFlagABroadcast | kFlagBBroadcast)) != 0)
        return elementwise_tile_impl<EwiseOper::AddSub>(out, a, b, p);
    const bool subtract = p.u8(4) != 0;
    bool done;
    if constexpr (std::is_same_v<E, u8>)
        done = elementwise::addsub_flat_u8_with_scaling(out, a, b, subtract, 1.0f, 1.0f);
    else
        done = addsub_flat_u16_with_scaling(out, a, b, subtract, 1.0f, 1.0f);
    return done ? 0 : reference_addsub(out, a, b, subtract);
}

// 8-bit crouton operands: a depth-only b, then a depth-only a, on the depth-only block kernel; else tiles.
// 16-bit: the same depth-only tests, then equal block tables on the same-shape kernel; else tiles.
template <typename To, typename Ta, typename Tb>
int elementwise_add_crouton_impl(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    using E = typename To::element_type;
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, EwiseTileArith<EwiseOper::AddSub, E>::kParamBytes, p)) return kBadParams;
    const auto c = static_cast<std::int32_t>(depth_chunks(out.dim(3)));
    // A full operand streams out's blocks; the depth-only one gives one block per chunk.
    const bool b_depth = p.b_depth_only() && same_grid(a, out) && depth_only_fits(out, b);
    const bool a_depth = !b_depth && p.a_depth_only() && same_grid(b, out) && depth_only_fits(out, a);
    if constexpr (std::is_same_v<E, u8>) {
        const std::int32_t v = ops::row_vectors(out);
        if (b_depth) {
            elementwise_add111d_crouton_u8(table(out), table(a), table(b), blocks_of(out), c, p.i16(10), p.u16(12),
                                           p.u16(14), p.u16(16), v);
            return 0;
        }
        if (a_depth) {
            const std::int32_t ma = p.i16(6), mb = p.i16(8);
            const auto lo = static_cast<std::uint32_t>((mb & 0x7F) | (ma & 0x7F) << 8);
            const auto hi = static_cast<std::uint32_t>(((mb >> 7) & 0xFF) | ((ma >> 7) & 0xFF) << 8);
            elementwise_add111d_crouton_u8(table(out), table(b), table(a), blocks_of(out), c, p.i16(10), p.u16(12), lo,
                                           hi, v);
            return 0;
        }
    } else {
        const std::uint32_t ma = p.u16(6), mb = p.u16(8), mask = p.u16(16), s = p.u16(18);
        const std::int32_t o = p.i32(12);
        if (b_depth) {
            elementwise_add111d_crouton_u16(table(out), table(a), table(b), blocks_of(out), c, o, s, ma, mb, 0, mask);
            return 0;
        }
        if (a_depth) {
            elementwise_add111d_crouton_u16(table(out), table(b), table(a), blocks_of(out), c, o, s, mb, ma, mask, 0);
            return 0;
        }
        const bool same =
            (p.flags() & (kFlagABroadcast | kFlagBBroadcast)) == 0 && same_grid(a, out) && same_grid(b, out);
        if (same) {
            elementwise_addsub_crouton_u16(table(out), table(a), table(b), blocks_of(out), ma, mb, s, o, mask,
                                           ops::row_vectors(out));
            return 0;
        }
    }
    return elementwise_tile_impl<EwiseOper::AddSub>(out, a, b, p);
}

// 8-bit crouton operands of one grid, of static shape, without broadcast or depth-only bits: block k of
// every table holds the same coordinates at the same bytes, so the block kernel over all blocks gives the
// codes the tile loop gives them (the padding lanes of the blocks take whatever the arithmetic gives).
template <typename To, typename Ta, typename Tb>
bool crouton_one_grid_admits(const To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    static_assert(std::is_same_v<typename To::element_type, u8> && kCrouton<To> && kCrouton<Ta> && kCrouton<Tb>);
    constexpr std::size_t need = EwiseTileArith<EwiseOper::AddSub, u8>::kParamBytes;
    EwiseParamBlock p;
    if (params.total_storage_bytes() < need || !EwiseParamBlock::view(params, need, p)) return false;
    if ((p.flags() & (kFlagsBroadcast | kFlagADepthOnly | kFlagBDepthOnly)) != 0) return false;
    if (out.dynshape_ptr->dynamic != 0 || a.dynshape_ptr->dynamic != 0 || b.dynshape_ptr->dynamic != 0) return false;
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) == 0) return false;
    return same_grid(a, out) && same_grid(b, out);
}

// The block kernel over operands that crouton_one_grid_admits accepted when the graph was compiled; a flag
// word that has gained a bit since runs the general implementation.
template <typename To, typename Ta, typename Tb>
int elementwise_add_crouton_one_grid_impl(To &out, const Ta &a, const Tb &b,
                                          const ConcreteTensor<Tdefs::Int32> &params) {
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, EwiseTileArith<EwiseOper::AddSub, u8>::kParamBytes, p)) return kBadParams;
    if ((p.flags() & (kFlagsBroadcast | kFlagADepthOnly | kFlagBDepthOnly)) != 0)
        return elementwise_add_crouton_impl(out, a, b, params);
    elementwise_add_crouton_u8(table(out), table(a), table(b), blocks_of(out), p.i16(6), p.i16(8), p.u16(12), p.i16(10),
                               ops::block_kernel_height(out));
    return 0;
}

using Crouton8 = ConcreteTensor<Tdefs::QUint8Crouton>;
template int elementwise_add_crouton_impl<Crouton8, Crouton8, Crouton8>(Crouton8 &, const Crouton8 &, const Crouton8 &,
                                                                        const ConcreteTensor<Tdefs::Int32> &);
template bool crouton_one_grid_admits<Crouton8, Crouton8, Crouton8>(const Crouton8 &, const Crouton8 &,
                                                                    const Crouton8 &,
                                                                    const ConcreteTensor<Tdefs::Int32> &);
template int elementwise_add_crouton_one_grid_impl<Crouton8, Crouton8, Crouton8>(Crouton8 &, const Crouton8 &,
                                                                                 const Crouton8 &,
                                                                                 const ConcreteTensor<Tdefs::Int32> &);

template int elementwise_tile_impl<EwiseOper::AddSub, Flat8, Flat8, Flat8>(Flat8 &, const Flat8 &, const Flat8 &,
                                                                           const ConcreteTensor<Tdefs::Int32> &);
template int elementwise_flat_one_shape_impl<EwiseOper::AddSub, Flat8, Flat8, Flat8>(
    Flat8 &, const Flat8 &, const Flat8 &, const ConcreteTensor<Tdefs::Int32> &, kxn::OpGraph *);

namespace {

// 8-bit crouton a and out of one grid, unpadded, and a flat b of their dims, without broadcast or depth-only bits:
// the tile loop's codes block by block straight from the tables. Each block's valid rows of b are gathered into
// the block's order and the arithmetic runs once over them: per block one call instead of two tile reads, a tile
// write and their clipping, and only the valid rows (a row of tokens is one row in each block's eight). Each code
// depends on the operands' codes at its own place alone, so the codes are the tile loop's; a block's columns and
// channels past the region compute from whatever a's padding holds, which is as undefined after as before. Runs of
// places go to the environment's vector workers where they carry bytes enough for it. False, with nothing written,
// for other operands.
template <typename To, typename Ta, typename Tb>
bool addsub_crouton_flat_blocks(To &out, const Ta &a, const Tb &b, const EwiseParamBlock &p, kxn::OpGraph &graph) {
    if ((p.flags() & (kFlagABroadcast | kFlagBBroadcast | kFlagADepthOnly | kFlagBDepthOnly)) != 0) return false;
    if (!same_grid(a, out) || out.rank() != 4 || b.rank() != 4) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (out.shape_ptr->pad_offsets[k] != 0 || b.dim(k) != out.dim(k)) return false;
    const unsigned *P = out.shape_ptr->padded_dims;
    const std::uint64_t B = out.dim(0), H = out.dim(1), W = out.dim(2), D = out.dim(3);
    if (B * H * W * D == 0 || B * H * W * D > b.total_storage_elements() || B > P[0] || H > P[1] || W > P[2] ||
        D > P[3])
        return false;
    const std::uint64_t hb_n = P[1] / 8, wb_n = P[2] / 8, db_n = P[3] / 32;
    const std::uint64_t hv = (H + 7) / 8, wv = (W + 7) / 8, dv = (D + 31) / 32;
    if (B * hv * wv > UINT32_MAX || B * hb_n * wb_n * db_n > blocks_of(out)) return false;
    u8 *const *to = table(out);
    const u8 *const *ta = table(a);
    for (std::uint64_t i = 0, n = B * hb_n * wb_n * db_n; i < n; ++i)
        if (to[i] == nullptr || ta[i] == nullptr) return false;
    const EwiseTileArith<EwiseOper::AddSub, u8> arith(p);
    const u8 *bd = data(b);
    // Units are places (a block column of a block row, all its depth blocks), as the tile loop's.
    const ops::PlaceWalk walk{H, W, D, hb_n, wb_n, db_n};
    const std::uint64_t places = B * hv * wv;
    const auto blocks = [=, &arith](std::uint32_t u0, std::uint32_t u1) {
        alignas(64) u8 rows_b[2048];
        walk.blocks(u0, u1,
                    [&](std::uint64_t at, std::uint64_t bt, std::uint64_t hb, std::uint64_t wb, std::uint64_t db,
                        std::uint64_t rows, std::uint64_t cols, std::uint64_t chans) {
                        const u8 *src = bd + ((bt * H + 8 * hb) * W + 8 * wb) * D + 32 * db;
                        if (cols == 8 && chans == 32) {
                            for (std::uint64_t r = 0; r < rows; ++r)
                                for (std::uint64_t c = 0; c < 8; ++c)
                                    std::memcpy(rows_b + 256 * r + 32 * c, src + (r * W + c) * D, 32);
                            arith(to[at], ta[at], rows_b, static_cast<std::uint32_t>(256 * rows));
                            return;
                        }
                        for (std::uint64_t r = 0; r < rows; ++r) {
                            u8 *row = rows_b + 256 * r;
                            std::memset(row, 0, 256);
                            for (std::uint64_t c = 0; c < cols; ++c)
                                std::memcpy(row + 32 * c, src + (r * W + c) * D, chans);
                            arith(to[at] + 256 * r, ta[at] + 256 * r, row, static_cast<std::uint32_t>(32 * cols));
                        }
                    });
    };
    // Both operands' rows and the output's. Bytes for two shares or more go to every thread, in the runs in which
    // the moves before and after deal the same places.
    const std::size_t bytes = std::size_t{3} * B * H * wv * dv * 256;
    const std::size_t want = bytes / kxn::ops::kPrepShareBytes < 2 ? 1 : places;
    kxn::ops::spread_shares(&graph, 0, static_cast<std::uint32_t>(places), want, blocks);
    return true;
}

} // namespace

// 8-bit crouton a and a flat depth vector b: the depth-vector kernel over out's block table, b prefetched
// when it lies in main memory. b must hold every channel of a (a shorter depth runs the tile loop).
// A b of the output's shape takes the block walk above where the grids allow it, else the tile loop, over the
// environment's vector workers when it has them.
template <typename To, typename Ta, typename Tb>
int elementwise_addflat_crouton_impl(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params,
                                     kxn::OpGraph &graph) {
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, EwiseTileArith<EwiseOper::AddSub, u8>::kParamBytes, p)) return kBadParams;
    const auto c = static_cast<std::int32_t>(depth_chunks(out.dim(3)));
    const bool fits = p.b_depth_only() && b.dim(3) == a.dim(3) && first_element(out) == 0 && same_grid(a, out) &&
                      whole_chunks(out, c) && b.total_storage_elements() >= b.dim(3);
    if (!fits) {
        if (addsub_crouton_flat_blocks(out, a, b, p, graph)) return 0;
        return elementwise_tile_impl<EwiseOper::AddSub>(out, a, b, p, &graph);
    }
    const u8 *bd = data(b);
    // The kernel reads 32 codes per chunk: a depth that ends inside a chunk is completed in a local copy.
    alignas(128) u8 local[8192];
    const std::uint64_t need = 32u * std::uint64_t(c);
    if (need > b.total_storage_bytes()) {
        if (need > sizeof local) return elementwise_tile_impl<EwiseOper::AddSub>(out, a, b, p, &graph);
        std::memset(local, 0, need);
        std::memcpy(local, bd, b.dim(3));
        bd = local;
    }
    if constexpr (Tb::memclass == MemoryClass::Main) {
        const std::size_t lines = b.total_storage_bytes() / 128;
        for (std::size_t i = 0; i < lines; ++i)
            __builtin_prefetch(data(b) + 128 * i);
    }
    elementwise_addflat111d_crouton_u8(table(out), table(a), bd, blocks_of(out), c, p.i16(10), p.u16(12), p.u16(14),
                                       p.u16(16), out.dim(1), out.dim(2));
    return 0;
}

// 16-bit crouton a and a one-value flat b: the one-value kernel; else tiles.
template <typename To, typename Ta, typename Tb>
int elementwise_add_crouton_bconst_impl(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, EwiseTileArith<EwiseOper::AddSub, u16>::kParamBytes, p)) return kBadParams;
    const bool fits = p.b_depth_only() && same_grid(a, out) && b.dim(3) == 1 && b.total_storage_elements() >= 1;
    if (!fits) return elementwise_tile_impl<EwiseOper::AddSub>(out, a, b, p);
    elementwise_add1111_crouton_u16(table(out), table(a), data(b)[0], blocks_of(out), p.u16(6), p.u16(8), p.u16(18),
                                    p.i32(12), p.u16(16));
    return 0;
}

// --- dynamic shapes ---

namespace {

void log_not_multiples(int line) {
    if (line == 2954 || line == 2963)
        NN_LOG_ERROR("%s:%d::ERROR:Bad dynamic elementwise 111d case where dims aren't multiples of one another\n",
                     kFile, line);
    else
        NN_LOG_ERROR("%s:%d::ERROR:Bad dynamic elementwise case where dims aren't multiples of one another\n", kFile,
                     line);
}

} // namespace

// The output's dims from the inputs' current dims and the flags. The tiles broadcast only unit dims: a dim
// pair other than equal, one of them 1, or a zero is refused (5), as is a derived dim above the output's
// declared one, which its storage does not hold. A zero in either input gives an empty output (2).
// BroadcastByDims: the implementation broadcasts whatever the flags say (the add's run below); otherwise an
// input with a unit dim under a larger one needs its broadcast flag.
template <bool BroadcastByDims, typename To, typename Ta, typename Tb>
int validate_elementwise_op(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, 4, p)) return 5;
    const unsigned f = p.flags();
    const bool flagged = (f & (kFlagABroadcast | kFlagBBroadcast)) != 0;
    const int line = !flagged ? 2945 : (f & kFlagBDepthOnly) ? 2954 : (f & kFlagADepthOnly) ? 2963 : 2976;
    std::array<unsigned, 4> n{};
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned da = a.dim(i), db = b.dim(i);
        if (da == 0 || db == 0) {
            n[i] = 0;
            continue;
        }
        bool ok;
        if (line == 2954) {
            ok = db == da || db == 1;
            n[i] = da;
        } else if (line == 2963) {
            ok = da == db || da == 1;
            n[i] = db;
        } else {
            ok = da == db || da == 1 || db == 1;
            n[i] = std::max(da, db);
        }
        if (!ok) {
            const bool multiples = da % db == 0 || db % da == 0;
            if (!multiples || line != 2945)
                log_not_multiples(line);
            else
                NN_LOG_ERROR("%s:%d::ERROR:dynamic elementwise dim %u: %u against %u, only unit dims broadcast\n",
                             kFile, __LINE__, i, da, db);
            return 5;
        }
        if (!BroadcastByDims && ((da < n[i] && !p.a_broadcast()) || (db < n[i] && !p.b_broadcast()))) {
            NN_LOG_ERROR("%s:%d::ERROR:dynamic elementwise dim %u: %u against %u without the broadcast flag\n", kFile,
                         __LINE__, i, da, db);
            return 5;
        }
        if (n[i] > out.max_dim(i)) {
            NN_LOG_ERROR("%s:%d::ERROR:dynamic elementwise dim %u of %u beyond the output's %u\n", kFile, __LINE__, i,
                         n[i], out.max_dim(i));
            return 5;
        }
    }
    bool empty = false, partial = false;
    for (unsigned i = 0; i < 4; ++i) {
        empty |= n[i] == 0;
        partial |= n[i] < out.max_dim(i);
    }
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full);
    out.dynshape_ptr->set_dims(n);
    return static_cast<int>(out.get_dynamic_state()) & 0xFF;
}

namespace {

// The broadcast bits the current dims call for: an input with a unit dim under a larger output dim.
template <typename To, typename Ta, typename Tb> unsigned dims_broadcast_bits(const To &out, const Ta &a, const Tb &b) {
    unsigned f = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (a.dim(i) < out.dim(i)) f |= kFlagABroadcast;
        if (b.dim(i) < out.dim(i)) f |= kFlagBBroadcast;
    }
    return f;
}

} // namespace

// After the validation: inputs of unequal current dims broadcast through the tile loop (the kernels stream
// whole tables and would pair unrelated elements); equal ones take the implementation.
template <auto Impl, typename To, typename Ta, typename Tb>
int dyn_addsub_run(To &out, const Ta &a, const Tb &b, const ConcreteTensor<Tdefs::Int32> &params) {
    using E = typename To::element_type;
    const unsigned extra = dims_broadcast_bits(out, a, b);
    if (extra == 0) return Impl(out, a, b, params);
    EwiseParamBlock p;
    if (!EwiseParamBlock::view(params, EwiseTileArith<EwiseOper::AddSub, E>::kParamBytes, p)) return kBadParams;
    const unsigned flags = p.flags() | extra;
    if constexpr (!kCrouton<To> && std::is_same_v<E, u16>) {
        if ((p.flags() & (kFlagABroadcast | kFlagBBroadcast)) == 0) {
            // The flat form scales at run time: the same arithmetic, broadcast.
            bool ok = false;
            const AddU16Tile t = scaled_u16_tile(out, a, b, p.u8(4) != 0, ok);
            if (!ok) return reference_addsub(out, a, b, p.u8(4) != 0);
            ewise_tile_loop<E>(out, a, b, flags, t);
            return 0;
        }
    }
    ewise_tile_loop<E>(out, a, b, flags, EwiseTileArith<EwiseOper::AddSub, E>(p));
    return 0;
}

} // namespace kxn::q_elementwise

namespace {

using namespace Tdefs;
using namespace kxn::q_elementwise;
template <typename T> using CT = ConcreteTensor<T>;
using Params = CT<Int32>;

constexpr EwiseOper kAdd = EwiseOper::AddSub;

template <typename O, typename A, typename B>
using CroutonAdd = kxn::ops::ImplOp<&elementwise_add_crouton_impl<CT<O>, CT<A>, CT<B>>, CT<O>, CT<A>, CT<B>, Params>;
// 8-bit operands of one grid take the block kernel, chosen when the graph is compiled.
template <typename O, typename A, typename B>
using CroutonAdd8 =
    kxn::ops::ChosenImplOp<&elementwise_add_crouton_impl<CT<O>, CT<A>, CT<B>>,
                           &elementwise_add_crouton_one_grid_impl<CT<O>, CT<A>, CT<B>>,
                           &crouton_one_grid_admits<CT<O>, CT<A>, CT<B>>, 4, CT<O>, CT<A>, CT<B>, Params>;
template <typename O, typename A, typename B>
using FlatCroutonAdd =
    kxn::ops::GraphImplOp<&elementwise_addflat_crouton_impl<CT<O>, CT<A>, CT<B>>, 4, CT<O>, CT<A>, CT<B>, Params>;
template <typename O, typename A, typename B>
using BconstAdd =
    kxn::ops::ImplOp<&elementwise_add_crouton_bconst_impl<CT<O>, CT<A>, CT<B>>, CT<O>, CT<A>, CT<B>, Params>;
template <typename O, typename A, typename B>
using TileAdd = kxn::ops::ImplOp<static_cast<int (*)(CT<O> &, const CT<A> &, const CT<B> &, const Params &)>(
                                     &elementwise_tile_impl<kAdd, CT<O>, CT<A>, CT<B>>),
                                 CT<O>, CT<A>, CT<B>, Params>;
// Flat operands of one shape take the arithmetic over all elements, chosen when the graph is compiled.
template <typename O, typename A, typename B>
using FlatTileAdd = FlatOneShapeOp<kAdd,
                                   static_cast<int (*)(CT<O> &, const CT<A> &, const CT<B> &, const Params &)>(
                                       &elementwise_tile_impl<kAdd, CT<O>, CT<A>, CT<B>>),
                                   CT<O>, CT<A>, CT<B>>;
template <typename O, typename A, typename B>
using FlatAdd = kxn::ops::ImplOp<&elementwise_flat_impl<1, CT<O>, CT<A>, CT<B>>, CT<O>, CT<A>, CT<B>, Params>;

template <auto Impl, typename T>
using DynAdd = kxn::ops::ImplOp<&kxn::dyn_validation_general<&dyn_addsub_run<Impl, CT<T>, CT<T>, CT<T>>,
                                                             &validate_elementwise_op<true, CT<T>, CT<T>, CT<T>>>::
                                    template wrapper_impl<CT<T> &, const CT<T> &, const CT<T> &, const Params &>,
                                CT<T>, CT<T>, CT<T>, Params>;
template <typename T> using DynCroutonAdd = DynAdd<&elementwise_add_crouton_impl<CT<T>, CT<T>, CT<T>>, T>;
template <typename T> using DynFlatAdd = DynAdd<&elementwise_flat_impl<1, CT<T>, CT<T>, CT<T>>, T>;
// The multiply's implementations broadcast by the flags only.
template <auto Impl, typename T>
using DynMul =
    kxn::ops::ImplOp<&kxn::dyn_validation_general<Impl, &validate_elementwise_op<false, CT<T>, CT<T>, CT<T>>>::
                         template wrapper_impl<CT<T> &, const CT<T> &, const CT<T> &, const Params &>,
                     CT<T>, CT<T>, CT<T>, Params>;

using cB = QUint8Crouton;
using CB = QUint8Crouton_TCM;
using fB = QuantUint8;
using FB = QuantUint8_TCM;
using cH = QUint16Crouton;
using CH = QUint16Crouton_TCM;
using fH = QuantUint16;
using FH = QuantUint16_TCM;
using fh = QuantInt16;
using Fh = QuantInt16_TCM;

constexpr const char *kName = "v::addsub_op";
constexpr const char *kFlatName = "v::addsub_op_flat";
constexpr const char *kDynName = "v::addsub_op_dyn";
constexpr const char *kMulDynName = "v::mul_op_dyn";

constexpr kxn::OpImplDef kQElementwiseOps[] = {
    kxn::op_entry<CroutonAdd8<cB, cB, cB>>(kName, "addsub_op@cB*3.fi"),
    kxn::op_entry<CroutonAdd8<CB, CB, CB>>(kName, "addsub_op@CB*3.fi"),
    kxn::op_entry<CroutonAdd8<CB, CB, cB>>(kName, "addsub_op@CB*2.cB.fi"),
    kxn::op_entry<CroutonAdd8<CB, cB, CB>>(kName, "addsub_op@CB.cB.CB.fi"),
    kxn::op_entry<FlatCroutonAdd<CB, CB, fB>>(kName, "addsub_op@CB*2.fB.fi"),
    kxn::op_entry<FlatCroutonAdd<CB, CB, FB>>(kName, "addsub_op@CB*2.FB.fi"),
    kxn::op_entry<FlatTileAdd<fB, fB, fB>>(kName, "addsub_op@fB*3.fi"),
    kxn::op_entry<FlatTileAdd<FB, fB, FB>>(kName, "addsub_op@FB.fB.FB.fi"),
    kxn::op_entry<FlatTileAdd<FB, FB, fB>>(kName, "addsub_op@FB*2.fB.fi"),
    kxn::op_entry<TileAdd<FB, FB, CB>>(kName, "addsub_op@FB*2.CB.fi"),
    kxn::op_entry<TileAdd<cB, fB, cB>>(kName, "addsub_op@cB.fB.cB.fi"),
    kxn::op_entry<TileAdd<CB, fB, CB>>(kName, "addsub_op@CB.fB.CB.fi"),
    kxn::op_entry<TileAdd<cB, cB, fB>>(kName, "addsub_op@cB*2.fB.fi"),
    kxn::op_entry<BconstAdd<cH, cH, fH>>(kName, "addsub_op@cH*2.fH.fi"),
    kxn::op_entry<BconstAdd<CH, CH, fH>>(kName, "addsub_op@CH*2.fH.fi"),
    kxn::op_entry<BconstAdd<CH, cH, fH>>(kName, "addsub_op@CH.cH.fH.fi"),
    kxn::op_entry<FlatTileAdd<fH, fH, fH>>(kName, "addsub_op@fH*3.fi"),
    kxn::op_entry<FlatTileAdd<FH, fH, FH>>(kName, "addsub_op@FH.fH.FH.fi"),
    kxn::op_entry<CroutonAdd<cH, cH, cH>>(kName, "addsub_op@cH*3.fi"),
    kxn::op_entry<CroutonAdd<CH, CH, CH>>(kName, "addsub_op@CH*3.fi"),
    kxn::op_entry<CroutonAdd<CH, CH, cH>>(kName, "addsub_op@CH*2.cH.fi"),
    kxn::op_entry<TileAdd<CH, cH, CH>>(kName, "addsub_op@CH.cH.CH.fi"),
    kxn::op_entry<TileAdd<CH, CH, FH>>(kName, "addsub_op@CH*2.FH.fi"),
    kxn::op_entry<TileAdd<cH, fH, cH>>(kName, "addsub_op@cH.fH.cH.fi"),
    kxn::op_entry<TileAdd<CH, fH, CH>>(kName, "addsub_op@CH.fH.CH.fi"),
    kxn::op_entry<TileAdd<CH, FH, CH>>(kName, "addsub_op@CH.FH.CH.fi"),
    kxn::op_entry<FlatTileAdd<fh, fh, fh>>(kName, "addsub_op@fh*3.fi"),
    kxn::op_entry<FlatTileAdd<Fh, Fh, Fh>>(kName, "addsub_op@Fh*3.fi"),
    kxn::op_entry<FlatTileAdd<Fh, Fh, fh>>(kName, "addsub_op@Fh*2.fh.fi"),
    kxn::op_entry<FlatTileAdd<Fh, fh, Fh>>(kName, "addsub_op@Fh.fh.Fh.fi"),
    kxn::op_entry<FlatAdd<fB, fB, fB>>(kFlatName, "addsub_op_flat@fB*3.fi"),
    kxn::op_entry<FlatAdd<FB, FB, FB>>(kFlatName, "addsub_op_flat@FB*3.fi"),
    kxn::op_entry<FlatAdd<FB, FB, fB>>(kFlatName, "addsub_op_flat@FB*2.fB.fi"),
    kxn::op_entry<FlatAdd<FB, fB, FB>>(kFlatName, "addsub_op_flat@FB.fB.FB.fi"),
    kxn::op_entry<FlatAdd<fH, fH, fH>>(kFlatName, "addsub_op_flat@fH*3.fi"),
    kxn::op_entry<FlatAdd<FH, FH, FH>>(kFlatName, "addsub_op_flat@FH*3.fi"),
    kxn::op_entry<FlatAdd<FH, FH, fH>>(kFlatName, "addsub_op_flat@FH*2.fH.fi"),
    kxn::op_entry<DynCroutonAdd<CH>>(kDynName, "addsub_op_dyn@CH*3.fi"),
    kxn::op_entry<DynFlatAdd<FH>>(kDynName, "addsub_op_dyn@FH*3.fi"),
    kxn::op_entry<DynFlatAdd<fH>>(kDynName, "addsub_op_dyn@fH*3.fi"),
    kxn::op_entry<DynMul<&kxn::q_mul::elementwise_flat_impl<CT<FH>, CT<FH>, CT<FH>>, FH>>(kMulDynName,
                                                                                          "mul_op_dyn@FH*3.fi"),
    kxn::op_entry<DynMul<&kxn::q_mul::elementwise_mul_crouton_impl<CT<CH>, CT<CH>, CT<CH>>, CH>>(kMulDynName,
                                                                                                 "mul_op_dyn@CH*3.fi"),
};
static_assert(std::size(kQElementwiseOps) == 37 + 5);

} // namespace

KXN_OP_FILE("eltwise/q_elementwise", kQElementwiseOps)
