// Stand-ins for the tile methods of the rank-4 flat and crouton layouts, until tile access provides them:
// they answer as a tensor without tile support does. Tile access replaces this file with the real
// definitions.

#include "kxn/layouts.h"

namespace kxn::tileExt_priv {

template <typename L>
unsigned char *tile_methods_r4flat<L>::tile_read(const LayoutTensor<L> *t, unsigned flags, unsigned char *buf,
                                                 unsigned, int, int, int) {
    unsupported_read(t, flags, buf);
}
template <typename L>
void tile_methods_r4flat<L>::tile_write(LayoutTensor<L> *t, unsigned, const unsigned char *, unsigned, int, int, int) {
    unsupported_write(t);
}
template <typename L>
unsigned char *tile_methods_r4crouton<L>::tile_read(const LayoutTensor<L> *t, unsigned flags, unsigned char *buf,
                                                    unsigned, int, int, int) {
    unsupported_read(t, flags, buf);
}
template <typename L>
void tile_methods_r4crouton<L>::tile_write(LayoutTensor<L> *t, unsigned, const unsigned char *, unsigned, int, int,
                                           int) {
    unsupported_write(t);
}

template struct tile_methods_r4flat<Ldefs::Flat_8>;
template struct tile_methods_r4flat<Ldefs::Flat_16>;
template struct tile_methods_r4flat<Ldefs::Flat_32>;
template struct tile_methods_r4crouton<Ldefs::Crouton_8>;
template struct tile_methods_r4crouton<Ldefs::Crouton_16>;
template struct tile_methods_r4crouton<Ldefs::Crouton_32>;

} // namespace kxn::tileExt_priv
