// Glimpse extraction restored from serialized graphs and run, against a model of the placement, the copy of
// the inside part and the fill written here (its generator the 48-bit linear congruential sequence that
// nrand48 defines, restarted for every batch that needs a fill): flat float and 8-bit images and fp16
// crouton images, every noise type, windows inside, overlapping and outside; and the refusals (255, nothing
// written) of an output or offsets that do not fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/dims.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;

struct Lcg {
    std::uint64_t x = 0x330E;
    std::uint32_t next() {
        x = (0x5DEECE66Dull * x + 0xB) & ((std::uint64_t{1} << 48) - 1);
        return std::uint32_t(x >> 17);
    }
};

struct Glimpse {
    Dims in; // (B, H, W, D)
    int gh, gw;
    std::vector<float> offsets; // (y, x) per image
    bool centered, normalized;
    int type;
};

struct Placed {
    std::int64_t y0, x0;
};

Placed placed(const Glimpse &g, unsigned n) {
    const float H = float(g.in[1]), W = float(g.in[2]);
    float y = g.offsets[2 * n], x = g.offsets[2 * n + 1];
    if (g.normalized && g.centered) {
        y = (H * 0.5f + (y * H) * 0.5f) - float(g.gh) * 0.5f;
        x = (W * 0.5f + (x * W) * 0.5f) - float(g.gw) * 0.5f;
    } else if (g.normalized) {
        y *= H;
        x *= W;
    } else if (g.centered) {
        y += H * 0.5f;
        x += W * 0.5f;
    }
    return {std::int64_t(std::trunc(y)), std::int64_t(std::trunc(x))};
}

// The glimpses: fill values through round (the output's rounding), copies of real(n, i) (element i of image
// n) marked in copied when given; fp16 selects the crouton form's statistics, generators and strips.
template <typename Real, typename Round>
std::vector<float> model(const Glimpse &g, Real &&real, Round &&round, bool fp16, std::vector<char> *copied = nullptr) {
    const unsigned B = g.in[0], H = g.in[1], W = g.in[2], D = g.in[3];
    const std::size_t image = std::size_t(H) * W * D;
    std::vector<float> out(std::size_t(B) * g.gh * g.gw * D, 0.0f);
    if (copied != nullptr) copied->assign(out.size(), 0);
    for (unsigned n = 0; n < B; ++n) {
        const Placed p = placed(g, n);
        const auto at = [&](std::int64_t r, std::int64_t c, unsigned k) -> float & {
            return out[((std::size_t(n) * g.gh + std::size_t(r)) * g.gw + std::size_t(c)) * D + k];
        };
        const bool inside = p.y0 >= 0 && p.y0 + g.gh <= H && p.x0 >= 0 && p.x0 + g.gw <= W;
        if (!inside) {
            Lcg lcg;
            float lo = 0, span = 0, mean = 0, sd = 0;
            if (g.type == 0) {
                if (fp16) {
                    float mn = 65504, mx = -65504;
                    for (std::size_t i = 0; i < image; ++i)
                        mn = std::min(mn, real(n, i)), mx = std::max(mx, real(n, i));
                    lo = mn, span = mx - mn;
                } else {
                    long mn = 255, mx = 0;
                    for (std::size_t i = 0; i < image; ++i)
                        mn = std::min(mn, long(real(n, i))), mx = std::max(mx, long(real(n, i)));
                    lo = float(mn), span = float(mx - mn);
                }
            } else if (g.type == 1) {
                float sum = 0;
                for (std::size_t i = 0; i < image; ++i)
                    sum += real(n, i);
                mean = sum / float(image);
                float acc = 0;
                for (std::size_t i = 0; i < image; ++i)
                    acc = std::fma(real(n, i) - mean, real(n, i) - mean, acc);
                sd = std::sqrt(acc / float(image));
            }
            const bool noisy = g.type == 0 || g.type == 1 || (!fp16 && g.type == 3);
            const auto draw = [&]() {
                if (g.type == 0)
                    return fp16 ? std::fma(float(lcg.next()) * span, 0x1p-31f, lo)
                                : std::fma(float(lcg.next()) * 0x1p-31f, span, lo);
                if (g.type == 1) {
                    std::int64_t s = 0;
                    for (int k = 0; k < 12; ++k)
                        s += lcg.next();
                    return std::fma(std::fma(float(s), 0x1p-31f, -6.0f), sd, mean);
                }
                return 0.0f;
            };
            const auto strip = [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
                if (!noisy) return;
                for (std::int64_t r = std::max<std::int64_t>(r0, 0); r < std::min<std::int64_t>(r1, g.gh); ++r)
                    for (std::int64_t c = std::max<std::int64_t>(c0, 0); c < std::min<std::int64_t>(c1, g.gw); ++c)
                        for (unsigned k = 0; k < D; ++k)
                            at(r, c, k) = round(draw());
            };
            const std::int64_t ye = p.y0 + g.gh, xe = p.x0 + g.gw;
            const bool overlap = p.y0 < H && ye > 0 && p.x0 < W && xe > 0;
            if (!overlap) {
                strip(0, g.gh, 0, g.gw);
                continue;
            }
            if (fp16) {
                if (ye > H) strip(H - p.y0, g.gh, 0, g.gw);
                if (p.y0 < 0) strip(0, -p.y0, 0, g.gw);
                if (xe > W) strip(0, g.gh, W - p.x0, g.gw);
                if (p.x0 < 0) strip(0, g.gh, 0, -p.x0);
            } else {
                if (xe > W) strip(0, g.gh, W - p.x0, g.gw);
                if (p.x0 < 0) strip(0, g.gh, 0, -p.x0);
                if (ye > H) strip(H - p.y0, g.gh, 0, g.gw);
                if (p.y0 < 0) strip(0, -p.y0, 0, g.gw);
            }
        }
        for (std::int64_t r = 0; r < g.gh; ++r)
            for (std::int64_t c = 0; c < g.gw; ++c) {
                const std::int64_t y = p.y0 + r, x = p.x0 + c;
                if (y < 0 || x < 0 || y >= H || x >= W) continue;
                for (unsigned k = 0; k < D; ++k) {
                    at(r, c, k) = real(n, (std::size_t(y) * W + std::size_t(x)) * D + k);
                    if (copied != nullptr) (*copied)[&at(r, c, k) - out.data()] = 1;
                }
            }
    }
    return out;
}

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}

