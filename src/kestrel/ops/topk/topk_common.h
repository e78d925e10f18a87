#ifndef KXN_OPS_TOPK_TOPK_COMMON_H
#define KXN_OPS_TOPK_TOPK_COMMON_H

// What the top-k operators share: the file name of their log lines, the status of a refused operand, k as the
// family reads it, and the addressing of flat rows by each tensor's own extents.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "nn_axis.h"

namespace kxn::ops::topk {

inline constexpr const char *kFile = "topk";
inline constexpr int kRefused = 255;

using Ints = ConcreteTensor<Tdefs::Int32>;

// Extent i of t, 1 for an axis its rank lacks.
inline std::uint64_t extent(const Tensor &t, unsigned i) {
    const auto d = t.get_dims();
    return i < d.size() ? d[i] : 1;
}
// The elements t's four extents span; storage_holds(t) when its storage holds them all.
inline std::uint64_t span_of(const Tensor &t) {
    return extent(t, 0) * extent(t, 1) * extent(t, 2) * extent(t, 3);
}
inline bool storage_holds(const Tensor &t) {
    return span_of(t) <= t.total_storage_elements();
}
// The first element of row (b, h, w) of a flat tensor, addressed with its own extents.
inline std::uint64_t row_at(const Tensor &t, std::uint64_t b, std::uint64_t h, std::uint64_t w) {
    return ((b * extent(t, 1) + h) * extent(t, 2) + w) * extent(t, 3);
}

// Element 0 of an Int32 tensor through float, truncated toward zero without an out-of-range cast; false (with
// a log line) when the tensor holds no element.
template <typename KT = Ints> bool k_of(const KT &kt, std::int64_t &k) {
    if (kt.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:k holds no element\n", kFile, __LINE__);
        return false;
    }
    k = kxn::ops::truncate_axis(
        static_cast<float>(static_cast<const std::int32_t *>(const_cast<KT &>(kt).raw_data())[0]));
    return true;
}

template <typename T> const typename T::element_type *data_of(const T &t) {
    return static_cast<const typename T::element_type *>(const_cast<T &>(t).raw_data());
}
template <typename T> typename T::element_type *data_of(T &t) {
    return static_cast<typename T::element_type *>(t.raw_data());
}

// Puts the m best keys (the greatest when Largest, else the least) first, best first; what the rest of the
// array holds afterwards is unspecified. A long array is first cut to the keys whose byte at `shift` (the
// highest byte that varies) is at least as good as that of the m-th best, counted in one pass, so that the
// sort sees little more than m keys.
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

// An fp16 bit pattern as an unsigned number in the order of the values it stands for (-0 just below +0,
// NaNs at both ends), and back.
constexpr std::uint32_t fp16_order(std::uint32_t bits) {
    return (bits & 0x8000u) ? (~bits & 0xFFFFu) : (bits | 0x8000u);
}
constexpr std::uint32_t fp16_from_order(std::uint32_t o) {
    return (o & 0x8000u) ? (o & 0x7FFFu) : (~o & 0xFFFFu);
}

} // namespace kxn::ops::topk

#endif
