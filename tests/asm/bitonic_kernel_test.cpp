#include "bitonic/bitonic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/float16.h"
#include "support/rng.h"

namespace {

using Kernel = void (*)(std::uint32_t *, std::uint32_t *, std::int32_t, const kxn::VexaVector *,
                        const kxn::VexaVector *);

struct Form {
    const char *name;
    Kernel fn;
    bool largest;
};

const Form kForms[] = {{"bitonic_sort_words", bitonic_sort_words, false},
                       {"ref::bitonic_sort_words", kxn::ref::bitonic_sort_words, false},
                       {"bitonic_sort_words_alt", bitonic_sort_words_alt, true},
                       {"ref::bitonic_sort_words_alt", kxn::ref::bitonic_sort_words_alt, true}};

kxn::VexaVector vec(const std::vector<std::uint32_t> &k) {
    kxn::VexaVector v{};
    for (std::uint32_t i = 0; i < 32; ++i)
        kxn::bitonic::set_key(v, i, k[i]);
    return v;
}

// Two kept lists in one buffer, each on its own 128-byte line, with a guard line before, between and after
// that must stay as it was.
struct Lists {
    alignas(128) std::uint32_t words[5 * 32];
    Lists() { std::fill(std::begin(words), std::end(words), 0xA5A5A5A5u); }
    std::uint32_t *a() { return words + 32; }
    std::uint32_t *b() { return words + 96; }
    void expect_guards() const {
        for (int line : {0, 2, 4})
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ(words[line * 32 + i], 0xA5A5A5A5u) << "line " << line << " word " << i;
    }
};

// The best 32 of a multiset, in the kernel's order, by sorting: no network in it.
std::vector<std::uint32_t> best32(std::vector<std::uint32_t> all, bool largest) {
    if (largest)
        std::sort(all.begin(), all.end(), std::greater<>());
    else
        std::sort(all.begin(), all.end());
    all.resize(32);
    return all;
}

std::vector<std::uint32_t> keys(support::Rng &rng, int mode) {
    std::vector<std::uint32_t> k(32);
    for (auto &x : k) {
        switch (mode) {
        case 0: // anything
            x = std::uniform_int_distribution<std::uint32_t>()(rng);
            break;
        case 1: // many ties
            x = std::uniform_int_distribution<std::uint32_t>(0, 5)(rng) * 0x40000000u;
            break;
        default: // near the fill values
            x = std::uniform_int_distribution<int>(0, 1)(rng) ? 0xFFFFFFFFu - (rng() % 3) : rng() % 3;
        }
    }
    return k;
}

KERNEL_TARGET_SUITE(BitonicSortWords);

TEST_P(BitonicSortWords, EveryCallKeepsTheBest32OfEachLaneInOrder) {
    support::Rng rng(7);
    for (const Form &f : kForms)
        for (int mode = 0; mode < 3; ++mode)
            for (int run = 0; run < 40; ++run) {
                SCOPED_TRACE(testing::Message() << f.name << " mode " << mode << " run " << run);
                Lists l;
                const std::uint32_t fill = f.largest ? 0u : 0xFFFFFFFFu;
                std::vector<std::uint32_t> want_a(32, fill), want_b(32, fill);
                const int calls = 1 + run % 6;
                for (int c = 0; c < calls; ++c) {
                    const auto ka = keys(rng, mode), kb = keys(rng, mode);
                    const kxn::VexaVector va = vec(ka), vb = vec(kb);
                    // Bit 0 decides; the other bits are ignored (a first call with 2 or 6 still resets).
                    const std::int32_t flags = c == 0 ? (run % 3) * 2 : (1 | (run % 2) * 4);
                    f.fn(l.a(), l.b(), flags, &va, &vb);
                    std::vector<std::uint32_t> all_a = want_a, all_b = want_b;
                    all_a.insert(all_a.end(), ka.begin(), ka.end());
                    all_b.insert(all_b.end(), kb.begin(), kb.end());
                    want_a = best32(all_a, f.largest);
                    want_b = best32(all_b, f.largest);
                    ASSERT_EQ(std::vector<std::uint32_t>(l.a(), l.a() + 32), want_a) << "call " << c;
                    ASSERT_EQ(std::vector<std::uint32_t>(l.b(), l.b() + 32), want_b) << "call " << c;
                    l.expect_guards();
                }
            }
}

TEST_P(BitonicSortWords, PinnedCases) {
    for (const Form &f : kForms) {
        SCOPED_TRACE(f.name);
        const std::uint32_t fill = f.largest ? 0u : 0xFFFFFFFFu;
        std::vector<std::uint32_t> seven(32, 7), fills(32, fill), ramp(32);
        for (std::uint32_t i = 0; i < 32; ++i)
            ramp[i] = 1000 + 3 * i;
        const kxn::VexaVector v7 = vec(seven), vf = vec(fills), vr = vec(ramp);
        {
            // Equal keys on a fresh list: 32 copies, whatever the list held before.
            Lists l;
            f.fn(l.a(), l.b(), 0, &v7, &vf);
            EXPECT_EQ(std::vector<std::uint32_t>(l.a(), l.a() + 32), seven);
            EXPECT_EQ(std::vector<std::uint32_t>(l.b(), l.b() + 32), fills);
        }
        {
            // The same 16 best keys twice are kept twice; lane b, fed only fill values, never sees lane a's.
            Lists l;
            f.fn(l.a(), l.b(), 0, &vr, &vf);
            f.fn(l.a(), l.b(), 1, &vr, &vf);
            std::vector<std::uint32_t> twice;
            for (std::uint32_t i = 0; i < 32; ++i)
                twice.push_back(ramp[(f.largest ? 31 - i / 2 : i / 2)]);
            EXPECT_EQ(std::vector<std::uint32_t>(l.a(), l.a() + 32), twice);
            EXPECT_EQ(std::vector<std::uint32_t>(l.b(), l.b() + 32), fills);
        }
        {
            // The list address's low seven bits are ignored: the list at the line's start is the one used.
            Lists l;
            f.fn(l.a() + 5, l.b() + 31, 0, &vr, &v7);
            f.fn(l.a() + 1, l.b() + 2, 1, &v7, &vr);
            std::vector<std::uint32_t> all = ramp;
            all.insert(all.end(), seven.begin(), seven.end());
            EXPECT_EQ(std::vector<std::uint32_t>(l.a(), l.a() + 32), best32(all, f.largest));
            EXPECT_EQ(std::vector<std::uint32_t>(l.b(), l.b() + 32), best32(all, f.largest));
            l.expect_guards();
        }
    }
}

// --- The kept-list merge of the 16-bit top-k cascade. ---

using Merge = void (*)(std::uint32_t *, std::uint32_t *);
struct MergeForm {
    const char *name;
    Merge fast, ref;
    bool largest, fp16;
};
const MergeForm kMerges[] = {
    {"bitonic_merge_keep32_u16", bitonic_merge_keep32_u16, kxn::ref::bitonic_merge_keep32_u16, true, false},
    {"bitonic_merge_keep32_u16_smallest", bitonic_merge_keep32_u16_smallest,
     kxn::ref::bitonic_merge_keep32_u16_smallest, false, false},
    {"bitonic_merge_keep32_f16", bitonic_merge_keep32_f16, kxn::ref::bitonic_merge_keep32_f16, true, true},
    {"bitonic_merge_keep32_f16_smallest", bitonic_merge_keep32_f16_smallest,
     kxn::ref::bitonic_merge_keep32_f16_smallest, false, true}};

// fp16 keys by their meaning: the high half's value, then the low half as a signed number. Only keys without
// NaN and with zeros of one sign are compared this way.
bool f16_key_above(std::uint32_t a, std::uint32_t b) {
    const float va = float(Float16::from_bits(std::uint16_t(a >> 16))),
                vb = float(Float16::from_bits(std::uint16_t(b >> 16)));
    if (va != vb) return va > vb;
    return std::int16_t(a & 0xFFFF) > std::int16_t(b & 0xFFFF);
}

// Keys of one of several kinds: any word; few values (ties in the high half); fp16 values that are finite and
// not -0, in the kinds the model compares.
std::uint32_t merge_key(std::mt19937 &g, bool fp16, int kind) {
    const std::uint32_t low = g() & 0xFFFF;
    if (kind == 0 && !fp16) return g();
    if (kind == 0 || kind == 2) { // any fp16 pattern except NaN and -0 (kind 2 keeps the infinities)
        for (;;) {
            const std::uint32_t hi = g() & 0xFFFF;
            if ((hi & 0x7C00) == 0x7C00 && (hi & 0x3FF) != 0) continue;
            if (hi == 0x8000) continue;
            return hi << 16 | low;
        }
    }
    const std::uint32_t vals[] = {0x3C00, 0xBC00, 0x0000, 0x7C00, 0xFC00, 0x0001};
    return (fp16 ? vals[g() % 6] : (g() % 4) * 0x4000u) << 16 | (g() % 8);
}

// The best 32 of the union go to the kept list, the other 32 to the new keys, both in the form's order; the
// fast form equals the reference bit for bit on every input, NaNs and zeros of both signs included.
TEST_P(BitonicSortWords, MergeKeep32SplitsTheBest32FromTheRest) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const MergeForm &f : kMerges)
        for (int kind = 0; kind < 3; ++kind)
            for (int run = 0; run < 30; ++run) {
                SCOPED_TRACE(testing::Message() << f.name << " kind " << kind << " run " << run);
                const auto above = [&](std::uint32_t a, std::uint32_t b) {
                    const bool gt = f.fp16 ? f16_key_above(a, b) : a > b;
                    const bool lt = f.fp16 ? f16_key_above(b, a) : a < b;
                    return f.largest ? gt : lt;
                };
                std::vector<std::uint32_t> kept(32), fresh(32);
                for (auto &k : kept)
                    k = merge_key(rng, f.fp16, kind);
                for (auto &k : fresh)
                    k = merge_key(rng, f.fp16, kind);
                std::sort(kept.begin(), kept.end(), above); // the kept list is in the form's order
                std::vector<std::uint32_t> all = kept;
                all.insert(all.end(), fresh.begin(), fresh.end());
                std::stable_sort(all.begin(), all.end(), above);
                alignas(128) std::uint32_t k1[32], n1[32], k2[32], n2[32];
                std::copy(kept.begin(), kept.end(), k1);
                std::copy(fresh.begin(), fresh.end(), n1);
                std::copy(k1, k1 + 32, k2);
                std::copy(n1, n1 + 32, n2);
                f.fast(n1, k1);
                f.ref(n2, k2);
                EXPECT_EQ(std::vector<std::uint32_t>(k1, k1 + 32),
                          std::vector<std::uint32_t>(all.begin(), all.begin() + 32));
                EXPECT_EQ(std::vector<std::uint32_t>(n1, n1 + 32),
                          std::vector<std::uint32_t>(all.begin() + 32, all.end()));
                EXPECT_TRUE(std::equal(k1, k1 + 32, k2) && std::equal(n1, n1 + 32, n2)) << "fast against ref";
            }
    // Any patterns, NaN and both zeros among them: the two forms agree.
    for (const MergeForm &f : kMerges)
        for (int run = 0; run < 50; ++run) {
            alignas(128) std::uint32_t k1[32], n1[32], k2[32], n2[32];
            for (int i = 0; i < 32; ++i) {
                const std::uint32_t specials[] = {0x7E000000u, 0xFE000000u, 0x80000000u, 0x00000000u, 0x7C010000u};
                k1[i] = rng() % 4 == 0 ? specials[rng() % 5] | (rng() & 0xFFFF) : rng();
                n1[i] = rng() % 4 == 0 ? specials[rng() % 5] | (rng() & 0xFFFF) : rng();
            }
            // Bring the kept list into the form's order as the reference ranks it: merge it into a fill list.
            alignas(128) std::uint32_t fill[32];
            std::fill(fill, fill + 32, f.largest ? (f.fp16 ? 0xFC000000u : 0u) : (f.fp16 ? 0x7C000000u : ~0u));
            f.ref(k1, fill);
            std::copy(fill, fill + 32, k1);
            std::copy(k1, k1 + 32, k2);
            std::copy(n1, n1 + 32, n2);
            f.fast(n1, k1);
            f.ref(n2, k2);
            ASSERT_TRUE(std::equal(k1, k1 + 32, k2) && std::equal(n1, n1 + 32, n2)) << f.name << " run " << run;
        }
}

