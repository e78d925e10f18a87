// The quantized matrix product's operators restored by their type signatures, each case under every
// registered variant that holds its element types (main memory and TCM): the product against the exact
// integer sum, the pad tables, the weight repacking, the zero-point vectors, the bias folding and the
// output rescales against their exact values, with the messages and statuses of their failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "ops/shared/store_changed.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

std::int32_t low32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Column n's codes W[n][k] as the packed blocks (NB, G, 32, 4), pad codes 0.
template <typename T>
std::vector<T> pack(const std::vector<T> &w, std::size_t n, std::size_t k, std::size_t nb, std::size_t g) {
    std::vector<T> p(nb * g * 128, T(0));
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t d = 0; d < k; ++d)
            p[((c / 32 * g + d / 4) * 32 + c % 32) * 4 + d % 4] = w[c * k + d];
    return p;
}

// The variants the case ran under.
std::size_t ran_count(const fx::OpTester &t) {
    std::vector<std::string> ran;
    EXPECT_TRUE(t.run_each_variant(&ran));
    return ran.size();
}

// --- the product ---

struct SignedCase {
    std::uint32_t rows, k, n;
};

// out[r][n] = ws[n] + sum over k of a[r][k] w[n][k], from the exact sum.
fx::OpTester signed_product(support::Rng &g, const SignedCase &c) {
    const std::size_t nb = (c.n + 31) / 32, groups = (c.k + 3) / 4;
    std::vector<std::uint8_t> a(std::size_t{c.rows} * c.k);
    std::vector<std::int8_t> w(std::size_t{c.n} * c.k);
    std::vector<std::int32_t> ws(nb * 32);
    for (auto &v : a)
        v = g.uniform<std::uint8_t>(0, 255);
    for (auto &v : w)
        v = g.uniform<std::int8_t>(-128, 127);
    for (auto &v : ws)
        v = g.uniform<std::int32_t>(INT32_MIN, INT32_MAX);
    std::vector<std::int32_t> want(std::size_t{c.rows} * nb * 32);
    for (std::size_t r = 0; r < c.rows; ++r)
        for (std::size_t col = 0; col < nb * 32; ++col) {
            std::int64_t s = ws[col];
            for (std::size_t d = 0; col < c.n && d < c.k; ++d)
                s += std::int64_t{a[r * c.k + d]} * w[col * c.k + d];
            want[r * nb * 32 + col] = low32(s);
        }
    const auto NB = static_cast<std::uint32_t>(nb), G = static_cast<std::uint32_t>(groups);
    fx::OpTester t("MatMul_u8_x8");
    t.input(fx::TensorArg("fB", {1, 1, c.rows, c.k}).quant(0.5f, 77).data(a))
        .param(fx::TensorArg("fb", {NB, G, 32, 4}).quant(0.25f, 0).data(pack(w, c.n, c.k, nb, groups)))
        .param(fx::TensorArg("fs", {1, 1, 1, NB * 32}).quant(0.125f, 0).data(ws))
        .output(fx::TensorArg("fs", {1, 1, c.rows, NB * 32}).quant(0.125f, 0).data(want));
    return t;
}

struct UnsignedCase {
    std::uint32_t batches, rows, k, blocks_per_batch;
};

// out = ws_b[n] + sum (a - a_off)(w - w_off) + a_off sum w, per batch b over its share of the blocks.
fx::OpTester unsigned_product(support::Rng &g, const UnsignedCase &c) {
    const std::uint32_t groups = (c.k + 3) / 4, nb = c.batches * c.blocks_per_batch, cols = c.blocks_per_batch * 32;
    std::vector<std::uint8_t> a(std::size_t{c.batches} * c.rows * c.k), w(std::size_t{nb} * groups * 128);
    std::vector<std::int32_t> ws(std::size_t{c.batches} * cols);
    for (auto &v : a)
        v = g.uniform<std::uint8_t>(0, 255);
    for (auto &v : w)
        v = g.uniform<std::uint8_t>(0, 255);
    for (auto &v : ws)
        v = g.uniform<std::int32_t>(-1000000, 1000000);
    const std::int64_t a_off = g.uniform(0, 255), w_off = g.uniform(0, 255);
    std::vector<std::int32_t> want;
    for (std::size_t b = 0; b < c.batches; ++b)
        for (std::size_t r = 0; r < c.rows; ++r)
            for (std::size_t col = 0; col < cols; ++col) {
                std::int64_t s = ws[b * cols + col];
                const std::size_t blk = b * c.blocks_per_batch + col / 32;
                for (std::size_t d = 0; d < c.k; ++d) {
                    const std::int64_t wc = w[(blk * groups + d / 4) * 128 + (col % 32) * 4 + d % 4];
                    s += (a[(b * c.rows + r) * c.k + d] - a_off) * (wc - w_off) + a_off * wc;
                }
                want.push_back(low32(s));
            }
    fx::OpTester t("MatMul_u8_x8");
    t.input(fx::TensorArg("fB", {c.batches, 1, c.rows, c.k}).quant(0.5f, static_cast<std::int32_t>(a_off)).data(a))
        .param(fx::TensorArg("fB", {nb, groups, 32, 4}).quant(0.25f, static_cast<std::int32_t>(w_off)).data(w))
        .param(fx::TensorArg("fs", {c.batches, 1, 1, cols}).quant(0.125f, 0).data(ws))
        .output(fx::TensorArg("fs", {1, 1, c.batches * c.rows, cols}).quant(0.125f, 0).data(want));
    return t;
}

TEST(MatMulU8, SignedWeightsGiveTheExactSum) {
    support::Rng g(0x4B1, support::Rng::test_name_salt());
    // Depth 160 is 40 groups: one chunk of 32 and 8 more. Depth 6 reads each row as 8 bytes, the last row's
    // beyond the activations.
    // Depth 1024 over 5 blocks: rows meet the blocks in runs whose weights stay cached (4 blocks, then 1).
    const SignedCase cases[] = {{3, 8, 32}, {2, 160, 40}, {5, 6, 33}, {1, 1024, 64}, {4, 131, 96}, {3, 1024, 160}};
    for (const SignedCase &c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + " depth " + std::to_string(c.k) + " columns " +
                     std::to_string(c.n));
        EXPECT_EQ(ran_count(signed_product(g, c)), 5u);
    }
}

