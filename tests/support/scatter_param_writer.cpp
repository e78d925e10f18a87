#include "support/scatter_param_writer.h"

#include <stdexcept>

namespace fx::op {

std::vector<std::int32_t> scatternd_param_words(const ScatterNdSpec &s) {
    const std::size_t rank = s.out_dims.size();
    if (rank != 4 && rank != 5) throw std::invalid_argument("scatter-nd outputs have rank 4 or 5");
    if (s.index_depth + s.slice_rank > rank) throw std::invalid_argument("index depth and slice rank pass the rank");
    std::uint64_t slice = s.element_bytes;
    for (std::size_t k = rank - s.slice_rank; k < rank; ++k)
        slice *= s.out_dims[k];
    std::vector<std::int32_t> w(16, 0);
    w[0] = static_cast<std::int32_t>(rank - s.index_depth - s.slice_rank);
    w[1] = static_cast<std::int32_t>(s.index_depth);
    w[2] = static_cast<std::int32_t>(slice);
    w[3] = static_cast<std::int32_t>(s.slice_rank);
    for (unsigned k = 0; k < 4; ++k) {
        w[4 + k] = static_cast<std::int32_t>(s.tuple_counts[k]);
        w[12 + k] = s.window_lo[k];
    }
    return w;
}

fx::TensorArg scatternd_params(const ScatterNdSpec &s) {
    return fx::TensorArg("fi", {1, 1, 1, 16}).data<std::int32_t>(scatternd_param_words(s));
}

} // namespace fx::op
