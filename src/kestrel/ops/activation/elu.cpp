// Elu of unsigned 16-bit codes: x on the positive side, alpha (e^x - 1) on the negative side, with e^x as
// a power of two (an integer shift and a cubic of the fraction). Three scale words and the code of -alpha
// are made once per execution from the two quantizations and the alpha operand.

#include <cstdint>
#include <iterator>

#include "act_16/act_16.h"
#include "code_op.h"
#include "codes16_forms.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

namespace {
constexpr const char *kFile = "elu";

template <typename T> bool elu_words(const T &out, const T &in, const Tensor &alpha_t, kxn::act16::EluParams &p) {
    float alpha = 0;
    if (!kxn::ops::scalar_operand(alpha_t, kFile, alpha)) return false;
    p = kxn::act16::elu_params(in.interface_scale(), in.interface_offset(), out.interface_scale_recip(),
                               out.interface_offset(), alpha);
    return true;
}
} // namespace

template <typename T> int elu_impl_16_flat(T &out, const T &in, const Tensor &alpha) {
    kxn::act16::EluParams p;
    if (!elu_words(out, in, alpha, p)) return kxn::codeop::kBadShape;
    return kxn::ops::codes16_flat(out, in, true, kFile, &kxn::act16::elu_u16, p);
}

template <typename T> int elu_impl_16_tile(T &out, const T &in, const Tensor &alpha) {
    kxn::act16::EluParams p;
    if (!elu_words(out, in, alpha, p)) return kxn::codeop::kBadShape;
    return kxn::ops::codes16_blocks(out, in, true, kFile, &kxn::act16::elu_u16, p);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using Flat = kxn::codeop::CodeOp<&elu_impl_16_flat<CT<T>>, 4>;
template <typename T> using Blocks = kxn::codeop::CodeOp<&elu_impl_16_tile<CT<T>>, 4>;

constexpr kxn::OpImplDef kEluOps[] = {
    kxn::op_entry<Flat<QuantUint16>>("v::Elu_16", "Elu_16@fH*2.t"),
    kxn::op_entry<Flat<QuantUint16_TCM>>("v::Elu_16", "Elu_16@FH*2.t"),
    kxn::op_entry<Blocks<QUint16Crouton>>("v::Elu_16", "Elu_16@cH*2.t"),
    kxn::op_entry<Blocks<QUint16Crouton_TCM>>("v::Elu_16", "Elu_16@CH*2.t"),
};
static_assert(std::size(kEluOps) == 4);

} // namespace

KXN_OP_FILE("activation/elu", kEluOps)
