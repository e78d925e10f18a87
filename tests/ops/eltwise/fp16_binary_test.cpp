// The half-precision binary operators through the engine: the tile walk's broadcasting and single-value
// loops, the block paths with their fallbacks and warnings, the compiled TCM add, Mul's special and flat
// paths, v::ZeroMul, Min and Max, SquaredDifference, and every registration over its variants. Expected
// values come from a model in double precision: each operand's exact value, the operation, then the
// roundings the operators define (float, then half, nearest even, found by search over the halves).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eltwise_f16/eltwise_f16.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/f16act_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;

// --- the model ---
// Halves as exact doubles and back to the nearest half (ties to even, beyond the range infinity, NaN 0x7E00).
using fx::f16model::is_nan;
using fx::f16model::value;
std::uint16_t nearest_half(double v) {
    return fx::f16model::nearest(v);
}
// The value goes to float first and to half second, and the order can decide a tie. For 1 + 2^-11
// + 2^-30 the float step drops the 2^-30, which leaves an exact tie that goes to the even code
// 0x3C00; one direct rounding would give 0x3C01.
std::uint16_t via_float(double v) {
    return nearest_half(static_cast<double>(static_cast<float>(v)));
}
// Works on the code and not on the value, so -0 (0x8000), negative infinity and a NaN of either
// sign become +0, while +infinity passes through unchanged.
std::uint16_t clamp_zero(std::uint16_t h) {
    return (is_nan(h) || (h & 0x8000)) ? 0 : h;
}

enum class F { add, sub, add_relu, sub_relu, mul, min, max, sqdiff };
// Sums, differences and products of two halves are exact in double: a sum spans about 41 bits at
// most and a product has 22 significant bits. The rounding in via_float is therefore the only one
// these cases see. The relu forms clamp after that rounding, on the final code.
std::uint16_t model(F f, std::uint16_t a, std::uint16_t b) {
    const double x = value(a), y = value(b);
    switch (f) {
    case F::add:
        return via_float(x + y);
    case F::sub:
        return via_float(x - y);
    case F::add_relu:
        return clamp_zero(via_float(x + y));
    case F::sub_relu:
        return clamp_zero(via_float(x - y));
    case F::mul:
        return via_float(x * y);
    case F::min:
    case F::max: {
        // A NaN operand yields the other operand, so a NaN comes out only when both are NaN, and
        // then it is b's code. These tests must come before the comparisons below, which are false
        // for a NaN.
        if (is_nan(a)) return b;
        if (is_nan(b)) return a;
        // Equal values need a rule because -0 == +0. Min prefers the negative zero and max the
        // positive one, whichever side it is on: min(+0, -0) has x == y with the sign of x clear,
        // so b (0x8000) is taken; max(-0, +0) also takes b (0x0000).
        const bool a_first = x < y || (x == y && (f == F::min ? std::signbit(x) : !std::signbit(x)));
        const bool take_a = f == F::min ? a_first : !(x < y || (x == y && std::signbit(x)));
        return take_a ? a : b;
    }
    case F::sqdiff: {
        // The difference is rounded to float before it is squared. Its square has at most 48
        // significant bits, so it is exact in double and is rounded just once more to float and
        // once to half.
        const double d = static_cast<float>(x - y);
        return via_float(d * d);
    }
    }
    return 0;
}

// Row-major index of (n, h, w, c) in dims, with size-1 dims read at 0.
std::size_t bcast_index(const Dims &d, std::uint32_t n, std::uint32_t h, std::uint32_t w, std::uint32_t c) {
    // Reading a size-1 dim at 0 is what repeats the operand. With d = {1, 1, 1, 64} the position
    // (0, 3, 2, 10) gives index 10, and with d = {2, 3, 5, 7} the position (1, 2, 3, 4) gives
    // ((1*3 + 2)*5 + 3)*7 + 4 = 200 of 210.
    const auto at = [](std::uint32_t i, std::uint32_t size) { return size == 1 ? 0u : i; };
    return ((std::size_t(at(n, d[0])) * d[1] + at(h, d[1])) * d[2] + at(w, d[2])) * d[3] + at(c, d[3]);
}
// Takes the larger size per dim and does not check that the shapes broadcast; callers that want
// incompatible shapes give the output dims themselves.
Dims extent(const Dims &a, const Dims &b) {
    return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}
