// The fused resize and arg-max over channels, 8-bit, restored from serialized graphs and run: the indices
// equal the arg-max (lowest index among equals) of a model of the resize it takes (the upscale-by-4 kernel's
// integer model, or the slice body's fixed point), or the label every needed input pixel carries; the
// scratch and plain forms agree, and slices past the working area take the float reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/resize_model.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/resize_slices.h"

namespace {

using fx::Dims;
using fx::resize::Axis;
using fx::resize::Codes;

constexpr std::int64_t kOne = std::int64_t{1} << 32, kQuarter = kOne / 4;

fx::TensorArg descriptor(const Axis &a, std::uint32_t extent) {
    const std::vector<std::int32_t> w = fx::resize::descriptor_words(a.count, a.step, a.start, extent);
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}
fx::TensorArg crouton(const char *code, const Codes &c) {
    return fx::TensorArg(code, {c.b, c.h, c.w, c.d})
        .quant(0.1f, 0)
        .data(std::vector<std::uint8_t>(c.v.begin(), c.v.end()));
}

// The arg-max over channels of resized codes (b = 0), row-major over the output.
std::vector<std::int32_t> argmax_of(const Codes &r) {
    std::vector<std::int32_t> o;
    for (std::uint32_t y = 0; y < r.h; ++y)
        for (std::uint32_t x = 0; x < r.w; ++x) {
            std::int32_t best = 0;
            for (std::uint32_t d = 1; d < r.d; ++d)
                if (r.at(0, y, x, d) > r.at(0, y, x, std::uint32_t(best))) best = std::int32_t(d);
            o.push_back(best);
        }
    return o;
}
Codes x4_model(const Codes &in, const Axis &h, const Axis &w) {
    Codes o{1, h.count, w.count, in.d, {}};
    for (std::uint32_t y = 0; y < h.count; ++y)
        for (std::uint32_t x = 0; x < w.count; ++x)
            for (std::uint32_t d = 0; d < in.d; ++d)
                o.v.push_back(fx::resize::fixed_ratio_value(
                    {0, 2}, h.start >> 32, 0, y, x, in.h, in.w, [&](std::int64_t r, std::int64_t c) {
                        return std::int64_t(in.at(0, std::uint32_t(r), std::uint32_t(c), d));
                    }));
    return o;
}

struct Key {
    const char *key, *out, *scores;
    bool scratch;
};
const Key kKeys[] = {
    {"ArgmaxResize.depth.tcm@Fi.CB*2.fi*2", "Fi", "CB", false},
    {"ArgmaxResize.depth.tcm@fi.cB*2.fi*2", "fi", "cB", false},
    {"ArgmaxResize.depth.tcm@Fs.CB*2.fi*2", "Fs", "CB", false},
    {"ArgmaxResize.depth.tcm@fs.cB*2.fi*2", "fs", "cB", false},
    {"ArgmaxResize_Scratch.depth.tcm@Fi*2.CB*2.fi*2", "Fi", "CB", true},
    {"ArgmaxResize_Scratch.depth.tcm@fi*2.cB*2.fi*2", "fi", "cB", true},
    {"ArgmaxResize_Scratch.depth.tcm@Fs.Fi.CB*2.fi*2", "Fs", "CB", true},
    {"ArgmaxResize_Scratch.depth.tcm@fs.fi.cB*2.fi*2", "fs", "cB", true},
};

::testing::AssertionResult run(const Key &k, const Codes &scores, const Codes &labels, const Axis &h, const Axis &w,
                               const std::vector<std::int32_t> &want) {
    fx::OpTester t(k.key);
    t.param(crouton(k.scores, scores)).param(crouton(k.scores, labels));
    t.param(descriptor(h, scores.h)).param(descriptor(w, scores.w));
    fx::TensorArg out(k.out, {1, 1, h.count, w.count});
    if (k.out[1] == 's') out.quant(1.0f, 0);
    t.output(out.data(want));
    if (k.scratch) t.output(fx::TensorArg("Fi", {1, 1, 1, 2048}));
    return t.run();
}

Codes random_codes(std::mt19937 &rng, const Dims &d, std::uint32_t top) {
    Codes c{d[0], d[1], d[2], d[3], {}};
    c.v.resize(fx::count(d));
    for (auto &x : c.v)
        x = std::uniform_int_distribution<std::uint32_t>(0, top)(rng);
    return c;
}
Codes labels_of(const Dims &d, std::uint32_t label) {
    return Codes{1, d[1], d[2], 32, std::vector<std::uint32_t>(std::size_t(d[1]) * d[2] * 32, label)};
}
void set_label(Codes &l, std::uint32_t r, std::uint32_t c, std::uint32_t v) {
    l.v[(std::size_t(r) * l.w + c) * l.d] = v;
}

TEST(ArgmaxResize, IndicesOfTheResizedScores) {
    std::mt19937 rng(0xA7A7u);
    struct Case {
        const char *what;
        Dims in;
        Axis h, w;
        bool x4;
    };
    const Case cases[] = {
        {"x4 of a 1x8x8x21 score map, 8 x 32", {1, 8, 8, 21}, {8, kQuarter, 0}, {32, kQuarter, 0}, true},
        {"x4 from row 2", {1, 8, 8, 21}, {8, kQuarter, 2 * kOne}, {32, kQuarter, 0}, true},
        {"a width start of 1 takes the body", {1, 8, 12, 21}, {8, kQuarter, 0}, {32, kQuarter, kOne}, false},
        {"half-pixel x2 on the body", {1, 6, 9, 3}, {8, kOne / 2, -kOne / 4}, {17, kOne / 2, -kOne / 4}, false},
    };
    for (const Case &c : cases) {
        const Codes scores = random_codes(rng, c.in, 8); // few codes: ties are frequent
        const Codes labels = labels_of(c.in, 255);
        const Codes resized = c.x4 ? x4_model(scores, c.h, c.w) : fx::resize::fixed_slice(scores, c.h, c.w, false);
        const std::vector<std::int32_t> want = argmax_of(resized);
        for (const Key &k : kKeys) {
            SCOPED_TRACE(std::string(c.what) + " " + k.key);
            EXPECT_TRUE(run(k, scores, labels, c.h, c.w, want));
        }
    }
}

// The label short cut: one label over the whole needed window is written everywhere; 255 never short-cuts;
// one differing label in the last needed column disables it, one just outside the window does not.
TEST(ArgmaxResize, UniformLabelShortCut) {
    std::mt19937 rng(0x1AB1u);
    const Dims in{1, 8, 12, 21};
    const Axis h{8, kOne / 2, 0}, w{8, kOne / 2, kOne}; // columns 1 .. 5 (the last needed: 1 + 3.5 + 1)
    const Codes scores = random_codes(rng, in, 255);
    const std::vector<std::int32_t> resized = argmax_of(fx::resize::fixed_slice(scores, h, w, false));
    struct Case {
        const char *what;
        std::uint32_t label;
        int changed_col; // -1: none
        bool shortcut;
    };
    const Case cases[] = {
        {"label 3 everywhere", 3, -1, true},
        {"label 255 everywhere", 255, -1, false},
        {"a differing label in the last needed column", 3, 5, false},
        {"a differing label just outside", 3, 6, true},
        {"a differing label left of the window", 3, 0, true},
    };
    for (const Case &c : cases) {
        Codes labels = labels_of(in, c.label);
        if (c.changed_col >= 0) set_label(labels, 4, std::uint32_t(c.changed_col), 7);
        const std::vector<std::int32_t> want =
            c.shortcut ? std::vector<std::int32_t>(resized.size(), std::int32_t(c.label)) : resized;
        for (const Key &k : {kKeys[0], kKeys[5]}) {
            SCOPED_TRACE(std::string(c.what) + " " + k.key);
            EXPECT_TRUE(run(k, scores, labels, h, w, want));
        }
    }
}

// Deeper than the working area: the float reference's values (exact codes here, at whole-pixel steps) and
// their arg-max.
TEST(ArgmaxResize, DeepScoresTakeTheReference) {
    std::mt19937 rng(0xDEE9u);
    const Dims in{1, 4, 5, 40};
    const Codes scores = random_codes(rng, in, 20);
    const Axis h{3, kOne, kOne}, w{4, kOne, 0};
    const std::vector<std::int32_t> want = argmax_of(fx::resize::fixed_slice(scores, h, w, false));
    for (const Key &k : {kKeys[1], kKeys[4]}) {
        SCOPED_TRACE(k.key);
        EXPECT_TRUE(run(k, scores, labels_of(in, 255), h, w, want));
    }
}

TEST(ArgmaxResize, EveryKeyIsRegistered) {
    std::vector<std::string> found = fx::registered_variants("ArgmaxResize.depth.tcm");
    for (const std::string &k : fx::registered_variants("ArgmaxResize_Scratch.depth.tcm"))
        found.push_back(k);
    std::vector<std::string> want;
    for (const Key &k : kKeys)
        want.push_back(k.key);
    std::sort(found.begin(), found.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
}

} // namespace
