#ifndef KXN_ASM_POOL_COLUMNS_H
#define KXN_ASM_POOL_COLUMNS_H

// What the max- and average-pooling walks share: turning buffered block rows into columns of 32 channels,
// and storing a group of 32-channel output columns into the output's blocks. 8-bit blocks hold a column's
// 32 channels together; 16-bit blocks interleave the two columns of each pair per channel.

#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"

namespace kxn::pool_columns {

inline constexpr unsigned kLanes = 32;

// Block rows of 16-bit elements (span elements, whole blocks) as columns of 32 channels, in order.
template <typename T> inline void split_pairs(T *__restrict cols, const T *__restrict rows, unsigned span) {
    for (unsigned p = 0; p < span / 64; ++p)
        for (unsigned ch = 0; ch < kLanes; ++ch) {
            cols[(2 * p) * kLanes + ch] = rows[p * 64 + 2 * ch];
            cols[(2 * p + 1) * kLanes + ch] = rows[p * 64 + 2 * ch + 1];
        }
}

// Output row y, columns x0 .. x0 + n - 1 of depth block db from vals (32 channels per column, in order).
template <typename T, unsigned BW>
inline void store_columns(const kxn::crouton_desc &out, std::uint64_t db, std::uint64_t y, std::uint64_t x0,
                          std::uint64_t n, const T *vals) {
    const std::uint64_t orow = (y / 8) * out.row_blocks + db;
    const unsigned roff = kxn::crouton_offset(sizeof(T), static_cast<std::uint32_t>(y), 0, 0);
    for (std::uint64_t x = 0; x < n; ++x) {
        const std::uint64_t X = x0 + x;
        T *blk = static_cast<T *>(out.blocktab[orow + (X / BW) * out.depth_blocks]) + roff;
        const T *v = vals + x * kLanes;
        if constexpr (sizeof(T) == 1) {
            std::memcpy(blk + kxn::crouton_offset(1, 0, static_cast<std::uint32_t>(X), 0), v, kLanes);
        } else if (X % 2 == 0 && x + 1 < n) {
            // A whole column pair: one interleaving pass over 64 contiguous elements.
            T *d = blk + kxn::crouton_run_offset(2, 0, static_cast<std::uint32_t>(X));
            const T *w = v + kLanes;
            for (unsigned ch = 0; ch < kLanes; ++ch) {
                d[2 * ch] = v[ch];
                d[2 * ch + 1] = w[ch];
            }
            ++x;
        } else {
            T *d = blk + kxn::crouton_offset(2, 0, static_cast<std::uint32_t>(X), 0);
            for (unsigned ch = 0; ch < kLanes; ++ch)
                d[2 * ch] = v[ch];
        }
    }
}

} // namespace kxn::pool_columns

#endif
