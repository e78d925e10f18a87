// Region-of-interest align on fp16 maps through the engine, flat and crouton, against a model of its
// sampling rule: the aligned half-pixel shift, positions in double, samples more than a pixel outside
// weighing nothing but counting, the others clamped to the map.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "models/roi_models.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/real_store.h"
#include "support/rng.h"
#include "support/roi_operands.h"

namespace {

using fx::TensorArg;
using fx::roi::BoxF;
using Dims = std::vector<std::uint32_t>;
using fx::roi::FCase;
constexpr int kFailed = -1;

TensorArg fp16_map(const std::string &code, const Dims &d, support::Rng &rng) {
    std::vector<std::uint16_t> v(std::size_t(d[0]) * d[1] * d[2] * d[3]);
    for (auto &x : v)
        x = Float16(float(int(rng() % 129) - 64) / 16).bits;
    return TensorArg(code, d).data(v);
}

fx::OpTester fp16_case(const std::string &sig, const FCase &c, const TensorArg &feat) {
    fx::OpTester t(sig);
    t.param(feat)
        .param(fx::roi::boxes_arg(c.boxes))
        .param(TensorArg("ff", {1, 1, 1, std::uint32_t(c.batch.size())}).data(c.batch))
        .param(fx::roi::ratio_arg(c.ratio_h, c.ratio_w))
        .param(fx::roi::scalar_f(float(c.sy)))
        .param(fx::roi::scalar_f(float(c.sx)))
        .param(fx::roi::scalar_f(c.aligned ? 1.0f : 0.0f));
    return t;
}

class RoiAlignFp16 : public ::testing::TestWithParam<std::string> {};

TEST_P(RoiAlignFp16, EqualsTheSamplingModel) {
    const FCase cases[] = {
        // aligned, 2x2 samples: [0, 0, 1, 1] covers [-0.5, 0.5], samples at -0.25 and 0.25.
        {"aligned unit box", {1, 4, 4, 3}, {{0, 0, 1, 1}}, {0}, 1, 1, 2, 2, true, 1, 1},
        {"aligned unit box, adaptive", {1, 4, 4, 3}, {{0, 0, 1, 1}}, {0}, 1, 1, 0, 0, true, 1, 1},
        // y = H + 0.1 weighs nothing but counts; -0.8 clamps to row 0.
        {"samples past the bottom and above the top",
         {1, 5, 5, 2},
         {{0, -1.6f, 2, 5.2f}},
         {0},
         1,
         1,
         2,
         1,
         false,
         1,
         1},
        {"two groups: 64 and 6 channels",
         {2, 6, 7, 70},
         {{1, 1, 5, 6}, {0, 0, 12, 10}},
         {1, 0},
         2,
         2,
         2,
         2,
         false,
         2,
         2},
        {"adaptive, unaligned", {1, 9, 8, 33}, {{0.5f, 1, 7.5f, 8.8f}}, {0}, 1, 1, 0, 0, false, 2, 3},
        // aligned with negative extent and adaptive counts: no sample, +0.
        {"an empty grid", {1, 4, 4, 3}, {{3, 3, 1, 1}}, {0}, 1, 1, 0, 0, true, 1, 1},
    };
    support::Rng rng(0xF16A, support::Rng::test_name_salt());
    const std::string code = (*fx::signature_codes(GetParam()))[0];
    for (const FCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TensorArg feat = fp16_map(code, c.feat, rng);
        TensorArg out(code, {std::uint32_t(c.boxes.size()), c.out_h, c.out_w, c.feat[3]});
        fx::OpTester t = fp16_case(GetParam(), c, feat);
        t.output(out).tolerance(0.01).guard_buffers().reference(
            [&](const std::vector<TensorArg> &ins, std::vector<TensorArg> &outs) {
                fx::roi::fp16_model(c, ins[0], outs[0]);
            });
        EXPECT_TRUE(t.run());
    }
}

// Refused before anything is written: a batch index outside the map, a coordinate that is not finite.
TEST_P(RoiAlignFp16, BadBoxesAreRefused) {
    struct Bad {
        const char *what;
        std::vector<BoxF> boxes;
        std::vector<float> batch;
        const char *line;
    };
    const Bad cases[] = {
        {"batch 2 of 2",
         {{0, 0, 1, 1}, {0, 0, 1, 1}},
         {0, 2},
         "fp16_roialign:91::ERROR:roi_align_fp16: Batch indice out of range\n"},
        {"batch NaN", {{0, 0, 1, 1}}, {NAN}, "fp16_roialign:91::ERROR:roi_align_fp16: Batch indice out of range\n"},
        {"NaN coordinate",
         {{0, 0, 1, 1}, {0, NAN, 1, 1}},
         {0, 0},
         "fp16_roialign:90::ERROR:roi_align_fp16: box 1 has a coordinate that is not finite\n"},
        {"infinite coordinate",
         {{0, 0, INFINITY, 1}},
         {0},
         "fp16_roialign:90::ERROR:roi_align_fp16: box 0 has a coordinate that is not finite\n"},
    };
    support::Rng rng(0xF16B);
    const std::string code = (*fx::signature_codes(GetParam()))[0];
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        const FCase c{"", {2, 4, 4, 3}, b.boxes, b.batch, 1, 1, 2, 2, false, 1, 1};
        TensorArg out(code, {std::uint32_t(b.boxes.size()), 1, 1, 3});
        fx::OpTester t = fp16_case(GetParam(), c, fp16_map(code, c.feat, rng));
        t.output(TensorArg(out).data(std::vector<std::uint16_t>(out.elements(), 0)))
            .expect_status(kFailed)
            .compare_on_failure();
        support::LogCapture log(2);
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains(b.line)) << log.all();
    }
}

