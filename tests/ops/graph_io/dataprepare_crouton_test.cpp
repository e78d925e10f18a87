// Crouton activations to and from VTCM, restored by their type signatures and run: block copies and block
// DMA reproduce every element, flat inputs land at the crouton addresses of their coordinates, the
// reference conversion requantizes with saturation and announces itself, and tensors whose block grids
// differ are copied by tiles after a warning.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/shared/prep_spread.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"
#include "teml/teml_core.h"

namespace {

fx::TensorArg random_tensor(const std::string &code, std::vector<std::uint32_t> dims, support::Rng &rng) {
    fx::TensorArg t(code, std::move(dims));
    std::vector<std::uint8_t> b(t.storage_bytes());
    for (auto &x : b)
        x = static_cast<std::uint8_t>(rng());
    // Half-float codes that are NaN would still compare by code, but keep them finite to read easily.
    if (t.facts().dtype == DType::Float16)
        for (std::size_t i = 1; i < b.size(); i += 2)
            b[i] &= 0x3F;
    t.bytes(std::move(b));
    if (t.facts().quantized) t.quant(0.5f, 7);
    return t;
}

fx::TensorArg like(const std::string &code, const fx::TensorArg &in) {
    fx::TensorArg t(code, in.dims());
    if (t.facts().quantized) t.quant(in.scale(), in.offset());
    return t;
}

// The output holds the input's elements code for code (the tester lays both out by their layouts).
void same_codes(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    outs[0].raw() = ins[0].raw();
}

// Keys of the family whose two operands have the given layout families.
std::vector<std::string> variants(Ldefs::Family out, Ldefs::Family in, const char *infix = "") {
    std::vector<std::string> keys;
    for (const std::string &k : fx::registered_keys_with_prefix("ConvLayer.opt.activations_")) {
        const auto codes = fx::signature_codes(k);
        if (!codes || codes->size() != 2 || k.find(infix) == std::string::npos) continue;
        const fx::TensorTypeFacts *o = fx::tensor_type_facts((*codes)[0]), *i = fx::tensor_type_facts((*codes)[1]);
        if (o != nullptr && i != nullptr && o->family == out && i->family == in) keys.push_back(k);
    }
    return keys;
}

// Shapes that fill whole blocks, and ones that end inside blocks along every axis and span several.
const std::vector<std::vector<std::uint32_t>> kShapes = {{1, 8, 8, 32}, {2, 9, 10, 40}, {1, 17, 3, 70}};

class CroutonCopyVariant : public ::testing::TestWithParam<std::string> {};

// On one thread and on the workers (which take runs of the blocks of a row of tokens, 128 blocks wide).
TEST_P(CroutonCopyVariant, ReproducesEveryElement) {
    support::Rng rng(0xC0C0, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    std::vector<std::vector<std::uint32_t>> shapes = kShapes;
    shapes.push_back({1, 1, 128, 256});
    for (const auto &dims : shapes) {
        const fx::TensorArg in = random_tensor(codes[1], dims, rng);
        for (const bool workers : {false, true})
            EXPECT_TRUE(fx::OpTester(GetParam())
                            .param(in)
                            .output(like(codes[0], in))
                            .reference(same_codes)
                            .on_workers(workers)
                            .run())
                << (workers ? "on the workers" : "one thread");
    }
}

// Both grids place the valid rows from inside a block, alike (a block row holding padding rows above and below
// the region, or the region crossing into the next block row): every element still arrives, one thread and on
// the workers.
TEST_P(CroutonCopyVariant, RowsStartingInsideABlockArriveWhole) {
    support::Rng rng(0xC0C3, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    struct Placed {
        std::vector<std::uint32_t> dims, pads;
    };
    for (const Placed &c : {Placed{{1, 2, 10, 40}, {0, 3, 0, 0}}, Placed{{2, 7, 9, 64}, {0, 5, 0, 0}},
                            Placed{{1, 1, 128, 256}, {0, 7, 0, 0}}}) {
        fx::TensorArg in = random_tensor(codes[1], c.dims, rng);
        in.pad_before(c.pads);
        fx::TensorArg out = like(codes[0], in);
        out.pad_before(c.pads);
        for (const bool workers : {false, true})
            EXPECT_TRUE(fx::OpTester(GetParam()).param(in).output(out).reference(same_codes).on_workers(workers).run())
                << c.dims[1] << " rows from row " << c.pads[1] << (workers ? " on the workers" : " one thread");
    }
}

// The output's grid differs from the input's: a warning, then the output's region copied by tiles.
TEST_P(CroutonCopyVariant, DifferentGridsWarnAndCopyByTiles) {
    support::Rng rng(0xC0C1, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    const fx::TensorArg in = random_tensor(codes[1], {1, 16, 8, 64}, rng);
    fx::TensorArg out(codes[0], {1, 8, 8, 32});
    if (out.facts().quantized) out.quant(in.scale(), in.offset());
    // Output element (b, h, w, d) is input element (b, h, w, d).
    auto region = [](const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
        const unsigned es = ins[0].facts().element_bytes;
        for (std::size_t h = 0; h < 8; ++h)
            for (std::size_t w = 0; w < 8; ++w)
                for (std::size_t d = 0; d < 32; ++d)
                    std::copy_n(ins[0].raw().begin() + static_cast<long>(((h * 8 + w) * 64 + d) * es), es,
                                outs[0].raw().begin() + static_cast<long>(((h * 8 + w) * 32 + d) * es));
    };
    // The dynamic forms give the output the input's dims first, which it cannot hold; the block DMA moves
    // input block i into output block i, and the output has fewer: both are refused.
    if (GetParam().find("_dyn@") != std::string::npos || GetParam().find("_dma@") != std::string::npos) {
        EXPECT_TRUE(fx::OpTester(GetParam()).param(in).output(out).expect_status(7).run());
        return;
    }
    support::LogCapture log(1);
    EXPECT_TRUE(fx::OpTester(GetParam()).param(in).output(out).reference(region).run());
    EXPECT_NE(log.all().find("dataprepare:283:WARNING:using activations_from_vtcm for unaligned tensor"),
              std::string::npos)
        << log.all();
}

INSTANTIATE_TEST_SUITE_P(Registered, CroutonCopyVariant,
                         ::testing::ValuesIn(variants(Ldefs::Family::Crouton, Ldefs::Family::Crouton)),
                         fx::variant_test_name);

TEST(CroutonBlockDma, AnOutputWithFewerBlocksIsRefused) {
    support::Rng rng(0xC0C2);
    const fx::TensorArg in = random_tensor("cB", {1, 16, 8, 32}, rng);
    fx::TensorArg out("CB", {1, 8, 8, 32});
    out.quant(in.scale(), in.offset());
    EXPECT_TRUE(
        fx::OpTester("ConvLayer.opt.activations_to_vtcm_dma@CB.cB.").param(in).output(out).expect_status(7).run());
}

// Flat inputs: each element at the crouton address of its coordinates, for every flat-to-crouton form,
// at depths that pick each 16-bit kernel; on one thread and on the workers, which take runs of the blocks of
// the larger images (a row of tokens and an image of block rows ending inside blocks among them).
class FlatToCroutonVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(FlatToCroutonVariant, PlacesEveryElementByItsCoordinates) {
    support::Rng rng(0xF1A7, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    for (const auto &dims : std::vector<std::vector<std::uint32_t>>{{1, 8, 8, 32},
                                                                    {2, 9, 10, 40},
                                                                    {1, 3, 5, 64},
                                                                    {1, 4, 6, 48},
                                                                    {1, 2, 3, 7},
                                                                    {3, 1, 1, 130},
                                                                    {1, 1, 128, 256},
                                                                    {1, 21, 19, 70}}) {
        const fx::TensorArg in = random_tensor(codes[1], dims, rng);
        for (const bool workers : {false, true})
            EXPECT_TRUE(fx::OpTester(GetParam())
                            .input(in)
                            .output(like(codes[0], in))
                            .reference(same_codes)
                            .on_workers(workers)
                            .run())
                << (workers ? "on the workers" : "one thread");
    }
}

TEST_P(FlatToCroutonVariant, AnEmptyBatchConvertsNothing) {
    const auto codes = *fx::signature_codes(GetParam());
    fx::TensorArg in(codes[1], {0, 8, 8, 32});
    in.bytes({});
    fx::TensorArg out(codes[0], {1, 8, 8, 32});
    if (out.facts().quantized) out.quant(1.0f, 0);
    EXPECT_TRUE(fx::OpTester(GetParam()).param(in).output(out).run());
}

INSTANTIATE_TEST_SUITE_P(Registered, FlatToCroutonVariant,
                         ::testing::ValuesIn(variants(Ldefs::Family::Crouton, Ldefs::Family::Flat)),
                         fx::variant_test_name);

// 8-bit images converted in shares: large ones and batches by the caller alone past the caches or by every
// thread, smaller single images by every thread in spans of blocks as a convolution deals its output blocks
// (a span cut short or shifted leaves blocks unwritten): on the environment's workers each element still lands
// at the address of its coordinates.
TEST(FlatToCrouton, EightBitOnTheWorkersPlacesEveryElement) {
    support::Rng rng(0xF1A8, support::Rng::test_name_salt());
    for (const auto &dims : std::vector<std::vector<std::uint32_t>>{
             {1, 56, 56, 32}, {2, 37, 45, 40}, {1, 9, 200, 64}, {1, 32, 32, 32}, {1, 17, 30, 40}}) {
        const fx::TensorArg in = random_tensor("fB", dims, rng);
        for (const bool workers : {false, true})
            EXPECT_TRUE(fx::OpTester("ConvLayer.opt.activations_to_vtcm@CB.fB.")
                            .input(in)
                            .output(like("CB", in))
                            .reference(same_codes)
                            .on_workers(workers)
                            .run())
                << dims[1] << "x" << dims[2] << "x" << dims[3] << (workers ? " on the workers" : " on one thread");
    }
}

// The single images' spans reach every tile once, and each tile lands on the thread whose share of a
// convolution over the same grid computes that output block (the convolution's walk over kRunSharesPerThread
// shares a thread; run j of a split is the j-th run of that many shares): a conversion dealt so leaves each
// block where it is read next.
TEST(FlatToCrouton, SpansFollowTheConvolutionsDealOfItsBlocks) {
    struct Grid {
        std::uint32_t height, width, bw;
    };
    for (const Grid g : {Grid{30, 30, 8}, Grid{54, 54, 8}, Grid{22, 54, 8}, Grid{17, 30, 8}, Grid{9, 21, 4}})
        for (const std::uint32_t threads : {2u, 3u, 5u}) {
            SCOPED_TRACE(testing::Message() << g.height << " x " << g.width << " over " << threads << " threads");
            const kxn::ops::tile_grid grid{g.height, g.width, g.bw};
            const std::uint32_t cols = grid.cols();
            std::vector<int> span_owner(std::size_t{grid.rows()} * cols, -1);
            for (std::uint32_t k = 0; k < threads; ++k)
                grid.run(k, threads, [&](std::uint32_t r, std::uint32_t c0, std::uint32_t c1) {
                    ASSERT_LT(c0, c1);
                    ASSERT_LE(c1, cols);
                    for (std::uint32_t c = c0; c < c1; ++c) {
                        EXPECT_EQ(span_owner[std::size_t{r} * cols + c], -1) << "tile " << r << "," << c;
                        span_owner[std::size_t{r} * cols + c] = static_cast<int>(k);
                    }
                });
            ASSERT_GE(span_owner.size(), 2u * threads);
            const kxn::teml_core::block_walk walk{g.height, g.width, 0, 0, g.bw, 1, true, 0, true};
            std::vector<int> conv_owner(span_owner.size(), -1);
            const std::uint64_t per = kxn::teml_core::kRunSharesPerThread;
            for (std::uint32_t s = 0; s < per * threads; ++s)
                walk.share(s, per * threads,
                           [&](std::uint32_t, std::uint32_t, std::uint32_t y0, std::uint32_t y1, std::uint32_t x0,
                               std::uint32_t x1) {
                               for (std::uint32_t y = y0; y < y1; y += 8)
                                   for (std::uint32_t x = x0; x < x1; x += g.bw)
                                       conv_owner[std::size_t{y / 8} * cols + x / g.bw] = static_cast<int>(s / per);
                           });
            EXPECT_EQ(span_owner, conv_owner);
        }
}

TEST(FlatToCrouton, TheFamilyHasItsForms) {
    const auto v = variants(Ldefs::Family::Crouton, Ldefs::Family::Flat);
    for (const char *k : {"ConvLayer.opt.activations_to_vtcm@CB.fB.", "ConvLayer.opt.activations_to_vtcm@CH.fH.",
                          "ConvLayer.opt.activations_to_vtcm@Ce.fe.", "ConvLayer.opt.activations_to_vtcm_dyn@CH.fH.",
                          "ConvLayer.opt.activations_to_vtcm@Cb.fb.", "ConvLayer.opt.activations_to_vtcm@CH.FH.",
                          "ConvLayer.opt.activations_to_vtcm@Ci.fi."})
        EXPECT_NE(std::find(v.begin(), v.end(), k), v.end()) << k;
    EXPECT_EQ(variants(Ldefs::Family::Crouton, Ldefs::Family::Crouton, "_dma@").size(), 3u);
}

// The reference conversion: dequantize, requantize to the output's scale with rounding to nearest even,
// saturate; Int32 copied bit for bit.
TEST(CroutonReference, RequantizesAndSaturates) {
    struct Case {
        const char *signature, *in_code;
        float in_scale, out_scale;
        std::int32_t in_off, out_off;
    };
    const Case cases[] = {
        {"ConvLayer.opt.activations_to_vtcm@Cb.fb.", "fb", 0.5f, 0.5f, 3, 3},
        {"ConvLayer.opt.activations_to_vtcm@Cb.fb.", "fb", 0.5f, 0.25f, 0, 0},
        {"ConvLayer.opt.activations_to_vtcm@Cb.fb.", "fb", 0.3f, 0.7f, -5, 9},
        {"ConvLayer.opt.activations_to_vtcm@CH.FH.", "FH", 1.0f, 1.0f, 100, 100},
        {"ConvLayer.opt.activations_to_vtcm@CH.FH.", "FH", 1.0f, 0.5f, 0, 0},
    };
    support::Rng rng(0x4EF);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.signature << " scales " << c.in_scale << " -> " << c.out_scale);
        fx::TensorArg in = random_tensor(c.in_code, {1, 5, 9, 33}, rng);
        in.quant(c.in_scale, c.in_off);
        const auto codes = *fx::signature_codes(c.signature);
        fx::TensorArg out(codes[0], in.dims());
        out.quant(c.out_scale, c.out_off);
        auto requant = [&](const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
            const bool is8 = ins[0].facts().element_bytes == 1;
            const float recip = 1.0f / c.out_scale;
            for (std::size_t i = 0; i < ins[0].elements(); ++i) {
                const int q = is8 ? ins[0].get<std::int8_t>(i) : ins[0].get<std::uint16_t>(i);
                const float real = c.in_scale * static_cast<float>(q - c.in_off);
                const float v = std::nearbyint(std::fmaf(real, recip, static_cast<float>(c.out_off)));
                if (is8)
                    outs[0].set<std::int8_t>(i, static_cast<std::int8_t>(std::clamp(v, -128.0f, 127.0f)));
                else
                    outs[0].set<std::uint16_t>(i, static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f)));
            }
        };
        EXPECT_TRUE(fx::OpTester(c.signature).input(in).output(out).reference(requant).run());
    }
}

TEST(CroutonReference, EqualQuantizationReproducesEveryCode) {
    support::Rng rng(0x4F0);
    fx::TensorArg in = random_tensor("fb", {2, 3, 4, 40}, rng);
    in.quant(0.0371f, -17);
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.activations_to_vtcm@Cb.fb.")
                    .input(in)
                    .output(like("Cb", in))
                    .reference(same_codes)
                    .run());
}

