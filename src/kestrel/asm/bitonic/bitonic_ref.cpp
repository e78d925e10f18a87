// The kept-list sorts pair by pair: each stage visits the pairs (i, i + j) with (i AND j) = 0 in order and
// swaps a pair that is out of its direction, exactly as the network's table states the directions.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "bitonic/bitonic.h"

namespace kxn::ref {

namespace {

using bitonic::kLanes;

// bitonic_sort_words' direction of the pair (i, i + j) in the sort stage of block size k.
bool ascending_pair(std::uint32_t k, std::uint32_t i) {
    // Positions 16 to 31 mirror the directions of 0 to 15, so the two halves run opposite ways
    // after each stage up to block size 16. For k = 8, positions 0-7 ascend and 8-15 descend,
    // while 16-23 descend and 24-31 ascend; each 16 is then bitonic, which the next stage needs.
    const bool top = (i & 16) != 0;
    switch (k) {
    case 2:
        return ((i & 2) != 0) == top;
    case 4:
        return ((i & 4) != 0) == top;
    case 8:
        return ((i & 8) != 0) == top;
    case 16:
        // The lower 16 end descending and the upper 16 ascending, one bitonic run for the last
        // stage.
        return i >= 16;
    default:
        // Block size 32 has a single direction, so the whole vector ends descending, or ascending
        // where the caller inverts the answer.
        return false;
    }
}

// The partner sits at distance j, at i + j; the second index is not a position. Equal keys stay
// put.
void exchange(std::uint32_t *a, std::uint32_t i, std::uint32_t j, bool ascending) {
    const bool out_of_order = ascending ? a[i] > a[i + j] : a[i] < a[i + j];
    if (out_of_order) {
        const std::uint32_t t = a[i];
        a[i] = a[i + j];
        a[i + j] = t;
    }
}

void lane(std::uint32_t *kept_vector, std::int32_t flags, const VexaVector *fresh, bool largest) {
    // Rounds the address down to its 128-byte vector: a pointer ending in 0x94 works on the vector
    // ending in 0x80.
    auto *kept =
        reinterpret_cast<std::uint32_t *>(reinterpret_cast<std::uintptr_t>(kept_vector) & ~std::uintptr_t(127));
    // The fill values lose to, or tie with, every key and are equal to each other, so they also
    // count as a list already in order.
    if ((flags & 1) == 0)
        for (std::uint32_t i = 0; i < kLanes; ++i)
            kept[i] = largest ? bitonic::kFillLargest : bitonic::kFillSmallest;
    std::uint32_t s[kLanes];
    for (std::uint32_t i = 0; i < kLanes; ++i)
        s[i] = bitonic::key(*fresh, i);
    // Full bitonic sort of the new keys. Comparing with largest inverts each direction, so the new
    // keys always end in the order opposite to the kept list: descending for the smallest,
    // ascending for the largest.
    for (std::uint32_t k = 2; k <= 32; k *= 2)
        for (std::uint32_t j = k / 2; j >= 1; j /= 2)
            for (std::uint32_t i = 0; i < kLanes; ++i)
                if ((i & j) == 0) exchange(s, i, j, ascending_pair(k, i) != largest);
    // Because the lists run in opposite orders, taking the better key at each position yields the
    // 32 best of all 64, as a bitonic run. If kept were not in order, a key that belongs in the
    // result could be lost here.
    std::uint32_t m[kLanes];
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        const bool take_kept = largest ? kept[i] >= s[i] : kept[i] <= s[i];
        m[i] = take_kept ? kept[i] : s[i];
    }
    // The survivors are only bitonic, so distances 16 down to 1 put them back into the kept order
    // that the next call relies on.
    for (std::uint32_t j = 16; j >= 1; j /= 2)
        for (std::uint32_t i = 0; i < kLanes; ++i)
            if ((i & j) == 0) exchange(m, i, j, !largest);
    for (std::uint32_t i = 0; i < kLanes; ++i)
        kept[i] = m[i];
}

// An fp16 key's rank as an unsigned word: the value's total order (a negative value's magnitude reversed below
// every positive one), then the low half as a signed number.
std::uint32_t value_order(std::uint32_t bits) {
    // 1.0 (0x3C00) maps to 0xBC00 and -1.0 (0xBC00) to 0x43FF. Negative zero maps to 0x7FFF,
    // directly below positive zero at 0x8000, so the two zeros are distinct ranks.
    return (bits & 0x8000u) ? (0xFFFFu - bits) : (bits + 0x8000u);
}
std::uint32_t value_of_order(std::uint32_t o) {
    // Exact inverse of value_order: 0x43FF has its top bit clear and gives back 0xBC00. No bit
    // pattern is lost, including NaN payloads.
    return (o & 0x8000u) ? (o - 0x8000u) : (0xFFFFu - o);
}
std::uint32_t f16_rank(std::uint32_t key) {
    const std::uint32_t low = key & 0xFFFFu;
    // Moving the low half by 0x8000 makes unsigned comparison follow its signed order: 0xFFFF (-1)
    // becomes 0x7FFF and 0 becomes 0x8000. Key 0x3C000005 thus ranks as 0xBC008005.
    return value_order(key >> 16) << 16 | (low >= 0x8000u ? low - 0x8000u : low + 0x8000u);
}
std::uint32_t f16_key(std::uint32_t rank) {
    const std::uint32_t low = rank & 0xFFFFu;
    // The low-half shift undoes itself, so only the value half needs a separate inverse.
    return value_of_order(rank >> 16) << 16 | (low >= 0x8000u ? low - 0x8000u : low + 0x8000u);
}

// Works like lane, but the loser at each position is kept too. Needs kept in its final order on
// entry; new_keys may come in any order. Fp16 keys are turned into ranks first, so one unsigned
// comparison serves both element kinds.
void merge_keep32(std::uint32_t *new_keys, std::uint32_t *kept, bool largest, bool fp16) {
    std::uint32_t s[kLanes], k[kLanes];
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        s[i] = fp16 ? f16_rank(new_keys[i]) : new_keys[i];
        k[i] = fp16 ? f16_rank(kept[i]) : kept[i];
    }
    // Leaves the new keys in the order opposite to kept, as the position-wise split below
    // requires.
    for (std::uint32_t b = 2; b <= 32; b *= 2)
        for (std::uint32_t j = b / 2; j >= 1; j /= 2)
            for (std::uint32_t i = 0; i < kLanes; ++i)
                if ((i & j) == 0) exchange(s, i, j, ascending_pair(b, i) != largest);
    std::uint32_t m[kLanes], r[kLanes];
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        // On a tie the kept key stays; equal ranks come from identical keys, so the result is the
        // same either way.
        const bool new_better = largest ? s[i] > k[i] : s[i] < k[i];
        m[i] = new_better ? s[i] : k[i];
        r[i] = new_better ? k[i] : s[i];
    }
    // Both the winners and the losers are bitonic after the split, so the same five distances
    // order each of them.
    for (std::uint32_t j = 16; j >= 1; j /= 2)
        for (std::uint32_t i = 0; i < kLanes; ++i)
            if ((i & j) == 0) {
                exchange(m, i, j, !largest);
                exchange(r, i, j, !largest);
            }
    // The rejects replace the input keys, in kept's order, and none of them is better than a key
    // left in kept.
    for (std::uint32_t i = 0; i < kLanes; ++i) {
        kept[i] = fp16 ? f16_key(m[i]) : m[i];
        new_keys[i] = fp16 ? f16_key(r[i]) : r[i];
    }
}

