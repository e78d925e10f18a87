// The fp32 first-layer gathers and crouton rows on every kernel target: the fast forms against their scalar
// references bit for bit, and both against the gather and row formulas with every value narrowed by the test
// model: the fixed shapes equal the general gather, the last block's columns when 2 or fewer (or 3) columns
// remain, and the channels at and above the depth. Then values at the narrowing's edges (NaNs, infinities,
// zeros, the overflow threshold, the normal range's bottom, fp16 and float subnormals) against the platform's
// stated conversion, into descriptors whose tables hold depth and column padding that must stay as it was.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "im2colcast/im2colcast.h"
#include "kernel_test_util.h"
#include "kxn/float16.h"
#include "models/conv_f16_call.h"
#include "support/rng.h"

namespace {

using u32 = std::uint32_t;

struct Blocks {
    std::vector<std::uint16_t> storage;
    std::vector<void *> table;
    kxn::crouton_desc desc{};
    // dblocks depth blocks per column block and extra_cols column blocks past the width: padding the kernels
    // never write (they fill depth block 0 of the columns they cover).
    Blocks(u32 h, u32 w, u32 dblocks = 1, u32 extra_cols = 0) {
        const u32 br = (h + 7) / 8, bc = ((w + 3) / 4 + extra_cols) * dblocks;
        storage.assign(std::size_t{br} * bc * 1024, 0xBEEF);
        for (u32 k = 0; k < br * bc; ++k)
            table.push_back(storage.data() + std::size_t{k} * 1024);
        desc = {table.data(), dblocks, bc, w, h, 32};
    }
    std::uint16_t at(u32 y, u32 x, u32 k) const {
        return storage[(std::size_t{y / 8} * desc.row_blocks + std::size_t{x / 4} * desc.depth_blocks) * 1024 +
                       (y % 8) * 128 + ((x >> 1) & 1) * 64 + k * 2 + (x & 1)];
    }
};

std::vector<float> floats(support::Rng &rng, std::size_t n) {
    std::vector<float> v(n);
    for (auto &f : v)
        f = rng.uniform_real(-70000.0f, 70000.0f) * (rng.uniform<int>(0, 3) == 0 ? 1.0f : 1e-4f);
    return v;
}

KERNEL_TARGET_SUITE(Im2colCast);

TEST_P(Im2colCast, GathersAgainstTheFormula) {
    struct Row {
        u32 h, w, din, R, K, sh, sw, oh, ow;
        int fixed; // 0 general, 1 3x3x3 s2, 2 3x3x3 s1, 3 3x3x1 s1
    };
    const Row rows[] = {
        {15, 17, 3, 3, 3, 2, 2, 7, 8, 1},   {9, 10, 3, 3, 3, 1, 1, 7, 8, 2}, {9, 10, 1, 3, 3, 1, 1, 7, 8, 3},
        {21, 23, 3, 2, 5, 2, 2, 11, 10, 0}, {8, 9, 1, 2, 2, 2, 2, 4, 5, 0},  {16, 20, 1, 4, 4, 4, 4, 4, 5, 0},
    };
    support::Rng rng(0x2120);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.R << "x" << r.K << "x" << r.din << " stride " << r.sh);
        const std::vector<float> in = floats(rng, std::size_t{r.h} * r.w * r.din);
        Blocks fast(r.oh, r.ow), ref(r.oh, r.ow);
        switch (r.fixed) {
        case 1:
            im2col_cast_3x3x3_stride2(&fast.desc, in.data(), r.w * 3, r.h);
            break;
        case 2:
            im2col_cast_3x3x3_stride1(&fast.desc, in.data(), r.w * 3, r.h);
            break;
        case 3:
            im2col_cast_3x3x1_stride1(&fast.desc, in.data(), r.w, r.h);
            break;
        default:
            im2col_cast_f32(&fast.desc, in.data(), r.h, r.w, r.din, r.R, r.K, r.sh, r.sw);
        }
        kxn::ref::im2col_cast_f32(&ref.desc, in.data(), r.h, r.w, r.din, r.R, r.K, r.sh, r.sw);
        EXPECT_EQ(fast.storage, ref.storage);
        for (u32 y = 0; y < r.oh; ++y)
            for (u32 x = 0; x < r.ow; ++x)
                for (u32 k = 0; k < 32; ++k) {
                    std::uint16_t want = 0;
                    if (k < r.R * r.K * r.din) {
                        const u32 rr = k / (r.K * r.din), t = (k / r.din) % r.K, c = k % r.din;
                        const u32 Y = r.sh * y + rr, X = r.sw * x + t;
                        if (Y < r.h && X < r.w) want = fx::f16conv::narrow(in[(std::size_t{Y} * r.w + X) * r.din + c]);
                    }
                    ASSERT_EQ(fast.at(y, x, k), want) << y << "," << x << "," << k;
                }
    }
}

