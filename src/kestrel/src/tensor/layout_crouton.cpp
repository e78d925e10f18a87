// The crouton layouts, instantiated once for the whole engine.

#include "layout_impl.h"

template class LayoutTensor<Ldefs::Crouton_8>;
template class LayoutTensor<Ldefs::Crouton_16>;
template class LayoutTensor<Ldefs::Crouton_32>;
template class LayoutTensor<Ldefs::Crouton4x1_8>;
template class LayoutTensor<Ldefs::Crouton2x2_8>;
template class LayoutTensor<Ldefs::WideCrouton_8>;
template class LayoutTensor<Ldefs::WideCrouton_32>;
template class LayoutTensor<Ldefs::WideCrouton2x2_8>;
