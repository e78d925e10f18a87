// The quantized Sum and Mean on the vector path, restored by their type signatures: crouton reduced sets
// and flat views against a model of the fixed-point rule (scale and offset words derived here from the
// rule's steps, the requantization in 128-bit integers), each code checked within one step of the exact
// real result; the reference fallback and its warning; the flat refusal; the depth sum; Mean_dyn's shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models/reduce_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/reduce_descriptor.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::reduce::i128;
using fx::reduce::requant_model;
using fx::reduce::sat;
using fx::reduce::Words;
using fx::reduce::words_model;

// Beyond sizing vectors this serves as a divisor: count(d) / count(od) is the number of codes
// behind one output. A zero extent gives 0 and an empty list gives 1.
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

// A code stands for the real value (code - offset) x scale, on the input side and on the output
// side alike. With scale 0.5 and offset 3, code 7 is 2.0.
struct Quant {
    float in_scale, out_scale;
    std::int32_t in_off, out_off;
};

// Per output element of the keep-dims shape: the code sum and the count.
std::vector<std::uint64_t> sums(const Dims &d, const std::vector<std::uint32_t> &codes, unsigned mask, Dims &od) {
    // Bit a of the mask reduces axis a, so mask 6 turns {3, 9, 13, 40} into {3, 1, 1, 40}. Four
    // extents are read, so d must have rank 4, and codes must hold one entry per element in
    // row-major order.
    od = d;
    for (unsigned a = 0; a < 4; ++a)
        if ((mask >> a) & 1) od[a] = 1;
    // Sized after the reduced extents have become 1, and zeroed because the walk below only adds.
    std::vector<std::uint64_t> s(count(od), 0);
    std::size_t i = 0;
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w)
                for (std::uint32_t c = 0; c < d[3]; ++c, ++i) {
                    // A reduced axis has coordinate 0 and extent 1, so it drops out of the
                    // row-major index. With mask 6 and od {3, 1, 1, 40}, an element at b = 2, c =
                    // 5 lands on output 2 x 40 + 5 = 85 whatever its h and w.
                    const std::size_t o =
                        ((((mask & 1) ? 0 : b) * od[1] + ((mask & 2) ? 0 : h)) * od[2] + ((mask & 4) ? 0 : w)) * od[3] +
                        ((mask & 8) ? 0 : c);
                    s[o] += codes[i];
                }
    return s;
}

// The codes follow the row-major order of the keep-dims shape, so the pair can go straight into an
// output tensor.
struct Expected {
    std::vector<std::uint32_t> codes;
    Dims dims;
};

// Sums the codes per output, derives one set of words for the whole reduction, and requantizes
// each sum with it. Every resulting code is also held against the real arithmetic, so an error in
// the model shows up here and does not just become the expected output.
Expected expect_codes(const Dims &d, const std::vector<std::uint32_t> &codes, unsigned mask, const Quant &q, bool mean,
                      bool wide) {
    Expected e;
    const std::vector<std::uint64_t> s = sums(d, codes, mask, e.dims);
    // Divides without remainder, since od differs from d only where an extent became 1. A kept
    // extent of 0 would make this a division by zero.
    const std::int64_t n = static_cast<std::int64_t>(count(d) / count(e.dims));
    // Mean differs from Sum only by the 1/n folded into the ratio: scales 0.5 and 0.25 with n = 4
    // give 0.5 for Mean and 2 for Sum. Keep the order of these float operations, because another
    // grouping can round to a different ratio and so to different words.
    const float ratio =
        mean ? (q.in_scale / static_cast<float>(n)) * (1.0f / q.out_scale) : q.in_scale * (1.0f / q.out_scale);
    const Words w = words_model(ratio, static_cast<std::uint32_t>(n), wide, false);
    const std::int64_t hi = wide ? 65535 : 255;
    for (std::uint64_t v : s) {
        const std::int64_t code = requant_model(v, n, w, q.in_off, q.out_off, hi);
        // The exact real result, rounded and clamped: the fixed-point rule stays within one code of it, plus
        // what a 15-bit mantissa costs on 16-bit codes (two codes near 65535).
        const double exact = q.out_off + static_cast<double>(q.in_scale) / q.out_scale / (mean ? n : 1) *
                                             (static_cast<double>(v) - static_cast<double>(n) * q.in_off);
        // Output codes saturate, so the real result must be clamped to 0..hi before the two can be
        // compared.
        const double clamped = std::clamp(std::nearbyint(exact), 0.0, static_cast<double>(hi));
        // For 8-bit results in range the extra term stays below 0.016, so a difference of two
        // codes still fails. The term uses the unclamped result and therefore grows with results
        // past the range. A failure does not stop the loop, which keeps the codes aligned with the
        // sums.
        EXPECT_LE(std::abs(static_cast<double>(code) - clamped), 1.0 + std::abs(exact) * 0x1p-14)
            << "sum " << v << " n " << n;
        e.codes.push_back(static_cast<std::uint32_t>(code));
    }
    return e;
}