// Crouton maps whose valid regions start inside a block in every dim, depth pads included, so that a pixel's
// channels and a bin's codes cross block boundaries between the 32-channel pieces: the same sampling model,
// and the output's storage padding (the other column of each pair among it) left as it was.
TEST(RoiAlignFp16Crouton, PaddedTensors) {
    struct Padded {
        const char *sig;
        std::vector<std::uint32_t> in_pad, out_pad;
    };
    const Padded pads[] = {
        {"roi_align_fp16@ce*2.t*6", {0, 3, 1, 0}, {0, 1, 1, 0}},
        {"roi_align_fp16@ce*2.t*6", {1, 2, 3, 7}, {0, 5, 2, 21}},
        {"roi_align_fp16@Ce*2.t*6", {0, 7, 2, 32}, {1, 0, 3, 1}},
    };
    const FCase cases[] = {
        {"two groups: 64 and 6 channels",
         {2, 6, 7, 70},
         {{1, 1, 5, 6}, {0, 0, 12, 10}},
         {1, 0},
         2,
         2,
         2,
         2,
         false,
         2,
         3},
        {"one partial group", {1, 9, 5, 13}, {{0.5f, 1, 4.5f, 8.8f}}, {0}, 1, 1, 0, 0, true, 3, 2},
    };
    support::Rng rng(0xF16C);
    for (const Padded &p : pads)
        for (const FCase &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.what << ", " << p.sig << " pads " << p.in_pad[1] << "," << p.in_pad[2] << ","
                         << p.in_pad[3] << " / " << p.out_pad[1] << "," << p.out_pad[2] << "," << p.out_pad[3]);
            const std::string code = std::string(p.sig).substr(std::string(p.sig).find('@') + 1, 2);
            TensorArg feat = fp16_map(code, c.feat, rng);
            feat.pad_before(p.in_pad);
            TensorArg out(code, {std::uint32_t(c.boxes.size()), c.out_h, c.out_w, c.feat[3]});
            out.pad_before(p.out_pad);
            fx::OpTester t = fp16_case(p.sig, c, feat);
            t.output(out).tolerance(0.01).keep_storage_padding().reference(
                [&](const std::vector<TensorArg> &ins, std::vector<TensorArg> &outs) {
                    fx::roi::fp16_model(c, ins[0], outs[0]);
                });
            EXPECT_TRUE(t.run());
        }
}

INSTANTIATE_TEST_SUITE_P(Registered, RoiAlignFp16, ::testing::ValuesIn(fx::registered_variants("roi_align_fp16")),
                         fx::variant_test_name);

} // namespace
