// Round (halves to even) of unsigned 16-bit quantized tensors, flat or crouton, in tiles of up to 8 rows: the real
// value in 32-bit fixed point from a 23-bit mantissa of the input scale, taken to an integer, requantized with a 23-bit
// mantissa of the output's scale reciprocal (toward minus infinity).

#include <algorithm>
#include <cstdint>

#include "code_op.h"
#include "fixed16/fixed16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "round";

template <typename T>
void round_q16_tile_loop(T &out, const T &in, const std::uint32_t &o_in, const std::int32_t &o_out,
                         const std::uint32_t &mant_in, const std::uint32_t &mant_out, const std::int32_t &exp_in,
                         const std::int32_t &exp_out) {
    const unsigned rows = std::min(in.dim(1), 8u);
    tile_walk(out, in, rows, 4, rows, rows, [&](void *dst, const void *src) {
        round_q16_kernel(static_cast<std::uint16_t *>(dst), static_cast<const std::uint16_t *>(src), 2 * rows, mant_in,
                         exp_in, mant_out, exp_out, o_in, o_out);
    });
}

} // namespace

template <typename T> int round_impl(T &out, const T &in) {
    if (!covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims below the input's\n", kFile, __LINE__);
        return kBadShape;
    }
    const kxn::fixed16::Split23 a = kxn::fixed16::split23(in.interface_scale());
    const kxn::fixed16::Split23 b = kxn::fixed16::split23(out.interface_scale_recip());
    const auto o_in = static_cast<std::uint32_t>(in.interface_offset()) & 0xFFFFu;
    const std::int32_t o_out = out.interface_offset();
    round_q16_tile_loop(out, in, o_in, o_out, a.mant, b.mant, a.exp, b.exp);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

constexpr kxn::OpImplDef kRoundOps[] = {
    kxn::op_entry<CodeOp<&round_impl<CT<QuantUint16>>, 4>>("v::Round16", "Round16@fH*2"),
    kxn::op_entry<CodeOp<&round_impl<CT<QuantUint16_TCM>>, 4>>("v::Round16", "Round16@FH*2"),
    kxn::op_entry<CodeOp<&round_impl<CT<QUint16Crouton>>, 4>>("v::Round16", "Round16@cH*2"),
    kxn::op_entry<CodeOp<&round_impl<CT<QUint16Crouton_TCM>>, 4>>("v::Round16", "Round16@CH*2"),
};

} // namespace

KXN_OP_FILE("int/round", kRoundOps)
