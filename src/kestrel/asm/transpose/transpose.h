#ifndef KXN_ASM_TRANSPOSE_H
#define KXN_ASM_TRANSPOSE_H

// Transposes: the N-dimensional planner and executor of dense arrays, and the block-table kernels that
// swap two inner axes of one batch of a crouton tensor.
//
// A plan is 25 little-endian 32-bit words with no pointer in it, so that a graph can store one:
//
//     0 strategy (1..6; 0 while unset)   1 rows (1, 3, 4 or 5)   2 outer count   3 bytes (strategy 1: all of
//     them; else one outer iteration's)   4, 5 outer source / destination stride   6.. rows of three words
//     {size, source stride, destination stride}, row 0 being the element {E, 1, 1}   21..24 the four output
//     dims of a rank-4 transpose (the operator's, never written by the planner).
//
// Whatever the strategy, a plan means one thing: for every outer index o and every index tuple (i1 ..) of
// rows 1 onward, the E bytes at in + o * word 4 + sum(i_k * in_stride_k) go to out + o * word 5 +
// sum(i_k * out_stride_k). The strategies are faster ways to the same bytes. The kernels' references
// (namespace kxn::ref) walk exactly that nest one byte at a time.
//
// The planner and the executor work on raw bytes: they know nothing of tensors. A plan from outside (a
// stored one) is checked by transpose_plan_fits before it is trusted with buffers.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {

inline constexpr unsigned kTransposePlanWords = 25;
inline constexpr unsigned kTransposeMaxRows = 5;
// The executor's and the planner's failure.
inline constexpr int kTransposeFailed = 255;

// Word indexes of a plan.
namespace plan_word {
inline constexpr unsigned strategy = 0, rows = 1, outer_count = 2, bytes = 3, outer_in = 4, outer_out = 5,
                          first_row = 6, out_dims = 21;
// Word of field f (0 size, 1 source stride, 2 destination stride) of row r.
constexpr unsigned row(unsigned r, unsigned f) {
    return first_row + 3 * r + f;
}
} // namespace plan_word

// Bytes the plan reads from its source and writes into its destination, at most (one past the furthest
// byte); false when the plan is not one the executor runs: a strategy outside 1..6, a row count other than
// 1, 3, 4 or 5, a row 0 other than {E, 1, 1} with E >= 1, a size or outer count of 0, a bulk transpose
// (strategy 4) whose element width or strides are not those it moves by, or an interleave factor (5, 6)
// outside 2..4.
struct TransposeReach {
    std::uint64_t in_bytes = 0, out_bytes = 0;
};
bool transpose_plan_reach(const std::uint32_t *plan, TransposeReach &reach);
// The plan runs inside in_bytes of source and out_bytes of destination.
bool transpose_plan_fits(const std::uint32_t *plan, std::uint64_t in_bytes, std::uint64_t out_bytes);

} // namespace kxn

extern "C" {
// Fills plan (kTransposePlanWords words; words 21 to 24 are left alone) for a row-major array of ndims (2 to
// 6) dims of element_size bytes whose output dim i is input dim perm[i]; out_dims, when not null, receives
// the output dims. 0, or 255 with a logged reason (word 0 then stays 0).
int gentranspose_setup(std::uint32_t *plan, std::int32_t element_size, std::int32_t ndims, const std::int32_t *in_dims,
                       const std::int32_t *perm, std::int32_t *out_dims);
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "transpose/transpose_kernels.inc"
}
namespace kxn::ref {
#include "transpose/transpose_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

// The family's own dispatched piece of the bulk transpose. Not for callers.
namespace kxn::transpose_detail {
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "transpose/transpose_block_kernels.inc"
#undef KXN_KERNEL_PART
} // namespace kxn::transpose_detail

#endif
