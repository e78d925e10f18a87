// The codebook encoding of 1x1 weights: the rows of distinct pairs per block (order, count, the row index of
// each layout), quantizing against them (first match, the failure at a missing pair with the positions before
// it kept), the interleaved rows, and the three planes of 6-bit positions checked bit by bit against where
// each position's bits belong. Expected values come from std::set and the layouts' element formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "support/op_tester.h"
#include "weight_layout_model.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Weights = std::vector<std::int8_t>; // [i][o], o fastest

using Shape = wmodel::Blocks;
using wmodel::pair_value;

std::vector<std::uint16_t> model_codebook(bool packed, const Shape &s, const Weights &w) {
    return wmodel::codebook(packed, s, w);
}
std::size_t row_index(bool packed, const Shape &s, std::uint32_t bi, std::uint32_t bo) {
    return s.row(packed, bi * s.bi, bo * s.bo);
}

fx::TensorArg weights_arg(bool packed, const Shape &s, const Weights &w) {
    return fx::TensorArg(packed ? "xpb" : "xsb", {1, 1, s.din, s.dout}).quant(1.0f, 0).data(w);
}
fx::TensorArg block_params(float bi, float bo) {
    return fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({bo, bi});
}

// Weights drawn from `alphabet` values, shifted by a step of their codebook block's own (wrapping), so that
// blocks of few values give rows that differ from block to block.
Weights random_weights(const Shape &s, std::uint32_t seed, int alphabet) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-alphabet / 2, alphabet - alphabet / 2 - 1);
    Weights w(std::size_t{s.din} * s.dout);
    for (std::uint32_t i = 0; i < s.din; ++i)
        for (std::uint32_t o = 0; o < s.dout; ++o)
            w[std::size_t{i} * s.dout + o] =
                static_cast<std::int8_t>(d(g) + 11 * static_cast<int>(i / s.bi + 7 * (o / s.bo)));
    return w;
}

struct CodebookCase {
    const char *what;
    Shape shape;
    std::uint32_t seed;
    int alphabet; // weights drawn from this many values; 0: all zero
};

TEST(Codebook, RowsHoldTheSmallestDistinctPairsAndTheirCount) {
    const CodebookCase cases[] = {
        {"all zero: one value, count 1", {32, 32, 32, 32}, 1, 0},
        {"few values, one block", {32, 32, 32, 32}, 2, 3},
        {"many values: 64 kept, the count above 64", {32, 32, 32, 32}, 3, 256},
        {"2 x 3 blocks of 64 x 32 (row order differs by layout)", {128, 96, 64, 32}, 4, 4},
        {"blocks spanning several 32 x 32 blocks", {64, 128, 64, 64}, 5, 5},
    };
    for (const CodebookCase &c : cases)
        for (bool packed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (packed ? ", packed" : ", shuffled"));
            Weights w = c.alphabet == 0 ? Weights(std::size_t{c.shape.din} * c.shape.dout, 0)
                                        : random_weights(c.shape, c.seed, c.alphabet);
            const std::vector<std::uint16_t> want = model_codebook(packed, c.shape, w);
            if (c.alphabet == 0) {
                ASSERT_EQ(want[64], 1u);
            }
            EXPECT_TRUE(
                fx::OpTester(packed ? "generate_codebook@fH.xpb.t" : "generate_codebook@fH.xsb.t")
                    .param(weights_arg(packed, c.shape, w))
                    .param(block_params(float(c.shape.bi), float(c.shape.bo)))
                    .output(fx::TensorArg("fH", {1, 1, c.shape.ni() * c.shape.no(), 65}).quant(1.0f, 0).data(want))
                    .run());
        }
}

TEST(Codebook, ThePairOfMinusOneAndTwo) {
    const Shape s{32, 32, 32, 32};
    Weights w(32 * 32, 0);
    w[0 * 32 + 5] = -1; // (i = 0, o = 5)
    w[1 * 32 + 5] = 2;  // (i = 1, o = 5)
    std::vector<std::uint16_t> want(65, 0);
    want[0] = 0;
    want[1] = 0x02FF;
    want[64] = 2;
    EXPECT_TRUE(fx::OpTester("generate_codebook@fH.xpb.t")
                    .param(weights_arg(true, s, w))
                    .param(block_params(32, 32))
                    .output(fx::TensorArg("fH", {1, 1, 1, 65}).quant(1.0f, 0).data(want))
                    .run());
}

