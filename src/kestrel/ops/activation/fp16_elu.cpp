// Half-precision elu max(0, x) + min(0, alpha (e^x - 1)) with the float-bit exponential, by tiles of the
// input's current dims for flat and crouton tensors alike; alpha is the first float of its operand.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "act_f16/act_f16.h"
#include "code_op.h"
#include "fp16_act_walk.h"
#include "kxn/op_registration.h"
#include "twin_op.h"

namespace kxn::f16act_ops {

namespace {
constexpr const char *kEluFile = "fp16_elu";
}

// Flat and crouton tensors share this body because each_tile addresses each tensor through its own
// layout. It also rejects an output whose dims do not cover the input's, which comes back as
// kBadShape.
template <typename X> int fp16_elu(X &out, const X &in, const CT<Tdefs::PlainFloat> &alpha_t) {
    if (codeop::storage_elements(alpha_t) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:alpha holds no value\n", kEluFile, __LINE__);
        return kBadShape;
    }
    const float alpha = *static_cast<const float *>(const_cast<CT<Tdefs::PlainFloat> &>(alpha_t).raw_data());
    // The tile height is capped at 8: an input of height 5 is walked with 5 rows, 5 * 128 = 640
    // codes per kernel call, and one of height 20 with 8 rows, 1024 codes.
    const unsigned rows = std::min(in.dim(1), 8u);
    // An input of height 0 succeeds here, before the output's dims are checked, and a walk with
    // zero-row tiles is never started.
    if (rows == 0) return 0;
    const auto kernel = [alpha](std::uint16_t *o, const std::uint16_t *i, std::size_t n) {
        f16act::elu_fp16(o, i, n, alpha);
    };
    return each_tile(out, in, rows, kEluFile, kernel) ? 0 : kBadShape;
}

} // namespace kxn::f16act_ops

namespace {
using namespace Tdefs;
using kxn::f16act_ops::CT;
template <typename X> struct Elu {
    static int run(X &o, const X &i, const CT<PlainFloat> &a) { return kxn::f16act_ops::fp16_elu(o, i, a); }
};
template <typename Main, typename Tcm> using Op = kxn::ops::TwinImplOp<Elu, CT<Main>, CT<Tcm>, CT<PlainFloat>>;

// For each layout the plain and .tcm names register the same Op type, which already carries both
// tensor types.
constexpr kxn::OpImplDef kFp16EluOps[] = {
    kxn::op_entry<Op<PlainFloat16, PlainFloat16_TCM>>("v::Elu.fp16", "Elu.fp16@fe*2.ff"),
    kxn::op_entry<Op<PlainFloat16, PlainFloat16_TCM>>("v::Elu.fp16.tcm", "Elu.fp16.tcm@Fe*2.ff"),
    kxn::op_entry<Op<F16Crouton, F16Crouton_TCM>>("v::Elu.fp16", "Elu.fp16@ce*2.ff"),
    kxn::op_entry<Op<F16Crouton, F16Crouton_TCM>>("v::Elu.fp16.tcm", "Elu.fp16.tcm@Ce*2.ff"),
};
static_assert(std::size(kFp16EluOps) == 4);

} // namespace

KXN_OP_FILE("activation/fp16_elu", kFp16EluOps)
