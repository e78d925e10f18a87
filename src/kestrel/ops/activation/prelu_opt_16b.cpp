// The parametric rectifier on 16-bit codes in fixed point from the parameter words P0..P8 that the graph's
// preparation writes: tile by tile over the input's dims, alpha broadcast along its axes of extent 1, or one
// code for every element when alpha's height, width and depth are 1.

#include <cstdint>

#include "code_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "prelu/prelu.h"
#include "prelu_common.h"
#include "prelu_ops.h"

namespace {

using namespace kxn::codeop;
using Words = ConcreteTensor<Tdefs::Int32>;
constexpr const char *kFile = "prelu_opt_16b";

} // namespace

template <typename TIO, typename TA> int prelu_16b_opt_impl(TIO &out, const TIO &in, const TA &alpha, const Words &p) {
    const std::int32_t *w = kxn::prelu_ops::param_words(p, 9, kFile);
    if (w == nullptr) return kBadShape;
    kxn::PreluU16Words words{};
    for (unsigned k = 0; k < 9; ++k)
        words.P[k] = w[k];
    const bool scalar = kxn::prelu_ops::single_alpha(alpha);
    std::uint32_t one = 0;
    if (scalar) {
        if (alpha.dim(0) == 0) {
            NN_LOG_ERROR("%s:%d::ERROR:alpha has no element\n", kFile, __LINE__);
            return kBadShape;
        }
        // The first element of alpha's valid region, for every batch.
        const long origin[4] = {0, 0, 0, 0};
        one = *alpha.element_ptr(4, origin);
    }
    alignas(128) unsigned char abuf[2048];
    const bool ok = kxn::prelu_ops::tile_walk_at(
        out, in, 4, kFile, [&](void *o, const void *i, unsigned b, unsigned h, unsigned ww, int c) {
            const void *a = nullptr;
            if (!scalar) {
                a = alpha.read_tile(0x80u, abuf, b, int(h), int(ww), int(c + kxn::tile_depth_origin(alpha)));
                if (a == nullptr) a = abuf;
            }
            prelu_u16_tile(static_cast<std::uint16_t *>(o), static_cast<const std::uint16_t *>(i),
                           static_cast<const std::uint16_t *>(a), one, &words);
        });
    return ok ? 0 : kBadShape;
}

template int prelu_16b_opt_impl(ConcreteTensor<Tdefs::QUint16Crouton> &, const ConcreteTensor<Tdefs::QUint16Crouton> &,
                                const ConcreteTensor<Tdefs::QuantUint16> &, const ConcreteTensor<Tdefs::Int32> &);

namespace {

using namespace Tdefs;
template <typename T, typename A> using Op16 = CodeOp<&prelu_16b_opt_impl<ConcreteTensor<T>, ConcreteTensor<A>>, 4>;

constexpr kxn::OpImplDef kPreluOpt16Ops[] = {
    kxn::op_entry<Op16<QuantUint16, QuantUint16>>("v::prelu.opt", "prelu.opt@fH*3.fi"),
    kxn::op_entry<Op16<QUint16Crouton, QUint16Crouton>>("v::prelu.opt", "prelu.opt@cH*3.fi"),
    kxn::op_entry<Op16<QUint16Crouton, QUint16Crouton_TCM>>("v::prelu.opt", "prelu.opt@cH*2.CH.fi"),
    kxn::op_entry<Op16<QUint16Crouton_TCM, QUint16Crouton>>("v::prelu.opt", "prelu.opt@CH*2.cH.fi"),
    kxn::op_entry<Op16<QUint16Crouton_TCM, QUint16Crouton_TCM>>("v::prelu.opt", "prelu.opt@CH*3.fi"),
    kxn::op_entry<Op16<QUint16Crouton, QuantUint16>>("v::prelu.opt", "prelu.opt@cH*2.fH.fi"),
    kxn::op_entry<Op16<QUint16Crouton_TCM, QuantUint16>>("v::prelu.opt", "prelu.opt@CH*2.fH.fi"),
};
static_assert(std::size(kPreluOpt16Ops) == 7);

} // namespace

KXN_OP_FILE("activation/prelu_opt_16b", kPreluOpt16Ops)