TEST(MatMulU8, SignedEdgeRows) {
    // 255 x -128 four times from ws 0.
    EXPECT_TRUE(fx::OpTester("MatMul_u8_x8@fs.fB.fb.fs")
                    .input(fx::TensorArg("fB", {1, 1, 1, 4}).data<std::uint8_t>({255, 255, 255, 255}))
                    .param(fx::TensorArg("fb", {1, 1, 32, 4}).data(std::vector<std::int8_t>(128, -128)))
                    .param(fx::TensorArg("fs", {1, 1, 1, 32}).data(std::vector<std::int32_t>(32, 0)))
                    .output(fx::TensorArg("fs", {1, 1, 1, 32}).data(std::vector<std::int32_t>(32, -130560)))
                    .run());
    // No depth groups: every word is its column's weight sum.
    std::vector<std::int32_t> ws(64);
    for (std::size_t i = 0; i < ws.size(); ++i)
        ws[i] = static_cast<std::int32_t>(i * 1000003) - 5;
    std::vector<std::int32_t> two_rows(ws);
    two_rows.insert(two_rows.end(), ws.begin(), ws.end());
    EXPECT_TRUE(fx::OpTester("MatMul_u8_x8@fs.fB.fb.fs")
                    .input(fx::TensorArg("fB", {1, 1, 2, 0}).data<std::uint8_t>({}))
                    .param(fx::TensorArg("fb", {2, 0, 32, 4}).data<std::int8_t>({}))
                    .param(fx::TensorArg("fs", {1, 1, 1, 64}).data(ws))
                    .output(fx::TensorArg("fs", {1, 1, 2, 64}).data(two_rows))
                    .run());
    // No rows: nothing is computed and the status is 0.
    EXPECT_TRUE(fx::OpTester("MatMul_u8_x8@fs.fB.fb.fs")
                    .input(fx::TensorArg("fB", {1, 1, 0, 4}).data<std::uint8_t>({}))
                    .param(fx::TensorArg("fb", {1, 1, 32, 4}).data(std::vector<std::int8_t>(128, 1)))
                    .param(fx::TensorArg("fs", {1, 1, 1, 32}).data(std::vector<std::int32_t>(32, 9)))
                    .output(fx::TensorArg("fs", {1, 1, 1, 32}).data(std::vector<std::int32_t>(32, 0)))
                    .run());
}

TEST(MatMulU8, UnsignedWeightsGiveTheExactSumPerBatch) {
    support::Rng g(0x4B2, support::Rng::test_name_salt());
    // Depth 6: one whole group and a tail of two bytes.
    const UnsignedCase cases[] = {{1, 3, 6, 1}, {2, 2, 6, 1}, {2, 3, 133, 2}, {1, 1, 256, 3}, {3, 1, 1, 1}};
    for (const UnsignedCase &c : cases) {
        SCOPED_TRACE("batches " + std::to_string(c.batches) + " depth " + std::to_string(c.k));
        EXPECT_EQ(ran_count(unsigned_product(g, c)), 6u);
    }
}

// In a graph whose environment has vector workers the products' tiles (four rows by one or more blocks of 32
// columns) go to the workers one by one or in runs: the exact sums both ways, for row counts that do not divide among
// the workers, rows read from padded copies (depth 6), batches whose rows a run crosses, one row whose blocks are
// shared out, a partial last block, and runs that start and end inside a row of tiles (9 rows of 3 blocks in
// two runs; two batches of 5 rows in two runs of 3 tiles).
TEST(MatMulU8, OnTheWorkersGivesTheSumsOfOneThread) {
    support::Rng g(0x4B3, support::Rng::test_name_salt());
    std::vector<fx::OpTester> testers;
    for (const SignedCase &c : {SignedCase{61, 256, 256}, SignedCase{37, 6, 200}, SignedCase{130, 132, 96},
                                SignedCase{1, 1024, 1000}, SignedCase{9, 256, 96}, SignedCase{3, 512, 300}})
        testers.push_back(signed_product(g, c));
    for (const UnsignedCase &c : {UnsignedCase{3, 29, 256, 4}, UnsignedCase{1, 67, 130, 5}, UnsignedCase{2, 5, 256, 2},
                                  UnsignedCase{1, 1, 1024, 20}})
        testers.push_back(unsigned_product(g, c));
    for (fx::OpTester &t : testers)
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(workers ? "on the workers" : "one thread");
            t.on_workers(workers);
            EXPECT_TRUE(t.run());
        }
}

