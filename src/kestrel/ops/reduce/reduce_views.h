#ifndef KXN_OPS_REDUCE_REDUCE_VIEWS_H
#define KXN_OPS_REDUCE_REDUCE_VIEWS_H

// How the family's operators hand their tensors to kernels: element counts, the leading words of a
// parameter tensor, and the crouton view of a tensor whose valid region starts at block 0.

#include <cstdint>

#include "crouton/crouton.h"
#include "kxn/tensor.h"

namespace kxn::ops::reduce {

inline std::uint64_t elements(const Tensor &t) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    return n;
}

// The tensor's first `words` Int32 words; null when it holds fewer.
template <typename I32> const std::int32_t *descriptor_words(const I32 &desc, unsigned words) {
    if (elements(desc) < words) return nullptr;
    return static_cast<const std::int32_t *>(const_cast<I32 &>(desc).raw_data());
}

// The crouton view of a tensor whose valid region starts at block 0 (pad offsets 0) and whose table holds
// every block of its valid batches; false otherwise. Blocks are 8 columns wide for 1-byte, 4 for 2-byte
// and 2 for 4-byte elements.
template <typename T> bool crouton_view(const T &t, crouton_desc &v, std::uint32_t &batch_blocks) {
    constexpr unsigned es = sizeof(typename T::element_type);
    constexpr unsigned bw = es == 1 ? 8 : es == 2 ? 4 : 2;
    const unsigned *P = t.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (t.shape_ptr->pad_offsets[k] != 0 || t.dim(k) > P[k]) return false;
    const std::uint64_t depth_blocks = P[3] / 32, row_blocks = depth_blocks * (P[2] / bw);
    const std::uint64_t per_batch = row_blocks * (P[1] / 8);
    if (per_batch * t.dim(0) > t.blocktab_len() || per_batch > 0xFFFFFFFFu) return false;
    v = crouton_desc{t.blocktab_ptr(),
                     static_cast<std::uint32_t>(depth_blocks),
                     static_cast<std::uint32_t>(row_blocks),
                     t.dim(2),
                     t.dim(1),
                     t.dim(3)};
    batch_blocks = static_cast<std::uint32_t>(per_batch);
    return true;
}

// The view of a crouton whose valid region starts on a block boundary (height padding a multiple of 8,
// width padding of the block width, depth padding of 32): the table taken from the valid region's first
// block. False for other paddings and for tables too short.
template <typename T> bool block_aligned_view(const T &t, crouton_desc &v, std::uint32_t &batch_blocks) {
    constexpr unsigned es = sizeof(typename T::element_type);
    constexpr unsigned bw = es == 1 ? 8 : es == 2 ? 4 : 2;
    const unsigned *P = t.shape_ptr->padded_dims;
    const auto *pad = t.shape_ptr->pad_offsets;
    if (pad[1] % 8 != 0 || pad[2] % bw != 0 || pad[3] % 32 != 0) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (std::uint64_t(pad[k]) + t.dim(k) > P[k]) return false;
    const std::uint64_t depth_blocks = P[3] / 32, row_blocks = depth_blocks * (P[2] / bw);
    const std::uint64_t per_batch = row_blocks * (P[1] / 8);
    const std::uint64_t first = ((std::uint64_t(pad[0]) * (P[1] / 8) + pad[1] / 8) * (P[2] / bw) + pad[2] / bw) *
                                    depth_blocks +
                                pad[3] / 32;
    if (per_batch > 0xFFFFFFFFu || first + per_batch * t.dim(0) > t.blocktab_len()) return false;
    v = crouton_desc{t.blocktab_ptr() + first,
                     static_cast<std::uint32_t>(depth_blocks),
                     static_cast<std::uint32_t>(row_blocks),
                     t.dim(2),
                     t.dim(1),
                     t.dim(3)};
    batch_blocks = static_cast<std::uint32_t>(per_batch);
    return true;
}

} // namespace kxn::ops::reduce

#endif
