#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "convtaps/convtaps.h"
#include "kernel_test_util.h"

namespace {

using kernel_test::float_values;
using kernel_test::forms_agree;
using kernel_test::seeded_rng;

// One call of a listed kernel: per tap its input pixels (in_step apart) and its weight rows (ldw apart).
struct TapsCall {
    std::size_t out_step;
    const float *const *in;
    std::size_t in_step;
    const float *const *w;
    std::size_t ldw, taps, ci;
    const float *bias, *mult;
    std::size_t co, n;
};
using TapsFn = void (*)(float *, std::size_t, const float *const *, std::size_t, const float *const *, std::size_t,
                        std::size_t, std::size_t, const float *, const float *, std::size_t, std::size_t);
template <TapsFn F> void erased(void *out, const TapsCall &c) {
    F(static_cast<float *>(out), c.out_step, c.in, c.in_step, c.w, c.ldw, c.taps, c.ci, c.bias, c.mult, c.co, c.n);
}

struct ListedTaps {
    const char *name;
    TapsFn fast;
    void (*fast_erased)(void *, const TapsCall &);
    void (*ref_erased)(void *, const TapsCall &);
};
const ListedTaps kKernels[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &kxn::name, &erased<&kxn::name>, &erased<&kxn::ref::name>},
#include "convtaps/convtaps_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(ConvTapsList);

// Every listed kernel against its reference, bit for bit, over pixel counts that end inside and on the edges of
// a 6-pixel tile, channel counts on and off whole vectors and groups of them, no taps, one and several, and
// strides wider than what they step over; the words between and past the output pixels keep their guard.
TEST_P(ConvTapsList, EveryKernelMatchesItsReference) {
    std::mt19937 g = seeded_rng();
    const std::size_t pixel_counts[] = {1, 2, 5, 6, 7, 13};
    const std::size_t out_channels[] = {1, 3, 8, 15, 16, 17, 33, 64, 67};
    const std::size_t tap_counts[] = {0, 1, 2, 4, 9};
    const std::size_t in_channels[] = {1, 3, 16, 37};
    for (const ListedTaps &k : kKernels)
        for (std::size_t n : pixel_counts)
            for (std::size_t co : out_channels)
                for (std::size_t taps : tap_counts)
                    for (std::size_t ci : in_channels) {
                        const bool special = g() % 2 == 0;
                        const std::size_t in_step = ci + g() % 3, ldw = co + g() % 3, out_step = co + g() % 4;
                        std::vector<std::vector<float>> ins, ws;
                        std::vector<const float *> in_at, w_at;
                        for (std::size_t t = 0; t < taps; ++t) {
                            // Exactly what the strides address, so that a read past it is the sanitizer's to see.
                            ins.push_back(float_values(g, (n - 1) * in_step + ci, special));
                            ws.push_back(float_values(g, (ci - 1) * ldw + co, special));
                        }
                        for (std::size_t t = 0; t < taps; ++t) {
                            in_at.push_back(ins[t].data());
                            w_at.push_back(ws[t].data());
                        }
                        const std::vector<float> bias = float_values(g, co, special),
                                                 mult = float_values(g, co, special);
                        const TapsCall c{out_step, in_at.data(), in_step,     w_at.data(), ldw, taps,
                                         ci,       bias.data(),  mult.data(), co,          n};
                        ASSERT_TRUE(forms_agree(k.fast_erased, k.ref_erased, c, n * out_step + 16))
                            << k.name << " pixels " << n << " co " << co << " taps " << taps << " ci " << ci
                            << (special ? ", special values" : "");
                    }
}

// Taps then channels are summed in order, one rounding per step: from 2^24 each + 1 ties back to 2^24, so the
// chain ends at 0 where any regrouping of the ones would keep some; then the multiplier scales the sum.
TEST_P(ConvTapsList, TapsAndChannelsAreSummedInOrder) {
    constexpr std::size_t n = 8, co = 70, ci = 50, taps = 3;
    std::vector<float> x(n * ci, 1.0f), bias(co, 0.0f), mult(co, 3.0f), out(n * co, -1.0f);
    std::vector<std::vector<float>> ws(taps, std::vector<float>(ci * co, 1.0f));
    for (std::size_t c = 0; c < co; ++c) {
        ws[0][c] = 16777216.0f;
        ws[taps - 1][(ci - 1) * co + c] = -16777216.0f;
    }
    const std::vector<const float *> in_at(taps, x.data());
    std::vector<const float *> w_at;
    for (const auto &w : ws)
        w_at.push_back(w.data());
    for (const ListedTaps &k : kKernels) {
        k.fast(out.data(), co, in_at.data(), ci, w_at.data(), co, taps, ci, bias.data(), mult.data(), co, n);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), 0u) << k.name << " output " << i << " = " << out[i];
        // A bias of 4 joins the chain first: 4 + 2^24 is exact, the ones tie back to it, 4 remains, times 3.
        const std::vector<float> four(co, 4.0f);
        k.fast(out.data(), co, in_at.data(), ci, w_at.data(), co, taps, ci, four.data(), mult.data(), co, n);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], 12.0f) << k.name << " output " << i;
    }
}

