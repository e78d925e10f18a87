#ifndef KXN_OPS_POOL_ACCUM_PARTIALS_H
#define KXN_OPS_POOL_ACCUM_PARTIALS_H

// The last step of a global average pool that the graph split into partial sums: per batch and 32-channel
// chunk, the partial rows (b, n, 0, d) added up and mapped into the 1x1 crouton output, one whole vector per
// chunk. The vector is the 128-byte slot of the output block's row that holds (b, 0, 0, d0): for 8-bit codes
// its four columns all take the chunk's codes, for 16-bit codes and fp16 the pixel's column of its pair takes
// them and the other column 0. Those columns lie outside the 1x1 output, inside its block. A last chunk past
// the depth computes its lanes from sums of 0 and reads no partial beyond the depth.

#include <algorithm>
#include <cstdint>

#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"

namespace kxn::avgpool {

inline constexpr const char *kAccumFile = "avgpool";
inline constexpr int kAccumRefused = 255;

// The output block's 128-byte slot that holds (b, 0, 0, d0), and the element column of the pair inside it:
// the element's address less its place in the slot (8-bit: column mod 4 and channel; 16-bit: channel and
// column mod 2), the column and channel counted with the output's left and front padding.
template <typename Out> void *accum_slot(Out &out, unsigned b, unsigned d0, std::uint32_t &column) {
    const long k[4] = {long(b), 0, 0, long(d0)};
    auto *p = reinterpret_cast<unsigned char *>(out.element_ptr(4, k));
    const unsigned w = out.shape_ptr->pad_offsets[2], c = (d0 + out.shape_ptr->pad_offsets[3]) % 32;
    if constexpr (sizeof(typename Out::element_type) == 1) {
        column = 0;
        return p - ((w % 4) * 32 + c);
    } else {
        column = w % 2;
        return p - 2 * (c * 2 + column);
    }
}

// The operands fit: partials (B, N, W >= 1, D) with every row where it is read, an output of at least
// B batches and D channels.
template <typename Out, typename P> bool accum_fits(const Out &out, const P &partials) {
    if (partials.rank() != 4) return false;
    const unsigned B = partials.dim(0), N = partials.dim(1), W = partials.dim(2), D = partials.dim(3);
    if (B == 0 || D == 0) return true;
    return (N == 0 || W >= 1) && out.dim(0) >= B && out.dim(3) >= D && out.shape_ptr->pad_offsets[3] % 32 == 0 &&
           partials.total_storage_elements() >= std::uint64_t{B} * N * W * D;
}

} // namespace kxn::avgpool

#endif
