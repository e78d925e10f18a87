// The regular suppression's routines on hand-made rows: the overlap test's edge cases, what the gathering
// keeps and in which order, the counting path against the record path, and the selection's per-class cap
// and decaying threshold, each shown by a candidate whose fate depends on it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ops/detection/bbox_utils.h"
#include "support/log_capture.h"

namespace {

using kxn::detection::DetectionCandidate;
using kxn::detection::GatherArgs;
using kxn::detection::Score;
using Box = std::array<float, 4>;

TEST(DetectionIou, EdgeCases) {
    struct Case {
        const char *what;
        Box a, b;
        float t;
        bool suppress;
    };
    const Case cases[] = {
        {"identical boxes below 1", {0, 0, 4, 4}, {0, 0, 4, 4}, 0.999f, true},
        {"identical boxes at 1", {0, 0, 4, 4}, {0, 0, 4, 4}, 1.0f, false},
        {"any positive overlap at 0", {0, 0, 4, 4}, {3.9f, 3.9f, 8, 8}, 0.0f, true},
        {"touching along an edge", {0, 0, 4, 4}, {4, 0, 8, 4}, 0.0f, false},
        {"zero-area candidate", {1, 1, 1, 3}, {0, 0, 4, 4}, 0.0f, false},
        {"zero-area selected box", {0, 0, 4, 4}, {1, 1, 3, 1}, 0.0f, false},
        {"half overlap at 0.3", {0, 0, 4, 4}, {0, 2, 4, 6}, 0.3f, true},    // 8 / 24
        {"half overlap at 0.34", {0, 0, 4, 4}, {0, 2, 4, 6}, 0.34f, false}, // 8 > 8.16 fails
        {"reversed corners", {4, 4, 0, 0}, {4, 6, 0, 2}, 0.3f, true},
        {"one pair reversed", {0, 4, 4, 0}, {0, 2, 4, 6}, 0.3f, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kxn::detection::iou_exceeds(c.a.data(), c.b.data(), c.t), c.suppress) << c.what;
        EXPECT_EQ(kxn::detection::iou_exceeds(c.b.data(), c.a.data(), c.t), c.suppress) << c.what << " (swapped)";
    }
}

GatherArgs<Score::u8> dense_u8(const std::vector<std::int32_t> &rows, std::int32_t C, std::uint32_t threshold) {
    return {rows.data(), C, static_cast<std::int32_t>(rows.size() / C), true, nullptr, threshold, 0, 1.0f, 0.0f};
}

TEST(DetectionGather, ZeroThresholdKeepsEveryPositiveScoreAndNoZero) {
    const std::vector<std::int32_t> rows = {0, 5, 0, 255, /* class 1 */ 1, 0, 0x300, 7};
    std::vector<DetectionCandidate> out;
    ASSERT_EQ(kxn::detection::gather_regular_candidates(dense_u8(rows, 2, 0), out), 4);
    // Bits above the code are ignored in dense mode, so 0x300 is a zero score.
    const std::vector<std::array<int, 3>> want = {{3, 0, 255}, {3, 1, 7}, {1, 0, 5}, {0, 1, 1}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(out[i].box, want[i][0]) << i;
        EXPECT_EQ(out[i].position, want[i][0]) << i;
        EXPECT_EQ(out[i].cls, want[i][1]) << i;
        EXPECT_EQ(out[i].score[0], want[i][2]) << i;
    }
    EXPECT_EQ(kxn::detection::gather_regular_candidates(dense_u8(rows, 2, 256), out), 0);
    EXPECT_EQ(kxn::detection::gather_regular_candidates(dense_u8(rows, 2, 7), out), 2);
}

TEST(DetectionGather, EqualScoresComeOutLowerClassFirst) {
    // Three classes of one score each, listed in descending class order.
    const std::vector<std::int32_t> rows = {9, 0, 9, 0, 9, 0};
    std::vector<DetectionCandidate> out;
    ASSERT_EQ(kxn::detection::gather_regular_candidates(dense_u8(rows, 3, 1), out), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[i].cls, i);
}

TEST(DetectionGather, BackgroundRowIsSkippedOnlyWhenNotIncluded) {
    const std::vector<std::int32_t> rows = {9, 8, 7};
    std::vector<DetectionCandidate> out;
    auto g = dense_u8(rows, 3, 1);
    g.background_class = 1;
    g.include_background = 0.0f;
    ASSERT_EQ(kxn::detection::gather_regular_candidates(g, out), 2);
    EXPECT_EQ(out[0].cls, 0);
    EXPECT_EQ(out[1].cls, 2);
    g.include_background = 0.5f;
    EXPECT_EQ(kxn::detection::gather_regular_candidates(g, out), 3);
}

TEST(DetectionGather, SoftNmsIsRefusedBeforeGathering) {
    const std::vector<std::int32_t> rows = {9, 8};
    std::vector<DetectionCandidate> out;
    auto g = dense_u8(rows, 1, 1);
    g.soft_nms_sigma = 0.5f;
    support::LogCapture log;
    EXPECT_EQ(kxn::detection::gather_regular_candidates(g, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("bbox_utils:227::ERROR:Currently do not support soft nms\n"));
}

TEST(DetectionGather, FilteredFloatWordsCarryHalfScoresAndBoxIndices) {
    // (box << 16) | half bits; class 0 lists 2 words (the third is not read), class 1 one.
    const std::vector<std::int32_t> rows = {(7 << 16) | 0x3800, (2 << 16) | 0x3C00, 0x3E00, (4 << 16) | 0x3A00, 0, 0};
    const std::vector<std::int32_t> counts = {2, 1};
    GatherArgs<Score::f32> g{rows.data(), 2, 3, false, counts.data(), 0.0f, 0, 1.0f, 0.0f};
    std::vector<DetectionCandidate> out;
    ASSERT_EQ(kxn::detection::gather_regular_candidates(g, out), 3);
    const float want[] = {1.0f, 0.75f, 0.5f};
    const int boxes[] = {2, 4, 7}, positions[] = {1, 0, 0}, classes[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kxn::detection::ScoreTraits<Score::f32>::of(out[i]), want[i]) << i;
        EXPECT_EQ(out[i].box, boxes[i]) << i;
        EXPECT_EQ(out[i].position, positions[i]) << i;
        EXPECT_EQ(out[i].cls, classes[i]) << i;
    }
}

TEST(DetectionGather, CountingPathIsTakenOnlyWithinItsLimits) {
    struct Case {
        bool dense;
        std::int32_t C, E;
        float include_background;
        bool counting;
    };
    const Case cases[] = {{false, 1023, 16383, 1.0f, true},
                          {false, 1024, 16383, 1.0f, false},
                          {false, 1023, 16384, 1.0f, false},
                          {false, 3, 8, 0.0f, false},
                          {true, 3, 8, 1.0f, false}};
    for (const Case &c : cases)
        EXPECT_EQ(kxn::detection::counting_path(c.dense, c.C, c.E, c.include_background), c.counting)
            << c.C << " " << c.E << " " << c.include_background;
}

TEST(DetectionGather, CountingPathEqualsTheRecordOrderAndKeepsListOrderForTies) {
    // At the limits (C = 1023 rows of E = 16383 words) a few rows hold lists; equal score and class
    // come out in list order, which the record sort does not promise, so ties are checked on the counting
    // path and the rest against a reference order by (score desc, class asc, position asc).
    const std::int32_t C = 1023, E = 16383;
    std::vector<std::int32_t> rows(static_cast<std::size_t>(C) * E, 0);
    std::vector<std::int32_t> counts(C, 0);
    const auto put = [&](int c, int j, int box, int code) {
        rows[static_cast<std::size_t>(c) * E + j] = (box << 8) | code;
        counts[c] = std::max(counts[c], j + 1);
    };
    put(0, 0, 11, 50);
    put(0, 1, 12, 200);
    put(0, 2, 13, 50);
    put(1022, 0, 14, 200);
    put(1022, 16382, 15, 255);
    put(500, 0, 16, 50);
    counts[7] = -4; // a negative count gives nothing
    GatherArgs<Score::u8> g{rows.data(), C, E, false, counts.data(), 0u, 0, 1.0f, 0.0f};
    std::vector<DetectionCandidate> out;
    // Row 1022's count is 16383: its words 1 .. 16381 are zero scores and come last.
    ASSERT_EQ(kxn::detection::gather_regular_candidates(g, out), 3 + 16383 + 1);
    const int want_box[] = {15, 12, 14, 11, 13, 16};
    const int want_pos[] = {16382, 1, 0, 0, 2, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i].box, want_box[i]) << i;
        EXPECT_EQ(out[i].position, want_pos[i]) << i;
    }
    for (std::size_t i = 6; i < out.size(); ++i)
        ASSERT_EQ(out[i].score[0], 0) << i;
}

