// Per-target bodies of the kept-list sorts; included only by the kernel dispatch, once per target.
// The 32 keys of a lane are 32 / N vectors of N lanes. A compare-exchange stage at distance j pairs each
// vector with another (j >= N) or with its own lanes swapped (j < N), takes the minimum and the maximum of
// each pair, and lets every position keep the one its table says: one min, one max and one blend per
// vector, the vector unit's stage. The compiler does not find the in-register swaps by itself.

#if defined(KXN_ASM_BITONIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_BITONIC_INL_H_
#undef KXN_ASM_BITONIC_INL_H_
#else
#define KXN_ASM_BITONIC_INL_H_
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitonic/bitonic.h"
#include "hwy/highway.h"

#ifndef KXN_ASM_BITONIC_TABLES_
#define KXN_ASM_BITONIC_TABLES_
namespace kxn::bitonic::detail {

constexpr std::uint32_t N = kLanes;

// bitonic_sort_words' direction of the pair holding position i in the sort stage of block size k: the new
// keys end descending, against the ascending kept list.
constexpr bool sort_ascending(std::uint32_t k, std::uint32_t i) {
    if (k == 32) return false;
    if (k == 16) return i >= 16;
    return ((i & k) == 0) == ((i & 16) == 0);
}

struct Stage {
    std::uint32_t j;                       // distance of the pairs
    alignas(128) std::uint32_t lower[N]{}; // all ones where the position keeps the lower key of its pair
};

constexpr Stage make_stage(std::uint32_t k, std::uint32_t j, bool merge) {
    Stage s{j, {}};
    for (std::uint32_t i = 0; i < N; ++i)
        s.lower[i] = ((i & j) == 0) == (merge || sort_ascending(k, i)) ? ~0u : 0u;
    return s;
}

// Stages 1 to 15 sort the new keys; the last five sort the merged bitonic sequence.
constexpr std::array<Stage, 20> kStages = {
    make_stage(2, 1, false),  make_stage(4, 2, false),  make_stage(4, 1, false),   make_stage(8, 4, false),
    make_stage(8, 2, false),  make_stage(8, 1, false),  make_stage(16, 8, false),  make_stage(16, 4, false),
    make_stage(16, 2, false), make_stage(16, 1, false), make_stage(32, 16, false), make_stage(32, 8, false),
    make_stage(32, 4, false), make_stage(32, 2, false), make_stage(32, 1, false),  make_stage(32, 16, true),
    make_stage(32, 8, true),  make_stage(32, 4, true),  make_stage(32, 2, true),   make_stage(32, 1, true)};

// Lane l's partner l ^ j inside a vector, for j = 1, 2, 4, 8, 16.
struct Partners {
    alignas(128) std::int32_t idx[5][N]{};
};
constexpr Partners make_partners() {
    Partners p{};
    for (std::uint32_t t = 0; t < 5; ++t)
        for (std::uint32_t l = 0; l < N; ++l)
            p.idx[t][l] = std::int32_t(l ^ (1u << t));
    return p;
}
constexpr Partners kPartners = make_partners();

constexpr std::uint32_t log2_of(std::uint32_t j) {
    return j == 1 ? 0 : 1 + log2_of(j / 2);
}

} // namespace kxn::bitonic::detail
#endif

HWY_BEFORE_NAMESPACE();
namespace kxn::bitonic::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D, std::size_t V, std::size_t S, bool Largest> HWY_INLINE void stage(D d, hn::Vec<D> (&v)[V]) {
    constexpr std::size_t L = 32 / V;
    constexpr const detail::Stage &st = detail::kStages[S];
    constexpr std::uint32_t j = st.j;
    if constexpr (j >= L) {
        constexpr std::size_t jv = j / L;
        for (std::size_t c = 0; c < V; ++c) {
            if ((c & jv) != 0) continue;
            const auto x = v[c], y = v[c + jv];
            const auto lo = hn::Min(x, y), hi = hn::Max(x, y);
            // The table says where the lower key goes; the mirror kernel keeps the other one everywhere.
            const auto m0 = hn::MaskFromVec(hn::Load(d, st.lower + c * L));
            const auto m1 = hn::MaskFromVec(hn::Load(d, st.lower + (c + jv) * L));
            v[c] = Largest ? hn::IfThenElse(m0, hi, lo) : hn::IfThenElse(m0, lo, hi);
            v[c + jv] = Largest ? hn::IfThenElse(m1, hi, lo) : hn::IfThenElse(m1, lo, hi);
        }
    } else {
        const auto idx = hn::SetTableIndices(d, detail::kPartners.idx[detail::log2_of(j)]);
        for (std::size_t c = 0; c < V; ++c) {
            const auto x = v[c], y = hn::TableLookupLanes(x, idx);
            const auto lo = hn::Min(x, y), hi = hn::Max(x, y);
            const auto m = hn::MaskFromVec(hn::Load(d, st.lower + c * L));
            v[c] = Largest ? hn::IfThenElse(m, hi, lo) : hn::IfThenElse(m, lo, hi);
        }
    }
}

template <bool Largest> HWY_INLINE void lane(std::uint32_t *kept, std::int32_t flags, const VexaVector *fresh) {
    const hn::CappedTag<std::uint32_t, 32> d;
    constexpr std::size_t L = hn::MaxLanes(d);
    static_assert(32 % L == 0);
    constexpr std::size_t V = 32 / L;
    alignas(128) std::uint32_t keys[32];
    std::memcpy(keys, fresh->bytes, sizeof keys); // the keys are the vector's little-endian words
    hn::Vec<decltype(d)> n[V], k[V];
    for (std::size_t c = 0; c < V; ++c)
        n[c] = hn::Load(d, keys + c * L);
    [&]<std::size_t... S>(std::index_sequence<S...>) {
        (stage<decltype(d), V, S, Largest>(d, n), ...);
    }
    (std::make_index_sequence<15>());
    const auto fill = hn::Set(d, Largest ? kFillLargest : kFillSmallest);
    for (std::size_t c = 0; c < V; ++c) {
        const auto old = (flags & 1) ? hn::LoadU(d, kept + c * L) : fill;
        // The new keys run against the kept order: the better of each position's two form a bitonic
        // sequence of the best 32 of the 64.
        k[c] = Largest ? hn::Max(old, n[c]) : hn::Min(old, n[c]);
    }
    [&]<std::size_t... S>(std::index_sequence<S...>) {
        (stage<decltype(d), V, 15 + S, Largest>(d, k), ...);
    }
    (std::make_index_sequence<5>());
    for (std::size_t c = 0; c < V; ++c)
        hn::StoreU(k[c], d, kept + c * L);
}

inline std::uint32_t *line_of(std::uint32_t *p) {
    return reinterpret_cast<std::uint32_t *>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(127));
}

inline void sort_words_body(std::uint32_t *kept_a, std::uint32_t *kept_b, std::int32_t flags, const VexaVector *new_a,
                            const VexaVector *new_b) {
    lane<false>(line_of(kept_b), flags, new_b);
    lane<false>(line_of(kept_a), flags, new_a);
}

inline void sort_words_alt_body(std::uint32_t *kept_a, std::uint32_t *kept_b, std::int32_t flags,
                                const VexaVector *new_a, const VexaVector *new_b) {
    lane<true>(line_of(kept_b), flags, new_b);
    lane<true>(line_of(kept_a), flags, new_a);
}

} // namespace kxn::bitonic::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