// --- The passes of the fp16 pairs ranking. ---

// Pairs (value, index) and their order by meaning: the value, then the unsigned index.
struct Pairs {
    std::vector<std::uint16_t> v, i;
    explicit Pairs(std::size_t n, std::uint16_t fill = 0x5A5A) : v(n, fill), i(n, fill) {}
};
bool pair_below(std::uint16_t va, std::uint16_t ia, std::uint16_t vb, std::uint16_t ib) {
    const float a = float(Float16::from_bits(va)), b = float(Float16::from_bits(vb));
    return a != b ? a < b : ia < ib;
}
// Values with frequent ties, finite and never -0 (specials = true: any pattern, NaN and -0 included).
Pairs random_pairs(std::mt19937 &g, std::size_t n, bool specials) {
    Pairs p(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (specials) {
            p.v[k] = std::uint16_t(g());
        } else {
            p.v[k] = Float16(float(int(g() % 41) - 20) * 0.5f + (g() % 2 ? 0.0f : 0.25f)).bits;
            if (p.v[k] == 0x8000) p.v[k] = 0;
        }
        p.i[k] = std::uint16_t(g() % 3 == 0 ? g() % 8 : g());
    }
    return p;
}

using Pass = void (*)(const std::uint16_t *, const std::uint16_t *, std::uint16_t *, std::uint16_t *, std::uint32_t,
                      std::uint32_t);
