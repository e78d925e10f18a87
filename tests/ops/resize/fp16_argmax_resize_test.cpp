// The fp16 fused upscale by 4 and arg-max restored from serialized graphs and run: the indices equal the
// arg-max (lowest index among equals) of a model of the fp16-step upscale, except over groups whose input
// pixels all carry one label (never -1), which take that label; the flags and what the kernel cannot serve
// are refused with 7.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "models/fp16_argmax_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;
using H = Float16;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// An operator key with the type codes of its output, score and label tensors. The codes repeat
// those after the "@" in the key, in the same order, so a new row must keep the two in step.
struct Key {
    const char *key, *out, *scores, *labels;
};
// Refusals picks the second row by index, so the order of these rows matters.
const Key kKeys[] = {
    {"ArgmaxResize.f16.depth.tcm@Fi.Ce.Fi.t*6", "Fi", "Ce", "Fi"},
    {"ArgmaxResize.f16.depth@fi.ce.fi.t*6", "fi", "ce", "fi"},
};

::testing::AssertionResult run(const Key &k, const Dims &in, const std::vector<H> &scores,
                               const std::vector<std::int32_t> &labels, float align, float half, float oh, unsigned ho,
                               unsigned wo, const std::vector<std::int32_t> &want, int status = 0) {
    std::vector<std::uint16_t> bits;
    for (H v : scores)
        bits.push_back(v.bits);
    fx::OpTester t(k.key);
    // The scores are laid out flat as "fe" and then recoded to the key's own code, so one score
    // vector serves both keys.
    t.param(fx::TensorArg("fe", in).data(bits).recode(k.scores));
    t.param(fx::TensorArg(k.labels, {1, in[1], in[2], 1}).data(labels));
    // The operand order is align corners, half-pixel centres, height scale, height offset, width
    // scale, width offset. Both scales are fixed at 0.25, one input pixel per four outputs, and
    // the width offset at 0.
    for (float v : {align, half, 0.25f, oh, 0.25f, 0.0f})
        t.param(scalar(v));
    fx::TensorArg out(k.out, {1, ho, wo, 1});
    // Refusal cases pass an empty want, which could not fill a ho x wo tensor, so expected data is
    // attached only when the run should succeed.
    if (status == 0) out.data(want);
    t.output(out).expect_status(status);
    return t.run();
}

TEST(Fp16ArgmaxResize, IndicesOrLabels) {
    std::mt19937 rng(0xF16Au);
    struct Case {
        const char *what;
        Dims in;
        float oh;
        unsigned ho, wo;
        int labels; // -1: all -1; 0: random over {0, 1}; else that label everywhere but one pixel
    };
    const Case cases[] = {
        {"a 1x16x16x21 score map x4 as 8 x 32 slices, no labels", {1, 16, 16, 21}, 0, 8, 64, -1},
        {"height offset 2", {1, 8, 8, 21}, 2.0f, 16, 32, -1},
        {"height offset -0.5 starts at row 0", {1, 8, 8, 5}, -0.5f, 12, 32, -1},
        {"labels of two values", {1, 8, 16, 21}, 0, 16, 64, 0},
        {"one label but for a pixel", {1, 8, 16, 3}, 1.0f, 8, 64, 7},
    };
    for (const Case &c : cases) {
        std::vector<H> scores(fx::count(c.in));
        // Seven values, 0 to 1.5 in quarters, are all exact in half precision; with 21 channels
        // some must repeat.
        for (auto &v : scores)
            v = H(float(std::uniform_int_distribution<int>(0, 6)(rng)) / 4); // ties are frequent
        std::vector<std::int32_t> labels(std::size_t(c.in[1]) * c.in[2], -1);
        if (c.labels == 0)
            for (std::size_t i = 0; i < labels.size(); ++i)
                labels[i] = (i / c.in[2]) < 4 ? 1 : std::int32_t(i % 2);
        if (c.labels > 0) {
            std::fill(labels.begin(), labels.end(), c.labels);
            labels[5 * c.in[2] + 9] = 2;
        }
        // The start row is the offset truncated, with negatives at 0: 2.0 gives 2 and -0.5 gives
        // 0.
        const unsigned s = c.oh > 0 ? unsigned(c.oh) : 0;
        const std::vector<std::int32_t> want =
            fx::resize::fp16_argmax_x4(scores, c.in[1], c.in[2], c.in[3], s, c.ho, c.wo, labels);
        for (const Key &k : kKeys) {
            SCOPED_TRACE(std::string(c.what) + " " + k.key);
            EXPECT_TRUE(run(k, c.in, scores, labels, 0, 0, c.oh, c.ho, c.wo, want));
        }
    }
}

TEST(Fp16ArgmaxResize, Refusals) {
    const Dims in{1, 4, 4, 3};
    const std::vector<H> scores(48, H(1.0f));
    const std::vector<std::int32_t> labels(16, -1);
    struct Case {
        const char *what;
        float align, half, oh;
        unsigned ho, wo;
        std::string line;
    };
    // Each row departs in one value from a plain 4x4 to 16x16 upscale. Width 17 exceeds 4 x 4 =
    // 16; with offset 2, the 16 / 4 = 4 row groups would start at rows 2 to 5, while the input
    // ends at row 3.
    const Case cases[] = {
        {"half-pixel centres", 0, 1, 0, 16, 16,
         "fp16_resize_bilinear:342::ERROR:Can not set either align_corners or half_pixels_centers for "
         "ResizeBilinear!\n"},
        {"align corners", 1, 0, 0, 16, 16,
         "fp16_resize_bilinear:342::ERROR:Can not set either align_corners or half_pixels_centers for "
         "ResizeBilinear!\n"},
        {"wider than 4 W", 0, 0, 0, 16, 17,
         "fp16_resize_bilinear:345::ERROR:fp16 argmax resize of 4x4x3 into 16x17 from row 0 is not served\n"},
        {"row groups past the input", 0, 0, 2, 16, 16,
         "fp16_resize_bilinear:345::ERROR:fp16 argmax resize of 4x4x3 into 16x16 from row 2 is not served\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The capture is made anew for each case because the first two expect the same line, which
        // a shared log could already hold.
        support::LogCapture log;
        EXPECT_TRUE(run(kKeys[1], in, scores, labels, c.align, c.half, c.oh, c.ho, c.wo, {}, 7));
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

} // namespace
