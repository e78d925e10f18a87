// Depth-to-frame and frame-to-depth from restored graphs over every registration, against the moves
// written here from their definitions; their checks with their lines; requantization of every element.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
std::size_t at(const U4 &d, std::size_t b, std::size_t h, std::size_t w, std::size_t c) {
    return ((b * d[1] + h) * d[2] + w) * d[3] + c;
}

// Depth to frame: output (q n + r, y, x, c) is input (q, y, x, r od + c). Frame to depth: output
// (o, y, x, k id + c) is input (k ob + o, y, x, c).
template <typename E> std::vector<E> d2f(const U4 &in, const std::vector<E> &v, unsigned n) {
    const U4 out{in[0] * n, in[1], in[2], in[3] / n};
    std::vector<E> r(count(out));
    for (std::size_t o = 0; o < out[0]; ++o)
        for (std::size_t y = 0; y < in[1]; ++y)
            for (std::size_t x = 0; x < in[2]; ++x)
                for (std::size_t c = 0; c < out[3]; ++c)
                    r[at(out, o, y, x, c)] = v[at(in, o / n, y, x, (o % n) * out[3] + c)];
    return r;
}
template <typename E> std::vector<E> f2d(const U4 &in, const std::vector<E> &v, unsigned n) {
    const U4 out{in[0] / n, in[1], in[2], in[3] * n};
    std::vector<E> r(count(out));
    for (std::size_t o = 0; o < out[0]; ++o)
        for (std::size_t y = 0; y < in[1]; ++y)
            for (std::size_t x = 0; x < in[2]; ++x)
                for (std::size_t k = 0; k < n; ++k)
                    for (std::size_t c = 0; c < in[3]; ++c)
                        r[at(out, o, y, x, k * in[3] + c)] = v[at(in, k * out[0] + o, y, x, c)];
    return r;
}

TensorArg frames(std::int32_t n) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({n});
}

TEST(DepthFrame, EveryRegistrationFollowsTheMove) {
    struct Case {
        U4 in;
        unsigned n;
    } cases[] = {{{1, 2, 2, 8}, 4}, {{2, 1, 1, 4}, 2}, {{3, 5, 9, 70}, 2}, {{1, 3, 3, 5}, 1}, {{2, 9, 3, 96}, 3}};
    support::Rng rng(113);
    support::LogCapture quiet(0);
    for (const Case &c : cases)
        for (const std::string base : {"fB", "fH", "fe"}) {
            SCOPED_TRACE(base + " n " + std::to_string(c.n) + " depth " + std::to_string(c.in[3]));
            std::vector<std::uint16_t> v16(count(c.in));
            for (auto &e : v16)
                e = std::uint16_t(rng.uniform(0, base == "fB" ? 255 : 0x7bff));
            const std::vector<std::uint8_t> v8(v16.begin(), v16.end());
            const U4 d2f_out{c.in[0] * c.n, c.in[1], c.in[2], c.in[3] / c.n};
            for (bool depth_to_frame : {true, false}) {
                // Frame to depth runs on the frames that depth to frame made, with one input batch element.
                const U4 in = depth_to_frame ? c.in : U4{c.n, c.in[1], c.in[2], c.in[3] / c.n};
                const U4 out = depth_to_frame ? d2f_out : U4{1, c.in[1], c.in[2], c.in[3]};
                TensorArg ti(base, in), to(base, out);
                if (ti.facts().quantized) ti.quant(0.25f, 7), to.quant(0.25f, 7);
                const std::vector<std::uint16_t> s16(v16.begin(), v16.begin() + std::ptrdiff_t(count(in)));
                if (base == "fB") {
                    const std::vector<std::uint8_t> s8(s16.begin(), s16.end());
                    ti.data(s8), to.data(depth_to_frame ? d2f(in, s8, c.n) : f2d(in, s8, c.n));
                } else {
                    ti.data(s16), to.data(depth_to_frame ? d2f(in, s16, c.n) : f2d(in, s16, c.n));
                }
                fx::OpTester t(depth_to_frame ? "DepthToFrame" : "FrameToDepth");
                t.param(ti).param(frames(std::int32_t(c.n))).output(to).guard_buffers();
                EXPECT_TRUE(t.run_each_variant()) << (depth_to_frame ? "DepthToFrame" : "FrameToDepth");
            }
        }
}

