// Floor of unsigned 16-bit quantized tensors, flat or crouton, in tiles of up to 8 rows: the real value in
// 32-bit fixed point from a 23-bit mantissa of the input scale, taken to an integer, requantized with a
// 23-bit mantissa of the output's scale reciprocal (toward minus infinity).

#include "fixed16_rescale.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "floor";

} // namespace

template <typename T> int floor_impl_q16(T &out, const T &in) {
    if (!covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims below the input's\n", kFile, __LINE__);
        return kBadShape;
    }
    fixed16_rescale_tiles<&floor_q16_kernel>(out, in);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

constexpr kxn::OpImplDef kFloorOps[] = {
    kxn::op_entry<CodeOp<&floor_impl_q16<CT<QuantUint16>>, 4>>("v::FloorQ16", "FloorQ16@fH*2"),
    kxn::op_entry<CodeOp<&floor_impl_q16<CT<QUint16Crouton>>, 4>>("v::FloorQ16", "FloorQ16@cH*2"),
    kxn::op_entry<CodeOp<&floor_impl_q16<CT<QuantUint16_TCM>>, 4>>("v::FloorQ16.tcm", "FloorQ16.tcm@FH*2"),
    kxn::op_entry<CodeOp<&floor_impl_q16<CT<QUint16Crouton_TCM>>, 4>>("v::FloorQ16.tcm", "FloorQ16.tcm@CH*2"),
};

} // namespace

KXN_OP_FILE("unary/floor", kFloorOps)
