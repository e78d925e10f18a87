#ifndef TESTS_SUPPORT_GATHER_ND_WRITER_H
#define TESTS_SUPPORT_GATHER_ND_WRITER_H

// The operands of the gather-nd forms as the graph preparation writes them: the Int32 scalars (batch
// count, input rank, indices rank, slice length, depth), index tensors of Int32 tuples or QuantUint8
// codes, the transposed (component-major) index tensor, the constant offset table and the 16-byte
// position records of the crouton-column gather.

#include <array>
#include <cstdint>
#include <vector>

#include "support/op_tester.h"

namespace fx::op {

using IndexTuples = std::vector<std::vector<std::int32_t>>;

// A 1x1x1x1 Int32 scalar.
fx::TensorArg nd_scalar(std::int32_t v);
// Index sets at positions (b, h, w) of a (Bi, Hi, Wi) grid, K components each, in set order.
fx::TensorArg nd_indices(std::uint32_t bi, std::uint32_t hi, std::uint32_t wi, const IndexTuples &sets);
// The same as QuantUint8 codes with the given quantization (the flat forms read the codes raw).
fx::TensorArg nd_index_codes(std::uint32_t bi, std::uint32_t hi, std::uint32_t wi, const IndexTuples &sets, float scale,
                             std::int32_t offset);
// The transposed index tensor (Bi, Hi, K, N): component k of set n of (b, h) at ((b Hi + h) K + k) N + n,
// the sets given in order b, h, n.
fx::TensorArg nd_indices_transposed(std::uint32_t bi, std::uint32_t hi, std::uint32_t n, const IndexTuples &sets);
// The constant offset table: one signed element offset per slice, a 1x1x1xN tensor.
fx::TensorArg nd_offsets(const std::vector<std::int32_t> &offsets);
// The position records (Bi, Hi, Wi, 4): (b, h, w, 0) per record.
fx::TensorArg nd_position_records(std::uint32_t bi, std::uint32_t hi, std::uint32_t wi,
                                  const std::vector<std::array<std::int32_t, 3>> &records);

} // namespace fx::op

#endif
