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
#include <utility>
#include <vector>

#include "kxn/float16.h"
#include "models/glimpse_model.h"
#include "support/dims.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;

using namespace fx::glimpse;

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

// The fp16 window moves in tiles of 8 rows, 4 columns and a depth block: windows of two row bands and two
// depth blocks at offsets that meet no block edge, inside and across the image's edges, over tensors whose
// valid regions start inside their blocks (the output's and the image's own offsets, depth among them).
TEST(ExtractGlimpse, Fp16CroutonTilesOverPaddedTensors) {
    std::mt19937 rng(1036);
    const Dims in = {2, 19, 23, 40};
    for (const std::vector<float> &offsets : {std::vector<float>{3, 5, 6, 1}, std::vector<float>{-2, 17, 12, -3}})
        for (int type : {0, 2}) {
            const Glimpse g{in, 13, 10, offsets, false, false, type};
            SCOPED_TRACE(describe(g));
            std::vector<Float16> img(fx::count(in));
            for (auto &v : img)
                v = Float16(float(int(rng() % 2000) - 1000) / 256.0f);
            const std::size_t image = fx::count(in) / in[0];
            const auto real = [&](unsigned n, std::size_t i) { return float(img[n * image + i]); };
            const std::vector<float> want = model(
                g, real, [](float v) { return float(Float16(v)); }, true);
            const Dims od = {2, 13, 10, 40};
            for (const auto &[out_pads, in_pads] :
                 {std::pair<Dims, Dims>{{0, 0, 0, 0}, {0, 0, 0, 0}}, std::pair<Dims, Dims>{{0, 3, 1, 0}, {0, 5, 2, 0}},
                  std::pair<Dims, Dims>{{0, 1, 2, 8}, {0, 2, 3, 20}}}) {
                fx::OpTester t("ExtractGlimpse.fp");
                t.output(
                     fx::TensorArg("ce", od).pad_before(out_pads).data(std::vector<Float16>(want.begin(), want.end())))
                    .param(fx::TensorArg("ce", in).pad_before(in_pads).data(img))
                    .input(fx::TensorArg("ff", {1, 1, 2, 2}).data(offsets))
                    .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}))
                    .param(scalar(0))
                    .param(scalar(0))
                    .param(scalar(float(type)));
                EXPECT_TRUE(t.run_each_variant()) << "pads " << out_pads[1] << "," << out_pads[2] << "," << out_pads[3];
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

// The images are shared out over the environment's vector workers: ten images, each with bytes enough for
// a share of its own, half of the windows reaching outside (each fill from the generator restarted for its
// image and the image's own statistics). The outputs start zeroed, so an image dropped, one filled from
// another's statistics or drawn on from another's generator, shows against the model.
TEST(ExtractGlimpse, ImagesSharedOverWorkersEqualTheModel) {
    std::mt19937 rng(10330);
    for (int type : {0, 1}) {
        SCOPED_TRACE("type " + std::to_string(type));
        Glimpse g{{10, 16, 16, 32}, 12, 12, {}, false, false, type};
        for (unsigned n = 0; n < 10; ++n) {
            g.offsets.push_back(n % 2 == 0 ? 2.0f : -5.0f + float(n));
            g.offsets.push_back(n % 2 == 0 ? 3.0f : 9.0f - float(n));
        }
        const Dims od = {10, 12, 12, 32};
        const std::size_t image = fx::count(g.in) / 10;
        std::vector<std::uint8_t> codes(fx::count(g.in));
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = std::uint8_t(1 + (rng() % 100) + 10 * (i / image)); // statistics differ per image
        const auto quant8 = [](float v) { return std::clamp(std::nearbyint(std::fma(v, 2.0f, 20.0f)), 0.0f, 255.0f); };
        std::vector<char> copied;
        const std::vector<float> fills = model(
            g, [&](unsigned n, std::size_t i) { return float(int(codes[n * image + i]) - 20) * 0.5f; }, quant8, false,
            &copied);
        const std::vector<float> codes_out = model(
            g, [&](unsigned n, std::size_t i) { return float(codes[n * image + i]); }, quant8, false);
        std::vector<std::uint8_t> want(fills.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            want[i] = std::uint8_t(copied[i] ? codes_out[i] : fills[i]);
        fx::OpTester t("ExtractGlimpse");
        t.output(fx::TensorArg("fB", od).quant(0.5f, 20).data(want))
            .input(fx::TensorArg("fB", g.in).quant(0.5f, 20).data(codes))
            .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}))
            .input(fx::TensorArg("ff", {1, 1, 10, 2}).data(g.offsets))
            .param(scalar(0))
            .param(scalar(0))
            .param(scalar(float(type)));
        EXPECT_TRUE(t.on_workers().guard_buffers().run());

        std::vector<Float16> img(codes.begin(), codes.end());
        const std::vector<float> halves = model(
            g, [&](unsigned n, std::size_t i) { return float(img[n * image + i]); },
            [](float v) { return float(Float16(v)); }, true);
        fx::OpTester h("ExtractGlimpse.fp");
        h.output(fx::TensorArg("ce", od).data(std::vector<Float16>(halves.begin(), halves.end())))
            .param(fx::TensorArg("ce", g.in).data(img))
            .input(fx::TensorArg("ff", {1, 1, 10, 2}).data(g.offsets))
            .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({g.gh, g.gw}))
            .param(scalar(0))
            .param(scalar(0))
            .param(scalar(float(type)));
        EXPECT_TRUE(h.on_workers().run_each_variant());
    }
}

} // namespace
