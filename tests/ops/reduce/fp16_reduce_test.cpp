// The fp16 reductions restored by their type signatures: the references' rows (each partial sum rounded to
// fp16, beyond +-65504 an infinity), the vector paths against the exact sums (one rounding) and the exact
// minima and maxima, the running sums, the partial tile sums and their reduction, and the warnings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Bits = std::vector<std::uint16_t>;

// The product starts at 1, so an empty shape counts as one element, while a single extent of 0
// makes the whole count 0.
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
// Inputs only: a value's fp16 pattern (the values used are exact in fp16 or their rounding does not matter).
std::uint16_t h(float v) {
    return Float16(v).bits;
}
// Every finite fp16 value is exact in float and double, so comparing or adding through this
// function introduces no rounding of its own.
double value(std::uint16_t b) {
    return static_cast<double>(static_cast<float>(Float16::from_bits(b)));
}
// Takes bit patterns, not numbers, so NaN payloads, infinities and the sign of zero reach the op
// unchanged.
fx::TensorArg halves(const std::string &code, const Dims &d, const Bits &b) {
    return fx::TensorArg(code, d).data(b);
}
// The length of the list becomes the last extent, so the op sees as many axes, or view numbers, as
// the caller wrote.
fx::TensorArg ints(std::vector<std::int32_t> v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    return fx::TensorArg("fi", {1, 1, 1, n}).data(v);
}

// --- references ---

TEST(Fp16ReduceReference, Rows) {
    // Each row runs on a flat and on a crouton layout with the same bits expected, because the
    // order of additions decides the result here.
    struct Row {
        std::string op; // reduce_sum or reduce_mean
        Dims d;
        Bits in;
        std::vector<std::int32_t> axes;
        Bits want;
    };
    // After 31 additions the sum is 63488; the next one makes 65536, beyond 65504. The true mean
    // is 2048, yet the mean row expects infinity too, as the division comes after the sum has
    // overflowed.
    const Bits forty(40, 0x6800); // 2048
    // The fp16 step above 1 is about 0.00098, and 0.0004 is less than half of it, so adding it to
    // 1 gives 1 again. Three such steps leave 1, whereas the exact sum 1.0012 would round to the
    // next value up.
    const std::uint16_t tiny = h(0.0004f);
    // The axis lists also pin down how odd entries are read: {1, 1, 2} folds axis 1 once and gives
    // 21, the plain sum of 1 to 6, and {-1, 7} folds nothing.
    const Row rows[] = {
        {"reduce_sum", {1, 1, 1, 40}, forty, {3}, {0x7C00}}, // infinity at the 32nd addition, kept
        {"reduce_mean", {1, 1, 1, 40}, forty, {3}, {0x7C00}},
        {"reduce_sum", {1, 1, 1, 2}, {0x7BFF, 0x4800}, {3}, {0x7C00}},    // 65512 is beyond 65504
        {"reduce_mean", {1, 1, 1, 3}, {h(1), h(2), h(2)}, {3}, {0x3EAB}}, // fp16(5 / 3) = 1.6669921875
        // No valid entry: a copy, -0 becoming +0 and a NaN losing its sign.
        {"reduce_sum", {1, 1, 1, 3}, {0x8000, 0xFE01, 0x3E00}, {-1, 7}, {0x0000, 0x7E00, 0x3E00}},
        {"reduce_sum", {1, 2, 3, 1}, {h(1), h(2), h(3), h(4), h(5), h(6)}, {1, 1, 2}, {h(21)}},
        {"reduce_sum", {1, 1, 1, 2}, {0x7C00, 0xFC00}, {3}, {0x7E00}},       // +inf with -inf: NaN, sign clear
        {"reduce_sum", {1, 1, 1, 4}, {h(1), tiny, tiny, tiny}, {3}, {h(1)}}, // each step rounds back to 1
        {"reduce_sum", {2, 1, 1, 2}, {h(1), h(2), h(3), h(4)}, {0}, {h(4), h(6)}},
    };
    for (const Row &r : rows)
        for (const char *code : {"fe", "ce"}) {
            // The output shape follows the same reading of the list: out-of-range entries are
            // skipped, and setting an extent to 1 twice changes nothing.
            Dims od = r.d;
            for (std::int32_t a : r.axes)
                if (a >= 0 && a < 4) od[a] = 1;
            const std::string sig = r.op + ".fp16@" + code + "*2.fi";
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(halves(code, r.d, r.in))
                            .param(ints(r.axes))
                            .output(halves(code, od, r.want))
                            .run())
                << sig << " want " << std::hex << r.want[0];
        }
    // Rank 5: the Mean over axis 4 with c = 3 divides by 3: fp16(7 / 3).
    EXPECT_TRUE(fx::OpTester("reduce_mean.fp16.5d.ref@f5e*2.fi")
                    .input(halves("f5e", {1, 1, 1, 2, 3}, {h(1), h(2), h(4), h(3), h(3), h(3)}))
                    .param(ints({4}))
                    .output(halves("f5e", {1, 1, 1, 2, 1}, {0x40AB, h(3)}))
                    .guard_buffers()
                    .run());
}

