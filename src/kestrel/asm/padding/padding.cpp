// Fast forms of the padding kernels: whole 256-byte block rows blended under byte masks, runs of columns
// moved with one copy, 16-bit column pairs rebuilt lane by lane in loops the compiler turns into shuffles.

#include <cstring>

#include "padding/padding.h"

namespace {

// Fills, shifts and remaps tensor data, either in crouton blocks reached through block tables or
// in one dense buffer. The crouton kernels turn a row and column into a table index plus a byte
// offset inside the block, then move whole rows, runs of columns or single halfword lanes. Rows
// that mix sources are put together in a local buffer and stored in one copy. The dense kernel
// works from the innermost dimension outwards, because its later copies read output written
// earlier. Calls share no state, and every extent is taken from the descriptor unchecked.
constexpr unsigned kRow = 256;
constexpr unsigned kVec = 128;

// Column of byte j of a block row, for each element size.
inline unsigned column_of_byte(unsigned es, unsigned j) {
    // For 16-bit elements the 128-byte half picks the column pair and the halfword's parity the
    // column in it: byte 130 is halfword 65 in the second half, so column 2 + 1 = 3.
    return es == 1 ? j / 32 : es == 2 ? (j / kVec) * 2 + ((j / 2) & 1) : j / kVec;
}

inline void blend_row(unsigned char *__restrict dst, const unsigned char *src, const unsigned char *__restrict fill,
                      const unsigned char *__restrict mask) {
    alignas(64) unsigned char t[kRow];
    // A mask byte of 0xFF takes the fill and 0 keeps the source; the masks hold no other values.
    for (unsigned i = 0; i < kRow; ++i)
        t[i] = static_cast<unsigned char>((fill[i] & mask[i]) | (src[i] & ~mask[i]));
    std::memcpy(dst, t, kRow);
}

inline unsigned char *block_at(void *const *tab, std::uint32_t i) {
    return static_cast<unsigned char *>(tab[i]);
}
inline const unsigned char *block_at(const void *const *tab, std::uint32_t i) {
    return static_cast<const unsigned char *>(tab[i]);
}

} // namespace

extern "C" void padzap_crouton_edges(const padzap_desc *d, const unsigned char *fill) {
    const unsigned es = d->element_bytes, bw = 8 / es;
    alignas(64) unsigned char f[kRow], ones[kRow], none[kRow], left[kRow], right[kRow], both[kRow];
    // The fill pattern is only 128 bytes long, so it is laid down twice to cover a block row.
    std::memcpy(f, fill, kVec);
    std::memcpy(f + kVec, fill, kVec);
    for (unsigned j = 0; j < kRow; ++j) {
        const unsigned c = column_of_byte(es, j);
        left[j] = c < d->left ? 0xFF : 0;
        // With 4 columns and right = 1 this marks column 3; with right = 0 no column reaches the
        // bound and the mask stays empty.
        right[j] = c >= bw - d->right ? 0xFF : 0;
        both[j] = static_cast<unsigned char>(left[j] | right[j]);
        ones[j] = 0xFF;
        none[j] = 0;
    }
    const std::uint32_t hb = d->h_blocks, wb = d->w_blocks, db = d->depth_blocks, last_r = hb - 1, last_c = wb - 1;
    auto block = [&](std::uint32_t r, std::uint32_t c) {
        // When the grid is one block wide, that block is both first and last and needs the two
        // side masks joined. The masks are told apart by address below, so these pointers must
        // stay the named arrays.
        const unsigned char *cols = c == 0 && c == last_c ? both : c == 0 ? left : c == last_c ? right : none;
        for (std::uint32_t k = 0; k < db; ++k) {
            const std::uint32_t i = (r * wb + c) * db + k;
            unsigned char *o = block_at(d->out_blocks, i);
            const unsigned char *in = block_at(d->in_blocks, i);
            for (unsigned row = 0; row < 8; ++row) {
                // Both tests can hold in one block: with a single block row, top = 2 and bottom =
                // 1 fill rows 0, 1 and 7.
                const bool pad_row = (r == 0 && row < d->top) || (r == last_r && row >= 8 - d->bottom);
                const unsigned char *m = pad_row ? ones : cols;
                if (m == none) {
                    // Working in place, an unpadded row already holds its result, and memcpy must
                    // not be given overlapping ranges.
                    if (o != in) std::memcpy(o + row * kRow, in + row * kRow, kRow);
                } else if (m == ones) {
                    std::memcpy(o + row * kRow, f, kRow);
                } else {
                    blend_row(o + row * kRow, in + row * kRow, f, m);
                }
            }
        }
    };
    const bool sides = d->left != 0 || d->right != 0;
    for (std::uint32_t r = 0; r < hb; ++r) {
        // A block row with top or bottom padding needs every block, and the corner blocks get
        // their side columns in the same visit. Other block rows need only their outer blocks.
        if ((r == 0 && d->top != 0) || (r == last_r && d->bottom != 0)) {
            for (std::uint32_t c = 0; c < wb; ++c)
                block(r, c);
        } else if (sides) {
            // A single block column takes its right padding here through the joined mask, so the
            // next line is limited to wider grids and no block is done twice.
            if (d->left != 0 || wb == 1) block(r, 0);
            if (wb > 1 && d->right != 0) block(r, last_c);
        }
    }
}