const std::vector<Glimpse> &cases() {
    static const std::vector<Glimpse> v = [] {
        std::vector<Glimpse> c;
        for (int type : {0, 1, 2, 3, 7}) {
            c.push_back({{2, 10, 10, 3}, 4, 4, {0, 0, 0, 0}, true, false, type});               // inside: a copy
            c.push_back({{2, 10, 10, 3}, 6, 6, {0, 0, 0, 0}, true, false, type});               // last row and column
            c.push_back({{2, 10, 10, 3}, 5, 7, {-0.9f, 0.8f, 0.95f, -1.1f}, true, true, type}); // corners
            c.push_back({{1, 6, 7, 2}, 4, 3, {-20, 30}, false, false, type});                   // wholly outside
            c.push_back({{2, 6, 7, 2}, 9, 11, {-0.2f, -0.1f, 0.3f, 0.3f}, true, true, type});   // larger than it
        }
        return c;
    }();
    return v;
}

std::string describe(const Glimpse &g) {
    return "type " + std::to_string(g.type) + ", glimpse " + std::to_string(g.gh) + "x" + std::to_string(g.gw) +
           ", offsets " + std::to_string(g.offsets[0]) + "," + std::to_string(g.offsets[1]);
}

TEST(ExtractGlimpse, FlatImagesEqualTheModel) {
    std::mt19937 rng(1033);
    for (const Glimpse &g : cases()) {
        SCOPED_TRACE(describe(g));
        const Dims od = {g.in[0], std::uint32_t(g.gh), std::uint32_t(g.gw), g.in[3]};
        // 8-bit codes of scale 0.5 and offset 20.
        std::vector<std::uint8_t> codes(fx::count(g.in));
        for (auto &c : codes)
            c = std::uint8_t(rng());
        const std::size_t image = fx::count(g.in) / g.in[0];
        const auto real8 = [&](unsigned n, std::size_t i) { return float(int(codes[n * image + i]) - 20) * 0.5f; };
        const auto quant8 = [](float v) { return std::clamp(std::nearbyint(std::fma(v, 2.0f, 20.0f)), 0.0f, 255.0f); };
        std::vector<char> copied;
        const std::vector<float> fills = model(g, real8, quant8, false, &copied);
        std::vector<std::uint8_t> exact(fills.size());
        const std::vector<float> codes_out = model(
            g, [&](unsigned n, std::size_t i) { return float(codes[n * image + i]); }, quant8, false);
        for (std::size_t i = 0; i < exact.size(); ++i)
            exact[i] = std::uint8_t(copied[i] ? codes_out[i] : fills[i]);
        fx::OpTester t("ExtractGlimpse");
        t.output(fx::TensorArg("fB", od).quant(0.5f, 20).data(exact))
            .input(fx::TensorArg("fB", g.in).quant(0.5f, 20).data(codes))
            .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}))
            .input(fx::TensorArg("ff", {1, 1, g.in[0], 2})
                       .data(std::vector<float>(g.offsets.begin(), g.offsets.begin() + 2 * g.in[0])))
            .param(scalar(g.centered))
            .param(scalar(g.normalized))
            .param(scalar(float(g.type)));
        EXPECT_TRUE(t.guard_buffers().run());
        // Float images in [300, 400]: uniform statistics start from minimum 255, maximum 0.
        std::vector<float> img(fx::count(g.in));
        for (auto &v : img)
            v = 300.0f + float(rng() % 1000) / 10.0f;
        const auto realf = [&](unsigned n, std::size_t i) { return img[n * image + i]; };
        fx::OpTester f("ExtractGlimpse");
        f.output(fx::TensorArg("ff", od).data(model(
                     g, realf, [](float v) { return v; }, false)))
            .input(fx::TensorArg("ff", g.in).data(img))
            .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}))
            .input(fx::TensorArg("ff", {1, 1, g.in[0], 2})
                       .data(std::vector<float>(g.offsets.begin(), g.offsets.begin() + 2 * g.in[0])))
            .param(scalar(g.centered))
            .param(scalar(g.normalized))
            .param(scalar(float(g.type)));
        EXPECT_TRUE(f.guard_buffers().run());
    }
}

