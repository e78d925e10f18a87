// Exponential of unsigned 16-bit quantized tensors, flat and crouton: e^(s x) as 2^(a x) with a = s / ln 2,
// the fraction of a x through a cubic of 2^f, its integer part as a shift. Two scale words per execution;
// crouton tensors are computed over every allocated block, padding included.

#include <cstdint>

#include "code_op.h"
#include "fixed_16/fixed_16.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "exp";

} // namespace

template <typename T> int exp_impl_16_flat(T &out, const T &in) {
    const kxn::fixed16::ExpParams p = kxn::fixed16::exp_q16_params(in.interface_scale(), out.interface_scale_recip());
    std::uint32_t n = 0;
    if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
    exp_q16_kernel(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage), n,
                   static_cast<std::uint32_t>(in.interface_offset()),
                   static_cast<std::uint32_t>(out.interface_offset()), p.mant_a, p.mant_b, p.shift_a, p.shift_b);
    return 0;
}

template <typename T> int exp_impl_16_crt(T &out, const T &in) {
    const kxn::fixed16::ExpParams p = kxn::fixed16::exp_q16_params(in.interface_scale(), out.interface_scale_recip());
    std::uint32_t blocks = 0;
    if (!block_walk_fits(out, in, kFile, blocks)) return kBadShape;
    const auto o_in = static_cast<std::uint32_t>(in.interface_offset());
    const auto o_out = static_cast<std::uint32_t>(out.interface_offset());
    for (std::uint32_t k = 0; k < blocks; ++k)
        exp_q16_kernel(static_cast<std::uint16_t *>(*out.blocktab_at(k)),
                       static_cast<const std::uint16_t *>(*in.blocktab_at(k)), 1024, o_in, o_out, p.mant_a, p.mant_b,
                       p.shift_a, p.shift_b);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

constexpr kxn::OpImplDef kExpOps[] = {
    kxn::op_entry<CodeOp<&exp_impl_16_flat<CT<QuantUint16>>, 4>>("v::Exp", "Exp@fH*2"),
    kxn::op_entry<CodeOp<&exp_impl_16_crt<CT<QUint16Crouton>>, 4>>("v::Exp", "Exp@cH*2"),
    kxn::op_entry<CodeOp<&exp_impl_16_flat<CT<QuantUint16_TCM>>, 4>>("v::Exp", "Exp@FH*2"),
    kxn::op_entry<CodeOp<&exp_impl_16_crt<CT<QUint16Crouton_TCM>>, 4>>("v::Exp", "Exp@CH*2"),
};

} // namespace

KXN_OP_FILE("unary/exp", kExpOps)
