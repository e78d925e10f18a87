// The flat float32 max and average pools through the engine, bit for bit against float models written from the
// operators' statements (the maximum rule over the window's cells; the float sum from +0 rows first, columns
// within, over the count of counted cells), on one thread and on the workers: depths around whole vectors,
// windows clipped by the edges, strides above the window, output rows and columns whose windows lie wholly
// past the input, and outputs the row path does not take (more channels or batches than the input).

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;

Dims dims4(const fx::TensorArg &t) {
    Dims d = t.dims();
    d.resize(4, 1);
    return d;
}

float max_rule(float acc, float x) {
    if (std::isnan(x)) return acc;
    if (x > acc || (x == 0 && acc == 0 && std::signbit(acc) && !std::signbit(x))) return x;
    return acc;
}

// Output element (b, y, x, c) over the window at rows y sh - top .., columns x sw - left .., cells inside the
// input only; batches and channels past the input count none.
template <bool average>
void flat_model(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs, long top, long left) {
    const fx::TensorArg &in = ins[0];
    fx::TensorArg &out = outs[0];
    const Dims id = dims4(in), od = dims4(out);
    const long wh = ins[1].dims()[1], ww = ins[1].dims()[2], sh = ins[2].dims()[1], sw = ins[2].dims()[2];
    std::size_t o = 0;
    for (std::uint32_t b = 0; b < od[0]; ++b)
        for (std::uint32_t y = 0; y < od[1]; ++y)
            for (std::uint32_t x = 0; x < od[2]; ++x)
                for (std::uint32_t c = 0; c < od[3]; ++c, ++o) {
                    float acc = average ? 0.0f : -FLT_MAX;
                    unsigned n = 0;
                    for (long i = 0; i < wh && b < id[0] && c < id[3]; ++i)
                        for (long j = 0; j < ww; ++j) {
                            const long r = y * sh - top + i, k = x * sw - left + j;
                            if (r < 0 || k < 0 || r >= long(id[1]) || k >= long(id[2])) continue;
                            const float v = in.get<float>(((std::size_t(b) * id[1] + r) * id[2] + k) * id[3] + c);
                            acc = average ? acc + v : max_rule(acc, v);
                            ++n;
                        }
                    out.set<float>(o, average ? (n == 0 ? 0.0f : acc / static_cast<float>(n)) : acc);
                }
}

struct Case {
    Dims in, out;
    std::uint32_t wh, ww, sh, sw;
};

// Values over a wide range of magnitudes, so that a sum taken in another order rounds differently; for the
// maximum also zeros of both signs, NaNs and infinities.
fx::TensorArg input(const Dims &d, bool specials, support::Rng &rng) {
    std::size_t n = 1;
    for (auto k : d)
        n *= k;
    std::vector<float> v(n);
    const float odd[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::infinity()};
    for (auto &x : v) {
        if (specials && rng() % 3 == 0) {
            x = odd[rng() % 5];
            continue;
        }
        x = std::ldexp(float(int(rng() % 20001) - 10000), int(rng() % 24) - 12);
    }
    return fx::TensorArg("ff", d).data(v);
}

const Case kCases[] = {
    {{2, 9, 11, 40}, {2, 4, 5, 40}, 3, 3, 2, 2},    // whole vectors
    {{1, 7, 8, 13}, {1, 3, 3, 13}, 2, 2, 3, 3},     // stride above the window, a partial vector
    {{1, 6, 5, 3}, {1, 6, 5, 3}, 3, 3, 1, 1},       // depth below a vector; the far windows clipped or outside
    {{1, 5, 6, 70}, {1, 3, 4, 70}, 5, 3, 2, 2},     //
    {{2, 4, 4, 9}, {2, 2, 2, 9}, 7, 7, 4, 4},       // windows larger than the input
    {{1, 96, 33, 64}, {1, 47, 16, 64}, 3, 3, 2, 2}, // work enough for three shares or more on the workers
    {{1, 4, 4, 16}, {1, 4, 4, 16}, 2, 2, 3, 3},     // output rows and columns 2, 3: windows wholly past the input
    {{1, 5, 5, 8}, {2, 3, 3, 10}, 2, 2, 2, 2},      // an output with more batches and channels: the walk
};

fx::OpTester pool(const std::string &sig, const fx::TensorArg &in, const Case &c) {
    fx::OpTester t(sig);
    t.param(in)
        .param(fx::TensorArg("s4", {1, c.wh, c.ww, 1}))
        .param(fx::TensorArg("s4", {1, c.sh, c.sw, 1}))
        .output(fx::TensorArg("ff", c.out))
        .guard_buffers();
    return t;
}

TEST(FlatPoolF32, MaxPoolsAsTheRuleOnOneThreadAndOnTheWorkers) {
    support::Rng rng(0xF32A, support::Rng::test_name_salt());
    for (const Case &c : kCases)
        for (const char *sig : {"MaxPool_valid@ff*2.s4*2", "MaxPool_valid.tcm@Ff*2.s4*2"})
            for (const bool workers : {false, true}) {
                SCOPED_TRACE(testing::Message() << sig << " in " << c.in[1] << "x" << c.in[2] << "x" << c.in[3]
                                                << " window " << c.wh << "x" << c.ww << " stride " << c.sh << "x"
                                                << c.sw << (workers ? " workers" : " one thread"));
                fx::OpTester t = pool(sig, input(c.in, true, rng), c);
                t.reference([](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                    flat_model<false>(i, o, 0, 0);
                });
                EXPECT_TRUE(t.on_workers(workers).recode_for(sig));
                EXPECT_TRUE(t.run());
            }
}

TEST(FlatPoolF32, AveragesInTheSumsOrderOnOneThreadAndOnTheWorkers) {
    support::Rng rng(0xF32B, support::Rng::test_name_salt());
    for (const Case &c : kCases)
        for (const bool same : {false, true})
            for (const bool workers : {false, true}) {
                const std::string sig = same ? "AvgPool_same@ff*2.s4*2" : "AvgPool_valid@ff*2.s4*2";
                SCOPED_TRACE(testing::Message() << sig << " in " << c.in[1] << "x" << c.in[2] << "x" << c.in[3]
                                                << " window " << c.wh << "x" << c.ww << " stride " << c.sh << "x"
                                                << c.sw << (workers ? " workers" : " one thread"));
                fx::OpTester t = pool(sig, input(c.in, false, rng), c);
                const long top = same ? (long(c.wh) - 1) / 2 : 0, left = same ? (long(c.ww) - 1) / 2 : 0;
                t.reference([top, left](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                    flat_model<true>(i, o, top, left);
                });
                EXPECT_TRUE(t.on_workers(workers).run());
            }
}

} // namespace
