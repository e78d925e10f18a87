// The elementwise arithmetic operators. The reference forms (Add, Sub, Mul, Div, FloorDiv, Minimum,
// Maximum, SquaredDifference): one elementwise_impl per output type and functor, registered for tensors of
// any type, flat floats and a few 16-bit quantized layouts; on flat floats all but FloorDiv run by
// single-precision kernels over runs of elements (elementwise_f32.h), with the walk's results. The vector forms: the
// quantized crouton add with its compile step and its dynamic-shape form, the weighted sum, the masking multiply and
// the 32-bit integer arithmetic (implemented in elementwise_add.cpp and elementwise_int.cpp). A TCM signature runs the
// same implementation on its TCM classes.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dynamic_tensors_utils.h"
#include "elementwise.h"
#include "elementwise_f32.h"
#include "elementwise_vexa.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"
#include "kxn/typical_op_compiler.h"

// The run plan of the flat float forms (elementwise_f32.h).
namespace kxn::elementwise {

bool plain_float_operand(const Tensor &t, FloatOperand &f) {
    if (const auto *m = tensor_cast<const ConcreteTensor<Tdefs::PlainFloat>>(&t)) {
        f = float_operand(*m);
        return true;
    }
    if (const auto *v = tensor_cast<const ConcreteTensor<Tdefs::PlainFloat_TCM>>(&t)) {
        f = float_operand(*v);
        return true;
    }
    return false;
}

bool plan_float_spans(const FloatOperand &out, const FloatOperand &a, const FloatOperand &b, SpanPlan &plan) {
    std::size_t so = 1, sa = 1, sb = 1;
    plan.count = 0;
    // Innermost first: a dimension of extent 1 adds no index; the next one joins the run below it when
    // every operand's stride continues it.
    for (int i = 3; i >= 0; --i) {
        const std::size_t n = out.dims[i];
        if (n == 0 || a.dims[i] == 0 || b.dims[i] == 0) return false;
        const std::size_t da = a.dims[i] == n ? sa : 0, db = b.dims[i] == n ? sb : 0;
        if (n != 1) {
            SpanPlan::Dim *last = plan.count == 0 ? nullptr : &plan.dim[plan.count - 1];
            if (last != nullptr && da == last->sa * last->n && db == last->sb * last->n)
                last->n *= n;
            else
                plan.dim[plan.count++] = {n, da, db, so};
        }
        // Dims from outside input: a product past 64 bits lies past any storage.
        if (__builtin_mul_overflow(so, n, &so) || __builtin_mul_overflow(sa, a.dims[i], &sa) ||
            __builtin_mul_overflow(sb, b.dims[i], &sb))
            return false;
    }
    if (plan.count == 0) plan.dim[plan.count++] = {1, 1, 1, 1};
    const SpanPlan::Dim &run = plan.dim[0];
    if (run.sa > 1 || run.sb > 1 || (run.sa == 0 && run.sb == 0) || run.so != 1) return false;
    // The last index each tensor is read or written at must lie inside its storage (each stride times its
    // extent stays within the products checked above).
    std::uint64_t la = 0, lb = 0, lo = 0;
    for (unsigned k = 0; k < plan.count; ++k) {
        const std::uint64_t m = plan.dim[k].n - 1;
        la += m * plan.dim[k].sa;
        lb += m * plan.dim[k].sb;
        lo += m * plan.dim[k].so;
    }
    return la < a.stored && lb < b.stored && lo < out.stored && run.n <= UINT32_MAX;
}

} // namespace kxn::elementwise

