// The kept-list sorts pair by pair: each stage visits the pairs (i, i + j) with (i AND j) = 0 in order and
// swaps a pair that is out of its direction, exactly as the network's table states the directions.

#include <cstdint>

#include "bitonic/bitonic.h"

namespace kxn::ref {

namespace {

using bitonic::kLanes;

// bitonic_sort_words' direction of the pair (i, i + j) in the sort stage of block size k.
bool ascending_pair(std::uint32_t k, std::uint32_t i) {
    const bool top = (i & 16) != 0;
    switch (k) {
    case 2:
        return ((i & 2) != 0) == top;
    case 4:
        return ((i & 4) != 0) == top;
    case 8:
        return ((i & 8) != 0) == top;
    case 16:
        return i >= 16;
    default:
        return false;
    }
}

void exchange(std::uint32_t *a, std::uint32_t i, std::uint32_t j, bool ascending) {
    const bool out_of_order = ascending ? a[i] > a[i + j] : a[i] < a[i + j];
    if (out_of_order) {
        const std::uint32_t t = a[i];
        a[i] = a[i + j];
        a[i + j] = t;
    }
}

void lane(std::uint32_t *kept_vector, std::int32_t flags, const VexaVector *fresh, bool largest) {
    auto *kept =
        reinterpret_cast<std::uint32_t *>(reinterpret_cast<std::uintptr_t>(kept_vector) & ~std::uintptr_t(127));
    if ((flags & 1) == 0)
        for (std::uint32_t i = 0; i < kLanes; ++i)
            kept[i] = largest ? bitonic::kFillLargest : bitonic::kFillSmallest;
    std::uint32_t s[kLanes];
    for (std::uint32_t i = 0; i < kLanes; ++i)
        s[i] = bitonic::key(*fresh, i);
    for (std::uint32_t k = 2; k <= 32; k *= 2)
        for (std::uint32_t j = k / 2; j >= 1; j /= 2)
            for (std::uint32_t i = 0; i < kLanes; ++i)
                if ((i & j) == 0) exchange(s, i, j, ascending_pair(k, i) != largest);
    std::uint32_t m[kLanes];
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        const bool take_kept = largest ? kept[i] >= s[i] : kept[i] <= s[i];
        m[i] = take_kept ? kept[i] : s[i];
    }
    for (std::uint32_t j = 16; j >= 1; j /= 2)
        for (std::uint32_t i = 0; i < kLanes; ++i)
            if ((i & j) == 0) exchange(m, i, j, !largest);
    for (std::uint32_t i = 0; i < kLanes; ++i)
        kept[i] = m[i];
}

} // namespace

void bitonic_sort_words(std::uint32_t *kept_a, std::uint32_t *kept_b, std::int32_t flags, const VexaVector *new_a,
                        const VexaVector *new_b) {
    lane(kept_b, flags, new_b, false);
    lane(kept_a, flags, new_a, false);
}

void bitonic_sort_words_alt(std::uint32_t *kept_a, std::uint32_t *kept_b, std::int32_t flags, const VexaVector *new_a,
                            const VexaVector *new_b) {
    lane(kept_b, flags, new_b, true);
    lane(kept_a, flags, new_a, true);
}

} // namespace kxn::ref
