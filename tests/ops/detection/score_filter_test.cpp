// The score filter and the regular score select through the engine, against models written from their
// descriptions: the threshold's quantization, the dense and compact rows with their counts and layout
// flags, the select's sorted records (or, for 8-bit lists, its counting keys) per batch; and the regular
// suppression in filtered mode over the compact rows against the same suppression in dense mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

struct FilterCase {
    bool wide = false;
    std::uint32_t H = 2, W = 3, D = 130; // rows (i, j) of D scores; D past one 128-lane chunk
    float scale = 0.02f;
    std::int32_t offset = 3;
    float threshold = 0.5f;
    std::vector<std::uint32_t> codes;
    std::uint32_t top() const { return wide ? 65535u : 255u; }
};

// The threshold code qc: roundf(t / scale + offset) held to [0, top] (a NaN or negative gives 0).
std::int64_t threshold_code(const FilterCase &c) {
    const double q = std::round(static_cast<double>(c.threshold) / c.scale + c.offset);
    return std::isnan(q) ? 0 : static_cast<std::int64_t>(std::clamp(q, 0.0, double(c.top())));
}

struct FilterOut {
    TensorArg words, counts, flags, threshold;
};

FilterOut filter_model(const FilterCase &c, bool compact) {
    const std::int64_t qc = threshold_code(c);
    std::vector<std::int32_t> w(c.H * c.W * c.D, 0), n(c.H * c.W, 0);
    for (std::uint32_t r = 0; r < c.H * c.W; ++r) {
        std::int32_t kept = 0;
        for (std::uint32_t k = 0; k < c.D; ++k) {
            const std::uint32_t s = c.codes[r * c.D + k];
            if (!compact)
                w[r * c.D + k] = static_cast<std::int32_t>(s);
            else if (s >= static_cast<std::uint32_t>(std::max<std::int64_t>(qc, 1)))
                w[r * c.D + kept++] = static_cast<std::int32_t>((k << (c.wide ? 16 : 8)) | s);
        }
        n[r] = kept;
    }
    if (!compact) std::fill(n.begin(), n.end(), 0); // not written in the dense form
    const char *code = c.wide ? "fH" : "fB";
    // The out3 scalar is quantized like the scores; its code is the one whose real value is qc.
    TensorArg thr(code, {1, 1, 1, 1});
    thr.quant(1.0f, 0);
    if (c.wide)
        thr.data<std::uint16_t>({static_cast<std::uint16_t>(qc)});
    else
        thr.data<std::uint8_t>({static_cast<std::uint8_t>(qc)});
    return {TensorArg(compact ? "Fs" : "fs", {1, c.H, c.W, c.D}).data<std::int32_t>(w),
            TensorArg("fi", {1, 1, c.H, c.W}).data<std::int32_t>(n),
            TensorArg("fi", {1, c.H, c.W, 1}).data<std::int32_t>(std::vector<std::int32_t>(c.H * c.W, compact ? 0 : 1)),
            thr};
}

TensorArg scores_tensor(const FilterCase &c, bool compact) {
    const char *code = c.wide ? (compact ? "FH" : "fH") : (compact ? "FB" : "fB");
    TensorArg s(code, {1, c.H, c.W, c.D});
    s.quant(c.scale, c.offset);
    if (c.wide) {
        std::vector<std::uint16_t> v(c.codes.begin(), c.codes.end());
        s.data<std::uint16_t>(v);
    } else {
        std::vector<std::uint8_t> v(c.codes.begin(), c.codes.end());
        s.data<std::uint8_t>(v);
    }
    return s;
}

OpTester filter_tester(const FilterCase &c, const std::string &key, bool compact) {
    const FilterOut want = filter_model(c, compact);
    OpTester t(key);
    t.output(want.words).output(want.counts).output(want.flags).output(want.threshold);
    t.input(scores_tensor(c, compact)).param(fx::detection::float_scalar(c.threshold));
    return t;
}

FilterCase random_filter_case(support::Rng &rng, bool wide) {
    FilterCase c;
    c.wide = wide;
    if (wide) c.scale = 0.0001f;
    for (std::uint32_t i = 0; i < c.H * c.W * c.D; ++i) {
        const unsigned kind = rng.uniform(0, 9);
        c.codes.push_back(kind == 0 ? 0u : kind == 1 ? c.top() : rng.uniform<std::uint32_t>(0, c.top()));
    }
    return c;
}

