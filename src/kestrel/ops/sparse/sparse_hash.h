#ifndef KXN_OPS_SPARSE_SPARSE_HASH_H
#define KXN_OPS_SPARSE_SPARSE_HASH_H

// The point-cloud chain's shared vocabulary: coordinate keys, the open-addressing site tables with their
// bounded lookup, and the two-hash Bloom filter. A site is known by its table slot all along the chain, so
// every operator that reads a table must find a key exactly where the builders put it.

#include <bit>
#include <cstdint>

namespace kxn::sparse {

constexpr std::int32_t kNoPoint = -1; // an empty slot, an absent neighbour, a missing coordinate

// The binary length of n: bits(0) = 0, bits(1) = 1, bits(8) = 4.
constexpr unsigned bits(std::uint32_t n) {
    return 32u - unsigned(std::countl_zero(n));
}
constexpr std::uint32_t mask(unsigned b) {
    return b >= 32 ? 0xFFFFFFFFu : (std::uint32_t(1) << b) - 1;
}
constexpr std::uint32_t shl(std::uint32_t v, unsigned s) {
    return s >= 32 ? 0 : v << s;
}
constexpr std::uint32_t shr(std::uint32_t v, unsigned s) {
    return s >= 32 ? 0 : v >> s;
}

// Keys of a grid of extents (Z, Y, X): z above y above x, each field as wide as its extent's length.
struct KeyCodec {
    unsigned bz = 0, by = 0, bx = 0;
    KeyCodec(std::uint32_t Z, std::uint32_t Y, std::uint32_t X) : bz(bits(Z)), by(bits(Y)), bx(bits(X)) {}
    std::int32_t key(std::int64_t z, std::int64_t y, std::int64_t x) const {
        const std::uint32_t k = shl(std::uint32_t(z) & mask(bz), by + bx) | shl(std::uint32_t(y) & mask(by), bx) |
                                (std::uint32_t(x) & mask(bx));
        return std::int32_t(k);
    }
    void unpack(std::int32_t key, std::int32_t &z, std::int32_t &y, std::int32_t &x) const {
        const std::uint32_t k = std::uint32_t(key);
        x = std::int32_t(k & mask(bx));
        y = std::int32_t(shr(k, bx) & mask(by));
        z = std::int32_t(shr(k, bx + by) & mask(bz));
    }
};

constexpr std::uint32_t kGolden = 0x9E3779B1u;

// A table of S slots (a power of two): Fibonacci hashing for the home slot, an odd step from it, so that
// the probe sequence visits every slot within S steps.
struct Probe {
    std::uint32_t slot, step, wrap;
    Probe(std::int32_t key, std::uint32_t S) : wrap(S - 1) {
        const unsigned log2s = unsigned(std::countr_zero(S));
        slot = shr(std::uint32_t(key) * kGolden, 32 - log2s);
        step = slot | 1u;
    }
    void next() { slot = (slot + step) & wrap; }
};

constexpr bool power_of_two(std::uint64_t s) {
    return s != 0 && (s & (s - 1)) == 0;
}

// The slot holding key, or -1: at most max_probe + 2 slots are compared, and never more than S, after
// which every slot has been seen once.
inline std::int32_t find(const std::int32_t *table, std::uint32_t S, std::int32_t key, std::int64_t max_probe) {
    Probe p(key, S);
    if (table[p.slot] == key) return std::int32_t(p.slot);
    for (std::uint64_t j = 1; j < S; ++j) {
        if (table[p.slot] == kNoPoint || std::int64_t(j) - 1 > max_probe) return kNoPoint;
        p.next();
        if (table[p.slot] == key) return std::int32_t(p.slot);
    }
    return kNoPoint;
}

// The Bloom filter over a tensor of E words: bit 0 of word 0 says it holds a key; 16 E bits from word E/2
// on are the filter, two bits per key.
class Bloom {
public:
    // False for a word count the filter cannot be laid over (none, or more bits than a hash addresses).
    static bool fits(std::uint64_t E) { return E >= 1 && 16 * E <= (std::uint64_t(1) << 32); }
    Bloom(std::int32_t *words, std::uint64_t E)
        : w_(reinterpret_cast<std::uint32_t *>(words)), half_(E / 2),
          shift_(32 - unsigned(std::bit_width(16 * E) - 1)) {}
    void add(std::int32_t key) {
        w_[0] |= 1u;
        set(h1(key));
        set(h2(key));
    }
    bool non_empty() const { return (w_[0] & 1u) != 0; }
    bool may_hold(std::int32_t key) const { return test(h1(key)) && test(h2(key)); }

private:
    std::uint32_t h1(std::int32_t k) const { return shr(std::uint32_t(k) * kGolden, shift_); }
    std::uint32_t h2(std::int32_t k) const {
        const std::uint32_t m = std::rotl(std::uint32_t(k) * 0xCC9E2D51u, 15);
        return shr(m * 0x1B873593u, shift_);
    }
    void set(std::uint32_t bit) { w_[half_ + bit / 32] |= std::uint32_t(1) << (bit % 32); }
    bool test(std::uint32_t bit) const { return (w_[half_ + bit / 32] >> (bit % 32)) & 1u; }
    std::uint32_t *w_;
    std::uint64_t half_;
    unsigned shift_;
};

} // namespace kxn::sparse

#endif
