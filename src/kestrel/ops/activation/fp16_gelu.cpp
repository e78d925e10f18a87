// Half-precision gelu: the tanh form through the fp16 tanh core on crouton blocks (tiles when the two
// storages are not laid out alike), and on any other tensor the erf form in double precision element by
// element, which announces itself as the slow path.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "act_f16/act_f16.h"
#include "code_op.h"
#include "element_access.h"
#include "fp16_act_ops.h"
#include "fp16_act_walk.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "twin_op.h"

namespace kxn::f16act_ops {

namespace {
// Gelu has two routes here. Crouton tensors enter through the Crouton adapter and fp16_gelu, which
// hands run_elementwise a kernel working on raw half bit patterns. Generic tensors go to
// fp16_gelu_fallback, which visits coordinates one at a time. The table at the end binds both
// routes to the same op names, and only the key after the @ tells them apart.
constexpr const char *kGeluFile = "fp16_gelu";
}

template <typename X> int fp16_gelu(X &out, const X &in) {
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:40:gelu execute... dims=(%zdx%zdx%zdx%zd)\n", kGeluFile, std::ptrdiff_t(in.dim(0)),
                    std::ptrdiff_t(in.dim(1)), std::ptrdiff_t(in.dim(2)), std::ptrdiff_t(in.dim(3)));
        nyradsp_log(11, "%s:41:in=%p out=%p\n", kGeluFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&out));
    }
    // The kernel receives pointers and a count but no coordinates, so its result cannot depend on
    // where an element sits. The last callable is empty; tanh_by_fp16_fast puts its layout
    // mismatch warnings in that place.
    return run_elementwise(
        out, in, kGeluFile, true, false,
        [](std::uint16_t *o, const std::uint16_t *i, std::size_t n) { f16act::gelu_fp16(o, i, n); }, [] {});
}

int fp16_gelu_fallback(Tensor &out, const Tensor &in) {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:21:WARNING:FP16 gelu using slow path!!\n", kGeluFile);
    // ext starts uninitialised, so ref_walk_fits has to succeed before each_coord reads it. A
    // refusal returns before any element is written.
    unsigned long ext[4];
    if (!codeop::ref_walk_fits(out, in, kGeluFile, ext)) return kBadShape;
    codeop::each_coord(ext, [&](const long *c) {
        const double x = ops::read_real(in, 4, c);
        // The constant is the square root of 2. For x = 1, erf(0.7071) is about 0.6827, so y = 0.5
        // * 1.6827 = 0.8413; for x = -1 it is -0.5 * 0.3173 = -0.1587.
        const double y = x * 0.5 * (std::erf(x / 1.4142135623730951) + 1.0);
        ops::write_real(out, 4, c, static_cast<float>(y));
    });
    return 0;
}

template int fp16_gelu(F16CroutonTensor &, const F16CroutonTensor &);

} // namespace kxn::f16act_ops

namespace {
using namespace Tdefs;
// A function template cannot be a template template argument, so this class template carries
// fp16_gelu into TwinImplOp.
template <typename X> struct Crouton {
    static int run(X &o, const X &i) { return kxn::f16act_ops::fp16_gelu(o, i); }
};
using CroutonOp = kxn::ops::TwinImplOp<Crouton, kxn::f16act_ops::CT<F16Crouton>, kxn::f16act_ops::CT<F16Crouton_TCM>>;
using AnyOp = kxn::ops::ImplOp<&kxn::f16act_ops::fp16_gelu_fallback, Tensor, Tensor>;

constexpr kxn::OpImplDef kFp16GeluOps[] = {
    kxn::op_entry<CroutonOp>("v::Gelu.fp16", "Gelu.fp16@ce*2"),
    kxn::op_entry<CroutonOp>("v::Gelu.fp16.tcm", "Gelu.fp16.tcm@Ce*2"),
    kxn::op_entry<AnyOp>("v::Gelu.fp16", "Gelu.fp16@t*2"),
    kxn::op_entry<AnyOp>("v::Gelu.fp16.tcm", "Gelu.fp16.tcm@t*2"),
};
static_assert(std::size(kFp16GeluOps) == 4);

} // namespace

KXN_OP_FILE("activation/fp16_gelu", kFp16GeluOps)