TEST(Fp16ReduceReference, WarningsOnEveryExecutionFromLevelOne) {
    struct Case {
        std::string sig, code;
        Dims d;
        std::vector<std::int32_t> axes;
        std::string line;
    };
    const Case cases[] = {
        {"reduce_sum.fp16@fe*2.fi",
         "fe",
         {1, 1, 2, 3},
         {3},
         "fp16_reduce:66:WARNING:Reduce sum using reference code in(b x h x w x d)=1x1x2x3\n"},
        {"reduce_mean.fp16@ce*2.fi",
         "ce",
         {1, 1, 2, 3},
         {3},
         "fp16_reduce:64:WARNING:Reduce mean using reference code in(b x h x w x d)=1x1x2x3\n"},
        {"reduce_sum.fp16.5d.ref@f5e*2.fi",
         "f5e",
         {1, 1, 1, 2, 3},
         {4},
         "fp16_reduce:120:WARNING:Reduce sum using reference code in(b x h x w x d x c)=1x1x1x2x3\n"},
        {"reduce_mean.fp16.5d.ref@f5e*2.fi",
         "f5e",
         {1, 1, 1, 2, 3},
         {4},
         "fp16_reduce:117:WARNING:Reduce mean using reference code in(b x h x w x d x c)=1x1x1x2x3\n"},
        {"reduce_min.fp16.5d.ref@f5e*2.fi",
         "f5e",
         {2, 1, 1, 1, 3},
         {0},
         "fp16_reduce_minmax:75:WARNING:Reduce min using reference code in(b x h x w x d x c)=2x1x1x1x3\n"},
        {"reduce_max.fp16.5d.ref@f5e*2.fi",
         "f5e",
         {2, 1, 1, 1, 3},
         {0},
         "fp16_reduce_minmax:72:WARNING:Reduce max using reference code in(b x h x w x d x c)=2x1x1x1x3\n"},
    };
    for (const Case &c : cases)
        for (const int level : {0, 1}) {
            // A new capture for each level, so counts from one level cannot leak into the other.
            support::LogCapture log(level);
            Dims od = c.d;
            // Safe as an index because each case lists exactly one axis, and it is in range for
            // the rank.
            od[std::size_t(c.axes[0])] = 1;
            fx::OpTester t(c.sig);
            if (c.code == "ce")
                t.param(halves(c.code, c.d, Bits(count(c.d), h(1))));
            else
                t.input(halves(c.code, c.d, Bits(count(c.d), h(1))));
            // Two executions of one op, to tell a warning given on each execution from one given
            // only the first time. The output gets no expected values; the log is what is
            // examined.
            EXPECT_TRUE(t.param(ints(c.axes)).output(fx::TensorArg(c.code, od)).executions(2).run()) << c.sig;
            // At level 0 the line must be absent, at level 1 present twice, once per execution.
            EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), c.line), level == 0 ? 0 : 2)
                << c.sig << log.all();
        }
}

