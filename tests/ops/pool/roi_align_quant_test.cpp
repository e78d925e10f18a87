// Region-of-interest align over quantized crouton maps through the engine: RoiAlign and RoiAlignPost (with
// tables from the Pre operator or from the test's own table writer) against a model of the integer
// arithmetic (weights rounded half away from zero, the 31-bit multiplier, round half up), which in turn lies
// within one code of the float sample-table rule; and the operands each refuses.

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
using fx::roi::BoxF;
using Dims = std::vector<std::uint32_t>;
using fx::roi::integer_model;
using fx::roi::QCase;
using fx::roi::Quant;
constexpr int kFailed = -1;

TensorArg codes_arg(const std::string &code, const Dims &d, const std::vector<std::int64_t> &v, float scale, int off) {
    TensorArg t(code, d);
    if (code[1] == 'B') {
        std::vector<std::uint8_t> b(v.begin(), v.end());
        t.data(b);
    } else {
        std::vector<std::uint16_t> h(v.begin(), v.end());
        t.data(h);
    }
    return t.quant(scale, off);
}

std::vector<std::int64_t> random_codes(const Dims &d, bool u8, support::Rng &rng) {
    std::vector<std::int64_t> v(std::size_t(d[0]) * d[1] * d[2] * d[3]);
    for (auto &x : v)
        x = u8 ? rng() % 256 : rng() % 65536;
    return v;
}

const QCase kCases[] = {
    {"two batches, 2x2 samples",
     {2, 9, 11, 40},
     {{1, 1, 7, 6}, {0.5f, 2, 10.5f, 8.5f}},
     {1, 0},
     1,
     2,
     2,
     2,
     3,
     {0.1f, 0.08f, 30, 100}},
    {"adaptive at ratio 2, edges",
     {1, 8, 8, 3},
     {{-4, -2, 20, 22}, {10, 10, 30, 30}},
     {0, 0},
     2,
     0,
     0,
     2,
     2,
     {0.05f, 0.05f, 7, 9}},
    {"depth 70, one column sample", {1, 6, 7, 70}, {{0, 0, 6, 7}}, {0}, 1, 1, 1, 3, 2, {0.02f, 0.03f, 128, 64}},
    {"a bin clamped to the corner pixel", {1, 4, 4, 32}, {{5, 5, 9, 9}}, {0}, 1, 2, 2, 1, 1, {0.1f, 0.1f, 3, 3}},
};

std::string sig_code(const std::string &sig) {
    return sig.substr(sig.find('@') + 1, 2);
}

class RoiAlignQuant : public ::testing::TestWithParam<std::string> {};

// The operands after the features: boxes, batch indices, ratios, sampling counts, and for the Post forms the
// selector and the test's own tables.
void box_params(fx::OpTester &t, const QCase &c, bool post) {
    t.param(fx::roi::boxes_arg(c.boxes))
        .param(fx::roi::ints_arg(c.batch))
        .param(fx::roi::ratio_arg(c.ratio, c.ratio))
        .param(fx::roi::ints_arg({c.sy}))
        .param(fx::roi::ints_arg({c.sx}));
    if (!post) return;
    const std::uint32_t words = 8 * 4 * 64 * 4;
    t.param(fx::roi::scalar_f(-1))
        .param(TensorArg("fi", {std::uint32_t(c.boxes.size()), 1, 1, words})
                   .data(fx::roi::table_words(int(c.feat[1]), int(c.feat[2]), c.out_h, c.out_w, c.boxes, c.ratio,
                                              c.ratio, c.sy, c.sx, words)));
}

// Each registration equals the integer model, which lies within a code of the float rule; Post takes the
// tables of the test's own writer (selector -1: box k's).
TEST_P(RoiAlignQuant, EqualsTheIntegerModel) {
    const std::string sig = GetParam();
    const bool post = sig.rfind("RoiAlignPost", 0) == 0, u8 = sig_code(sig)[1] == 'B';
    support::Rng rng(0x40A1, support::Rng::test_name_salt());
    for (const QCase &c : kCases) {
        SCOPED_TRACE(c.what);
        const Quant q = u8 ? c.q : Quant{c.q.in_scale / 256, c.q.out_scale / 256, c.q.in_off * 200, c.q.out_off * 150};
        QCase cc = c;
        cc.q = q;
        const auto codes = random_codes(c.feat, u8, rng);
        const auto want = integer_model(cc, codes, u8);
        const auto near = integer_model(cc, codes, u8, -1, true);
        // 8-bit weights of 1/255 keep the codes within one of the float rule; 16-bit codes under weights of
        // 1/1024 may stray by the weights' rounding times the codes' range.
        const double slack = u8 ? 1 : 1 + 2.0 / 1024 * 65535 * q.in_scale / q.out_scale;
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_LE(std::abs(want[i] - near[i]), slack) << "the integer model strays from the float rule at " << i;
        const Dims od{std::uint32_t(c.boxes.size()), std::uint32_t(c.out_h), std::uint32_t(c.out_w), c.feat[3]};
        fx::OpTester t(sig);
        t.param(codes_arg(sig_code(sig), c.feat, codes, q.in_scale, q.in_off));
        box_params(t, c, post);
        t.output(codes_arg(sig_code(sig), od, want, q.out_scale, q.out_off)).guard_buffers();
        EXPECT_TRUE(t.run());
    }
}

