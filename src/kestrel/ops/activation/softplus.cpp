// Softplus over tensors of any class through their element interfaces: ln(1 + e^(beta x)) / beta with the
// C library's exponential and logarithm, or x itself where beta x is above a threshold of 0 or more.

#include <cmath>
#include <iterator>

#include "code_op.h"
#include "codes16_forms.h"
#include "element_access.h"
#include "kxn/op_registration.h"

int softplus_ref_impl(Tensor &out, const Tensor &in, const Tensor &beta_t, const Tensor &threshold_t) {
    constexpr const char *kFile = "softplus";
    float beta = 0, threshold = 0;
    if (!kxn::ops::scalar_operand(beta_t, kFile, beta) || !kxn::ops::scalar_operand(threshold_t, kFile, threshold))
        return kxn::codeop::kBadShape;
    unsigned long e[4];
    if (!kxn::codeop::ref_walk_fits(out, in, kFile, e)) return kxn::codeop::kBadShape;
    // A negative or NaN threshold never takes the linear branch.
    const bool linear = threshold >= 0.0f;
    kxn::codeop::each_coord(e, [&](const long *c) {
        const float x = kxn::ops::read_real(in, in.rank(), c);
        const float t = beta * x;
        const float y = linear && t > threshold ? x : std::log(std::exp(t) + 1.0f) / beta;
        kxn::ops::write_real(out, out.rank(), c, y);
    });
    return 0;
}

namespace {

constexpr kxn::OpImplDef kSoftplusOps[] = {
    kxn::op_entry<kxn::codeop::CodeOp<&softplus_ref_impl, 4>>("v::Softplus.ref", "Softplus.ref@t*4"),
};
static_assert(std::size(kSoftplusOps) == 1);

} // namespace

KXN_OP_FILE("activation/softplus", kSoftplusOps)