TEST(CroutonReference, Int32ValuesAreCopiedBitForBit) {
    std::vector<std::int32_t> v(2 * 3 * 3 * 35);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>(i * 2654435761u);
    v[0] = INT32_MIN;
    v[1] = -1;
    const fx::TensorArg in = fx::TensorArg("fi", {2, 3, 3, 35}).data(v);
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.activations_to_vtcm@Ci.fi.")
                    .input(in)
                    .output(fx::TensorArg("Ci", in.dims()))
                    .reference(same_codes)
                    .run());
}

TEST(CroutonReference, AnnouncesItselfWithItsSignature) {
    support::Rng rng(0x4F1);
    support::LogCapture log(1);
    fx::TensorArg in = random_tensor("fb", {1, 1, 1, 4}, rng);
    EXPECT_TRUE(fx::OpTester("ConvLayer.opt.activations_to_vtcm@Cb.fb.").input(in).output(like("Cb", in)).run());
    EXPECT_NE(log.all().find("dataprepare:125:WARNING:Data Prepare reference code: int data_prepare(OutType &, const "
                             "InType &, const Graph &) [OutType = ConcreteTensor<Tdefs::QInt8Crouton_TCM>, InType = "
                             "ConcreteTensor<Tdefs::QuantInt8>]"),
              std::string::npos)
        << log.all();
}

} // namespace