TEST(Fp16MinMaxReference, BatchRows) {
    struct Row {
        bool max;
        Bits in; // three batches of one element
        std::uint16_t want;
    };
    // The rows fit one rule: the held value stays only if it compares strictly better than the new
    // element, otherwise the new one replaces it. For the minimum of 1, NaN, 3 the NaN fails the
    // comparison and replaces 1, then 3 replaces the NaN, so 3 results and the 1 is lost. Held
    // 65504 is less than infinity, so it stays.
    const Row rows[] = {
        {false, {h(1), 0x7E00, h(3)}, h(3)},   // the NaN is forgotten
        {false, {h(1), h(3), 0x7E00}, 0x7D00}, // the last element NaN: stored as 0x7D00
        {false, {0x0000, 0x8000, 0x8000}, 0x8000},
        {false, {0x8000, 0x0000, 0x0000}, 0x0000}, // of equal values the later is kept
        {false, {0x7C00, 0x7C00, 0x7C00}, 0x7BFF}, // from the start value 65504
        {true, {0xFC00, 0xFC00, 0xFC00}, 0xFBFF},
        {true, {h(-2), h(5), h(1)}, h(5)},
    };
    for (const Row &r : rows) {
        const std::string sig = std::string(r.max ? "reduce_max" : "reduce_min") + ".fp16.5d.ref@f5e*2.fi";
        // Axes 9 and -1 beside the batch are ignored, so all three lists give the same result. The
        // first list spells out its type because the braced ones after it take theirs from it.
        for (const std::vector<std::int32_t> &axes : {std::vector<std::int32_t>{0}, {0, 9}, {0, -1}})
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(halves("f5e", {3, 1, 1, 1, 1}, r.in))
                            .param(ints(axes))
                            .output(halves("f5e", {1, 1, 1, 1, 1}, {r.want}))
                            .run())
                << sig << " want " << std::hex << r.want;
    }
    // A list without the batch names a reduction the reference does not compute: refused, output untouched.
    for (const std::vector<std::int32_t> &axes : {std::vector<std::int32_t>{1}, {4}, {0, 2}})
        EXPECT_TRUE(fx::OpTester("reduce_min.fp16.5d.ref@f5e*2.fi")
                        .input(halves("f5e", {3, 1, 1, 1, 1}, {h(1), h(2), h(3)}))
                        .param(ints(axes))
                        .output(halves("f5e", {1, 1, 1, 1, 1}, {0x0000})) // as it was: the minimum would be 1
                        .expect_status(-1)
                        .compare_on_failure()
                        .run())
            << axes[0];
}

// --- vector paths ---

struct Fold {
    // The reduced shape keeps rank 4, with extent 1 on each folded axis.
    Dims out;
    // For each input index, the index of the output element it falls into; the tests accumulate
    // through it instead of looping over axes.
    std::vector<std::size_t> to;
};
// Peels coordinates off the flat index from the last axis and rebuilds an output index in which
// folded axes count as 0. With extents {2, 3, 5, 40} and mask 4 (height), index 641 has
// coordinates (1, 0, 1, 1); the output shape is {2, 1, 5, 40} and the result 241.
Fold fold(const Dims &d, unsigned mask) { // 8 b, 4 h, 2 w, 1 d
    Fold f{d, {}};
    for (unsigned a = 0; a < 4; ++a)
        if (mask & (8u >> a)) f.out[a] = 1;
    for (std::size_t i = 0; i < count(d); ++i) {
        std::size_t q = i, o = 0, mul = 1;
        for (unsigned a = 4; a-- > 0;) {
            const std::size_t c = q % d[a];
            q /= d[a];
            // Testing for extent 1 covers folded axes and axes that were 1 to begin with; the
            // coordinate of the latter is 0 anyway.
            o += (f.out[a] == 1 ? 0 : c) * mul;
            mul *= f.out[a];
        }
        f.to.push_back(o);
    }
    return f;
}
// Uses the same bit order as fold(), so the op's axis list and the expected result describe one
// reduction: mask 5 gives {1, 3}, height and depth. The two functions have to change together.
std::vector<std::int32_t> axes_of(unsigned mask) {
    std::vector<std::int32_t> a;
    for (unsigned k = 0; k < 4; ++k)
        if (mask & (8u >> k)) a.push_back(std::int32_t(k));
    return a;
}