// Failures leave the output alone: the weight-shape test, and the sizes the product would otherwise
// read or write past (blocks that do not divide among the batches, which the product would drop while
// answering 0; short weight-sum vectors and outputs; weights of another depth than the activations').
TEST(MatMulU8, RefusedOperands) {
    struct Case {
        const char *what, *sig;
        Dims a, w, ws, out;
        const char *message;
    };
    const Case cases[] = {
        {"weights (1, 2, 16, 8)",
         "MatMul_u8_x8@fs.fB.fb.fs",
         {1, 1, 2, 8},
         {1, 2, 16, 8},
         {1, 1, 1, 32},
         {1, 1, 2, 32},
         "matmul_opt:541::ERROR:matmul_qu8xqx8_vexa_impl got invalid weight shape: [1,2,16,8]\n"},
        {"unsigned, weights (2, 1, 16, 8)",
         "MatMul_u8_x8@fs.fB*2.fs",
         {1, 1, 2, 4},
         {2, 1, 16, 8},
         {1, 1, 1, 32},
         {1, 1, 2, 32},
         "matmul_opt:541::ERROR:matmul_qu8xqx8_vexa_impl got invalid weight shape: [2,1,16,8]\n"},
        {"two batches over one block",
         "MatMul_u8_x8@fs.fB*2.fs",
         {2, 1, 1, 4},
         {1, 1, 32, 4},
         {2, 1, 1, 32},
         {1, 1, 2, 32},
         "matmul_opt:560::ERROR:matmul_qu8xqx8_vexa_impl: 1 weight blocks do not divide into 2 batches\n"},
        {"three blocks over two batches",
         "MatMul_u8_x8@fs.fB*2.fs",
         {2, 1, 1, 4},
         {3, 1, 32, 4},
         {2, 1, 1, 32},
         {1, 1, 2, 32},
         "matmul_opt:560::ERROR:matmul_qu8xqx8_vexa_impl: 3 weight blocks do not divide into 2 batches\n"},
        {"signed, short weight sums",
         "MatMul_u8_x8@fs.fB.fb.fs",
         {1, 1, 2, 4},
         {2, 1, 32, 4},
         {1, 1, 1, 32},
         {1, 1, 2, 64},
         "matmul_opt:600::ERROR:matmul_qu8xqx8_vexa_impl: operands too small for the shapes\n"},
        {"signed, short output rows",
         "MatMul_u8_x8@fs.fB.fb.fs",
         {1, 1, 2, 4},
         {2, 1, 32, 4},
         {1, 1, 1, 64},
         {1, 1, 4, 32},
         "matmul_opt:600::ERROR:matmul_qu8xqx8_vexa_impl: operands too small for the shapes\n"},
        {"unsigned, one weight-sum row for two batches",
         "MatMul_u8_x8@fs.fB*2.fs",
         {2, 1, 1, 4},
         {2, 1, 32, 4},
         {1, 1, 1, 32},
         {1, 1, 2, 32},
         "matmul_opt:600::ERROR:matmul_qu8xqx8_vexa_impl: operands too small for the shapes\n"},
        {"unsigned, groups short of the depth",
         "MatMul_u8_x8@fs.fB*2.fs",
         {1, 1, 1, 12},
         {1, 2, 32, 4},
         {1, 1, 1, 32},
         {1, 1, 1, 32},
         "matmul_opt:600::ERROR:matmul_qu8xqx8_vexa_impl: operands too small for the shapes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        const bool signed_w = std::string(c.sig).find(".fb.") != std::string::npos;
        fx::TensorArg w(signed_w ? "fb" : "fB", c.w);
        if (signed_w)
            w.data(std::vector<std::int8_t>(count(c.w), 1));
        else
            w.data(std::vector<std::uint8_t>(count(c.w), 1));
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .input(fx::TensorArg("fB", c.a).data(std::vector<std::uint8_t>(count(c.a), 1)))
                        .param(w)
                        .param(fx::TensorArg("fs", c.ws).data(std::vector<std::int32_t>(count(c.ws), 0)))
                        .output(fx::TensorArg("fs", c.out))
                        .expect_status(2)
                        .run());
        EXPECT_TRUE(log.contains(c.message)) << log.all();
    }
}

// --- operand preparation ---

TEST(MatMulPrep, PadTables) {
    struct Case {
        const char *op, *in_code;
        Dims in;
        std::vector<std::int32_t> table;
    };
    const Case cases[] = {
        {"MatMul_Vexa_weight_pad", "fb", {1, 1, 32, 4}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"MatMul_Vexa_weight_pad", "fB", {1, 1, 33, 5}, {0, 0, 0, 0, 0, 31, 0, 3}},
        {"MatMul_Vexa_weight_pad", "fb", {1, 1, 64, 1}, {0, 0, 0, 0, 0, 0, 0, 3}},
        {"MatMul_Vexa_gemmsumA_pad", "fB", {1, 1, 33, 5}, {0, 0, 0, 0, 0, 0, 0, 31}},
        {"MatMul_Vexa_gemmsumA_pad", "fb", {1, 1, 32, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"MatMul_Vexa_bias_pad", "fs", {1, 1, 1, 33}, {0, 0, 0, 0, 0, 0, 0, 31}},
        {"MatMul_Vexa_bias_pad", "fs", {1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 31}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " of " + std::to_string(c.in[2]) + "x" + std::to_string(c.in[3]));
        fx::TensorArg in(c.in_code, c.in);
        const std::string code(c.in_code);
        if (code == "fs")
            in.data(std::vector<std::int32_t>(count(c.in), 0));
        else if (code == "fb")
            in.data(std::vector<std::int8_t>(count(c.in), 0));
        else
            in.data(std::vector<std::uint8_t>(count(c.in), 0));
        EXPECT_EQ(ran_count(fx::OpTester(c.op).input(in).output(fx::TensorArg("fi", {1, 1, 4, 2}).data(c.table))), 2u);
    }
    // A table without room for its four rows is refused instead of written past.
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("MatMul_Vexa_weight_pad@fi.fb")
                    .input(fx::TensorArg("fb", {1, 1, 33, 5}).data(std::vector<std::int8_t>(165, 0)))
                    .output(fx::TensorArg("fi", {1, 1, 3, 2}))
                    .expect_status(2)
                    .run());
    EXPECT_TRUE(log.contains("matmul_opt:600::ERROR:pad table: operands too small for the shapes\n")) << log.all();
}