TEST(ScoreFilter, DenseAndCompactRowsEqualTheModel) {
    support::Rng rng(0xF117u, support::Rng::test_name_salt());
    for (bool wide : {false, true}) {
        const char *s = wide ? "fH" : "fB";
        const std::string dense[] = {std::string("ScoreFilter@fs.fi*2.") + s + "*2.ff",
                                     std::string("ScoreFilter.non.tcm@fs.fi*2.") + s + "*2.ff"};
        const std::string compact[] = {std::string("ScoreFilter@Fs.fi*2.") + s + ".F" + (s + 1) + ".ff",
                                       std::string("ScoreFilter.non.tcm@Fs.fi*2.") + s + ".F" + (s + 1) + ".ff"};
        // A threshold that quantizes inside the range, 0 (no zero score is kept), one above the maximum
        // (only the maximum passes), and a negative one.
        for (float threshold : {0.5f, 0.0f, 1.0e9f, -3.0f}) {
            FilterCase c = random_filter_case(rng, wide);
            c.threshold = threshold;
            for (const auto &key : dense)
                EXPECT_TRUE(filter_tester(c, key, false).guard_buffers().run()) << key << " " << threshold;
            for (const auto &key : compact)
                EXPECT_TRUE(filter_tester(c, key, true).run()) << key << " " << threshold;
        }
        // The name ".tcm" with a TCM signature binds the dense form.
        FilterCase c = random_filter_case(rng, wide);
        OpTester t = filter_tester(c, std::string("ScoreFilter.tcm@Fs.fi*2.") + s + ".F" + (s + 1) + ".ff", false);
        t.recode_for(std::string("ScoreFilter.tcm@Fs.fi*2.") + s + ".F" + (s + 1) + ".ff");
        EXPECT_TRUE(t.run());
    }
}

// Both compact instances (the ".non.tcm" one compacts through the vector sort, two 32-word groups a call)
// on rows of every length around the groups and the 128- and 64-lane chunks.
TEST(ScoreFilter, CompactRowsOfEveryLengthEqualTheModel) {
    support::Rng rng(0xF118u, support::Rng::test_name_salt());
    for (bool wide : {false, true}) {
        const char *s = wide ? "fH" : "fB";
        const std::string compact[] = {std::string("ScoreFilter@Fs.fi*2.") + s + ".F" + (s + 1) + ".ff",
                                       std::string("ScoreFilter.non.tcm@Fs.fi*2.") + s + ".F" + (s + 1) + ".ff"};
        for (std::uint32_t D : {1u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
            FilterCase c;
            c.wide = wide;
            c.H = 1;
            c.W = 2;
            c.D = D;
            if (wide) c.scale = 0.0001f;
            for (std::uint32_t i = 0; i < c.H * c.W * D; ++i)
                c.codes.push_back(rng.uniform<std::uint32_t>(0, 3) == 0 ? 0u : rng.uniform<std::uint32_t>(0, c.top()));
            for (const auto &key : compact)
                EXPECT_TRUE(filter_tester(c, key, true).run()) << key << " D " << D;
        }
    }
}

TEST(ScoreFilter, ThresholdAboveTheMaximumKeepsOnlyTheMaximum) {
    FilterCase c;
    c.H = 1;
    c.W = 1;
    c.D = 4;
    c.codes = {255, 254, 0, 255};
    c.threshold = 100.0f; // 100 / 0.02 + 3 = 5003 -> 255
    const FilterOut want = filter_model(c, true);
    EXPECT_EQ(want.counts.get<std::int32_t>(0), 2);
    EXPECT_TRUE(filter_tester(c, "ScoreFilter@Fs.fi*2.fB.FB.ff", true).run());
}

// --- the regular score select ---

struct Record {
    std::int32_t box, position, cls;
    std::uint32_t score_bits; // code, or float32 bits
};

TEST(ScoreSelectReg, ChecksAnswerInOrderBeforeAnyWrite) {
    struct Row {
        float iou, sigma, per_class;
        const char *line;
    };
    const Row rows[] = {
        {-1.0f, 1.0f, 0.0f, "nms_score_filter:609::ERROR:IOU threshold must be >=0\n"},
        {0.5f, 1.0f, 0.0f, "nms_score_filter:613::ERROR:Currently do not support soft nms\n"},
        {0.5f, 0.0f, 0.0f, "nms_score_filter:636::ERROR:RegularNMS: Expected at least 1 detection per class\n"},
        {0.5f, 0.0f, -2.0f, "nms_score_filter:636::ERROR:RegularNMS: Expected at least 1 detection per class\n"},
    };
    for (const Row &r : rows) {
        OpTester t("ScoreSelect.reg@fi*2.ff.fs.fi*2.ff.fB.t*6");
        t.output(TensorArg("fi", {1, 1, 2, 8}).data<std::int32_t>(std::vector<std::int32_t>(16, 0)))
            .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
            .input(TensorArg("ff", {1, 1, 1, 4}).data<float>({0, 0, 1, 1}))
            .input(TensorArg("fs", {1, 1, 1, 2}).data<std::int32_t>({9, 8}))
            .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}))
            .param(fx::detection::int_scalar(1))
            .param(fx::detection::float_scalar(r.iou))
            .param(fx::detection::code_threshold("fB", 1, 1.0f, 0));
        for (float v : {r.per_class, 0.0f, 1.0f, r.sigma, 0.0f, -1.0f})
            t.param(fx::detection::float_scalar(v));
        support::LogCapture log;
        EXPECT_TRUE(t.expect_status(-1).compare_on_failure().run()) << r.line;
        EXPECT_TRUE(log.contains(r.line)) << log.all();
    }
}