// Runs each non-empty set of axes on a crouton whose extents do not fill whole blocks. The fixed
// seed gives the same input on each run.
TEST(Fp16ReduceVector, CroutonMasksAgainstExactResults) {
    std::mt19937 rng(0xF16u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const Dims d = {2, 3, 5, 40};
    Bits in(count(d));
    for (auto &x : in)
        x = h(u(rng));
    // Mask 0 is left out, since a list without a valid axis is a copy with rules of its own,
    // tested in CroutonsWithoutAxesOrAlignment.
    for (unsigned mask = 1; mask < 16; ++mask) {
        const Fold f = fold(d, mask);
        std::vector<double> sum(count(f.out), 0.0);
        // The start values are the largest and the lowest finite fp16 numbers. The inputs lie
        // between -1 and 1, so the first element of each output replaces both.
        Bits lo(count(f.out), 0x7BFF), hi(count(f.out), 0xFBFF);
        for (std::size_t i = 0; i < in.size(); ++i) {
            sum[f.to[i]] += value(in[i]);
            if (value(in[i]) < value(lo[f.to[i]])) lo[f.to[i]] = in[i];
            if (value(in[i]) > value(hi[f.to[i]])) hi[f.to[i]] = in[i];
        }
        // The number of inputs folded into each output, the divisor of the mean: mask 15 folds all
        // 1200 elements into one, mask 4 folds 3 at a time.
        const double n = double(count(d)) / double(count(f.out));
        // The sums are gathered in double and narrowed to float only here, so the expected value
        // does not depend on the order of additions, which the vector code is free to choose.
        std::vector<float> s(sum.begin(), sum.end()), m(sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i)
            m[i] = float(sum[i] / n);
        // Sums within the fp16 step of their size (one rounding of a single-precision sum).
        for (const bool mean : {false, true}) {
            const std::string sig = std::string(mean ? "reduce_mean" : "reduce_sum") + ".fp16.tcm.crouton@Ce*2.fi";
            Bits want;
            for (float v : mean ? m : s)
                want.push_back(h(v));
            // The fp16 step is 1/2048 between 0.5 and 1, just under 0.0005, and means of these
            // inputs do not exceed 1 in magnitude. Sums grow larger: between 16 and 32 the step is
            // 1/64, just under 0.02.
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(halves("Ce", d, in))
                            .param(ints(axes_of(mask)))
                            .output(halves("Ce", f.out, want))
                            .tolerance(mean ? 0.0005 : 0.02)
                            .run())
                << sig << " mask " << mask;
        }
        // Minimum and maximum pick one of the inputs without computing a new value, so no
        // tolerance is given and the bits have to agree.
        for (const char *sig : {"reduce_min.fp16.tcm.crouton@Ce*2.fi", "reduce_max.fp16.tcm.crouton@Ce*2.fi",
                                "reduce_max.fp16.crouton@ce*2.fi"}) {
            const bool is_max = std::string(sig).find("max") != std::string::npos;
            const std::string code = std::string(sig).find("@Ce") != std::string::npos ? "Ce" : "ce";
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(halves(code, d, in))
                            .param(ints(axes_of(mask)))
                            .output(halves(code, f.out, is_max ? hi : lo))
                            .run())
                << sig << " mask " << mask;
        }
    }
}

