// Half-precision tanh and sigmoid over flat arrays and crouton blocks through the fp16 tanh core; a
// crouton pair whose storages are not laid out alike takes the tile walk with its two warnings.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "act_f16/act_f16.h"
#include "fp16_act_ops.h"
#include "fp16_act_walk.h"
#include "kxn/op_registration.h"
#include "twin_op.h"

namespace kxn::f16act_ops {

namespace {
// Tanh and sigmoid share one function template, and a bool parameter selects the kernel at compile
// time. Fn fixes that bool first and leaves a template over the tensor type, which is the shape
// TwinImplOp accepts. From there run calls tanh_by_fp16_fast, which leaves the traversal to
// run_elementwise and supplies the warnings for mismatched layouts.
constexpr const char *kTanhFile = "fp16_tanh";
}

template <typename X, bool Sigmoid> int tanh_by_fp16_fast(X &out, const X &in) {
    const auto kernel = [](std::uint16_t *o, const std::uint16_t *i, std::size_t n) {
        // The branch is settled at compile time, so each instantiation contains one kernel call
        // and no test per run of elements.
        if constexpr (Sigmoid)
            f16act::sigmoid_fp16(o, i, n);
        else
            f16act::tanh_fp16(o, i, n);
    };
    // Both log lines carry the tanh wording and file tag, so a sigmoid that takes this path
    // reports itself as tanh as well.
    return run_elementwise(out, in, kTanhFile, true, false, kernel, [] {
        if (GetLogPriorityLevel() > 0) {
            nyradsp_log(1, "%s:134:WARNING:Oops: offset mismatch, fallback...\n", kTanhFile);
            nyradsp_log(1, "%s:93:WARNING:fp16 tanh using tile code...\n", kTanhFile);
        }
    });
}

// Sigmoid appears in no function parameter and cannot be deduced, so both template arguments are
// spelled out here and in Impl::run.
template int tanh_by_fp16_fast<F16CroutonTensor, false>(F16CroutonTensor &, const F16CroutonTensor &);
template int tanh_by_fp16_fast<F16CroutonTensor, true>(F16CroutonTensor &, const F16CroutonTensor &);

} // namespace kxn::f16act_ops

namespace {
using namespace Tdefs;
// The nesting splits the two parameters: Fn<true> is sigmoid and Fn<false> is tanh, and the inner
// Impl takes only the tensor type.
template <bool Sigmoid> struct Fn {
    template <typename X> struct Impl {
        static int run(X &o, const X &i) { return kxn::f16act_ops::tanh_by_fp16_fast<X, Sigmoid>(o, i); }
    };
};
// Fn<Sigmoid> is a dependent type, so the template keyword is needed for Impl to be read as a
// template.
template <bool Sigmoid, typename Main, typename Tcm>
using Op = kxn::ops::TwinImplOp<Fn<Sigmoid>::template Impl, kxn::f16act_ops::CT<Main>, kxn::f16act_ops::CT<Tcm>>;

// The leading bool must agree with the op name in its row: false for Tanh, true for Sigmoid. The
// compiler cannot catch a swap, because both have the same signature.
constexpr kxn::OpImplDef kFp16TanhOps[] = {
    kxn::op_entry<Op<false, PlainFloat16, PlainFloat16_TCM>>("v::Tanh.fp16", "Tanh.fp16@fe*2"),
    kxn::op_entry<Op<false, PlainFloat16, PlainFloat16_TCM>>("v::Tanh.fp16.tcm", "Tanh.fp16.tcm@Fe*2"),
    kxn::op_entry<Op<false, F16Crouton, F16Crouton_TCM>>("v::Tanh.fp16", "Tanh.fp16@ce*2"),
    kxn::op_entry<Op<false, F16Crouton, F16Crouton_TCM>>("v::Tanh.fp16.tcm", "Tanh.fp16.tcm@Ce*2"),
    kxn::op_entry<Op<true, PlainFloat16, PlainFloat16_TCM>>("v::Sigmoid.fp16", "Sigmoid.fp16@fe*2"),
    kxn::op_entry<Op<true, PlainFloat16, PlainFloat16_TCM>>("v::Sigmoid.fp16.tcm", "Sigmoid.fp16.tcm@Fe*2"),
    kxn::op_entry<Op<true, F16Crouton, F16Crouton_TCM>>("v::Sigmoid.fp16", "Sigmoid.fp16@ce*2"),
    kxn::op_entry<Op<true, F16Crouton, F16Crouton_TCM>>("v::Sigmoid.fp16.tcm", "Sigmoid.fp16.tcm@Ce*2"),
};
static_assert(std::size(kFp16TanhOps) == 8);

} // namespace

KXN_OP_FILE("activation/fp16_tanh", kFp16TanhOps)