// Output code (blk, g, j, d) = the input's code at row 32 blk + j, depth 4 g + d, requantized to the output's
// scale and offset (round to even, clamped).
TEST(MatMulPrep, RepackingPlacesAndRequantizes) {
    support::Rng g(0x4B3, support::Rng::test_name_salt());
    const std::uint32_t nb = 2, groups = 3, rows = 64, depth = 12;
    std::vector<std::uint8_t> in(rows * depth);
    for (auto &v : in)
        v = g.uniform<std::uint8_t>(0, 255);
    // Same quantization: the codes move unchanged; the byte (1, 2, 5, 3) is row 37, depth 11.
    std::vector<std::uint8_t> same;
    for (std::uint32_t b = 0; b < nb; ++b)
        for (std::uint32_t q = 0; q < groups; ++q)
            for (std::uint32_t j = 0; j < 32; ++j)
                for (std::uint32_t d = 0; d < 4; ++d)
                    same.push_back(in[(32 * b + j) * depth + 4 * q + d]);
    EXPECT_EQ(same[((1 * groups + 2) * 32 + 5) * 4 + 3], in[37 * depth + 11]);
    EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_weight_repacking")
                            .input(fx::TensorArg("fB", {1, 1, rows, depth}).quant(0.02f, 131).data(in))
                            .output(fx::TensorArg("fB", {nb, groups, 32, 4}).quant(0.02f, 131).data(same))),
              2u);
    // Unsigned codes into signed ones at another scale: real = 0.5 (v - 128), code = real / 1.25 rounded to even.
    std::vector<std::int8_t> moved;
    for (std::uint8_t v : same) {
        const double exact = 0.5 * (int(v) - 128) / 1.25;
        double r = std::nearbyint(exact);
        moved.push_back(static_cast<std::int8_t>(r < -128 ? -128 : (r > 127 ? 127 : r)));
    }
    std::vector<std::int8_t> signed_in(in.begin(), in.end());
    for (std::size_t i = 0; i < in.size(); ++i)
        signed_in[i] = static_cast<std::int8_t>(int(in[i]) - 128);
    EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_weight_repacking")
                            .input(fx::TensorArg("fb", {1, 1, rows, depth}).quant(0.5f, 0).data(signed_in))
                            .output(fx::TensorArg("fb", {nb, groups, 32, 4}).quant(1.25f, 0).data(moved))),
              2u);
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("MatMul_Vexa_weight_repacking@fB*2")
                    .input(fx::TensorArg("fB", {1, 1, rows, depth}).data(in))
                    .output(fx::TensorArg("fB", {2, 3, 16, 8}))
                    .expect_status(2)
                    .run());
    EXPECT_TRUE(
        log.contains("matmul_opt:173::ERROR:matmul weight repack got invalid weight repack shape: [2,3,16,8]\n"));
    // Input rows short of the blocks' 64 columns.
    EXPECT_TRUE(fx::OpTester("MatMul_Vexa_weight_repacking@fB*2")
                    .input(fx::TensorArg("fB", {1, 1, 40, depth}).data(std::vector<std::uint8_t>(40 * depth, 1)))
                    .output(fx::TensorArg("fB", {nb, groups, 32, 4}))
                    .expect_status(2)
                    .run());
}

