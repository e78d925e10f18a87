// Scalar references of the elementwise kernels: the model of eltwise.h one element at a time, walking the
// blocks in the kernels' order.

#include <cstdint>

#include "eltwise/eltwise.h"

namespace {

using namespace kxn::elt_model;
using kxn::elt_detail::vector_pairs_clamped;
using kxn::elt_detail::vectors_clamped;
using u8 = std::uint8_t;
using u16 = std::uint16_t;

// Vector and block sizes are given in bytes, so the 16-bit loops, which index by code, need them
// halved.
constexpr std::int64_t kCodes16PerVector = kxn::kEltVectorBytes / 2;
constexpr std::int64_t kCodes16PerBlock = kxn::kEltBlockBytes / 2;

// The 111d broadcast vector of 16-bit codes: channel c's column-0 value in both halfwords of its pair.
void broadcast_111d_u16(u16 *pat, const u16 *blk) {
    // Clearing bit 0 of j makes each pair read its even halfword: j = 4 and j = 5 both take
    // blk[4]. The odd halfwords of blk are never used.
    for (std::int64_t j = 0; j < kCodes16PerVector; ++j)
        pat[j] = blk[j & ~std::int64_t(1)];
}

// The bcd1 broadcast: each vector's even halfwords take its halfword 0, the odd ones its halfword 1.
u16 bcd1_value(const u16 *bblk, std::int64_t j) {
    // The division and multiplication round j down to the start of its vector, then j & 1 selects
    // one of the first two codes there. Index 7 of a vector therefore reads that vector's halfword
    // 1.
    return bblk[j / kCodes16PerVector * kCodes16PerVector + (j & 1)];
}

} // namespace

namespace kxn::ref {

void elementwise_add_flat_u8(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, std::int32_t ma, std::int32_t mb,
                             std::uint32_t shift, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = add_u8(a[i], b[i], ma, mb, shift, offset);
}

// Adds one 32-byte channel vector per depth chunk to the blocks of that chunk. Blocks of different
// chunks are interleaved, so chunk d owns blocks d, d + n_dchunks and so on.
void elementwise_add111d_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_blocks,
                                    std::int32_t n_dchunks, std::int32_t offset, std::uint32_t shift,
                                    std::uint32_t lo_mult, std::uint32_t hi_mult, std::int32_t vectors_per_block) {
    // The two multipliers arrive split over lo_mult and hi_mult; index 0 picks the one for a and
    // index 1 the one for b.
    const std::int32_t ma = elt_detail::split_mult(lo_mult, hi_mult, 0);
    const std::int32_t mb = elt_detail::split_mult(lo_mult, hi_mult, 1);
    // The clamped vector count limits how much of each block is written; bytes past it keep their
    // old contents.
    const std::int64_t bytes = std::int64_t(vectors_clamped(vectors_per_block)) * kEltVectorBytes;
    // With n_blocks = 7 and n_dchunks = 3, chunk 0 covers blocks 0, 3, 6, chunk 1 covers 1, 4 and
    // chunk 2 covers 2, 5, so an incomplete last group is allowed. A count of zero or less writes
    // nothing. Since j % 32 wraps, only the first 32 bytes of b[d] are read.
    for (std::int64_t d = 0; d < n_dchunks; ++d)
        for (std::int64_t k = d; k < n_blocks; k += n_dchunks)
            for (std::int64_t j = 0; j < bytes; ++j)
                out[k][j] = add_u8(a[k][j], b[d][j % 32], ma, mb, shift, offset);
}

void elementwise_add_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_blocks,
                                std::int32_t ma, std::int32_t mb, std::uint32_t shift, std::int32_t offset,
                                std::uint32_t out_height) {
    // A height of exactly 1 limits the work to the first two vectors of each block and leaves the
    // rest of out unwritten; other values, 0 included, process the whole block.
    const std::int64_t bytes = out_height == 1 ? 2 * kEltVectorBytes : kEltBlockBytes;
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::int64_t j = 0; j < bytes; ++j)
            out[k][j] = add_u8(a[k][j], b[k][j], ma, mb, shift, offset);
}