// Appends in row-major order, the order bcast_index uses, so the result can be handed to tensor()
// with the extent as its dims. Each dim of a and b must equal the extent's or be 1, otherwise the
// index leaves the operand's codes.
Codes expected(F f, const Dims &da, const Codes &a, const Dims &db, const Codes &b) {
    const Dims e = extent(da, db);
    Codes out;
    for (std::uint32_t n = 0; n < e[0]; ++n)
        for (std::uint32_t h = 0; h < e[1]; ++h)
            for (std::uint32_t w = 0; w < e[2]; ++w)
                for (std::uint32_t c = 0; c < e[3]; ++c)
                    out.push_back(model(f, a[bcast_index(da, n, h, w, c)], b[bcast_index(db, n, h, w, c)]));
    return out;
}

// Finite codes of moderate size with the signed zeros and an occasional special mixed in.
Codes random_codes(support::Rng &rng, std::size_t n, bool specials = true) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x0001, 0x83FF, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00};
    // Nine of the 64 values of pick select a special, so about one code in seven is a zero, a
    // subnormal, a largest finite value, an infinity or a NaN when specials are on.
    std::uniform_int_distribution<unsigned> code(0, 0xFFFF), pick(0, 63);
    Codes c(n);
    for (auto &x : c) {
        const unsigned p = pick(rng);
        if (specials && p < 9)
            x = kSpecials[p];
        else
            x = static_cast<std::uint16_t>((code(rng) & 0x8000) | (0x1000 + code(rng) % 0x4000));
    }
    return c;
}
std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// Builds the broadcast word the operators expect: bit 0 when a is repeated along some dim, bit 1
// when b is. For {2, 9, 5, 1} and {1, 9, 1, 40} the extent is {2, 9, 5, 40}; a falls short in
// depth and b in batch and width, so the word is 3.
std::uint32_t word_for(const Dims &da, const Dims &db) {
    const Dims e = extent(da, db);
    std::uint32_t w = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (da[i] != e[i]) w |= 1;
        if (db[i] != e[i]) w |= 2;
    }
    return w;
}
fx::TensorArg tensor(const std::string &code, const Dims &d, const Codes &c) {
    // The returned argument is constructed within this full expression, while the temporary it is
    // moved from still exists.
    return std::move(fx::TensorArg(code, d).data<std::uint16_t>(c));
}
fx::TensorArg word(std::uint32_t w) {
    return std::move(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(w)}));
}

struct Operands {
    fx::TensorArg a, b;
};
// A case of signature sig: a and b constants, the broadcast word, the expected output.
fx::OpTester binary_case(const std::string &sig, F f, const Dims &da, const Codes &a, const Dims &db, const Codes &b,
                         std::uint32_t w, const Dims &pa = {0, 0, 0, 0}, const Dims &pb = {0, 0, 0, 0},
                         const Dims &po = {0, 0, 0, 0}) {
    // The codes come output first, then the operands: "Mul.fp16@ce*2.fe.fi" stands for a ce
    // output, a ce a, an fe b and the fi word, with *2 repeating a code.
    const auto codes = *fx::signature_codes(sig);
    fx::TensorArg ta = tensor(codes[1], da, a), tb = tensor(codes[2], db, b);
    fx::TensorArg to = tensor(codes[0], extent(da, db), expected(f, da, a, db, b));
    // Pads apply only to blocked layouts. A pad passed for a flat operand is dropped, so one set
    // of pads can be used with mixed signatures.
    if (fx::tensor_type_facts(codes[1])->blocked()) ta.pad_before(pa);
    if (fx::tensor_type_facts(codes[2])->blocked()) tb.pad_before(pb);
    if (fx::tensor_type_facts(codes[0])->blocked()) to.pad_before(po);
    fx::OpTester t(sig);
    // The order a, b, word is the operator's input order and matters for Sub, where swapping the
    // operands changes the sign of the result.
    t.param(ta).param(tb).param(word(w)).output(to);
    return t;
}

