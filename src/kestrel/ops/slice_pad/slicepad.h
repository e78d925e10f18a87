#ifndef KXN_OPS_INT_SLICEPAD_H
#define KXN_OPS_INT_SLICEPAD_H

// The block walk of the 8-bit crouton slice-and-pad, for callers that split it by block rows (benchmarks
// spreading it over workers): block rows [first_block_row, first_block_row + block_rows) of every output
// batch, the fill the 128-byte pattern. 7 when the operands are not 8-bit croutons whose output blocks
// cover exactly its dims.

#include <cstdint>

#include "kxn/tensor.h"

namespace kxn::ops {
int slicepad_crouton_u8_rows(Tensor &out, const Tensor &in, const std::uint32_t *before, const std::uint32_t *begin,
                             const unsigned char *pattern, std::uint32_t first_block_row, std::uint32_t block_rows);
} // namespace kxn::ops

#endif
