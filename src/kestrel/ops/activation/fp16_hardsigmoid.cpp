// Half-precision hard sigmoid clamp(alpha x + beta, 0, 1), alpha reduced to a half and beta a float:
// flat arrays over the input's storage, or the first rows of every crouton block (tiles when the two
// storages are not laid out alike).

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "act_f16/act_f16.h"
#include "element_access.h"
#include "fp16_act_ops.h"
#include "fp16_act_walk.h"
#include "kxn/float16.h"
#include "kxn/op_registration.h"
#include "twin_op.h"

namespace kxn::f16act_ops {

namespace {
// Hard sigmoid takes its slope and offset from two operand tensors at run time. The Hardsigmoid
// adapter passes them to Hardsigmoid_fp16_impl, which reads one number from each and captures both
// in the kernel given to run_elementwise. One template body serves crouton and flat storage, and
// the walk behind run_elementwise deals with the difference.
constexpr const char *kHardsigmoidFile = "fp16_hardsigmoid";
}

template <typename X> int Hardsigmoid_fp16_impl(X &out, const X &in, const Tensor &alpha, const Tensor &beta) {
    if (GetLogPriorityLevel() > 10) {
        const char *fn = Blocked<X> ? "GraphStatus Hardsigmoid_fp16_impl(TType &, const TType &, const Tensor &, "
                                      "const Tensor &) [TType = ConcreteTensor<Tdefs::F16Crouton>]"
                                    : "GraphStatus Hardsigmoid_fp16_impl(TType &, const TType &, const Tensor &, "
                                      "const Tensor &) [TType = ConcreteTensor<Tdefs::PlainFloat16>]";
        nyradsp_log(11, "%s:70:%s, dims=%zdx%zdx%zdx%zd\n", kHardsigmoidFile, fn, std::ptrdiff_t(in.dim(0)),
                    std::ptrdiff_t(in.dim(1)), std::ptrdiff_t(in.dim(2)), std::ptrdiff_t(in.dim(3)));
    }
    // Rounding to nearest even can move alpha slightly: 0.2 becomes the half 0x3266, which is
    // 0.19995. Beta stays a float, so the two operands do not lose precision alike.
    const std::uint16_t a = float_to_fp16_rne(ops::scalar_at_origin(alpha)).bits;
    const float b = ops::scalar_at_origin(beta);
    // The lambda holds a and b by value, so the operand tensors are read once per execution and
    // not once per run of elements.
    return run_elementwise(
        out, in, kHardsigmoidFile, false, true,
        [a, b](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { f16act::hardsigmoid_fp16(o, i, n, a, b); },
        [] {});
}

// Emits this instantiation so that code in another translation unit can link to it from a
// declaration alone.
template int Hardsigmoid_fp16_impl(F16CroutonTensor &, const F16CroutonTensor &, const Tensor &, const Tensor &);

} // namespace kxn::f16act_ops

namespace {
using namespace Tdefs;
using kxn::f16act_ops::CT;
template <typename X> struct Hardsigmoid {
    static int run(X &o, const X &i, const Tensor &a, const Tensor &b) {
        return kxn::f16act_ops::Hardsigmoid_fp16_impl(o, i, a, b);
    }
};
// The two trailing Tensor arguments stand for alpha and beta, in the order in which run takes
// them, and match the t*2 in the keys below.
template <typename Main, typename Tcm> using Op = kxn::ops::TwinImplOp<Hardsigmoid, CT<Main>, CT<Tcm>, Tensor, Tensor>;

// One op name covers four keys. The ce and Ce rows share one Op class, as do fe and Fe, because
// each class is built from a main type and its TCM twin.
constexpr kxn::OpImplDef kFp16HardsigmoidOps[] = {
    kxn::op_entry<Op<F16Crouton, F16Crouton_TCM>>("v::Hardsigmoid_fp16", "Hardsigmoid_fp16@ce*2.t*2"),
    kxn::op_entry<Op<F16Crouton, F16Crouton_TCM>>("v::Hardsigmoid_fp16", "Hardsigmoid_fp16@Ce*2.t*2"),
    kxn::op_entry<Op<PlainFloat16, PlainFloat16_TCM>>("v::Hardsigmoid_fp16", "Hardsigmoid_fp16@fe*2.t*2"),
    kxn::op_entry<Op<PlainFloat16, PlainFloat16_TCM>>("v::Hardsigmoid_fp16", "Hardsigmoid_fp16@Fe*2.t*2"),
};
static_assert(std::size(kFp16HardsigmoidOps) == 4);

} // namespace

KXN_OP_FILE("activation/fp16_hardsigmoid", kFp16HardsigmoidOps)
