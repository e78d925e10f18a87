// The base entries of the tensor type-code registry.

#include "kxn/tensor_registry.h"

namespace {

template <typename T> void enter_builtin() {
    kxn::deserialize_tensor_register(typeid(ConcreteTensor<T>), T::code, &ConcreteTensor<T>::deserialize_factory);
}

#define KXN_BUILTIN_ENTRY(T) &enter_builtin<Tdefs::T>,
constexpr void (*const kBuiltin[])() = {KXN_BUILTIN_TENSOR_CODES(KXN_BUILTIN_ENTRY)};
#undef KXN_BUILTIN_ENTRY
static_assert(std::size(kBuiltin) == 54);

} // namespace

// Each entry goes through deserialize_tensor_register, which fetches the registry itself: called on a
// filled registry this only offers the same codes again.
int register_builtin_tensor_types() {
    for (const auto enter : kBuiltin)
        enter();
    return 0;
}
