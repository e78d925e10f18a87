// Tanh and sigmoid of 16-bit quantized tensors through the shared tanh polynomial; the sigmoid is
// (1 + tanh(x / 2)) / 2, so both share one evaluation and the parameter tensor's fourth word, not the
// operator's name, chooses between them. The output quantization is fixed by the function and the sign.

#include <cstdint>
#include <iterator>

#include "act16_impls.h"
#include "act16_ops.h"
#include "act_16/act_16.h"
#include "code_op.h"
#include "kxn/dyn_validation.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
using kxn::ops::act16ops::Params;
constexpr const char *kFile = "tanh_16";

// False, logged, for a parameter tensor of fewer than four words.
bool tanh_params(const Params &params, kxn::act16::TanhParams &p) {
    const std::uint32_t *w = kxn::ops::act16ops::param_words(params, 4, kFile);
    if (w == nullptr) return false;
    p = {w[0] & 0xFFFFu, w[1], w[2], w[3] != 0};
    return true;
}

} // namespace

// Signed codes, tile by tile over the input's current dims.
template <typename T> int tanh_16_impl_signed(T &out, const T &in, const Params &params) {
    kxn::act16::TanhParams p;
    if (!tanh_params(params, p)) return kBadShape;
    return kxn::ops::act16ops::tile_codes(out, in, kFile, &kxn::act16::tanh_sigmoid_s16, p);
}

// Unsigned flat codes over the input's current dims.
template <typename T> int tanh_16_impl_flat(T &out, const T &in, const Params &params) {
    kxn::act16::TanhParams p;
    if (!tanh_params(params, p)) return kBadShape;
    return kxn::ops::act16ops::flat_current(out, in, kFile, &kxn::act16::tanh_sigmoid_u16, p);
}

// Unsigned crouton codes, every block of the storage.
template <typename T> int tanh_16_impl_crouton(T &out, const T &in, const Params &params) {
    kxn::act16::TanhParams p;
    if (!tanh_params(params, p)) return kBadShape;
    return kxn::ops::act16ops::crouton_codes(
        out, in, kFile, &kxn::act16::tanh_sigmoid_u16, p, false,
        [&p](void *const *o, const void *const *i, std::uint32_t n, std::uint32_t) {
            for (std::uint32_t k = 0; k < n; ++k)
                kxn::act16::tanh_sigmoid_u16(static_cast<std::uint16_t *>(o[k]),
                                             static_cast<const std::uint16_t *>(i[k]), 1024, p);
        });
}

template int tanh_16_impl_crouton(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                  const ConcreteTensor<Tdefs::QUint16Crouton> &, const Params &);

template <typename T> int tanh_16_validation(T &out, const T &in, const Params & /*params*/) {
    return unary_validation(out, in);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using SignedOp = CodeOp<&tanh_16_impl_signed<CT<T>>, 4>;
template <typename T> using FlatOp = CodeOp<&tanh_16_impl_flat<CT<T>>, 4>;
template <typename T> using CroutonOp = CodeOp<&tanh_16_impl_crouton<CT<T>>, 4>;
template <auto Impl, typename T>
using DynOp = CodeOp<
    &kxn::dyn_validation_general<Impl, &tanh_16_validation<T>>::template wrapper_impl<T &, const T &, const Params &>,
    4>;

#define KXN_TANH_FORMS(NAME, KEY)                                                                                      \
    kxn::op_entry<SignedOp<QuantInt16>>(NAME, KEY "@fh*2.fi"),                                                         \
        kxn::op_entry<SignedOp<QuantInt16_TCM>>(NAME, KEY "@Fh*2.fi"),                                                 \
        kxn::op_entry<FlatOp<QuantUint16>>(NAME, KEY "@fH*2.fi"),                                                      \
        kxn::op_entry<FlatOp<QuantUint16_TCM>>(NAME, KEY "@FH*2.fi"),                                                  \
        kxn::op_entry<CroutonOp<QUint16Crouton>>(NAME, KEY "@cH*2.fi"),                                                \
        kxn::op_entry<CroutonOp<QUint16Crouton_TCM>>(NAME, KEY "@CH*2.fi")

constexpr kxn::OpImplDef kTanh16Ops[] = {
    KXN_TANH_FORMS("v::tanh_16", "tanh_16"),
    KXN_TANH_FORMS("v::sigmoid_16", "sigmoid_16"),
    kxn::op_entry<DynOp<&tanh_16_impl_flat<CT<QuantUint16>>, CT<QuantUint16>>>("v::sigmoid_16_dyn",
                                                                               "sigmoid_16_dyn@fH*2.fi"),
    kxn::op_entry<DynOp<&tanh_16_impl_flat<CT<QuantUint16_TCM>>, CT<QuantUint16_TCM>>>("v::sigmoid_16_dyn",
                                                                                       "sigmoid_16_dyn@FH*2.fi"),
    kxn::op_entry<DynOp<&tanh_16_impl_crouton<CT<QUint16Crouton>>, CT<QUint16Crouton>>>("v::sigmoid_16_dyn",
                                                                                        "sigmoid_16_dyn@cH*2.fi"),
};
static_assert(std::size(kTanh16Ops) == 15);

#undef KXN_TANH_FORMS

} // namespace

KXN_OP_FILE("activation/tanh_16", kTanh16Ops)