TEST_P(Im2colCast, CroutonRowsAndTheirLastBlock) {
    support::Rng rng(0x2121);
    for (const u32 width : {8u, 5u, 6u, 7u})
        for (const u32 depth : {3u, 32u}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", depth " << depth);
            const u32 height = 11;
            const std::vector<float> src = floats(rng, std::size_t{height} * width * depth);
            Blocks fast(height, width), ref(height, width);
            cast_fp32_to_fp16_crouton_rows_vexa(&fast.desc, src.data(), height, width, depth);
            kxn::ref::cast_fp32_to_fp16_crouton_rows_vexa(&ref.desc, src.data(), height, width, depth);
            EXPECT_EQ(fast.storage, ref.storage);
            const u32 left = width % 4 == 0 ? 4 : width % 4;
            const auto copied = [&](u32 x) { return x % 4 >= 2 && left <= 2 && x % 4 - 2 < left; };
            for (u32 y = 0; y < height; ++y)
                for (u32 x = 0; x < (width + 3) / 4 * 4; ++x)
                    for (u32 k = 0; k < 32; ++k) {
                        // Past the width: columns 0 and 1 again where 2 or fewer remain (those inside the width),
                        // zeros elsewhere.
                        const bool past = x >= width;
                        const u32 from = past ? x - 2 : x;
                        const std::uint16_t want =
                            k >= depth || (past && !copied(x))
                                ? 0
                                : fx::f16conv::narrow(src[(std::size_t{y} * width + from) * depth + k]);
                        ASSERT_EQ(fast.at(y, x, k), want) << y << "," << x << "," << k;
                    }
            // Rows past the height keep what they held.
            EXPECT_EQ(fast.at(height, 0, 0), 0xBEEF);
        }
}

// Values at the edges of the narrowing, one in four of the inputs, the others ordinary: vectors of ordinary
// values only, of ordinary values and zeros, and of mixed values all occur. Expected bits from the platform's
// stated conversion (from_float_bits_ref), which shares no step with the kernels' lanes.
TEST_P(Im2colCast, EdgeValuesNarrowAsTheScalarConversion) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const std::uint32_t edges[] = {
        0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFA00000u, // quiet and signalling NaNs of either sign
        0x7F800000u, 0xFF800000u, 0x00000000u, 0x80000000u, // infinities, zeros
        0x477FE000u, 0x477FDFFFu, 0xC77FEFFFu, 0x477FF000u, // 65504, just below and above 65520, 65520
        0x7F7FFFFFu, 0x38800000u, 0xB87FF000u, 0x387FEFFFu, // the largest float, 2^-14 and just below it
        0x33800000u, 0x33000000u, 0xB3400000u, 0x33C00000u, // 2^-24, 2^-25, -1.5 x 2^-25, 1.5 x 2^-24
        0x38000001u, 0x00000001u, 0x807FFFFFu, 0x35A3D70Au, // fp16 subnormal range, float subnormals
    };
    std::uniform_real_distribution<float> ordinary(-300.0f, 300.0f);
    const auto value = [&] {
        return rng() % 4 == 0 ? std::bit_cast<float>(edges[rng() % std::size(edges)]) : ordinary(rng);
    };
    const auto want = [](float v) { return kxn::fp16::from_float_bits_ref(std::bit_cast<std::uint32_t>(v)); };
    for (const u32 zeros : {0u, 1u}) {
        SCOPED_TRACE(zeros ? "edges among ordinary values and whole vectors of zeros" : "edges among values");
        // Crouton rows, 32 channels a pixel (read in place) and 11 (staged), over a padded table.
        for (const u32 depth : {32u, 11u}) {
            const u32 height = 9, width = 6;
            std::vector<float> src(std::size_t{height} * width * depth);
            for (std::size_t i = 0; i < src.size(); ++i)
                src[i] = zeros && (i / 8) % 3 == 0 ? 0.0f : value();
            Blocks fast(height, width, 2, 1), ref(height, width, 2, 1);
            cast_fp32_to_fp16_crouton_rows_vexa(&fast.desc, src.data(), height, width, depth);
            kxn::ref::cast_fp32_to_fp16_crouton_rows_vexa(&ref.desc, src.data(), height, width, depth);
            EXPECT_EQ(fast.storage, ref.storage) << "depth " << depth;
            for (u32 y = 0; y < height; ++y)
                for (u32 x = 0; x < width; ++x)
                    for (u32 k = 0; k < depth; ++k)
                        ASSERT_EQ(fast.at(y, x, k), want(src[(std::size_t{y} * width + x) * depth + k]))
                            << "depth " << depth << " at " << y << "," << x << "," << k;
        }
        // The general gather of 2 x 2 taps of 8 channels at stride 2, an odd output width, a padded table.
        const u32 h = 10, w = 11, din = 8, oh = 5, ow = 5;
        std::vector<float> in(std::size_t{h} * w * din);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = zeros && (i / 8) % 3 == 0 ? 0.0f : value();
        Blocks fast(oh, ow, 2, 1), ref(oh, ow, 2, 1);
        im2col_cast_f32(&fast.desc, in.data(), h, w, din, 2, 2, 2, 2);
        kxn::ref::im2col_cast_f32(&ref.desc, in.data(), h, w, din, 2, 2, 2, 2);
        EXPECT_EQ(fast.storage, ref.storage);
        for (u32 y = 0; y < oh; ++y)
            for (u32 x = 0; x < ow; ++x)
                for (u32 k = 0; k < 32; ++k) {
                    const u32 r = k / 16, t = (k / 8) % 2, c = k % 8;
                    ASSERT_EQ(fast.at(y, x, k), want(in[(std::size_t{2 * y + r} * w + 2 * x + t) * din + c]))
                        << y << "," << x << "," << k;
                }
    }
}

} // namespace