// Blocks taken from inside wider and taller weights, codes over the whole range of both signednesses, each
// requantized by the exact rational meaning: scales in halves and powers of two make every real and product
// exact, and halves meet the round-to-even ties.
TEST(MatMulPrep, RepackingOfSeededShapesFollowsTheExactMeaning) {
    support::Rng g(0x7E1, support::Rng::test_name_salt());
    struct Quant {
        const char *code;
        float in_scale;
        int in_off;
        float out_scale;
        int out_off;
    };
    const Quant quants[] = {
        {"fB", 0.5f, 3, 0.5f, 3},     // unchanged codes
        {"fB", 0.5f, 128, 1.0f, 7},   // halves: ties to even
        {"fB", 2.0f, 0, 0.25f, 255},  // saturates at both ends
        {"fb", 0.25f, 0, 0.25f, 0},   // unchanged signed codes
        {"fb", 0.5f, -3, 1.0f, 5},    // signed halves
        {"fb", 1.0f, 0, 0.125f, -100} // saturates
    };
    for (const Quant &q : quants)
        for (int rep = 0; rep < 4; ++rep) {
            const std::uint32_t nb = g.uniform<std::uint32_t>(1, 3), groups = g.uniform<std::uint32_t>(1, 5);
            const std::uint32_t rows = 32 * nb + g.uniform<std::uint32_t>(0, 5);
            const std::uint32_t depth = 4 * groups + g.uniform<std::uint32_t>(0, 6);
            SCOPED_TRACE(std::string(q.code) + " " + std::to_string(nb) + "x" + std::to_string(groups) + " from " +
                         std::to_string(rows) + "x" + std::to_string(depth) + " in scale " +
                         std::to_string(q.in_scale) + " out scale " + std::to_string(q.out_scale));
            const bool is_signed = std::string(q.code) == "fb";
            std::vector<std::uint8_t> in(std::size_t(rows) * depth);
            for (auto &v : in)
                v = g.uniform<std::uint8_t>(0, 255);
            std::vector<std::uint8_t> expect;
            for (std::uint32_t b = 0; b < nb; ++b)
                for (std::uint32_t k = 0; k < groups; ++k)
                    for (std::uint32_t j = 0; j < 32; ++j)
                        for (std::uint32_t d = 0; d < 4; ++d) {
                            const std::uint8_t byte = in[(32 * b + j) * depth + 4 * k + d];
                            const long v = is_signed ? long(std::int8_t(byte)) : long(byte);
                            // (v - in_off) in_scale / out_scale + out_off, exact in doubles here
                            const double exact = double(v - q.in_off) * q.in_scale / q.out_scale + q.out_off;
                            double r = std::floor(exact);
                            if (exact - r > 0.5 || (exact - r == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
                            const double lo = is_signed ? -128 : 0, hi = is_signed ? 127 : 255;
                            expect.push_back(std::uint8_t(long(std::min(hi, std::max(lo, r)))));
                        }
            EXPECT_TRUE(
                fx::OpTester(std::string("MatMul_Vexa_weight_repacking@") + q.code + "*2")
                    .input(fx::TensorArg(q.code, {1, 1, rows, depth}).quant(q.in_scale, q.in_off).bytes(in))
                    .output(fx::TensorArg(q.code, {nb, groups, 32, 4}).quant(q.out_scale, q.out_off).bytes(expect))
                    .run());
        }
}

// Blocks dealt to the workers land where one thread puts them: block counts that do not divide among the
// workers, groups that are not a multiple of the transpose's four words, both the moving and the requantizing
// form; the expected codes are the exact placement (requantizing by 2: even codes halve exactly).
TEST(MatMulPrep, RepackingOnTheWorkersGivesTheCodesOfOneThread) {
    support::Rng g(0x5A1, support::Rng::test_name_salt());
    struct Case {
        std::uint32_t blocks, groups, extra_depth;
    };
    for (const Case &c : {Case{13, 63, 3}, Case{7, 66, 0}, Case{9, 5, 1}})
        for (const bool requantize : {false, true}) {
            const std::uint32_t rows = 32 * c.blocks, depth = 4 * c.groups + c.extra_depth;
            std::vector<std::uint8_t> in(std::size_t{rows} * depth);
            for (auto &v : in)
                v = static_cast<std::uint8_t>(2 * g.uniform<std::uint32_t>(0, 127));
            std::vector<std::uint8_t> want;
            for (std::uint32_t b = 0; b < c.blocks; ++b)
                for (std::uint32_t q = 0; q < c.groups; ++q)
                    for (std::uint32_t j = 0; j < 32; ++j)
                        for (std::uint32_t d = 0; d < 4; ++d) {
                            const std::uint8_t v = in[std::size_t{32 * b + j} * depth + 4 * q + d];
                            want.push_back(requantize ? static_cast<std::uint8_t>(v / 2) : v);
                        }
            for (const bool workers : {false, true})
                for (const bool disturbed : {false, true}) {
                    SCOPED_TRACE(std::to_string(c.blocks) + " blocks of " + std::to_string(c.groups) + " groups" +
                                 (requantize ? ", requantized" : "") + (workers ? ", on the workers" : ", one thread") +
                                 (disturbed ? ", again over a result changed in a few bytes" : ""));
                    // A second execution meets its previous result with single bytes changed at the start, in
                    // the middle (inside a block) and at the last byte: it must restore each of them.
                    EXPECT_TRUE(
                        fx::OpTester("MatMul_Vexa_weight_repacking@fB*2")
                            .input(fx::TensorArg("fB", {1, 1, rows, depth}).quant(0.5f, 0).bytes(in))
                            .output(fx::TensorArg("fB", {c.blocks, c.groups, 32, 4})
                                        .quant(requantize ? 1.0f : 0.5f, 0)
                                        .bytes(want))
                            .on_workers(workers)
                            .executions(disturbed ? 2 : 1)
                            .between_executions([&](Graph &, const Op &op) {
                                auto *bytes = static_cast<std::uint8_t *>(
                                    const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
                                for (const std::size_t at : {std::size_t{0}, want.size() / 2 + 37, want.size() - 1})
                                    bytes[at] ^= 0x01;
                            })
                            .run());
                }
        }
}

TEST(MatMulPrep, InOffsetVectors) {
    // Zero point 128 over one row 1, 2, 3, 4: -(10 x 128).
    EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_in_offset_vec")
                            .input(fx::TensorArg("fB", {1, 1, 1, 4}).data<std::uint8_t>({1, 2, 3, 4}))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({128.0f}))
                            .output(fx::TensorArg("fs", {1, 1, 1, 1}).data<std::int32_t>({-1280}))),
              2u);
    // Signed rows, d0 = 2 and d2 = 2 (d1 not iterated), a zero point read as a real and truncated.
    EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_in_offset_vec")
                            .input(fx::TensorArg("fb", {2, 1, 2, 3})
                                       .data<std::int8_t>({1, 2, 3, -128, -1, 0, 127, 127, 1, 5, 5, -20}))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({-7.9f}))
                            .output(fx::TensorArg("fs", {2, 1, 1, 2}).data<std::int32_t>({42, -903, 1785, -70}))),
              2u);
    // Rows longer than the sums' lanes (two whole runs of 32 and a tail of 11, and a row of 32 exactly), rows
    // past the 16-bit partial sums' runs of 256 (exactly one, one and a code, two and a tail) whose first row
    // holds the codes of largest magnitude, and a zero point whose products wrap: -(sum x zero point) modulo
    // 2^32, from the exact sums.
    support::Rng g(0x4B4, support::Rng::test_name_salt());
    for (const std::uint32_t len : {75u, 32u, 256u, 257u, 600u}) {
        SCOPED_TRACE("rows of " + std::to_string(len));
        std::vector<std::uint8_t> u(3 * len);
        std::vector<std::int8_t> v(3 * len);
        for (auto &c : u)
            c = g.uniform<std::uint8_t>(0, 255);
        for (auto &c : v)
            c = g.uniform<std::int8_t>(-128, 127);
        for (std::uint32_t i = 0; i < len; ++i) {
            u[i] = 255;
            v[i] = -128;
            v[len + i] = 127;
        }
        const std::int64_t zp = 2000000000;
        std::vector<std::int32_t> wu, wv;
        for (std::uint32_t r = 0; r < 3; ++r) {
            std::int64_t su = 0, sv = 0;
            for (std::uint32_t i = 0; i < len; ++i) {
                su += u[r * len + i];
                sv += v[r * len + i];
            }
            wu.push_back(low32(-su * zp));
            wv.push_back(low32(-sv * zp));
        }
        const fx::TensorArg zero = fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({float(zp)});
        EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_in_offset_vec")
                                .input(fx::TensorArg("fB", {1, 1, 3, len}).data(u))
                                .param(zero)
                                .output(fx::TensorArg("fs", {1, 1, 1, 3}).data(wu))),
                  2u);
        EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_in_offset_vec")
                                .input(fx::TensorArg("fb", {1, 1, 3, len}).data(v))
                                .param(zero)
                                .output(fx::TensorArg("fs", {1, 1, 1, 3}).data(wv))),
                  2u);
    }
    // The vector twin over a slab of 64 codes: no whole vector, 32 zero words.
    EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_in_offset_vec_alt")
                            .input(fx::TensorArg("fB", {1, 1, 2, 32}).data(std::vector<std::uint8_t>(64, 200)))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({128.0f}))
                            .output(fx::TensorArg("fs", {1, 1, 1, 32}).data(std::vector<std::int32_t>(32, 0)))),
              2u);
}

