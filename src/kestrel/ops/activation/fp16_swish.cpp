// Half-precision swish x sigmoid(beta x) through the fp16 tanh core, beta 1 or read from a scalar
// operand: flat arrays over the input's storage, or the first rows of every crouton block (tiles when
// the two storages are not laid out alike).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "act_f16/act_f16.h"
#include "element_access.h"
#include "fp16_act_ops.h"
#include "fp16_act_walk.h"
#include "kxn/float16.h"
#include "kxn/op_registration.h"
#include "twin_op.h"

namespace kxn::f16act_ops {

namespace {
// Two entry points, one with a fixed beta and one reading it from an operand, meet in
// Swish_fp16_with_beta_impl. That function rounds beta to a half and passes a kernel holding it to
// run_elementwise. The Plain and WithBeta adapters turn the entry points into op classes, each
// instantiated for crouton and flat storage. A change to the shared function therefore reaches all
// eight table rows.
constexpr const char *kSwishFile = "fp16_swish";
}

template <typename X> int Swish_fp16_with_beta_impl(X &out, const X &in, const float beta) {
    if (GetLogPriorityLevel() > 10) {
        const char *fn = Blocked<X> ? "GraphStatus Swish_fp16_with_beta_impl(TType &, const TType &, const float) "
                                      "[TType = ConcreteTensor<Tdefs::F16Crouton>]"
                                    : "GraphStatus Swish_fp16_with_beta_impl(TType &, const TType &, const float) "
                                      "[TType = ConcreteTensor<Tdefs::PlainFloat16>]";
        nyradsp_log(11, "%s:56:%s, dims=%zdx%zdx%zdx%zd\n", kSwishFile, fn, std::ptrdiff_t(in.dim(0)),
                    std::ptrdiff_t(in.dim(1)), std::ptrdiff_t(in.dim(2)), std::ptrdiff_t(in.dim(3)));
    }
    // The kernel takes beta as half bits, so the value used may differ a little from the operand:
    // 0.1 becomes 0x2E66, about 0.09998.
    const std::uint16_t b = float_to_fp16_rne(beta).bits;
    // Mathematically, x = 2 with beta 0.5 gives 2 * sigmoid(1), about 1.462, and a beta of 0 gives
    // x / 2. Beta is captured by value and stays fixed for the whole walk.
    return run_elementwise(
        out, in, kSwishFile, false, true,
        [b](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { f16act::swish_fp16(o, i, n, b); }, [] {});
}

// Beta 1 is exact in half precision (0x3C00), so the rounding in the shared function leaves plain
// swish unchanged.
template <typename X> int Swish_fp16_impl(X &out, const X &in) {
    return Swish_fp16_with_beta_impl(out, in, 1.0f);
}

// Beta is fetched on each call, so a new operand value takes effect at the next execution. Only
// the element at the origin counts, whatever the tensor's size.
template <typename X> int Swish_fp16_with_beta_wrapper(X &out, const X &in, const Tensor &beta) {
    return Swish_fp16_with_beta_impl(out, in, ops::scalar_at_origin(beta));
}

// Only the form without beta is instantiated explicitly; the beta form is instantiated through the
// op classes below.
template int Swish_fp16_impl(F16CroutonTensor &, const F16CroutonTensor &);

} // namespace kxn::f16act_ops

namespace {
using namespace Tdefs;
using kxn::f16act_ops::CT;
// Adapter without an operand, so its TwinImplOp lists no type after the two tensor types.
template <typename X> struct Plain {
    static int run(X &o, const X &i) { return kxn::f16act_ops::Swish_fp16_impl(o, i); }
};
// Adapter with one extra operand; the trailing Tensor in BetaOp has to agree with this run
// signature.
template <typename X> struct WithBeta {
    static int run(X &o, const X &i, const Tensor &beta) {
        return kxn::f16act_ops::Swish_fp16_with_beta_wrapper(o, i, beta);
    }
};
template <typename Main, typename Tcm> using PlainOp = kxn::ops::TwinImplOp<Plain, CT<Main>, CT<Tcm>>;
template <typename Main, typename Tcm> using BetaOp = kxn::ops::TwinImplOp<WithBeta, CT<Main>, CT<Tcm>, Tensor>;

// The two op names differ in operand count: the Swish_with_beta keys end in .t for the beta
// tensor, and the plain keys have no such part.
constexpr kxn::OpImplDef kFp16SwishOps[] = {
    kxn::op_entry<PlainOp<F16Crouton, F16Crouton_TCM>>("v::Swish_fp16", "Swish_fp16@ce*2"),
    kxn::op_entry<PlainOp<F16Crouton, F16Crouton_TCM>>("v::Swish_fp16", "Swish_fp16@Ce*2"),
    kxn::op_entry<PlainOp<PlainFloat16, PlainFloat16_TCM>>("v::Swish_fp16", "Swish_fp16@fe*2"),
    kxn::op_entry<PlainOp<PlainFloat16, PlainFloat16_TCM>>("v::Swish_fp16", "Swish_fp16@Fe*2"),
    kxn::op_entry<BetaOp<F16Crouton, F16Crouton_TCM>>("v::Swish_with_beta.fp16", "Swish_with_beta.fp16@ce*2.t"),
    kxn::op_entry<BetaOp<F16Crouton, F16Crouton_TCM>>("v::Swish_with_beta.fp16", "Swish_with_beta.fp16@Ce*2.t"),
    kxn::op_entry<BetaOp<PlainFloat16, PlainFloat16_TCM>>("v::Swish_with_beta.fp16", "Swish_with_beta.fp16@fe*2.t"),
    kxn::op_entry<BetaOp<PlainFloat16, PlainFloat16_TCM>>("v::Swish_with_beta.fp16", "Swish_with_beta.fp16@Fe*2.t"),
};
// Adding or dropping a row breaks the build until this count is updated too.
static_assert(std::size(kFp16SwishOps) == 8);

} // namespace

KXN_OP_FILE("activation/fp16_swish", kFp16SwishOps)