// --- the tile walk ---
TEST(Fp16TileWalk, BroadcastsAndSingleValuesInOperandOrder) {
    struct Case {
        const char *sig;
        F f;
        Dims da, db;
    };
    // A block holds 8 rows, 4 columns and 32 channels, and many of these shapes end inside one.
    // Depth 33 puts a single channel in a second block and height 17 a single row in a third, so
    // partial tiles are walked as well as whole ones.
    const Case cases[] = {
        {"Sub.fp16@ce*3.fi", F::sub, {1, 1, 1, 1}, {1, 5, 6, 40}},                 // 5.0 - b, not b - 5.0
        {"SquaredDifference.fp16@fe*3.fi", F::sqdiff, {1, 1, 1, 1}, {2, 3, 5, 7}}, // (s - x)^2
        {"Sub.fp16@fe*3.fi", F::sub, {2, 3, 5, 7}, {1, 1, 1, 1}},                  // x - s
        {"Sub.fp16@ce*3.fi", F::sub, {1, 1, 1, 1}, {1, 1, 1, 1}},                  // both single
        {"Add.fp16@ce*3.fi", F::add, {1, 8, 4, 32}, {2, 8, 4, 32}},                // a's one batch, twice
        {"Mul.fp16@ce*2.fe.fi", F::mul, {1, 3, 9, 70}, {1, 3, 9, 70}},             // height 3
        {"Max.fp16@ce.fe.ce.fi", F::max, {1, 1, 1, 32}, {1, 5, 7, 32}},
        {"Min.fp16@fe*3.fi", F::min, {1, 1, 1, 1}, {1, 4, 3, 33}},
        {"Min.fp16@Ce*2.Fe.fi", F::min, {2, 9, 5, 1}, {1, 9, 1, 40}}, // both broadcast
        {"SquaredDifference.fp16@Ce.ce.Ce.fi", F::sqdiff, {1, 17, 6, 33}, {1, 17, 6, 33}},
        {"Add.fp16@Fe.fe.Fe.fi", F::add, {1, 4, 4, 8}, {1, 1, 1, 8}},
        // A plane-wide operand is read once per batch and depth step, past the steps it holds as well.
        {"Add.fp16@ce*3.fi", F::add, {2, 12, 9, 300}, {1, 1, 1, 300}},
        {"Sub.fp16@fe*3.fi", F::sub, {1, 1, 1, 70}, {2, 17, 6, 70}},
        {"Mul.fp16@ce*2.fe.fi", F::mul, {2, 9, 5, 40}, {2, 1, 1, 40}},
        {"Max.fp16@Ce.fe.ce.fi", F::max, {1, 1, 1, 33}, {3, 8, 5, 33}},
    };
    support::Rng rng(0xF16B, support::Rng::test_name_salt());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        Codes a = random_codes(rng, count(c.da)), b = random_codes(rng, count(c.db));
        // A fixed nonzero value makes swapped operands visible in Sub. Being inside the range of
        // the ordinary random codes, it also lets Min choose from both sides. A single-valued b
        // keeps its random code.
        if (count(c.da) == 1) a[0] = 0x4500; // 5.0
        EXPECT_TRUE(binary_case(c.sig, c.f, c.da, a, c.db, b, word_for(c.da, c.db)).run());
    }
}

TEST(Fp16TileWalk, PaddedCroutonsAndInPlaceOutputs) {
    support::Rng rng(0xF16C, support::Rng::test_name_salt());
    // No dim is a multiple of the block's 8, 4 and 32, so the last tile is partial in height,
    // width and depth even without pads.
    const Dims d{1, 11, 7, 45};
    const Codes a = random_codes(rng, count(d)), b = random_codes(rng, count(d));
    // Unaligned pads make every tile go through the buffers; aligned ones let the output take them in place.
    // (Tile access addresses depth from the block's first channel, so these pads leave depth at 0.)
    for (const Dims &po : {Dims{0, 0, 0, 0}, Dims{0, 3, 1, 0}, Dims{0, 8, 4, 0}}) {
        SCOPED_TRACE(testing::Message() << "output pads " << po[1] << "," << po[2] << "," << po[3]);
        // Each of these pads puts a off the block grid by rows, by columns or by both, under all
        // three output pads. Pads move only the storage, so the nine runs share the same operands
        // and must give the same logical codes.
        for (const Dims &pa : {Dims{0, 1, 0, 0}, Dims{0, 0, 1, 0}, Dims{0, 5, 3, 0}})
            EXPECT_TRUE(binary_case("Mul.fp16@ce*3.fi", F::mul, d, a, d, b, 0, pa, {0, 0, 0, 0}, po).run())
                << pa[1] << "," << pa[2] << "," << pa[3];
    }
}