// The view's meaning: output [o][m][i] over input [o][r1][m][r2][i].
struct View {
    // The extents of a five-dimensional view of flat data. `r1` and `r2` are folded and the other
    // three are kept; a folded extent may be 0, which makes every output an empty reduction.
    std::int32_t o, r1, m, r2, i;
};
TEST(Fp16ReduceVector, FlatDescriptorViews) {
    std::mt19937 rng(0xF1A7u);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    // Two views have a folded extent of 0. The others vary the inner extent from 1 to 100 and
    // place the fold before, after or on both sides of the kept middle extent.
    const View views[] = {{3, 1, 1, 5, 1},  {1, 2, 3, 4, 8},  {1, 1, 2, 3, 100}, {2, 3, 5, 70, 1}, {1, 0, 8, 4, 16},
                          {1, 2, 8, 0, 16}, {2, 1, 1, 1, 64}, {1, 1, 4, 1, 64},  {1, 3, 1, 128, 1}};
    for (const View &v : views) {
        // The first factor is widened before multiplying, so the products are formed in size_t
        // rather than in int32.
        const std::size_t n_in = std::size_t(v.o) * v.r1 * v.m * v.r2 * v.i, n_out = std::size_t(v.o) * v.m * v.i;
        // An empty view still gets a tensor of one element, so the buffer exists although no
        // element of it belongs to the reduction.
        Bits in(std::max<std::size_t>(n_in, 1));
        for (auto &x : in)
            x = h(u(rng));
        std::vector<double> sum(n_out, 0.0);
        // For an empty view the loops below do not run and these start values are the expected
        // results: 65504 for the minimum and -65504 for the maximum. The sum is then 0.
        Bits lo(n_out, 0x7BFF), hi(n_out, 0xFBFF);
        for (std::int64_t o = 0; o < v.o; ++o)
            for (std::int64_t a = 0; a < v.r1; ++a)
                for (std::int64_t m = 0; m < v.m; ++m)
                    for (std::int64_t b = 0; b < v.r2; ++b)
                        for (std::int64_t i = 0; i < v.i; ++i) {
                            // The flat index is built from the outermost extent inwards. In view
                            // {3, 1, 1, 5, 1}, o = 2 and b = 3 give 13, which falls into output 2.
                            const std::uint16_t x = in[std::size_t((((o * v.r1 + a) * v.m + m) * v.r2 + b) * v.i + i)];
                            const std::size_t k = std::size_t((o * v.m + m) * v.i + i);
                            sum[k] += value(x);
                            if (value(x) < value(lo[k])) lo[k] = x;
                            if (value(x) > value(hi[k])) hi[k] = x;
                        }
        // The flat ops get these five numbers where the crouton ops get a list of axes. The
        // tensors are plain one-dimensional buffers, so the meaning of the data lies in this
        // operand alone.
        const std::vector<std::int32_t> desc = {v.o, v.r1, v.m, v.r2, v.i};
        const Dims in_d = {1, 1, 1, std::uint32_t(in.size())}, out_d = {1, 1, 1, std::uint32_t(n_out)};
        const double per = double(v.r1) * v.r2;
        for (const bool mean : {false, true}) {
            Bits want;
            // The check on `per` keeps the division by zero out of the expected values; the mean
            // of an empty view is skipped just below, while its sum still runs.
            for (double s : sum)
                want.push_back(h(float(mean && per > 0 ? s / per : s)));
            const std::string sig = std::string(mean ? "reduce_mean" : "reduce_sum") + ".fp16.tcm.flat@Fe*2.fi";
            if (mean && per == 0) continue; // 0 / 0
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(halves("Fe", in_d, in))
                            .param(ints(desc))
                            .output(halves("Fe", out_d, want))
                            .tolerance(0.01)
                            .guard_buffers()
                            .run())
                << sig << " view " << v.o << "," << v.r1 << "," << v.m << "," << v.r2 << "," << v.i;
        }
        // The plain "@fe" minimum and maximum take the view operand too, so both memory placements
        // share one expected result, compared without a tolerance.
        for (const char *sig : {"reduce_min.fp16@fe*2.fi", "reduce_min.fp16.tcm.flat@Fe*2.fi",
                                "reduce_max.fp16@fe*2.fi", "reduce_max.fp16.tcm.flat@Fe*2.fi"}) {
            const bool is_max = std::string(sig).find("max") != std::string::npos;
            const std::string code = std::string(sig).find("@Fe") != std::string::npos ? "Fe" : "fe";
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(halves(code, in_d, in))
                            .param(ints(desc))
                            .output(halves(code, out_d, is_max ? hi : lo))
                            .guard_buffers()
                            .run())
                << sig << " view " << v.o << "," << v.r1 << "," << v.m << "," << v.r2 << "," << v.i;
        }
    }
}

