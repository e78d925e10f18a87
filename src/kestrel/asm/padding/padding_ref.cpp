// Scalar references of the padding kernels: every element placed on its own from its coordinates.

#include <cstring>
#include <initializer_list>

#include "common/crouton_desc.h"
#include "padding/padding.h"

namespace kxn::ref {

namespace {} // namespace

// Rewrites only the blocks that touch the padding. A padding cell takes the fill pattern and the
// other cells of such a block are copied from the input block at the same table index.
void padzap_crouton_edges(const padzap_desc *d, const unsigned char *fill) {
    const unsigned es = d->element_bytes, bw = 8 / es;
    // The extents are whole blocks, so bottom and right count from the block-aligned end and must
    // include any unused cells there. Two block rows with bottom 3 make rows 13 to 15 padding.
    const unsigned rows = d->h_blocks * 8, cols = d->w_blocks * bw;
    for (unsigned br = 0; br < d->h_blocks; ++br)
        for (unsigned bc = 0; bc < d->w_blocks; ++bc) {
            auto is_pad = [&](unsigned r, unsigned c) {
                const unsigned R = br * 8 + r, C = bc * bw + c;
                return R < d->top || R >= rows - d->bottom || C < d->left || C >= cols - d->right;
            };
            bool edge = false;
            for (unsigned r = 0; r < 8; ++r)
                for (unsigned c = 0; c < bw; ++c)
                    edge = edge || is_pad(r, c);
            // A block without a padding cell is not written at all, so its output keeps whatever
            // it held before.
            if (!edge) continue;
            for (unsigned k = 0; k < d->depth_blocks; ++k) {
                // Depth varies fastest in the table, then block column, then block row: with
                // w_blocks 3 and depth_blocks 2, br 1, bc 2, k 1 gives (3 + 2) * 2 + 1 = 11.
                const unsigned i = (br * d->w_blocks + bc) * d->depth_blocks + k;
                auto *o = static_cast<unsigned char *>(d->out_blocks[i]);
                const auto *s = static_cast<const unsigned char *>(d->in_blocks[i]);
                for (unsigned r = 0; r < 8; ++r)
                    for (unsigned c = 0; c < bw; ++c)
                        for (unsigned ch = 0; ch < 32; ++ch) {
                            const unsigned at = kxn::crouton_byte_offset(es, r, c, ch);
                            // The 128-byte fill repeats by byte offset within the block, not by
                            // channel or column.
                            for (unsigned b = 0; b < es; ++b)
                                o[at + b] = is_pad(r, c) ? fill[(at + b) % 128] : s[at + b];
                        }
            }
        }
}

namespace {

// Output cell (out_row0 + i, out_col0 + j) takes all 32 channels of input cell (row_src[i],
// col_src[j]) in each depth block.
void remap(unsigned es, const crouton_remap_desc *d) {
    const unsigned bw = 8 / es;
    for (unsigned i = 0; i < d->rows; ++i)
        for (unsigned j = 0; j < d->cols; ++j)
            for (unsigned k = 0; k < d->depth_blocks; ++k) {
                const unsigned R = d->out_row0 + i, C = d->out_col0 + j;
                // Sources are absolute input coordinates and must not be negative, since the cast
                // would turn them into huge table indices.
                const unsigned S = unsigned(d->row_src[i]), T = unsigned(d->col_src[j]);
                auto *o = static_cast<unsigned char *>(
                    d->out_blocks[(R / 8) * d->out_row_blocks + (C / bw) * d->out_depth_blocks + k]);
                const auto *s = static_cast<const unsigned char *>(
                    d->in_blocks[(S / 8) * d->in_row_blocks + (T / bw) * d->in_depth_blocks + k]);
                for (unsigned ch = 0; ch < 32; ++ch)
                    std::memcpy(o + kxn::crouton_byte_offset(es, R % 8, C % bw, ch),
                                s + kxn::crouton_byte_offset(es, S % 8, T % bw, ch), es);
            }
    // An empty column range has to leave here, because last would otherwise fall before out_col0.
    if (es != 2 || d->zero_partner == 0 || d->cols == 0) return;
    // The partners of a first or last column alone in its pair.
    const unsigned first = d->out_col0, last = d->out_col0 + d->cols - 1;
    for (unsigned i = 0; i < d->rows; ++i)
        for (unsigned k = 0; k < d->depth_blocks; ++k) {
            const unsigned R = d->out_row0 + i;
            // Columns 3 to 6 clear columns 2 and 7, while columns 2 to 5 clear nothing; ~0u marks
            // no partner. A pair never straddles two blocks of four columns, so the partner's
            // block is one already written.
            for (unsigned C : {first % 2 == 1 ? first - 1 : ~0u, last % 2 == 0 ? last + 1 : ~0u}) {
                if (C == ~0u) continue;
                auto *o = static_cast<unsigned char *>(
                    d->out_blocks[(R / 8) * d->out_row_blocks + (C / 4) * d->out_depth_blocks + k]);
                for (unsigned ch = 0; ch < 32; ++ch)
                    std::memset(o + kxn::crouton_byte_offset(2, R % 8, C % 4, ch), 0, 2);
            }
        }
}

} // namespace

void crouton_remap_b(const crouton_remap_desc *d) {
    remap(1, d);
}
void crouton_remap_h(const crouton_remap_desc *d) {
    remap(2, d);
}

void mirrorpad_crt_shift1(const shift1_desc *d) {
    const unsigned ncb = (d->width + 7) / 8;
    // Output column c is input column c - 1 of the same row; column 0 is zero.
    const unsigned out_cols = ncb * 8 + (d->width % 8 == 0 ? 4 : 0);
    for (unsigned k = 0; k < d->depth_blocks; ++k)
        for (unsigned r = 0; r < d->height; ++r)
            for (unsigned c = 0; c < out_cols; ++c) {
                // The row phase moves only the output, so R and r can fall in different block
                // rows.
                const unsigned R = r + d->ph;
                auto *o = static_cast<unsigned char *>(
                    d->out_blocks[(R / 8) * d->out_row_blocks + (c / 8) * d->out_depth_blocks + k]);
                for (unsigned ch = 0; ch < 32; ++ch) {
                    unsigned char v = 0;
                    if (c >= 1 && c - 1 < ncb * 8 && !(c >= ncb * 8 + 1)) {
                        const unsigned s = c - 1;
                        const auto *in = static_cast<const unsigned char *>(
                            d->in_blocks[(r / 8) * d->in_row_blocks + (s / 8) * d->in_depth_blocks + k]);
                        v = in[kxn::crouton_byte_offset(1, r % 8, s % 8, ch)];
                    }
                    o[kxn::crouton_byte_offset(1, R % 8, c % 8, ch)] = v;
                }
            }
}

void flat_remap(const flat_remap_desc *d) {
    const std::uint32_t *id = d->in_dims, *od = d->out_dims;
    const unsigned es = d->element_bytes;
    auto *out = static_cast<unsigned char *>(d->out);
    const auto *in = static_cast<const unsigned char *>(d->in);
    // Counts output elements in dense row-major order, so an output extent of zero copies nothing.
    std::size_t n = 0;
    for (unsigned b = 0; b < od[0]; ++b)
        for (unsigned h = 0; h < od[1]; ++h)
            for (unsigned w = 0; w < od[2]; ++w)
                for (unsigned c = 0; c < od[3]; ++c, ++n) {
                    // With input extents 1, 4, 5, 3, source (0, 2, 1, 2) is element ((0 * 4 + 2) *
                    // 5 + 1) * 3 + 2 = 35. The source indices are not checked against the extents.
                    const std::size_t s = ((std::size_t(d->src[0][b]) * id[1] + std::size_t(d->src[1][h])) * id[2] +
                                           std::size_t(d->src[2][w])) *
                                              id[3] +
                                          std::size_t(d->src[3][c]);
                    std::memcpy(out + n * es, in + s * es, es);
                }
}

} // namespace kxn::ref
