#ifndef KXN_TENSOR_REGISTRY_H
#define KXN_TENSOR_REGISTRY_H

// What the tensor type-code registry (kxn::tensor_deser_registry) holds. On its first use it enters the
// shape and scalar codes, then the 54 base codes of register_builtin_tensor_types; the weight and TCM
// codes that only some operators consume are entered by those operators' registration hooks. Codes that
// are never entered ("Ft", "cf", "Cf", "Ct", "c#B", "w#B", "qH") cannot appear in a serialized graph;
// "C#B" restores as QUint8Crouton2x2_TCM.

#include <span>

#include "kxn/concrete_tensor.h"
#include "kxn/deser_registry.h"

// Enters the base codes in registry order, each keeping an earlier registration of its code. Always 0.
int register_builtin_tensor_types();

// clang-format off
// Base codes in the order they are entered: X(Tdefs type)
#define KXN_BUILTIN_TENSOR_CODES(X)                                                                                   \
    X(PlainFloat) X(PlainFloat5D) X(PlainFloat16) X(Int32) X(Int32_5D) X(Int32_6D) X(PlainFloat_TCM)                   \
    X(PlainFloat_5D_TCM) X(Int32_TCM) X(QuantUint8) X(QuantUint8_5D) X(QuantInt8) X(QuantInt8_5D) X(QuantUint8_TCM)   \
    X(QuantUint8_5D_TCM) X(QuantInt8_TCM) X(QuantInt8_5D_TCM) X(QuantUint16) X(QuantUint16_5D) X(QuantInt16)          \
    X(QuantUint16_TCM) X(QuantUint16_5D_TCM) X(QuantInt16_TCM) X(QuantInt32) X(QUint8Crouton) X(QuantInt32_TCM)       \
    X(QUint8Crouton_TCM) X(QInt8Crouton) X(QUint16Crouton) X(QInt8Crouton_TCM) X(QUint16Crouton_TCM)                  \
    X(QInt32Crouton) X(QInt16Crouton) X(QInt16Crouton_TCM) X(QInt32Crouton_TCM) X(QInt32WideCrouton)                  \
    X(QInt32WideCrouton_TCM) X(WFloat) X(WFloatCrouton) X(Int32Crouton) X(Int32Crouton_TCM) X(F16Crouton)             \
    X(F16Crouton_TCM) X(QUint8WideCrouton) X(QUint8WideCrouton_TCM) X(QUint8Crouton2x2_TCM)                           \
    X(QUint8WideCrouton2x2_TCM) X(PlainFloat16_TCM) X(PlainFloat16_5D) X(Int32_5D_TCM) X(Int64) X(Int64_TCM)          \
    X(QuantInt16_5D_TCM) X(QuantInt16_5D)

// Codes entered by the registration hooks of the operators that consume them: X(Tdefs type)
#define KXN_HOOK_TENSOR_CODES(X)                                                                                      \
    X(SWeights_TCM) X(pkSWeights_TCM) X(shflSWeights_TCM) X(F16Weights_TCM) X(WeightsF16_TCM) X(pkWeightsF16_TCM)     \
    X(shflSWeights) X(SWeights) X(pkSWeights) X(pkWeightsF16) X(PlainFloat16_5D_TCM) X(WeightsF16) X(F16Weights)      \
    X(dwUWeights)
// clang-format on

namespace kxn {

// An operator registration hook that enters the code of tensor type T with its factory; returns 0.
template <typename T> int register_tensor_type_hook() {
    deserialize_tensor_register(typeid(ConcreteTensor<T>), T::code, &ConcreteTensor<T>::deserialize_factory);
    return 0;
}

struct TensorCodeHook {
    const char *code;
    int (*hook)();
};

#define KXN_HOOK_ENTRY(T) TensorCodeHook{Tdefs::T::code, &register_tensor_type_hook<Tdefs::T>},
inline constexpr TensorCodeHook tensor_code_hooks[] = {KXN_HOOK_TENSOR_CODES(KXN_HOOK_ENTRY)};
#undef KXN_HOOK_ENTRY
static_assert(std::size(tensor_code_hooks) == 14);

#define KXN_BUILTIN_CODE(T) Tdefs::T::code,
inline constexpr const char *builtin_tensor_codes[] = {KXN_BUILTIN_TENSOR_CODES(KXN_BUILTIN_CODE)};
#undef KXN_BUILTIN_CODE
static_assert(std::size(builtin_tensor_codes) == 54);

// The codes of the registry's first use, entered before the base codes (each overwriting).
inline constexpr const char *seed_tensor_codes[] = {"s5", "s4", "s3", "s2", "s1", "nf", "ni"};

} // namespace kxn

#endif