// The positions of every pair in its block's row; element (i, o) of an even i holds it, odd i 0.
Weights model_positions(bool packed, const Shape &s, const Weights &w, const std::vector<std::uint16_t> &rows) {
    Weights p(w.size(), 0);
    for (std::uint32_t i = 0; i < s.din; i += 2)
        for (std::uint32_t o = 0; o < s.dout; ++o) {
            const std::uint16_t *row = &rows[row_index(packed, s, i / s.bi, o / s.bo) * 65];
            const std::uint16_t v = pair_value(w, s.dout, i, o);
            int pos = -1;
            for (int k = 0; k < 64 && pos < 0; ++k)
                if (row[k] == v) pos = k;
            p[std::size_t{i} * s.dout + o] = static_cast<std::int8_t>(pos);
        }
    return p;
}

fx::OpTester quantize_case(bool packed, const Shape &s, const Weights &w, const std::vector<std::uint16_t> &rows,
                           const Weights &want, float bi, float bo) {
    fx::OpTester t(packed ? "vector_quantize@xpb*2.fH.t" : "vector_quantize@xsb*2.fH.t");
    t.param(weights_arg(packed, s, w))
        .param(fx::TensorArg("fH", {1, 1, static_cast<std::uint32_t>(rows.size() / 65), 65}).quant(1.0f, 0).data(rows))
        .param(block_params(bi, bo))
        .output(weights_arg(packed, s, want));
    return t;
}
fx::OpTester quantize_case(bool packed, const Shape &s, const Weights &w, const std::vector<std::uint16_t> &rows,
                           const Weights &want) {
    return quantize_case(packed, s, w, rows, want, float(s.bi), float(s.bo));
}

TEST(VectorQuantize, EveryPairBecomesItsPositionInItsBlocksRow) {
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed" : "shuffled");
        const Shape s{128, 64, 64, 32};
        const Weights w = random_weights(s, 11, 5);
        const std::vector<std::uint16_t> rows = model_codebook(packed, s, w);
        EXPECT_TRUE(quantize_case(packed, s, w, rows, model_positions(packed, s, w, rows)).run());
    }
}

// In storage order (blocks as the layout stores them, pairs by byte offset within a block): pair m of a block
// is the weights (i, o) and (i + 1, o) of these local channels.
std::uint32_t pair_input(std::uint32_t m) {
    return (2 * m / 128) * 4 + (2 * m) % 4;
}
std::uint32_t pair_output(std::uint32_t m) {
    return (2 * m % 128) / 4;
}

TEST(VectorQuantize, APairMissingFromItsRowFailsWithThePositionsBeforeItKept) {
    // One block of 65 distinct pairs: (v, 0) for v = 0..64 along the storage order, the rest (0, 0). The row
    // keeps 0..63; the first pair of the largest value, 64, is the 65th in storage order.
    const Shape s{32, 32, 32, 32};
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed" : "shuffled");
        Weights w(32 * 32, 0), want(32 * 32, 0);
        for (std::uint32_t m = 0; m < 65; ++m)
            w[std::size_t{pair_input(m)} * 32 + pair_output(m)] = static_cast<std::int8_t>(m);
        const std::vector<std::uint16_t> rows = model_codebook(packed, s, w);
        ASSERT_EQ(rows[64], 65u);
        for (std::uint32_t m = 0; m < 64; ++m)
            want[std::size_t{pair_input(m)} * 32 + pair_output(m)] = static_cast<std::int8_t>(m);
        EXPECT_TRUE(quantize_case(packed, s, w, rows, want).expect_status(-1).compare_on_failure().run());
    }
}

TEST(ShuffleCodebook, RowsInterleaveTheirHalvesAndDropTheCount) {
    std::vector<std::uint16_t> in(3 * 65), want(3 * 64);
    for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<std::uint16_t>(1000 + k);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t k = 0; k < 32; ++k) {
            want[r * 64 + 2 * k] = in[r * 65 + k];
            want[r * 64 + 2 * k + 1] = in[r * 65 + 32 + k];
        }
    EXPECT_EQ(want[1], in[32]); // c0, c32, c1, c33, ...
    EXPECT_EQ(want[63], in[63]);
    EXPECT_TRUE(fx::OpTester("shuffle_codebook@fH*2")
                    .param(fx::TensorArg("fH", {1, 1, 3, 65}).quant(1.0f, 0).data(in))
                    .output(fx::TensorArg("fH", {1, 1, 3, 64}).quant(1.0f, 0).data(want))
                    .run());
}

std::size_t stored_at(bool packed, std::uint32_t din, std::uint32_t dout, std::uint32_t i, std::uint32_t o) {
    return wmodel::stored_at(packed ? wmodel::Layout::packed : wmodel::Layout::shuffled, {1, 1, din, dout}, 0, 0, i, o);
}

