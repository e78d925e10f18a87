// The fast suppression on half scores through the engine, against a model of its description (best class or
// ordered classes, candidates at the half-rounded threshold, the class-agnostic greedy selection with the
// decaying threshold), with float and half score outputs, and its checks in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ops/detection/fp16_nms_model.h"
#include "support/detection_fixture.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fp16_model::Case;
using fp16_model::model_out;
using fp16_model::random_case;
using fx::OpTester;
using fx::TensorArg;
using fx::detection::float_scalar;
using fx::detection::half_bits;

OpTester fp_tester(const Case &c, const std::vector<TensorArg> &want, bool half_out, bool det_out) {
    const char *key = det_out ? (half_out ? "DetectionOut.NMS.fast@fe.ff.fi*2.t*.ff.fe.ff*2.fi.t*8"
                                          : "DetectionOut.NMS.fast@ff*2.fi*2.t*.ff.fe.ff*2.fi.t*8")
                              : (half_out ? "MultiClassNms.fast@ff.fe.fi*2.t*.ff.fe.ff*2.t*9"
                                          : "MultiClassNms.fast@ff*2.fi*2.t*.ff.fe.ff*2.t*9");
    OpTester t(key);
    t.form(OpTester::Form::variadic);
    if (det_out)
        t.output(want[1]).output(want[0]);
    else
        t.output(want[0]).output(want[1]);
    t.output(want[2]).output(want[3]);
    std::vector<std::uint16_t> s;
    for (float v : c.scores)
        s.push_back(half_bits(v));
    t.input(TensorArg("ff", {1, c.B, c.N, 4}).data<float>(c.boxes))
        .input(TensorArg("fe", {1, c.B, c.N, c.C}).data<std::uint16_t>(s))
        .param(float_scalar(c.iou))
        .param(float_scalar(c.threshold));
    if (det_out)
        t.param(fx::detection::int_scalar(c.p4));
    else
        t.param(float_scalar(static_cast<float>(c.p4)));
    for (float v : {float(c.p5), float(c.p6), 0.0f, 1.0f, c.eta, 0.0f, float(c.p11)})
        t.param(float_scalar(v));
    return t;
}