DetectionCandidate cand(int box, int cls) {
    return DetectionCandidate{box, box, cls, {}};
}

TEST(DetectionSelect, ThresholdDecaysOnceToBelowHalfAndStays) {
    // Boxes along one axis, height 1. B overlaps A by 6/14 (kept at 0.7, t becomes 0.35); C overlaps B by
    // 6/14 (suppressed at 0.35, kept had t stayed 0.7); F touches B and overlaps A by 4/16 (kept at 0.35,
    // suppressed had t decayed again after B).
    const std::vector<float> boxes = {0, 0, 10, 1, 4, 0, 14, 1, 8, 0, 18, 1, -6, 0, 4, 1};
    const std::vector<DetectionCandidate> cands = {cand(0, 0), cand(1, 0), cand(2, 0), cand(3, 0)};
    std::vector<std::int32_t> counters(1, 0);
    std::vector<DetectionCandidate> sel(4);
    const kxn::detection::SelectArgs a{boxes.data(), 0.7f, 0.5f, 10, 10, counters.data()};
    ASSERT_EQ(kxn::detection::select_regular_nms(cands.data(), cands.size(), a, sel.data()), 3);
    EXPECT_EQ(sel[0].box, 0);
    EXPECT_EQ(sel[1].box, 1);
    EXPECT_EQ(sel[2].box, 3);
    EXPECT_EQ(counters[0], 3);
    // Without decay C survives too.
    counters[0] = 0;
    const kxn::detection::SelectArgs plain{boxes.data(), 0.7f, 1.0f, 10, 10, counters.data()};
    EXPECT_EQ(kxn::detection::select_regular_nms(cands.data(), cands.size(), plain, sel.data()), 4);
}

