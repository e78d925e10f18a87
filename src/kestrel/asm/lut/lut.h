#ifndef KXN_ASM_LUT_H
#define KXN_ASM_LUT_H

// 8-bit table lookup kernels. A table (u8_lookup_table) is 256 bytes in the order the vector unit's byte
// lookup reads: two 128-byte halves (codes 0-127, 128-255), each 64 halfwords whose low byte serves code
// half base + j and high byte code half base + j + 64. So the entry of code c is byte
// (c & 0x80) | (c & 0x3F) << 1 | (c >> 6) & 1.
//
// The fast forms put the table in code order once per call and look codes up 16 entries per byte
// shuffle (lut-inl.h); the ref namespace finds each entry the way the hardware's eight segment passes do.

#include <cstddef>
#include <cstdint>

#include "common/lut_order.h"

namespace kxn {

// One batch of a crouton tensor for the crouton lookup (pointer-width block table, then five words).
struct lut_crouton_desc {
    void *const *blocks;          // the block table advanced to the batch's first entry
    std::uint32_t depth_chunks;   // padded depth / 32
    std::uint32_t blocks_per_row; // (padded width / 8) x depth_chunks
    std::uint32_t width;          // valid width plus the input's left padding
    std::uint32_t height, depth;  // valid height and depth
};

} // namespace kxn

#include "dispatch/kernel_list.h"

namespace kxn {

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "lut/lut_kernels.inc"
namespace ref {
#include "lut/lut_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

} // namespace kxn

#endif