namespace {

template <typename T>
constexpr bool kPlainFloat =
    std::is_same_v<T, ConcreteTensor<Tdefs::PlainFloat>> || std::is_same_v<T, ConcreteTensor<Tdefs::PlainFloat_TCM>>;

// One output, two inputs. The restored tensors are checked to be of the signature's classes before the
// implementation sees them typed. Flat float operands run by kernels over runs of elements; the generic
// form takes that road when its tensors are all flat float as the graph is compiled (classes do not change
// after restore), and stays the element walk otherwise.
template <typename OutT, typename Func, typename InA, typename InB>
class BinaryOp final : public kxn::TypicalOpIoBase<1, 2> {
public:
    explicit BinaryOp(kxn::Deserz &d) : TypicalOpIoBase(d) {}
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    ExecType compile(kxn::OpGraph &graph) const override {
        if constexpr (std::is_same_v<OutT, Tensor> && kxn::elementwise::has_float_kernels<Func>::value) {
            kxn::elementwise::FloatOperand f;
            if (outputs[0] != nullptr && inputs[0] != nullptr && inputs[1] != nullptr &&
                kxn::elementwise::plain_float_operand(*outputs[0], f) &&
                kxn::elementwise::plain_float_operand(*inputs[0], f) &&
                kxn::elementwise::plain_float_operand(*inputs[1], f))
                return {&run_float, this};
        }
        return TypicalOpIoBase::compile(graph);
    }

private:
    int run() const {
        auto *out = kxn::tensor_cast<OutT>(outputs[0].get());
        auto *a = kxn::tensor_cast<const InA>(inputs[0]);
        auto *b = kxn::tensor_cast<const InB>(inputs[1]);
        if (out == nullptr || a == nullptr || b == nullptr) return kxn::elementwise::kBadShape;
        if constexpr (kPlainFloat<OutT> && kPlainFloat<InA> && kPlainFloat<InB>)
            return kxn::elementwise::elementwise_float_impl<Func>(*out, *a, *b);
        else
            return elementwise_impl<OutT, Func, InA, InB>(*out, *a, *b);
    }
    static int run_float(void const *data, kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) {
        const auto *op = static_cast<const BinaryOp *>(data);
        if (op->outputs[0] == nullptr || op->inputs[0] == nullptr || op->inputs[1] == nullptr)
            return kxn::elementwise::kBadShape;
        return kxn::elementwise::elementwise_any_float_impl<Func>(*op->outputs[0], *op->inputs[0], *op->inputs[1]);
    }
};

// One output and the inputs InT, run through Impl once each restored tensor is known to be of its
// signature's class.
template <auto Impl, unsigned Flags, typename OutT, typename... InT>
using ImplOp = kxn::ops::FlaggedImplOp<Impl, Flags, OutT, InT...>;
static_assert(kxn::elementwise::kBadShape == kxn::ops::kUnsupported);

// The crouton add's compile step: it derives the fixed-point parameters once and binds the block kernel to
// the record below, or keeps the ordinary execute entry (vexa_add at every run).
struct CroutonAddCompiled {
    kxn::elementwise::AddCompileRecord record;
    template <auto Impl, typename T>
    static kxn::Executable::ExecType compile(CroutonAddCompiled &p, Op &op, kxn::OpGraph &graph, T &out, const T &a,
                                             const T &b) {
        return kxn::elementwise::compile_crouton_add(op, p.record, graph, out, a, b);
    }
};

template <typename T> using CT = ConcreteTensor<T>;
template <template <typename> class F> using AnyOp = BinaryOp<Tensor, F<float>, Tensor, Tensor>;
template <typename T, template <typename> class F> using SameOp = BinaryOp<CT<T>, F<float>, CT<T>, CT<T>>;

using namespace Tdefs;
using kxn::elementwise::add_int32_flat;
using kxn::elementwise::div_int32_flat;
using kxn::elementwise::div_int32_flat_scalar_shift;
using kxn::elementwise::div_qint32_flat;
using kxn::elementwise::elementwise_masked_impl;
using kxn::elementwise::fancymul_impl;
using kxn::elementwise::mul_int32_flat;
using kxn::elementwise::mul_int32_flat_with_scaling;
using kxn::elementwise::sub_int32_flat;
using kxn::elementwise::validate_add_tcm_op;
using kxn::elementwise::vexa_add;
using kxn::elementwise::vexa_wsum;

template <typename T, unsigned Flags>
using CroutonAdd = kxn::TypicalOpWithCompiler<&vexa_add<CT<T>>, CroutonAddCompiled, Flags>;
template <typename T>
using DynAdd =
    ImplOp<&kxn::dyn_validation_fallback<&vexa_add<CT<T>>, &validate_add_tcm_op<CT<T>>,
                                         &elementwise_masked_impl<CT<T>, add_operation<float>, CT<T>,
                                                                  CT<T>>>::template wrapper_impl<CT<T>, CT<T>, CT<T>>,
           4, CT<T>, CT<T>, CT<T>>;
template <typename T>
using WsumOp = ImplOp<&vexa_wsum<CT<T>, add_operation<float>>, 4, CT<T>, CT<T>, CT<T>, Tensor, Tensor>;
template <typename T> using MaskOp = ImplOp<&fancymul_impl<T>, 4, T, T, TensorShape<4u>>;
// The 32-bit kernels read the flat storage of each operand; the classes fix each operand's memory class.
template <auto Impl, typename OutT, typename... InT> using Int32Op = ImplOp<Impl, 4, CT<OutT>, CT<InT>...>;

// The eight signatures of one 32-bit operator: Int32 and QuantInt32, each with main-memory, TCM and mixed
// operands.
#define KXN_INT32_ROWS(name, prefix, impl_i, impl_s)                                                                   \
    kxn::op_entry<Int32Op<&impl_i, Int32, Int32, Int32>>(name, prefix "fi*3"),                                         \
        kxn::op_entry<Int32Op<&impl_i, Int32_TCM, Int32_TCM, Int32_TCM>>(name, prefix "Fi*3"),                         \
        kxn::op_entry<Int32Op<&impl_i, Int32_TCM, Int32_TCM, Int32>>(name, prefix "Fi*2.fi"),                          \
        kxn::op_entry<Int32Op<&impl_i, Int32_TCM, Int32, Int32_TCM>>(name, prefix "Fi.fi.Fi"),                         \
        kxn::op_entry<Int32Op<&impl_s, QuantInt32, QuantInt32, QuantInt32>>(name, prefix "fs*3"),                      \
        kxn::op_entry<Int32Op<&impl_s, QuantInt32_TCM, QuantInt32_TCM, QuantInt32_TCM>>(name, prefix "Fs*3"),          \
        kxn::op_entry<Int32Op<&impl_s, QuantInt32_TCM, QuantInt32_TCM, QuantInt32>>(name, prefix "Fs*2.fs"),           \
        kxn::op_entry<Int32Op<&impl_s, QuantInt32_TCM, QuantInt32, QuantInt32_TCM>>(name, prefix "Fs.fs.Fs")

constexpr kxn::OpImplDef kElementwiseOps[] = {
    kxn::op_entry<AnyOp<add_operation>>("v::Add", "Add@t*3"),
    kxn::op_entry<SameOp<PlainFloat, add_operation>>("v::Add", "Add@ff*3"),
    kxn::op_entry<SameOp<PlainFloat_TCM, add_operation>>("v::Add", "Add@Ff*3"),
    kxn::op_entry<SameOp<QuantUint16, add_operation>>("v::Add", "Add@fH*3"),
    kxn::op_entry<SameOp<QuantUint16_TCM, add_operation>>("v::Add", "Add@FH*3"),
    kxn::op_entry<AnyOp<sub_operation>>("v::Sub", "Sub@t*3"),
    kxn::op_entry<SameOp<PlainFloat, sub_operation>>("v::Sub", "Sub@ff*3"),
    kxn::op_entry<AnyOp<mul_operation>>("v::Mul", "Mul@t*3"),
    kxn::op_entry<SameOp<PlainFloat, mul_operation>>("v::Mul", "Mul@ff*3"),
    kxn::op_entry<SameOp<QUint16Crouton_TCM, mul_operation>>("v::Mul", "Mul@CH*3"),
    kxn::op_entry<BinaryOp<CT<QuantUint16_TCM>, mul_operation<float>, CT<QuantUint16_TCM>, CT<QuantUint16>>>(
        "v::Mul", "Mul@FH*2.fH"),
    kxn::op_entry<SameOp<QuantUint16_TCM, mul_operation>>("v::Mul", "Mul@FH*3"),
    kxn::op_entry<AnyOp<div_operation>>("v::Div", "Div@t*3"),
    kxn::op_entry<SameOp<PlainFloat, div_operation>>("v::Div", "Div@ff*3"),
    kxn::op_entry<AnyOp<floordiv_operation>>("v::FloorDiv", "FloorDiv@t*3"),
    kxn::op_entry<SameOp<PlainFloat, floordiv_operation>>("v::FloorDiv", "FloorDiv@ff*3"),
    kxn::op_entry<AnyOp<minimum_operation>>("v::Minimum", "Minimum@t*3"),
    kxn::op_entry<SameOp<PlainFloat, minimum_operation>>("v::Minimum", "Minimum@ff*3"),
    kxn::op_entry<AnyOp<maximum_operation>>("v::Maximum", "Maximum@t*3"),
    kxn::op_entry<SameOp<PlainFloat, maximum_operation>>("v::Maximum", "Maximum@ff*3"),
    kxn::op_entry<AnyOp<squared_difference_operation>>("v::SquaredDifference", "SquaredDifference@t*3"),
    kxn::op_entry<SameOp<PlainFloat, squared_difference_operation>>("v::SquaredDifference", "SquaredDifference@ff*3"),

    // The quantized crouton add.
    kxn::op_entry<CroutonAdd<QUint8Crouton, 4>>("v::Add", "Add@cB*3"),
    kxn::op_entry<CroutonAdd<QUint8Crouton_TCM, 4>>("v::Add.tcm", "Add.tcm@CB*3"),
    kxn::op_entry<CroutonAdd<QUint16Crouton_TCM, 0x400004>>("v::Add.tcm", "Add.tcm@CH*3"),
    kxn::op_entry<DynAdd<QUint16Crouton_TCM>>("v::Add.tcm_dyn", "Add.tcm_dyn@CH*3"),
    kxn::op_entry<DynAdd<QUint8Crouton_TCM>>("v::Add.tcm_dyn", "Add.tcm_dyn@CB*3"),

    // The weighted sum.
    kxn::op_entry<WsumOp<QuantUint8>>("v::WeightedSum", "WeightedSum@fB*3.t*2"),
    kxn::op_entry<WsumOp<QuantUint8_TCM>>("v::WeightedSum", "WeightedSum@FB*3.t*2"),
    kxn::op_entry<WsumOp<QUint8Crouton>>("v::WeightedSum", "WeightedSum@cB*3.t*2"),
    kxn::op_entry<WsumOp<QUint8Crouton_TCM>>("v::WeightedSum", "WeightedSum@CB*3.t*2"),

    // The masking multiply.
    kxn::op_entry<MaskOp<CT<QuantUint8>>>("v::MaskingMul", "MaskingMul@fB*2.s4"),
    kxn::op_entry<MaskOp<CT<QuantUint8_TCM>>>("v::MaskingMul", "MaskingMul@FB*2.s4"),
    kxn::op_entry<MaskOp<CT<QuantUint16>>>("v::MaskingMul", "MaskingMul@fH*2.s4"),
    kxn::op_entry<MaskOp<CT<QuantUint16_TCM>>>("v::MaskingMul", "MaskingMul@FH*2.s4"),
    kxn::op_entry<MaskOp<Tensor>>("v::MaskingMul", "MaskingMul@t*2.s4"),

    // 32-bit integer arithmetic.
    KXN_INT32_ROWS("v::Add", "Add@", add_int32_flat, add_int32_flat),
    KXN_INT32_ROWS("v::Sub", "Sub@", sub_int32_flat, sub_int32_flat),
    KXN_INT32_ROWS("v::Mul", "Mul@", mul_int32_flat, mul_int32_flat),
    KXN_INT32_ROWS("v::Div", "Div@", div_int32_flat, div_qint32_flat),
    kxn::op_entry<Int32Op<&mul_int32_flat_with_scaling, Int32, Int32, Int32, Int32>>("v::Mul_with_scaling",
                                                                                     "Mul_with_scaling@fi*4"),
    kxn::op_entry<Int32Op<&mul_int32_flat_with_scaling, Int32_TCM, Int32_TCM, Int32_TCM, Int32>>(
        "v::Mul_with_scaling", "Mul_with_scaling@Fi*3.fi"),
    kxn::op_entry<Int32Op<&div_int32_flat_scalar_shift, Int32, Int32, Int32>>("v::Div", "Div_shift_by_power_of_2@fi*3"),
    kxn::op_entry<Int32Op<&div_int32_flat_scalar_shift, Int32_TCM, Int32_TCM, Int32>>(
        "v::Div", "Div_shift_by_power_of_2@Fi*2.fi"),
};

} // namespace

// The crouton add's fallback, on 8-bit crouton tensors; registered under no signature of its own.
template int elementwise_impl<CT<QUint8Crouton>, add_operation<float>, CT<QUint8Crouton>, CT<QUint8Crouton>>(
    CT<QUint8Crouton> &, const CT<QUint8Crouton> &, const CT<QUint8Crouton> &);
template int
elementwise_impl<CT<QUint8Crouton_TCM>, add_operation<float>, CT<QUint8Crouton_TCM>, CT<QUint8Crouton_TCM>>(
    CT<QUint8Crouton_TCM> &, const CT<QUint8Crouton_TCM> &, const CT<QUint8Crouton_TCM> &);
template int elementwise_impl<CT<QUint16Crouton>, mul_operation<float>, CT<QUint16Crouton>, CT<QUint16Crouton>>(
    CT<QUint16Crouton> &, const CT<QUint16Crouton> &, const CT<QUint16Crouton> &);

#undef KXN_INT32_ROWS

KXN_OP_FILE("eltwise/elementwise", kElementwiseOps)
