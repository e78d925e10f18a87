// Hard swish of 16-bit codes, x clamp(x + 3, 0, 6) / 6: two scale words made once per execution drive a
// fixed-point form while the ratio of the scales lies in [2^-15, 64); outside it a float loop through each
// tensor's layout computes the same function, announced once per execution. Signed codes keep their sign in
// both forms and saturate to the signed range.

#include <cmath>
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
constexpr const char *kFile = "hardswish";

// The float form over the input's current dims: one fused multiply-add into the output's codes, rounded to
// nearest even and clamped to the element type's range (NaN gives 0).
template <typename T> int hardswish_reference(T &out, const T &in) {
    using E = typename T::element_type;
    constexpr float lo = std::is_signed_v<E> ? -32768.0f : 0.0f, hi = std::is_signed_v<E> ? 32767.0f : 65535.0f;
    if (!kxn::codeop::covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims below the input's\n", kFile, __LINE__);
        return kxn::codeop::kBadShape;
    }
    const float s = in.interface_scale(), r = out.interface_scale_recip();
    const std::int32_t zi = in.interface_offset();
    const auto zo = static_cast<float>(out.interface_offset());
    unsigned long e[4];
    for (unsigned k = 0; k < 4; ++k)
        e[k] = in.dim(k);
    kxn::codeop::each_coord(e, [&](const long *c) {
        const float x = s * static_cast<float>(std::int32_t(*in.element_ptr(4, c)) - zi);
        const float y = x * std::fmin(std::fmax(x + 3.0f, 0.0f), 6.0f) / 6.0f;
        const float q = std::nearbyint(std::fmaf(y, r, zo));
        *out.element_ptr(4, c) = static_cast<E>(!(q == q) ? 0.0f : q < lo ? lo : q > hi ? hi : q);
    });
    return 0;
}
} // namespace

template <typename T> int hardswish_16_impl(T &out, const T &in) {
    using E = typename T::element_type;
    const float ratio = in.interface_scale() * out.interface_scale_recip();
    if (!kxn::act16::hardswish_fixed_covers(ratio)) {
        NN_LOG(1, "%s:125:WARNING:Hardswish u16 using reference code\n", kFile);
        return hardswish_reference(out, in);
    }
    const auto w = kxn::act16::hardswish_words(in.interface_scale(), out.interface_scale_recip());
    const auto p = kxn::act16::hardswish_params(in.interface_offset(), out.interface_offset(), w.A, w.B);
    if constexpr (T::layout_type::family == Ldefs::Family::Crouton)
        return kxn::ops::codes16_blocks(out, in, false, kFile, &kxn::act16::hardswish_u16, p);
    else if constexpr (std::is_signed_v<E>)
        return kxn::ops::codes16_flat(out, in, true, kFile, &kxn::act16::hardswish_s16, p);
    else
        return kxn::ops::codes16_flat(out, in, true, kFile, &kxn::act16::hardswish_u16, p);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using Op16 = kxn::codeop::CodeOp<&hardswish_16_impl<CT<T>>, 4>;

constexpr kxn::OpImplDef kHardswishOps[] = {
    kxn::op_entry<Op16<QuantInt16>>("v::HardSwish", "HardSwish@fh*2"),
    kxn::op_entry<Op16<QuantInt16_TCM>>("v::HardSwish", "HardSwish@Fh*2"),
    kxn::op_entry<Op16<QuantUint16>>("v::HardSwish", "HardSwish@fH*2"),
    kxn::op_entry<Op16<QuantUint16_TCM>>("v::HardSwish", "HardSwish@FH*2"),
    kxn::op_entry<Op16<QUint16Crouton>>("v::HardSwish", "HardSwish@cH*2"),
    kxn::op_entry<Op16<QUint16Crouton_TCM>>("v::HardSwish", "HardSwish@CH*2"),
};
static_assert(std::size(kHardswishOps) == 6);

} // namespace

KXN_OP_FILE("activation/hardswish", kHardswishOps)
