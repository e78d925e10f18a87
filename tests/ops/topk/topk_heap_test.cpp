// The heap top-k forms restored by their type signatures: the generic heap over any element type, its
// scratch-output forms, and the packed-key heaps of 8-bit and 16-bit rows (flat and crouton), against a model
// of the family's contract (the first k of a sort by value and index, the larger index first on ties); the
// table of rows whose results the contract pins (ties, k past the depth, NaN rows, signed zeros);
// and the operands they refuse, the outputs as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "ops/topk/topk_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::OpTester;
using fx::TensorArg;
constexpr int kFailedExecution = -1;
using topk_fx::model;

// The forms take k as an int32 tensor with a single element, not as an attribute.
TensorArg k_arg(std::int32_t k) {
    return TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{k});
}

// One fixed row with its exact result. `dims` is the input's shape; the outputs take the same
// shape with k as the last extent. `values` is compared by bits, so the sign of a zero in it
// matters.
struct Pinned {
    const char *what;
    const char *sig;
    std::vector<float> data;
    Dims dims;
    std::int32_t k;
    std::vector<float> values;
    std::vector<std::int32_t> indices;
};

TEST(TopkHeap, RowsThatTheContractPins) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // When k exceeds the depth, the fill entries come first and not last: {1, 3, 2} with k = 5
    // gives 0, 0, 3, 2, 1, the fills at index 0. The fill is 0.0 for the largest forms and -0.0
    // for the smallest. Ties put the larger index first in both directions, so {5, 9, 5, 9} gives
    // indices 3, 1 for the largest two and 2, 0 for the smallest two.
    const std::vector<Pinned> rows = {
        {"k 2", "TopK@t.fi.t.fi", {5, 9, 5, 9}, {1, 1, 1, 4}, 2, {9, 9}, {3, 1}},
        {"k 3", "TopK@t.fi.t.fi", {5, 9, 5, 9}, {1, 1, 1, 4}, 3, {9, 9, 5}, {3, 1, 2}},
        {"smallest k 2", "TopK_smallest@t.fi.t.fi", {5, 9, 5, 9}, {1, 1, 1, 4}, 2, {5, 5}, {2, 0}},
        {"k past the depth", "TopK@t.fi.t.fi", {1, 3, 2}, {1, 1, 1, 3}, 5, {0, 0, 3, 2, 1}, {0, 0, 1, 2, 0}},
        {"smallest k past the depth", "TopK_smallest@t.fi.t.fi", {1, 3}, {1, 1, 1, 2}, 3, {-0.0f, 1, 3}, {0, 0, 1}},
        {"equal values", "TopK@t.fi.t.fi", {2, 2, 2, 2, 2}, {1, 1, 1, 5}, 3, {2, 2, 2}, {4, 3, 2}},
        {"all NaN", "TopK@t.fi.t.fi", {nan, nan, nan, nan}, {1, 1, 1, 4}, 2, {nan, nan}, {3, 2}},
        {"signed zeros, smallest",
         "TopK_smallest@t.fi.t.fi",
         {0.0f, -0.0f, 1.0f},
         {1, 1, 1, 3},
         2,
         {-0.0f, 0.0f},
         {1, 0}},
    };
    for (const Pinned &p : rows) {
        Dims vd = p.dims;
        vd.back() = static_cast<std::uint32_t>(p.k);
        OpTester t(p.sig);
        t.param(TensorArg("ff", p.dims).data(p.data)).param(k_arg(p.k));
        // The values output carries no expected data, since the check below compares it by bits.
        // The indices are left to the tester's own comparison.
        t.output(TensorArg("ff", vd)).output(TensorArg("fi", vd).data(p.indices));
        const std::vector<float> want = p.values;
        t.check_graph([want](Graph &, const Op &op) -> ::testing::AssertionResult {
            const auto *v = static_cast<const float *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
            // A float comparison would accept -0.0 for 0.0 and reject NaN against NaN. Comparing
            // bits separates the zeros, and the isnan clause accepts any NaN where one is
            // expected, whatever its payload.
            for (std::size_t i = 0; i < want.size(); ++i)
                if (std::bit_cast<std::uint32_t>(v[i]) != std::bit_cast<std::uint32_t>(want[i]) &&
                    !(std::isnan(v[i]) && std::isnan(want[i])))
                    return ::testing::AssertionFailure() << "value " << i << ": " << v[i] << ", want " << want[i];
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run()) << p.what;
    }
    // k = 0 in the generic form: no heap storage.
    support::LogCapture log(0);
    // The outputs keep a depth of 1 although k is 0. Both the status 22 and the logged line are
    // part of the expectation, and the line is matched character for character, so its wording
    // must stay as written.
    OpTester t("TopK@t.fi.t.fi");
    t.param(TensorArg("ff", {1, 1, 1, 4}).data(std::vector<float>{1, 2, 3, 4})).param(k_arg(0));
    t.output(TensorArg("ff", {1, 1, 1, 1})).output(TensorArg("fi", {1, 1, 1, 1})).expect_status(22);
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("topk:1840::ERROR:Error: Did not proveded valid buffer pointer\n")) << log.all();
}