// Values beyond T would wrap without notice, so the caller has to pass codes that already fit
// 0..255 or 0..65535.
template <typename T> std::vector<T> narrow(const std::vector<std::uint32_t> &v) {
    return {v.begin(), v.end()};
}

// The flag wide picks the element type and must agree with the second letter of the code: H goes
// with 16-bit data, B with 8-bit data.
fx::TensorArg tensor(const std::string &code, const Dims &d, float scale, std::int32_t off,
                     const std::vector<std::uint32_t> &codes, bool wide) {
    fx::TensorArg t(code, d);
    t.quant(scale, off);
    if (wide)
        t.data(narrow<std::uint16_t>(codes));
    else
        t.data(narrow<std::uint8_t>(codes));
    return t;
}

// Draws from the full code range, ends included. The caller's generator is advanced, so adding or
// reordering cases changes the data of the cases after them.
std::vector<std::uint32_t> random_codes(std::mt19937 &rng, std::size_t n, bool wide) {
    std::uniform_int_distribution<std::uint32_t> u(0, wide ? 65535 : 255);
    std::vector<std::uint32_t> v(n);
    for (auto &x : v)
        x = u(rng);
    return v;
}

// The ratio comes out as 1 / (n x f) for Sum and Mean alike, f being the random fraction: Sum has
// n in the output scale, Mean has it in the divisor. For n = 9 it lies between 1/13.5 and 1/2.7.
Quant random_quant(std::mt19937 &rng, bool wide, bool mean, std::int64_t n) {
    std::uniform_real_distribution<float> sc(0.01f, 1.0f);
    std::uniform_int_distribution<std::int32_t> off(0, wide ? 65535 : 255);
    // Braced initializers are evaluated left to right, so the draws come in a fixed order: input
    // scale, input offset, output offset. The output scale is 0 only until the assignment below,
    // which needs the input scale.
    Quant q{sc(rng), 0, off(rng), off(rng)};
    // The output spans the results' range, at a random fraction of it.
    q.out_scale =
        q.in_scale * (mean ? 1.0f : static_cast<float>(n)) * std::uniform_real_distribution<float>(0.3f, 1.5f)(rng);
    return q;
}

