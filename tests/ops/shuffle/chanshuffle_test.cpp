// Channel shuffles from restored graphs: every registration against the interleave written here from its
// definition (output k G + g = input g K + k), the group counts each form serves, the axis forms, the
// even/odd pair and the fp16 shuffle's bit-exact codes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/environment.h"
#include "kxn/graph.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

// The shuffle of axis a into g groups over row-major data of dims d.
template <typename E> std::vector<E> shuffled(const U4 &d, const std::vector<E> &v, unsigned g, unsigned a = 3) {
    std::size_t outer = 1, inner = 1;
    for (unsigned k = 0; k < a; ++k)
        outer *= d[k];
    for (unsigned k = a + 1; k < 4; ++k)
        inner *= d[k];
    const std::size_t c = d[a], kk = c / g;
    std::vector<E> r(v.size());
    for (std::size_t o = 0; o < outer; ++o)
        for (std::size_t k = 0; k < kk; ++k)
            for (std::size_t q = 0; q < g; ++q)
                for (std::size_t j = 0; j < inner; ++j)
                    r[(o * c + k * g + q) * inner + j] = v[(o * c + q * kk + k) * inner + j];
    return r;
}

TensorArg groups(float g) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({g});
}

// Random codes of code's element size into ti, their shuffle into g groups into to.
void shuffle_case(TensorArg &ti, TensorArg &to, unsigned g, support::Rng &rng) {
    const U4 &d = ti.dims();
    if (ti.facts().element_bytes == 2) {
        std::vector<std::uint16_t> v(count(d));
        for (auto &e : v)
            e = std::uint16_t(rng.uniform(0, 65535));
        ti.data(v), to.data(shuffled(d, v, g));
    } else {
        const auto v = rng.bytes(count(d));
        ti.data(v), to.data(shuffled(d, v, g));
    }
}