// Lane j of a slab sums the codes at positions p = j mod 32 of its whole 128-code vectors; the zero point
// counts as its low byte.
TEST(MatMulPrep, InOffsetVectorTwinSumsLanes) {
    support::Rng g(0x4B4, support::Rng::test_name_salt());
    const std::uint32_t slabs = 3, len = 320; // two whole vectors and 64 codes that are not read
    std::vector<std::int8_t> w(slabs * len);
    for (auto &v : w)
        v = g.uniform<std::int8_t>(-128, 127);
    const std::int64_t zp = 300; // low byte 44
    std::vector<std::int32_t> want;
    for (std::size_t s = 0; s < slabs; ++s)
        for (std::size_t j = 0; j < 32; ++j) {
            std::int64_t sum = 0;
            for (std::size_t p = j; p < 256; p += 32)
                sum += w[s * len + p];
            want.push_back(low32(-sum * (zp & 255)));
        }
    EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_in_offset_vec_alt")
                            .input(fx::TensorArg("fb", {1, slabs, 10, 32}).data(w))
                            .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({float(zp)}))
                            .output(fx::TensorArg("fs", {1, 1, slabs, 32}).data(want))),
              2u);
}

TEST(MatMulPrep, InOffsetRefusals) {
    for (const char *op : {"MatMul_Vexa_in_offset_vec@fs.fB.t", "MatMul_Vexa_in_offset_vec_alt@fs.fB.t"}) {
        SCOPED_TRACE(op);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester(op)
                        .input(fx::TensorArg("fB", {2, 1, 1, 128}).data(std::vector<std::uint8_t>(256, 1)))
                        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f}))
                        .output(fx::TensorArg("fs", {1, 1, 1, 64}))
                        .expect_status(2)
                        .run());
        const std::string line = std::string(op).find("_alt") != std::string::npos
                                     ? "matmul_opt:269::ERROR:matmul_Vexa_compute_in_offset_vec_alt got invalid "
                                       "weight shape: [2,1,1,128]\n"
                                     : "matmul_opt:212::ERROR:matmul_Vexa_compute_in_offset_vec got invalid weight "
                                       "shape: [2,1,1,128]\n";
        EXPECT_TRUE(log.contains(line)) << log.all();
        // An output short of the words.
        EXPECT_TRUE(fx::OpTester(op)
                        .input(fx::TensorArg("fB", {1, 2, 2, 128}).data(std::vector<std::uint8_t>(512, 1)))
                        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f}))
                        .output(fx::TensorArg("fs", {1, 1, 1, 1}))
                        .expect_status(2)
                        .run());
    }
}

struct FoldCase {
    const char *what;
    float ws_scale, out_scale, bias_scale;
    std::int32_t bias_offset, out_offset;
    std::vector<std::int32_t> ws, bias, out;
    Dims ws_dims{1, 1, 1, 2}, bias_dims{1, 1, 1, 2}, out_dims{1, 1, 1, 2};
};

fx::OpTester fold(const FoldCase &c) {
    fx::OpTester t("MatMul_add_bias_to_weight_sum");
    t.input(fx::TensorArg("fs", c.ws_dims).quant(c.ws_scale, 0).data(c.ws))
        .param(fx::TensorArg("fs", c.bias_dims).quant(c.bias_scale, c.bias_offset).data(c.bias));
    fx::TensorArg out("fs", c.out_dims);
    out.quant(c.out_scale, c.out_offset);
    if (!c.out.empty()) out.data(c.out);
    t.output(out);
    return t;
}

TEST(MatMulPrep, BiasFolding) {
    const FoldCase cases[] = {
        {"equal scales saturate",
         0.5f,
         0.5f,
         0.5f,
         0,
         0,
         {2147483647, -2147483647 - 1},
         {1, -1},
         {2147483647, -2147483647 - 1}},
        {"bias scale twice the output's", 0.5f, 0.5f, 1.0f, 0, 0, {10, 10}, {3, -3}, {16, 4}},
        {"difference below 1e-5", 1.0e-6f, 1.0e-6f, 2.0e-6f, 0, 0, {10, 10}, {3, -3}, {13, 7}},
        // r = 3 / 8: shift 0, q = 805306368; 1000 r = 375 and -999 r = -374.625, rounded half up.
        {"bias scale below the output's", 8.0f, 8.0f, 3.0f, 0, 0, {0, 0}, {1000, -999}, {375, -375}},
        // One bias row for two weight-sum rows.
        {"shared bias row",
         1.0f,
         1.0f,
         1.0f,
         0,
         0,
         {1, 2, 3, 4},
         {10, 20},
         {11, 22, 13, 24},
         {2, 1, 1, 2},
         {1, 1, 1, 2},
         {2, 1, 1, 2}},
        {"bias row per weight-sum row",
         1.0f,
         1.0f,
         1.0f,
         0,
         0,
         {1, 2, 3, 4},
         {10, 20, 30, 40},
         {11, 22, 33, 44},
         {2, 1, 1, 2},
         {2, 1, 1, 2},
         {2, 1, 1, 2}},
    };
    for (const FoldCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ran_count(fold(c)), 3u);
        // Again over its previous result with single words changed at the start, in the middle and at the end.
        const std::size_t words = count(c.out_dims);
        EXPECT_EQ(ran_count(fold(c).executions(2).between_executions([words](Graph &, const Op &op) {
                      auto *w =
                          static_cast<std::int32_t *>(const_cast<Tensor *>(op.get_input_output(0, false))->raw_data());
                      for (const std::size_t at : {std::size_t{0}, words / 2, words - 1})
                          w[at] ^= 0x100;
                  })),
                  3u);
    }
}

