// The table of all tensor types, with each type's factory and maker.

#include "kxn/concrete_tensor.h"

namespace kxn {

namespace {

// A null maker marks a type whose layout cannot be built from an OutputDef.
template <typename T> constexpr TensorMakerFn maker_of() {
    if constexpr (T::layout::from_output_def)
        return &make_tensor_template<Tensor, ConcreteTensor<T>>;
    else
        return nullptr;
}

template <typename T> TensorTypeDesc describe() {
    using C = ConcreteTensor<T>;
    using L = typename T::layout;
    // The values are positional, so their order has to follow the fields of TensorTypeDesc.
    return {T::name,
            T::code,
            T::dtype,
            T::memclass,
            T::quantized,
            L::family,
            L::Rank,
            L::elem_bytes,
            C::info_word,
            T::format,
            L::tile_bits,
            &typeid(C),
            &C::deserialize_factory,
            maker_of<T>()};
}

#define KXN_DESCRIBE(T, ...) describe<Tdefs::T>(),
// One row per entry of KXN_TENSOR_TYPES, in list order; the assertion below catches a count that
// has drifted.
const TensorTypeDesc kTypes[] = {KXN_TENSOR_TYPES(KXN_DESCRIBE)};
#undef KXN_DESCRIBE
static_assert(std::size(kTypes) == kTensorTypeCount);

} // namespace

// The span views a static array, so callers may keep it.
std::span<const TensorTypeDesc> tensor_type_table() {
    return kTypes;
}

} // namespace kxn