// Same block walk as the 111d add above, but b is one flat array with 32 bytes per depth chunk, so
// it has to hold 32 * n_dchunks bytes. Height and width restrict which rows and vectors of a block
// are written.
void elementwise_addflat111d_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *b, std::uint32_t n_blocks,
                                        std::int32_t n_dchunks, std::int32_t offset, std::uint32_t shift,
                                        std::uint32_t lo_pair, std::uint32_t hi_pair, std::uint32_t height,
                                        std::uint32_t width) {
    const std::int32_t ma = elt_detail::split_mult(lo_pair, hi_pair, 0);
    const std::int32_t mb = elt_detail::split_mult(lo_pair, hi_pair, 1);
    const elt_detail::Addflat111dRows rows = elt_detail::addflat111d_rows(height, width);
    // A row spans two vectors; when both_vectors is false just the first of them is computed.
    const std::int64_t row_bytes = rows.both_vectors ? 2 * kEltVectorBytes : kEltVectorBytes;
    for (std::int64_t d = 0; d < n_dchunks; ++d)
        for (std::int64_t k = d; k < n_blocks; k += n_dchunks)
            for (std::int64_t r = 0; r < rows.rows; ++r)
                for (std::int64_t j = 0; j < row_bytes; ++j) {
                    // Rows stay two vectors apart even when one vector per row is written, so the
                    // skipped second vectors keep their old contents. For r = 1 and j = 0 this is
                    // the start of the block's third vector.
                    const std::int64_t i = r * 2 * kEltVectorBytes + j;
                    out[k][i] = add_u8(a[k][i], b[32 * d + j % 32], ma, mb, shift, offset);
                }
}

// Uses the same element model as the flat 16-bit add over whole blocks, with no masks and no limit
// on the vectors, unlike the addsub and 111d crouton forms, which go through add_crouton_u16.
void elementwise_add_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                                 std::uint32_t ma, std::uint32_t mb, std::uint32_t shift, std::int32_t offset) {
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::int64_t j = 0; j < kCodes16PerBlock; ++j)
            out[k][j] = add_flat_u16(a[k][j], b[k][j], ma, mb, shift, offset);
}

void elementwise_add_flat_u16(u16 *out, const u16 *a, const u16 *b, std::uint32_t n, std::uint32_t ma, std::uint32_t mb,
                              std::uint32_t shift, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = add_flat_u16(a[i], b[i], ma, mb, shift, offset);
}

// Takes the same parameters as the flat add and differs only in the element model, so the two
// signatures have to stay in step.
void elementwise_sub_flat_u16(u16 *out, const u16 *a, const u16 *b, std::uint32_t n, std::uint32_t ma, std::uint32_t mb,
                              std::uint32_t shift, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = sub_flat_u16(a[i], b[i], ma, mb, shift, offset);
}

// One kernel covers both signs: the mask for a is fixed at 0 and b_mask is handed to the model, so
// the caller chooses the operation through the mask and the parameters that go with it.
void elementwise_addsub_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                                    std::uint32_t ma, std::uint32_t mb, std::uint32_t shift, std::int32_t offset,
                                    std::uint32_t b_mask, std::int32_t vectors_per_block) {
    // The count is clamped in units of vector pairs, then turned into codes; the codes of a block
    // beyond it are not written.
    const std::int64_t codes = vector_pairs_clamped(vectors_per_block) * kCodes16PerVector;
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::int64_t j = 0; j < codes; ++j)
            out[k][j] = add_crouton_u16(a[k][j], b[k][j], ma, mb, shift, offset, 0, b_mask);
}

// Combines the block walk of the 8-bit 111d add with a pattern of one vector. Unlike the addsub
// form it takes a mask for each input and covers whole blocks.
void elementwise_add111d_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                                     std::int32_t n_dchunks, std::int32_t offset, std::uint32_t shift, std::uint32_t ma,
                                     std::uint32_t mb, std::uint32_t a_mask, std::uint32_t b_mask) {
    u16 pat[kCodes16PerVector];
    for (std::int64_t d = 0; d < n_dchunks; ++d) {
        // The pattern is built before the chunk's blocks are written and then reused for all of
        // them, so b[d] is read once per chunk.
        broadcast_111d_u16(pat, b[d]);
        for (std::int64_t k = d; k < n_blocks; k += n_dchunks)
            for (std::int64_t j = 0; j < kCodes16PerBlock; ++j)
                out[k][j] = add_crouton_u16(a[k][j], pat[j % kCodes16PerVector], ma, mb, shift, offset, a_mask, b_mask);
    }
}

// The second operand is a single code for the whole tensor, so b_code stands where the other forms
// read an element; it is passed on at its full 32-bit width, without a cut to 16 bits here.
void elementwise_add1111_crouton_u16(u16 *const *out, const u16 *const *a, std::uint32_t b_code, std::uint32_t n_blocks,
                                     std::uint32_t ma, std::uint32_t mb, std::uint32_t shift, std::int32_t offset,
                                     std::uint32_t b_mask) {
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::int64_t j = 0; j < kCodes16PerBlock; ++j)
            out[k][j] = add_crouton_u16(a[k][j], b_code, ma, mb, shift, offset, 0, b_mask);
}