// Every form over random rows of several depths and k against the contract's model.
TEST(TopkHeap, EveryFormFollowsTheContract) {
    support::Rng rng(0x70C1, support::Rng::test_name_salt());
    // `bits` selects the element type and with it the random data, the fill value and the
    // quantization used below. `scratch` marks the forms that have a third output.
    struct Form {
        const char *sig;
        bool largest, scratch;
        int bits; // 0: float data
    };
    const Form forms[] = {
        {"TopK@t.fi.t.fi", true, false, 0},
        {"TopK_smallest@t.fi.t.fi", false, false, 0},
        {"TopKDummyOutput@t.fi*2.t.fi", true, true, 0},
        {"TopKDummyOutput_smallest@t.fi*2.t.fi", false, true, 0},
        {"TopK@fB.fi.fB.fi", true, false, 8},
        {"TopK@fB.fi.FB.fi", true, false, 8},
        {"TopK_smallest@fB.fi.fB.fi", false, false, 8},
        {"TopK_qu16@fH.fi.fH.fi", true, false, 16},
        {"TopK_qu16@fH.fi.FH.fi", true, false, 16},
        {"TopK_qu16_smallest@fH.fi.fH.fi", false, false, 16},
        {"TopK_qu16@cH.fi.cH.fi", true, false, 16},
        {"TopK_qu16@cH.fi.CH.fi", true, false, 16},
    };
    for (const Form &f : forms)
        for (const std::uint32_t D : {1u, 7u, 33u, 100u})
            for (const std::uint32_t k : {1u, 5u, D + 2})
                for (const Dims &rows : {Dims{1, 1, 3}, Dims{2, 3, 5}}) {
                    // With k = D + 2 each row ends up with two fill entries, and D = 1 with k = 5
                    // gives four. The shapes hold 3 and 30 rows, so a heap not reset between rows
                    // would show.
                    const Dims dd{rows[0], rows[1], rows[2], D}, od{rows[0], rows[1], rows[2], k};
                    const auto codes = fx::signature_codes(f.sig).value();
                    // A signature lists the outputs before the inputs. Without scratch the data
                    // input's code follows two outputs, at 2; the scratch output moves it to 3.
                    const std::string dc = codes[f.scratch ? 3 : 2], vc = codes[0];
                    OpTester t(f.sig);
                    std::vector<std::int32_t> idx;
                    if (f.bits == 0) {
                        std::vector<float> x(count(dd)), vals;
                        for (auto &v : x)
                            v = float(rng.uniform<int>(-20, 20)) / 4.0f; // ties likely
                        // The fill passed to the model is the value the pinned rows show: 0.0 for
                        // the largest forms, -0.0 for the smallest.
                        model(x, D, k, f.largest, f.largest ? 0.0f : -0.0f, vals, idx);
                        t.param(TensorArg("ff", dd).data(x)).param(k_arg(std::int32_t(k)));
                        t.output(TensorArg("ff", od).data(vals)).output(TensorArg("fi", od).data(idx));
                        // Two words per heap entry. Its contents are working storage, so no
                        // expected data is given.
                        if (f.scratch) t.output(TensorArg("fi", {1, 1, 1, 2 * k}));
                    } else if (f.bits == 8) {
                        std::vector<std::uint8_t> x(count(dd)), vals;
                        // At most 41 different codes occur, so rows of 100 are certain to have
                        // ties.
                        for (auto &v : x)
                            v = static_cast<std::uint8_t>(rng.uniform<unsigned>(0, 40));
                        // The fill is the code that loses to every other: 0 when the largest are
                        // wanted, 255 when the smallest are.
                        model<std::uint8_t>(x, D, k, f.largest, f.largest ? 0 : 255, vals, idx);
                        // Input and output share one quantization, so the codes pass through
                        // unchanged and the model can work on them directly.
                        // ScratchFormRequantizes covers the case where they differ.
                        t.param(TensorArg(dc, dd).quant(0.5f, 3).data(x)).param(k_arg(std::int32_t(k)));
                        t.output(TensorArg(vc, od).quant(0.5f, 3).data(vals)).output(TensorArg("fi", od).data(idx));
                    } else {
                        std::vector<std::uint16_t> x(count(dd)), vals;
                        // The codes reach 40 * 1500 = 60000, which fits 16 bits but lies above
                        // 32767, so a signed comparison of the keys would rank them wrongly.
                        for (auto &v : x)
                            v = static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 40) * 1500);
                        model<std::uint16_t>(x, D, k, f.largest, f.largest ? 0 : 65535, vals, idx);
                        t.param(TensorArg(dc, dd).quant(0.5f, 3).data(x)).param(k_arg(std::int32_t(k)));
                        t.output(TensorArg(vc, od).quant(0.5f, 3).data(vals)).output(TensorArg("fi", od).data(idx));
                    }
                    EXPECT_TRUE(t.run()) << f.sig << " D " << D << " k " << k << " rows " << rows[1] << "x" << rows[2];
                }
}

