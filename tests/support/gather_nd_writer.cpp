/*
 * Turns index sets, offsets and records given as nested vectors into flat, row-major tensor
 * operands. The three index builders share one path: the depth K comes from the first set, the
 * sets are checked against the grid and flattened in order, and the result is stored as Int32,
 * narrowed to bytes, or transposed. Mismatched input throws std::invalid_argument before a tensor
 * is built.
 */
#include "support/gather_nd_writer.h"

#include <stdexcept>

namespace fx::op {

namespace {

std::vector<std::int32_t> flattened(std::size_t sets, std::size_t k, const IndexTuples &tuples) {
    if (tuples.size() != sets) throw std::invalid_argument("index set count does not match the grid");
    std::vector<std::int32_t> v;
    for (const auto &t : tuples) {
        if (t.size() != k) throw std::invalid_argument("index sets of different depths");
        v.insert(v.end(), t.begin(), t.end());
    }
    return v;
}

// No sets gives depth 1, so an empty grid still has a last dimension of 1; otherwise the first set
// decides and flattened() rejects sets that differ from it.
std::uint32_t depth_of(const IndexTuples &sets) {
    return sets.empty() ? 1 : static_cast<std::uint32_t>(sets[0].size());
}

} // namespace

fx::TensorArg nd_scalar(std::int32_t v) {
    return fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}

fx::TensorArg nd_indices(std::uint32_t bi, std::uint32_t hi, std::uint32_t wi, const IndexTuples &sets) {
    const std::uint32_t k = depth_of(sets);
    return fx::TensorArg("fi", {bi, hi, wi, k}).data<std::int32_t>(flattened(std::size_t{bi} * hi * wi, k, sets));
}

fx::TensorArg nd_index_codes(std::uint32_t bi, std::uint32_t hi, std::uint32_t wi, const IndexTuples &sets, float scale,
                             std::int32_t offset) {
    const std::uint32_t k = depth_of(sets);
    std::vector<std::uint8_t> codes;
    for (const std::int32_t c : flattened(std::size_t{bi} * hi * wi, k, sets)) {
        // Checked before the narrowing cast, which would turn 256 into 0.
        if (c < 0 || c > 255) throw std::invalid_argument("an index code outside 0..255");
        codes.push_back(static_cast<std::uint8_t>(c));
    }
    return fx::TensorArg("fB", {bi, hi, wi, k}).quant(scale, offset).data<std::uint8_t>(codes);
}

fx::TensorArg nd_indices_transposed(std::uint32_t bi, std::uint32_t hi, std::uint32_t n, const IndexTuples &sets) {
    const std::uint32_t k = depth_of(sets);
    const std::vector<std::int32_t> flat = flattened(std::size_t{bi} * hi * n, k, sets);
    std::vector<std::int32_t> v(flat.size());
    for (std::size_t bh = 0; bh < std::size_t{bi} * hi; ++bh)
        for (std::size_t s = 0; s < n; ++s)
            for (std::size_t c = 0; c < k; ++c)
                v[(bh * k + c) * n + s] = flat[(bh * n + s) * k + c];
    return fx::TensorArg("fi", {bi, hi, k, n}).data<std::int32_t>(v);
}

fx::TensorArg nd_offsets(const std::vector<std::int32_t> &offsets) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(offsets.size())}).data<std::int32_t>(offsets);
}

fx::TensorArg nd_position_records(std::uint32_t bi, std::uint32_t hi, std::uint32_t wi,
                                  const std::vector<std::array<std::int32_t, 3>> &records) {
    if (records.size() != std::size_t{bi} * hi * wi) throw std::invalid_argument("record count");
    std::vector<std::int32_t> v;
    // The trailing zero makes each record four words, matching the last dimension of 4.
    for (const auto &r : records)
        v.insert(v.end(), {r[0], r[1], r[2], 0});
    return fx::TensorArg("fi", {bi, hi, wi, 4}).data<std::int32_t>(v);
}

} // namespace fx::op