TEST(CompressPositions, ThreePlanesPerBlockWithEveryBitInItsPlace) {
    // Din x Dout positions (one per pair: the even channel's byte) and an output of 3/8 their bytes.
    const std::uint32_t din = 32, dout = 256;
    struct Case {
        const char *what;
        int fill; // -1: random positions; -2: position 0 = 1, the rest 0
    };
    const Case cases[] = {{"all 63", 63}, {"all 0", 0}, {"position 0 is 1", -2}, {"random", -1}};
    std::mt19937 g(21);
    for (const Case &c : cases)
        for (bool packed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (packed ? ", packed" : ", shuffled"));
            // The stored bytes: positions at even offsets, 0 at odd ones.
            std::vector<std::uint8_t> image(std::size_t{din} * dout, 0);
            for (std::size_t n = 0; n < image.size() / 2; ++n)
                image[2 * n] = static_cast<std::uint8_t>(c.fill >= 0 ? c.fill : c.fill == -2 ? n == 0 : g() % 64);
            std::vector<std::uint8_t> planes;
            for (std::size_t chunk = 0; chunk < image.size() / 1024; ++chunk) {
                std::vector<std::uint8_t> pos(512);
                for (std::uint32_t n = 0; n < 512; ++n)
                    pos[n] = image[chunk * 1024 + 2 * n];
                const std::vector<std::uint8_t> p = wmodel::planes(pos);
                planes.insert(planes.end(), p.begin(), p.end());
            }
            if (c.fill == 63) {
                EXPECT_EQ(planes, std::vector<std::uint8_t>(planes.size(), 0xFF));
            }
            if (c.fill == -2) {
                EXPECT_EQ(planes[0], 1u);
                EXPECT_EQ(std::count(planes.begin(), planes.end(), 0), std::ptrdiff_t(planes.size() - 1));
            }
            const std::uint32_t out_dout = dout * 3 / 8;
            Weights in(std::size_t{din} * dout), want(std::size_t{din} * out_dout);
            for (std::uint32_t i = 0; i < din; ++i)
                for (std::uint32_t o = 0; o < dout; ++o)
                    in[std::size_t{i} * dout + o] = static_cast<std::int8_t>(image[stored_at(packed, din, dout, i, o)]);
            for (std::uint32_t i = 0; i < din; ++i)
                for (std::uint32_t o = 0; o < out_dout; ++o)
                    want[std::size_t{i} * out_dout + o] =
                        static_cast<std::int8_t>(planes[stored_at(packed, din, out_dout, i, o)]);
            const std::string code = packed ? "xpb" : "xsb";
            EXPECT_TRUE(fx::OpTester("compress_vector_quant_vals@" + code + "*2")
                            .param(fx::TensorArg(code, {1, 1, din, dout}).quant(1.0f, 0).data(in))
                            .output(fx::TensorArg(code, {1, 1, din, out_dout}).quant(1.0f, 0).data(want))
                            .run());
        }
}

// The operators answer 255 to a refusal, which the execution reports as -1.
// Fills output 0 with a pattern before the run, so that a refusal shows it wrote nothing.
void fill_output(Graph &g, std::uint8_t v) {
    const Op *op = fx::tested_op(g);
    auto *out = const_cast<Tensor *>(op->get_input_output(0, false));
    std::memset(out->raw_data(), v, out->total_storage_bytes());
}

TEST(Codebook, BlockSizesThatDoNotSplitTheWeightsAreRefused) {
    const Shape s{64, 64, 32, 32};
    const Weights w = random_weights(s, 7, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        float bi, bo;
        std::uint32_t rows;
    };
    const Case cases[] = {{"input block 0", 0, 32, 4},   {"output block 0", 32, 0, 4},
                          {"input block 48", 48, 32, 4}, {"output block 128 of 64", 32, 128, 4},
                          {"input block 16", 16, 32, 8}, {"NaN", nan, 32, 4},
                          {"negative", -32, 32, 4},      {"too few codebook rows", 32, 32, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint16_t> sentinel(std::size_t{c.rows} * 65, 0x5A5A);
        EXPECT_TRUE(fx::OpTester("generate_codebook@fH.xpb.t")
                        .param(weights_arg(true, s, w))
                        .param(block_params(c.bi, c.bo))
                        .output(fx::TensorArg("fH", {1, 1, c.rows, 65}).quant(1.0f, 0).data(sentinel))
                        .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                        .expect_status(-1)
                        .compare_on_failure()
                        .run());
        const Weights untouched(w.size(), 0x5A);
        EXPECT_TRUE(
            quantize_case(false, s, w, std::vector<std::uint16_t>(std::size_t{c.rows} * 65, 0), untouched, c.bi, c.bo)
                .before_execution([](Graph &g) { fill_output(g, 0x5A); })
                .expect_status(-1)
                .compare_on_failure()
                .run());
    }
}

} // namespace