// Each pass, fast and reference, into destinations with a guard of 64 pairs after the n that may be written.
void expect_pass_agrees(const char *name, const Pairs &src, std::uint32_t n, std::uint32_t extra,
                        const std::function<void(const Pairs &, Pairs &)> &fast,
                        const std::function<void(const Pairs &, Pairs &)> &ref) {
    Pairs a(n + 64), b(n + 64);
    fast(src, a);
    ref(src, b);
    EXPECT_EQ(a.v, b.v) << name << " n " << n << " " << extra;
    EXPECT_EQ(a.i, b.i) << name << " n " << n << " " << extra;
    for (std::uint32_t k = n; k < n + 64; ++k)
        ASSERT_TRUE(a.v[k] == 0x5A5A && a.i[k] == 0x5A5A) << name << " wrote pair " << k;
}

TEST_P(BitonicSortWords, PairsPassesMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const bool specials : {false, true})
        for (const std::uint32_t n : {64u, 128u, 256u, 768u, 1024u}) {
            const Pairs src = random_pairs(rng, n, specials);
            const auto plain = [&](auto fn) {
                return [fn, n](const Pairs &s, Pairs &d) { fn(s.v.data(), s.i.data(), d.v.data(), d.i.data(), n); };
            };
            expect_pass_agrees("sort64", src, n, 0, plain(bitonic_sort64_f16), plain(kxn::ref::bitonic_sort64_f16));
            expect_pass_agrees("within64", src, n, 0, plain(bitonic_merge_within64),
                               plain(kxn::ref::bitonic_merge_within64));
            for (std::uint32_t s = 128; s <= n; s *= 2) {
                const auto with = [&](Pass fn, std::uint32_t c) {
                    return [fn, s, c](const Pairs &x, Pairs &d) {
                        fn(x.v.data(), x.i.data(), d.v.data(), d.i.data(), s, c);
                    };
                };
                expect_pass_agrees("across", src, n, s, with(bitonic_merge_across, n),
                                   with(kxn::ref::bitonic_merge_across, n));
                // The reduction writes half of what it reads.
                expect_pass_agrees("reduce", src, n / 2, s, with(bitonic_reduce_2k_to_k, n / s * s),
                                   with(kxn::ref::bitonic_reduce_2k_to_k, n / s * s));
            }
        }
}