// The kernel's output is compared with codes worked out from row-major data, for both widths, both
// operations and both crouton memory classes.
TEST(ReduceOpt, CroutonReducedSetsMatchTheFixedPointModel) {
    std::mt19937 rng(0x5EED48u);
    const Dims d = {3, 9, 13, 40}; // a partial block row, block column and depth chunk
    // The same set is stated twice and the two must agree: the mask drives the model, the axes
    // feed the descriptor and the axis operand. Axes {1, 2} are bits 1 and 2, so 2 + 4 = 6.
    struct Set {
        unsigned mask;
        std::vector<std::int32_t> axes;
    };
    const Set sets[] = {{1, {0}}, {2, {1}}, {4, {2}}, {6, {1, 2}}, {8, {3}}};
    for (const bool wide : {false, true})
        for (const bool mean : {false, true})
            for (const Set &s : sets) {
                std::vector<unsigned> ax(s.axes.begin(), s.axes.end());
                const std::vector<std::uint32_t> codes = random_codes(rng, count(d), wide);
                Dims od;
                // Called only for the keep-dims shape, because the count n is needed to choose the
                // output scale before the expected codes can be computed.
                sums(d, codes, s.mask, od);
                const auto n = static_cast<std::int64_t>(count(d) / count(od));
                const Quant q = random_quant(rng, wide, mean, n);
                const Expected e = expect_codes(d, codes, s.mask, q, mean, wide);
                for (const char *mem : {"c", "C"}) {
                    // A new capture for each run ties the search below to the signature under
                    // test.
                    support::LogCapture log(1);
                    const std::string code = std::string(mem) + (wide ? "H" : "B");
                    const std::string sig = std::string(mean ? "Mean" : "Sum") + "@" + code + "*2.fi.t";
                    EXPECT_TRUE(fx::OpTester(sig)
                                    .param(tensor(code, d, q.in_scale, q.in_off, codes, wide))
                                    .param(fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor(d, ax)))
                                    .param(fx::reduce_axes(s.axes))
                                    .output(tensor(code, e.dims, q.out_scale, q.out_off, e.codes, wide))
                                    .run())
                        << sig << " mask " << s.mask;
                    // Matching codes would not show which path produced them, since the reference
                    // may land on the same values. The log tells the two apart.
                    EXPECT_EQ(log.all().find("reference code"), std::string::npos) << sig; // the kernel ran
                }
            }
}

// Here the data stays in row-major order and the descriptor alone says how to view it. The shapes
// vary where the reduced groups lie and how many values follow them.
TEST(ReduceOpt, FlatViewsMatchTheFixedPointModel) {
    std::mt19937 rng(0xF1A7u);
    struct Case {
        Dims d;
        std::vector<unsigned> axes;
        unsigned mask;
    };
    // The mask has to name the same axes as the list, as in {0, 2}: 1 + 4 = 5. The last case
    // reduces every axis, so its 9 codes give a single output.
    const Case cases[] = {
        {{1, 7, 5, 200}, {3}, 8},    // rows: 35 outputs of 200 codes
        {{1, 8, 5, 200}, {3}, 8},    // 40 outputs
        {{1, 3, 4, 130}, {1, 2}, 6}, // flat: inner count 130
        {{2, 3, 4, 5}, {0, 2}, 5},   // two reduced groups, inner count 5
        {{3, 3, 1, 1}, {0, 1, 2, 3}, 15},
    };
    for (const bool wide : {false, true})
        for (const bool mean : {false, true})
            for (const Case &c : cases) {
                const std::vector<std::uint32_t> codes = random_codes(rng, count(c.d), wide);
                Dims od;
                sums(c.d, codes, c.mask, od);
                const Quant q = random_quant(rng, wide, mean, static_cast<std::int64_t>(count(c.d) / count(od)));
                const Expected e = expect_codes(c.d, codes, c.mask, q, mean, wide);
                // The axis operand takes signed entries while the descriptor helper takes unsigned
                // ones, hence a second list.
                std::vector<std::int32_t> list(c.axes.begin(), c.axes.end());
                for (const char *mem : {"f", "F"}) {
                    const std::string code = std::string(mem) + (wide ? "H" : "B");
                    const std::string sig = std::string(mean ? "Mean" : "Sum") + "@" + code + "*2.fi.t";
                    EXPECT_TRUE(fx::OpTester(sig)
                                    .input(tensor(code, c.d, q.in_scale, q.in_off, codes, wide))
                                    .param(fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor(c.d, c.axes)))
                                    .param(fx::reduce_axes(list))
                                    .output(tensor(code, e.dims, q.out_scale, q.out_off, e.codes, wide))
                                    .guard_buffers()
                                    .run())
                        << sig << " mask " << c.mask << " dims " << c.d[3];
                }
            }
}