TEST(Fp16ReduceVector, SumsBeyondTheLargestFiniteStayFiniteUntilTheEnd) {
    // 60000 + 60000 - 60000 in single precision is 60000; the reference, rounding each step, meets infinity.
    const Bits in = {h(60000), h(60000), h(-60000)};
    // The view {1, 1, 1, 3, 1} folds the three values into one. The partial sum 120000 is beyond
    // fp16 but well within float, and only the final 60000 is converted.
    EXPECT_TRUE(fx::OpTester("reduce_sum.fp16.tcm.flat@Fe*2.fi")
                    .input(halves("Fe", {1, 1, 1, 3}, in))
                    .param(ints({1, 1, 1, 3, 1}))
                    .output(halves("Fe", {1, 1, 1, 1}, {h(60000)}))
                    .run());
    EXPECT_TRUE(fx::OpTester("reduce_sum.fp16.tcm.crouton@Ce*2.fi")
                    .param(halves("Ce", {1, 1, 1, 3}, in))
                    .param(ints({3}))
                    .output(halves("Ce", {1, 1, 1, 1}, {h(60000)}))
                    .run());
    // The same three values through the reference: the second addition gives infinity, and adding
    // -60000 to infinity leaves it there. The results of the two paths differ by design of the
    // rows, so neither expectation can replace the other.
    EXPECT_TRUE(fx::OpTester("reduce_sum.fp16@fe*2.fi")
                    .param(halves("fe", {1, 1, 1, 3}, in))
                    .param(ints({3}))
                    .output(halves("fe", {1, 1, 1, 1}, {0x7C00}))
                    .run());
}

