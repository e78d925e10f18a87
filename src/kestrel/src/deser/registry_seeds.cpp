// The built-in registry entries: the one place where the engine's own operator keys and tensor type
// codes are entered.

#include "registry_seeds.h"

namespace kxn::detail {

void seed_builtin_op_deserializers(op_deser_map &m) {
    // "Const" (kxn::ConstWrapperOp) and "Shape" (kxn::ShapeWrapperOp) go here: each with its
    // deserializing constructor, a destructor that calls the object's in-place destructor, and
    // size_align_code_of<the wrapper>(). They are entered as from_op_package = false.
    (void)m;
}

void seed_builtin_tensor_deserializers(tensor_deser_map &m) {
    // "s5" ... "s1" (TensorShape<5u> ... TensorShape<1u>), "nf" (TensorSclrDT of Float32) and "ni"
    // (TensorSclrDT of Int32) go here, entered overwriting, in that order; then
    // register_builtin_tensor_types(). The seven codes must be entered first: the registrations that
    // follow call tensor_deser_registry(), which must then find the map non-empty.
    (void)m;
}

} // namespace kxn::detail
