// Cosine and sine of 16-bit codes: the distance from the zero point as a fraction of a turn by one
// multiply, folded into the first quadrant, a piecewise cubic, and the quadrant's sign. Signed codes are
// worked in the unsigned order (top bit flipped) and flipped back, so that they keep their meaning.

#include <cstdint>
#include <iterator>
#include <type_traits>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "unary16_walk.h"
#include "unary_16/unary_16.h"

template <typename T, int K> int cos_sin_16(T &out, const T &in) {
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = in.dim(i);
    constexpr bool signed_codes = std::is_signed_v<typename T::element_type>;
    const kxn::unary16::CosSinParams p =
        kxn::unary16::cos_sin_params(K == 1, in.interface_scale(), in.interface_offset(), out.interface_scale(),
                                     out.interface_offset(), signed_codes);
    kxn::ops::unary16_walk(out, in, dims, false, 0, &kxn::unary16::cos_sin_u16, p);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T, int K> using CosSinOp = kxn::ops::ImplOp<&cos_sin_16<CT<T>, K>, CT<T>, CT<T>>;

#define KXN_COS_SIN_FORMS(NAME, KEY, K)                                                                                \
    kxn::op_entry<CosSinOp<QuantInt16, K>>(NAME, KEY "@fh*2"),                                                         \
        kxn::op_entry<CosSinOp<QuantInt16_TCM, K>>(NAME, KEY "@Fh*2"),                                                 \
        kxn::op_entry<CosSinOp<QUint16Crouton, K>>(NAME, KEY "@cH*2"),                                                 \
        kxn::op_entry<CosSinOp<QUint16Crouton_TCM, K>>(NAME, KEY "@CH*2"),                                             \
        kxn::op_entry<CosSinOp<QuantUint16_TCM, K>>(NAME, KEY "@FH*2"),                                                \
        kxn::op_entry<CosSinOp<QuantUint16, K>>(NAME, KEY "@fH*2")

constexpr kxn::OpImplDef kCosSinOps[] = {
    KXN_COS_SIN_FORMS("v::Cos", "Cos_16", 0),
    KXN_COS_SIN_FORMS("v::Sin", "Sin_16", 1),
};
static_assert(std::size(kCosSinOps) == 12);

#undef KXN_COS_SIN_FORMS

} // namespace

KXN_OP_FILE("unary/cos_sin_16", kCosSinOps)
