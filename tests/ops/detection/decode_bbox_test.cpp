// Box decoding through the engine: rows of center-size encodings against one anchor set, against the
// decoding computed with the true exponential (within the approximation's error), and the shape check.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// Feeds random encodings and anchors to the box decoder and compares the boxes with ones computed
// here in double precision, once per operator key. A second case hands it five-coordinate boxes
// and expects status 2 along with the logged error text.
TEST(DecodeBbox, RowsShareTheAnchorsAndEqualTheDecoding) {
    support::Rng rng(0xDEC0u, support::Rng::test_name_salt());
    const std::uint32_t H = 3, N = 17; // one group of 16 and a tail box per row
    std::vector<float> enc(H * N * 4), anc(N * 4);
    for (auto &v : enc)
        v = rng.uniform_real(-2.0f, 2.0f);
    for (std::uint32_t i = 0; i < N; ++i) {
        anc[4 * i] = rng.uniform_real(0.0f, 100.0f);
        anc[4 * i + 1] = rng.uniform_real(0.0f, 100.0f);
        anc[4 * i + 2] = rng.uniform_real(1.0f, 20.0f);
        anc[4 * i + 3] = rng.uniform_real(1.0f, 20.0f);
    }
    const std::vector<float> scales = {10, 10, 5, 5};
    std::vector<float> want(H * N * 4);
    for (std::uint32_t h = 0; h < H; ++h)
        for (std::uint32_t i = 0; i < N; ++i) {
            // The anchor index leaves out h, so all rows reuse one anchor set: h = 1, i = 2 reads
            // encodings from 76 but anchors from 8.
            const float *e = &enc[(h * N + i) * 4], *a = &anc[4 * i];
            // Dividing by the double literals, which must match scales, keeps the arithmetic in
            // double until the stores below. An offset of 2 on an anchor centred at 50 with size
            // 20 gives 50 + 0.2 * 20 = 54.
            const double c0 = a[0] + e[0] / 10.0 * a[2], c1 = a[1] + e[1] / 10.0 * a[3];
            // A zero size encoding gives exp(0) / 2, half the anchor's size, so size 20 around
            // centre 54 spans 44 to 64.
            const double h0 = std::exp(e[2] / 5.0) / 2 * a[2], h1 = std::exp(e[3] / 5.0) / 2 * a[3];
            float *o = &want[(h * N + i) * 4];
            o[0] = static_cast<float>(c0 - h0);
            o[1] = static_cast<float>(c1 - h1);
            o[2] = static_cast<float>(c0 + h0);
            o[3] = static_cast<float>(c1 + h1);
        }
    for (const char *key : {"DecodeBbox@ff*4", "DecodeBbox@Ff*2.ff*2"}) {
        // The search is case-sensitive, so only the second key matches; anchors and scales stay
        // "ff" for both.
        const bool tcm = std::string(key).find("Ff") != std::string::npos;
        OpTester t(key);
        // Half sizes up to 20 * e^0.4 / 2 with a relative error of 1e-4: well within 1e-2.
        t.output(TensorArg(tcm ? "Ff" : "ff", {1, H, N, 4}).data<float>(want))
            .input(TensorArg(tcm ? "Ff" : "ff", {1, H, N, 4}).data<float>(enc))
            .param(TensorArg("ff", {1, 1, N, 4}).data<float>(anc))
            .param(TensorArg("ff", {1, 1, 1, 4}).data<float>(scales))
            .tolerance(1e-2);
        if (!tcm) t.guard_buffers();
        EXPECT_TRUE(t.run()) << key;
    }
}

TEST(DecodeBbox, FiveCoordinatesAreRefusedWithStatusTwo) {
    // The capture has to exist before the run, or the message checked at the end would be missed.
    support::LogCapture log;
    OpTester t("DecodeBbox@ff*4");
    t.output(TensorArg("ff", {1, 1, 2, 5}).data<float>(std::vector<float>(10, 0.0f)))
        .input(TensorArg("ff", {1, 1, 2, 5}).data<float>(std::vector<float>(10, 1.0f)))
        .param(TensorArg("ff", {1, 1, 2, 4}).data<float>(std::vector<float>(8, 1.0f)))
        .param(TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 1, 1, 1}))
        .expect_status(2)
        .compare_on_failure();
    EXPECT_TRUE(t.run());
    // The match includes the number and the newline, so any change to the operator's message text
    // fails here.
    EXPECT_TRUE(log.contains("decode_bbox:72::ERROR:Expected boxes to have 4 coordinates\n")) << log.all();
}

} // namespace