// A pair's rank: the value's total order above the unsigned index.
std::uint32_t pair_rank(const std::uint16_t *v, const std::uint16_t *i, std::uint32_t at) {
    // Equal values are ordered by index, the smaller index ranking lower. The index is compared
    // unsigned here, whereas f16_rank treats its low half as signed.
    return value_order(v[at]) << 16 | i[at];
}
void put_pair(std::uint16_t *v, std::uint16_t *i, std::uint32_t at, std::uint32_t rank) {
    v[at] = static_cast<std::uint16_t>(value_of_order(rank >> 16));
    i[at] = static_cast<std::uint16_t>(rank & 0xFFFFu);
}
// Ascending compare-exchange of positions a < b held in dst.
void ascend(std::uint16_t *v, std::uint16_t *i, std::uint32_t a, std::uint32_t b) {
    // The lower rank ends at a and the higher at b, wherever the two positions lie; a caller that
    // passes the higher position as a therefore gets a descending pair.
    const std::uint32_t x = pair_rank(v, i, a), y = pair_rank(v, i, b);
    if (x > y) {
        put_pair(v, i, a, y);
        put_pair(v, i, b, x);
    }
}
void copy_pairs(const std::uint16_t *sv, const std::uint16_t *si, std::uint16_t *dv, std::uint16_t *di,
                std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k)
        dv[k] = sv[k], di[k] = si[k];
}
// Distances `first` down to `last` inside each block of `block` pairs.
void stages(std::uint16_t *v, std::uint16_t *i, std::uint32_t block, std::uint32_t first, std::uint32_t last,
            std::uint32_t n) {
    // When first is below last no stage runs, which callers rely on for their smallest blocks.
    // Pairs past the last whole block are left as they are.
    for (std::uint32_t j = first; j >= last && j >= 1; j /= 2)
        for (std::uint32_t b = 0; b + block <= n; b += block)
            for (std::uint32_t p = 0; p < block; ++p)
                if ((p & j) == 0) ascend(v, i, b + p, b + p + j);
}

