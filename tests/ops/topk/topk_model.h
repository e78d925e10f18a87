#ifndef TESTS_OPS_TOPK_TOPK_MODEL_H
#define TESTS_OPS_TOPK_TOPK_MODEL_H

// The top-k family's contract as the suites model it, written apart from the operators.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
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

// The selection the operators made before they ran their networks, kept as a second model: puts the m best
// keys (the greatest when Largest, else the least) first, best first; what the rest holds afterwards is
// unspecified. A long array is first cut to the keys whose byte at `shift` is at least as good as that of the
// m-th best, counted in one pass, so that the sort sees little more than m keys.
template <bool Largest> void best_first(std::uint32_t *first, std::uint32_t *last, std::size_t m, unsigned shift = 24) {
    std::size_t n = static_cast<std::size_t>(last - first);
    m = std::min(m, n);
    if (m == 0) return;
    using Cmp = std::conditional_t<Largest, std::greater<>, std::less<>>;
    if (n > 4 * m && n > 512) {
        std::uint32_t hist[256] = {};
        for (std::size_t i = 0; i < n; ++i)
            ++hist[(first[i] >> shift) & 255u];
        std::size_t cum = 0;
        unsigned t = Largest ? 256 : 0;
        while (cum < m) {
            t = Largest ? t - 1 : t;
            cum += hist[t];
            if (!Largest && cum < m) ++t;
        }
        std::size_t w = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned b = (first[i] >> shift) & 255u;
            if (Largest ? b >= t : b <= t) first[w++] = first[i];
        }
        n = w;
        last = first + n;
    }
    if (n > m) std::nth_element(first, first + (m - 1), last, Cmp{});
    std::sort(first, first + m, Cmp{});
}

} // namespace topk_fx

#endif
