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
