#ifndef KXN_OPS_SPACE_SPACE_TO_BATCH_H
#define KXN_OPS_SPACE_SPACE_TO_BATCH_H

// Which space-to-batch kernel serves a crouton input: by element size, block and the input's top and left
// pad offsets inside its first block (ph mod 8, and pw mod 8 or mod 4); and the cut of one batch's call into
// calls that each write one output block of every group.

#include <algorithm>
#include <cstdint>

#include "common/crouton_desc.h"

namespace kxn::space_ops {

enum class S2bKernel { general_b, two_b, general_h, two_h, square4, square8, square16, square24 };

// The origin code of the input's first valid element inside its block.
constexpr std::uint32_t s2b_start(unsigned element_bytes, unsigned ph, unsigned pw) {
    return element_bytes == 1 ? (ph % 8) * 8 + pw % 8 : (ph % 8) * 4 + pw % 4;
}

constexpr S2bKernel s2b_kernel_for(unsigned element_bytes, unsigned bh, unsigned bw, unsigned ph, unsigned pw) {
    const bool two = bh == 2 && bw == 2;
    if (element_bytes == 1)
        return two && (pw % 8 >= 4 || (ph % 8 == 0 && pw % 8 == 0)) ? S2bKernel::two_b : S2bKernel::general_b;
    const std::uint32_t start = s2b_start(2, ph, pw);
    if (two) return start == 0 || pw % 4 == 3 ? S2bKernel::two_h : S2bKernel::general_h;
    if (bh == bw && start == 0) switch (bh) {
        case 4:
            return S2bKernel::square4;
        case 8:
            return S2bKernel::square8;
        case 16:
            return S2bKernel::square16;
        case 24:
            return S2bKernel::square24;
        default:
            break;
        }
    return S2bKernel::general_h;
}

// The descriptors of the call that writes output block (t, u), depth block db, of every group, cut from those of
// the whole batch's call (block_cols: columns of a block, 8 for 8-bit elements and 4 for 16-bit). Output rows from
// 8t on read input rows from 8 t bh on, t bh whole input block rows further; columns from block_cols u on read input
// columns u bw whole input blocks further. The extents that remain from there (the tail of the last block of a row
// included) are those of the whole call, so the cut calls write what the whole one writes.
inline void s2b_cut(kxn::crouton_desc &o, kxn::crouton_desc &i, unsigned block_cols, unsigned bh, unsigned bw,
                    unsigned t, unsigned u, unsigned db) {
    const auto rest = [](std::uint32_t v, std::uint64_t from, std::uint32_t most) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v > from ? v - from : 0, most));
    };
    o.blocktab += t * std::uint64_t{o.row_blocks} + u * std::uint64_t{o.depth_blocks} + db;
    i.blocktab += std::uint64_t{t} * bh * i.row_blocks + std::uint64_t{u} * bw * i.depth_blocks + db;
    o.height = rest(o.height, 8 * std::uint64_t{t}, 8);
    o.width = rest(o.width, std::uint64_t{block_cols} * u, block_cols);
    o.depth = rest(o.depth, 32 * std::uint64_t{db}, 32);
    i.height = rest(i.height, 8 * std::uint64_t{t} * bh, ~0u);
    i.width = rest(i.width, std::uint64_t{block_cols} * u * bw, ~0u);
    i.depth = rest(i.depth, 32 * std::uint64_t{db}, 32);
}

} // namespace kxn::space_ops

#endif