TEST(MatMulPrep, BiasFoldingRefusals) {
    struct Refusal {
        FoldCase c;
        const char *message;
    };
    const Refusal cases[] = {
        {{"output offset 5", 1.0f, 1.0f, 1.0f, 0, 5, {1, 2}, {1, 2}, {}},
         "matmul_opt:346::ERROR:matmul_add_bias_to_weight_sum 0!= bias_offset: 0 or 0!= out_offset: 5\n"},
        {{"bias offset 3", 1.0f, 1.0f, 1.0f, 3, 0, {1, 2}, {1, 2}, {}},
         "matmul_opt:346::ERROR:matmul_add_bias_to_weight_sum 0!= bias_offset: 3 or 0!= out_offset: 0\n"},
        {{"weight-sum scale differs", 0.5f, 0.25f, 1.0f, 0, 0, {1, 2}, {1, 2}, {}},
         "matmul_opt:338::ERROR:matmul_add_bias_to_weight_sum weight sum scale: 0.500000 != output scale: 0.250000\n"},
        {{"bias narrower", 1.0f, 1.0f, 1.0f, 0, 0, {1, 2}, {1}, {}, {1, 1, 1, 2}, {1, 1, 1, 1}, {1, 1, 1, 2}},
         "matmul_opt:330::ERROR:matmul_add_bias_to_weight_sum got invalid shapes!\n"},
        {{"rows differ", 1.0f, 1.0f, 1.0f, 0, 0, {1, 2, 3, 4}, {1, 2}, {}, {2, 1, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 2}},
         "matmul_opt:330::ERROR:matmul_add_bias_to_weight_sum got invalid shapes!\n"},
        {{"output narrower than the sums",
          1.0f,
          1.0f,
          1.0f,
          0,
          0,
          {1, 2},
          {1, 2},
          {},
          {1, 1, 1, 2},
          {1, 1, 1, 2},
          {1, 1, 1, 1}},
         "matmul_opt:330::ERROR:matmul_add_bias_to_weight_sum got invalid shapes!\n"},
    };
    for (const Refusal &r : cases) {
        SCOPED_TRACE(r.c.what);
        support::LogCapture log;
        // The operator's 255 reaches the caller of the execution as -1.
        EXPECT_TRUE(fold(r.c).expect_status(-1).run());
        EXPECT_TRUE(log.contains(r.message)) << log.all();
    }
}

// The preparation nodes' store: whatever dst held, it ends with src's bytes, over lengths with and without a
// partial last line and at offsets off the line grid, for a copy that differs nowhere, in one byte (first,
// inside, last of a line, in the tail) or everywhere; the bytes after n stay untouched.
TEST(StoreChanged, LeavesTheSourcesBytes) {
    support::Rng g(0x5C4, support::Rng::test_name_salt());
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                std::size_t{130}, std::size_t{255}, std::size_t{4096}, std::size_t{4100}}) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{7}}) {
            const std::vector<std::uint8_t> src = g.bytes(n + at);
            // One changed byte in the first line, at a line's ends, at the ends of the 1024-byte spans and in
            // the last byte; then no change, then every byte changed.
            const std::vector<std::size_t> changes{0, 63, 64, 100, 1023, 1024, 3000, n - 1};
            const std::size_t rounds = changes.size() + 2;
            for (std::size_t round = 0; round < rounds; ++round) {
                std::vector<std::uint8_t> dst = src;
                dst.push_back(0xA5);
                if (round < changes.size()) {
                    if (changes[round] >= n) continue;
                    dst[at + changes[round]] ^= 0x40;
                } else if (round == rounds - 1) {
                    for (std::size_t i = at; i < at + n; ++i)
                        dst[i] = static_cast<std::uint8_t>(~src[i]);
                }
                kxn::ops::store_changed(dst.data() + at, src.data() + at, n);
                SCOPED_TRACE("n " + std::to_string(n) + " at " + std::to_string(at) + " round " +
                             std::to_string(round));
                EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
                EXPECT_EQ(dst.back(), 0xA5);
            }
        }
    }
}

// --- output rescale ---

struct RescaleCase {
    const char *what, *out_code;
    float in_scale, out_scale;
    std::int32_t out_offset;
    std::vector<std::int32_t> in;
    std::vector<std::int32_t> codes; // the expected codes, widened
};

TEST(MatMulRescale, CodesOfEachOutputForm) {
    const RescaleCase cases[] = {
        {"u8, ratio 0.5", "fB", 0.5f, 1.0f, 0, {3, -3, 1, 600}, {2, 0, 1, 255}},
        {"u8, ratio 0.5, offset 128", "fB", 0.5f, 1.0f, 128, {3, -3, -300, 300}, {130, 127, 0, 255}},
        {"i16, equal scales", "fh", 0.25f, 0.25f, 0, {7, 100000, -40000, -7}, {7, 32767, -32768, -7}},
        {"u16, equal scales", "fH", 0.25f, 0.25f, 0, {7, 100000, -40000, -7}, {32775, 65535, 0, 32761}},
        // Ratio 3: shift 2, q = 3 x 2^29; the shift within 32 bits loses the high bits of 2^30.
        {"i16, ratio 3", "fh", 3.0f, 1.0f, 0, {5, -5, 1 << 30, 20000}, {15, -15, 0, 32767}},
        // The output offset is read for the u8 form only.
        {"u16 ignores the offset", "fH", 1.0f, 1.0f, 77, {0, 1}, {32768, 32769}},
    };
    for (const RescaleCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<std::uint32_t>(c.in.size());
        fx::TensorArg out(c.out_code, {1, 1, 1, n});
        out.quant(c.out_scale, c.out_offset);
        const std::string code(c.out_code);
        if (code == "fB")
            out.data(std::vector<std::uint8_t>(c.codes.begin(), c.codes.end()));
        else if (code == "fh")
            out.data(std::vector<std::int16_t>(c.codes.begin(), c.codes.end()));
        else
            out.data(std::vector<std::uint16_t>(c.codes.begin(), c.codes.end()));
        const std::string op = code == "fB"   ? "MatMul_Vexa_qu8_rescale"
                               : code == "fh" ? "MatMul_Vexa_qi16_rescale"
                                              : "MatMul_Vexa_qu16_rescale";
        EXPECT_EQ(
            ran_count(
                fx::OpTester(op).input(fx::TensorArg("fs", {1, 1, 1, n}).quant(c.in_scale, 0).data(c.in)).output(out)),
            2u);
    }
}