extern "C" void crouton_remap_b(const crouton_remap_desc *d) {
    for (std::uint32_t i = 0; i < d->rows; ++i) {
        const std::uint32_t R = d->out_row0 + i, S = static_cast<std::uint32_t>(d->row_src[i]);
        const std::uint32_t orow = (R / 8) * d->out_row_blocks, irow = (S / 8) * d->in_row_blocks;
        std::uint32_t j = 0;
        while (j < d->cols) {
            // A run of columns consecutive on both sides and inside one block on each side.
            const std::uint32_t C = d->out_col0 + j, sc = static_cast<std::uint32_t>(d->col_src[j]);
            // Example: out_col0 = 6 with sources 3, 4, 5, 6 gives a run of 2, cut where output
            // column 8 starts a new block, then another run of 2 from source 5. Repeated or
            // descending sources give runs of 1.
            std::uint32_t n = 1;
            while (j + n < d->cols && (C + n) % 8 != 0 && (sc + n) % 8 != 0 &&
                   static_cast<std::uint32_t>(d->col_src[j + n]) == sc + n)
                ++n;
            for (std::uint32_t k = 0; k < d->depth_blocks; ++k) {
                unsigned char *o = block_at(d->out_blocks, orow + (C / 8) * d->out_depth_blocks + k);
                const unsigned char *s = block_at(d->in_blocks, irow + (sc / 8) * d->in_depth_blocks + k);
                std::memcpy(o + (R % 8) * kRow + (C % 8) * 32, s + (S % 8) * kRow + (sc % 8) * 32, n * 32);
            }
            j += n;
        }
    }
}

namespace {

// The 64 halfword lanes of one 16-bit column pair: lane 2d + (column & 1) is channel d of the column.
inline void pair_lanes(std::uint16_t *__restrict out, const std::uint16_t *a, unsigned ap, const std::uint16_t *b,
                       unsigned bp) {
    // Both sources are read in full before out is written; ap and bp choose the even or odd lanes
    // of each source pair.
    alignas(64) std::uint16_t t[64];
    for (unsigned x = 0; x < 32; ++x) {
        t[2 * x] = a[2 * x + ap];
        t[2 * x + 1] = b[2 * x + bp];
    }
    std::memcpy(out, t, kVec);
}

inline void one_lane_set(std::uint16_t *out, unsigned op, const std::uint16_t *a, unsigned ap, bool zero_other) {
    for (unsigned x = 0; x < 32; ++x) {
        out[2 * x + op] = a[2 * x + ap];
        // op ^ 1 is the partner column's lane; without zero_other its earlier content stays.
        if (zero_other) out[2 * x + (op ^ 1u)] = 0;
    }
}

} // namespace