// A three-plane key as one number: value, then tile, then position.
std::uint32_t key3(const std::uint8_t *v, const std::uint8_t *p, const std::uint8_t *t, std::uint32_t at) {
    // The parameters come in plane order, value, position, tile, but the tile number outweighs the
    // position in the key.
    return std::uint32_t(v[at]) << 16 | std::uint32_t(t[at]) << 8 | p[at];
}
// Descending compare-exchange of keys a < b of a tile in the 768-byte layout.
void descend3(std::uint8_t *tile, std::uint32_t a, std::uint32_t b) {
    if (key3(tile, tile + 256, tile + 512, a) < key3(tile, tile + 256, tile + 512, b))
        for (unsigned plane = 0; plane < 3; ++plane)
            std::swap(tile[plane * 256 + a], tile[plane * 256 + b]);
}
// Needs a bitonic run of 256 keys and leaves it descending.
void merge_stages3(std::uint8_t *tile) {
    for (std::uint32_t j = 128; j >= 1; j /= 2)
        for (std::uint32_t i = 0; i < 256; ++i)
            if ((i & j) == 0) descend3(tile, i, i + j);
}

} // namespace

void topk_sort_planes3(std::uint8_t *value0, std::uint8_t *value1, std::uint8_t *position0, std::uint8_t *position1,
                       std::uint8_t *tile0, std::uint8_t *tile1, std::int32_t /*levels*/) {
    // Both 128-byte halves of each plane are joined into the 768-byte layout: values at 0,
    // positions at 256, tile numbers at 512.
    std::uint8_t tile[768];
    for (std::uint32_t i = 0; i < 128; ++i) {
        tile[i] = value0[i], tile[128 + i] = value1[i];
        tile[256 + i] = position0[i], tile[384 + i] = position1[i];
        tile[512 + i] = tile0[i], tile[640 + i] = tile1[i];
    }
    // Neighbouring blocks of size k are sorted in opposite directions so that each pair of them is
    // bitonic for the next k. At k = 256 the test on i & k is zero for every i, so the whole tile
    // ends descending.
    for (std::uint32_t k = 2; k <= 256; k *= 2)
        for (std::uint32_t j = k / 2; j >= 1; j /= 2)
            for (std::uint32_t i = 0; i < 256; ++i)
                if ((i & j) == 0) {
                    if ((i & k) == 0)
                        descend3(tile, i, i + j);
                    else
                        descend3(tile, i + j, i); // an ascending pair: the greater to the higher position
                }
    // The 128 greatest keys go to the first half of each plane, the rest to the second.
    for (std::uint32_t i = 0; i < 128; ++i) {
        value0[i] = tile[i], value1[i] = tile[128 + i];
        position0[i] = tile[256 + i], position1[i] = tile[384 + i];
        tile0[i] = tile[512 + i], tile1[i] = tile[640 + i];
    }
}

// Both tiles must be descending on entry. Reading fresh backwards sets the two lists against each
// other, so the greater key at each position gives the 256 greatest of 512. The losers are dropped
// and fresh is not changed.
void topk_merge_planes3(std::uint8_t *running, const std::uint8_t *fresh) {
    for (std::uint32_t i = 0; i < 256; ++i)
        if (key3(fresh, fresh + 256, fresh + 512, 255 - i) > key3(running, running + 256, running + 512, i))
            for (unsigned plane = 0; plane < 3; ++plane)
                running[plane * 256 + i] = fresh[plane * 256 + 255 - i];
    merge_stages3(running);
}

