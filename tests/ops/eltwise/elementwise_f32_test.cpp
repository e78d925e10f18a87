// The flat float forms of the binary arithmetic against the element walk they replace: for every functor
// with a kernel and every broadcast the walk allows (same shapes, one value, a depth vector, per-pixel
// values, mixed and pinned dimensions, an operand larger than the output), the same bits in every output
// element, NaNs and signed zeros included, and the same zero-divisor lines; the generic form on flat float
// tensors of both memory classes likewise, and on other tensors the walk itself.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "ops/eltwise/elementwise.h"
#include "ops/eltwise/elementwise_f32.h"
#include "support/dims.h"
#include "support/heap_tensors.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::Dims;
using PF = ConcreteTensor<Tdefs::PlainFloat>;

const float kSpecials[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -3.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::bit_cast<float>(0x7FC00000u),
                           std::bit_cast<float>(0xFFC00123u),
                           std::bit_cast<float>(0x7F800042u), // signalling
                           std::bit_cast<float>(0x00000003u), // denormal
                           std::bit_cast<float>(0x80700000u)};

void fill(Tensor &t, std::mt19937 &rng) {
    auto *p = static_cast<float *>(t.raw_data());
    for (unsigned i = 0; i < t.total_storage_elements(); ++i)
        switch (rng() % 5) {
        case 0:
            p[i] = kSpecials[rng() % std::size(kSpecials)];
            break;
        case 1:
            p[i] = 0.0f; // zero divisors
            break;
        default:
            p[i] = std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
        }
}

std::vector<std::uint32_t> words(Tensor &t) {
    std::vector<std::uint32_t> w(t.total_storage_elements());
    std::memcpy(w.data(), t.raw_data(), w.size() * 4);
    return w;
}

std::size_t zero_divisor_lines(const support::LogCapture &log) {
    std::size_t n = 0;
    for (const std::string &l : log.lines())
        n += l.find("You shouldn't be dividing by 0") != std::string::npos ? 1 : 0;
    return n;
}

