// The single-class half suppression after a sort, as a table of cases: the walk's end at the threshold (not
// at a NaN), suppression at and below an overlap of 1, the padding with the last kept box, and maxOut held
// to the records the output has.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/detection_fixture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::detection::half_bits;

// The expected values are written by hand, not computed by a model, so a new row needs its walk
// traced. want_boxes may not have more entries than records, or filling rec would write past its
// end.
struct Case {
    const char *what;
    std::vector<float> boxes;
    std::vector<std::uint16_t> scores;
    std::vector<std::int32_t> indices;
    float iou, threshold;
    std::int32_t max_out;
    std::uint32_t records;                // rows of out0
    std::vector<std::int32_t> want_boxes; // word 2 of each record
    std::int32_t want_count;
};

TEST(Fp16BitonicNms, Cases) {
    // Boxes 0 and 1 coincide, an overlap of 1, and box 2 touches neither, so suppression can only
    // happen between 0 and 1.
    const std::vector<float> two_same = {0, 0, 4, 4, 0, 0, 4, 4, 10, 10, 14, 14};
    const std::uint16_t nan = 0x7E00;
    // In the second case box 0 is kept, box 1 overlaps it by 1, above 0.5, and goes, and box 2 is
    // kept: the count is 2 and the third record repeats box 2. At 1.0 the same overlap no longer
    // suppresses. Where nothing is kept there is no last box to repeat, and the records are 0.
    const Case cases[] = {
        {"first below the threshold",
         two_same,
         {half_bits(0.2f), half_bits(0.1f), half_bits(0.1f)},
         {0, 1, 2},
         0.5f,
         0.3f,
         3,
         3,
         {0, 0, 0},
         0},
        {"identical boxes at 0.5: the second suppressed; padded with the last",
         two_same,
         {half_bits(0.9f), half_bits(0.8f), half_bits(0.7f)},
         {0, 1, 2},
         0.5f,
         0.1f,
         3,
         3,
         {0, 2, 2},
         2},
        {"identical boxes at 1.0: both kept",
         two_same,
         {half_bits(0.9f), half_bits(0.8f), half_bits(0.7f)},
         {0, 1, 2},
         1.0f,
         0.1f,
         3,
         3,
         {0, 1, 2},
         3},
        {"a NaN score does not end the walk",
         two_same,
         {half_bits(0.9f), nan, half_bits(0.7f)},
         {2, 0, 1},
         0.5f,
         0.1f,
         3,
         3,
         {2, 0, 0},
         2},
        {"maxOut past the output's records is held to them",
         two_same,
         {half_bits(0.9f), half_bits(0.8f), half_bits(0.7f)},
         {2, 1, 0},
         0.5f,
         0.1f,
         1000,
         2,
         {2, 1},
         2},
        {"a negative maxOut keeps nothing",
         two_same,
         {half_bits(0.9f), half_bits(0.8f), half_bits(0.7f)},
         {2, 1, 0},
         0.5f,
         0.1f,
         -4,
         2,
         {0, 0},
         0},
    };
    for (const Case &c : cases) {
        // Words 0 and 1 of each record are expected to be 0; box 2 in record 1 sets only rec[5].
        std::vector<std::int32_t> rec(3 * c.records, 0);
        for (std::size_t r = 0; r < c.want_boxes.size(); ++r)
            rec[3 * r + 2] = c.want_boxes[r];
        // The input length comes from indices, so a case needs one score and four box floats per
        // index.
        const auto n = static_cast<std::uint32_t>(c.indices.size());
        OpTester t("nms_fp16_one_batch_cls@fi*2.ff.fe.fi.t*2.fi");
        t.output(TensorArg("fi", {1, 1, c.records, 3}).data<std::int32_t>(rec))
            .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.want_count}))
            .input(TensorArg("ff", {1, 1, n, 4}).data<float>(c.boxes))
            .input(TensorArg("fe", {1, 1, 1, n}).data<std::uint16_t>(c.scores))
            .input(TensorArg("fi", {1, 1, 1, n}).data<std::int32_t>(c.indices))
            .param(fx::detection::float_scalar(c.iou))
            .param(fx::detection::float_scalar(c.threshold))
            .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({c.max_out}));
        EXPECT_TRUE(t.guard_buffers().run()) << c.what;
    }
}

} // namespace
