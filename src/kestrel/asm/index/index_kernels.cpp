// The index kernels' loops, built once per dispatch target (the non-zero scans and the one-hot fill and
// scatter are Highway bodies, in index-inl.h).

#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "index/index.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "index/index_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::index {

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

void hashtable_lookup_rows(unsigned char *out, unsigned char *hits, const std::int32_t *lookups, std::uint64_t n,
                           const std::int32_t *keys, std::uint32_t m, const unsigned char *values,
                           std::size_t row_bytes, std::uint8_t hit_code, std::uint8_t miss_code) {
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int32_t t = lookup_key(lookups[i]);
        std::int64_t lo = 0, hi = std::int64_t{m} - 1, found = -1;
        while (lo <= hi) {
            const std::int64_t mid = (lo + hi) / 2;
            const std::int32_t k = lookup_key(keys[mid]);
            if (k == t) {
                found = mid;
                break;
            }
            if (k < t)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        unsigned char *row = out + i * row_bytes;
        if (found >= 0)
            std::memcpy(row, values + static_cast<std::size_t>(found) * row_bytes, row_bytes);
        else
            std::memset(row, 0, row_bytes);
        hits[i] = found >= 0 ? hit_code : miss_code;
    }
}

void nonzero_decode_general(std::int32_t *out, std::size_t entry_stride, std::size_t coord_stride,
                            const std::uint32_t *lin, std::size_t count, const std::uint32_t *dims,
                            std::uint32_t first) {
    // Counters that follow the ascending indices: each step moves them forward by the difference, carrying
    // digit by digit, so the total work is the number of digits crossed rather than lin / stride.
    std::uint64_t c[4] = {0, 0, 0, 0}, at = 0;
    for (std::size_t e = 0; e < count; ++e) {
        std::uint64_t step = lin[e] - at;
        at = lin[e];
        c[3] += step;
        for (int k = 3; k > 0; --k)
            if (c[k] >= dims[k]) {
                c[k - 1] += c[k] / dims[k];
                c[k] %= dims[k];
            }
        for (std::uint32_t j = first; j < 4; ++j)
            out[e * entry_stride + (j - first) * coord_stride] = static_cast<std::int32_t>(c[j]);
    }
}

void nonzero_decode_fast(std::int32_t *out, std::size_t entry_stride, std::size_t coord_stride,
                         const std::uint32_t *lin, std::size_t count, const std::uint32_t *dims, std::uint32_t first) {
    auto log2 = [](std::uint64_t s) { return s <= 1 ? 0u : 64u - static_cast<unsigned>(__builtin_clzll(s - 1)); };
    const unsigned s2 = log2(dims[3]), s1 = log2(std::uint64_t{dims[2]} * dims[3]),
                   s0 = log2(std::uint64_t{dims[1]} * dims[2] * dims[3]);
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint32_t v = lin[e];
        const std::uint32_t c[4] = {v >> s0, (v >> s1) & (dims[1] - 1), (v >> s2) & (dims[2] - 1), v & (dims[3] - 1)};
        for (std::uint32_t j = first; j < 4; ++j)
            out[e * entry_stride + (j - first) * coord_stride] = static_cast<std::int32_t>(c[j]);
    }
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::index
