// Decimation from restored graphs: the kept rows and columns, the copy under equal quantization, the
// fixed-point requantization of the 8-bit kernels against a model of its four steps (rounding half up, and
// the 2x2 form's truncation), the ratios and placements that take the reference or the general kernel,
// the 16-bit and fp16 forms, several batches, and the strides and shapes refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/requant.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

// Output (b, i, j, c) is input (b, i sh, j sw, c).
template <typename E> std::vector<E> kept(const U4 &in, const std::vector<E> &v, unsigned sh, unsigned sw, U4 &out) {
    out = {in[0], (in[1] + sh - 1) / sh, (in[2] + sw - 1) / sw, in[3]};
    std::vector<E> r;
    for (std::size_t b = 0; b < out[0]; ++b)
        for (std::size_t i = 0; i < out[1]; ++i)
            for (std::size_t j = 0; j < out[2]; ++j)
                for (std::size_t c = 0; c < out[3]; ++c)
                    r.push_back(v[((b * in[1] + i * sh) * in[2] + j * sw) * in[3] + c]);
    return r;
}

// The kernels' steps: (q - in_off) << lsh, then round(x m / 2^15), then + (out_off << rsh) as a 16-bit
// value, each saturated to 16 bits, then / 2^rsh rounded half up (or floored), saturated to a byte.
std::uint8_t fixed_point(std::uint8_t q, kxn::RequantWords w, bool floor_last) {
    const std::int64_t lsh = w.scale >> 24, rsh = (w.scale >> 16) & 0xff, m = w.scale & 0xffff;
    const std::int64_t in_off = w.offset & 0xff, out_off = w.offset >> 16;
    auto s16 = [](std::int64_t v) { return std::clamp<std::int64_t>(v, -32768, 32767); };
    std::int64_t x = s16((std::int64_t(q) - in_off) * (std::int64_t(1) << lsh));
    x = s16(static_cast<std::int64_t>(std::floor((double(x) * double(m)) / 32768.0 + 0.5)));
    x = s16(x + std::int16_t(std::uint16_t((out_off << rsh) & 0xffff)));
    const double y = double(x) / double(std::int64_t(1) << rsh);
    const std::int64_t r = static_cast<std::int64_t>(floor_last ? std::floor(y) : std::floor(y + 0.5));
    return std::uint8_t(std::clamp<std::int64_t>(r, 0, 255));
}

TensorArg strides(unsigned sh, unsigned sw) {
    return TensorArg("s4", {1, sh, sw, 1});
}

// Equal quantization: every registration copies the kept elements; several batches, strides of every
// kernel, and h = 5, sh = 2 (3 rows), w = 7, sw = 3 (3 columns).
TEST(Decimate, EveryRegistrationKeepsTheRowsAndColumns) {
    struct Case {
        U4 in;
        unsigned sh, sw;
    } cases[] = {{{1, 5, 7, 32}, 2, 3},  {{2, 9, 17, 40}, 2, 2}, {{3, 8, 10, 64}, 1, 2}, {{1, 13, 12, 5}, 3, 2},
                 {{2, 10, 9, 33}, 2, 1}, {{1, 7, 7, 70}, 1, 1},  {{2, 20, 6, 32}, 5, 4}};
    support::Rng rng(112);
    support::LogCapture quiet(0);
    for (const Case &c : cases)
        for (const char *base : {"cB", "cH", "ce"}) {
            SCOPED_TRACE(std::string(base) + " " + std::to_string(c.sh) + "x" + std::to_string(c.sw));
            U4 out;
            TensorArg ti(base, c.in);
            if (ti.facts().quantized) ti.quant(0.25f, 9);
            if (base[1] == 'B') {
                const auto v = rng.bytes(count(c.in));
                const auto want = kept(c.in, v, c.sh, c.sw, out);
                TensorArg to(base, out);
                to.quant(0.25f, 9);
                fx::OpTester t("Decimate");
                t.param(ti.data(v)).param(strides(c.sh, c.sw)).output(to.data(want));
                EXPECT_TRUE(t.run_each_variant());
                fx::OpTester tcm("Decimate.tcm");
                tcm.param(TensorArg(ti).recode("CB")).param(strides(c.sh, c.sw)).output(TensorArg(to).recode("CB"));
                EXPECT_TRUE(tcm.run_each_variant());
            } else {
                std::vector<std::uint16_t> v(count(c.in));
                for (auto &e : v)
                    e = std::uint16_t(rng.uniform(0, 0x7bff));
                const auto want = kept(c.in, v, c.sh, c.sw, out);
                TensorArg to(base, out);
                if (to.facts().quantized) to.quant(0.25f, 9);
                fx::OpTester t("Decimate");
                t.param(ti.data(v)).param(strides(c.sh, c.sw)).output(to.data(want));
                EXPECT_TRUE(t.run_each_variant());
            }
        }
}