// In a graph whose environment has vector workers the rescale hands runs of its elements to them: every code,
// one thread and on the workers, is the exact one (ratio 1/2 of even sums, and equal scales), over counts that
// leave a short last run, a partial last block of columns, and runs of the product's tiles (four rows by one or
// more blocks of 32 columns) that start and end inside a row of tiles (70 rows: 18 rows of 13 one-block tiles
// among five threads).
TEST(MatMulRescale, OnTheWorkersGivesTheCodesOfOneThread) {
    for (const std::uint32_t rows : {77u, 70u, 3u}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const std::uint32_t cols = 401;
        const std::size_t n = std::size_t{rows} * cols;
        std::vector<std::int32_t> even(n), wide(n);
        std::vector<std::uint8_t> u8(n);
        std::vector<std::int16_t> i16(n);
        for (std::size_t i = 0; i < n; ++i) {
            even[i] = 4 * static_cast<std::int32_t>(i % 200) - 400;
            u8[i] = static_cast<std::uint8_t>(std::clamp(even[i] / 2 + 100, 0, 255));
            wide[i] = static_cast<std::int32_t>(i * 37 % 70001) - 35000;
            i16[i] = static_cast<std::int16_t>(std::clamp(wide[i], -32768, 32767));
        }
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(workers ? "on the workers" : "one thread");
            EXPECT_TRUE(fx::OpTester("MatMul_Vexa_qu8_rescale@fB.fs")
                            .input(fx::TensorArg("fs", {1, 1, rows, cols}).quant(0.5f, 0).data(even))
                            .output(fx::TensorArg("fB", {1, 1, rows, cols}).quant(1.0f, 100).data(u8))
                            .on_workers(workers)
                            .run());
            EXPECT_TRUE(fx::OpTester("MatMul_Vexa_qi16_rescale@fh.fs")
                            .input(fx::TensorArg("fs", {1, 1, rows, cols}).quant(0.25f, 0).data(wide))
                            .output(fx::TensorArg("fh", {1, 1, rows, cols}).quant(0.25f, 0).data(i16))
                            .on_workers(workers)
                            .run());
        }
    }
}

// 130 words: a group of 128 and two more; the bytes after the 130th stay as they were.
TEST(MatMulRescale, WritesExactlyTheInputsCount) {
    std::vector<std::int32_t> in(130);
    std::vector<std::uint8_t> want(130);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::int32_t>(i * 4) - 200;
        // ratio 0.5 with offset 100: 0.5 x (4i - 200) + 100 = 2i exactly.
        want[i] = static_cast<std::uint8_t>(std::min<std::size_t>(2 * i, 255));
    }
    EXPECT_TRUE(fx::OpTester("MatMul_Vexa_qu8_rescale@fB.fs")
                    .input(fx::TensorArg("fs", {1, 1, 2, 65}).quant(0.5f, 0).data(in))
                    .output(fx::TensorArg("fB", {1, 1, 1, 130}).quant(1.0f, 100).data(want))
                    .guard_buffers()
                    .run());
    // An output smaller than the input's words is refused.
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("MatMul_Vexa_qu8_rescale@fB.fs")
                    .input(fx::TensorArg("fs", {1, 1, 2, 65}).quant(0.5f, 0).data(in))
                    .output(fx::TensorArg("fB", {1, 1, 1, 129}).quant(1.0f, 100))
                    .expect_status(2)
                    .run());
    EXPECT_TRUE(log.contains("matmul_opt:600::ERROR:matmul rescale: operands too small for the shapes\n")) << log.all();
}

// Every row takes q[0], q[1], q[2] at the shift of the first channel's ratio.
TEST(MatMulRescale, PerChannelMultipliers) {
    const std::vector<std::int32_t> in{10, 10, 10, -8, 6, 100, 1000, 1000, 1000};
    // in scale 1, scales[0] 2, out scale 1: r0 = 2, shift 2. q = 2^29, 2^30, 3 x 2^29 stand for 1, 2 and 3.
    const std::vector<std::int32_t> q{1 << 29, 1 << 30, 3 << 29};
    const std::vector<std::uint8_t> want{15, 25, 35, 0, 17, 255, 255, 255, 255};
    EXPECT_EQ(ran_count(fx::OpTester("MatMul_Vexa_qu8_per_channel_rescale")
                            .input(fx::TensorArg("fs", {1, 1, 3, 3}).quant(1.0f, 0).data(in))
                            .param(fx::TensorArg("fi", {1, 1, 1, 3}).data(q))
                            .param(fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({2.0f, 4.0f, 6.0f}))
                            .output(fx::TensorArg("fB", {1, 1, 3, 3}).quant(1.0f, 5).data(want))),
              2u);
    // Fewer multipliers than channels: refused.
    EXPECT_TRUE(fx::OpTester("MatMul_Vexa_qu8_per_channel_rescale@fB.fs.fi.ff")
                    .input(fx::TensorArg("fs", {1, 1, 3, 3}).quant(1.0f, 0).data(in))
                    .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({1, 2}))
                    .param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({2.0f}))
                    .output(fx::TensorArg("fB", {1, 1, 3, 3}).quant(1.0f, 5))
                    .expect_status(2)
                    .run());
}

} // namespace
