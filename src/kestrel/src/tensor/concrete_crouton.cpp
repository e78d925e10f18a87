// The crouton tensor types, instantiated once for the whole engine.

#include "concrete_impl.h"

#define KXN_INSTANTIATE_CONCRETE(T, ...) template class ConcreteTensor<Tdefs::T>;
KXN_CROUTON_TENSOR_TYPES(KXN_INSTANTIATE_CONCRETE)
#undef KXN_INSTANTIATE_CONCRETE
