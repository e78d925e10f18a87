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

// A sorting network over P positions: block sizes 2 to P, distances k / 2 down to 1, the pair (i, i + j) of block
// size k in the network's direction when (i AND k) = 0 and against it otherwise; the last log2(P) stages (block
// size P) merge a bitonic sequence. The mask is all ones where the position keeps the key that comes first in
// the network's direction (the lower of the pair in the ascending 64-pair sort, the greater in the descending
// 256-key tile sort).
template <typename T, std::uint32_t P> struct NetStage {
    std::uint32_t j;
    alignas(128) T first[P]{};
};
template <typename T, std::uint32_t P> constexpr auto make_network() {
    constexpr std::uint32_t levels = log2_of(P);
    std::array<NetStage<T, P>, levels *(levels + 1) / 2> a{};
    std::size_t n = 0;
    for (std::uint32_t k = 2; k <= P; k *= 2)
        for (std::uint32_t j = k / 2; j >= 1; j /= 2, ++n) {
            a[n].j = j;
            for (std::uint32_t i = 0; i < P; ++i)
                a[n].first[i] = ((i & j) == 0) == ((i & k) == 0) ? T(~T(0)) : T(0);
        }
    return a;
}
inline constexpr auto kStages64 = make_network<std::uint32_t, 64>();  // 21 stages, ascending
inline constexpr auto kStages256 = make_network<std::uint8_t, 256>(); // 36 stages, descending

// Byte lane l's partner l ^ j inside a 16-byte vector, for j = 1, 2, 4, 8.
struct BytePartners {
    alignas(16) std::uint8_t idx[4][16]{};
};
constexpr BytePartners make_byte_partners() {
    BytePartners p{};
    for (std::uint32_t t = 0; t < 4; ++t)
        for (std::uint32_t l = 0; l < 16; ++l)
            p.idx[t][l] = std::uint8_t(l ^ (1u << t));
    return p;
}
inline constexpr BytePartners kBytePartners = make_byte_partners();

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

// The fp16 keys in a total order as unsigned words: a negative value's bits reversed, a positive value above
// every negative one, the low half's sign flipped so that it ranks as a signed number; and back.
template <class D> HWY_INLINE hn::Vec<D> to_rank(D d, hn::Vec<D> key) {
    const hn::RebindToSigned<D> di;
    const auto neg = hn::BitCast(d, hn::BroadcastSignBit(hn::BitCast(di, key)));
    return hn::Xor(key, hn::Xor(hn::Set(d, 0x80008000u), hn::And(neg, hn::Set(d, 0x7FFF0000u))));
}
template <class D> HWY_INLINE hn::Vec<D> from_rank(D d, hn::Vec<D> rank) {
    const hn::RebindToSigned<D> di;
    const auto neg = hn::Not(hn::BitCast(d, hn::BroadcastSignBit(hn::BitCast(di, rank))));
    return hn::Xor(rank, hn::Xor(hn::Set(d, 0x80008000u), hn::And(neg, hn::Set(d, 0x7FFF0000u))));
}

// The new keys sorted against the kept order, the better of each position's two kept (a bitonic sequence of
// the best 32), the worse the rejects (the other 32, bitonic too), both then sorted into the kept order.
template <bool Largest, bool Fp16> HWY_INLINE void merge_keep32(std::uint32_t *new_keys, std::uint32_t *kept) {
    const hn::CappedTag<std::uint32_t, 32> d;
    constexpr std::size_t L = hn::MaxLanes(d);
    static_assert(32 % L == 0);
    constexpr std::size_t V = 32 / L;
    hn::Vec<decltype(d)> n[V], k[V], r[V];
    const auto in = [&](const std::uint32_t *p) {
        const auto v = hn::LoadU(d, p);
        if constexpr (Fp16)
            return to_rank(d, v);
        else
            return v;
    };
    const auto out = [&](hn::Vec<decltype(d)> v, std::uint32_t *p) {
        if constexpr (Fp16) v = from_rank(d, v);
        hn::StoreU(v, d, p);
    };
    for (std::size_t c = 0; c < V; ++c)
        n[c] = in(new_keys + c * L);
    [&]<std::size_t... S>(std::index_sequence<S...>) {
        (stage<decltype(d), V, S, Largest>(d, n), ...);
    }
    (std::make_index_sequence<15>());
    for (std::size_t c = 0; c < V; ++c) {
        const auto old = in(kept + c * L);
        k[c] = Largest ? hn::Max(old, n[c]) : hn::Min(old, n[c]);
        r[c] = Largest ? hn::Min(old, n[c]) : hn::Max(old, n[c]);
    }
    [&]<std::size_t... S>(std::index_sequence<S...>) {
        (stage<decltype(d), V, 15 + S, Largest>(d, k), ...);
        (stage<decltype(d), V, 15 + S, Largest>(d, r), ...);
    }
    (std::make_index_sequence<5>());
    for (std::size_t c = 0; c < V; ++c) {
        out(k[c], kept + c * L);
        out(r[c], new_keys + c * L);
    }
}