// The 8-bit scratch form requantizes the selected real values to the values output's quantization.
TEST(TopkHeap, ScratchFormRequantizes) {
    const std::vector<std::uint8_t> x = {10, 200, 30, 200, 0};
    // Real (c - 4) / 2, codes (real x 4) + 7 clamped: 200 -> 399 -> 255; 30 -> 59; 10 -> 19; k past the depth
    // fills with clamp(round(offset)) = 7.
    OpTester t("TopKDummyOutput@fB.fi*2.FB.fi");
    t.param(TensorArg("FB", {1, 1, 1, 5}).quant(0.5f, 4).data(x)).param(k_arg(7));
    // The two fills lead, then come the selected values. Both 200s clamp to 255, yet their order
    // by index, 3 before 1, remains. Code 0 is clamped at the other end: (0 - 4) / 2 = -2, times 4
    // is -8, plus 7 is -1, giving 0.
    t.output(TensorArg("fB", {1, 1, 1, 7}).quant(0.25f, 7).data(std::vector<std::uint8_t>{7, 7, 255, 255, 59, 19, 0}));
    t.output(TensorArg("fi", {1, 1, 1, 7}).data(std::vector<std::int32_t>{0, 0, 3, 1, 2, 0, 4}));
    t.output(TensorArg("fi", {1, 1, 1, 14}));
    EXPECT_TRUE(t.run());
}

// k beyond the outputs' depth, a depth past the keys' index field, and a scratch output shorter than the
// heap are refused before anything is written.
TEST(TopkHeap, OperandsTheHeapCannotTakeAreRefused) {
    {
        // The input's depth of 6 would allow k = 4; only the outputs' depth of 3 is too small. The
        // expected zeros differ from the input's ones, so a row written before the refusal would
        // be noticed.
        OpTester t("TopK@t.fi.t.fi");
        t.param(TensorArg("ff", {1, 1, 2, 6}).data(std::vector<float>(12, 1.0f))).param(k_arg(4));
        t.output(TensorArg("ff", {1, 1, 2, 3}).data(std::vector<float>(6, 0.0f)));
        t.output(TensorArg("fi", {1, 1, 2, 3}).data(std::vector<std::int32_t>(6, 0)));
        t.expect_status(kFailedExecution).compare_on_failure();
        EXPECT_TRUE(t.run()) << "k past the outputs' depth";
    }
    {
        // The last position of the row is 65536, which needs 17 bits, one more than the key's
        // index field holds. A depth of 65536 would still fit, with 65535 as its last position.
        OpTester t("TopK_qu16@fH.fi.fH.fi");
        t.param(TensorArg("fH", {1, 1, 1, 65537}).quant(1.0f, 0).data(std::vector<std::uint16_t>(65537, 1)));
        t.param(k_arg(2)).output(TensorArg("fH", {1, 1, 1, 2}).quant(1.0f, 0).data(std::vector<std::uint16_t>(2, 0)));
        t.output(TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>(2, 0)));
        t.expect_status(kFailedExecution).compare_on_failure();
        EXPECT_TRUE(t.run()) << "a depth past 16 bits";
    }
    {
        // A heap of 4 takes 2 * 4 = 8 words, so 7 is the largest size that must be refused.
        OpTester t("TopKDummyOutput@t.fi*2.t.fi");
        t.param(TensorArg("ff", {1, 1, 1, 6}).data(std::vector<float>(6, 1.0f))).param(k_arg(4));
        t.output(TensorArg("ff", {1, 1, 1, 4}).data(std::vector<float>(4, 0.0f)));
        t.output(TensorArg("fi", {1, 1, 1, 4}).data(std::vector<std::int32_t>(4, 0)));
        t.output(TensorArg("fi", {1, 1, 1, 7}));
        t.expect_status(kFailedExecution).compare_on_failure();
        EXPECT_TRUE(t.run()) << "scratch of 7 words for a heap of 4";
    }
}

} // namespace