struct Shapes {
    const char *what;
    Dims a, b, out;
};
const Shapes kShapes[] = {
    {"same shapes", {1, 4, 5, 13}, {1, 4, 5, 13}, {1, 4, 5, 13}},
    {"b one value", {1, 4, 5, 13}, {1, 1, 1, 1}, {1, 4, 5, 13}},
    {"a one value", {1, 1, 1, 1}, {2, 3, 5, 7}, {2, 3, 5, 7}},
    {"b a depth vector", {1, 4, 4, 40}, {1, 1, 1, 40}, {1, 4, 4, 40}},
    {"a per pixel, b whole", {1, 3, 6, 1}, {1, 3, 6, 33}, {1, 3, 6, 33}},
    {"a read at height 0", {1, 3, 4, 8}, {1, 4, 4, 8}, {1, 4, 4, 8}},
    {"outer and inner mixed", {2, 1, 3, 1}, {1, 5, 1, 4}, {2, 5, 3, 4}},
    {"batch broadcast", {1, 2, 3, 17}, {3, 2, 3, 17}, {3, 2, 3, 17}},
    {"rows of one width", {1, 6, 1, 9}, {1, 6, 7, 9}, {1, 6, 7, 9}},
    {"both pinned in the run (walk)", {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 2, 2, 3}},
    {"a wider than out (walk)", {1, 4, 4, 9}, {1, 4, 4, 8}, {1, 4, 4, 8}},
    {"depth 1 under a deeper operand", {1, 4, 3, 1}, {1, 4, 3, 5}, {1, 4, 3, 1}},
    {"one element", {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
};

template <typename Func> void check_functor(const char *name) {
    std::mt19937 rng(static_cast<std::uint32_t>(support::Rng::test_name_salt()) ^ 0xF32u);
    support::HeapTensors tensors;
    for (const Shapes &s : kShapes) {
        SCOPED_TRACE(::testing::Message() << name << ": " << s.what);
        auto a = tensors.make("PlainFloat", s.a), b = tensors.make("PlainFloat", s.b);
        auto got = tensors.make("PlainFloat", s.out), want = tensors.make("PlainFloat", s.out);
        fill(*a, rng);
        fill(*b, rng);
        auto &pa = static_cast<PF &>(*a), &pb = static_cast<PF &>(*b);
        std::size_t lines_got = 0, lines_want = 0;
        {
            support::LogCapture log(0);
            ASSERT_EQ((elementwise_impl<PF, Func, PF, PF>(static_cast<PF &>(*want), pa, pb)), 0);
            lines_want = zero_divisor_lines(log);
        }
        {
            support::LogCapture log(0);
            ASSERT_EQ(kxn::elementwise::elementwise_float_impl<Func>(static_cast<PF &>(*got), pa, pb), 0);
            lines_got = zero_divisor_lines(log);
        }
        EXPECT_EQ(words(*got), words(*want));
        EXPECT_EQ(lines_got, lines_want);
        // The generic form on the same tensors seen as any tensors.
        auto any = tensors.make("PlainFloat", s.out);
        ASSERT_EQ(kxn::elementwise::elementwise_any_float_impl<Func>(*any, *a, *b), 0);
        EXPECT_EQ(words(*any), words(*want));
    }
}

TEST(ElementwiseFlatFloat, EveryFunctorEqualsTheWalkBitForBit) {
    check_functor<add_operation<float>>("add");
    check_functor<sub_operation<float>>("sub");
    check_functor<mul_operation<float>>("mul");
    check_functor<div_operation<float>>("div");
    check_functor<minimum_operation<float>>("minimum");
    check_functor<maximum_operation<float>>("maximum");
    check_functor<squared_difference_operation<float>>("squared_difference");
}

// A zero value as the divisor: one line per output element, as the walk gives.
TEST(ElementwiseFlatFloat, AZeroDivisorValueLogsOncePerElement) {
    support::HeapTensors tensors;
    auto a = tensors.make("PlainFloat", {1, 2, 3, 5}), b = tensors.make("PlainFloat", {1, 1, 1, 1});
    auto out = tensors.make("PlainFloat", {1, 2, 3, 5});
    std::mt19937 rng(5);
    fill(*a, rng);
    *static_cast<float *>(b->raw_data()) = -0.0f;
    support::LogCapture log(0);
    ASSERT_EQ(kxn::elementwise::elementwise_float_impl<div_operation<float>>(
                  static_cast<PF &>(*out), static_cast<PF &>(*a), static_cast<PF &>(*b)),
              0);
    EXPECT_EQ(zero_divisor_lines(log), 30u);
    for (std::uint32_t w : words(*out))
        EXPECT_EQ(w, std::bit_cast<std::uint32_t>(255.0f));
}

// Flat float tensors of both memory classes meet in the generic form; a quantized operand keeps the walk.
TEST(ElementwiseFlatFloat, TheGenericFormTakesTheRunsOnFloatsOnly) {
    support::HeapTensors tensors;
    std::mt19937 rng(11);
    auto a = tensors.make("PlainFloat_TCM", {1, 3, 4, 10}), b = tensors.make("PlainFloat", {1, 1, 1, 10});
    auto got = tensors.make("PlainFloat", {1, 3, 4, 10}), want = tensors.make("PlainFloat", {1, 3, 4, 10});
    fill(*a, rng);
    fill(*b, rng);
    ASSERT_EQ((elementwise_impl<Tensor, mul_operation<float>, Tensor, Tensor>(*want, *a, *b)), 0);
    ASSERT_EQ(kxn::elementwise::elementwise_any_float_impl<mul_operation<float>>(*got, *a, *b), 0);
    EXPECT_EQ(words(*got), words(*want));

    auto q = tensors.make("QuantUint16", {1, 3, 4, 10}, 0.05f, 30000), qout = tensors.make("PlainFloat", {1, 3, 4, 10});
    auto *codes = static_cast<std::uint16_t *>(q->raw_data());
    for (unsigned i = 0; i < q->total_storage_elements(); ++i)
        codes[i] = static_cast<std::uint16_t>(rng());
    ASSERT_EQ((elementwise_impl<Tensor, add_operation<float>, Tensor, Tensor>(*want, *q, *b)), 0);
    ASSERT_EQ(kxn::elementwise::elementwise_any_float_impl<add_operation<float>>(*qout, *q, *b), 0);
    EXPECT_EQ(words(*qout), words(*want));
}

// Through restored graphs, every float signature of Add, Sub and Mul (the generic one compiled onto the
// kernels, the flat ones in both memory classes) against the operations' meaning: the correctly rounded
// result (formed in double, which holds every sum, difference and product of two floats to within one
// rounding of the float result), a NaN operand's NaN quieted, the first's of two.
TEST(ElementwiseFlatFloat, GraphFormsGiveTheCorrectlyRoundedResult) {
    const auto quiet = [](float x) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) | 0x00400000u); };
    struct Op {
        const char *name;
        double (*f)(double, double);
    };
    const Op ops[] = {{"Add", [](double a, double b) { return a + b; }},
                      {"Sub", [](double a, double b) { return a - b; }},
                      {"Mul", [](double a, double b) { return a * b; }}};
    struct Case {
        Dims a, b, out;
    };
    const Case cases[] = {{{1, 3, 5, 19}, {1, 3, 5, 19}, {1, 3, 5, 19}},
                          {{1, 3, 5, 19}, {1, 1, 1, 19}, {1, 3, 5, 19}},
                          {{1, 1, 1, 1}, {2, 2, 3, 11}, {2, 2, 3, 11}}};
    std::mt19937 rng(0x6A);
    for (const Op &op : ops)
        for (const Case &c : cases) {
            std::vector<float> va(fx::count(c.a)), vb(fx::count(c.b));
            for (auto *v : {&va, &vb})
                for (float &x : *v)
                    x = rng() % 3 == 0 ? kSpecials[rng() % std::size(kSpecials)]
                                       : std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
            std::vector<float> want(fx::count(c.out));
            fx::for_each_coord(c.out, [&](std::size_t i, const fx::Coord &k) {
                const float x = va[fx::broadcast_index(c.a, c.out, k)], y = vb[fx::broadcast_index(c.b, c.out, k)];
                want[i] = std::isnan(x) ? quiet(x) : std::isnan(y) ? quiet(y) : static_cast<float>(op.f(x, y));
            });
            std::vector<std::string> ran;
            EXPECT_TRUE(fx::OpTester(op.name)
                            .input(fx::TensorArg("ff", c.a).data(va))
                            .param(fx::TensorArg("ff", c.b).data(vb))
                            .output(fx::TensorArg("ff", c.out).data(want))
                            .run_each_variant(&ran))
                << op.name;
            EXPECT_GE(ran.size(), 2u) << op.name;
        }
}

} // namespace