INSTANTIATE_TEST_SUITE_P(Registered, RoiAlignQuant,
                         ::testing::Values("RoiAlign@cB*2.t.fi.t.fi*2", "RoiAlign@CB*2.t.fi.t.fi*2",
                                           "RoiAlign@cH*2.t.fi.t.fi*2", "RoiAlign@CH*2.t.fi.t.fi*2",
                                           "RoiAlignPost@cB*2.t.fi.t.fi*2.t.fi", "RoiAlignPost@CB*2.t.fi.t.fi*2.t.fi",
                                           "RoiAlignPost@cH*2.t.fi.t.fi*2.t.fi", "RoiAlignPost@CH*2.t.fi.t.fi*2.t.fi"),
                         fx::variant_test_name);

// Valid regions that start inside a block (rows and columns of the features and of the output) and depths that
// end inside a group: every form reads and writes the same codes as on unpadded tensors. A depth pad that is
// not whole 32-channel groups would split a group over two blocks: refused, nothing written.
TEST(RoiAlignQuant, PaddedTensors) {
    struct Padded {
        const char *sig;
        std::vector<std::uint32_t> in_pad, out_pad;
        const char *refusal; // the log line, or none
    };
    const Padded cases[] = {
        {"RoiAlign@cB*2.t.fi.t.fi*2", {0, 3, 5, 0}, {0, 1, 6, 0}, nullptr},
        {"RoiAlign@CH*2.t.fi.t.fi*2", {1, 7, 3, 32}, {0, 2, 1, 0}, nullptr},
        {"RoiAlignPost@cH*2.t.fi.t.fi*2.t.fi", {0, 5, 2, 0}, {1, 6, 3, 32}, nullptr},
        {"RoiAlign@cB*2.t.fi.t.fi*2",
         {0, 0, 0, 8},
         {0, 0, 0, 0},
         "roi_align_opt:159::ERROR:RoiAlign: depth pads 8 and 0 are not whole channel groups\n"},
        {"RoiAlign@cH*2.t.fi.t.fi*2",
         {0, 0, 0, 0},
         {0, 1, 1, 3},
         "roi_align_opt:159::ERROR:RoiAlign: depth pads 0 and 3 are not whole channel groups\n"},
    };
    support::Rng rng(0x40A5);
    for (const QCase &base : {kCases[0], kCases[2]})
        for (const Padded &p : cases) {
            SCOPED_TRACE(testing::Message()
                         << base.what << ", " << p.sig << " pads " << p.in_pad[1] << "," << p.in_pad[2] << ","
                         << p.in_pad[3] << " / " << p.out_pad[1] << "," << p.out_pad[2] << "," << p.out_pad[3]);
            const bool u8 = sig_code(p.sig)[1] == 'B', post = std::string(p.sig).rfind("RoiAlignPost", 0) == 0;
            QCase c = base;
            if (!u8) c.q = Quant{c.q.in_scale / 256, c.q.out_scale / 256, c.q.in_off * 200, c.q.out_off * 150};
            const auto codes = random_codes(c.feat, u8, rng);
            const Dims od{std::uint32_t(c.boxes.size()), std::uint32_t(c.out_h), std::uint32_t(c.out_w), c.feat[3]};
            std::vector<std::int64_t> want(std::size_t(od[0]) * od[1] * od[2] * od[3], 0);
            if (p.refusal == nullptr) want = integer_model(c, codes, u8);
            fx::OpTester t(p.sig);
            t.param(codes_arg(sig_code(p.sig), c.feat, codes, c.q.in_scale, c.q.in_off).pad_before(p.in_pad));
            box_params(t, c, post);
            t.output(codes_arg(sig_code(p.sig), od, want, c.q.out_scale, c.q.out_off).pad_before(p.out_pad));
            if (p.refusal != nullptr) t.expect_status(kFailed).compare_on_failure();
            support::LogCapture log(2);
            EXPECT_TRUE(t.run());
            if (p.refusal != nullptr) {
                EXPECT_TRUE(log.contains(p.refusal)) << log.all();
            }
        }
}