TEST(Fp16FastNms, EqualsTheModel) {
    support::Rng rng(0xF16Au, support::Rng::test_name_salt());
    std::set<std::string> ran;
    struct P {
        std::int32_t p4, p5, p11;
        float iou, eta, threshold;
    };
    // One class; two over columns 1..2 with the background skipped (C = 3); eta 0.5 from 0.9 (one decay to
    // 0.45, then none); a zero threshold (a best score of 0 is never a candidate).
    const P ps[] = {{1, 1, 0, 0.5f, 1.0f, 0.25f},
                    {2, 0, 0, 0.5f, 1.0f, 0.25f},
                    {1, 1, 1, 0.9f, 0.5f, 0.1f},
                    {1, 1, 0, 0.5f, 1.0f, 0.0f}};
    for (const P &p : ps)
        for (bool half_out : {false, true}) {
            Case c = random_case(rng);
            c.p4 = p.p4;
            c.p5 = p.p5;
            c.p11 = p.p11;
            c.iou = p.iou;
            c.eta = p.eta;
            c.threshold = p.threshold;
            if (p.p4 == 2) {
                c.C = 3;
                c.scores.resize(c.B * c.N * c.C);
            }
            if (p.threshold == 0.0f) c.scores[0] = 0.0f, c.scores[1] = -0.0f;
            const auto want = model_out(c, half_out);
            // Under each key of the score and output types, main-memory or TCM operands as the key names them.
            for (bool det_out : {false, true})
                EXPECT_TRUE(fx::detection::run_keys_of(
                    fp_tester(c, want, half_out, det_out).guard_buffers(),
                    det_out ? std::vector<std::string>{"DetectionOut.NMS.fast", "DetectionOut.NMS.fast.tcm"}
                            : std::vector<std::string>{"MultiClassNms.fast", "MultiClassNms.fast.tcm"},
                    ran))
                    << p.p4 << " " << p.p11 << (half_out ? " half" : " float") << (det_out ? " DetectionOut" : "");
        }
    const auto left =
        fx::detection::keys_not_run({"MultiClassNms.fast", "DetectionOut.NMS.fast"}, ran, [](const std::string &key) {
            return key.find("fB") == std::string::npos && key.find("FB") == std::string::npos &&
                   key.find("fH") == std::string::npos && key.find("FH") == std::string::npos;
        });
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// Many anchors whose best score is reached twice in the window (the first position is the class), with the
// window inside the row (one excluded class: the windows are taken a chunk of anchors at a time) and as the
// whole row.
TEST(Fp16FastNms, SingleClassBestOfManyAnchorsIsTheFirstLargest) {
    support::Rng rng(0xF16Bu, support::Rng::test_name_salt());
    for (std::int32_t p11 : {1, 0}) {
        Case c;
        c.B = 1;
        c.N = 2000;
        c.C = 10;
        c.p4 = 1;
        c.p11 = p11;
        c.threshold = 0.0f;
        for (std::uint32_t a = 0; a < c.N; ++a) {
            const float x = static_cast<float>(rng.uniform(0, 64)), y = static_cast<float>(rng.uniform(0, 64));
            c.boxes.insert(c.boxes.end(), {x, y, x + 2, y + 2});
        }
        // Anchor a's best, (a + 1) 2^-11, is exact in half precision and no other anchor's; the rest lie below.
        const std::uint32_t ceff = c.C - static_cast<std::uint32_t>(p11);
        for (std::uint32_t a = 0; a < c.N; ++a) {
            const float top = static_cast<float>(a + 1) / 2048.0f;
            std::vector<float> row(c.C, -1.0f);
            for (std::uint32_t k = 0; k < ceff; ++k)
                row[p11 + k] = -static_cast<float>(rng.uniform(0, 100)) / 64.0f;
            const auto first = static_cast<std::uint32_t>(rng.uniform(0, static_cast<int>(ceff) - 1));
            const auto again =
                static_cast<std::uint32_t>(rng.uniform(static_cast<int>(first), static_cast<int>(ceff) - 1));
            row[p11 + first] = top;
            row[p11 + again] = top;
            c.scores.insert(c.scores.end(), row.begin(), row.end());
        }
        for (bool half_out : {false, true})
            EXPECT_TRUE(fp_tester(c, model_out(c, half_out), half_out, false).run())
                << "excluded " << p11 << (half_out ? " half" : " float");
    }
}

// A NaN score never wins a single-class window: the class is the first largest of the other scores, and a
// window of NaN and -infinity only gives its first position (whose score, below every threshold, is no
// candidate).
TEST(Fp16FastNms, SingleClassBestSkipsNaN) {
    Case c;
    c.B = 1;
    c.N = 3;
    c.C = 3;
    c.p4 = 1;
    c.maxdet = 3;
    c.threshold = 0.0f;
    c.boxes = {0, 0, 1, 1, 10, 10, 11, 11, 20, 20, 21, 21};
    const float inf = __builtin_inff(), nan = __builtin_nanf("");
    c.scores = {nan, 0.5f, 0.75f, 0.25f, nan, 0.25f, nan, -inf, nan};
    // Anchor 0: class 2 (0.75); anchor 1: class 0 (0.25, the first of the equal ones); anchor 2: no candidate.
    // The model sees the NaN as a score below the threshold it is given.
    Case model = c;
    model.scores = {-1.0f, 0.5f, 0.75f, 0.25f, -1.0f, 0.25f, -1.0f, -inf, -1.0f};
    model.threshold = 0.1f;
    EXPECT_TRUE(fp_tester(c, model_out(model, true), true, false).run());
}

TEST(Fp16FastNms, ChecksInOrder) {
    support::Rng rng(0xF16Cu, support::Rng::test_name_salt());
    struct Row {
        float iou, threshold;
        std::int32_t p5, features;
        const char *line;
    };
    const Row rows[] = {
        {-0.5f, -1.0f, 1, 0, "fp16_nms:125::ERROR:IOU threshold must be >=0\n"},
        {0.5f, -1.0f, 1, 0, "fp16_nms:129::ERROR:Score threshold must be >=0\n"},
        {0.5f, 0.1f, 1, 1, "fp16_nms:145::ERROR:Must have same number of in/out features\n"},
        {0.5f, 0.1f, 0, 0, "fp16_nms:165::ERROR:FastNMS Expected at least 1 category per anchor\n"},
    };
    for (const Row &r : rows) {
        Case c = random_case(rng);
        c.iou = r.iou;
        c.threshold = r.threshold;
        c.p5 = r.p5;
        if (r.p5 == 0) {
            c.C = 1;
            c.scores.resize(c.B * c.N);
        }
        auto zero = model_out(random_case(rng), false);
        for (auto &t : zero)
            std::fill(t.raw().begin(), t.raw().end(), 0);
        OpTester t = fp_tester(c, zero, false, false);
        if (r.features) t.input(TensorArg("ff", {c.B, c.N, 1, 1}).data<float>(std::vector<float>(c.B * c.N, 1.0f)));
        support::LogCapture log;
        EXPECT_TRUE(t.expect_status(-1).compare_on_failure().run()) << r.line;
        EXPECT_TRUE(log.contains(r.line)) << log.all();
    }
}

} // namespace