// A select case over B batches of `rows` class rows of N words.
struct SelectCase {
    std::uint32_t B = 2, rows = 4, N = 8, out_w = 2, out_d = 64;
    bool dense = true, wide = false;
    std::vector<std::int32_t> words, counts; // counts: B x rows
    std::int32_t background = 1, first = 1, count_row = -1;
    float include_background = 1.0f;
    std::uint32_t threshold = 0;
};

// The expected out0 and out1 of the record path: per batch the records in order of (score desc, class asc),
// or with keys (8-bit filtered) the sorted keys in row 0 and the generated ones in row 1.
std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> select_model(const SelectCase &c) {
    const std::uint32_t R = c.rows - c.first;
    std::vector<std::int32_t> out0(c.B * c.out_w * c.out_d, 0), out1(c.B, 0);
    const bool keys = !c.dense && !c.wide && c.include_background != 0.0f;
    for (std::uint32_t b = 0; b < c.B; ++b) {
        const std::uint32_t q = c.count_row == -1 ? b : static_cast<std::uint32_t>(c.count_row);
        std::vector<Record> recs;
        std::vector<std::uint32_t> gen;
        for (std::uint32_t r = 0; r < R; ++r) {
            if (!keys && c.include_background == 0.0f && static_cast<std::int32_t>(r) == c.background) continue;
            const std::int32_t *row = c.words.data() + (b * c.rows + c.first + r) * c.N;
            const std::int32_t n = c.dense ? c.N : std::clamp(c.counts[q * c.rows + c.first + r], 0, std::int32_t(c.N));
            for (std::int32_t j = 0; j < n; ++j) {
                const std::uint32_t w = static_cast<std::uint32_t>(row[j]);
                const std::uint32_t s = c.wide ? (w & 0xFFFF) : (w & 0xFF);
                if (c.dense && !(s >= c.threshold && !(s == 0 && c.threshold == 0))) continue;
                if (keys)
                    gen.push_back((s << 24) | (r << 14) | static_cast<std::uint32_t>(j));
                else
                    recs.push_back({c.dense ? j : static_cast<std::int32_t>(w >> (c.wide ? 16 : 8)), j,
                                    static_cast<std::int32_t>(r), s});
            }
        }
        std::int32_t *base = out0.data() + b * c.out_w * c.out_d;
        if (keys) {
            std::vector<std::uint32_t> sorted = gen;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](std::uint32_t a, std::uint32_t x) { return (a >> 24) > (x >> 24); });
            for (std::size_t i = 0; i < gen.size(); ++i) {
                base[i] = static_cast<std::int32_t>(sorted[i]);
                base[c.out_d + i] = static_cast<std::int32_t>(gen[i]);
            }
            out1[b] = static_cast<std::int32_t>(gen.size());
            continue;
        }
        std::stable_sort(recs.begin(), recs.end(), [](const Record &a, const Record &x) {
            return a.score_bits > x.score_bits || (a.score_bits == x.score_bits && a.cls < x.cls);
        });
        for (std::size_t i = 0; i < recs.size(); ++i) {
            base[4 * i] = recs[i].box;
            base[4 * i + 1] = recs[i].position;
            base[4 * i + 2] = recs[i].cls;
            base[4 * i + 3] = static_cast<std::int32_t>(recs[i].score_bits);
        }
        out1[b] = static_cast<std::int32_t>(recs.size());
    }
    return {out0, out1};
}

