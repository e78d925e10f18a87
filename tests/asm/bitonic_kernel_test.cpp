#include "bitonic/bitonic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kernel_test_util.h"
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

} // namespace
