// Region-of-interest max pooling through the engine against a model of its bins: box codes in 1/8 pixel
// rounded half away from zero, integer bins clipped to the map, the largest code of a bin, and the
// features' zero point for an empty bin.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/roi_models.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"
#include "support/roi_operands.h"

namespace {

using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using fx::roi::pool_model;
using fx::roi::PoolCase;
constexpr int kFailed = -1;

// Builds the tester with its four inputs in the order the op name lists them, and leaves the
// output to the caller, who adds either the expected tensor or a failing status. `zero` is the
// features' zero point, so it is also the code an empty bin must give.
fx::OpTester pool_case(const PoolCase &c, const std::vector<std::uint8_t> &f, std::uint8_t zero) {
    std::vector<std::uint16_t> codes;
    for (const auto &b : c.boxes)
        codes.insert(codes.end(), b.begin(), b.end());
    // The row length comes from the first box alone, so every box of a case must have the same
    // number of codes, or the flattened data no longer fits the shape. Without boxes, 4 avoids
    // reading a missing first row.
    const auto S = std::uint32_t(c.boxes.empty() ? 4 : c.boxes[0].size());
    TensorArg feat("fB", c.feat);
    feat.data(f).quant(0.25f, zero);
    TensorArg boxes("fH", {1, 1, std::uint32_t(c.boxes.size()), S});
    boxes.data(codes).quant(0.5f, 1000); // never used: the codes are read as 1/8 pixel
    fx::OpTester t("roi_pooling@fB*2.fH.fi.ff");
    t.param(feat).param(boxes).param(fx::roi::ints_arg(c.batch)).param(fx::roi::ratio_arg(c.ratio_h, c.ratio_w));
    return t;
}

// Each call starts a new generator from the same seed, so a failing case can be repeated. `d` must
// have four entries.
std::vector<std::uint8_t> random_codes(const Dims &d) {
    support::Rng rng(0xB0C5, support::Rng::test_name_salt());
    std::vector<std::uint8_t> v(std::size_t(d[0]) * d[1] * d[2] * d[3]);
    for (auto &x : v)
        x = std::uint8_t(rng());
    return v;
}

TEST(RoiPooling, EqualsTheBinModel) {
    // Worked case: codes 4, 4, 20, 28 are 0.5, 0.5, 2.5 and 3.5 pixels, which round to 1, 1, 3 and
    // 4. In the right-edge case, 40 and 120 give columns 5 to 15 on a map six wide, so the later
    // bins are empty and yield 37.
    const PoolCase cases[] = {
        {"one-pixel bins", {1, 6, 6, 3}, {{0, 0, 8, 8}}, {0}, 1, 1, 2, 2},
        {"a code of 4 starts at 1", {1, 6, 6, 3}, {{4, 4, 20, 28}}, {0}, 1, 1, 2, 2},
        {"end before start: bins share a pixel", {1, 6, 6, 3}, {{24, 24, 8, 8}}, {0}, 1, 1, 3, 3},
        {"bins past the right edge", {1, 6, 6, 3}, {{40, 0, 120, 8}}, {0}, 1, 1, 2, 4},
        {"ratio 2, two batches, padded box rows",
         {2, 9, 7, 5},
         {{0, 0, 80, 64, 7}, {16, 8, 40, 100, 9}},
         {1, 0},
         2,
         2,
         3,
         2},
        {"uneven bins", {1, 11, 13, 2}, {{3, 5, 97, 83}}, {0}, 1, 1, 4, 3},
        {"depth 70: two runs of 32 and six channels",
         {1, 7, 6, 70},
         {{2, 3, 41, 50}, {40, 0, 120, 8}},
         {0, 0},
         1,
         1,
         3,
         2},
    };
    for (const PoolCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = random_codes(c.feat);
        fx::OpTester t = pool_case(c, f, 37);
        TensorArg out("fB", {std::uint32_t(c.boxes.size()), c.out_h, c.out_w, c.feat[3]});
        // The 37 must match the zero point given to the features above, because the model fills
        // empty bins with it.
        out.quant(0.25f, 37).data(pool_model(c, f, 37));
        t.output(out).guard_buffers();
        EXPECT_TRUE(t.run());
    }
}

// The bin of one pixel holding its code, printed per element when the priority exceeds 10, and nothing
// printed otherwise.
TEST(RoiPooling, LogsEveryElementAboveTen) {
    const PoolCase c{"", {1, 2, 2, 1}, {{0, 0, 8, 8}}, {0}, 1, 1, 2, 2};
    const std::vector<std::uint8_t> f{5, 6, 7, 8};
    // The two levels sit on either side of the threshold.
    for (const int level : {10, 11}) {
        fx::OpTester t = pool_case(c, f, 0);
        t.output(TensorArg("fB", {1, 2, 2, 1}).quant(0.25f, 0).data(f));
        support::LogCapture log(level);
        EXPECT_TRUE(t.run());
        // Element [0, 1, 0, 0] is index 1*2 + 0 = 2 of the codes, hence 7.
        EXPECT_EQ(log.contains("roi_pooling:148:pooled_output[0, 1, 0, 0]= 7\n"), level > 10) << log.all();
    }
}

TEST(RoiPooling, ABatchIndexOutsideTheMapIsRefused) {
    // With two batches the valid indices are 0 and 1, so these are the nearest values outside on
    // each side.
    for (const std::int32_t b : {-1, 2}) {
        const PoolCase c{"", {2, 4, 4, 2}, {{0, 0, 8, 8}}, {b}, 1, 1, 2, 2};
        fx::OpTester t = pool_case(c, random_codes(c.feat), 0);
        t.output(TensorArg("fB", {1, 2, 2, 2}).quant(0.25f, 0).data(std::vector<std::uint8_t>(8, 0)))
            .expect_status(kFailed)
            .compare_on_failure();
        support::LogCapture log(2);
        // A true result here means that the run failed with the expected status.
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains("roi_pooling:151::ERROR:roi_pooling: Batch indice out of range\n")) << log.all();
    }
}

} // namespace