// The passes chained as the fp16 top-k chains them give the K best pairs of n in ascending order: sorted runs
// of 64, merged into runs of K, reduced pairwise (an odd run carried) until one run is left.
TEST_P(BitonicSortWords, PairsPassesChainedKeepTheBestK) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t n, K;
    };
    for (const Case c : {Case{64, 64}, Case{256, 64}, Case{768, 256}, Case{1280, 128}, Case{512, 512}, Case{192, 64}}) {
        const Pairs in = random_pairs(rng, c.n, false);
        Pairs out(c.n), scratch(c.n);
        bitonic_sort64_f16(in.v.data(), in.i.data(), out.v.data(), out.i.data(), c.n);
        for (std::uint32_t s = 128; s <= c.K; s *= 2) {
            bitonic_merge_across(out.v.data(), out.i.data(), scratch.v.data(), scratch.i.data(), s, c.n);
            bitonic_merge_within64(scratch.v.data(), scratch.i.data(), out.v.data(), out.i.data(), c.n);
        }
        for (std::uint32_t g = c.n / c.K; g > 1;) {
            bitonic_reduce_2k_to_k(out.v.data(), out.i.data(), scratch.v.data(), scratch.i.data(), 2 * c.K,
                                   (g & ~1u) * c.K);
            if (g % 2)
                for (std::uint32_t k = 0; k < c.K; ++k)
                    scratch.v[g / 2 * c.K + k] = out.v[(g - 1) * c.K + k],
                                            scratch.i[g / 2 * c.K + k] = out.i[(g - 1) * c.K + k];
            g = g / 2 + g % 2;
            bitonic_merge_within64(scratch.v.data(), scratch.i.data(), out.v.data(), out.i.data(), g * c.K);
        }
        std::vector<std::uint32_t> order(c.n);
        for (std::uint32_t k = 0; k < c.n; ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return pair_below(in.v[a], in.i[a], in.v[b], in.i[b]); });
        for (std::uint32_t k = 0; k < c.K; ++k) {
            const std::uint32_t want = order[c.n - c.K + k];
            ASSERT_TRUE(out.v[k] == in.v[want] && out.i[k] == in.i[want])
                << "n " << c.n << " K " << c.K << " entry " << k << ": " << out.v[k] << "/" << out.i[k] << " where "
                << in.v[want] << "/" << in.i[want];
        }
    }
}

