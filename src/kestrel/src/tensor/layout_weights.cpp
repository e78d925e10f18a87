// The weight and predicate layouts, instantiated once for the whole engine.

#include "layout_impl.h"

template class LayoutTensor<Ldefs::Weights_8>;
template class LayoutTensor<Ldefs::packedWeights_8>;
template class LayoutTensor<Ldefs::shuffledWeights_8>;
template class LayoutTensor<Ldefs::dwconvWeights_8>;
template class LayoutTensor<Ldefs::Weights_F16>;
template class LayoutTensor<Ldefs::packedWeights_F16>;
template class LayoutTensor<Ldefs::R4Singular_16>;
