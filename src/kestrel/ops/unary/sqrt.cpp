// Square root of unsigned 16-bit quantized tensors, flat and crouton, static and dynamic shapes: one
// scale factor per execution, split into a 15-bit mantissa and a shift, then the fixed-point kernel over
// every code (crouton: every code of every allocated block, padding included).

#include <cmath>
#include <cstdint>

#include "code_op.h"
#include "fixed16/fixed16.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "sqrt";

template <typename T> kxn::fixed16::RootScale sqrt_scale(const T &out, const T &in) {
    return kxn::fixed16::root_scale(out.interface_scale_recip() * std::sqrt(in.interface_scale()));
}

} // namespace

template <typename T> int sqrt_flat_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:123:Running sqrt 16b flat vexa impl\n", kFile);
    const kxn::fixed16::RootScale s = sqrt_scale(out, in);
    std::uint32_t n = 0;
    if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
    sqrt_kernel_16b(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage), n,
                    s.shift, s.mant, static_cast<std::uint32_t>(in.interface_offset()), out.interface_offset());
    return 0;
}

template <typename T> int sqrt_tile_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:160:Running sqrt 16b vexa impl\n", kFile);
    const kxn::fixed16::RootScale s = sqrt_scale(out, in);
    std::uint32_t blocks = 0;
    if (!block_walk_fits(out, in, kFile, blocks)) return kBadShape;
    NN_LOG(11, "%s:175:Sqrt running vexa impl with blocktab\n", kFile);
    const auto o_in = static_cast<std::uint32_t>(in.interface_offset());
    const std::int32_t o_out = out.interface_offset();
    for (std::uint32_t k = 0; k < blocks; ++k)
        sqrt_kernel_16b(static_cast<std::uint16_t *>(*out.blocktab_at(k)),
                        static_cast<const std::uint16_t *>(*in.blocktab_at(k)), 1024, s.shift, s.mant, o_in, o_out);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <auto Impl, typename T>
using DynOp =
    CodeOp<&kxn::dyn_validation_general<Impl, &unary_validation<T>>::template wrapper_impl<T &, const T &>, 4>;

constexpr kxn::OpImplDef kSqrtOps[] = {
    kxn::op_entry<CodeOp<&sqrt_flat_impl_16b<CT<QuantUint16>>, 4>>("v::Sqrt", "Sqrt@fH*2"),
    kxn::op_entry<CodeOp<&sqrt_flat_impl_16b<CT<QuantUint16_TCM>>, 4>>("v::Sqrt", "Sqrt@FH*2"),
    kxn::op_entry<CodeOp<&sqrt_tile_impl_16b<CT<QUint16Crouton>>, 4>>("v::Sqrt", "Sqrt@cH*2"),
    kxn::op_entry<CodeOp<&sqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, 4>>("v::Sqrt", "Sqrt@CH*2"),
    kxn::op_entry<DynOp<&sqrt_tile_impl_16b<CT<QUint16Crouton>>, CT<QUint16Crouton>>>("v::Sqrt_dyn", "Sqrt_dyn@cH*2"),
    kxn::op_entry<DynOp<&sqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, CT<QUint16Crouton_TCM>>>("v::Sqrt_dyn",
                                                                                              "Sqrt_dyn@CH*2"),
    kxn::op_entry<DynOp<&sqrt_flat_impl_16b<CT<QuantUint16>>, CT<QuantUint16>>>("v::Sqrt_dyn", "Sqrt_dyn@fH*2"),
    kxn::op_entry<DynOp<&sqrt_flat_impl_16b<CT<QuantUint16_TCM>>, CT<QuantUint16_TCM>>>("v::Sqrt_dyn", "Sqrt_dyn@FH*2"),
};

} // namespace

KXN_OP_FILE("unary/sqrt", kSqrtOps)