TEST(Fp16ReduceVector, CroutonsWithoutAxesOrAlignment) {
    // No valid axis: Sum and Mean copy through the reference (-0 becoming +0), Min and Max copy as stored.
    const Bits in = {0x8000, h(1.5f), h(-3), h(7)};
    EXPECT_TRUE(fx::OpTester("reduce_sum.fp16.tcm.crouton@Ce*2.fi")
                    .param(halves("Ce", {1, 1, 1, 4}, in))
                    .param(ints({-1}))
                    .output(halves("Ce", {1, 1, 1, 4}, {0x0000, h(1.5f), h(-3), h(7)}))
                    .run());
    // Axis 7 names no dimension. The expected output is the input itself, so the leading 0x8000
    // must keep its sign, unlike in the sum above.
    EXPECT_TRUE(fx::OpTester("reduce_max.fp16.tcm.crouton@Ce*2.fi")
                    .param(halves("Ce", {1, 1, 1, 4}, in))
                    .param(ints({7}))
                    .output(halves("Ce", {1, 1, 1, 4}, in))
                    .run());
    // A valid region off the block boundary: the sum takes the reference, the maximum refuses.
    fx::TensorArg padded = halves("Ce", {1, 3, 2, 4}, Bits(24, h(1)));
    // Three rows of padding move the valid region into the middle of a block. The shape stays {1,
    // 3, 2, 4}, so folding height and width still adds 3 * 2 = 6 ones per channel.
    padded.pad_before({0, 3, 0, 0});
    EXPECT_TRUE(fx::OpTester("reduce_sum.fp16.tcm.crouton@Ce*2.fi")
                    .param(padded)
                    .param(ints({1, 2}))
                    .output(halves("Ce", {1, 1, 1, 4}, Bits(4, h(6))))
                    .run());
    // The zeros stand for the untouched output: a maximum that had been computed would be 1 in
    // each channel.
    EXPECT_TRUE(fx::OpTester("reduce_max.fp16.tcm.crouton@Ce*2.fi")
                    .param(padded)
                    .param(ints({1, 2}))
                    .output(halves("Ce", {1, 1, 1, 4}, Bits(4, 0)))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
}

// --- running sums ---

TEST(Fp16CumSum, AlongEachAxis) {
    // Height 1 copies bit for bit (NaN and -0 as they are).
    const Bits odd = {0x7D01, 0x8000, h(2.5f), 0xFC00};
    // With height 1 there is no predecessor to add. The signalling NaN pattern 0x7D01 and the
    // negative zero must come out as they went in, which passing them through an addition would
    // not guarantee.
    EXPECT_TRUE(fx::OpTester("CumSum.fp16@fe*2.fi")
                    .input(halves("fe", {1, 1, 2, 2}, odd))
                    .param(ints({1}))
                    .output(halves("fe", {1, 1, 2, 2}, odd))
                    .run());
    // 4095 ones: along the height each partial sum is rounded and stalls at 2048; along w or d the reference
    // sums in double and reaches 4096 (rounded once).
    const Bits ones(4095, h(1));
    struct Case {
        std::int32_t axis;
        Dims d;
        // The expected pattern of the final sum, written out by hand: 0x6800 is 2048 and 0x6C00 is
        // 4096.
        std::uint16_t last;
    };
    // From 2048 on the fp16 step is 2, so 2048 + 1 is a tie that rounds back to 2048 and the
    // height sum stops growing. The other axes round the exact total 4095 once, a tie that goes to
    // 4096. Axis -1 runs along the batch, so its 4095 elements are placed there.
    for (const Case &c : {Case{1, {1, 4095, 1, 1}, 0x6800}, Case{2, {1, 1, 4095, 1}, 0x6C00},
                          Case{3, {1, 1, 1, 4095}, 0x6C00}, Case{-1, {4095, 1, 1, 1}, 0x6C00}})
        for (const char *code : {"fe", "Fe"}) {
            const std::string sig = std::string(code) == "fe" ? "CumSum.fp16@fe*2.fi" : "CumSum.fp16.tcm@Fe*2.fi";
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(halves(code, c.d, ones))
                            .param(ints({c.axis}))
                            .output(fx::TensorArg(code, c.d))
                            .reference([&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &outs) {
                                Bits want(4095);
                                for (std::size_t i = 0; i < want.size(); ++i)
                                    want[i] =
                                        c.axis == 1 ? h(float(std::min<std::size_t>(i + 1, 2048))) : h(float(i + 1));
                                // Checks the computed row against the literal, so a change in the
                                // rounding of h() shows up here instead of silently moving the
                                // expectation.
                                EXPECT_EQ(want.back(), c.last);
                                outs[0].data(want);
                            })
                            .run())
                << sig << " axis " << c.axis;
        }
    // The reference beyond 65504: an infinity (the standard conversion would give 65504).
    EXPECT_TRUE(fx::OpTester("CumSum.fp16@fe*2.fi")
                    .input(halves("fe", {1, 1, 1, 3}, {0x7BFF, h(1), h(-1)}))
                    .param(ints({3}))
                    .output(halves("fe", {1, 1, 1, 3}, {0x7BFF, 0x7C00, 0x7BFF}))
                    .run());
    // A height slice of 5 elements (below one vector).
    EXPECT_TRUE(fx::OpTester("CumSum.fp16@fe*2.fi")
                    .input(halves("fe", {1, 2, 1, 5}, {h(1), h(2), h(3), h(4), h(5), h(1), h(1), h(1), h(1), h(1)}))
                    .param(ints({1}))
                    .output(halves("fe", {1, 2, 1, 5}, {h(1), h(2), h(3), h(4), h(5), h(2), h(3), h(4), h(5), h(6)}))
                    .guard_buffers()
                    .run());
}

// --- partial tile sums ---