TEST(ChannelShuffle, SixChannelsInTwoAndThreeGroups) {
    support::LogCapture quiet(0);
    const std::vector<float> v = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(shuffled({1, 1, 1, 6}, v, 2), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(shuffled({1, 1, 1, 6}, v, 3), (std::vector<float>{0, 2, 4, 1, 3, 5}));
    for (unsigned g : {2u, 3u, 1u})
        for (const char *op : {"ChannelShuffle", "ChannelShuffle.opt@t*3"}) {
            fx::OpTester t(op);
            t.param(TensorArg("ff", {1, 1, 1, 6}).data(v))
                .param(groups(float(g)))
                .output(TensorArg("ff", {1, 1, 1, 6}).data(shuffled({1, 1, 1, 6}, v, g)));
            EXPECT_TRUE(t.run()) << op << " G " << g;
        }
}

// The quantized forms over odd extents and several batches: flat 8-bit (the reference), 8-bit croutons
// for 2, 3 and 4 groups, 16-bit croutons for 4, 3 and 2 (whole 128-channel steps and a group size that
// is no multiple of 32), each registration of the name.
TEST(ChannelShuffle, QuantizedFormsInterleave) {
    struct Case {
        U4 d;
        unsigned g;
    } cases[] = {{{2, 3, 5, 64}, 2},  {{1, 9, 3, 96}, 3}, {{3, 2, 9, 48}, 4},  {{1, 3, 5, 40}, 4},
                 {{2, 5, 3, 256}, 4}, {{1, 4, 4, 6}, 2},  {{1, 10, 6, 99}, 3}, {{2, 2, 7, 66}, 2}};
    support::Rng rng(115);
    support::LogCapture quiet(0);
    for (const Case &c : cases)
        for (const char *base : {"fB", "cB", "cH"}) {
            SCOPED_TRACE(std::string(base) + " G " + std::to_string(c.g) + " depth " + std::to_string(c.d[3]));
            TensorArg ti(base, c.d), to(base, c.d);
            ti.quant(0.25f, 11), to.quant(0.25f, 11);
            shuffle_case(ti, to, c.g, rng);
            fx::OpTester t("ChannelShuffle.opt");
            t.param(ti).param(groups(float(c.g))).output(to).guard_buffers();
            EXPECT_TRUE(t.run_each_variant());
        }
}

// Croutons large enough to be split over the vector workers by runs of block rows, runs that cross from one
// batch into the next and a last block row of one row: the same interleave as on one thread, 8-bit, 16-bit and
// fp16 codes.
TEST(ChannelShuffle, CroutonsSplitOverTheWorkers) {
    struct Case {
        const char *sig;
        U4 d;
        unsigned g;
    } cases[] = {{"ChannelShuffle.opt@cB*2.t", {3, 28, 20, 256}, 2}, {"ChannelShuffle.opt@cB*2.t", {2, 20, 9, 192}, 3},
                 {"ChannelShuffle.opt@cB*2.t", {1, 33, 16, 128}, 4}, {"ChannelShuffle.opt@cH*2.t", {3, 17, 10, 128}, 2},
                 {"ChannelShuffle.opt@cH*2.t", {2, 20, 9, 96}, 3},   {"ChannelShuffle.opt@cH*2.t", {2, 25, 8, 256}, 4},
                 {"ChannelShuffle.fp16@ce*2.t", {3, 28, 12, 256}, 2}};
    support::Rng rng(1152);
    support::LogCapture quiet(0);
    for (const Case &c : cases)
        for (bool workers : {false, true}) {
            SCOPED_TRACE(std::string(c.sig) + " " + std::to_string(c.g) +
                         (workers ? " groups, on the workers" : " groups, one thread"));
            const std::string code = fx::signature_codes(c.sig).value()[0];
            TensorArg ti(code, c.d), to(code, c.d);
            if (ti.facts().quantized) ti.quant(0.5f, 3), to.quant(0.5f, 3);
            shuffle_case(ti, to, c.g, rng);
            fx::OpTester t(c.sig);
            t.param(ti).param(groups(float(c.g))).output(to).on_workers(workers).guard_buffers();
            // On the workers the environment has threads to take runs of rows.
            if (workers)
                t.check_graph([](Graph &g, const Op &) -> ::testing::AssertionResult {
                    if (g.run_env != nullptr && g.run_env->share_threads() > 1) return ::testing::AssertionSuccess();
                    return ::testing::AssertionFailure() << "no vector workers to share with";
                });
            EXPECT_TRUE(t.run());
        }
}

// Inputs whose valid region starts inside a block (the kernels address block origins) give the same
// interleave, codes copied.
TEST(ChannelShuffle, PaddedCroutonsKeepTheInterleave) {
    support::Rng rng(1150);
    support::LogCapture quiet(0);
    const U4 d{2, 5, 6, 64};
    for (const char *code : {"cB", "cH"})
        for (unsigned g : {2u, 4u}) {
            SCOPED_TRACE(std::string(code) + " G " + std::to_string(g));
            const auto v8 = rng.bytes(count(d));
            const std::vector<std::uint16_t> v16(v8.begin(), v8.end());
            TensorArg ti(code, d), to(code, d);
            ti.quant(1, 0).pad_before({0, 3, 1, 0}), to.quant(1, 0).pad_before({0, 1, 2, 0});
            if (code[1] == 'H')
                ti.data(v16), to.data(shuffled(d, v16, g));
            else
                ti.data(v8), to.data(shuffled(d, v8, g));
            fx::OpTester t(std::string("ChannelShuffle.opt@") + code + "*2.t");
            t.param(ti).param(groups(float(g))).output(to);
            EXPECT_TRUE(t.run());
        }
}

// The axis form: axis -3 shuffles the height; -4 the batch; 4 is out of range (status 10, the message with
// its bounds as they are); a group count that does not divide the size, or is 0, is refused with -1.
TEST(ChannelShuffle, AxesAndRefusals) {
    support::Rng rng(1151);
    const U4 d{2, 6, 3, 4};
    std::vector<float> v(count(d));
    for (auto &e : v)
        e = float(rng.uniform(-100, 100));
    for (int axis : {-3, -4, 2, 3}) {
        SCOPED_TRACE(axis);
        support::LogCapture quiet(0);
        const unsigned a = unsigned(axis < 0 ? axis + 4 : axis);
        const unsigned g = d[a] % 3 == 0 ? 3 : 2;
        fx::OpTester t("AxisShuffle");
        t.param(TensorArg("ff", d).data(v))
            .param(groups(float(g)))
            .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({float(axis)}))
            .output(TensorArg("ff", d).data(shuffled(d, v, g, a)));
        EXPECT_TRUE(t.run());
    }
    struct Row {
        const char *op;
        float g, axis;
        U4 d;
        int status;
        std::string line;
    } rows[] = {
        {"AxisShuffle",
         2,
         4,
         {1, 1, 1, 4},
         10,
         "nn_axis:13::ERROR:Axis value 4 is out of range. Must be in the range -4 < axis < 4\n\n"},
        {"AxisShuffle",
         2,
         -5,
         {1, 1, 1, 4},
         10,
         "nn_axis:13::ERROR:Axis value -5 is out of range. Must be in the range -4 < axis < 4\n\n"},
        {"ChannelShuffle",
         4,
         3,
         {1, 1, 1, 10},
         -1,
         "chanshuffle:90::ERROR:Input axis 10 isn't divisible by number of groups 4.\n"},
        {"ChannelShuffle.opt@fB*2.t",
         0,
         3,
         {1, 1, 1, 10},
         -1,
         "chanshuffle:90::ERROR:Input axis 10 isn't divisible by number of groups 0.\n"},
        {"ChannelShuffle.opt@cB*2.t",
         3,
         3,
         {1, 1, 1, 10},
         -1,
         "chanshuffle:90::ERROR:Input axis 10 isn't divisible by number of groups 3.\n"},
        {"ChannelShuffle.opt@cB*2.t", 5, 3, {1, 1, 1, 10}, 7, ""},
        {"ChannelShuffle.opt@cH*2.t", 5, 3, {1, 1, 1, 10}, 7, ""},
        {"ChannelShuffle.opt@cH*2.t", 1, 3, {1, 1, 1, 10}, 7, ""},
        {"ChannelShuffle.opt@cH*2.t",
         4,
         3,
         {1, 1, 1, 10},
         -1,
         "channel_shuffle_16:90::ERROR:Input axis 10 isn't divisible by number of groups 4.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.op) + " G " + std::to_string(r.g));
        support::LogCapture log(2);
        const auto codes = fx::signature_codes(r.op);
        const std::string code = codes && (*codes)[0] != "t" ? (*codes)[0] : "fB";
        TensorArg in(code, r.d), out(code, r.d);
        in.quant(1, 0), out.quant(1, 0);
        const unsigned es = in.facts().element_bytes;
        fx::OpTester t(r.op);
        t.param(in.bytes(std::vector<std::uint8_t>(count(r.d) * es, 0x55))).param(groups(r.g));
        if (std::string(r.op) == "AxisShuffle") t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({r.axis}));
        t.output(out.bytes(std::vector<std::uint8_t>(count(r.d) * es, 0))).expect_status(r.status).compare_on_failure();
        EXPECT_TRUE(t.run());
        if (!r.line.empty()) {
            EXPECT_TRUE(log.contains(r.line)) << log.all();
        }
    }
}

