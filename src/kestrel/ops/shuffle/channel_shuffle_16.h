#ifndef KXN_OPS_SHUFFLE_CHANNEL_SHUFFLE_16_H
#define KXN_OPS_SHUFFLE_CHANNEL_SHUFFLE_16_H

// The 16-bit crouton channel shuffle, which the quantized and the fp16 shuffle operators share: the group
// count is element (0, 0, 0, 0) of any tensor read as a real and truncated; 4, 3 and 2 groups run the
// shuffle kernels over runs of block rows, codes moved unchanged; any other count answers 7 with the output
// untouched. Operands whose dims differ or whose depth the groups do not divide are refused with -1; a
// placement the kernels do not address (pad offsets) is moved code by code with its offsets applied.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "crouton_flat.h"
#include "each_coord.h"

#include "element_access.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "prep_spread.h"
#include "shuffle/shuffle.h"

namespace kxn::ops::shuffle16 {

inline constexpr int kNotServed = 7;
inline constexpr int kFailed = -1;
inline constexpr const char *kFile = "channel_shuffle_16";

// Element (0, 0, 0, 0) truncated toward zero (NaN as 0, saturated); false when the tensor has no element.
inline bool read_count(const Tensor &t, int &g) {
    for (unsigned k = 0; k < t.rank(); ++k)
        if (t.dim(k) == 0) return false;
    const float v = scalar_at_origin(t);
    g = v != v ? 0 : static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
    return true;
}

template <typename T> bool at_block_origin(const T &t) {
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

// Output channel k G + g of every element takes input channel g K + k, codes copied through the element
// addressing (pad offsets applied).
template <unsigned ES, typename O, typename I> void shuffle_codes(O &out, const I &in, unsigned g) {
    const layout_ops::Dims4 d = layout_ops::dims4(in);
    const unsigned k = d[3] / g;
    const unsigned rows[4] = {d[0], d[1], d[2], 1};
    kxn::codeop::each_coord(rows, [&](const long *row) {
        long o[4], i[4];
        std::copy_n(row, 4, o);
        std::copy_n(row, 4, i);
        for (long j = 0; j < long(k); ++j)
            for (long q = 0; q < long(g); ++q) {
                o[3] = j * g + q;
                i[3] = q * k + j;
                std::memcpy(out.element_addr0(4, o), const_cast<I &>(in).element_addr0(4, i), ES);
            }
    });
}

// With a graph, runs of block rows go to its environment's idle vector workers.
template <typename L>
int channelShuffleOpt(LayoutTensor<L> &out, const LayoutTensor<L> &in, const Tensor &groups, OpGraph *graph) {
    int g = 0;
    if (!read_count(groups, g) || (g != 2 && g != 3 && g != 4)) return kNotServed;
    const layout_ops::Dims4 id = layout_ops::dims4(in), od = layout_ops::dims4(out);
    if (id != od) {
        NN_LOG_ERROR("%s:95::ERROR:Output dims %ux%ux%ux%u differ from input dims %ux%ux%ux%u\n", kFile, od[0], od[1],
                     od[2], od[3], id[0], id[1], id[2], id[3]);
        return kFailed;
    }
    if (id[3] % unsigned(g) != 0) {
        NN_LOG_ERROR("%s:90::ERROR:Input axis %d isn't divisible by number of groups %d.\n", kFile, int(id[3]), g);
        return kFailed;
    }
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint64_t per_batch = layout_ops::batch_entries(in);
    if (g == 2) NN_LOG(11, "%s:860:Using native channel shuffle!\n", kFile);
    if (g != 4) {
        const int at = g == 3 ? 558 : 171;
        NN_LOG(11, "%s:%d:channelShuffle in.tile_strides: [%zu,%zu,%zu,%zu]\n", kFile, at, std::size_t(per_batch),
               std::size_t((P[2] / L::BW) * (P[3] / 32)), std::size_t(P[3] / 32), std::size_t(1));
        NN_LOG(11, "%s:%d:channelShuffle max_sizes: [%zu,%zu,%zu,%zu]\n", kFile, at + 2, std::size_t(P[0]),
               std::size_t(P[1]), std::size_t(P[2]), std::size_t(P[3]));
    }
    if (!at_block_origin(in) || !at_block_origin(out)) {
        shuffle_codes<2>(out, in, unsigned(g));
        return 0;
    }
    const kxn::crouton_desc o = layout_ops::batch_desc(out, out.storage, od[2], od[1], od[3]);
    const kxn::crouton_desc i = layout_ops::batch_desc(in, in.storage, id[2], id[1], id[3]);
    spread_crouton_rows(
        graph, o, i, id[0], layout_ops::batch_entries(out), per_batch, L::BW,
        [&](const kxn::crouton_desc &po, const kxn::crouton_desc &pi) {
            if (g == 3) return chanshuffle3_crouton_h(&po, &pi);
            if (g == 2) return chanshuffle2_crouton_h(&po, &pi);
            for (unsigned hb = 0; hb < (po.height + 7) / 8; ++hb)
                for (unsigned wb = 0; wb < (po.width + L::BW - 1) / L::BW; ++wb) {
                    const std::uint64_t ia = std::uint64_t{hb} * pi.row_blocks + std::uint64_t{wb} * pi.depth_blocks;
                    const std::uint64_t oa = std::uint64_t{hb} * po.row_blocks + std::uint64_t{wb} * po.depth_blocks;
                    for (unsigned c0 = 0; c0 < id[3]; c0 += 128)
                        channel_shuffle_vexa_16b(pi.blocktab + ia, po.blocktab + oa, c0, id[3] / 4, id[3]);
                }
        });
    return 0;
}

} // namespace kxn::ops::shuffle16

#endif
