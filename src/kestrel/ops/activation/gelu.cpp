// Gelu of unsigned 16-bit quantized tensors: x Phi(x) with Phi from a four-segment cubic of erf in fixed
// point. The two quantizations become two scale words once per execution, so that every code costs integer
// work only; flat, crouton and tile forms give the same codes.

#include <cstdint>
#include <iterator>

#include "act16_impls.h"
#include "act16_ops.h"
#include "act_16/act_16.h"
#include "code_op.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "gelu";

template <typename T> kxn::act16::GeluParams params_of(const T &out, const T &in) {
    const kxn::act16::GeluWords w = kxn::act16::gelu_words(in.interface_scale(), out.interface_scale_recip());
    return kxn::act16::gelu_params(w.a, w.b, in.interface_offset(), out.interface_offset());
}

} // namespace

// Every code of a flat tensor's storage.
template <typename T> int gelu_impl_flat(T &out, const T &in) {
    return kxn::ops::act16ops::flat_storage(out, in, kFile, &kxn::act16::gelu_u16, params_of(out, in));
}

// Crouton blocks, the rows of each up to the current height.
template <typename T> int gelu_impl_crt(T &out, const T &in) {
    const kxn::act16::GeluWords w = kxn::act16::gelu_words(in.interface_scale(), out.interface_scale_recip());
    const std::int32_t z_in = in.interface_offset(), z_out = out.interface_offset();
    return kxn::ops::act16ops::crouton_codes(
        out, in, kFile, &kxn::act16::gelu_u16, kxn::act16::gelu_params(w.a, w.b, z_in, z_out), true,
        [&](void *const *o, const void *const *i, std::uint32_t n, std::uint32_t h) {
            kxn::act16::gelu_u16_crouton(o, i, n, h, w.a, w.b, z_in, z_out);
        });
}

template int gelu_impl_crt(ConcreteTensor<Tdefs::QUint16Crouton> &, const ConcreteTensor<Tdefs::QUint16Crouton> &);

// Tiles of the input's current dims.
template <typename T> int gelu_impl(T &out, const T &in) {
    return kxn::ops::act16ops::tile_codes(out, in, kFile, &kxn::act16::gelu_u16, params_of(out, in));
}

template <typename T> int validate_gelu_impl_crt(T &out, const T &in) {
    const int state = unary_validation(out, in);
    NN_LOG(11,
           "%s:347:validate_gelu_impl_crt() in dims = [%d,%d,%d,%d] max out dims = [%d,%d,%d,%d] calculated out dims "
           "= [%d,%d,%d,%d] \n\n",
           kFile, int(in.dim(0)), int(in.dim(1)), int(in.dim(2)), int(in.dim(3)), int(out.max_dim(0)),
           int(out.max_dim(1)), int(out.max_dim(2)), int(out.max_dim(3)), int(in.dim(0)), int(in.dim(1)),
           int(in.dim(2)), int(in.dim(3)));
    return state;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Crt = CT<QUint16Crouton>;
using CrtTcm = CT<QUint16Crouton_TCM>;

constexpr kxn::OpImplDef kGeluOps[] = {
    kxn::op_entry<CodeOp<&gelu_impl_flat<CT<QuantUint16>>, 4>>("v::gelu_16", "gelu_16@fH*2"),
    kxn::op_entry<CodeOp<&gelu_impl_flat<CT<QuantUint16_TCM>>, 4>>("v::gelu_16", "gelu_16@FH*2"),
    kxn::op_entry<CodeOp<&gelu_impl_crt<Crt>, 4>>("v::gelu_16", "gelu_16_crt@cH*2"),
    kxn::op_entry<CodeOp<&gelu_impl_crt<CrtTcm>, 4>>("v::gelu_16", "gelu_16_crt@CH*2"),
    kxn::op_entry<CodeOp<&gelu_impl<Crt>, 4>>("v::gelu_16", "gelu_16_tile@cH*2"),
    kxn::op_entry<CodeOp<&gelu_impl<CrtTcm>, 4>>("v::gelu_16", "gelu_16tile@CH*2"),
    // Its only key names TCM operands, so it takes their class, as every TCM key does.
    kxn::op_entry<CodeOp<&kxn::dyn_validation_general<&gelu_impl_crt<CrtTcm>, &validate_gelu_impl_crt<CrtTcm>>::
                             template wrapper_impl<CrtTcm &, const CrtTcm &>,
                         4>>("v::gelu_16_dyn", "gelu_16_dyn@CH*2"),
};
static_assert(std::size(kGeluOps) == 7);

} // namespace

KXN_OP_FILE("activation/gelu", kGeluOps)
