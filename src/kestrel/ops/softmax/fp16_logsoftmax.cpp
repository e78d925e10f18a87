// Half-precision log-softmax over depth of flat rows: (x - max) beta - ln of the row's sum of exponentials,
// through the row kernel.

#include <cstdint>
#include <iterator>

#include "element_access.h"
#include "fp16_softmax_rows.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "softmax_f16/softmax_f16.h"
#include "softmax_ops.h"
#include "twin_op.h"

namespace kxn::ops::softmax {

namespace {
constexpr const char *kFile = "fp16_logsoftmax";
constexpr const char *kText = "GraphStatus logsoftmax_fp_impl(OutTtype &, const InTtype &, const Tensor &) [OutTtype = "
                              "ConcreteTensor<Tdefs::PlainFloat16>, InTtype = ConcreteTensor<Tdefs::PlainFloat16>]";
} // namespace

// Reads beta once and copies it into the row callback; each_flat_row then checks that the dims and
// storages agree and calls the callback once for each row of depth codes. Its result, 0 or
// kRefused, is returned unchanged, so a refusal leaves the output as it was.
template <typename T> int logsoftmax_fp_impl(T &out, const T &in, const Tensor &beta) {
    NN_LOG(11, "%s:130:fast logsoftmax (%s)\n", kFile, kText);
    const float b = scalar_at_origin(beta);
    return each_flat_row(out, in, kFile, [b](std::uint16_t *o, const std::uint16_t *i, std::uint32_t d) {
        f16smax::logsoftmax_hf_row(o, i, b, d);
    });
}

template int logsoftmax_fp_impl(ConcreteTensor<Tdefs::PlainFloat16> &, const ConcreteTensor<Tdefs::PlainFloat16> &,
                                const Tensor &);

} // namespace kxn::ops::softmax

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

// Wraps the function template in a class template, because TwinImplOp takes a template as its
// argument and pairs it with the plain and the TCM tensor class. X stands for both output and
// input, so the two operands share one class.
template <typename X> struct Flat {
    static int run(X &o, const X &i, const Tensor &beta) { return kxn::ops::softmax::logsoftmax_fp_impl(o, i, beta); }
};
using FlatOp = kxn::ops::TwinImplOp<Flat, CT<PlainFloat16>, CT<PlainFloat16_TCM>, Tensor>;

constexpr kxn::OpImplDef kFp16LogSoftmaxOps[] = {
    kxn::op_entry<FlatOp>("v::LogSoftmax", "LogSoftmax@fe*2.t"),
    kxn::op_entry<FlatOp>("v::LogSoftmax", "LogSoftmax@Fe*2.t"),
};
// Adding or removing an entry means changing this count too.
static_assert(std::size(kFp16LogSoftmaxOps) == 2);

} // namespace

KXN_OP_FILE("softmax/fp16_logsoftmax", kFp16LogSoftmaxOps)
