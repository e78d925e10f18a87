#ifndef KXN_ASM_F16REDUCE_H
#define KXN_ASM_F16REDUCE_H

// fp16 reduction kernels. Sums accumulate in IEEE single precision in the stated orders and are rounded to
// fp16 once (to nearest even, results below 2^-14 truncated: the engine's conversion), after the Mean's
// multiplication by 1 / count:
//   - flat views with inner count 1: per output, 32 even-element and 32 odd-element float lanes over blocks
//     of 64 (lane k of the even accumulator sums elements 64q + 2k), the odd lanes added to the even ones,
//     then the five-step lane tree (shifts 1, 2, 4, 8, 16: the pairwise sum of the 32 lanes in order);
//     other views: per output element from 0, outer-reduction index major, inner-reduction index minor.
//     Every count is looped over, the outer one too.
//   - croutons: per output vector, an even-column and an odd-column accumulator over the reduced axes in the
//     order batch, height, column pairs (a lone last column added to the even one after the full pairs of
//     the same batch and height), depth chunks; width reduced adds the odd accumulator to the even one,
//     depth reduced applies the lane tree to each accumulator that carries data.
//
// Minimum and maximum start from 0x7BFF (65504) and 0xFBFF (-65504) and compare the halves as values:
// a NaN operand gives the other operand (so a NaN never wins over the start value), -0 orders below +0.
// Being a total order on the rest, the result does not depend on the order of the comparisons.
//
// Crouton outputs: one column-pair vector (64 lanes) per combination of kept indices, at the output
// coordinates with every reduced one 0. Result lanes: all with width and depth kept; lane 2c (channel c of
// column 0) with width reduced; lanes 0 and 1 with depth reduced (width kept), lane 0 with both reduced.
// The other lanes of the stored vector lie in the output's padding and receive 0 (sums) or the start value
// (minimum, maximum). Depth kept: channels beyond the valid depth are reduced like the others (their results
// reach the output's padding channels); width kept: a last pair with one valid column includes the padding
// column. Depth reduced: channels beyond the valid depth take no part.
//
// The views address the valid region from element (0, 0, 0, 0) of block 0 of each batch. The kernels check
// nothing: the views and counts fit the tensors (the operators check them).

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {
using CroutonView = crouton_desc;
} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "reduce_f16/reduce_f16_kernels.inc"
}
// Scalar references, element by element through the block and row-major index rules.
namespace kxn::ref {
#include "reduce_f16/reduce_f16_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
