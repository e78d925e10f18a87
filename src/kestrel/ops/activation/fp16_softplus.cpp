// Half-precision softplus ln(1 + e^(beta x)) / beta in three regions of beta x (the value itself above
// the threshold, the float-bit exponential below -2, the quartic between): flat arrays over the input's
// storage, or the first rows of every crouton block (tiles when the two storages are not laid out alike).

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "act_f16/act_f16.h"
#include "element_access.h"
#include "fp16_act_walk.h"
#include "kxn/float16.h"
#include "kxn/op_registration.h"
#include "twin_op.h"

namespace kxn::f16act_ops {

namespace {
constexpr const char *kSoftplusFile = "fp16_softplus";
}

// Thresholds outside [0, 5), a NaN among them, are taken as 5.
inline f16act::SoftplusParams softplus_params(float beta, float threshold) {
    const bool usable = threshold >= 0.0f && threshold < f16act::kSoftplusLimit;
    return {float_to_fp16_rne(beta).bits, 1.0f / beta, usable ? threshold : f16act::kSoftplusLimit};
}

template <typename X> int softplus_fp16_impl(X &out, const X &in, const Tensor &beta, const Tensor &threshold) {
    const f16act::SoftplusParams p = softplus_params(ops::scalar_at_origin(beta), ops::scalar_at_origin(threshold));
    return run_elementwise(
        out, in, kSoftplusFile, false, true,
        [p](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { f16act::softplus_fp16(o, i, n, p); }, [] {});
}

} // namespace kxn::f16act_ops

namespace {
using namespace Tdefs;
using kxn::f16act_ops::CT;
template <typename X> struct Softplus {
    static int run(X &o, const X &i, const Tensor &b, const Tensor &t) {
        return kxn::f16act_ops::softplus_fp16_impl(o, i, b, t);
    }
};
template <typename Main, typename Tcm> using Op = kxn::ops::TwinImplOp<Softplus, CT<Main>, CT<Tcm>, Tensor, Tensor>;

constexpr kxn::OpImplDef kFp16SoftplusOps[] = {
    kxn::op_entry<Op<F16Crouton, F16Crouton_TCM>>("v::Softplus_fp16", "Softplus_fp16@ce*2.t*2"),
    kxn::op_entry<Op<F16Crouton, F16Crouton_TCM>>("v::Softplus_fp16", "Softplus_fp16@Ce*2.t*2"),
    kxn::op_entry<Op<PlainFloat16, PlainFloat16_TCM>>("v::Softplus_fp16", "Softplus_fp16@fe*2.t*2"),
    kxn::op_entry<Op<PlainFloat16, PlainFloat16_TCM>>("v::Softplus_fp16", "Softplus_fp16@Fe*2.t*2"),
};
static_assert(std::size(kFp16SoftplusOps) == 4);

} // namespace

KXN_OP_FILE("activation/fp16_softplus", kFp16SoftplusOps)