// Pins the words themselves for a ratio of exactly 1, where the two widths represent the same
// number differently.
TEST(ReduceOpt, UnitRatioWords) {
    // in scale = out scale, offsets 0: 8-bit scales the sum by 32767/32768, 16-bit exactly by 1.
    const Words w8 = words_model(1.0f, 2, false, false), w16 = words_model(1.0f, 2, true, false);
    // An exact 1 would need 32768 / 2^15, one more than 15 bits can hold, so the 8-bit words
    // settle for the value just below.
    EXPECT_EQ(w8.m, 32767);
    EXPECT_EQ(w8.l, 0);
    EXPECT_EQ(w8.r, 0);
    // 16384 x 2^1 / 2^15 is exactly 1, the left shift making up for the halved mantissa.
    EXPECT_EQ(w16.m, 16384);
    EXPECT_EQ(w16.l, 1);
    EXPECT_EQ(w16.r, 0);
    // Two codes of 100: 8-bit gives floor((200 x 32767 + 2^14) / 2^15) = 200, 16-bit 200.
    for (const char *code : {"fB", "fH"}) {
        const bool wide = code[1] == 'H';
        EXPECT_TRUE(fx::OpTester(std::string("Sum@") + code + "*2.fi.t")
                        .input(tensor(code, {1, 1, 1, 2}, 0.5f, 0, {100, 100}, wide))
                        .param(fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor({1, 1, 1, 2}, {3})))
                        .param(fx::reduce_axes({3}))
                        .output(tensor(code, {1, 1, 1, 1}, 0.5f, 0, {200}, wide))
                        .run())
            << code;
    }
}

// Scale 1 and offset 0 on both sides make the expected codes equal to the plain sums, so no
// fixed-point model is needed here.
TEST(ReduceOpt, SetsWithoutKernelTakeTheReference) {
    // Case 3 (batch and height) on both widths: the warning, then the reference Sum (exact here).
    const Dims d = {2, 3, 2, 2};
    std::vector<std::uint32_t> codes(count(d));
    // Codes of at most 6, with 2 x 3 of them per output, keep each sum at 36 or less. That fits 8
    // bits, so the same expectation serves both widths without saturation.
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::uint32_t>(i % 7);
    Dims od;
    const std::vector<std::uint64_t> s = sums(d, codes, 3, od);
    const std::vector<std::uint32_t> want(s.begin(), s.end());
    for (const char *code : {"cB", "cH"}) {
        const bool wide = code[1] == 'H';
        support::LogCapture log(1);
        EXPECT_TRUE(fx::OpTester(std::string("Sum@") + code + "*2.fi.t")
                        .param(tensor(code, d, 1.0f, 0, codes, wide))
                        .param(fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor(d, {0, 1})))
                        .param(fx::reduce_axes({0, 1}))
                        .output(tensor(code, od, 1.0f, 0, want, wide))
                        .run())
            << code;
        const std::string line = "reduce_opt:236:WARNING:Reduce Sum/Mean using reference code!\n";
        // The whole line must match, its number and line break included, and it must appear
        // exactly once for the run.
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), line), 1) << log.all();
    }
}

TEST(ReduceOpt, RefusedFlatViews) {
    struct Case {
        std::vector<std::int32_t> desc;
        const char *message;
    };
    // In the first case the five extents multiply to 720, as many as the codes in the input. The
    // refusal is about the sixth word, and the message quotes its value, 9.
    const Case cases[] = {
        {{2, 3, 4, 5, 6, 9},
         "reduce_opt:146::ERROR:ReduceSum: reduction case 9 in uint8 flat layout not yet "
         "supported and needs to be added!\n"},
        {{1, 3, 4, 5, 7, 9}, nullptr}, // a view larger than the 720 codes
        {{1, 3, 4, 5}, nullptr},       // a descriptor too short
    };
    for (const Case &c : cases) {
        support::LogCapture log(0);
        EXPECT_TRUE(fx::OpTester("Sum@fB*2.fi.t")
                        .input(tensor("fB", {1, 1, 1, 720}, 1.0f, 0, std::vector<std::uint32_t>(720, 1), false))
                        .param(fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(c.desc.size())}).data(c.desc))
                        .param(fx::reduce_axes({3}))
                        .output(fx::TensorArg("fB", {1, 1, 1, 24}).quant(1.0f, 0))
                        .expect_status(-1)
                        .run());
        // A null message means that only the status of -1 is checked, and whatever was logged is
        // left open.
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.all();
        }
    }
}

