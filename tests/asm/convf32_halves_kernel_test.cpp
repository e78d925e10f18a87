// The fp16 convolution's staging kernels against their scalar references on every target: every half code
// widened from either half of a word, and sums of every kind narrowed into either half, runs of every length
// around a vector, nothing read or written past a run.

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "teml/convf32.h"

namespace {

using kernel_test::forms_agree;
using kernel_test::seeded_rng;

struct WidenCall {
    const std::uint16_t *src;
    std::size_t n;
};
template <void (*F)(float *, const std::uint16_t *, std::size_t)> void widen(void *out, const WidenCall &c) {
    F(static_cast<float *>(out), c.src, c.n);
}

struct NarrowCall {
    const std::vector<std::uint32_t> *words;
    const float *src;
    const std::uint8_t *relu;
    std::size_t n;
    bool high;
};
template <void (*F)(std::uint32_t *, const float *, const std::uint8_t *, std::size_t, bool)>
void narrow(void *out, const NarrowCall &c) {
    auto *w = static_cast<std::uint32_t *>(out);
    std::copy(c.words->begin(), c.words->begin() + static_cast<std::ptrdiff_t>(c.n), w);
    F(w, c.src, c.relu, c.n, c.high);
}

const std::size_t kLengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 64};

KERNEL_TARGET_SUITE(ConvF32Halves);

// Every code, as the even and as the odd halfword of a run whose other halves hold other codes, in runs that
// end exactly at the storage's end (a read past the run would leave the allocation under the sanitizers).
TEST_P(ConvF32Halves, EveryCodeWidensAsTheReference) {
    std::mt19937 g = seeded_rng();
    for (const std::size_t n : kLengths)
        for (std::uint32_t first = 0; first < 65536; first += static_cast<std::uint32_t>(n)) {
            for (const unsigned parity : {0u, 1u}) {
                // src[2k] is code first + k; the run's storage ends at its last element.
                std::vector<std::uint16_t> storage(2 * n - 1 + parity);
                for (auto &h : storage)
                    h = static_cast<std::uint16_t>(g());
                const std::uint16_t *src = storage.data() + parity;
                for (std::size_t k = 0; k < n; ++k)
                    storage[parity + 2 * k] = static_cast<std::uint16_t>((first + k) & 0xFFFFu);
                const WidenCall c{src, n};
                ASSERT_TRUE(forms_agree(&widen<&kxn::conv_f32_widen_every_other_half>,
                                        &widen<&kxn::ref::conv_f32_widen_every_other_half>, c, n + 8))
                    << "codes from 0x" << std::hex << first << std::dec << ", " << n << " of them, parity " << parity;
            }
            if (n < 16 && first > 4096) first += 65536 / 8; // the short runs sample the codes
        }
}

// Sums of every kind, clamped or not, into either half: NaNs of both signs and kinds, zeros, infinities, the
// edges of the half range and of its normal numbers (where the engine truncates), float subnormals, and
// ordinary values; a vector holding one such value beside ordinary ones.
TEST_P(ConvF32Halves, SumsNarrowIntoEitherHalfAsTheReference) {
    std::mt19937 g = seeded_rng();
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {std::bit_cast<float>(0x7FC00000u),
                           std::bit_cast<float>(0xFFC00001u),
                           std::bit_cast<float>(0x7F800001u),
                           std::bit_cast<float>(0xFFA00000u),
                           0.0f,
                           -0.0f,
                           inf,
                           -inf,
                           65504.0f,
                           65519.0f,
                           65520.0f,
                           -65520.0f,
                           1.0e9f,
                           0x1p-14f,
                           -0x1p-14f,
                           0x1.ffcp-15f,
                           0x1.ffep-15f,
                           0x1.fffp-15f,
                           0x1p-24f,
                           0x1.8p-25f,
                           0x1p-25f,
                           3.0e-8f,
                           1.0e-40f,
                           -1.0e-45f,
                           1.0e-30f,
                           0.5f,
                           -2.75f};
    for (const std::size_t n : kLengths)
        for (int round = 0; round < 200; ++round) {
            std::vector<float> src(n);
            std::vector<std::uint8_t> relu(n);
            std::vector<std::uint32_t> words(n);
            const bool rare = round % 4 == 0; // ordinary values only, or with the odd edge
            for (std::size_t k = 0; k < n; ++k) {
                src[k] = !rare && g() % 6 == 0 ? edges[g() % std::size(edges)]
                                               : std::uniform_real_distribution<float>(-100.0f, 100.0f)(g);
                relu[k] = static_cast<std::uint8_t>(g() % 3 == 0 ? 0 : g() % 2 + 1);
                words[k] = static_cast<std::uint32_t>(g());
            }
            for (const bool high : {false, true}) {
                const NarrowCall c{&words, src.data(), relu.data(), n, high};
                ASSERT_TRUE(forms_agree(&narrow<&kxn::conv_f32_narrow_into_halves>,
                                        &narrow<&kxn::ref::conv_f32_narrow_into_halves>, c, n + 8))
                    << n << " sums, round " << round << (high ? ", high halves" : ", low halves");
            }
        }
}

// The reference's rules themselves on a few values: the clamp, the truncation below the normal halves, NaN.
TEST(ConvF32HalvesReference, PinnedValues) {
    struct Row {
        float x;
        std::uint8_t relu;
        std::uint16_t want;
    };
    const Row rows[] = {
        {1.0f, 0, 0x3C00},
        {-1.0f, 1, 0x0000},
        {-0.0f, 1, 0x0000},
        {-0.0f, 0, 0x8000},
        {std::bit_cast<float>(0xFFC00000u), 1, 0x0000},
        {std::bit_cast<float>(0xFFC00000u), 0, 0x7E00},
        {std::bit_cast<float>(0x7F800001u), 0, 0x7D00},
        {0x1.ffcp-15f, 0, 0x03FF}, // a subnormal half truncated: 1023 x 2^-24 and a half
        {65520.0f, 0, 0x7C00},
        {65519.0f, 0, 0x7BFF},
    };
    for (const Row &r : rows) {
        std::uint32_t word = 0xABCD1234u;
        kxn::ref::conv_f32_narrow_into_halves(&word, &r.x, &r.relu, 1, true);
        EXPECT_EQ(word, (std::uint32_t{r.want} << 16) | 0x1234u) << r.x;
    }
}

} // namespace
