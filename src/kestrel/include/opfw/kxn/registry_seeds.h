#ifndef KXN_OPFW_REGISTRY_SEEDS_H
#define KXN_OPFW_REGISTRY_SEEDS_H

namespace kxn {

// Installs the engine's own registry entries (the constant and shape wrappers, the shape and scalar tensor
// codes and the base tensor types) as the deser layer's seeds. The library does it as it loads; calling it
// again changes nothing.
void install_builtin_registry_seeds();

} // namespace kxn

#endif