// Equal quantization, count 4, every sample on one pixel with weight 1: M = round(2^31 / (255 * 4)) and
// the output gives the input code back. Selector 0 makes every box take box 0's samples.
TEST(RoiAlignQuant, EqualQuantizationAndSelectorZero) {
    support::Rng rng(0x40A2);
    const QCase c{"", {1, 6, 6, 32}, {{0, 0, 1, 1}, {3, 2, 6, 5}}, {0, 0}, 1, 2, 2, 1, 1, {0.1f, 0.1f, 20, 20}};
    const auto codes = random_codes(c.feat, true, rng);
    const std::uint32_t words = 64;
    const auto table = fx::roi::table_words(6, 6, 1, 1, c.boxes, 1, 1, 2, 2, words);
    fx::OpTester t("RoiAlignPost@cB*2.t.fi.t.fi*2.t.fi");
    t.param(codes_arg("cB", c.feat, codes, 0.1f, 20))
        .param(fx::roi::boxes_arg(c.boxes))
        .param(fx::roi::ints_arg(c.batch))
        .param(fx::roi::ratio_arg(1, 1))
        .param(fx::roi::ints_arg({2}))
        .param(fx::roi::ints_arg({2}))
        .param(fx::roi::scalar_f(0))
        .param(TensorArg("fi", {2, 1, 1, words}).data(table))
        .output(codes_arg("cB", {2, 1, 1, 32}, integer_model(c, codes, true, 0), 0.1f, 20));
    EXPECT_TRUE(t.run());
    // One pixel under all four samples with full weight: the code itself.
    const QCase one{"", {1, 1, 1, 32}, {{0, 0, 1, 1}}, {0}, 1, 2, 2, 1, 1, {0.1f, 0.1f, 20, 20}};
    const auto px = random_codes(one.feat, true, rng);
    EXPECT_EQ(integer_model(one, px, true), px);
    fx::OpTester u("RoiAlign@cB*2.t.fi.t.fi*2");
    u.param(codes_arg("cB", one.feat, px, 0.1f, 20))
        .param(fx::roi::boxes_arg(one.boxes))
        .param(fx::roi::ints_arg({0}))
        .param(fx::roi::ratio_arg(1, 1))
        .param(fx::roi::ints_arg({2}))
        .param(fx::roi::ints_arg({2}))
        .output(codes_arg("cB", {1, 1, 1, 32}, px, 0.1f, 20));
    EXPECT_TRUE(u.run());
}

