// The NonMaxSuppression operators as tables of small cases: the generic selection with its padding by the
// last row, the compact-list form with tile offsets, the rearrangement of tiles with and without padding,
// and the refusals (more than one batch, dense lists).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::detection::float_scalar;

// Box 1 overlaps box 0 by IoU 0.6; box 2 overlaps neither.
const std::vector<float> kBoxes = {0, 0, 10, 10, 2.5f, 0, 12.5f, 10, 50, 50, 60, 60};

OpTester generic(std::uint32_t M, std::vector<std::int32_t> rows, std::int32_t count, std::uint32_t B = 1) {
    std::vector<float> boxes, scores;
    for (std::uint32_t b = 0; b < B; ++b) {
        boxes.insert(boxes.end(), kBoxes.begin(), kBoxes.end());
        scores.insert(scores.end(), {0.9f, 0.8f, 0.7f});
    }
    OpTester t("NonMaxSuppression.generic@fi*2.t*4.fi.t");
    t.output(TensorArg("fi", {1, 1, M, 3}).data<std::int32_t>(rows))
        .output(TensorArg("fi", {1, 1, 1, B}).data<std::int32_t>(std::vector<std::int32_t>(B, count)))
        .input(TensorArg("ff", {1, B, 3, 4}).data<float>(boxes))
        .input(TensorArg("ff", {1, B, 1, 3}).data<float>(scores))
        .param(float_scalar(0.5f))
        .param(float_scalar(0.0f))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({-1}))
        .param(TensorArg("ff", {1, 1, 1, 2}).data<float>({0, 0}));
    return t;
}

TEST(NonMaxSuppression, GenericSelectsAndPadsWithTheLastRow) {
    EXPECT_TRUE(generic(4, {0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 2}, 2).guard_buffers().run());
    EXPECT_TRUE(generic(0, {}, 0).run()); // M = 0: nothing written, count 0
    support::LogCapture log;
    EXPECT_TRUE(generic(2, {0, 0, 0, 0, 0, 0}, 0, 2).expect_status(-1).compare_on_failure().run());
    EXPECT_NE(log.all().find("one batch per execution"), std::string::npos) << log.all();
}

TEST(NonMaxSuppression, TiledListsAddTheOffsets) {
    // Two class rows of compact words of each score type: class 0 lists boxes 0 and 1 (overlapping), class 1
    // box 2; under the main-memory and the TCM-lettered keys of the type alike.
    enum class Width { u8, u16, half };
    for (Width width : {Width::u8, Width::u16, Width::half}) {
        const auto word = [&](std::uint32_t box, int score) {
            return width == Width::u8    ? fx::detection::filtered_u8(box, static_cast<std::uint8_t>(score))
                   : width == Width::u16 ? fx::detection::filtered_u16(box, static_cast<std::uint16_t>(score * 257))
                                         : fx::detection::filtered_half(box, static_cast<float>(score) / 256.0f);
        };
        const std::vector<std::int32_t> words = {word(0, 200), word(1, 150), word(2, 100), 0};
        const char *packed = width == Width::half ? "fi" : "fs";
        const TensorArg threshold = width == Width::u8    ? fx::detection::code_threshold("fB", 0, 1.0f, 0)
                                    : width == Width::u16 ? fx::detection::code_threshold("fH", 0, 1.0f, 0)
                                                          : fx::detection::half_scalar(0.0f);
        for (bool tiled : {false, true}) {
            const std::int32_t b0 = tiled ? 2 : 0, c0 = tiled ? 5 : 0;
            OpTester t(tiled ? "NonMaxSuppression_tiled.reg" : "NonMaxSuppression.reg");
            t.output(TensorArg("fi", {1, 1, 3, 3}).data<std::int32_t>({b0, c0, 0, b0, c0 + 1, 2, b0, c0 + 1, 2}))
                .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}))
                .input(TensorArg("ff", {1, 1, 3, 4}).data<float>(kBoxes))
                .input(TensorArg(packed, {1, 1, 2, 2}).data<std::int32_t>(words))
                .param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({2, 1}))
                .param(fx::detection::int_scalar(0))
                .param(float_scalar(0.5f))
                .param(threshold)
                .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({-1}))
                .param(float_scalar(0.0f));
            if (tiled) t.param(TensorArg("ff", {1, 1, 1, 2}).data<float>({2, 5}));
            std::vector<std::string> ran;
            EXPECT_TRUE(t.guard_buffers().run_each_variant(&ran)) << static_cast<int>(width) << " " << tiled;
            EXPECT_EQ(ran.size(), 2u) << static_cast<int>(width) << " " << tiled;
        }
    }
}

TEST(NonMaxSuppression, RearrangeJoinsValidRowsAndPads) {
    // Two tiles of W = 4 rows with 1 and 2 valid rows: tile 0 row 0, tile 1 rows 0 and 1, one copy of the last.
    std::vector<std::int32_t> tiles(2 * 4 * 3, -9);
    const auto set = [&](int h, int r, std::int32_t box) {
        tiles[(h * 4 + r) * 3] = 0;
        tiles[(h * 4 + r) * 3 + 1] = h;
        tiles[(h * 4 + r) * 3 + 2] = box;
    };
    set(0, 0, 7);
    set(1, 0, 3);
    set(1, 1, 5);
    set(0, 3, 1); // the last row of tile 0, where the padding's lowest-score search starts
    OpTester t("Rearrange_NMS@fi*4");
    t.output(TensorArg("fi", {1, 1, 8, 3}).data<std::int32_t>({0, 0, 7, 0, 1, 3, 0, 1, 5, 0, 1, 5,
                                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}))
        .input(TensorArg("fi", {1, 2, 4, 3}).data<std::int32_t>(tiles))
        .input(TensorArg("fi", {1, 2, 1, 1}).data<std::int32_t>({1, 2}));
    EXPECT_TRUE(t.guard_buffers().run());
    // With padding: every batch fills W x H = 8 rows with {b, h*, box*} of the lowest-scoring last valid box
    // (scores of tile 0 box 7: 0.6, tile 1 box 5: 0.4; the start, tile 0 box 1: 0.9).
    std::vector<float> scores(2 * 8, 0.0f);
    scores[7] = 0.6f;
    scores[1] = 0.9f;
    scores[8 + 5] = 0.4f;
    OpTester p("Rearrange_Pad_NMS@fi*4.t");
    std::vector<std::int32_t> want = {0, 0, 7, 0, 1, 3, 0, 1, 5};
    for (int r = 3; r < 8; ++r)
        want.insert(want.end(), {0, 1, 5});
    p.output(TensorArg("fi", {1, 1, 8, 3}).data<std::int32_t>(want))
        .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}))
        .input(TensorArg("fi", {1, 2, 4, 3}).data<std::int32_t>(tiles))
        .input(TensorArg("fi", {1, 2, 1, 1}).data<std::int32_t>({1, 2}))
        .input(TensorArg("ff", {1, 1, 2, 8}).data<float>(scores));
    EXPECT_TRUE(p.guard_buffers().run());
}

} // namespace
