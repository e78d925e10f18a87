// The flat layouts, instantiated once for the whole engine.

#include "layout_impl.h"

template class LayoutTensor<Ldefs::Flat_8>;
template class LayoutTensor<Ldefs::Flat5D_8>;
template class LayoutTensor<Ldefs::Flat_16>;
template class LayoutTensor<Ldefs::Flat5D_16>;
template class LayoutTensor<Ldefs::Flat_32>;
template class LayoutTensor<Ldefs::Flat5D_32>;
template class LayoutTensor<Ldefs::Flat6D_32>;
template class LayoutTensor<Ldefs::Flat_64>;