inline void merge_keep32_u16_body(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32<true, false>(new_keys, kept);
}
inline void merge_keep32_u16_smallest_body(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32<false, false>(new_keys, kept);
}
inline void merge_keep32_f16_body(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32<true, true>(new_keys, kept);
}
inline void merge_keep32_f16_smallest_body(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32<false, true>(new_keys, kept);
}

// (value, index) pairs as rank keys in 32-bit lanes, the value's total order above the index.
using PairTag = hn::CappedTag<std::uint32_t, 64>;
HWY_INLINE hn::Vec<PairTag> load_pairs(const std::uint16_t *v, const std::uint16_t *i) {
    const PairTag d;
    const hn::Rebind<std::uint16_t, PairTag> dh;
    const auto key = hn::Or(hn::ShiftLeft<16>(hn::PromoteTo(d, hn::LoadU(dh, v))), hn::PromoteTo(d, hn::LoadU(dh, i)));
    // to_rank with the low half left as it is: the index ranks unsigned.
    return hn::Xor(to_rank(d, key), hn::Set(d, 0x8000u));
}
HWY_INLINE void store_pairs(hn::Vec<PairTag> rank, std::uint16_t *v, std::uint16_t *i) {
    const PairTag d;
    const hn::RebindToSigned<PairTag> di;
    const hn::Rebind<std::uint16_t, PairTag> dh;
    const auto key = from_rank(d, hn::Xor(rank, hn::Set(d, 0x8000u)));
    hn::StoreU(hn::DemoteTo(dh, hn::BitCast(di, hn::ShiftRight<16>(key))), dh, v);
    hn::StoreU(hn::DemoteTo(dh, hn::BitCast(di, hn::And(key, hn::Set(d, 0xFFFFu)))), dh, i);
}

// One stage of the 64-pair network on 64 / L vectors of rank keys.
template <std::size_t S, std::size_t V> HWY_INLINE void stage64(hn::Vec<PairTag> (&v)[V]) {
    const PairTag d;
    constexpr std::size_t L = 64 / V;
    constexpr const auto &st = detail::kStages64[S];
    constexpr std::uint32_t j = st.j;
    if constexpr (j >= L) {
        constexpr std::size_t jv = j / L;
        for (std::size_t c = 0; c < V; ++c) {
            if ((c & jv) != 0) continue;
            const auto lo = hn::Min(v[c], v[c + jv]), hi = hn::Max(v[c], v[c + jv]);
            const auto m0 = hn::MaskFromVec(hn::Load(d, st.first + c * L));
            const auto m1 = hn::MaskFromVec(hn::Load(d, st.first + (c + jv) * L));
            v[c] = hn::IfThenElse(m0, lo, hi);
            v[c + jv] = hn::IfThenElse(m1, lo, hi);
        }
    } else {
        const auto idx = hn::SetTableIndices(d, detail::kPartners.idx[detail::log2_of(j)]);
        for (std::size_t c = 0; c < V; ++c) {
            const auto y = hn::TableLookupLanes(v[c], idx);
            const auto m = hn::MaskFromVec(hn::Load(d, st.first + c * L));
            v[c] = hn::IfThenElse(m, hn::Min(v[c], y), hn::Max(v[c], y));
        }
    }
}

template <std::size_t First, std::size_t Count>
HWY_INLINE void network64(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                          std::uint16_t *dst_i, std::uint32_t n) {
    constexpr std::size_t L = hn::MaxLanes(PairTag());
    static_assert(64 % L == 0 && L <= 32);
    constexpr std::size_t V = 64 / L;
    for (std::uint32_t g = 0; g + 64 <= n; g += 64) {
        hn::Vec<PairTag> v[V];
        for (std::size_t c = 0; c < V; ++c)
            v[c] = load_pairs(src_v + g + c * L, src_i + g + c * L);
        [&]<std::size_t... S>(std::index_sequence<S...>) {
            (stage64<First + S>(v), ...);
        }
        (std::make_index_sequence<Count>());
        for (std::size_t c = 0; c < V; ++c)
            store_pairs(v[c], dst_v + g + c * L, dst_i + g + c * L);
    }
}

inline void sort64_f16_body(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                            std::uint16_t *dst_i, std::uint32_t n) {
    network64<0, 21>(src_v, src_i, dst_v, dst_i, n);
}
inline void merge_within64_body(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                                std::uint16_t *dst_i, std::uint32_t n) {
    network64<15, 6>(src_v, src_i, dst_v, dst_i, n);
}