// The Part's small cases by value: batch 3 of (1,2,2,8) with n = 4 holds channels 6 and 7, frame to depth
// of (4,1,1,2) into (2,1,1,4) puts input elements 0 and 2 into output element 0; a fractional frame count
// truncates; every element is requantized, also under equal quantization.
TEST(DepthFrame, CasesByValue) {
    support::LogCapture quiet(0);
    std::vector<std::uint8_t> v(32);
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = std::uint8_t(k);
    const std::vector<std::uint8_t> want = d2f<std::uint8_t>({1, 2, 2, 8}, v, 4);
    for (std::size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(want[at({4, 2, 2, 2}, 3, p / 2, p % 2, 0)], 8 * p + 6);
        EXPECT_EQ(want[at({4, 2, 2, 2}, 3, p / 2, p % 2, 1)], 8 * p + 7);
    }
    fx::OpTester a("DepthToFrame@fB*2.fi");
    a.param(TensorArg("fB", {1, 2, 2, 8}).quant(1, 0).data(v))
        .param(frames(4))
        .output(TensorArg("fB", {4, 2, 2, 2}).quant(1, 0).data(want));
    EXPECT_TRUE(a.run());
    fx::OpTester back("FrameToDepth@cB*2.fi");
    back.param(TensorArg("cB", {4, 2, 2, 2}).quant(1, 0).data(want))
        .param(frames(4))
        .output(TensorArg("cB", {1, 2, 2, 8}).quant(1, 0).data(v));
    EXPECT_TRUE(back.run());
    const std::vector<std::uint8_t> f = f2d<std::uint8_t>({4, 1, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7}, 2);
    EXPECT_EQ(f, (std::vector<std::uint8_t>{0, 1, 4, 5, 2, 3, 6, 7}));
    // Scale 0.5 offset 10 into scale 1 offset 10: even codes give (q - 10) / 2 + 10 exactly; 250 and 0
    // stay inside the range.
    std::vector<std::uint8_t> e(8), r(8);
    for (std::size_t k = 0; k < 8; ++k)
        e[k] = std::uint8_t(k * 34 + 10 - (k == 7 ? 18 : 0)), r[k] = std::uint8_t((e[k] - 10) / 2 + 10);
    fx::OpTester q("DepthToFrame@fB*2.fi");
    q.param(TensorArg("fB", {1, 1, 2, 4}).quant(0.5f, 10).data(e))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}))
        .output(TensorArg("fB", {2, 1, 2, 2}).quant(1.0f, 10).data(d2f<std::uint8_t>({1, 1, 2, 4}, r, 2)));
    EXPECT_TRUE(q.run());
}

// Each check's line, status 255 and nothing written; a frame count of 0 prints 0 where the expected value
// would divide by it.
TEST(DepthFrame, ChecksNameTheirValues) {
    struct Row {
        const char *what, *op;
        U4 in, out;
        std::int32_t n;
        std::string line;
    } rows[] = {
        {"height",
         "DepthToFrame",
         {1, 2, 2, 8},
         {4, 3, 2, 2},
         4,
         "depth_to_frame:34::ERROR:Expected matching in and out height\n"},
        {"width",
         "DepthToFrame",
         {1, 2, 2, 8},
         {4, 2, 1, 2},
         4,
         "depth_to_frame:37::ERROR:Expected matching in and out width\n"},
        {"batch",
         "DepthToFrame",
         {1, 2, 2, 8},
         {3, 2, 2, 2},
         4,
         "depth_to_frame:40::ERROR:Expected out batch to be 4 got 3\n"},
        {"depth",
         "DepthToFrame",
         {1, 2, 2, 8},
         {4, 2, 2, 3},
         4,
         "depth_to_frame:43::ERROR:Expected out depth to be 2 got 3\n"},
        {"depth with n 0",
         "DepthToFrame",
         {0, 2, 2, 8},
         {0, 2, 2, 2},
         0,
         "depth_to_frame:43::ERROR:Expected out depth to be 0 got 2\n"},
        {"height",
         "FrameToDepth",
         {4, 2, 2, 2},
         {1, 1, 2, 8},
         4,
         "frame_to_depth:30::ERROR:Expected matching in and out height\n"},
        {"width",
         "FrameToDepth",
         {4, 2, 2, 2},
         {1, 2, 3, 8},
         4,
         "frame_to_depth:33::ERROR:Expected matching in and out width\n"},
        {"batch",
         "FrameToDepth",
         {4, 2, 2, 2},
         {2, 2, 2, 8},
         4,
         "frame_to_depth:36::ERROR:Expected out batch to be 1 got 2\n"},
        {"batch with n 0",
         "FrameToDepth",
         {4, 2, 2, 2},
         {1, 2, 2, 8},
         0,
         "frame_to_depth:36::ERROR:Expected out batch to be 0 got 1\n"},
        {"depth",
         "FrameToDepth",
         {4, 2, 2, 2},
         {1, 2, 2, 6},
         4,
         "frame_to_depth:39::ERROR:Expected out depth to be 8 got 6\n"},
    };
    for (const Row &r : rows)
        for (const char *code : {"fB", "cH"}) {
            if (r.in[0] == 0 && code[0] == 'c') continue; // a crouton of no batch is not restored
            SCOPED_TRACE(std::string(r.op) + " " + r.what + " " + code);
            support::LogCapture log(2);
            TensorArg in(code, r.in), out(code, r.out);
            in.quant(1, 0), out.quant(1, 0);
            const unsigned es = in.facts().element_bytes;
            fx::OpTester t(std::string(r.op) + "@" + code + "*2.fi");
            t.param(in.bytes(std::vector<std::uint8_t>(count(r.in) * es, 0x31)))
                .param(frames(r.n))
                .output(out.bytes(std::vector<std::uint8_t>(count(r.out) * es, 0)))
                .expect_status(-1) // 255 through the execution's status byte
                .compare_on_failure();
            EXPECT_TRUE(t.run());
            EXPECT_TRUE(log.contains(r.line)) << log.all();
        }
}

// A zero batch count that passes the checks writes nothing and succeeds.
TEST(DepthFrame, EmptyBatchesSucceed) {
    support::LogCapture quiet(0);
    for (const char *op : {"DepthToFrame@fB*2.fi", "FrameToDepth@fB*2.fi"}) {
        fx::OpTester t(op);
        t.param(TensorArg("fB", {0, 2, 2, 4}).quant(1, 0).data(std::vector<std::uint8_t>{}))
            .param(frames(op[0] == 'D' ? 2 : 1))
            .output(TensorArg("fB", {0, 2, 2, op[0] == 'D' ? 2u : 4u}).quant(1, 0).data(std::vector<std::uint8_t>{}));
        EXPECT_TRUE(t.run()) << op;
    }
}

} // namespace