TEST(Fp16TileWalk, EmptyExtentsAnswerZero) {
    for (const Dims &d : {Dims{0, 2, 3, 4}, Dims{1, 0, 3, 4}, Dims{1, 2, 0, 4}, Dims{1, 2, 3, 0}}) {
        // Each dim is zero in turn, and count() is then 0, which is why empty code vectors fit the
        // shapes. The shapes are equal, so the word is 0, and the run is expected to succeed,
        // unlike the refusals in the next test.
        SCOPED_TRACE(testing::Message() << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3]);
        for (const char *sig : {"Sub.fp16@fe*3.fi", "Sub.fp16@Fe*3.fi"}) {
            const auto codes = *fx::signature_codes(sig);
            fx::OpTester t(sig);
            t.param(tensor(codes[1], d, Codes{})).param(tensor(codes[2], d, Codes{})).param(word(0));
            t.output(tensor(codes[0], d, Codes{}));
            EXPECT_TRUE(t.run()) << sig;
        }
    }
}

// Shapes that do not broadcast to the extent, a broadcast word that does not say so, and an output below
// the extent are refused before anything is written.
TEST(Fp16TileWalk, RefusesShapesTheWalkCannotServe) {
    struct Case {
        const char *what;
        Dims da, db, dout;
        std::uint32_t w;
    };
    // The second and third cases have shapes that would be served with word 2, the value word_for
    // gives for them; only the word is wrong. In the fourth the operands agree and only the
    // output's batch is too small.
    const Case cases[] = {
        {"incompatible depth", {1, 4, 4, 8}, {1, 4, 4, 6}, {1, 4, 4, 8}, 0},
        {"missing broadcast bit", {1, 4, 4, 8}, {1, 1, 1, 8}, {1, 4, 4, 8}, 0},
        {"bit of the wrong input", {1, 4, 4, 8}, {1, 1, 1, 8}, {1, 4, 4, 8}, 1},
        {"output below the extent", {2, 4, 4, 8}, {2, 4, 4, 8}, {1, 4, 4, 8}, 0},
        {"single value, small output", {1, 1, 1, 1}, {3, 4, 4, 8}, {1, 4, 4, 8}, 0},
    };
    for (const Case &c : cases) {
        for (const char *sig : {"Mul.fp16@fe*3.fi", "Mul.fp16@ce*3.fi"}) {
            SCOPED_TRACE(testing::Message() << c.what << " " << sig);
            const auto codes = *fx::signature_codes(sig);
            fx::OpTester t(sig);
            // All operands are 1.0 (0x3C00), since only the status and the message count here. The
            // output is given no expected codes.
            t.param(tensor(codes[1], c.da, Codes(count(c.da), 0x3C00)))
                .param(tensor(codes[2], c.db, Codes(count(c.db), 0x3C00)))
                .param(word(c.w))
                .output(fx::TensorArg(codes[0], c.dout))
                .expect_status(-1);
            // The capture must exist before the run to collect its lines. Looking for the tile
            // walk's tag then shows that the -1 came from its own check and not from some other
            // failure.
            support::LogCapture log(2);
            EXPECT_TRUE(t.run());
            EXPECT_NE(log.all().find("fp16_binary_by_tile:"), std::string::npos) << log.all();
        }
    }
}

