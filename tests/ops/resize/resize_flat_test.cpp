// The flat 8-bit slices restored from serialized graphs and run: the upscale by 4 on its kernel where the
// descriptors allow it (the fixed-ratio model of the coordinate convention), the 8-bit body otherwise (its
// fixed-point model); the table-driven forms, with and without a scratch output, within one code of the
// bilinear value at their tables' coordinates, and the form that ignores its tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/resize_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/resize_slices.h"

namespace {

using fx::Dims;
using fx::resize::Axis;
using fx::resize::Codes;

constexpr std::int64_t kOne = std::int64_t{1} << 32, kQuarter = kOne / 4;

fx::TensorArg words(const std::vector<std::int32_t> &w, Dims dims = {}) {
    if (dims.empty()) dims = {1, 1, 1, static_cast<std::uint32_t>(w.size())};
    return fx::TensorArg("fi", dims).data(w);
}
fx::TensorArg descriptor(const Axis &a, std::uint32_t extent, std::uint32_t first = 0, std::uint32_t origin = 0) {
    return words(fx::resize::descriptor_words(a.count, a.step, a.start, extent, first, origin));
}
fx::TensorArg coded(const char *code, const Codes &c, float scale, std::int32_t offset) {
    return fx::TensorArg(code, {c.b, c.h, c.w, c.d})
        .quant(scale, offset)
        .data(std::vector<std::uint8_t>(c.v.begin(), c.v.end()));
}
Codes random_codes(std::mt19937 &rng, const Dims &d) {
    Codes c{d[0], d[1], d[2], d[3], {}};
    c.v.resize(fx::count(d));
    for (auto &x : c.v)
        x = std::uniform_int_distribution<std::uint32_t>(0, 255)(rng);
    return c;
}

TEST(ResizeFlatSlice, UpscaleBy4OrTheBody) {
    std::mt19937 rng(0xF1A7u);
    struct Case {
        const char *what;
        Dims in;
        Axis h, w;
        bool fast;
    };
    const Case cases[] = {
        {"x4 from row 3", {1, 6, 5, 32}, {12, kQuarter, 3 * kOne}, {20, kQuarter, 0}, true},
        {"x4 of 2 batches, rows past the input", {2, 3, 4, 3}, {16, kQuarter, kOne}, {13, kQuarter, 0}, true},
        {"x4 of 1x20x20x32", {1, 20, 20, 32}, {80, kQuarter, 0}, {80, kQuarter, 0}, true},
        {"a start of 3.5 takes the body", {1, 6, 5, 4}, {8, kQuarter, 3 * kOne + kOne / 2}, {20, kQuarter, 0}, false},
        {"a width start of 1.0 takes the body", {1, 6, 5, 4}, {8, kQuarter, 0}, {16, kQuarter, kOne}, false},
        {"step 1/2 takes the body", {1, 4, 4, 40}, {8, kOne / 2, 0}, {8, kOne / 2, 0}, false},
    };
    for (const char *code : {"fB", "FB"})
        for (const Case &c : cases)
            for (std::int32_t out_off : {5, 40}) {
                SCOPED_TRACE(std::string(code) + " " + c.what + " " + std::to_string(out_off));
                const Codes in = random_codes(rng, c.in);
                const fx::resize::Words q = fx::resize::requant_words(1.0f, 5, out_off);
                Codes want;
                if (c.fast) {
                    want = {c.in[0], c.h.count, c.w.count, c.in[3], {}};
                    const fx::resize::FixedTerms t{0, 2};
                    for (std::uint32_t b = 0; b < c.in[0]; ++b)
                        for (std::uint32_t r = 0; r < c.h.count; ++r)
                            for (std::uint32_t x = 0; x < c.w.count; ++x)
                                for (std::uint32_t d = 0; d < c.in[3]; ++d) {
                                    const std::uint32_t v = fx::resize::fixed_ratio_value(
                                        t, c.h.start >> 32, 0, r, x, c.in[1], c.in[2],
                                        [&](std::int64_t y, std::int64_t z) {
                                            return std::int64_t(in.at(b, std::uint32_t(y), std::uint32_t(z), d));
                                        });
                                    want.v.push_back(q.requant ? fx::resize::requantize(v, q.scale, q.offset, false)
                                                               : v);
                                }
                } else {
                    want = fx::resize::fixed_slice(in, c.h, c.w, false, q.requant, q.scale, q.offset);
                }
                fx::OpTester t(std::string("ResizeBilinear_slice_flat@") + code + "*2.fi*2");
                t.input(coded(code, in, 0.5f, 5))
                    .param(descriptor(c.h, c.in[1]))
                    .param(descriptor(c.w, c.in[2]))
                    .output(coded(code, want, 0.5f, out_off))
                    .guard_buffers();
                EXPECT_TRUE(t.run());
            }
}

// The bilinear value of the whole resize at output (first + r, x), in input codes.
double bilinear_at(const Codes &in, const fx::resize::AxisMap &hm, const fx::resize::AxisMap &wm, std::uint32_t b,
                   std::uint32_t row, std::uint32_t col, std::uint32_t d) {
    auto at = [](std::int64_t coord, std::uint32_t n, std::uint32_t &i0, std::uint32_t &i1) {
        const double v = std::clamp(double(coord) / 4294967296.0, 0.0, double(n - 1));
        i0 = std::uint32_t(v);
        i1 = std::min(i0 + 1, n - 1);
        return v - i0;
    };
    std::uint32_t r0, r1, c0, c1;
    const double fy = at(hm.at(row), in.h, r0, r1), fx_ = at(wm.at(col), in.w, c0, c1);
    auto p = [&](std::uint32_t y, std::uint32_t x) { return double(in.at(b, y, x, d)); };
    const double top = p(r0, c0) + fx_ * (p(r0, c1) - p(r0, c0)), bottom = p(r1, c0) + fx_ * (p(r1, c1) - p(r1, c0));
    return top + fy * (bottom - top);
}

// A 5:3 downscale and an upscale from their tables, one slice of rows each, under the plain, the scratch and
// the ignoring forms; requantized where the offsets differ.
TEST(ResizeGeneralSliceFlat, FollowsItsTables) {
    std::mt19937 rng(0x7AB1u);
    struct Case {
        const char *what;
        Dims in;
        std::uint32_t ho, wo, first, rows;
        bool half;
    };
    const Case cases[] = {
        {"5:3 down", {1, 20, 20, 32}, 12, 12, 4, 8, true},
        {"48 to 80", {1, 48, 48, 4}, 80, 80, 40, 16, true},
        {"2 batches, align corners off, no half pixel", {2, 7, 9, 3}, 10, 13, 0, 10, false},
    };
    for (const Case &c : cases) {
        const fx::resize::AxisMap hm = fx::resize::axis_map(c.in[1], c.ho, false, c.half);
        const fx::resize::AxisMap wm = fx::resize::axis_map(c.in[2], c.wo, false, c.half);
        const fx::resize::SliceAxis h = fx::resize::slice_axis(hm, c.first, c.rows, true);
        const fx::resize::SliceAxis w = fx::resize::slice_axis(wm, 0, c.wo, true);
        const fx::resize::FlatTable ht = fx::resize::flat_table(hm, c.first, c.rows, false, c.first);
        const fx::resize::FlatTable wt = fx::resize::flat_table(wm, 0, c.wo, true);
        const Codes in = random_codes(rng, c.in);
        for (const char *form :
             {"ResizeBilinear_general_slice_flat@fB*2.fi*4", "ResizeBilinear_general_slice_flat@FB*2.fi*4",
              "ResizeBilinear_general_slice_flat_scratch@FB*3.fi*4"}) {
            for (std::int32_t out_off : {3, 20}) {
                SCOPED_TRACE(std::string(c.what) + " " + form + " " + std::to_string(out_off));
                const std::string key = form;
                const char *code = key.find("@fB") != std::string::npos ? "fB" : "FB";
                const Dims out{c.in[0], c.rows, c.wo, c.in[3]};
                fx::OpTester t(key);
                t.input(coded(code, in, 0.5f, 3))
                    .param(words(h.words()))
                    .param(words(w.words()))
                    .param(words(ht.words, {1, 1, 2, ht.n}))
                    .param(words(wt.words, {1, 1, 2, wt.n}))
                    .output(fx::TensorArg(code, out).quant(0.5f, out_off));
                if (key.find("_scratch") != std::string::npos)
                    t.output(fx::TensorArg("FB", {1, 1, 1, 4096}).quant(1, 0));
                t.within([&](const std::vector<fx::TensorArg> &) {
                    fx::OpTester::RealBounds b;
                    for (std::uint32_t ib = 0; ib < out[0]; ++ib)
                        for (std::uint32_t r = 0; r < out[1]; ++r)
                            for (std::uint32_t x = 0; x < out[2]; ++x)
                                for (std::uint32_t d = 0; d < out[3]; ++d) {
                                    const double v = std::clamp(
                                        bilinear_at(in, hm, wm, ib, c.first + r, x, d) - 3 + out_off, 0.0, 255.0);
                                    b.want.push_back(0.5 * (v - out_off));
                                    b.allowed.push_back(0.5 * (out_off == 3 ? 1.0 : 1.6));
                                }
                    return b;
                });
                EXPECT_TRUE(t.run());
            }
        }
    }
}

// Tables of zeros change nothing for the form that ignores them: it is the plain flat slice.
TEST(ResizeGeneralSliceFlat, NonTcmIgnoresItsTables) {
    std::mt19937 rng(0x0707u);
    const Codes in = random_codes(rng, {1, 5, 6, 32});
    const Axis h{20, kQuarter, 0}, w{24, kQuarter, 0};
    Codes want{1, 20, 24, 32, {}};
    const fx::resize::FixedTerms t{0, 2};
    for (std::uint32_t r = 0; r < 20; ++r)
        for (std::uint32_t x = 0; x < 24; ++x)
            for (std::uint32_t d = 0; d < 32; ++d)
                want.v.push_back(
                    fx::resize::fixed_ratio_value(t, 0, 0, r, x, 5, 6, [&](std::int64_t y, std::int64_t z) {
                        return std::int64_t(in.at(0, std::uint32_t(y), std::uint32_t(z), d));
                    }));
    for (const char *code : {"fB", "FB"}) {
        SCOPED_TRACE(code);
        fx::OpTester op(std::string("ResizeBilinear_general_slice_flat.non.tcm@") + code + "*2.fi*4");
        op.input(coded(code, in, 0.5f, 3))
            .param(descriptor(h, 5))
            .param(descriptor(w, 6))
            .param(words(std::vector<std::int32_t>(64, 0), {1, 1, 2, 32}))
            .param(words(std::vector<std::int32_t>(64, 0), {1, 1, 2, 32}))
            .output(coded(code, want, 0.5f, 3));
        EXPECT_TRUE(op.run());
    }
}

TEST(ResizeGeneralSliceFlat, ShortOperandsAnswer7) {
    std::mt19937 rng(0x5407u);
    const Codes in = random_codes(rng, {1, 8, 8, 4});
    const fx::resize::AxisMap m = fx::resize::axis_map(8, 16, false, true);
    const fx::resize::FlatTable full = fx::resize::flat_table(m, 0, 16, false);
    struct Case {
        const char *what;
        std::vector<std::int32_t> hd;
        Dims table;
        std::string line;
    };
    const std::vector<std::int32_t> words10 = fx::resize::slice_axis(m, 0, 16, true).words();
    const Case cases[] = {
        {"a height descriptor of 7 words",
         std::vector<std::int32_t>(words10.begin(), words10.begin() + 7),
         {1, 1, 2, full.n},
         "resize_bilinear_general:2102::ERROR:height descriptor holds fewer than 10 words\n"},
        {"tables of 8 entries for 16 rows",
         words10,
         {1, 1, 2, 4},
         "resize_bilinear_general:2105::ERROR:resize tables hold 8 and 8 entries, the slice needs 16 and 16\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        std::vector<std::int32_t> tw(2 * c.table[3], 0);
        fx::OpTester t("ResizeBilinear_general_slice_flat@fB*2.fi*4");
        t.input(coded("fB", in, 0.5f, 3))
            .param(words(c.hd))
            .param(words(words10))
            .param(words(tw, c.table))
            .param(words(tw, c.table))
            .output(fx::TensorArg("fB", {1, 16, 16, 4}).quant(0.5f, 3))
            .expect_status(7);
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

TEST(ResizeFlatRegistrations, EveryKeyIsRegistered) {
    EXPECT_EQ(fx::registered_variants("ResizeBilinear_slice_flat"),
              (std::vector<std::string>{"ResizeBilinear_slice_flat@FB*2.fi*2", "ResizeBilinear_slice_flat@fB*2.fi*2"}));
    EXPECT_EQ(fx::registered_variants("ResizeBilinear_general_slice_flat"),
              (std::vector<std::string>{"ResizeBilinear_general_slice_flat@FB*2.fi*4",
                                        "ResizeBilinear_general_slice_flat@fB*2.fi*4"}));
    EXPECT_EQ(fx::registered_variants("ResizeBilinear_general_slice_flat_scratch"),
              std::vector<std::string>{"ResizeBilinear_general_slice_flat_scratch@FB*3.fi*4"});
    EXPECT_EQ(fx::registered_variants("ResizeBilinear_general_slice_flat.non.tcm"),
              (std::vector<std::string>{"ResizeBilinear_general_slice_flat.non.tcm@FB*2.fi*4",
                                        "ResizeBilinear_general_slice_flat.non.tcm@fB*2.fi*4"}));
}

} // namespace