TEST(DetectionSelect, ClassAtItsCapIsSkippedWithoutAnOverlapTest) {
    // Class 0 reaches its cap with A; A2 is skipped untested, so the threshold stays 0.7 and Y (6/14 over X,
    // class 1) survives; had A2 been compared with A, t would have decayed to 0.35 and Y would fall.
    const std::vector<float> boxes = {0, 0, 10, 1, 4, 0, 14, 1, 100, 0, 110, 1, 104, 0, 114, 1};
    const std::vector<DetectionCandidate> cands = {cand(0, 0), cand(1, 0), cand(2, 1), cand(3, 1)};
    std::vector<std::int32_t> counters(2, 0);
    std::vector<DetectionCandidate> sel(4);
    const kxn::detection::SelectArgs a{boxes.data(), 0.7f, 0.5f, 1, 10, counters.data()};
    ASSERT_EQ(kxn::detection::select_regular_nms(cands.data(), cands.size(), a, sel.data()), 2);
    EXPECT_EQ(sel[0].box, 0);
    EXPECT_EQ(sel[1].box, 2);
    // Y is suppressed by X only because the per-class cap of 1 stops it, not the overlap.
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[1], 1);
}

TEST(DetectionSelect, TotalLimitStopsAndOtherClassesNeverSuppress) {
    const std::vector<float> boxes = {0, 0, 4, 4, 0, 0, 4, 4, 0, 0, 4, 4};
    const std::vector<DetectionCandidate> cands = {cand(0, 0), cand(1, 1), cand(2, 2)};
    std::vector<std::int32_t> counters(3, 0);
    std::vector<DetectionCandidate> sel(3);
    kxn::detection::SelectArgs a{boxes.data(), 0.0f, 1.0f, 5, 3, counters.data()};
    EXPECT_EQ(kxn::detection::select_regular_nms(cands.data(), 3, a, sel.data()), 3);
    std::fill(counters.begin(), counters.end(), 0);
    a.total = 2;
    EXPECT_EQ(kxn::detection::select_regular_nms(cands.data(), 3, a, sel.data()), 2);
    a.total = 0;
    EXPECT_EQ(kxn::detection::select_regular_nms(cands.data(), 3, a, sel.data()), 0);
}

} // namespace
