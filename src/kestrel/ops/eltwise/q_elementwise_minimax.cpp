// The quantized minimum and maximum of 8- and 16-bit codes whose quantizations may differ: 8-bit inputs
// are each brought to the output's quantization and compared there, 16-bit inputs compared in a common
// domain and the winner requantized. Parameter tensor fields:
//   8-bit   per input (a at byte 6, b at byte 14): m8 (int8), s (uint8), i (int16), m16 (int16), o (int16);
//           byte 22 non-zero for the minimum
//   16-bit  bytes 8-11 R_a, 12-15 O_a, 16-19 R_b, 20-23 O_b, 24-25 C_a, 26-27 C_b, 28-31 T
// The flat 8-bit registrations stream both buffers where the operands allow it; everything else runs the
// tile loop.

#include <cstdint>

#include "eltwise/eltwise_minimax.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "q_elementwise.h"

namespace kxn::q_elementwise {

inline MinimaxU8Group minimax_group(const EwiseParamBlock &p, std::size_t at) {
    return {static_cast<std::int8_t>(p.u8(at)), p.u8(at + 1), p.i16(at + 2), p.i16(at + 4), p.i16(at + 6)};
}

template <> struct EwiseTileArith<EwiseOper::MinMax, std::uint8_t> {
    static constexpr std::size_t kParamBytes = 23;
    MinimaxU8Params params;
    explicit EwiseTileArith(const EwiseParamBlock &p)
        : params{minimax_group(p, 6), minimax_group(p, 14), static_cast<std::uint32_t>(p.u8(22))} {}
    void operator()(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n) const {
        elementwise_minimax_u8(out, a, b, n, &params);
    }
};

template <> struct EwiseTileArith<EwiseOper::MinMax, std::uint16_t> {
    static constexpr std::size_t kParamBytes = 32;
    MinimaxU16Params params;
    explicit EwiseTileArith(const EwiseParamBlock &p)
        : params{p.i32(8), p.i32(12), p.i32(16), p.i32(20), p.i16(24), p.i16(26), p.i32(28)} {}
    void operator()(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::uint32_t n) const {
        elementwise_minimax_u16(out, a, b, n, &params);
    }
};

} // namespace kxn::q_elementwise

namespace kxn::q_minimax {

using Params = ConcreteTensor<Tdefs::Int32>;
using namespace kxn::q_elementwise;

// Flat 8-bit: the arithmetic over all elements where the tile loop's codes allow it (operands of one
// shape without a broadcast bit, or b a broadcast depth vector); otherwise the tile loop.
template <typename To, typename Ta, typename Tb>
int elementwise_flat_impl(To &out, const Ta &a, const Tb &b, const Params &params, OpGraph *graph) {
    return q_elementwise::elementwise_flat_one_shape_impl<EwiseOper::MinMax>(out, a, b, params, graph);
}

template <typename To, typename Ta, typename Tb>
int elementwise_tile_impl(To &out, const Ta &a, const Tb &b, const Params &params) {
    return q_elementwise::elementwise_tile_impl<EwiseOper::MinMax>(out, a, b, params);
}

} // namespace kxn::q_minimax

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::q_minimax::Params;

template <typename O, typename A, typename B>
using Flat = kxn::ops::ImplOp<&kxn::q_minimax::elementwise_flat_impl<CT<O>, CT<A>, CT<B>>, CT<O>, CT<A>, CT<B>, Params>;
template <typename O, typename A, typename B>
using Tile = kxn::ops::ImplOp<&kxn::q_minimax::elementwise_tile_impl<CT<O>, CT<A>, CT<B>>, CT<O>, CT<A>, CT<B>, Params>;
// Flat operands of one shape take the tile loop's arithmetic over all elements, chosen when the graph is
// compiled.
template <typename O, typename A, typename B>
using FlatTile = kxn::q_elementwise::FlatOneShapeOp<kxn::q_elementwise::EwiseOper::MinMax,
                                                    &kxn::q_minimax::elementwise_tile_impl<CT<O>, CT<A>, CT<B>>, CT<O>,
                                                    CT<A>, CT<B>>;

constexpr const char *kName = "v::minimax_op";

constexpr kxn::OpImplDef kMinimaxOps[] = {
    kxn::op_entry<Flat<QuantUint8, QuantUint8, QuantUint8>>(kName, "minimax_op@fB*3.fi"),
    kxn::op_entry<Flat<QuantUint8_TCM, QuantUint8_TCM, QuantUint8_TCM>>(kName, "minimax_op@FB*3.fi"),
    kxn::op_entry<FlatTile<QuantUint8, QuantUint8, QuantUint8>>(kName, "minimax_op_tile@fB*3.fi"),
    kxn::op_entry<FlatTile<QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(kName, "minimax_op@FB*2.fB.fi"),
    kxn::op_entry<FlatTile<QuantUint8_TCM, QuantUint8, QuantUint8_TCM>>(kName, "minimax_op@FB.fB.FB.fi"),
    kxn::op_entry<FlatTile<QuantUint8_TCM, QuantUint8_TCM, QuantUint8_TCM>>(kName, "minimax_op_tile@FB*3.fi"),
    kxn::op_entry<Tile<QUint8Crouton, QUint8Crouton, QUint8Crouton>>(kName, "minimax_op@cB*3.fi"),
    kxn::op_entry<Tile<QUint8Crouton_TCM, QUint8Crouton_TCM, QUint8Crouton_TCM>>(kName, "minimax_op@CB*3.fi"),
    kxn::op_entry<FlatTile<QuantUint16, QuantUint16, QuantUint16>>(kName, "minimax_op@fH*3.fi"),
    kxn::op_entry<FlatTile<QuantUint16_TCM, QuantUint16_TCM, QuantUint16_TCM>>(kName, "minimax_op@FH*3.fi"),
    kxn::op_entry<FlatTile<QuantUint16_TCM, QuantUint16_TCM, QuantUint16>>(kName, "minimax_op@FH*2.fH.fi"),
    kxn::op_entry<Tile<QUint16Crouton, QUint16Crouton, QUint16Crouton>>(kName, "minimax_op@cH*3.fi"),
    kxn::op_entry<Tile<QUint16Crouton_TCM, QUint16Crouton_TCM, QUint16Crouton_TCM>>(kName, "minimax_op@CH*3.fi"),
    kxn::op_entry<Tile<QUint16Crouton_TCM, QUint16Crouton_TCM, QuantUint16>>(kName, "minimax_op@CH*2.fH.fi"),
};

} // namespace

KXN_OP_FILE("eltwise/q_elementwise_minimax", kMinimaxOps)
