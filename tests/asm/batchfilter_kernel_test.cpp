// The batch filter's block kernels against their scalar references word for word on every compiled target,
// over runs that end inside a block row, whole blocks and runs of several blocks, random and extreme taps,
// words and codes; then rows whose results are worked out here by hand from the arithmetic's definition: the
// wrapping 32-bit sum, a left shift of 32 or more, the one saturating Q15 product, the final rounding shift
// without wrap, and the clamps.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "batchfilter/batchfilter.h"
#include "kernel_test_util.h"

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using kxn::batch_filter_lanes;

// One call: `taps` input runs of `units` units (bytes for the widest layout: 128 per unit), the lane tables
// (64 lanes, of which the 8-bit kernel reads 32) and the final shift.
struct BfCall {
    u32 taps = 0, units = 0, shift = 0;
    std::vector<std::vector<u8>> in;
    std::vector<std::int16_t> tap;
    std::vector<std::int32_t> bias, scale;
};

template <typename T, unsigned L>
void bf_run(void (*f)(T *, const T *const *, u32, u32, const batch_filter_lanes *, u32), void *out, const BfCall &c) {
    std::vector<const T *> in;
    std::vector<std::vector<T>> copies;
    for (const auto &b : c.in) {
        copies.emplace_back(b.size() / sizeof(T));
        std::memcpy(copies.back().data(), b.data(), b.size());
    }
    for (const auto &v : copies)
        in.push_back(v.data());
    std::vector<std::int16_t> taps(std::size_t{c.taps} * L);
    for (u32 k = 0; k < c.taps; ++k)
        for (unsigned j = 0; j < L; ++j)
            taps[k * L + j] = c.tap[k * 64 + j];
    const batch_filter_lanes lanes{taps.data(), c.bias.data(), c.scale.data()};
    f(static_cast<T *>(out), in.data(), c.taps, c.units, &lanes, c.shift);
}
void bf_call(void (*f)(u8 *, const u8 *const *, u32, u32, const batch_filter_lanes *, u32), void *out,
             const BfCall &c) {
    bf_run<u8, kxn::kBatchFilterLanesU8>(f, out, c);
}
void bf_call(void (*f)(u16 *, const u16 *const *, u32, u32, const batch_filter_lanes *, u32), void *out,
             const BfCall &c) {
    bf_run<u16, kxn::kBatchFilterLanesU16>(f, out, c);
}
template <auto F> void bf_erased(void *out, const BfCall &c) {
    bf_call(F, out, c);
}