// The refusals: one line, 255 (a failed execution), boxes before the bad one written.
TEST(RoiAlignQuant, BadOperandsAreRefused) {
    struct Bad {
        const char *what, *sig;
        std::vector<BoxF> boxes;
        std::vector<std::int32_t> batch;
        float selector;
        std::uint32_t table_boxes, words;
        bool bad_record;
        std::size_t written;
        const char *line;
    };
    const char *kMain = "RoiAlign@cB*2.t.fi.t.fi*2", *kPost = "RoiAlignPost@cH*2.t.fi.t.fi*2.t.fi";
    const Bad cases[] = {
        {"negative extent",
         kMain,
         {{0, 0, 2, 2}, {2, 0, 1, 2}},
         {0, 0},
         -1,
         2,
         64,
         false,
         1,
         "roi_align_opt:156::ERROR:RoiAlign: Rois must have non negative size\n"},
        {"NaN box",
         kMain,
         {{0, 0, NAN, 2}},
         {0},
         -1,
         1,
         64,
         false,
         0,
         "roi_align_opt:156::ERROR:RoiAlign: Rois must have non negative size\n"},
        {"batch B",
         kMain,
         {{0, 0, 2, 2}, {0, 0, 2, 2}},
         {0, 1},
         -1,
         2,
         64,
         false,
         1,
         "roi_align_opt:160::ERROR:RoiAlign: Batch indice out of range\n"},
        {"batch -1 in Post",
         kPost,
         {{0, 0, 2, 2}},
         {-1},
         -1,
         1,
         64,
         false,
         0,
         "roi_align_opt:424::ERROR:RoiAlign: Batch indice out of range\n"},
        {"selector past the table",
         kPost,
         {{0, 0, 2, 2}},
         {0},
         3,
         2,
         64,
         false,
         0,
         "roi_align_opt:426::ERROR:RoiAlign: table selector 3 outside the table's 2 boxes\n"},
        {"selector -2",
         kPost,
         {{0, 0, 2, 2}},
         {0},
         -2,
         2,
         64,
         false,
         0,
         "roi_align_opt:426::ERROR:RoiAlign: table selector -2 outside the table's 2 boxes\n"},
        {"fewer table boxes than boxes",
         kPost,
         {{0, 0, 2, 2}, {0, 0, 2, 2}},
         {0, 0},
         -1,
         1,
         64,
         false,
         1,
         "roi_align_opt:426::ERROR:RoiAlign: table selector 1 outside the table's 1 boxes\n"},
        {"a table too short for the box",
         kPost,
         {{0, 0, 2, 2}},
         {0},
         -1,
         1,
         24,
         false,
         0,
         "roi_align_opt:427::ERROR:RoiAlign: box 0 needs 32 table words, the table holds 24 per box\n"},
        {"a record outside the map",
         kPost,
         {{0, 0, 2, 2}},
         {0},
         -1,
         1,
         64,
         true,
         0,
         "roi_align_opt:428::ERROR:RoiAlign: sample table of box 0 reads outside the map\n"},
    };
    support::Rng rng(0x40A3);
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        const bool u8 = sig_code(b.sig)[1] == 'B', post = std::string(b.sig).rfind("RoiAlignPost", 0) == 0;
        const QCase c{"", {1, 4, 4, 32}, b.boxes, b.batch, 1, 2, 2, 1, 1, {0.1f, 0.1f, 0, 0}};
        const auto codes = random_codes(c.feat, u8, rng);
        QCase done = c;
        done.boxes.resize(b.written);
        done.batch.resize(b.written);
        auto want = integer_model(done, codes, u8);
        want.resize(b.boxes.size() * 32, 0);
        fx::OpTester t(b.sig);
        t.param(codes_arg(sig_code(b.sig), c.feat, codes, 0.1f, 0))
            .param(fx::roi::boxes_arg(b.boxes))
            .param(fx::roi::ints_arg(b.batch))
            .param(fx::roi::ratio_arg(1, 1))
            .param(fx::roi::ints_arg({2}))
            .param(fx::roi::ints_arg({2}));
        if (post) {
            auto table =
                fx::roi::table_words(4, 4, 1, 1, std::vector<BoxF>(b.table_boxes, {0, 0, 2, 2}), 1, 1, 2, 2, b.words);
            if (b.bad_record) table[8 + 2] = 4; // record 1's y_high: row 4 of 4
            t.param(fx::roi::scalar_f(b.selector)).param(TensorArg("fi", {b.table_boxes, 1, 1, b.words}).data(table));
        }
        t.output(codes_arg(sig_code(b.sig), {std::uint32_t(b.boxes.size()), 1, 1, 32}, want, 0.1f, 0))
            .expect_status(kFailed)
            .compare_on_failure()
            .guard_buffers();
        support::LogCapture log(2);
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains(b.line)) << log.all();
    }
}

// A multiplier of 1 or more (in_scale / out_scale far above 255 x count) takes a shift instead of wrapping:
// the codes follow the float rule, saturated.
TEST(RoiAlignQuant, LargeMultiplierTakesAShift) {
    support::Rng rng(0x40A4);
    const QCase c{"", {1, 4, 4, 32}, {{0, 0, 3, 3}}, {0}, 1, 2, 2, 1, 1, {1.0f, 0.0001f, 128, 100}};
    const auto codes = random_codes(c.feat, true, rng);
    const auto near = integer_model(c, codes, true, -1, true);
    fx::OpTester t("RoiAlign@cB*2.t.fi.t.fi*2");
    t.param(codes_arg("cB", c.feat, codes, 1.0f, 128))
        .param(fx::roi::boxes_arg(c.boxes))
        .param(fx::roi::ints_arg({0}))
        .param(fx::roi::ratio_arg(1, 1))
        .param(fx::roi::ints_arg({2}))
        .param(fx::roi::ints_arg({2}))
        .output(codes_arg("cB", {1, 1, 1, 32}, near, 0.0001f, 100));
    EXPECT_TRUE(t.run());
}

} // namespace
