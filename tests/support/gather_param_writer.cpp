/*
 * Derives the gather's byte counts from the input shape in the constructor and keeps them as seven
 * words; tensor() wraps their current state, so edits made through invalid() or word() reach the
 * operand.
 */
#include "support/gather_param_writer.h"

#include <stdexcept>

namespace fx::op {

GatherParams::GatherParams(const GatherSpec &g) : words_(7, 0) {
    if (g.axis >= g.input_dims.size()) throw std::invalid_argument("gather axis beyond the input's rank");
    std::uint64_t outer = 1, inner = 1;
    for (unsigned i = 0; i < g.axis; ++i)
        outer *= g.input_dims[i];
    for (std::size_t i = g.axis + 1; i < g.input_dims.size(); ++i)
        inner *= g.input_dims[i];
    // Dims {1, 4, 10, 3}, axis 2, 5 indices and 1-byte elements give outer 4, chunk 3 and the
    // words 5, 3, 4, 30, 0, 0, 0.
    const std::uint64_t chunk = inner * g.element_bytes;
    words_[0] = g.indices;
    words_[1] = static_cast<std::uint32_t>(chunk);
    words_[2] = static_cast<std::uint32_t>(outer);
    words_[3] = static_cast<std::uint32_t>(chunk * g.input_dims[g.axis]);
    words_[5] = g.vector_copy ? 1 : 0;
    words_[6] = g.vgather && chunk == g.element_bytes ? 1 : 0;
}

fx::TensorArg GatherParams::tensor() const {
    return fx::TensorArg("fi", {1, 1, 1, 7}).data<std::uint32_t>(words_);
}

fx::TensorArg gather_selector(bool persistent_state, std::uint32_t k) {
    return fx::TensorArg("s4", {0, 0, persistent_state ? 1u : 0u, k});
}
fx::TensorArg gather_count(std::uint32_t count) {
    return fx::TensorArg("s4", {1, 1, 1, count});
}
fx::TensorArg gather_prefix_extent(std::uint32_t d1, std::uint32_t d2, std::uint32_t d3) {
    return fx::TensorArg("s4", {1, d1, d2, d3});
}

} // namespace fx::op
