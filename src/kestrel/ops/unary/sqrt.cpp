// Square root of unsigned 16-bit quantized tensors, flat and crouton, static and dynamic shapes: one
// scale factor per execution, split into a 15-bit mantissa and a shift, then the fixed-point kernel over
// every code (crouton: every code of every allocated block, padding included).

#include <cmath>
#include <cstdint>

#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "root16.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "sqrt";

// sqrt(s_in * q) / s_out splits into (sqrt(s_in) / s_out) * sqrt(q), with q the code less its
// offset, so the scales need one float square root per execution. With s_in 0.25 and an output
// reciprocal of 8 the factor is 4; q = 9 gives 4 * 3 = 12, which is 1.5 at an output scale of
// 0.125.
template <typename T> kxn::fixed16::RootScale sqrt_scale(const T &out, const T &in) {
    return kxn::fixed16::root_scale(out.interface_scale_recip() * std::sqrt(in.interface_scale()));
}

} // namespace

template <typename T> int sqrt_flat_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:123:Running sqrt 16b flat vexa impl\n", kFile);
    // The kernel is bound before the storage check inside root16_flat, which returns kBadShape
    // without calling it if either tensor cannot hold the codes.
    return root16_flat(out, in, kFile, root16_kernel<&sqrt_kernel_16b>(out, in, sqrt_scale(out, in)));
}

template <typename T> int sqrt_tile_impl_16b(T &out, const T &in) {
    NN_LOG(11, "%s:160:Running sqrt 16b vexa impl\n", kFile);
    // The same bound factor and offsets serve each block of 1024 codes. The format string is
    // logged only once the output is known to have enough blocks.
    return root16_blocks(out, in, kFile, "%s:175:Sqrt running vexa impl with blocktab\n",
                         root16_kernel<&sqrt_kernel_16b>(out, in, sqrt_scale(out, in)));
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

// Layout picks the walk: flat classes take the single run, crouton classes the block table. Each
// TCM class needs its own instantiation because the tensor type is a template argument.
constexpr kxn::OpImplDef kSqrtOps[] = {
    kxn::op_entry<CodeOp<&sqrt_flat_impl_16b<CT<QuantUint16>>, 4>>("v::Sqrt", "Sqrt@fH*2"),
    kxn::op_entry<CodeOp<&sqrt_flat_impl_16b<CT<QuantUint16_TCM>>, 4>>("v::Sqrt", "Sqrt@FH*2"),
    kxn::op_entry<CodeOp<&sqrt_tile_impl_16b<CT<QUint16Crouton>>, 4>>("v::Sqrt", "Sqrt@cH*2"),
    kxn::op_entry<CodeOp<&sqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, 4>>("v::Sqrt", "Sqrt@CH*2"),
    kxn::op_entry<RootDynOp<&sqrt_tile_impl_16b<CT<QUint16Crouton>>, CT<QUint16Crouton>>>("v::Sqrt_dyn",
                                                                                          "Sqrt_dyn@cH*2"),
    kxn::op_entry<RootDynOp<&sqrt_tile_impl_16b<CT<QUint16Crouton_TCM>>, CT<QUint16Crouton_TCM>>>("v::Sqrt_dyn",
                                                                                                  "Sqrt_dyn@CH*2"),
    kxn::op_entry<RootDynOp<&sqrt_flat_impl_16b<CT<QuantUint16>>, CT<QuantUint16>>>("v::Sqrt_dyn", "Sqrt_dyn@fH*2"),
    kxn::op_entry<RootDynOp<&sqrt_flat_impl_16b<CT<QuantUint16_TCM>>, CT<QuantUint16_TCM>>>("v::Sqrt_dyn",
                                                                                            "Sqrt_dyn@FH*2"),
};

} // namespace

KXN_OP_FILE("unary/sqrt", kSqrtOps)
