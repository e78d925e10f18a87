// The built-in registry entries: the one place where the engine's own operator keys and tensor type
// codes are entered. They name classes of this layer and the tensor layer, so the deser layer's registries
// take them through the seeds installed here.

#include "kxn/registry_seeds.h"

#include "kxn/arena_place.h"
#include "kxn/op.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor_registry.h"

namespace kxn {

namespace {
template <typename T> OpRegistryEntry builtin_op_entry() {
    return {{&destroy_record<T>, &construct_from_reader<T>, size_align_code_of<T>()}, false};
}
void seed_builtin_op_deserializers(OpDeserMap &m) {
    m.insert_or_assign("Const", builtin_op_entry<ConstWrapperOp>());
    m.insert_or_assign("Shape", builtin_op_entry<ShapeWrapperOp>());
}

void seed_builtin_tensor_deserializers(TensorDeserMap &m) {
    // The seven codes must be entered first: the registrations that follow call tensor_deser_registry(),
    // which must then find the map non-empty.
    m.insert_or_assign("s5", &tensor_deser_factory<TensorShape<5>>);
    m.insert_or_assign("s4", &tensor_deser_factory<TensorShape<4>>);
    m.insert_or_assign("s3", &tensor_deser_factory<TensorShape<3>>);
    m.insert_or_assign("s2", &tensor_deser_factory<TensorShape<2>>);
    m.insert_or_assign("s1", &tensor_deser_factory<TensorShape<1>>);
    m.insert_or_assign("nf", &tensor_deser_factory<TensorSclrDT<DType::Float32>>);
    m.insert_or_assign("ni", &tensor_deser_factory<TensorSclrDT<DType::Int32>>);
    register_builtin_tensor_types();
}

} // namespace

void install_builtin_registry_seeds() {
    install_registry_seeds({&seed_builtin_op_deserializers, &seed_builtin_tensor_deserializers});
}

namespace {
// At load, before anything can restore a graph; the start-up walk over the operator files installs them too,
// so that its registrations find them whichever static constructor runs first.
const struct InstallAtLoad {
    InstallAtLoad() { install_builtin_registry_seeds(); }
} g_install_at_load;
} // namespace

} // namespace kxn
