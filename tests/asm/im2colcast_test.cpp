// The fp32 first-layer gathers and crouton rows: the fast forms against their scalar references bit for bit,
// and both against the gather and row formulas with every value narrowed by the test model: the
// fixed shapes equal the general gather, the last block's columns when 2 or fewer (or 3) columns remain, and
// the channels at and above the depth.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "im2colcast/im2colcast.h"
#include "models/conv_f16_call.h"
#include "support/rng.h"

namespace {

using u32 = std::uint32_t;

struct Blocks {
    std::vector<std::uint16_t> storage;
    std::vector<void *> table;
    kxn::crouton_desc desc{};
    Blocks(u32 h, u32 w) {
        const u32 br = (h + 7) / 8, bc = (w + 3) / 4;
        storage.assign(std::size_t{br} * bc * 1024, 0xBEEF);
        for (u32 k = 0; k < br * bc; ++k)
            table.push_back(storage.data() + std::size_t{k} * 1024);
        desc = {table.data(), 1, bc, w, h, 32};
    }
    std::uint16_t at(u32 y, u32 x, u32 k) const {
        return storage[(std::size_t{y / 8} * desc.row_blocks + x / 4) * 1024 + (y % 8) * 128 + ((x >> 1) & 1) * 64 +
                       k * 2 + (x & 1)];
    }
};

std::vector<float> floats(support::Rng &rng, std::size_t n) {
    std::vector<float> v(n);
    for (auto &f : v)
        f = rng.uniform_real(-70000.0f, 70000.0f) * (rng.uniform<int>(0, 3) == 0 ? 1.0f : 1e-4f);
    return v;
}

TEST(Im2colCast, GathersAgainstTheFormula) {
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

TEST(Im2colCast, CroutonRowsAndTheirLastBlock) {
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

} // namespace
