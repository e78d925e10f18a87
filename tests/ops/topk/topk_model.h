#ifndef TESTS_OPS_TOPK_TOPK_MODEL_H
#define TESTS_OPS_TOPK_TOPK_MODEL_H

// The top-k family's contract as the suites model it, written apart from the operators.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace topk_fx {

// The contract: per row, the first k of the (value, index) order (largest: descending; smallest: value
// ascending, index descending); past the row's depth the empty entry (value `fill`, index 0) first.
template <typename V>
inline void model(const std::vector<V> &data, std::size_t D, std::size_t k, bool largest, V fill,
                  std::vector<V> &values, std::vector<std::int32_t> &indices) {
    for (std::size_t r = 0; r * D < data.size() || (D == 0 && r == 0); ++r) {
        std::vector<std::size_t> order(D);
        for (std::size_t d = 0; d < D; ++d)
            order[d] = d;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const V va = data[r * D + a], vb = data[r * D + b];
            if (va != vb) return largest ? va > vb : va < vb;
            return a > b;
        });
        const std::size_t kept = std::min(k, D);
        for (std::size_t j = 0; j < k - kept; ++j) {
            values.push_back(fill);
            indices.push_back(0);
        }
        for (std::size_t j = 0; j < kept; ++j) {
            values.push_back(data[r * D + order[j]]);
            indices.push_back(static_cast<std::int32_t>(order[j]));
        }
        if (D == 0) break;
    }
}

} // namespace topk_fx

#endif
