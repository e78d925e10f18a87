// Batch-to-space by the reference mapping on every element type.

#include <iterator>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "space_moves.h"

namespace {

using namespace kxn::space_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "batch_to_space";

// The instantiations differ just in K and the operand classes. The block operand is decoded on
// each call, and the status of the reference mapping is returned unchanged as the operator's own.
template <Elem K, typename O, typename I> int ref(O &out, const I &in, const Tensor &block) {
    return batch_to_space_ref<K>(out, in, read_block_t(block), kFile);
}

using Generic = ImplOp<&ref<Elem::real, Tensor, Tensor>, Tensor, Tensor, Tensor>;
// Output and input share one layout X, while the block operand stays a plain Tensor. K is given
// separately from X, so each row below has to pair the two correctly, as u16 with QuantUint16.
template <Elem K, typename X> using Typed = ImplOp<&ref<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;

constexpr const char *kName = "v::BatchToSpace";

// The two keys of an element type name the same instantiation, so a change to one Typed form
// reaches both rows.
constexpr kxn::OpImplDef kBatchToSpaceOps[] = {
    kxn::op_entry<Generic>(kName, "BatchToSpace@t*3"),
    kxn::op_entry<Typed<Elem::f32, T::PlainFloat>>(kName, "BatchToSpace@ff*2.t"),
    kxn::op_entry<Typed<Elem::f32, T::PlainFloat>>(kName, "BatchToSpace@Ff*2.t"),
    kxn::op_entry<Typed<Elem::u8, T::QuantUint8>>(kName, "BatchToSpace@fB*2.t"),
    kxn::op_entry<Typed<Elem::u8, T::QuantUint8>>(kName, "BatchToSpace@FB*2.t"),
    kxn::op_entry<Typed<Elem::u16, T::QuantUint16>>(kName, "BatchToSpace@fH*2.t"),
    kxn::op_entry<Typed<Elem::u16, T::QuantUint16>>(kName, "BatchToSpace@FH*2.t"),
    kxn::op_entry<Typed<Elem::f16, T::PlainFloat16>>(kName, "BatchToSpace@Fe*2.t"),
    kxn::op_entry<Typed<Elem::f16, T::PlainFloat16>>(kName, "BatchToSpace@fe*2.t"),
    kxn::op_entry<Generic>("v::BatchToSpace_ref", "BatchToSpace_ref@t*3"),
};
// Adding or dropping a row fails the build until this count is changed too.
static_assert(std::size(kBatchToSpaceOps) == 10, "the batch-to-space file registers 10 implementations");

} // namespace

KXN_OP_FILE("space/batch_to_space", kBatchToSpaceOps)