// This path reads a crouton tensor and writes a flat one. The expected codes come from the rule
// written out step by step below, not from requant_model.
TEST(ReduceOpt, DepthSumIntoFlatRows) {
    std::mt19937 rng(0xDE97u);
    struct Case {
        Dims d;
        bool mean;
    };
    // Depths up to 4, and beyond (the kernel sums every channel).
    const Case cases[] = {{{2, 3, 9, 4}, false}, {{1, 5, 13, 1}, true}, {{1, 2, 3, 4}, true}, {{1, 3, 5, 40}, true}};
    for (const Case &c : cases) {
        const std::vector<std::uint32_t> codes = random_codes(rng, count(c.d), false);
        const std::int32_t in_off = 37, out_off = 11; // the input offset taken off once
        // The Sum scale lets results leave the range at both ends. At depth 4 it is 0.7, and the
        // code sums 0 and 1020 give about -42 and 322, which clamp to 0 and 255.
        const float in_scale = 0.25f, out_scale = c.mean ? 0.3f : 0.25f * static_cast<float>(c.d[3]) * 0.7f;
        Dims od;
        const std::vector<std::uint64_t> s = sums(c.d, codes, 8, od);
        const float ratio =
            c.mean ? (in_scale / static_cast<float>(c.d[3])) * (1.0f / out_scale) : in_scale * (1.0f / out_scale);
        // The last argument is true only in this test, so these words belong to the steps below
        // and should not be handed to requant_model.
        const Words w = words_model(ratio, c.d[3], false, true);
        std::vector<std::uint32_t> want;
        for (std::uint64_t v : s) {
            // The sum is unsigned and has to be widened before the subtraction, or a sum below the
            // offset part would wrap. At depth 4 that part is 4 x 37 = 148, so a sum of 0 gives
            // -148.
            const i128 x = (i128(v) - i128(c.d[3]) * in_off) * w.m;
            // Adding 16384, half of 2^15, makes the shift round to nearest with halves going up.
            // The left shift is written as a product because x may be negative.
            const i128 a = sat((x * (i128(1) << w.l) + 16384) >> 15);
            // Rounds in the same way: a = 20 with r = 3 gives (20 + 4) >> 3 = 3. A shift of 0
            // needs its own branch, since the rounding term would otherwise shift by -1.
            const i128 y = w.r > 0 ? sat(a + (i128(1) << (w.r - 1))) >> w.r : a;
            // The output offset goes in before the clamp, so that the limits apply to the final
            // code.
            const auto code = static_cast<std::uint32_t>(std::clamp<i128>(sat(y + out_off), 0, 255));
            const double exact =
                out_off + in_scale / out_scale / (c.mean ? c.d[3] : 1) * (double(v) - double(c.d[3]) * in_off);
            EXPECT_LE(std::abs(double(code) - std::clamp(std::nearbyint(exact), 0.0, 255.0)), 1.0);
            want.push_back(code);
        }
        for (const char *sig : {"@fB.cB.fi.t", "@FB.CB.fi.t"}) {
            const std::string key = std::string(c.mean ? "Mean" : "Sum") + sig;
            // Cuts the two tensor codes out of the signature by position: in @fB.cB.fi.t,
            // characters 1 and 2 are the output and 4 and 5 the input. A signature with longer
            // codes would break this.
            const std::string flat = std::string(sig).substr(1, 2), crt = std::string(sig).substr(4, 2);
            EXPECT_TRUE(fx::OpTester(key)
                            .param(tensor(crt, c.d, in_scale, in_off, codes, false))
                            .param(fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor(c.d, {3})))
                            .param(fx::reduce_axes({3}))
                            .output(tensor(flat, od, out_scale, out_off, want, false))
                            .run())
                << key << " depth " << c.d[3];
        }
    }
}

