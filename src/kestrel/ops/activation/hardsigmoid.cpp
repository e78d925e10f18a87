// Hard sigmoid of unsigned 16-bit codes: clamp(alpha x + beta, 0, 1) in the fixed output quantization of
// scale 2^-16 and zero point 0, as one Q31 product of the input step, alpha and the input scale, plus beta.

#include <cstdint>
#include <iterator>
#include <type_traits>

#include "act_16/act_16.h"
#include "code_op.h"
#include "codes16_forms.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {
// Hardsigmoid_16_impl reads alpha and beta, folds them with the input's quantization into one
// parameter block, and runs the hardsigmoid_u16 kernel over the codes. The tensor's layout family
// decides at compile time between the block walk and the flat walk. Either walk gets the same
// kernel and parameters, so the arithmetic is independent of the layout.
constexpr const char *kFile = "hardsigmoid";

// The text depends on the layout family alone, so types of one family log the same string whatever
// memory they live in.
template <typename T> constexpr const char *impl_text() {
    if constexpr (T::layout_type::family == Ldefs::Family::Crouton)
        return "GraphStatus Hardsigmoid_16_impl(TType &, const TType &, const Tensor &, const Tensor &) [TType = "
               "ConcreteTensor<Tdefs::QUint16Crouton>]";
    else
        return "GraphStatus Hardsigmoid_16_impl(TType &, const TType &, const Tensor &, const Tensor &) [TType = "
               "ConcreteTensor<Tdefs::QuantUint16>]";
}
} // namespace

template <typename T> int Hardsigmoid_16_impl(T &out, const T &in, const Tensor &alpha_t, const Tensor &beta_t) {
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:118:%s, dims=%zdx%zdx%zdx%zd\n", kFile, impl_text<T>(), std::size_t(in.dim(0)),
                    std::size_t(in.dim(1)), std::size_t(in.dim(2)), std::size_t(in.dim(3)));
    float alpha = 0, beta = 0;
    // The || stops at the first failure, so beta is not read when alpha is refused. Either failure
    // returns before any output code is written.
    if (!kxn::ops::scalar_operand(alpha_t, kFile, alpha) || !kxn::ops::scalar_operand(beta_t, kFile, beta))
        return kxn::codeop::kBadShape;
    // Only the input's scale and offset go in; the output's own are not consulted, because its
    // quantization is fixed. At a scale of 2^-16 a result of 0.5 is code 32768, while 1.0 would be
    // 65536, one more than 16 bits can hold.
    const auto p = kxn::act16::hardsigmoid_params(in.interface_scale(), in.interface_offset(), alpha, beta);
    // With if constexpr the other walk is not instantiated for T, so a type need only satisfy the
    // walk of its own family.
    if constexpr (T::layout_type::family == Ldefs::Family::Crouton)
        return kxn::ops::codes16_blocks(out, in, false, kFile, &kxn::act16::hardsigmoid_u16, p);
    else
        return kxn::ops::codes16_flat(out, in, false, kFile, &kxn::act16::hardsigmoid_u16, p);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
// CodeOp takes the function's address as a template argument, so no adapter struct is needed here.
template <typename T> using Op16 = kxn::codeop::CodeOp<&Hardsigmoid_16_impl<CT<T>>, 4>;

// Each row has its own instantiation, TCM and main memory included, so a row's type must match the
// letters in its key.
constexpr kxn::OpImplDef kHardsigmoidOps[] = {
    kxn::op_entry<Op16<QUint16Crouton_TCM>>("v::Hardsigmoid_16", "Hardsigmoid_16@CH*2.t*2"),
    kxn::op_entry<Op16<QUint16Crouton>>("v::Hardsigmoid_16", "Hardsigmoid_16@cH*2.t*2"),
    kxn::op_entry<Op16<QuantUint16>>("v::Hardsigmoid_16", "Hardsigmoid_16@fH*2.t*2"),
    kxn::op_entry<Op16<QuantUint16_TCM>>("v::Hardsigmoid_16", "Hardsigmoid_16@FH*2.t*2"),
};
static_assert(std::size(kHardsigmoidOps) == 4);

} // namespace

KXN_OP_FILE("activation/hardsigmoid", kHardsigmoidOps)