TEST(ExtractGlimpse, Fp16CroutonImagesEqualTheModel) {
    std::mt19937 rng(1034);
    for (const Glimpse &g : cases())
        for (bool constant : {false, true}) {
            SCOPED_TRACE(describe(g) + (constant ? ", constant image" : ""));
            const Dims od = {g.in[0], std::uint32_t(g.gh), std::uint32_t(g.gw), g.in[3]};
            std::vector<Float16> img(fx::count(g.in));
            for (auto &v : img)
                v = Float16(constant ? 1.5f : float(int(rng() % 2000) - 1000) / 256.0f);
            const std::size_t image = fx::count(g.in) / g.in[0];
            const auto real = [&](unsigned n, std::size_t i) { return float(img[n * image + i]); };
            const std::vector<float> want = model(
                g, real, [](float v) { return float(Float16(v)); }, true);
            fx::OpTester t("ExtractGlimpse.fp");
            t.output(fx::TensorArg("ce", od).data(std::vector<Float16>(want.begin(), want.end())))
                .param(fx::TensorArg("ce", g.in).data(img))
                .input(fx::TensorArg("ff", {1, 1, g.in[0], 2})
                           .data(std::vector<float>(g.offsets.begin(), g.offsets.begin() + 2 * g.in[0])))
                .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}))
                .param(scalar(g.centered))
                .param(scalar(g.normalized))
                .param(scalar(float(g.type)));
            EXPECT_TRUE(t.run_each_variant());
            if (constant && g.type == 1) {
                for (float v : want)
                    ASSERT_EQ(v, 1.5f);
            }
        }
}

TEST(ExtractGlimpse, OutputsAndOffsetsThatDoNotFitAreRefused) {
    const Dims in = {2, 6, 6, 1};
    struct Bad {
        const char *what;
        Dims out;
        unsigned offsets;
    };
    const Bad bad[] = {{"output width", {2, 3, 4, 1}, 4},
                       {"output batches", {1, 3, 3, 1}, 4},
                       {"offsets for one image", {2, 3, 3, 1}, 2}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        fx::OpTester t("ExtractGlimpse");
        t.output(fx::TensorArg("ff", b.out).data(std::vector<float>(fx::count(b.out), 0.0f)))
            .input(fx::TensorArg("ff", in).data(std::vector<float>(fx::count(in), 1.0f)))
            .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({3, 3}))
            .input(fx::TensorArg("ff", {1, 1, 1, b.offsets}).data(std::vector<float>(b.offsets, 0.0f)))
            .param(scalar(0))
            .param(scalar(0))
            .param(scalar(0));
        // The operator answers 255, which the execution reports as -1.
        EXPECT_TRUE(t.expect_status(-1).compare_on_failure().run());
    }
}

} // namespace