// The first five words alternate kept, reduced, kept, reduced, kept extents, and neighbouring axes
// of one kind are multiplied together. In these rank-4 examples the sixth word is the axis mask,
// as in {1, 3}: 2 + 8 = 10.
TEST(ReduceOpt, DescriptorExamples) {
    using V = std::vector<std::int32_t>;
    const Dims s = {2, 3, 4, 5};
    // Axes 1 and 2 are adjacent and merge into one reduced group of 3 x 4 = 12, between the kept
    // extents 2 and 5. Unused positions hold 1.
    EXPECT_EQ(fx::make_descriptor(s, {1, 2}), (V{1, 1, 2, 12, 5, 6, 1}));
    EXPECT_EQ(fx::make_descriptor(s, {3}), (V{24, 1, 1, 5, 1, 8, 1}));
    EXPECT_EQ(fx::make_descriptor(s, {0, 2}), (V{1, 2, 3, 4, 5, 5, 1}));
    EXPECT_EQ(fx::make_descriptor(s, {1, 3}), (V{2, 3, 4, 5, 1, 10, 1}));
    EXPECT_EQ(fx::make_descriptor(s, {0, 1, 2, 3}), (V{1, 1, 1, 120, 1, 15, 1}));
    // Three separate reduced axes do not fit a view with two reduced positions. The five words
    // cover 3, 4, 5 and 6, and the seventh word is 2, the extent of axis 0 that they leave out.
    const V r5 = fx::make_descriptor({2, 3, 4, 5, 6}, {0, 2, 4}, true);
    EXPECT_EQ(V(r5.begin(), r5.begin() + 5), (V{3, 4, 5, 6, 1}));
    EXPECT_EQ(r5[6], 2);
}

// Equal codes and equal scales make the mean 1000 whatever the count, so what varies between the
// cases is the output's declared shape.
TEST(ReduceOpt, MeanDynSetsTheReducedShape) {
    const Dims d = {1, 7, 5, 32};
    const std::vector<std::uint32_t> codes(count(d), 1000);
    struct Case {
        Dims max_out;
        int status;
    };
    // An output whose height may reach 7 is partial at 1 (status 1); one of height 1 is full (status 0).
    for (const Case &c : {Case{{1, 7, 5, 32}, 1}, Case{{1, 1, 5, 32}, 0}}) {
        // The declared shape differs between the cases, but the current shape expected after the
        // run is {1, 1, 5, 32} in both: axis 1 shrinks to 1 and the others follow the input.
        for (const char *code : {"fH", "cH"}) {
            const std::string sig = std::string("Mean_dyn@") + code + "*2.fi.t";
            EXPECT_TRUE(
                fx::OpTester(sig)
                    .dynamic_shapes()
                    .param(tensor(code, d, 0.5f, 0, codes, true))
                    .param(fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor(d, {1})))
                    .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}))
                    .output(tensor(code, c.max_out, 0.5f, 0, std::vector<std::uint32_t>(count(c.max_out), 1000), true),
                            {1, 1, 5, 32})
                    .tolerance(0.5001) // the mean of equal codes within one output step
                    .run())
                << sig << " status " << c.status;
        }
    }
}

} // namespace

TEST(ReduceOpt, MeanDynSkipsEmptyShapesAndRefusesOutputsTooSmall) {
    // An input whose current width is 0 reduces to an empty shape: the output takes it and the mean does
    // not run (status 0). Extents beyond the output's allocation are refused: the execution fails with 103.
    const Dims d = {1, 7, 5, 32};
    const std::vector<std::uint32_t> codes(count(d), 1000);
    struct Case {
        // The input is allocated at d, and in_valid gives its current extents. The output likewise
        // has an allocated shape and the shape it should report afterwards.
        Dims in_valid, out_max, out_valid;
        int status;
    };
    // In the second case the reduced shape needs width 5 but the output was allocated with 3, so
    // it cannot take the shape.
    const Case cases[] = {
        {{1, 7, 0, 32}, {1, 1, 5, 32}, {1, 1, 0, 32}, 0},
        {{1, 7, 5, 32}, {1, 1, 3, 32}, {1, 1, 3, 32}, 103},
    };
    for (const Case &c : cases)
        for (const char *code : {"fH", "cH"}) {
            const std::string sig = std::string("Mean_dyn@") + code + "*2.fi.t";
            EXPECT_TRUE(fx::OpTester(sig)
                            .dynamic_shapes()
                            .param(tensor(code, d, 0.5f, 0, codes, true), c.in_valid)
                            .param(fx::TensorArg("fi", {1, 1, 1, 7}).data(fx::make_descriptor(d, {1})))
                            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}))
                            .output(fx::TensorArg(code, c.out_max).quant(0.5f, 0), c.out_valid)
                            .expect_status(c.status)
                            .run())
                << sig << " status " << c.status;
        }
}