OpTester select_tester(const SelectCase &c) {
    const auto [o0, o1] = select_model(c);
    const char *sc = c.wide ? "fH" : "fB";
    OpTester t(std::string("ScoreSelect.reg@fi*2.ff.fs.fi*2.ff.") + sc + ".t*6");
    t.output(TensorArg("fi", {1, c.B, c.out_w, c.out_d}).data<std::int32_t>(o0))
        .output(TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(o1))
        .input(TensorArg("ff", {1, c.B, 1, 4}).data<float>(std::vector<float>(c.B * 4, 0.0f)))
        .input(TensorArg("fs", {1, c.B, c.rows, c.N}).data<std::int32_t>(c.words))
        .param(TensorArg("fi", {1, 1, c.B, c.rows}).data<std::int32_t>(c.counts))
        .param(fx::detection::int_scalar(c.dense ? 1 : 0))
        .param(fx::detection::float_scalar(0.5f))
        .param(fx::detection::code_threshold(sc, c.threshold, 1.0f, 0));
    for (float v : {-1.0f, static_cast<float>(c.background), c.include_background, 0.0f, static_cast<float>(c.first),
                    static_cast<float>(c.count_row)})
        t.param(fx::detection::float_scalar(v));
    return t;
}

SelectCase random_select_case(support::Rng &rng, bool dense, bool wide) {
    SelectCase c;
    c.dense = dense;
    c.wide = wide;
    for (std::uint32_t i = 0; i < c.B * c.rows * c.N; ++i) {
        const std::uint32_t s = rng.uniform<std::uint32_t>(0, 6) * 40; // ties across and within rows
        const std::uint32_t box = rng.uniform<std::uint32_t>(0, 100);
        c.words.push_back(static_cast<std::int32_t>(dense ? s : (box << (wide ? 16 : 8)) | s));
    }
    for (std::uint32_t i = 0; i < c.B * c.rows; ++i)
        c.counts.push_back(rng.uniform(-1, 9));
    return c;
}

TEST(ScoreSelectReg, RecordsAndKeysEqualTheModel) {
    support::Rng rng(0x5E1Eu, support::Rng::test_name_salt());
    for (int trial = 0; trial < 8; ++trial) {
        const bool dense = trial % 2 == 0, wide = trial % 4 >= 2;
        SelectCase c = random_select_case(rng, dense, wide);
        if (trial >= 4) c.include_background = trial == 4 ? 0.0f : -0.0f; // both skip exactly row t1
        c.threshold = trial == 0 ? 0 : 80;
        // The record path leaves the order of records equal in score and class open, so its cases give every
        // row distinct scores (ties across rows remain, ordered by class); the key path keeps the ties.
        if (dense || wide || c.include_background == 0.0f)
            for (std::uint32_t r = 0; r < c.B * c.rows; ++r)
                for (std::uint32_t j = 0; j < c.N; ++j) {
                    const std::uint32_t sc = wide ? 1 + j * 3000 + r % 5 : 1 + j * 30 + r % 5;
                    std::int32_t &w = c.words[r * c.N + j];
                    const std::uint32_t box = static_cast<std::uint32_t>(w) & (wide ? 0xFFFF0000u : 0xFFFFFF00u);
                    w = static_cast<std::int32_t>(dense ? sc : box | sc);
                }
        // Packed words in main memory or TCM, as the width's two keys name them.
        std::vector<std::string> ran;
        EXPECT_TRUE(select_tester(c).guard_buffers().run_each_variant(&ran)) << "trial " << trial;
        EXPECT_EQ(ran.size(), 2u) << "trial " << trial;
    }
}

