// The built-in registry entries: the one place where the engine's own operator keys and tensor type
// codes are entered.

#include "registry_seeds.h"

#include "kxn/arena_place.h"
#include "kxn/op.h"

namespace kxn::detail {

namespace {
template <typename T> op_registry_entry builtin_op_entry() {
    return {{&destroy_record<T>, &construct_from_reader<T>, size_align_code_of<T>()}, false};
}
} // namespace

void seed_builtin_op_deserializers(op_deser_map &m) {
    m.insert_or_assign("Const", builtin_op_entry<ConstWrapperOp>());
    m.insert_or_assign("Shape", builtin_op_entry<ShapeWrapperOp>());
}

void seed_builtin_tensor_deserializers(tensor_deser_map &m) {
    // "s5" ... "s1" (TensorShape<5u> ... TensorShape<1u>), "nf" (TensorSclrDT of Float32) and "ni"
    // (TensorSclrDT of Int32) go here, entered overwriting, in that order; then
    // register_builtin_tensor_types(). The seven codes must be entered first: the registrations that
    // follow call tensor_deser_registry(), which must then find the map non-empty.
    (void)m;
}

} // namespace kxn::detail
