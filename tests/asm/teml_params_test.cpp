// The parameter block's fillers, the scale encoder, the index permutation and the accumulator conversions
// on their worked values, and the test model's weight placer and bias-and-scale writer on theirs.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "models/conv_model.h"
#include "support/log_capture.h"
#include "support/rng.h"
#include "teml/teml.h"

namespace {

constexpr std::uint32_t kMarker = 0xDEADBEEF;

kxn::teml_params marked() {
    kxn::teml_params p{};
    for (auto &w : p.w)
        w = kMarker;
    return p;
}

// With no filter rows in the block row above, the stride-1 fillers leave the upper window's words alone.
TEST(TemlFillers, UnwrittenWordsKeepTheirValue) {
    struct Row {
        const char *what;
        void (*fill)(kxn::teml_params *);
        std::vector<unsigned> untouched;
    };
    const Row rows[] = {
        {"8-bit weights, 8-bit activations",
         [](kxn::teml_params *p) { kxn::set_teml_params_stride1(p, 1792, 3, 3, 64, 6, 0, 0); },
         {4, 5, 7, 8, 9, 10, 11}},
        {"8-bit weights, 16-bit activations, wide",
         [](kxn::teml_params *p) { kxn::set_teml_params_stride1(p, 1801, 3, 7, 64, 2, 0, 0); },
         {4, 5, 7, 9, 11}},
        {"4-bit weights, 16-bit activations, wide",
         [](kxn::teml_params *p) { kxn::set_teml_params_convw4b_stride1(p, 1801, 3, 7, 64, 2, 0, 0); },
         {4, 5, 7, 9, 11}},
        {"2-bit weights, 16-bit activations",
         [](kxn::teml_params *p) { kxn::set_teml_params_convw2b_stride1(p, 1801, 3, 3, 64, 2, 0, 0); },
         {4, 5, 7, 8, 9, 10, 11}},
    };
    for (const Row &r : rows) {
        kxn::teml_params p = marked();
        r.fill(&p);
        for (unsigned k : r.untouched)
            EXPECT_EQ(p.w[k], kMarker) << r.what << ", word " << k;
        EXPECT_NE(p.w[kxn::teml_weight_range], kMarker) << r.what;
    }
}

// Words worked out by hand from the filler rules (m = 56: cell(r, c) = (8 (r mod 8) + c mod 8) x 32).
TEST(TemlFillers, Stride1Words) {
    struct Row {
        const char *what;
        std::uint32_t fmt, fh, fw, din, a5, a6, a7;
        std::uint32_t w0, w2, w3, w6, w12;
    };
    const Row rows[] = {
        // R = 3 rows, last cell (2, 2); 9 taps of 1024 bytes; dq = 7.
        {"3x3 depth 64", 1792, 3, 3, 64, 6, 0, 0, 192, 576, 1823, 9215, 0},
        // G = 2 without format bit 2 is no group mode: the flag word keeps its bits 8-12.
        {"G = 2, format 1792", 1792, 3, 3, 64, 6, 0, 0x200, 192, 576, 1823, 9215, 0x200},
        // With format bit 2: group mode, Cg = 64 doubled to 128 per tap, lim = 1, columns counted twice (K = 4).
        {"G = 2, format bit 2", 1796, 3, 3, 64, 6, 0, 0x200, 192, (21 * 32 & ~31u) | 30, 1793, 1151, 0},
        // Depth 40 is more than one block: dq = 7.
        {"depth 40", 1792, 1, 3, 40, 0, 0, 0, 0, (0 * 8 + 2) * 32, 1823, 3071, 0},
        // Depth 12: dq = 2, 384 bytes per tap; two rows above, R = 1.
        {"depth 12, rows above", 1792, 3, 2, 12, 1, 2, 8, 32, (0 * 8 + 1) * 32, 1792 | 11, 384 * 2 - 1, 8},
    };
    for (const Row &r : rows) {
        kxn::teml_params p = marked();
        kxn::set_teml_params_stride1(&p, r.fmt, r.fh, r.fw, r.din, r.a5, r.a6, r.a7);
        EXPECT_EQ(p.w[0], r.w0) << r.what;
        EXPECT_EQ(p.w[1], 1792u) << r.what;
        EXPECT_EQ(p.w[2], r.w2) << r.what;
        EXPECT_EQ(p.w[3], r.w3) << r.what;
        EXPECT_EQ(p.w[6], r.w6) << r.what;
        EXPECT_EQ(p.w[12], r.w12) << r.what;
    }
    // The rows above: window A covers rows 6 and 7 of the block row above, two rows of two taps.
    kxn::teml_params p = marked();
    kxn::set_teml_params_stride1(&p, 1792, 3, 2, 12, 1, 2, 8);
    EXPECT_EQ(p.w[4], (6 * 8 + 1) * 32u);
    EXPECT_EQ(p.w[5], p.w[3]);
    EXPECT_EQ(p.w[7], 384u * 2 * 2 - 1);
}

TEST(TemlFillers, OneByOneDepthGroups) {
    struct Row {
        std::uint32_t fmt, din, flag;
        std::uint32_t w3, w6;
    };
    const Row rows[] = {
        {1792, 40, 0, 1792 | 7, 255},           // dq1 = 1: the partial second block
        {1792, 32, 0, 1792 | 31, 1023},         // dq1 = 7
        {1792, 64, 32, 1792 | 31, 2047},        // double chunk, deeper than a block
        {1792, 20, 32, 1792 | 19, 2 * 640 - 1}, // double chunk within one block: dq1 = 4
        {1792, 64, 4 << 8, 1792 | 3, 127},      // group mode: lim = 3, G x 32 bytes
    };
    for (const Row &r : rows) {
        kxn::teml_params p = marked();
        kxn::set_teml_params_conv1x1(&p, r.fmt, r.din, 3, 2, r.flag);
        EXPECT_EQ(p.w[3], r.w3) << "din " << r.din << " flag " << r.flag;
        EXPECT_EQ(p.w[6], r.w6) << "din " << r.din << " flag " << r.flag;
        EXPECT_EQ(p.w[0], 96u);
        EXPECT_EQ(p.w[2] & ~31u, (6 * 8) * 32u);
    }
    // The stride-1 filler's dq for the same depth 40 is 7.
    kxn::teml_params s = marked();
    kxn::set_teml_params_stride1(&s, 1792, 1, 2, 40, 0, 0, 0);
    EXPECT_EQ(s.w[3] & 31, 31u);
}

// The 4-bit filler with 8-bit activations sets flag bit 6 exactly when a5 + 1 >= fw.
TEST(TemlFillers, FourBitColumnSplit) {
    for (std::uint32_t fw = 1; fw <= 5; ++fw)
        for (std::uint32_t a5 = 0; a5 < 8; ++a5) {
            kxn::teml_params p = marked();
            kxn::set_teml_params_convw4b_stride1(&p, 1792, 3, fw, 32, a5, 0, 0x100);
            EXPECT_EQ((p.w[12] & 64) != 0, a5 + 1 >= fw) << "fw " << fw << " a5 " << a5;
            EXPECT_EQ(p.w[12] & ~64u, 0x100u);
            EXPECT_EQ(p.w[6], 1024 * (a5 + 1) - 1);
            EXPECT_EQ(p.w[0], 0u);
        }
}

TEST(TemlFillers, Stride2Phases) {
    // 3x3 over depth 64: phases of 2x2, 1x2 (odd columns), 2x1 (odd rows), 1x1 taps of 1024 bytes.
    kxn::teml_params p = marked();
    kxn::set_teml_params_stride2(&p, 1792, 3, 3, 64, 7);
    EXPECT_EQ(p.w[6], 4 * 1024u - 1);
    EXPECT_EQ(p.w[7], 2 * 1024u - 1);
    EXPECT_EQ(p.w[8], 2 * 1024u - 1);
    EXPECT_EQ(p.w[9], 1024u - 1);
    EXPECT_EQ(p.w[2], (1 * 8 + 1) * 32u); // last cell of the even phase: row 1, column 1
    EXPECT_EQ(p.w[4], (1 * 8 + 0) * 32u);
    EXPECT_EQ(p.w[10], (0 * 8 + 1) * 32u);
    EXPECT_EQ(p.w[11], 0u);
    EXPECT_EQ(p.w[12], 0u);
    EXPECT_EQ(p.w[0], 224u);
}

// The half-word re-encoding moves the two low column bits to bits 0-1 and the depth field to bits 2-6.
TEST(TemlFillers, HalfWordReencoding) {
    kxn::teml_params p = marked();
    kxn::set_teml_params_dilatedConv(&p, 1801, 3, 3, 64, 5, 0x11);
    // word 3 = 1792 | 31 re-encoded: (1823 & ~127) | ((1823 * 4) & 124) | ((1823 >> 5) & 3).
    EXPECT_EQ(p.w[3], (1823u & ~127u) | ((1823u * 4) & 124) | ((1823u >> 5) & 3));
    EXPECT_EQ(p.w[0], ((5u * 32) & 0x780) | (5 & 3));
    EXPECT_EQ(p.w[1], (1792u & 0x780) | (56 & 3));
    EXPECT_EQ(p.w[6], 9 * 1024u - 1);
    EXPECT_EQ(p.w[7], 1023u);
    EXPECT_EQ(p.w[12], 0x11u);
    kxn::teml_params q = marked();
    kxn::set_teml_params_convw2b1x1(&q, 1801, 0, 3, 2, 32);
    EXPECT_EQ(q.w[3], 1792u | 0 | 124);
    EXPECT_EQ(q.w[6], 511u);
}

TEST(TemlScale, Codes) {
    struct Row {
        float scale;
        std::int32_t bias;
        std::int16_t code;
        std::int32_t bias_after;
        std::vector<std::string> lines;
    };
    char tiny[96];
    std::snprintf(tiny, sizeof tiny, "teml:81:WARNING: tiny scale factor: %a/%x\n", static_cast<double>(1e-30f), 9u);
    const Row rows[] = {
        {1.0f, 1234, 0x6000, 1234, {}},
        {0.5f, -77, 0x5C00, -77, {}},
        {0x1p-26f,
         7,
         0x0000,
         1,
         {"teml:97:Scaled up scaling factor, scaled down bias: 0x1.002p-25/3\n",
          "teml:97:Scaled up scaling factor, scaled down bias: 0x1.002p-24/1\n"}},
        {1e-30f, 9, 0x0000, 0, {tiny}},
        {1e-30f, -9, 0x0000, -1, {}},
    };
    for (const Row &r : rows) {
        support::LogCapture log(11);
        std::int32_t bias = r.bias;
        EXPECT_EQ(kxn::compute_scale(r.scale, &bias), r.code) << r.scale;
        EXPECT_EQ(bias, r.bias_after) << r.scale;
        if (!r.lines.empty()) {
            EXPECT_EQ(log.lines(), r.lines);
        } else if (r.bias >= 0) {
            EXPECT_TRUE(log.lines().empty()) << log.all();
        }
    }
    // Truncation toward zero when halving a negative bias.
    std::int32_t negative = -7;
    kxn::compute_scale(0x1p-26f, &negative);
    EXPECT_EQ(negative, -1);
    // Below level 11 the same call logs nothing.
    support::LogCapture quiet(10);
    std::int32_t b = 7;
    kxn::compute_scale(0x1p-26f, &b);
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(TemlScale, WeightIndexThreeByThree) {
    const std::uint32_t n[3][3] = {{1, 4, 0}, {7, 8, 6}, {3, 5, 2}};
    for (std::uint32_t a = 0; a < 3; ++a)
        for (std::uint32_t b = 0; b < 3; ++b) {
            std::uint32_t q = 99, r = 99;
            EXPECT_EQ(kxn::weight_index(&q, &r, a, b, 3, 3), n[a][b] / 3);
            EXPECT_EQ(q, n[a][b] / 3);
            EXPECT_EQ(r, n[a][b] % 3);
        }
}

TEST(TemlConvert, WorkedValues) {
    struct Row {
        std::int32_t acc, bias;
        std::uint32_t word;
        std::int64_t want;
    };
    const Row u8[] = {
        {1 << 20, 0, 0, 0},
        {1 << 20, 0, 10 << 10, 64},
        {-5000, 0, 0x7FFF, 0},
        {-5000, 0, 31 << 10 | 1 << 22, 0},
        {0x7FFFFFFF, 0x7FFFFFFF, 31 << 10, 255},
        {8 << 20, 0, 0, 0},       // a half, rounded down without bit 22
        {8 << 20, 0, 1 << 22, 1}, // and up with it
        {100, 28, 24 << 10 | 1 << 22, 128},
    };
    for (const Row &r : u8)
        EXPECT_EQ(kxn::mxconvert_to_u8(r.acc, r.bias, r.word), r.want) << r.acc;
    EXPECT_EQ(kxn::mxconvert_to_u16(std::int64_t{1} << 24, 0, 0), 1);
    EXPECT_EQ(kxn::mxconvert_to_u16(std::int64_t{1} << 23, 0, 0), 0);
    EXPECT_EQ(kxn::mxconvert_to_u16(std::int64_t{1} << 23, 0, 1 << 22), 1);
    EXPECT_EQ(kxn::mxconvert_to_u16(-(std::int64_t{1} << 40), 0, 0), 0);
    EXPECT_EQ(kxn::mxconvert_to_u16(std::int64_t{1} << 40, 0, 10 << 10), 65535);
}

// Against the model's conversion (128-bit arithmetic) over the whole range of its arguments.
TEST(TemlConvert, AgreesWithTheModel) {
    support::Rng rng(0x7E3A, support::Rng::test_name_salt());
    for (int k = 0; k < 200000; ++k) {
        const auto acc = static_cast<std::int32_t>(rng());
        const auto bias = static_cast<std::int32_t>(rng()) >> rng.uniform<int>(0, 31);
        const auto word = static_cast<std::uint32_t>(rng());
        ASSERT_EQ(kxn::mxconvert_to_u8(acc, bias, word), fx::conv::convert_u8(acc, bias, word))
            << acc << " " << bias << " " << word;
    }
}

// The scale words the bias-and-scale writer makes convert by their scale: code = scale x acc, rounded.
TEST(TemlConvert, OneWordScales) {
    struct Row {
        float scale;
        std::int32_t acc;
        std::int64_t code;
    };
    const Row rows[] = {{1.0f, 100, 100}, {0.5f, 100, 50},  {0.25f, 102, 26}, {2.0f, 100, 200},
                        {0.75f, 40, 30},  {1.0f, 300, 255}, {1.0f, -3, 0},    {0.125f, 1000, 125}};
    for (const Row &r : rows) {
        const std::uint32_t w = fx::conv::scale_word(r.scale);
        EXPECT_EQ(w >> 22 & 1, 1u);
        EXPECT_EQ(fx::conv::convert_u8(r.acc, 0, w), r.code) << r.scale << " x " << r.acc;
    }
    const std::vector<std::int32_t> blocks = fx::conv::bias_scale_from({1.0f, 0.5f}, {-3, 4}, 2);
    ASSERT_EQ(blocks.size(), 128u);
    EXPECT_EQ(static_cast<std::uint32_t>(blocks[1]), fx::conv::scale_word(0.5f));
    EXPECT_EQ(blocks[32], -3);
    EXPECT_EQ(blocks[33], 4);
    EXPECT_EQ(blocks[64 + 33], 4); // the second pass's block repeats the channel's words
    EXPECT_EQ(blocks[34], 0);
}

TEST(ConvPlacer, Offsets) {
    using fx::conv::Filter;
    using fx::conv::Layout;
    struct Row {
        const char *what;
        Layout layout;
        std::uint32_t fh, fw, din, dout;
        unsigned fold;
        std::uint32_t r, c, i, o;
        std::size_t offset;
    };
    const Row rows[] = {
        {"blocked (0,0,5,7)", Layout::wb, 1, 1, 32, 32, 0, 0, 0, 5, 7, 157},
        {"blocked (0,0,31,31)", Layout::wb, 1, 1, 32, 32, 0, 0, 0, 31, 31, 1023},
        {"shuffled output 32", Layout::sb, 1, 1, 64, 64, 0, 0, 0, 0, 32, 1024},
        {"shuffled input 32", Layout::sb, 1, 1, 64, 64, 0, 0, 0, 32, 0, 2048},
        {"blocked output 32", Layout::wb, 1, 1, 64, 64, 0, 0, 0, 0, 32, 2048},
        {"blocked input 32", Layout::wb, 1, 1, 64, 64, 0, 0, 0, 32, 0, 1024},
        {"packed input 4", Layout::pb, 1, 1, 8, 32, 0, 0, 0, 4, 0, 128},
        {"mirrored column 2", Layout::wb, 1, 3, 32, 32, 0, 0, 2, 0, 0, 0},
        {"mirrored column 0", Layout::wb, 1, 3, 32, 32, 0, 0, 0, 0, 0, 2048},
        {"fold: column 6 of row 1", Layout::wb, 2, 7, 32, 32, 4, 1, 6, 0, 0, 4 * 1024},
        {"fold: column 2 of row 0", Layout::wb, 2, 7, 32, 32, 4, 0, 2, 0, 0, 8 * 1024},
        {"fold: column 0 of row 1", Layout::wb, 2, 7, 32, 32, 4, 1, 0, 0, 0, (8 + 3 + 2) * 1024},
        {"packed tap run", Layout::pb, 1, 2, 8, 32, 0, 0, 0, 5, 1, 2 * 128 + 128 + 4 + 1},
    };
    for (const Row &r : rows) {
        const Filter shape(r.fh, r.fw, r.din, r.dout);
        EXPECT_EQ(fx::conv::weight_offset(r.layout, shape, r.fold, r.r, r.c, r.i, r.o), r.offset) << r.what;
    }
}

TEST(ConvPlacer, PlacesEveryElementOnceAndPadsWithZero) {
    using fx::conv::Layout;
    support::Rng rng(0x7E3B, support::Rng::test_name_salt());
    for (Layout l : {Layout::wb, Layout::pb, Layout::sb})
        for (unsigned fold : {0u, 4u}) {
            fx::conv::Filter f(2, 7, 20, 40);
            for (auto &v : f.v)
                v = rng.uniform<std::int8_t>(1, 127);
            const std::vector<std::int8_t> placed = fx::conv::place_weights(f, l, fold);
            std::size_t nonzero = 0;
            for (auto v : placed)
                nonzero += v != 0;
            EXPECT_EQ(nonzero, f.v.size());
            for (std::uint32_t r = 0; r < 2; ++r)
                for (std::uint32_t c = 0; c < 7; ++c)
                    for (std::uint32_t i = 0; i < 20; ++i)
                        for (std::uint32_t o = 0; o < 40; ++o)
                            ASSERT_EQ(fx::conv::placed_at(placed, f, l, fold, r, c, i, o), f.at(r, c, i, o));
        }
}

} // namespace