// Another output quantization on 8-bit croutons: the kernels' fixed-point steps (the 2x2 form truncating,
// the others rounding half up); an input starting inside its block takes the general kernel (rounding
// half up) whatever the strides; a ratio of 64 or below 1/256 takes the reference with its warning.
TEST(Decimate, EightBitRequantization) {
    struct Row {
        const char *what;
        unsigned sh, sw;
        U4 pad;
        float in_scale, out_scale;
        int in_off, out_off;
        int path; // 0 rounding kernel, 1 truncating 2x2, 2 reference
    } rows[] = {
        {"2x2 truncates", 2, 2, {0, 0, 0, 0}, 0.5f, 0.4f, 7, 100, 1},
        {"1x2 rounds", 1, 2, {0, 0, 0, 0}, 0.5f, 0.4f, 7, 100, 0},
        {"3x2 rounds", 3, 2, {0, 0, 0, 0}, 0.3f, 0.7f, 200, 3, 0},
        {"2x1 rounds", 2, 1, {0, 0, 0, 0}, 0.5f, 0.4f, 7, 100, 0},
        {"2x2 from inside the block takes the general kernel", 2, 2, {0, 1, 2, 0}, 0.5f, 0.4f, 7, 100, 0},
        {"3x3 general", 3, 3, {0, 0, 0, 0}, 0.9f, 0.05f, 128, 0, 0},
        {"ratio 64", 2, 2, {0, 0, 0, 0}, 64.0f, 1.0f, 0, 0, 2},
        {"ratio below 1/256", 2, 2, {0, 0, 0, 0}, 1.0f, 300.0f, 0, 0, 2},
    };
    support::Rng rng(1120);
    const U4 in{2, 9, 12, 40};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(2);
        const auto v = rng.bytes(count(in));
        U4 out;
        std::vector<std::uint8_t> want = kept(in, v, r.sh, r.sw, out);
        const kxn::RequantWords w = kxn::make_requant_words(r.in_scale, r.in_off, 1.0f / r.out_scale, r.out_off);
        for (auto &e : want) {
            if (r.path == 2) {
                const float x = std::nearbyint(
                    std::fmaf(r.in_scale * float(int(e) - r.in_off), 1.0f / r.out_scale, float(r.out_off)));
                e = std::uint8_t(std::clamp(x, 0.0f, 255.0f));
            } else {
                e = fixed_point(e, w, r.path == 1);
            }
        }
        fx::OpTester t("Decimate@cB*2.s4");
        t.param(TensorArg("cB", in).quant(r.in_scale, r.in_off).data(v).pad_before(r.pad))
            .param(strides(r.sh, r.sw))
            .output(TensorArg("cB", out).quant(r.out_scale, r.out_off).data(want));
        EXPECT_TRUE(t.run());
        EXPECT_EQ(log.all().find("WARNING:Decimate ") != std::string::npos, r.path == 2) << log.all();
    }
}

// 16-bit croutons: 2x2 under equal quantization by the kernel, other quantization by the reference
// (requantized); the generic form warns on every run.
TEST(Decimate, SixteenBitAndGenericForms) {
    const U4 in{1, 6, 10, 32};
    std::vector<std::uint16_t> v(count(in));
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = std::uint16_t(1000 + 2 * k);
    U4 out;
    const auto same = kept(in, v, 2, 2, out);
    std::vector<std::uint16_t> halved = same;
    for (auto &e : halved)
        e = std::uint16_t((e - 1000) / 2 + 1000);
    for (int quant : {0, 1}) {
        support::LogCapture log(2);
        fx::OpTester t("Decimate@cH*2.s4");
        t.param(TensorArg("cH", in).quant(0.5f, 1000).data(v))
            .param(strides(2, 2))
            .output(TensorArg("cH", out).quant(quant ? 1.0f : 0.5f, 1000).data(quant ? halved : same));
        EXPECT_TRUE(t.run());
        EXPECT_EQ(log.all().find("WARNING:Decimate ") != std::string::npos, quant == 1) << log.all();
    }
    support::LogCapture log(2);
    std::vector<float> f(count(in));
    for (std::size_t k = 0; k < f.size(); ++k)
        f[k] = float(k);
    fx::OpTester g("Decimate@t*2.s4");
    g.param(TensorArg("ff", in).data(f)).param(strides(2, 2)).output(TensorArg("ff", out).data(kept(in, f, 2, 2, out)));
    EXPECT_TRUE(g.run());
    EXPECT_NE(log.all().find(":113:WARNING:Decimate "), std::string::npos) << log.all();
}

// A zero stride and an output of other dims are refused (7) with their lines, nothing written.
TEST(Decimate, ZeroStridesAndWrongOutputsAreRefused) {
    struct Row {
        unsigned sh, sw;
        U4 out;
        std::string line;
    } rows[] = {
        {0, 2, {1, 4, 4, 32}, "decimate:35::ERROR:Decimate strides 0x2 must be at least 1\n"},
        {2, 0, {1, 4, 4, 32}, "decimate:35::ERROR:Decimate strides 2x0 must be at least 1\n"},
        {2, 2, {1, 3, 4, 32}, "decimate:40::ERROR:Decimate output 1x3x4x32 must be 1x4x4x32\n"},
    };
    for (const Row &r : rows)
        for (const char *code : {"cB", "cH"}) {
            SCOPED_TRACE(std::string(code) + " " + r.line);
            support::LogCapture log(2);
            const unsigned es = code[1] == 'B' ? 1 : 2;
            fx::OpTester t(std::string("Decimate@") + code + "*2.s4");
            t.param(TensorArg(code, {1, 8, 8, 32}).quant(1, 0).bytes(std::vector<std::uint8_t>(2048 * es, 0x66)))
                .param(strides(r.sh, r.sw))
                .output(TensorArg(code, r.out).quant(1, 0).bytes(std::vector<std::uint8_t>(count(r.out) * es, 0)))
                .expect_status(7)
                .compare_on_failure();
            EXPECT_TRUE(t.run());
            EXPECT_TRUE(log.contains(r.line)) << log.all();
        }
}

} // namespace
