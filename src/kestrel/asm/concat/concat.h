#ifndef KXN_ASM_CONCAT_H
#define KXN_ASM_CONCAT_H

// Concatenation kernels over crouton blocks (8 rows x BW columns x 32 channels, one block row 256 bytes),
// one batch per call, and the interleave of up to four single-channel flat images. The crouton kernels
// read their geometry from crouton_desc (blocktab, depth_blocks, row_blocks, width, height, depth) and
// write whole block rows: channels after an input's last valid channel in its last depth block receive
// whatever the input's padding holds there, for the next input (placed later) to overwrite.
//
// Choices where the contract is open, each pinned by a case of the kernel suite:
// - concat_height_crouton_b takes the columns past an input block column from the next input block
//   column, clamped to the input's last stored block column (so a valid region that starts inside its
//   first block and crosses into one more block column is read whole);
// - concat_depth_tile_spill_b/_h are the second merge of a channel shift that crosses a 32-channel group.

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

#define KXN_CONCAT_KERNELS(NS_PREFIX)                                                                                  \
    NS_PREFIX void concat_depth_crouton_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t o);  \
    NS_PREFIX void concat_depth_crouton_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t o);  \
    NS_PREFIX void concat_depth_crouton_n2_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in0,               \
                                             const kxn::crouton_desc *in1);                                            \
    NS_PREFIX void concat_depth_crouton_n2_h(const kxn::crouton_desc *out, const kxn::crouton_desc *in0,               \
                                             const kxn::crouton_desc *in1);                                            \
    NS_PREFIX void concat_depth_tile_b(unsigned char *dst, const unsigned char *src, std::int32_t o,                   \
                                       std::int32_t count);                                                            \
    NS_PREFIX void concat_depth_tile_h(unsigned char *dst, const unsigned char *src, std::int32_t o,                   \
                                       std::int32_t count);                                                            \
    NS_PREFIX void concat_depth_tile_spill_b(unsigned char *dst, const unsigned char *src, std::int32_t o,             \
                                             std::int32_t count);                                                      \
    NS_PREFIX void concat_depth_tile_spill_h(unsigned char *dst, const unsigned char *src, std::int32_t o,             \
                                             std::int32_t count);                                                      \
    NS_PREFIX void concat_height_crouton_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in, std::int32_t r,  \
                                           std::int32_t start);                                                        \
    NS_PREFIX int concat_depth1_interleave(std::int32_t n, std::int32_t s, std::uint32_t count, void *dst,             \
                                           const void *const *srcs);

// concat_depth_crouton_b/_h (out, in, o): the input's height x width x depth region, from its first block,
// into the output from its first block at channel offset o. _n2_b/_h (out, in0, in1): two inputs of one
// depth d0 (2 x d0 <= 32, one depth block each) into channels 0..d0-1 and d0..31 (the 16-bit form writes
// channels from 2 x d0 as zero). concat_depth_tile_b/_h (dst, src, o, count): in count 128-byte vectors,
// dst's channels from o mod 32 take src's channels from 0, the ones below keep theirs; _spill_ gives dst's
// channels below o mod 32 src's last o mod 32 channels, the others kept. concat_height_crouton_b (out, in,
// r, start): input rows from padded row (start / 8) mod 8 and columns from (start mod 8) to output rows
// from r, column 0. concat_depth1_interleave (n 1..4, element size s 1, 2 or 4, count pixels, dst, n
// sources): channel k of pixel p is element p of source k; exactly n x count x s bytes are written and
// count x s bytes read from each source. Returns 0.
extern "C" {
KXN_CONCAT_KERNELS()
}
namespace kxn::ref {
KXN_CONCAT_KERNELS()
} // namespace kxn::ref

// The kernels with per-target vector bodies, from their list.
#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "concat/concat_kernels.inc"
}
namespace kxn::ref {
#include "concat/concat_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