void elementwise_add_flat_i32(std::int32_t *out, const std::int32_t *a, const std::int32_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = add_i32(a[i], b[i]);
}

void elementwise_sub_flat_i32(std::int32_t *out, const std::int32_t *a, const std::int32_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = sub_i32(a[i], b[i]);
}

// zero_points carries the zero points of both inputs in one word, whereas the 16-bit multiplies
// take za and zb separately and have no shift.
void elementwise_mul_flat_u8(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, std::int32_t m,
                             std::uint32_t zero_points, std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = mul_u8(a[i], b[i], m, zero_points, c, offset, shift);
}

void elementwise_mul_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_blocks,
                                std::int32_t m, std::uint32_t zero_points, std::int32_t c, std::int32_t offset,
                                std::uint32_t shift) {
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::int64_t j = 0; j < kEltBlockBytes; ++j)
            out[k][j] = mul_u8(a[k][j], b[k][j], m, zero_points, c, offset, shift);
}

// Multiplies by one 32-byte channel vector per depth chunk. n_groups counts complete groups, not
// blocks as in the 111d add, so out and a must hold n_groups * n_dchunks blocks.
void elementwise_mul111d_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_groups,
                                    std::int32_t m, std::uint32_t zero_points, std::int32_t c, std::int32_t offset,
                                    std::uint32_t shift, std::int32_t n_dchunks, std::int32_t vectors_per_block) {
    // Limits each block to the clamped number of vectors, as in the 8-bit 111d add; later bytes
    // are left alone.
    const std::int64_t bytes = std::int64_t(vectors_clamped(vectors_per_block)) * kEltVectorBytes;
    for (std::int64_t d = 0; d < n_dchunks; ++d)
        for (std::int64_t g = 0; g < n_groups; ++g) {
            // Chunk d of group g: with n_dchunks = 3, g = 2 and d = 1 this is block 7.
            const std::int64_t k = d + g * n_dchunks;
            for (std::int64_t j = 0; j < bytes; ++j)
                out[k][j] = mul_u8(a[k][j], b[d][j % 32], m, zero_points, c, offset, shift);
        }
}

void elementwise_mul_flat_u16(u16 *out, const u16 *a, const u16 *b, std::uint32_t n, std::int32_t m, std::uint32_t za,
                              std::uint32_t zb, std::int32_t c, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = mul_u16(a[i], b[i], m, za, zb, c, offset);
}

// A single b_code multiplies all n elements; zb still applies to it, so the caller passes the raw
// code and not a centred value.
void elementwise_mul1111_flat_u16(u16 *out, const u16 *a, std::uint32_t b_code, std::uint32_t n, std::int32_t m,
                                  std::uint32_t za, std::uint32_t zb, std::int32_t c, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = mul_u16(a[i], b_code, m, za, zb, c, offset);
}

void elementwise_mul_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                                 std::int32_t m, std::uint32_t za, std::uint32_t zb, std::int32_t c,
                                 std::int32_t offset, std::int32_t vectors_per_block) {
    // Only the leading codes covered by the clamped vector pairs are computed, which lets a partly
    // filled block leave its remainder unwritten.
    const std::int64_t codes = vector_pairs_clamped(vectors_per_block) * kCodes16PerVector;
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::int64_t j = 0; j < codes; ++j)
            out[k][j] = mul_u16(a[k][j], b[k][j], m, za, zb, c, offset);
}

// As with the 8-bit 111d multiply, the block total is n_spatial * n_dchunks, so passing a plain
// block count here would run past the tables when there is more than one chunk.
void elementwise_mul111d_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_spatial,
                                     std::int32_t m, std::uint32_t za, std::uint32_t zb, std::int32_t c,
                                     std::int32_t offset, std::int32_t n_dchunks, std::int32_t vectors_per_block) {
    const std::int64_t codes = vector_pairs_clamped(vectors_per_block) * kCodes16PerVector;
    u16 pat[kCodes16PerVector];
    for (std::int64_t d = 0; d < n_dchunks; ++d) {
        // Expands b[d] to one vector, then the inner loop repeats it along the block through j %
        // kCodes16PerVector. The pattern depends on d alone, so it is set up outside the spatial
        // loop.
        broadcast_111d_u16(pat, b[d]);
        for (std::int64_t s = 0; s < n_spatial; ++s) {
            const std::int64_t k = d + s * n_dchunks;
            for (std::int64_t j = 0; j < codes; ++j)
                out[k][j] = mul_u16(a[k][j], pat[j % kCodes16PerVector], m, za, zb, c, offset);
        }
    }
}