// Distances `first` down to 64 inside each block of `block` pairs of dst, whole vectors against whole
// vectors, the lower pair to the lower position.
inline void across_stages(std::uint16_t *v, std::uint16_t *i, std::uint32_t block, std::uint32_t first,
                          std::uint32_t n) {
    const std::size_t L = hn::Lanes(PairTag());
    for (std::uint32_t j = first; j >= 64; j /= 2)
        for (std::uint32_t b = 0; b + block <= n; b += block)
            for (std::uint32_t p = 0; p < block; p += 2 * j)
                for (std::uint32_t q = b + p; q < b + p + j; q += std::uint32_t(L)) {
                    const auto x = load_pairs(v + q, i + q), y = load_pairs(v + q + j, i + q + j);
                    store_pairs(hn::Min(x, y), v + q, i + q);
                    store_pairs(hn::Max(x, y), v + q + j, i + q + j);
                }
}

inline void merge_across_body(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                              std::uint16_t *dst_i, std::uint32_t s, std::uint32_t n) {
    const PairTag d;
    const std::size_t L = hn::Lanes(d);
    const std::uint32_t half = s / 2;
    for (std::uint32_t b = 0; b + s <= n; b += s)
        for (std::uint32_t i = 0; i < half; i += std::uint32_t(L)) {
            const std::uint32_t mirror = b + half + (half - i - std::uint32_t(L));
            const auto x = load_pairs(src_v + b + i, src_i + b + i);
            const auto y = hn::Reverse(d, load_pairs(src_v + mirror, src_i + mirror));
            store_pairs(hn::Min(x, y), dst_v + b + i, dst_i + b + i);
            store_pairs(hn::Max(x, y), dst_v + b + half + i, dst_i + b + half + i);
        }
    across_stages(dst_v, dst_i, s, s / 4, n);
}

inline void reduce_2k_to_k_body(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                                std::uint16_t *dst_i, std::uint32_t two_k, std::uint32_t count) {
    const PairTag d;
    const std::size_t L = hn::Lanes(d);
    const std::uint32_t K = two_k / 2;
    std::uint32_t blocks = 0;
    for (std::uint32_t b = 0; b + two_k <= count; b += two_k, ++blocks)
        for (std::uint32_t i = 0; i < K; i += std::uint32_t(L)) {
            const std::uint32_t mirror = b + K + (K - i - std::uint32_t(L)), at = blocks * K + i;
            const auto x = load_pairs(src_v + b + i, src_i + b + i);
            const auto y = hn::Reverse(d, load_pairs(src_v + mirror, src_i + mirror));
            store_pairs(hn::Max(x, y), dst_v + at, dst_i + at);
        }
    across_stages(dst_v, dst_i, K, K / 2, blocks * K);
}

// A tile of three byte planes in 16-byte vectors (the vector unit's byte shuffles stay inside 16 bytes).
using ByteTag = hn::CappedTag<std::uint8_t, 16>;
constexpr std::size_t kByteVecs = 256 / hn::MaxLanes(ByteTag());
struct Tile3 {
    hn::Vec<ByteTag> v[kByteVecs], p[kByteVecs], t[kByteVecs];
};

// Lexicographic greater-than of (value, tile, position).
HWY_INLINE hn::Mask<ByteTag> greater3(hn::Vec<ByteTag> xv, hn::Vec<ByteTag> xt, hn::Vec<ByteTag> xp,
                                      hn::Vec<ByteTag> yv, hn::Vec<ByteTag> yt, hn::Vec<ByteTag> yp) {
    const ByteTag d;
    const auto gt = [&](hn::Vec<ByteTag> a, hn::Vec<ByteTag> b) { return hn::VecFromMask(d, hn::Gt(a, b)); };
    const auto eq = [&](hn::Vec<ByteTag> a, hn::Vec<ByteTag> b) { return hn::VecFromMask(d, hn::Eq(a, b)); };
    const auto below = hn::Or(gt(xt, yt), hn::And(eq(xt, yt), gt(xp, yp)));
    return hn::MaskFromVec(hn::Or(gt(xv, yv), hn::And(eq(xv, yv), below)));
}