extern "C" void crouton_remap_h(const crouton_remap_desc *d) {
    // Without this return an odd out_col0 would still enter the pair loop once and write a column
    // that was not asked for.
    if (d->cols == 0) return;
    const std::uint32_t c_end = d->out_col0 + d->cols;
    for (std::uint32_t i = 0; i < d->rows; ++i) {
        const std::uint32_t R = d->out_row0 + i, S = static_cast<std::uint32_t>(d->row_src[i]);
        const std::uint32_t orow = (R / 8) * d->out_row_blocks, irow = (S / 8) * d->in_row_blocks;
        // Returns the start of the pair holding column sc, leaving the parity to the caller:
        // column 7 lies in block column 1, at byte 128 of the row, odd lanes.
        auto src_vec = [&](std::uint32_t sc, std::uint32_t k) {
            const unsigned char *s = block_at(d->in_blocks, irow + (sc / 4) * d->in_depth_blocks + k);
            return reinterpret_cast<const std::uint16_t *>(s + (S % 8) * kRow + ((sc / 2) % 2) * kVec);
        };
        // Starts at the even column at or below out_col0. For out_col0 = 1 and cols = 4 the pairs
        // are 0 (second column only), 2 (both) and 4 (first only).
        for (std::uint32_t C = d->out_col0 & ~1u; C < c_end; C += 2) {
            const bool has_a = C >= d->out_col0, has_b = C + 1 < c_end;
            // has_a guards the index, since C - out_col0 would wrap when the pair begins one
            // column before the output range.
            const std::uint32_t sa = has_a ? std::uint32_t(d->col_src[C - d->out_col0]) : 0;
            const std::uint32_t sb = has_b ? std::uint32_t(d->col_src[C + 1 - d->out_col0]) : 0;
            for (std::uint32_t k = 0; k < d->depth_blocks; ++k) {
                unsigned char *o = block_at(d->out_blocks, orow + (C / 4) * d->out_depth_blocks + k);
                auto *ov = reinterpret_cast<std::uint16_t *>(o + (R % 8) * kRow + ((C / 2) % 2) * kVec);
                if (has_a && has_b) {
                    // Two neighbouring sources from one pair are already interleaved as the output
                    // needs; sources 1 and 2 are neighbours too but lie in different pairs.
                    if (sa % 2 == 0 && sb == sa + 1)
                        std::memcpy(ov, src_vec(sa, k), kVec);
                    else
                        pair_lanes(ov, src_vec(sa, k), sa % 2, src_vec(sb, k), sb % 2);
                } else if (has_a) {
                    one_lane_set(ov, 0, src_vec(sa, k), sa % 2, d->zero_partner != 0);
                } else {
                    one_lane_set(ov, 1, src_vec(sb, k), sb % 2, d->zero_partner != 0);
                }
            }
        }
    }
}

extern "C" void mirrorpad_crt_shift1(const shift1_desc *d) {
    const std::uint32_t ncb = (d->width + 7) / 8;
    for (std::uint32_t k = 0; k < d->depth_blocks; ++k)
        for (std::uint32_t r = 0; r < d->height; ++r) {
            const std::uint32_t orow = r + d->ph;
            // The first 32 bytes hold the column carried in, the next 256 the input row, so
            // storing from the start of t shifts the row by one column.
            alignas(64) unsigned char t[kRow + 32];
            std::memset(t, 0, 32);
            for (std::uint32_t cb = 0; cb < ncb; ++cb) {
                const unsigned char *s =
                    block_at(d->in_blocks, (r / 8) * d->in_row_blocks + cb * d->in_depth_blocks + k) + (r % 8) * kRow;
                unsigned char *o =
                    block_at(d->out_blocks, (orow / 8) * d->out_row_blocks + cb * d->out_depth_blocks + k) +
                    (orow % 8) * kRow;
                std::memcpy(t + 32, s, kRow);
                std::memcpy(o, t, kRow);
                // The carry is saved only after the store, because it overwrites the column just
                // written out.
                std::memcpy(t, t + kRow, 32);
            }
            // With width 16 the last input column, 15, lands in output column 16, which opens a
            // third block. For other widths the last valid column still fits in the last block
            // written.
            if (d->width % 8 == 0) {
                unsigned char *o =
                    block_at(d->out_blocks, (orow / 8) * d->out_row_blocks + ncb * d->out_depth_blocks + k) +
                    (orow % 8) * kRow;
                // Clears the rest of the first vector only; the second half of that output row is
                // not touched.
                std::memset(t + 32, 0, kVec - 32);
                std::memcpy(o, t, kVec);
            }
        }
}

