// Half-precision reciprocals: the exact reciprocal of one divisor (the scalar of a division), which warns
// when the divisor is zero or NaN or its reciprocal infinite, and the vector reciprocal of every element
// by the fixed-point cubic of the fp16 unary kernels.

#include <cstdint>
#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
constexpr const char *kFile = "fp16_div";

// The single element: a flat tensor's first, a crouton tensor's at the origin of its valid region.
template <typename T> std::uint16_t *single(const CT<T> &t) {
    const long zero[4] = {0, 0, 0, 0};
    return static_cast<std::uint16_t *>(const_cast<void *>(static_cast<const void *>(t.element_addr0(4, zero))));
}
template <typename T> bool holds_one(const CT<T> &t) {
    if (t.rank() != 4) return false;
    for (unsigned i = 0; i < 4; ++i)
        if (t.dim(i) == 0) return false;
    return true;
}

template <typename O, typename I> int scalar_recip_fp16(CT<O> &out, const CT<I> &in) {
    if (!holds_one(in) || !holds_one(out)) {
        nyradsp_log(0, "%s:170::ERROR:the scalar reciprocal needs one element in and out\n", kFile);
        return kRefused;
    }
    const std::uint16_t x = *single(in);
    const bool warn = GetLogPriorityLevel() > 0;
    if (warn && (x & 0x7FFF) == 0) nyradsp_log(1, "%s:179:WARNING:the scalar divisor is a zero...\n", kFile);
    if (warn && (x & 0x7FFF) > 0x7C00) nyradsp_log(1, "%s:183:WARNING:the scalar divisor is a nan...\n", kFile);
    const float v = Float16::from_bits(x);
    const std::uint16_t r = float_to_fp16_rne(1.0f / v).bits;
    if (warn && (r & 0x7FFF) == 0x7C00)
        nyradsp_log(1, "%s:193:WARNING:the division by this scalar divisor is an inf...\n", kFile);
    *single(out) = r;
    return 0;
}

template <typename O, typename I> int elementwise_recip_by_tiles_fp16(CT<O> &out, const CT<I> &in) {
    return unary_by_tiles<&kxn::f16unary::recip_fp16, false>(out, in, kFile);
}

template <typename T> using Scalar = kxn::ops::ImplOp<&scalar_recip_fp16<T, T>, CT<T>, CT<T>>;
template <typename T> using Recip = kxn::ops::ImplOp<&elementwise_recip_by_tiles_fp16<T, T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Scalar<PlainFloat16>>("v::Scalar_recip.fp16", "Scalar_recip.fp16@fe*2"),
    kxn::op_entry<Scalar<PlainFloat16_TCM>>("v::Scalar_recip.fp16.tcm", "Scalar_recip.fp16.tcm@Fe*2"),
    kxn::op_entry<Scalar<F16Crouton>>("v::Scalar_recip.fp16", "Scalar_recip.fp16@ce*2"),
    kxn::op_entry<Scalar<F16Crouton>>("v::Scalar_recip.fp16.tcm", "Scalar_recip.fp16.tcm@ce*2"),
    kxn::op_entry<Scalar<F16Crouton_TCM>>("v::Scalar_recip.fp16.tcm", "Scalar_recip.fp16.tcm@Ce*2"),
    kxn::op_entry<Recip<PlainFloat16>>("v::Recip.fp16", "Recip.fp16@fe*2"),
    kxn::op_entry<Recip<PlainFloat16_TCM>>("v::Recip.fp16.tcm", "Recip.fp16.tcm@Fe*2"),
    kxn::op_entry<Recip<F16Crouton>>("v::Recip.fp16", "Recip.fp16@ce*2"),
    kxn::op_entry<Recip<F16Crouton_TCM>>("v::Recip.fp16.tcm", "Recip.fp16.tcm@Ce*2"),
};
static_assert(std::size(kOps) == 9);

} // namespace

KXN_OP_FILE("unary/fp16_div", kOps)
