#ifndef KXN_DESER_REGISTRY_SEEDS_H
#define KXN_DESER_REGISTRY_SEEDS_H

#include "kxn/deser_registry.h"

namespace kxn::detail {

// The engine's own entries, entered whenever a registry is found empty.
void seed_builtin_op_deserializers(op_deser_map &m);
void seed_builtin_tensor_deserializers(tensor_deser_map &m);

} // namespace kxn::detail

#endif
