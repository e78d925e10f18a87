// Swish of unsigned 16-bit quantized tensors: x sigmoid(x) with the sigmoid from the shared tanh
// polynomial, then the product with x requantized by the parameter tensor's words. Flat tensors are mapped
// over their whole storage, crouton tensors over the rows of each block up to the current height.

#include <cstddef>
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
using kxn::ops::act16ops::Params;
constexpr const char *kFile = "swish_16";

bool swish_params(const Params &params, kxn::act16::SwishParams &p) {
    const std::uint32_t *w = kxn::ops::act16ops::param_words(params, 6, kFile);
    if (w == nullptr) return false;
    p = {w[0] & 0xFFFFu,
         w[1],
         w[2],
         static_cast<std::int32_t>(w[3]),
         static_cast<std::int32_t>(w[4]),
         static_cast<std::int32_t>(w[5])};
    return true;
}

template <typename T> void trace(const T &in, const char *fn) {
    NN_LOG(11, "%s:107:%s, dims=%zdx%zdx%zdx%zd\n", kFile, fn, std::size_t(in.dim(0)), std::size_t(in.dim(1)),
           std::size_t(in.dim(2)), std::size_t(in.dim(3)));
}

} // namespace

template <typename T> int Swish_16_impl_flat(T &out, const T &in, const Params &params) {
    trace(in, "GraphStatus Swish_16_impl(TType &, const TType &, const Int32Tensor &) [TType = "
              "ConcreteTensor<Tdefs::QuantUint16>]");
    kxn::act16::SwishParams p;
    if (!swish_params(params, p)) return kBadShape;
    return kxn::ops::act16ops::flat_storage(out, in, kFile, &kxn::act16::swish_u16, p);
}

template <typename T> int Swish_16_impl_crouton(T &out, const T &in, const Params &params) {
    trace(in, "GraphStatus Swish_16_impl(TType &, const TType &, const Int32Tensor &) [TType = "
              "ConcreteTensor<Tdefs::QUint16Crouton>]");
    kxn::act16::SwishParams p;
    if (!swish_params(params, p)) return kBadShape;
    return kxn::ops::act16ops::crouton_codes(
        out, in, kFile, &kxn::act16::swish_u16, p, true,
        [&p](void *const *o, const void *const *i, std::uint32_t n, std::uint32_t h) {
            kxn::act16::swish_u16_crouton(o, i, kxn::act16::tanh_poly_coeffs, n, h, p.z, p.M, p.S, p.A, p.m, p.B);
        });
}

template int Swish_16_impl_crouton(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                   const ConcreteTensor<Tdefs::QUint16Crouton> &, const Params &);

template <typename T> int swish_16_validation(T &out, const T &in, const Params & /*params*/) {
    return unary_validation(out, in);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using FlatOp = CodeOp<&Swish_16_impl_flat<CT<T>>, 4>;
template <typename T> using CroutonOp = CodeOp<&Swish_16_impl_crouton<CT<T>>, 4>;
template <auto Impl, typename T>
using DynOp = CodeOp<
    &kxn::dyn_validation_general<Impl, &swish_16_validation<T>>::template wrapper_impl<T &, const T &, const Params &>,
    4>;
template <typename T> using FlatDynOp = DynOp<&Swish_16_impl_flat<CT<T>>, CT<T>>;
template <typename T> using CroutonDynOp = DynOp<&Swish_16_impl_crouton<CT<T>>, CT<T>>;

constexpr kxn::OpImplDef kSwish16Ops[] = {
    kxn::op_entry<CroutonOp<QUint16Crouton_TCM>>("v::Swish_16", "Swish_16@CH*2.fi"),
    kxn::op_entry<CroutonOp<QUint16Crouton>>("v::Swish_16", "Swish_16@cH*2.fi"),
    kxn::op_entry<FlatOp<QuantUint16>>("v::Swish_16", "Swish_16@fH*2.fi"),
    kxn::op_entry<FlatOp<QuantUint16_TCM>>("v::Swish_16", "Swish_16@FH*2.fi"),
    kxn::op_entry<CroutonDynOp<QUint16Crouton_TCM>>("v::Swish_16_dyn", "Swish_16_dyn@CH*2.fi"),
    kxn::op_entry<CroutonDynOp<QUint16Crouton>>("v::Swish_16_dyn", "Swish_16_dyn@cH*2.fi"),
    kxn::op_entry<FlatDynOp<QuantUint16>>("v::Swish_16_dyn", "Swish_16_dyn@fH*2.fi"),
    kxn::op_entry<FlatDynOp<QuantUint16_TCM>>("v::Swish_16_dyn", "Swish_16_dyn@FH*2.fi"),
};
static_assert(std::size(kSwish16Ops) == 8);

} // namespace

KXN_OP_FILE("activation/swish_16", kSwish16Ops)