// --- Tiles of three byte planes. ---

// A tile's keys as (value, tile, position) numbers, in the 768-byte layout (value, position, tile planes).
std::vector<std::uint32_t> tile_keys(const std::uint8_t *t) {
    std::vector<std::uint32_t> k(256);
    for (int i = 0; i < 256; ++i)
        k[i] = std::uint32_t(t[i]) << 16 | std::uint32_t(t[512 + i]) << 8 | t[256 + i];
    return k;
}
// Random planes: any bytes, or few values so that the value and tile planes tie often.
void random_tile(std::mt19937 &g, std::uint8_t *t, bool ties) {
    for (int i = 0; i < 768; ++i)
        t[i] = std::uint8_t(ties ? g() % 3 * 127 : g());
}

// The sort puts the 256 keys in descending order and the merge keeps the best 256 of two sorted tiles, in
// order; both equal the reference bit for bit (planes included, not only the keys they make).
TEST_P(BitonicSortWords, PlaneTilesSortAndMergeByValueTileThenPosition) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const bool ties : {false, true})
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(testing::Message() << "ties " << ties << " run " << run);
            alignas(128) std::uint8_t a[768], b[768], fresh[768], fresh_ref[768];
            random_tile(rng, a, ties);
            std::copy(a, a + 768, b);
            std::vector<std::uint32_t> want = tile_keys(a);
            std::sort(want.begin(), want.end(), std::greater<>());
            // The two halves of each plane are separate vectors: pass them apart, as the planes' owners do.
            topk_sort_planes3(a, a + 128, a + 256, a + 384, a + 512, a + 640, 8);
            kxn::ref::topk_sort_planes3(b, b + 128, b + 256, b + 384, b + 512, b + 640, 8);
            ASSERT_EQ(tile_keys(a), want);
            ASSERT_TRUE(std::equal(a, a + 768, b)) << "fast against ref after the sort";
            random_tile(rng, fresh, ties);
            kxn::ref::topk_sort_planes3(fresh, fresh + 128, fresh + 256, fresh + 384, fresh + 512, fresh + 640, 8);
            std::copy(fresh, fresh + 768, fresh_ref);
            std::vector<std::uint32_t> both = tile_keys(a), f = tile_keys(fresh);
            both.insert(both.end(), f.begin(), f.end());
            std::sort(both.begin(), both.end(), std::greater<>());
            both.resize(256);
            topk_merge_planes3(a, fresh);
            kxn::ref::topk_merge_planes3(b, fresh_ref);
            ASSERT_EQ(tile_keys(a), both);
            ASSERT_TRUE(std::equal(a, a + 768, b)) << "fast against ref after the merge";
            ASSERT_TRUE(std::equal(fresh, fresh + 768, fresh_ref)) << "the merge changed the fresh tile";
        }
}

} // namespace
