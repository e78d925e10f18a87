#ifndef TESTS_SUPPORT_SCATTER_PARAM_WRITER_H
#define TESTS_SUPPORT_SCATTER_PARAM_WRITER_H

// The 16-word scatter-nd parameter block as the graph preparation writes it (a 1x1x1x16 "fi" tensor),
// derived from the scatter it describes: lead_dims = rank - index_depth - slice_rank, slice_bytes from the
// output's last slice_rank dims.
//
//     .param(fx::op::scatternd_params({{1, 4, 6, 8}, 2, 1, {0, 0, 0, 0}, {0, 1, 1, 5}, 1}))

#include <array>
#include <cstdint>
#include <vector>

#include "support/op_tester.h"

namespace fx::op {

struct ScatterNdSpec {
    std::vector<std::uint32_t> out_dims; // rank 4 or 5
    std::uint32_t index_depth = 1;
    std::uint32_t slice_rank = 0;
    std::array<std::int32_t, 4> window_lo = {};
    std::array<std::uint32_t, 4> tuple_counts = {0, 1, 1, 1}; // words 4-7
    unsigned element_bytes = 1;
};

std::vector<std::int32_t> scatternd_param_words(const ScatterNdSpec &s);
fx::TensorArg scatternd_params(const ScatterNdSpec &s);

} // namespace fx::op

#endif