TEST(ScoreSelectReg, OneCountRowForEveryBatch) {
    support::Rng rng(0x7502u, support::Rng::test_name_salt());
    SelectCase c = random_select_case(rng, false, false);
    c.B = 4;
    c.words.clear();
    c.counts.clear();
    for (std::uint32_t i = 0; i < c.B * c.rows * c.N; ++i)
        c.words.push_back(fx::detection::filtered_u8(i % 50, static_cast<std::uint8_t>(i * 13 % 255)));
    for (std::uint32_t i = 0; i < c.B * c.rows; ++i)
        c.counts.push_back(static_cast<std::int32_t>(i % 5));
    c.count_row = 2;
    EXPECT_TRUE(select_tester(c).run());
    // Key storage too narrow for a batch's keys is refused before any write.
    c.out_d = 3;
    support::LogCapture log;
    OpTester t(std::string("ScoreSelect.reg@fi*2.ff.fs.fi*2.ff.fB.t*6"));
    t.output(TensorArg("fi", {1, c.B, c.out_w, c.out_d})
                 .data<std::int32_t>(std::vector<std::int32_t>(c.B * c.out_w * c.out_d, 0)))
        .output(TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(std::vector<std::int32_t>(c.B, 0)))
        .input(TensorArg("ff", {1, c.B, 1, 4}).data<float>(std::vector<float>(c.B * 4, 0.0f)))
        .input(TensorArg("fs", {1, c.B, c.rows, c.N}).data<std::int32_t>(c.words))
        .param(TensorArg("fi", {1, 1, c.B, c.rows}).data<std::int32_t>(c.counts))
        .param(fx::detection::int_scalar(0))
        .param(fx::detection::float_scalar(0.5f))
        .param(fx::detection::code_threshold("fB", 0, 1.0f, 0));
    for (float v : {-1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 2.0f})
        t.param(fx::detection::float_scalar(v));
    EXPECT_TRUE(t.expect_status(-1).compare_on_failure().run());
    EXPECT_NE(log.all().find("candidate storage of batch"), std::string::npos) << log.all();
}

TEST(ScoreSelectReg, HalfWordsGiveFloatRecords) {
    // The half instance: (box << 16) | half bits in filtered mode; the record's score is the float32 value.
    const std::vector<std::int32_t> words = {fx::detection::filtered_half(4, 0.25f),
                                             fx::detection::filtered_half(2, 0.75f),
                                             fx::detection::filtered_half(9, 0.5f), 0};
    const float want_scores[] = {0.75f, 0.5f, 0.25f};
    std::vector<std::int32_t> out0(16, 0);
    const int boxes[] = {2, 9, 4}, positions[] = {1, 0, 0}, classes[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        out0[4 * i] = boxes[i];
        out0[4 * i + 1] = positions[i];
        out0[4 * i + 2] = classes[i];
        std::memcpy(&out0[4 * i + 3], &want_scores[i], 4);
    }
    OpTester t("ScoreSelect.reg@fi*2.ff.fi*3.ff.fe.t*6");
    t.output(TensorArg("fi", {1, 1, 1, 16}).data<std::int32_t>(out0))
        .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}))
        .input(TensorArg("ff", {1, 1, 1, 4}).data<float>({0, 0, 1, 1}))
        .input(TensorArg("fi", {1, 1, 2, 2}).data<std::int32_t>(words))
        .param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({2, 1}))
        .param(fx::detection::int_scalar(0))
        .param(fx::detection::float_scalar(0.5f))
        .param(fx::detection::half_scalar(0.0f));
    for (float v : {-1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f})
        t.param(fx::detection::float_scalar(v));
    // Packed half words in main memory or TCM, as the two keys name them.
    std::vector<std::string> ran;
    EXPECT_TRUE(t.guard_buffers().run_each_variant(&ran));
    EXPECT_EQ(ran.size(), 2u);
}

} // namespace