// The deal puts even channels first and odd ones after them, the shuffle undoes it; several batches,
// channels past 64 (d / 64) untouched are not part of the pair.
TEST(EvenOddShuffle, DealThenShuffleRestores) {
    support::Rng rng(1152);
    support::LogCapture quiet(0);
    const U4 d{3, 5, 6, 128};
    std::vector<std::uint16_t> v(count(d));
    for (auto &e : v)
        e = std::uint16_t(rng.uniform(0, 65535));
    std::vector<std::uint16_t> dealt(v.size());
    for (std::size_t p = 0; p < count(d) / 128; ++p)
        for (std::size_t c = 0; c < 64; ++c)
            dealt[p * 128 + c] = v[p * 128 + 2 * c], dealt[p * 128 + 64 + c] = v[p * 128 + 2 * c + 1];
    fx::OpTester deal("EvenOddShuffle.deal");
    deal.param(TensorArg("cH", d).quant(1, 0).data(v)).output(TensorArg("cH", d).quant(1, 0).data(dealt));
    EXPECT_TRUE(deal.run_each_variant());
    fx::OpTester back("EvenOddShuffle.shuffle");
    back.param(TensorArg("cH", d).quant(1, 0).data(dealt)).output(TensorArg("cH", d).quant(1, 0).data(v));
    EXPECT_TRUE(back.run_each_variant());
    // The shuffle is the two-group channel shuffle.
    EXPECT_EQ(shuffled(d, dealt, 2), v);
}

// The fp16 form: 2.0 logs the native line at debug priority and gives the 16-bit shuffle's codes; 3.7
// counts as 3; NaN, infinity and -0 pass bit for bit; 1, 5 and 0 answer 7 with the output untouched.
TEST(Fp16ChannelShuffle, SameCodesAsTheSixteenBitShuffle) {
    support::Rng rng(204);
    const U4 d{2, 3, 5, 96};
    std::vector<std::uint16_t> v(count(d));
    for (auto &e : v)
        e = std::uint16_t(rng.uniform(0, 65535));
    v[0] = 0x7e00, v[1] = 0x7c00, v[2] = 0x8000, v[3] = 0xfc00, v[4] = 0x7d01;
    for (float g : {2.0f, 3.7f, 4.0f}) {
        SCOPED_TRACE(g);
        support::LogCapture log(11);
        const auto want = shuffled(d, v, unsigned(g));
        fx::OpTester t("ChannelShuffle.fp16");
        t.param(TensorArg("ce", d).data(v)).param(groups(g)).output(TensorArg("ce", d).data(want));
        EXPECT_TRUE(t.run_each_variant());
        fx::OpTester h("ChannelShuffle.opt@cH*2.t");
        h.param(TensorArg("cH", d).quant(1, 0).data(v))
            .param(groups(g))
            .output(TensorArg("cH", d).quant(1, 0).data(want));
        EXPECT_TRUE(h.run());
        EXPECT_EQ(log.contains("channel_shuffle_16:860:Using native channel shuffle!\n"), g == 2.0f);
    }
    for (float g : {1.0f, 5.0f, 0.0f}) {
        SCOPED_TRACE(g);
        support::LogCapture quiet(0);
        fx::OpTester t("ChannelShuffle.fp16@ce*2.t");
        t.param(TensorArg("ce", d).data(v))
            .param(groups(g))
            .output(TensorArg("ce", d).data(std::vector<std::uint16_t>(count(d), 0)))
            .expect_status(7)
            .compare_on_failure();
        EXPECT_TRUE(t.run());
    }
}

} // namespace