// The crouton form of the single-code multiply: blocks are independent of each other and are
// computed in full, as there is no vector limit to pass.
void elementwise_mul1111_crouton_u16(u16 *const *out, const u16 *const *a, std::uint32_t b_code, std::uint32_t n_blocks,
                                     std::int32_t m, std::uint32_t za, std::uint32_t zb, std::int32_t c,
                                     std::int32_t offset) {
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        for (std::int64_t j = 0; j < kCodes16PerBlock; ++j)
            out[k][j] = mul_u16(a[k][j], b_code, m, za, zb, c, offset);
}

// Here b varies by position and not by depth: each group of n_dchunks consecutive blocks shares
// one block of b, the opposite of the 111d forms, where a block of b belongs to a depth chunk.
void elementwise_mulbcd1_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                                     std::int32_t m, std::uint32_t za, std::uint32_t zb, std::int32_t c,
                                     std::int32_t offset, std::int32_t n_dchunks, std::int32_t rows_per_block) {
    // The outer loop steps by n_dchunks, so a zero step would never reach n_blocks.
    if (n_dchunks <= 0) return;
    // A block has at most eight rows of two vectors each; a negative count becomes zero and writes
    // nothing.
    const std::int32_t rows = rows_per_block < 0 ? 0 : rows_per_block > 8 ? 8 : rows_per_block;
    const std::int64_t codes = 2 * rows * kCodes16PerVector;
    std::int64_t g = 0;
    // g advances once per group while k jumps to the group's first block. The second test on q
    // cuts a short last group: 7 blocks with n_dchunks = 3 give groups 0-2, 3-5 and 6, so b must
    // supply 3 blocks.
    for (std::int64_t k = 0; k < n_blocks; k += n_dchunks, ++g)
        for (std::int64_t q = k; q < k + n_dchunks && q < n_blocks; ++q)
            for (std::int64_t j = 0; j < codes; ++j)
                out[q][j] = mul_u16(a[q][j], bcd1_value(b[g], j), m, za, zb, c, offset);
}

void elementwise_mul_flat_i32(std::int32_t *out, const std::int32_t *a, const std::int32_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = mul_i32(a[i], b[i]);
}

// Differs from the plain 32-bit multiply in the shift, which is one value for the whole buffer and
// is applied inside the model.
void elementwise_mul_flat_i32_with_scaling(std::int32_t *out, const std::int32_t *a, const std::int32_t *b,
                                           std::uint32_t n, std::uint32_t shift) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = mul_i32_scaled(a[i], b[i], shift);
}

// Scales each code under control of the last code of its group of four. Since i | 3 can pass n -
// 1, in must be readable up to n rounded up to a multiple of four: n = 6 reads in[7].
void masking_mul_flat_u8(u8 *out, const u8 *in, std::uint32_t n, std::int32_t in_offset, std::int32_t out_offset,
                         std::int32_t m15, std::uint32_t shift) {
    // Indices 4 to 7 all look at in[7]. That element is the last of its group to be written, so
    // the loop also gives the same result when out and in are the same buffer.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<u8>(masking_mul<8>(in[i], in[i | 3], in_offset, out_offset, m15, shift));
}

// The 16-bit counterpart, with the same grouping and the same need for a readable last group; the
// template argument gives the model its code width.
void masking_mul_flat_u16(u16 *out, const u16 *in, std::uint32_t n, std::int32_t in_offset, std::int32_t out_offset,
                          std::int32_t m15, std::uint32_t shift) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<u16>(masking_mul<16>(in[i], in[i | 3], in_offset, out_offset, m15, shift));
}

void divide_flat_i32_trunc(std::int32_t *out, const std::int32_t *a, const std::int32_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = div_i32(a[i], b[i]);
}

void shift_right_flat_i32(std::int32_t *out, const std::int32_t *a, std::uint32_t n, std::uint32_t shift) {
    // The count is taken modulo 32, so 33 shifts by 1 and 32 leaves the value unchanged. Negative
    // values round down and not toward zero: -5 shifted by 1 is -3.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = a[i] >> (shift & 31);
}

} // namespace kxn::ref