// One call of a listed code kernel.
struct CodesCall {
    const std::uint8_t *src;
    std::size_t n;
    std::int32_t offset;
    float scale;
};
using CodesFn = void (*)(float *, const std::uint8_t *, std::size_t, std::int32_t, float);
template <CodesFn F> void codes_erased(void *out, const CodesCall &c) {
    F(static_cast<float *>(out), c.src, c.n, c.offset, c.scale);
}
const kernel_test::ListedForms<CodesCall> kCodeKernels[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &codes_erased<&kxn::name>, &codes_erased<&kxn::ref::name>},
#include "convtaps/convtaps_codes_kernels.inc"
#undef KXN_KERNEL
};

// Every code kernel against its reference, bit for bit, over counts inside and past whole vectors, every code,
// offsets across the whole 32-bit range (differences that wrap, that a float cannot hold exactly, ties of the
// conversion) and scales of every kind; nothing past n is written.
TEST_P(ConvTapsList, EveryCodeKernelMatchesItsReference) {
    std::mt19937 g = seeded_rng();
    const std::size_t counts[] = {0, 1, 7, 8, 15, 16, 17, 33, 64, 300};
    const std::int32_t fixed_offsets[] = {0, 128, 255, -7, 0x1000001, -0x7FFFFFFF - 1, 0x7FFFFFFF};
    std::vector<std::uint8_t> codes(300);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::uint8_t>(i < 256 ? i : g());
    for (const auto &k : kCodeKernels)
        for (std::size_t n : counts)
            for (std::size_t round = 0; round < 2 * std::size(fixed_offsets); ++round) {
                const bool special = round % 2 == 1;
                const std::int32_t offset =
                    round < std::size(fixed_offsets) ? fixed_offsets[round] : static_cast<std::int32_t>(g());
                const float scale = round == 0 ? 0.0078125f : kernel_test::float_value(g, special);
                const std::size_t at = n == 300 ? 0 : g() % (codes.size() - n + 1);
                const CodesCall c{codes.data() + at, n, offset, scale};
                ASSERT_TRUE(forms_agree(k.fast, k.ref, c, n + 16))
                    << k.name << " n " << n << " offset " << offset << " scale " << scale;
            }
}

// The reference's values are the real values of the codes: scale x (code - offset), rounded once to float.
TEST(ConvTapsCodes, ReferenceGivesTheRealValues) {
    const std::uint8_t codes[] = {0, 1, 127, 128, 200, 255};
    float out[std::size(codes)];
    for (const std::int32_t offset : {0, 128, 255, -3, 1000})
        for (const float scale : {1.0f, 0.0371f, 0.25f, 3.0e-5f}) {
            kxn::ref::convtaps_codes_f32(out, codes, std::size(codes), offset, scale);
            for (std::size_t i = 0; i < std::size(codes); ++i)
                EXPECT_EQ(out[i], static_cast<float>(double(scale) * (double(codes[i]) - double(offset))))
                    << "code " << int(codes[i]) << " offset " << offset << " scale " << scale;
        }
}

} // namespace
