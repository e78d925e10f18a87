#ifndef KXN_DESER_REGISTRY_SEEDS_H
#define KXN_DESER_REGISTRY_SEEDS_H

#include "kxn/deser_registry.h"

namespace kxn::detail {

// The engine's own entries, entered whenever a registry is found empty. They name operators and tensor
// types, so they are defined with the operator framework, above this layer.
void seed_builtin_op_deserializers(OpDeserMap &m);
void seed_builtin_tensor_deserializers(TensorDeserMap &m);

} // namespace kxn::detail

#endif