TEST(Fp16PartialSum, TilesAndTheirReduction) {
    // Small integers: every order of addition gives the same float sums.
    const Dims d = {2, 3, 5, 40};
    Bits in(count(d));
    // One total per batch and channel: 2 batches of 40 channels.
    std::vector<float> want(2 * 40, 0.0f);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int v = int(i % 7) - 3;
        in[i] = h(float(v));
        // A batch holds 3 * 5 * 40 = 600 elements with the channel varying fastest. Index 645
        // belongs to batch 1, channel 5, and contributes 645 % 7 - 3 = -2.
        want[(i / (3 * 5 * 40)) * 40 + i % 40] += float(v);
    }
    struct Case {
        const char *sig, *code;
        bool pad, warns;
    };
    // The flat layouts warn in each placement, and so does the crouton whose height padding is not
    // a whole block; only the two unpadded croutons are expected to stay silent.
    const Case cases[] = {
        {"PartialSum_Tile@ff.ce", "ce", false, false}, {"PartialSum_Tile.tcm@ff.Ce", "Ce", false, false},
        {"PartialSum_Tile@ff.ce", "ce", true, true}, // height padding 3: the reference
        {"PartialSum_Tile@ff.fe", "fe", false, true},  {"PartialSum_Tile.tcm@ff.Fe", "Fe", false, true},
        {"PartialSum_Tile@ff.Fe", "Fe", false, true}};
    for (const Case &c : cases) {
        support::LogCapture log(1);
        fx::TensorArg tile = halves(c.code, d, in);
        if (c.pad) tile.pad_before({0, 3, 0, 0});
        fx::OpTester t(c.sig);
        // Both cases of 'c' mark a crouton layout, which is passed through param(); flat tensors
        // go through input().
        if (c.code[0] == 'c' || c.code[0] == 'C')
            t.param(tile);
        else
            t.input(tile);
        // The output has 64 channels per batch for 40 of data, 128 floats in all. They start as
        // zeros, so channels the op does not write read the same as channels it writes as padding.
        EXPECT_TRUE(t.output(fx::TensorArg("ff", {2, 1, 1, 64}).data(std::vector<float>(128, 0.0f)))
                        .reference([&](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &outs) {
                            std::vector<float> o(128, 0.0f);
                            // The totals are packed 40 to a batch but the output strides by 64, so
                            // batch 1 starts at 64 here and at 40 in `want`.
                            for (unsigned b = 0; b < 2; ++b)
                                for (unsigned ch = 0; ch < 40; ++ch)
                                    o[b * 64 + ch] = want[b * 40 + ch];
                            outs[0].data(o); // channels 40-63: padding channels (zero) or untouched
                        })
                        .run())
            << c.sig << " pad " << c.pad;
        const std::string line = "fp16_partial_sum:24:WARNING:PartialSum_Tile uses reference codes\n";
        // The count is exact both ways: a reference run without its warning fails, and so does a
        // vector run that logs one.
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), line), c.warns ? 1 : 0) << c.sig << log.all();
    }
    // The reduction: one input is copied, three are added in order.
    const std::vector<float> a = {1, 2, 3, 4}, b = {10, 20, 30, 40}, e = {0.5f, 0.5f, 0.5f, 0.5f};
    // The op is variadic: the signature reads "*3", yet a single input is accepted and comes back
    // unchanged.
    EXPECT_TRUE(fx::OpTester("PartialSum_TileReduce@ff*3")
                    .form(fx::OpTester::Form::variadic)
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data(a))
                    .output(fx::TensorArg("ff", {1, 1, 1, 4}).data(a))
                    .run());
    // Element by element, 1 + 10 + 0.5 = 11.5 and 4 + 40 + 0.5 = 44.5, all exact in float.
    EXPECT_TRUE(fx::OpTester("PartialSum_TileReduce@ff*3")
                    .form(fx::OpTester::Form::variadic)
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data(a))
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data(b))
                    .param(fx::TensorArg("ff", {1, 1, 1, 4}).data(e))
                    .output(fx::TensorArg("ff", {1, 1, 1, 4}).data(std::vector<float>{11.5f, 22.5f, 33.5f, 44.5f}))
                    .run());
    // Two malformed calls: no input with one output, and one input with two outputs. Both have to
    // fail to run at all.
    for (const bool two_outputs : {false, true}) {
        support::LogCapture log;
        fx::OpTester t("PartialSum_TileReduce@ff*3");
        t.form(fx::OpTester::Form::variadic);
        if (two_outputs) t.param(fx::TensorArg("ff", {1, 1, 1, 4}).data(a));
        t.output(fx::TensorArg("ff", {1, 1, 1, 4}));
        if (two_outputs) t.output(fx::TensorArg("ff", {1, 1, 1, 4}));
        EXPECT_FALSE(t.run());
        // The message is checked as well as the failure, so a run that fails for some other reason
        // does not pass this test.
        EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
    }
}

} // namespace
