// The reference binary arithmetic operators (Add, Sub, Mul, Div, FloorDiv, Minimum, Maximum,
// SquaredDifference): one elementwise_impl per output type and functor, registered for tensors of any type,
// flat floats and a few 16-bit quantized layouts. A TCM signature runs the same implementation on its
// TCM classes.

#include <type_traits>

#include "elementwise.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/graph_core.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace {

// One output, two inputs. The restored tensors are checked to be of the signature's classes before the
// implementation sees them typed.
template <typename OutT, typename Func, typename InA, typename InB>
class BinaryOp final : public kxn::TypicalOpIoBase<1, 2> {
public:
    explicit BinaryOp(kxn::Deserz &d) : TypicalOpIoBase(d) {}
    int execute(kxn::GraphCore * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }

private:
    // An exception escaping the implementation ends the process rather than unwinding through the executor.
    int run() const noexcept {
        auto *out = dynamic_cast<OutT *>(outputs[0].get());
        auto *a = dynamic_cast<const InA *>(inputs[0]);
        auto *b = dynamic_cast<const InB *>(inputs[1]);
        if (out == nullptr || a == nullptr || b == nullptr) return kxn::elementwise::kBadShape;
        return elementwise_impl<OutT, Func, InA, InB>(*out, *a, *b);
    }
};

template <typename T> using CT = ConcreteTensor<T>;
template <template <typename> class F> using AnyOp = BinaryOp<Tensor, F<float>, Tensor, Tensor>;
template <typename T, template <typename> class F> using SameOp = BinaryOp<CT<T>, F<float>, CT<T>, CT<T>>;

using namespace Tdefs;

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

KXN_OP_FILE("int/elementwise", kElementwiseOps)
