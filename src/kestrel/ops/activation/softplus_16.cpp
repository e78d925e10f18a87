// Softplus of unsigned 16-bit codes, ln(1 + e^(beta x)) / beta, in single precision: the input itself above
// the threshold (at most 5), the float-bit exponential below -2 and a quartic between, then one multiply
// and add into the output's codes.

#include <cstdint>
#include <iterator>

#include "act_16/act_16.h"
#include "code_op.h"
#include "codes16_forms.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

template <typename T> int softplus_16_impl(T &out, const T &in, const Tensor &beta_t, const Tensor &threshold_t) {
    constexpr const char *kFile = "softplus_16";
    float beta = 0, threshold = 0;
    if (!kxn::ops::scalar_operand(beta_t, kFile, beta) || !kxn::ops::scalar_operand(threshold_t, kFile, threshold))
        return kxn::codeop::kBadShape;
    const auto p = kxn::act16::softplus_params(in.interface_scale(), in.interface_offset(), out.interface_scale_recip(),
                                               out.interface_offset(), beta, threshold);
    if constexpr (T::layout_type::family == Ldefs::Family::Crouton)
        return kxn::ops::codes16_blocks(out, in, false, kFile, &kxn::act16::softplus_u16, p);
    else
        return kxn::ops::codes16_flat(out, in, false, kFile, &kxn::act16::softplus_u16, p);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using Op16 = kxn::codeop::CodeOp<&softplus_16_impl<CT<T>>, 4>;

constexpr kxn::OpImplDef kSoftplus16Ops[] = {
    kxn::op_entry<Op16<QuantUint16>>("v::Softplus_16", "Softplus_16@fH*2.t*2"),
    kxn::op_entry<Op16<QuantUint16_TCM>>("v::Softplus_16", "Softplus_16@FH*2.t*2"),
    kxn::op_entry<Op16<QUint16Crouton>>("v::Softplus_16", "Softplus_16@cH*2.t*2"),
    kxn::op_entry<Op16<QUint16Crouton_TCM>>("v::Softplus_16", "Softplus_16@CH*2.t*2"),
};
static_assert(std::size(kSoftplus16Ops) == 4);

} // namespace

KXN_OP_FILE("activation/softplus_16", kSoftplus16Ops)
