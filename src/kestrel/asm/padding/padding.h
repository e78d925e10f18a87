#ifndef KXN_ASM_PADDING_H
#define KXN_ASM_PADDING_H

// Kernels of the padding operators (pad zapping, edge and mirror padding), each beside its scalar
// reference in kxn::ref. They work on one batch element (crouton) or one whole tensor (flat), validate
// nothing and return nothing: the operators check every extent before they call.
//
// Crouton blocks are 2048 bytes: 8 rows of 256 bytes. A row holds BW columns of 32 channels: 8 columns of
// 32 bytes (8-bit), 4 columns as two pairs of 128 bytes whose columns interleave halfword by halfword
// (16-bit), or 2 columns of 128 bytes (32-bit). Block-table entry of (row r, column c, channel block k) of
// a batch element: (r / 8) * row_blocks + (c / BW) * depth_blocks + k, rows and columns counted in the
// stored grid (pad offsets included).

#include <cstdint>

extern "C" {

// The padding of one batch element of a crouton tensor: its stored grid is h_blocks x w_blocks blocks of
// depth_blocks channel blocks. top rows of the first block row, the last bottom rows of the last block
// row, the first left columns of the first block column and the last right columns of the last block
// column (every row of every block row) take the fill, a 128-byte pattern (the value repeated); every
// other byte of those edge blocks is the input's byte at the same place (nothing moves when out and in
// are one table); blocks that hold no padding are neither read nor written. top and bottom are below 8,
// left and right below BW.
struct padzap_desc {
    void *const *out_blocks;
    const void *const *in_blocks;
    std::uint32_t element_bytes; // 1, 2 or 4
    std::uint32_t h_blocks, w_blocks, depth_blocks;
    std::uint32_t top, bottom, left, right;
};
void padzap_crouton_edges(const padzap_desc *d, const unsigned char *fill);

// Output positions of one batch element of a crouton tensor taken from input positions: stored output
// row out_row0 + i (i < rows) and column out_col0 + j (j < cols) receive, in every channel block below
// depth_blocks, the input's column at stored row row_src[i] and column col_src[j]. 16-bit: a column pair
// of which only one column is produced keeps the other's lanes, or zeroes them when zero_partner is set.
struct crouton_remap_desc {
    void *const *out_blocks;
    const void *const *in_blocks;
    std::uint32_t out_row_blocks, out_depth_blocks; // table entries per block row, per block column
    std::uint32_t in_row_blocks, in_depth_blocks;
    std::uint32_t depth_blocks;
    std::uint32_t out_row0, rows, out_col0, cols;
    const std::int32_t *row_src, *col_src;
    std::uint32_t zero_partner;
};
void crouton_remap_b(const crouton_remap_desc *d);
void crouton_remap_h(const crouton_remap_desc *d);

// The 8-bit crouton centre of a one-column left padding: input rows 0..height-1 of every channel block
// below depth_blocks go to output rows ph.., shifted right by one column, blocks addressed from their
// origin. Each 256-byte block row moves as two 128-byte vectors; the column carried out of a block enters
// the next block's column 0 (zero for the first). When width is a multiple of 8 the last carried column is
// stored as column 0 of the following output block, the rest of that vector zero.
struct shift1_desc {
    void *const *out_blocks;
    const void *const *in_blocks;
    std::uint32_t out_row_blocks, in_row_blocks; // table entries per block row
    std::uint32_t out_depth_blocks, in_depth_blocks;
    std::uint32_t depth_blocks, width, height, ph;
};
void mirrorpad_crt_shift1(const shift1_desc *d);

// A dense rank-4 output (b, h, w, d) of element_bytes-byte elements built from a dense input: output index
// o of dim k takes input index src[k][o]. Each dim's positions before[k] .. before[k] + in_dims[k] - 1 are
// the input's own (src = o - before); every other position repeats one of them, so interior rows are built
// from the input once and the others copied whole from output rows already built.
struct flat_remap_desc {
    void *out;
    const void *in;
    std::uint32_t element_bytes;
    std::uint32_t in_dims[4], out_dims[4], before[4];
    const std::int32_t *src[4];
};
void flat_remap(const flat_remap_desc *d);

} // extern "C"

namespace kxn::ref {
void padzap_crouton_edges(const padzap_desc *d, const unsigned char *fill);
void crouton_remap_b(const crouton_remap_desc *d);
void crouton_remap_h(const crouton_remap_desc *d);
void mirrorpad_crt_shift1(const shift1_desc *d);
void flat_remap(const flat_remap_desc *d);
} // namespace kxn::ref

#endif