// --- Add and Sub ---
TEST(Fp16AddSub, ElementValuesOfEachForm) {
    struct Case {
        const char *sig;
        F f;
        std::uint16_t a, b, want;
    };
    // The codes are written by hand. In the relu rows a negative result must be +0 (0x0000) and
    // not 0x8000, and 65504 + 65504 = 131008 lies beyond the half range and becomes infinity,
    // 0x7C00.
    const Case cases[] = {
        {"Sub.fp16_no_bc@ce*3.fi", F::sub, 0x3C00, 0x4200, 0xC000}, // 1 - 3 = -2
        {"Sub.fp16.relu_no_bc@ce*3.fi", F::sub_relu, 0x3C00, 0x4200, 0x0000},
        {"Add.fp16.relu_no_bc@Ce*3.fi", F::add_relu, 0xBC00, 0x3800, 0x0000}, // -1 + 0.5
        {"Add.fp16_no_bc@ce*3.fi", F::add, 0x7BFF, 0x7BFF, 0x7C00},           // 65504 + 65504
        {"Add.fp16_flat@fe*3.fi", F::add, 0x7BFF, 0x7BFF, 0x7C00},
        {"Sub.fp16@fe*3.fi", F::sub, 0x3C00, 0x4200, 0xC000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        const Dims d{1, 2, 3, 5};
        // Holds the model itself to the hand-written code before the operator is run, so that the
        // other tests do not rest on the model alone.
        ASSERT_EQ(model(c.f, c.a, c.b), c.want);
        const auto codes = *fx::signature_codes(c.sig);
        fx::OpTester t(c.sig);
        t.param(tensor(codes[1], d, Codes(count(d), c.a)))
            .param(tensor(codes[2], d, Codes(count(d), c.b)))
            .param(word(0))
            .output(tensor(codes[0], d, Codes(count(d), c.want)));
        EXPECT_TRUE(t.run());
    }
}

// Block paths over identical layouts compute every element; a differently padded b costs each execution
// the operator's warning and gives the tile walk's result.
TEST(Fp16AddSub, BlockPathsAndTheirFallbacks) {
    struct Case {
        const char *sig;
        F f;
        const char *warning;
    };
    const Case cases[] = {
        {"Add.fp16_no_bc@ce*3.fi", F::add, "fp16_add:133:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
        {"Add.fp16.relu_no_bc@ce*3.fi", F::add_relu,
         "fp16_add:141:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
        {"Sub.fp16_no_bc@Ce*3.fi", F::sub, "fp16_add:149:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
        {"Sub.fp16.relu_no_bc@ce*3.fi", F::sub_relu,
         "fp16_add:157:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
        {"Mul.fp16_no_bc@ce*3.fi", F::mul, "fp16_mul:117:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
        {"Mul.fp16_no_bc@Ce*2.ce.fi", F::mul, "fp16_mul:126:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
        {"Mul.fp16_no_bc@Ce.ce.Ce.fi", F::mul, "fp16_mul:126:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
        {"SquaredDifference.fp16_no_bc@ce*3.fi", F::sqdiff,
         "fp16_binary_by_tile:266:WARNING:fp16_no_broadcast falling back to tile impl!\n"},
    };
    support::Rng rng(0xF16D, support::Rng::test_name_salt());
    // Whole blocks in every dim: 2 x 2 x 2 = 8 blocks without padding elements, so with no pads
    // the two operands and the output have the same block layout.
    const Dims d{1, 16, 8, 64};
    for (const Case &c : cases) {
        const Codes a = random_codes(rng, count(d)), b = random_codes(rng, count(d));
        for (bool padded : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.sig << (padded ? " b padded" : " same layout"));
            fx::OpTester t =
                binary_case(c.sig, c.f, d, a, d, b, 0, {0, 0, 0, 0}, padded ? Dims{0, 1, 2, 0} : Dims{0, 0, 0, 0});
            // Three executions separate a warning given on each execution from one given once, for
            // example while the graph is prepared.
            t.executions(3);
            support::LogCapture log(2);
            EXPECT_TRUE(t.run());
            // Whole lines are compared, newline included, so the text, the source tag and the
            // number in each expected warning must match exactly.
            const auto n = std::count(log.lines().begin(), log.lines().end(), std::string(c.warning));
            EXPECT_EQ(n, padded ? 3 : 0) << log.all();
        }
    }
}

// Equal block counts and origins with different logical shapes: the block path runs block by block, so
// every stored code of the output, padding included, is f of the codes stored at its place (padding 0).
TEST(Fp16AddSub, BlockPathComputesWholeBlocks) {
    support::Rng rng(0xF16E, support::Rng::test_name_salt());
    // All three shapes fit in one 8x4x32 block, so the block counts agree while the logical sizes
    // do not. expected() cannot serve here: extent would be {1, 6, 4, 30}, and indexing a with it
    // would run past its codes.
    const Dims da{1, 5, 3, 20}, db{1, 6, 4, 30}, dout{1, 8, 4, 32};
    const Codes a = random_codes(rng, count(da), false), b = random_codes(rng, count(db), false);
    Codes want;
    for (std::uint32_t h = 0; h < 8; ++h)
        for (std::uint32_t w = 0; w < 4; ++w)
            for (std::uint32_t c = 0; c < 32; ++c) {
                // Gives the code stored at a block position, or 0 where the position is padding
                // for that operand. At row 5 the operand a has only padding while b has data, so
                // the result there is 0 - b; where both are padding it is +0.
                const auto at = [&](const Dims &d, const Codes &v) -> std::uint16_t {
                    return h < d[1] && w < d[2] && c < d[3] ? v[(std::size_t(h) * d[2] + w) * d[3] + c] : 0;
                };
                want.push_back(model(F::sub, at(da, a), at(db, b)));
            }
    fx::OpTester t("Sub.fp16_no_bc@ce*3.fi");
    t.param(tensor("ce", da, a)).param(tensor("ce", db, b)).param(word(0)).output(tensor("ce", dout, want));
    EXPECT_TRUE(t.run());
}

TEST(Fp16AddSub, CompiledTcmEntryBindsItsBlockTables) {
    support::Rng rng(0xF16F, support::Rng::test_name_salt());
    const Dims d{1, 16, 8, 64};
    const Codes a = random_codes(rng, count(d)), b = random_codes(rng, count(d));
    for (bool padded : {false, true}) {
        for (const char *sig : {"Add.fp16.tcm_no_bc@Ce*3.fi", "Sub.fp16.relu_no_bc@Ce*3.fi"}) {
            SCOPED_TRACE(testing::Message() << sig << (padded ? " b padded" : ""));
            // The Sub signature is also the relu form and the Add one is not, so this one flag
            // selects the model function, the expected sign and the expected entry function below.
            const bool sub = std::string(sig).rfind("Sub", 0) == 0;
            fx::OpTester t = binary_case(sig, sub ? F::sub_relu : F::add, d, a, d, b, 0, {0, 0, 0, 0},
                                         padded ? Dims{0, 0, 1, 0} : Dims{0, 0, 0, 0});
            t.executions(3);
            t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                // The data pointer of a run list entry tells what was scheduled. If it is the
                // operator itself, the operator's own execute runs, which is right only for the
                // padded case; if it points a little past the operator's start, a compiled entry
                // was bound to a parameter block kept there.
                const auto &list = g.run_lists.lists[GraphData::kMainList];
                for (std::uint32_t i = 0; i < list.count; ++i) {
                    const auto &e = list.entries[i];
                    const auto *base = reinterpret_cast<const char *>(&op);
                    const auto *data = static_cast<const char *>(e.data);
                    if (data == base)
                        return padded ? ::testing::AssertionSuccess()
                                      : ::testing::AssertionFailure() << "the operator's execute ran";
                    // The first entry that belongs to the operator decides the outcome, and
                    // entries of other data are skipped. The window of 4096 bytes has to cover the
                    // place of the parameter block inside the operator.
                    if (data > base && data < base + 4096) {
                        if (padded) return ::testing::AssertionFailure() << "bound although the layouts differ";
                        const auto *p = static_cast<const kxn::f16bin::addsubf16_param *>(e.data);
                        const bool relu = e.func == &kxn::f16bin::addsub_relu_fp16_crouton_entry;
                        // The count is in blocks: 16/8 * 8/4 * 64/32 = 8. The sign field holds a
                        // half code, 1.0 (0x3C00) for Sub and -1.0 (0xBC00) for Add.
                        if (p->n != 8 || p->sign != (sub ? 0x3C00u : 0xBC00u) || relu != sub)
                            return ::testing::AssertionFailure() << "n " << p->n << " sign " << std::hex << p->sign;
                        return ::testing::AssertionSuccess();
                    }
                }
                return ::testing::AssertionFailure() << "the operator has no entry";
            });
            support::LogCapture log(2);
            EXPECT_TRUE(t.run());
            // The second sign of the path taken: the fallback warning must appear exactly when the
            // layouts differ, in agreement with the entry found in the run list.
            EXPECT_EQ(log.all().find("fp16_no_broadcast") != std::string::npos, padded) << log.all();
        }
    }
}

TEST(Fp16AddSub, FlatAddStopsAtItsCountAndFallsBackOnShapes) {
    support::Rng rng(0xF170, support::Rng::test_name_salt());
    // 2*3*5*7 = 210 codes, or 420 bytes, so the data ends inside a vector for any power-of-two
    // width above 4 bytes.
    const Dims d{2, 3, 5, 7};
    const Codes a = random_codes(rng, count(d)), b = random_codes(rng, count(d));
    fx::OpTester t("Add.fp16_flat@fe*3.fi");
    t.input(tensor("fe", d, a)).input(tensor("fe", d, b)).param(word(0));
    t.output(tensor("fe", d, expected(F::add, d, a, d, b)));
    t.guard_buffers();
    EXPECT_TRUE(t.run());
    // Unequal shapes take the tile walk, which the trace line reports with the extent.
    const Dims db{1, 1, 1, 8}, da{1, 4, 4, 8};
    const Codes x = random_codes(rng, count(da)), y = random_codes(rng, count(db));
    fx::OpTester u = binary_case("Add.fp16_flat@fe*3.fi", F::add, da, x, db, y, 2);
    // The line looked for is a trace line, so the capture is opened at level 11 and not at the 2
    // that suffices for the warnings elsewhere.
    support::LogCapture log(11);
    EXPECT_TRUE(u.run());
    EXPECT_TRUE(log.contains("fp16_add:844:Add (flat) execute... dims=1x4x4x8\n")) << log.all();
}

// --- Mul ---
TEST(Fp16Mul, SpecialPathPerChannelAndPerPosition) {
    support::Rng rng(0xF171, support::Rng::test_name_salt());
    struct Case {
        Dims da, db;
    };
    // b is the repeated operand in every case, hence the fixed word 2 below. The later shapes
    // leave partial blocks: {2, 9, 6, 33} has two batches, and its last row and last channel each
    // start a new block.
    const Case cases[] = {
        {{1, 8, 8, 64}, {1, 1, 1, 64}}, // per channel
        {{1, 8, 8, 64}, {1, 8, 8, 1}},  // per position
        {{1, 3, 8, 64}, {1, 1, 1, 64}}, // height 3
        {{1, 3, 5, 40}, {1, 3, 5, 1}},  {{2, 9, 6, 33}, {1, 1, 1, 33}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.da[1] << "x" << c.da[2] << "x" << c.da[3] << " by " << c.db[1] << "x"
                                        << c.db[2] << "x" << c.db[3]);
        const Codes a = random_codes(rng, count(c.da)), b = random_codes(rng, count(c.db));
        EXPECT_TRUE(binary_case("Mul.fp16_special@ce*3.fi", F::mul, c.da, a, c.db, b, 2).run());
    }
    // Padded operands take the tile walk, and so does a b of neither pattern.
    const Dims da{1, 8, 8, 64}, db{1, 8, 1, 64};
    const Codes a = random_codes(rng, count(da)), b = random_codes(rng, count(db));
    EXPECT_TRUE(binary_case("Mul.fp16_special@Ce*3.fi", F::mul, da, a, db, b, 2).run());
    // The first 64 codes of b serve as a per-channel vector, a pattern the special path accepts;
    // here it is the one-row pad on a that calls for the walk.
    EXPECT_TRUE(binary_case("Mul.fp16_special@ce*3.fi", F::mul, da, a, {1, 1, 1, 64}, Codes(b.begin(), b.begin() + 64),
                            2, {0, 1, 0, 0})
                    .run());
}

TEST(Fp16Mul, FlatPathAndProductsBeyondTheRange) {
    support::Rng rng(0xF172, support::Rng::test_name_salt());
    const Dims d{2, 3, 5, 7};
    Codes a = random_codes(rng, count(d)), b = random_codes(rng, count(d));
    a[0] = 0x5C00; // 256 * 256 = 65536
    b[0] = 0x5C00;
    // -256 * 256.25 = -65600, so the negative side overflows as well, this time with unequal
    // magnitudes.
    a[1] = 0xDC00;
    b[1] = 0x5C01;
    fx::OpTester t("Mul.fp16_flat@fe*3.fi");
    t.input(tensor("fe", d, a)).input(tensor("fe", d, b)).param(word(0));
    Codes want = expected(F::mul, d, a, d, b);
    // Checks that the model overflows to the signed infinities at these two places, so that the
    // comparison with the operator really covers them.
    ASSERT_EQ(want[0], 0x7C00);
    ASSERT_EQ(want[1], 0xFC00);
    t.output(tensor("fe", d, want)).guard_buffers();
    EXPECT_TRUE(t.run());
    // Inputs of another shape than the output's are not multiplied as arrays: the tile walk serves them.
    const Dims db{1, 1, 1, 7};
    // Seven codes stand against the 210 of a. Reading b as an array of the output's length would
    // run past its end.
    const Codes y = random_codes(rng, 7);
    EXPECT_TRUE(binary_case("Mul.fp16_flat@fe*3.fi", F::mul, d, a, db, y, 2).run());
}

TEST(Fp16Mul, ZeroMulWritesZerosOfTheTensorsType) {
    struct Case {
        const char *code;
        Dims d;
        std::int32_t offset;
    };
    // The code for zero in a quantized tensor is its offset, whatever the scale. The offset 1000
    // (0x03E8) does not fit in a byte and its two bytes differ, so a fill with one repeated byte
    // would not match.
    const Case cases[] = {{"fB", {1, 2, 3, 4}, 128}, {"fB", {1, 1, 3, 5}, 7}, {"fH", {1, 3, 5, 1}, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        fx::OpTester t("ZeroMul@t");
        fx::TensorArg out(c.code, c.d);
        out.quant(0.5f, c.offset);
        // The storage type follows the code: fB holds one byte per element and fH two. The
        // operator has no inputs, and the output's own type and offset determine what is written.
        if (std::string(c.code) == "fB")
            out.data<std::uint8_t>(std::vector<std::uint8_t>(count(c.d), static_cast<std::uint8_t>(c.offset)));
        else
            out.data<std::uint16_t>(std::vector<std::uint16_t>(count(c.d), static_cast<std::uint16_t>(c.offset)));
        t.output(out);
        EXPECT_TRUE(t.run());
    }
}

// --- every registration over its variants ---
TEST(Fp16Binary, EveryRegistrationRunsOverItsVariants) {
    struct Name {
        const char *op;
        F f;
    };
    // Signature names: the tile forms, then the block, flat and special forms.
    const Name names[] = {
        {"Add.fp16", F::add},
        {"Sub.fp16", F::sub},
        {"Mul.fp16", F::mul},
        {"Min.fp16", F::min},
        {"Max.fp16", F::max},
        {"SquaredDifference.fp16", F::sqdiff},
        {"Add.fp16_no_bc", F::add},
        {"Sub.fp16_no_bc", F::sub},
        {"Add.fp16.tcm_no_bc", F::add},
        {"Sub.fp16.tcm_no_bc", F::sub},
        {"Add.fp16.relu_no_bc", F::add_relu},
        {"Sub.fp16.relu_no_bc", F::sub_relu},
        {"Add.fp16_flat", F::add},
        {"Mul.fp16_no_bc", F::mul},
        {"Mul.fp16_special", F::mul},
        {"Mul.fp16_flat", F::mul},
        {"SquaredDifference.fp16_no_bc", F::sqdiff},
    };
    support::Rng rng(0xF173, support::Rng::test_name_salt());
    // One step past the block in each dim (9 > 8, 6 > 4, 40 > 32) gives a partial second block in
    // height, width and depth. The shapes are equal and the word is 0, which the no_bc forms need
    // as well.
    const Dims d{1, 9, 6, 40};
    for (const Name &n : names) {
        SCOPED_TRACE(n.op);
        const Codes a = random_codes(rng, count(d)), b = random_codes(rng, count(d));
        // Only the operator's name is given, without a signature. The operands are described once
        // as flat fe tensors, and run_each_variant takes the test through the registered
        // signatures.
        fx::OpTester t(n.op);
        t.param(tensor("fe", d, a)).param(tensor("fe", d, b)).param(word(0));
        t.output(tensor("fe", d, expected(n.f, d, a, d, b)));
        std::vector<std::string> ran;
        EXPECT_TRUE(t.run_each_variant(&ran));
        // Without this a name that matches no registration could pass with nothing run.
        EXPECT_FALSE(ran.empty());
    }
}

} // namespace
