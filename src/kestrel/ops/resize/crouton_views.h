#ifndef KXN_OPS_RESIZE_CROUTON_VIEWS_H
#define KXN_OPS_RESIZE_CROUTON_VIEWS_H

// The block kernels' views of a crouton slice's output and input, batch 0: the block tables, the channel
// groups and block pointers per block row of each padded grid, the output extent to produce (wo x ho, the
// input's depth) and the input's own width, height and depth; and how many block pointers one batch of each
// takes, by which a caller looping over batches advances the tables.

#include <cstddef>

#include "crouton/crouton.h"

namespace kxn::ops {

struct CroutonSliceViews {
    kxn::crouton_desc out, in;
    std::size_t out_batch, in_batch;
};

template <unsigned E, typename T>
CroutonSliceViews crouton_slice_views(const T &out, const T &in, unsigned wo, unsigned ho) {
    constexpr unsigned bw = E == 1 ? 8 : 4;
    const unsigned *PO = out.shape_ptr->padded_dims, *PI = in.shape_ptr->padded_dims;
    CroutonSliceViews v{{out.storage, PO[3] / 32, (PO[2] / bw) * (PO[3] / 32), wo, ho, in.dim(3)},
                        {in.storage, PI[3] / 32, (PI[2] / bw) * (PI[3] / 32), in.dim(2), in.dim(1), in.dim(3)},
                        0,
                        0};
    v.out_batch = std::size_t{PO[1] / 8} * v.out.row_blocks;
    v.in_batch = std::size_t{PI[1] / 8} * v.in.row_blocks;
    return v;
}

} // namespace kxn::ops

#endif
