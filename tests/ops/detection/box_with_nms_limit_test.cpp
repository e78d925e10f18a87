// BoxWithNMSLimit's hard and soft suppression as a table of cases on two overlapping boxes (IoU 0.6), the
// batch groups and the per-group order, the roi check, and the scores input left as the caller passed it
// (two executions give the same detections).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

OpTester box_tester(std::uint32_t R, std::uint32_t C, const std::vector<float> &scores, const std::vector<float> &boxes,
                    const std::vector<std::int32_t> &batch, std::int32_t D, std::int32_t kernel, float sup, float sigma,
                    std::uint32_t K, const std::vector<float> &want_scores, const std::vector<float> &want_boxes,
                    const std::vector<std::int32_t> &want_classes, const std::vector<std::int32_t> &want_batch) {
    OpTester t("BoxWithNMSLimit@ff*2.fi*2.ff*2.fi.ff.fi*2.ff*3");
    t.output(TensorArg("ff", {1, 1, 1, K}).data<float>(want_scores))
        .output(TensorArg("ff", {1, 1, K, 4}).data<float>(want_boxes))
        .output(TensorArg("fi", {1, 1, 1, K}).data<std::int32_t>(want_classes))
        .output(TensorArg("fi", {1, 1, 1, K}).data<std::int32_t>(want_batch))
        .input(TensorArg("ff", {1, 1, R, C}).data<float>(scores))
        .input(TensorArg("ff", {1, 1, R, 4 * C}).data<float>(boxes))
        .input(TensorArg("fi", {1, 1, 1, R}).data<std::int32_t>(batch))
        .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({0.0f}))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({D}))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({kernel}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({sup}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({0.5f}))
        .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({sigma}));
    return t;
}

// Two rois, class 1 besides the background: A (score 0.9) and B (0.8) overlap by IoU 0.6.
const std::vector<float> kBoxes = {0, 0, 10, 10, 0, 0, 10, 10, 2.5f, 0, 12.5f, 10, 2.5f, 0, 12.5f, 10};
const std::vector<float> kScores = {0.1f, 0.9f, 0.1f, 0.8f};

TEST(BoxWithNmsLimit, HardAndSoftWeights) {
    struct Case {
        const char *what;
        std::int32_t kernel;
        float sup, sigma;
        std::vector<float> scores; // detections' scores, K = 2 slots
        std::vector<float> boxes;
        std::vector<std::int32_t> classes;
    };
    const float a[4] = {0, 0, 10, 10}, b[4] = {2.5f, 0, 12.5f, 10};
    const std::vector<float> ab = {a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
    const Case cases[] = {
        {"hard: B falls below 0.1 and is removed", 0, 0.1f, 1.0f, {0.9f, 0}, {0, 0, 10, 10, 0, 0, 0, 0}, {1, 0}},
        {"hard at 0: B stays with score 0", 0, 0.0f, 1.0f, {0.9f, 0.0f}, ab, {1, 1}},
        {"linear: 0.8 x 0.4", 1, 0.1f, 1.0f, {0.9f, 0.8f * (1.0f - 0.6f)}, ab, {1, 1}},
        {"gaussian, sigma 0.5: 0.8 exp(-0.72)", 2, 0.1f, 0.5f, {0.9f, 0.8f * std::exp(-0.36f / 0.5f)}, ab, {1, 1}},
    };
    for (const Case &c : cases) {
        OpTester t = box_tester(2, 2, kScores, kBoxes, {0, 0}, -1, c.kernel, c.sup, c.sigma, 2, c.scores, c.boxes,
                                c.classes, {0, 0});
        // Run twice: the second execution sees the scores the caller passed, not decayed ones.
        // Under both names of the one implementation.
        std::set<std::string> ran;
        EXPECT_TRUE(fx::detection::run_keys_of(t.tolerance(1e-6).executions(2).guard_buffers(),
                                               {"BoxWithNMSLimit", "BoxWithNMSLimit_f"}, ran))
            << c.what;
        EXPECT_EQ(ran.size(), 2u) << c.what;
    }
}

TEST(BoxWithNmsLimit, GroupsLimitAndClassOrder) {
    // Rois 0, 1 in batch 0 and roi 2 in batch 1; three classes. Batch 0: class 2 (0.95) and class 1 (0.5, 0.4,
    // disjoint boxes); D = 2 keeps 0.95 and 0.5, written class 1 first. Batch 1: class 1 (0.7).
    const std::uint32_t R = 3, C = 3;
    const std::vector<float> scores = {0.0f, 0.5f, 0.95f, 0.0f, 0.4f, 0.1f, 0.0f, 0.7f, 0.0f};
    std::vector<float> boxes;
    for (std::uint32_t r = 0; r < R; ++r)
        for (std::uint32_t c = 0; c < C; ++c) {
            const float x = 20.0f * r + 5.0f * c;
            boxes.insert(boxes.end(), {x, 0, x + 4, 4});
        }
    const auto box = [&](std::uint32_t r, std::uint32_t c) {
        const float *p = &boxes[(r * C + c) * 4];
        return std::vector<float>(p, p + 4);
    };
    std::vector<float> want_boxes;
    for (auto v : {box(0, 1), box(0, 2), box(2, 1)})
        want_boxes.insert(want_boxes.end(), v.begin(), v.end());
    want_boxes.insert(want_boxes.end(), {0, 0, 0, 0});
    OpTester t = box_tester(R, C, scores, boxes, {0, 0, 1}, 2, 0, 0.1f, 1.0f, 4, {0.5f, 0.95f, 0.7f, 0}, want_boxes,
                            {1, 2, 1, 0}, {0, 0, 1, 0});
    EXPECT_TRUE(t.run());
}

TEST(BoxWithNmsLimit, InvalidRoiIsRefusedBeforeAnyWrite) {
    std::vector<float> boxes = kBoxes;
    boxes[8] = 20.0f; // roi 1's first box: x1 > x2
    support::LogCapture log;
    OpTester t = box_tester(2, 2, kScores, boxes, {0, 0}, -1, 0, 0.1f, 1.0f, 2, {0, 0}, std::vector<float>(8, 0.0f),
                            {0, 0}, {0, 0});
    EXPECT_TRUE(t.expect_status(-1).compare_on_failure().run());
    EXPECT_TRUE(log.contains("box_with_nms_limit:151::ERROR:Detected invalid roi\n")) << log.all();
}

} // namespace
