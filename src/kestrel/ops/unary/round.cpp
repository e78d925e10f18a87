// Round (halves to even) of unsigned 16-bit quantized tensors, flat or crouton, in tiles of up to 8 rows: the real
// value in 32-bit fixed point from a 23-bit mantissa of the input scale, taken to an integer, requantized with a 23-bit
// mantissa of the output's scale reciprocal (toward minus infinity).

#include "fixed16_rescale.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "round";

} // namespace

template <typename T> int round_impl(T &out, const T &in) {
    if (!covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims below the input's\n", kFile, __LINE__);
        return kBadShape;
    }
    fixed16_rescale_tiles<&round_q16_kernel>(out, in);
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

KXN_OP_FILE("unary/round", kRoundOps)