struct Listed {
    kernel_test::ListedForms<BfCall> forms;
    unsigned out_bytes_per_unit; // 32 lanes of bytes, or 64 lanes of halfwords
};
const Listed kKernels[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {{#name, &bf_erased<&::name>, &bf_erased<&kxn::ref::name>},                                                        \
     sizeof(KXN_KERNEL_OUT types) == 1 ? 32u : 2u * kxn::kBatchFilterLanesU16},
#include "batchfilter/batchfilter_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(BatchFilterKernels);

// A scale word: mantissa half m, shift field s.
std::int32_t word(int m, u32 s) {
    return static_cast<std::int32_t>((static_cast<u32>(m) << 16) | (s & 0xFFFFu));
}

BfCall random_call(std::mt19937 &g, u32 taps, u32 units, bool extreme) {
    BfCall c;
    c.taps = taps;
    c.units = units;
    c.shift = g() % 32;
    c.in.assign(taps, std::vector<u8>(std::size_t{units} * 128));
    for (auto &b : c.in)
        for (auto &x : b)
            x = static_cast<u8>(extreme ? ((g() & 1) ? 0xFF : 0x00) : g());
    c.tap.resize(std::size_t{taps} * 64);
    for (auto &t : c.tap)
        t = static_cast<std::int16_t>(extreme ? ((g() & 1) ? 32767 : -32768) : static_cast<int>(g() % 1025) - 512);
    c.bias.resize(64);
    c.scale.resize(64);
    for (unsigned j = 0; j < 64; ++j) {
        c.bias[j] = static_cast<std::int32_t>(extreme ? g() : g() % 200001) - (extreme ? 0 : 100000);
        // Mostly words as the preparation makes them (bit 30 set, small shifts), some of any form.
        const int m = (g() % 4 == 0) ? static_cast<int>(g() & 0xFFFF) : 0x4000 | static_cast<int>(g() & 0x3FFF);
        const u32 s = (g() % 8 == 0) ? g() & 0xFFFF : g() % 12;
        c.scale[j] = word(m, s);
    }
    return c;
}

// Runs inside one block row, a whole block (8 rows), several blocks, with 0 to 5 taps, on every listed kernel.
TEST_P(BatchFilterKernels, EveryListedKernelEqualsItsReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    struct Shape {
        u32 taps, units8;
    };
    const Shape shapes[] = {{1, 1}, {3, 3}, {2, 8}, {3, 64}, {0, 5}, {5, 17}, {4, 128}, {1, 200}};
    for (const Listed &k : kKernels)
        for (const Shape &s : shapes)
            for (const bool extreme : {false, true}) {
                // The 16-bit kernel's units are column pairs: a row holds 2 of them where it holds 8 pixels.
                const u32 units = k.out_bytes_per_unit == 32 ? s.units8 : (s.units8 + 3) / 4;
                const BfCall c = random_call(g, s.taps, units, extreme);
                const std::size_t words = (std::size_t{units} * k.out_bytes_per_unit + 3) / 4 + 16;
                ASSERT_TRUE(kernel_test::forms_agree(k.forms.fast, k.forms.ref, c, words))
                    << k.forms.name << " taps " << s.taps << " units " << units << " extreme " << extreme << " shift "
                    << c.shift;
            }
}

// One unit whose lanes all hold the same case, worked out by hand. The 8-bit code x and the 16-bit code
// x + 32768 give the same x'.
struct Pinned {
    const char *what;
    int x;              // x' of every tap
    std::int16_t tap;   // every tap's value
    u32 taps;           // how many taps
    std::int32_t bias;  // the bias word
    std::int32_t scale; // the scale word
    u32 r;              // final shift
    std::int64_t want;  // the result before the clamp to the output's codes
};

TEST_P(BatchFilterKernels, PinnedArithmetic) {
    const Pinned cases[] = {
        // 100 x 3 + 5 = 305; shift 1: 610; x 0.5 (0x4000): 305; R = 2: (305 + 2) >> 2 = 76.
        {"plain", 100, 3, 1, 5, word(0x4000, 1), 2, 76},
        // 6 x 0.5 = 3, R = 1: (3 + 1) >> 1 = 2 (ties up); 5 x 0.5 = 2 (the floor of 2.5), R = 0 keeps it.
        {"the rounding shift", 6, 1, 1, 0, word(0x4000, 0), 1, 2},
        {"R = 0 keeps the floored product", 5, 1, 1, 0, word(0x4000, 0), 0, 2},
        // 200 x 100 x 0.5 = 10000: the 8-bit kernel clamps it to 255.
        {"above the 8-bit codes", 200, 100, 1, 0, word(0x4000, 0), 0, 10000},
        // x' = -32768 (16-bit code 0) times tap -1, shift 1, x 0.5.
        {"the 16-bit code's flipped top bit", -32768, -1, 1, 0, word(0x4000, 1), 0, 32768},
        // -2^31 + 1000 - 2 x 255 x 32768 is below -2^31 and wraps to 2^31 - 16710680 = 2130772968; x 0.5 =
        // 1065386484; R = 22: 254.008 rounds to 254 (the exact sum would clamp to 0).
        {"the sum wraps in 32 bits", 255, -32768, 2, INT32_MIN + 1000, word(0x4000, 0), 22, 254},
        // A shift field of 32 or more leaves 0 (taken modulo 32 it would leave 1007 x 0.5 or its wrap).
        {"shift 32 leaves 0", 7, 1, 1, 1000, word(0x4000, 32), 0, 0},
        {"shift 0xFFFF leaves 0", 7, 1, 1, 1000, word(0x4000, 0xFFFF), 0, 0},
        // 5 << 30 wraps to 2^30; x 0.5 = 2^29; R = 22: 128.5 rounds to 128 (without the wrap: 255).
        {"the shift wraps", 0, 0, 0, 5, word(0x4000, 30), 22, 128},
        // -2^31 x -2^15 / 2^15 = 2^31 saturates to 2^31 - 1; R = 31: (2^31 - 1 + 2^30) >> 31 = 1, the add not
        // wrapping.
        {"the saturating product, the rounding add not wrapping", 0, 0, 0, INT32_MIN, word(0x8000, 0), 31, 1},
    };
    for (const Listed &k : kKernels) {
        const bool wide = k.out_bytes_per_unit != 32;
        for (const Pinned &p : cases) {
            if (!wide && (p.x < 0 || p.x > 255)) continue; // not an 8-bit code
            BfCall c;
            c.taps = p.taps;
            c.units = 1;
            c.shift = p.r;
            for (u32 t = 0; t < p.taps; ++t) {
                std::vector<u8> b(128);
                for (unsigned e = 0; e < 64; ++e) {
                    if (wide) {
                        const u16 v = static_cast<u16>(p.x + 32768);
                        std::memcpy(&b[2 * e], &v, 2);
                    } else {
                        b[e] = static_cast<u8>(p.x);
                    }
                }
                c.in.push_back(b);
            }
            c.tap.assign(std::size_t{p.taps} * 64, p.tap);
            c.bias.assign(64, p.bias);
            c.scale.assign(64, p.scale);
            const std::int64_t max = wide ? 65535 : 255;
            const std::int64_t want = p.want < 0 ? 0 : p.want > max ? max : p.want;
            for (auto form : {k.forms.fast, k.forms.ref}) {
                std::vector<u32> out(32, 0);
                form(out.data(), c);
                const std::int64_t got = wide ? std::int64_t{reinterpret_cast<const u16 *>(out.data())[5]}
                                              : std::int64_t{reinterpret_cast<const u8 *>(out.data())[5]};
                EXPECT_EQ(got, want) << k.forms.name << ": " << p.what << (form == k.forms.fast ? " (fast)" : " (ref)");
            }
        }
    }
}

} // namespace