extern "C" void flat_remap(const flat_remap_desc *d) {
    const std::size_t es = d->element_bytes;
    const std::uint32_t *id = d->in_dims, *od = d->out_dims, *bf = d->before;
    // Strides are in bytes and widened to size_t before multiplying, so large tensors do not wrap
    // in 32 bits.
    const std::size_t col = std::size_t(od[3]) * es, row = std::size_t(od[2]) * col, plane = std::size_t(od[1]) * row;
    const std::size_t in_col = std::size_t(id[3]) * es, in_row = std::size_t(id[2]) * in_col;
    auto *out = static_cast<unsigned char *>(d->out);
    const auto *in = static_cast<const unsigned char *>(d->in);
    // The lower bound is tested first because the unsigned subtraction would wrap for positions
    // before the interior.
    auto interior = [&](unsigned k, std::uint32_t o) { return o >= bf[k] && o - bf[k] < id[k]; };
    for (std::uint32_t ib = 0; ib < id[0]; ++ib) {
        unsigned char *ob = out + std::size_t(ib + bf[0]) * plane;
        for (std::uint32_t ih = 0; ih < id[1]; ++ih) {
            unsigned char *orow = ob + std::size_t(ih + bf[1]) * row;
            const unsigned char *irow = in + (std::size_t(ib) * id[1] + ih) * in_row;
            // With no depth padding, input and output columns have the same size, so all columns
            // of the row move in one copy.
            if (od[3] == id[3]) {
                std::memcpy(orow + bf[2] * col, irow, in_row);
            } else {
                for (std::uint32_t iw = 0; iw < id[2]; ++iw) {
                    unsigned char *oc = orow + std::size_t(iw + bf[2]) * col;
                    const unsigned char *ic = irow + iw * in_col;
                    std::memcpy(oc + bf[3] * es, ic, in_col);
                    // Depth padding reads the input column directly, so src needs no offset here,
                    // unlike in the outer dimensions.
                    for (std::uint32_t o = 0; o < bf[3]; ++o)
                        std::memcpy(oc + o * es, ic + std::size_t(d->src[3][o]) * es, es);
                    for (std::uint32_t o = bf[3] + id[3]; o < od[3]; ++o)
                        std::memcpy(oc + o * es, ic + std::size_t(d->src[3][o]) * es, es);
                }
            }
            // Runs once the interior columns are complete, depth padding included. src is an input
            // index, so before is added to find its output place: with before 2 and source 2,
            // column 0 copies output column 4.
            for (std::uint32_t ow = 0; ow < od[2]; ++ow)
                if (!interior(2, ow))
                    std::memcpy(orow + ow * col, orow + std::size_t(d->src[2][ow] + bf[2]) * col, col);
        }
        for (std::uint32_t oh = 0; oh < od[1]; ++oh)
            if (!interior(1, oh)) std::memcpy(ob + oh * row, ob + std::size_t(d->src[1][oh] + bf[1]) * row, row);
    }
    // Whole batch planes come last, when the interior planes already have their padded rows and
    // columns.
    for (std::uint32_t o = 0; o < od[0]; ++o)
        if (!interior(0, o)) std::memcpy(out + o * plane, out + std::size_t(d->src[0][o] + bf[0]) * plane, plane);
}