template <std::size_t S> HWY_INLINE void stage3(Tile3 &k) {
    const ByteTag d;
    constexpr std::size_t L = hn::MaxLanes(ByteTag());
    constexpr const auto &st = detail::kStages256[S];
    constexpr std::uint32_t j = st.j;
    if constexpr (j >= L) {
        constexpr std::size_t jv = j / L;
        for (std::size_t c = 0; c < kByteVecs; ++c) {
            if ((c & jv) != 0) continue;
            const std::size_t e = c + jv;
            const auto g = hn::VecFromMask(d, greater3(k.v[c], k.t[c], k.p[c], k.v[e], k.t[e], k.p[e]));
            // Position c takes the other key where "c keeps the greater" and "c's key is the greater" differ.
            const auto take = hn::MaskFromVec(hn::Xor(g, hn::Load(d, st.first + c * L)));
            for (hn::Vec<ByteTag> *plane : {k.v, k.p, k.t}) {
                const auto x = plane[c], y = plane[e];
                plane[c] = hn::IfThenElse(take, y, x);
                plane[e] = hn::IfThenElse(take, x, y);
            }
        }
    } else {
        const auto idx = hn::Load(d, detail::kBytePartners.idx[detail::log2_of(j)]);
        for (std::size_t c = 0; c < kByteVecs; ++c) {
            const auto yv = hn::TableLookupBytes(k.v[c], idx), yt = hn::TableLookupBytes(k.t[c], idx),
                       yp = hn::TableLookupBytes(k.p[c], idx);
            const auto g = hn::VecFromMask(d, greater3(k.v[c], k.t[c], k.p[c], yv, yt, yp));
            const auto take = hn::MaskFromVec(hn::Xor(g, hn::Load(d, st.first + c * L)));
            k.v[c] = hn::IfThenElse(take, yv, k.v[c]);
            k.t[c] = hn::IfThenElse(take, yt, k.t[c]);
            k.p[c] = hn::IfThenElse(take, yp, k.p[c]);
        }
    }
}

template <std::size_t First, std::size_t Count> HWY_INLINE void stages3(Tile3 &k) {
    [&]<std::size_t... S>(std::index_sequence<S...>) {
        (stage3<First + S>(k), ...);
    }
    (std::make_index_sequence<Count>());
}

// Plane vector c of a tile held as two 128-byte halves.
HWY_INLINE std::uint8_t *half_at(std::uint8_t *first, std::uint8_t *second, std::size_t at) {
    return at < 128 ? first + at : second + (at - 128);
}

inline void sort_planes3_body(std::uint8_t *value0, std::uint8_t *value1, std::uint8_t *position0,
                              std::uint8_t *position1, std::uint8_t *tile0, std::uint8_t *tile1,
                              std::int32_t /*levels*/) {
    const ByteTag d;
    constexpr std::size_t L = hn::MaxLanes(ByteTag());
    Tile3 k;
    for (std::size_t c = 0; c < kByteVecs; ++c) {
        k.v[c] = hn::LoadU(d, half_at(value0, value1, c * L));
        k.p[c] = hn::LoadU(d, half_at(position0, position1, c * L));
        k.t[c] = hn::LoadU(d, half_at(tile0, tile1, c * L));
    }
    stages3<0, 36>(k);
    for (std::size_t c = 0; c < kByteVecs; ++c) {
        hn::StoreU(k.v[c], d, half_at(value0, value1, c * L));
        hn::StoreU(k.p[c], d, half_at(position0, position1, c * L));
        hn::StoreU(k.t[c], d, half_at(tile0, tile1, c * L));
    }
}

// Running key i against fresh key 255 - i, the greater kept: a bitonic tile of the best 256, then merged.
inline void merge_planes3_body(std::uint8_t *running, const std::uint8_t *fresh) {
    const ByteTag d;
    constexpr std::size_t L = hn::MaxLanes(ByteTag());
    alignas(16) std::uint8_t order[16] = {};
    for (std::size_t l = 0; l < L; ++l)
        order[l] = std::uint8_t(L - 1 - l);
    const auto rev = hn::Load(d, order);
    const auto reversed = [&](const std::uint8_t *p) { return hn::TableLookupBytes(hn::LoadU(d, p), rev); };
    Tile3 k;
    for (std::size_t c = 0; c < kByteVecs; ++c) {
        const std::size_t m = (kByteVecs - 1 - c) * L;
        const auto xv = hn::LoadU(d, running + c * L), xp = hn::LoadU(d, running + 256 + c * L),
                   xt = hn::LoadU(d, running + 512 + c * L);
        const auto yv = reversed(fresh + m), yp = reversed(fresh + 256 + m), yt = reversed(fresh + 512 + m);
        const auto g = greater3(xv, xt, xp, yv, yt, yp);
        k.v[c] = hn::IfThenElse(g, xv, yv);
        k.p[c] = hn::IfThenElse(g, xp, yp);
        k.t[c] = hn::IfThenElse(g, xt, yt);
    }
    stages3<28, 8>(k);
    for (std::size_t c = 0; c < kByteVecs; ++c) {
        hn::StoreU(k.v[c], d, running + c * L);
        hn::StoreU(k.p[c], d, running + 256 + c * L);
        hn::StoreU(k.t[c], d, running + 512 + c * L);
    }
}

} // namespace kxn::bitonic::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