void bitonic_merge_keep32_u16(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32(new_keys, kept, true, false);
}
void bitonic_merge_keep32_u16_smallest(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32(new_keys, kept, false, false);
}
void bitonic_merge_keep32_f16(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32(new_keys, kept, true, true);
}
void bitonic_merge_keep32_f16_smallest(std::uint32_t *new_keys, std::uint32_t *kept) {
    merge_keep32(new_keys, kept, false, true);
}

void bitonic_sort64_f16(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                        std::uint16_t *dst_i, std::uint32_t n) {
    // Only whole groups of 64 are handled: with n = 150, pairs 128 to 149 are neither copied nor
    // sorted.
    n -= n % 64;
    copy_pairs(src_v, src_i, dst_v, dst_i, n);
    for (std::uint32_t k = 2; k <= 64; k *= 2)
        for (std::uint32_t j = k / 2; j >= 1; j /= 2)
            for (std::uint32_t p = 0; p < n; ++p)
                if ((p & j) == 0) {
                    // Taking p modulo 64 gives every group the same directions. Testing p itself
                    // at k = 64 would leave every second group descending.
                    if ((p % 64 & k) == 0) // every group of 64 ends ascending
                        ascend(dst_v, dst_i, p, p + j);
                    else
                        ascend(dst_v, dst_i, p + j, p); // a descending pair: the lower to the higher position
                }
}

// Each group of 64 must already be bitonic, as bitonic_merge_across and bitonic_reduce_2k_to_k
// leave it; this pass finishes the ascending order.
void bitonic_merge_within64(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                            std::uint16_t *dst_i, std::uint32_t n) {
    n -= n % 64;
    copy_pairs(src_v, src_i, dst_v, dst_i, n);
    stages(dst_v, dst_i, 64, 32, 1, n);
}

// Merges two ascending halves of each block of s. Source and destination must be separate: the
// write to b + half comes before the last step of the loop reads that position.
void bitonic_merge_across(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                          std::uint16_t *dst_i, std::uint32_t s, std::uint32_t n) {
    const std::uint32_t half = s / 2;
    for (std::uint32_t b = 0; b + s <= n; b += s)
        for (std::uint32_t i = 0; i < half; ++i) {
            // Pairing from both ends sends the lower half of the ranks to the front and the upper
            // half to the back, each as a bitonic run.
            const std::uint32_t x = pair_rank(src_v, src_i, b + i), y = pair_rank(src_v, src_i, b + s - 1 - i);
            put_pair(dst_v, dst_i, b + i, std::min(x, y));
            put_pair(dst_v, dst_i, b + half + i, std::max(x, y));
        }
    // Each half is bitonic, so its first distance is s / 4. For s = 256 only distance 64 runs; for
    // s = 128 none does, and bitonic_merge_within64 completes the order.
    stages(dst_v, dst_i, s, s / 4, 64, n);
}

// Keeps the K greatest pairs of each block of 2K whose halves are ascending, and packs the
// results: with two_k = 256, the block at 256 is written to 128. A trailing partial block is
// dropped.
void bitonic_reduce_2k_to_k(const std::uint16_t *src_v, const std::uint16_t *src_i, std::uint16_t *dst_v,
                            std::uint16_t *dst_i, std::uint32_t two_k, std::uint32_t count) {
    const std::uint32_t K = two_k / 2;
    std::uint32_t blocks = 0;
    for (std::uint32_t b = 0; b + two_k <= count; b += two_k, ++blocks)
        for (std::uint32_t i = 0; i < K; ++i)
            put_pair(dst_v, dst_i, blocks * K + i,
                     std::max(pair_rank(src_v, src_i, b + i), pair_rank(src_v, src_i, b + two_k - 1 - i)));
    // Stops at distance 64, leaving bitonic groups of 64 to be finished by bitonic_merge_within64.
    stages(dst_v, dst_i, K, K / 2, 64, blocks * K);
}

void bitonic_sort_words(std::uint32_t *kept_a, std::uint32_t *kept_b, std::int32_t flags, const VexaVector *new_a,
                        const VexaVector *new_b) {
    // Lane b runs first; the order shows only if the arguments share memory.
    lane(kept_b, flags, new_b, false);
    lane(kept_a, flags, new_a, false);
}

void bitonic_sort_words_alt(std::uint32_t *kept_a, std::uint32_t *kept_b, std::int32_t flags, const VexaVector *new_a,
                            const VexaVector *new_b) {
    lane(kept_b, flags, new_b, true);
    lane(kept_a, flags, new_a, true);
}

} // namespace kxn::ref
