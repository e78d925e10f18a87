// The 16-bit tanh, sigmoid, swish and gelu operators restored by their signatures and run: every
// registration over shapes with vector tails and crouton padding against a model of the arithmetic written
// from its statement; the rows the functions' meaning fixes; crouton operands of two grids and valid rows
// that start inside a block; large tensors through the table of results; parameter tensors too short and
// outputs too small; the dynamic-shape forms; the trace lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "models/act16_model.h"
#include "support/code16_args.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::act16;
using Dims = std::vector<std::uint32_t>;
using Words = std::vector<std::int32_t>;

using fx::code16::Lane;
using fx::code16::lanewise;
using fx::code16::out16;
using fx::code16::Quant;
// The codes where the functions turn, and the middle of the range.
fx::TensorArg codes16(const std::string &code, const Dims &dims, Quant q, support::Rng &rng) {
    return fx::code16::random_codes(code, dims, q, rng, {32768, 32767});
}
fx::TensorArg words(const Words &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}

// The case of one signature: its parameter tensor (none for gelu), its model and the output quantization
// that its function fixes or that the case chooses.
struct Form {
    std::vector<Words> params;
    Lane lane;
    Quant out;
};
Form form_for(const std::string &sig, Quant in, bool sigmoid_word) {
    const auto codes = *fx::signature_codes(sig);
    const bool is_signed = codes[1] == "fh" || codes[1] == "Fh";
    if (sig.rfind("tanh_16", 0) == 0 || sig.rfind("sigmoid_16", 0) == 0) {
        const Words w = m::tanh_words(in.scale, is_signed ? 0 : in.offset, sigmoid_word);
        if (is_signed)
            return {{w},
                    [w](std::uint16_t x) { return std::uint16_t(m::tanh_signed(std::int16_t(x), w)); },
                    {1.0f / 32768, 0}};
        return {{w},
                [w](std::uint16_t x) { return std::uint16_t(m::tanh_unsigned(x, w)); },
                sigmoid_word ? Quant{1.0f / 65536, 0} : Quant{1.0f / 32768, 32768}};
    }
    const Quant out{in.scale * 0.7f, 20000};
    if (sig.rfind("Swish_16", 0) == 0) {
        const Words w = m::swish_words(in.scale, in.offset, out.scale, out.offset, 0);
        return {{w}, [w](std::uint16_t x) { return std::uint16_t(m::swish(x, w)); }, out};
    }
    return {{},
            [in, out](std::uint16_t x) {
                return std::uint16_t(m::gelu(x, in.scale, in.offset, 1.0f / out.scale, out.offset));
            },
            out};
}

const char *const kNames[] = {"tanh_16", "sigmoid_16",  "sigmoid_16_dyn", "Swish_16",    "Swish_16_dyn",
                              "gelu_16", "gelu_16_crt", "gelu_16_tile",   "gelu_16tile", "gelu_16_dyn"};

// Shapes with a vector tail (flat) and crouton padding; one of whole tiles.
const Dims kShapes[] = {{1, 3, 5, 40}, {2, 11, 9, 70}, {1, 8, 4, 32}};

TEST(Act16Ops, EveryRegistrationRunsOverItsLayout) {
    support::Rng rng(0xAC16, support::Rng::test_name_salt());
    const Quant in{0.002f, 31000};
    std::set<std::string> ran;
    for (const char *name : kNames)
        for (const std::string &sig : fx::registered_variants(name))
            for (const Dims &dims : kShapes)
                for (const bool sigmoid_word : {false, true}) {
                    const Form f = form_for(sig, in, sigmoid_word);
                    const auto codes = *fx::signature_codes(sig);
                    fx::OpTester t(sig);
                    t.param(codes16(codes[1], dims, in, rng));
                    for (const Words &w : f.params)
                        t.param(words(w));
                    t.output(out16(codes[0], dims, f.out)).reference(lanewise(f.lane));
                    EXPECT_TRUE(t.run()) << sig << " sigmoid word " << sigmoid_word;
                    ran.insert(sig);
                }
    const std::set<std::string> want = {
        "tanh_16@fh*2.fi",        "tanh_16@Fh*2.fi",        "tanh_16@fH*2.fi",        "tanh_16@FH*2.fi",
        "tanh_16@cH*2.fi",        "tanh_16@CH*2.fi",        "sigmoid_16@fh*2.fi",     "sigmoid_16@Fh*2.fi",
        "sigmoid_16@fH*2.fi",     "sigmoid_16@FH*2.fi",     "sigmoid_16@cH*2.fi",     "sigmoid_16@CH*2.fi",
        "sigmoid_16_dyn@fH*2.fi", "sigmoid_16_dyn@FH*2.fi", "sigmoid_16_dyn@cH*2.fi", "Swish_16@CH*2.fi",
        "Swish_16@cH*2.fi",       "Swish_16@fH*2.fi",       "Swish_16@FH*2.fi",       "Swish_16_dyn@CH*2.fi",
        "Swish_16_dyn@cH*2.fi",   "Swish_16_dyn@fH*2.fi",   "Swish_16_dyn@FH*2.fi",   "gelu_16@fH*2",
        "gelu_16@FH*2",           "gelu_16_crt@cH*2",       "gelu_16_crt@CH*2",       "gelu_16_tile@cH*2",
        "gelu_16tile@CH*2",       "gelu_16_dyn@CH*2"};
    EXPECT_EQ(ran, want);
}

// The codes the functions' meaning fixes, on a flat and a crouton tensor of each sign.
TEST(Act16Ops, RowsOfTheMeaning) {
    struct Row {
        const char *what, *key;
        bool sigmoid_word;
        float in_scale;
        std::int32_t z;
        std::uint16_t x, want;
    };
    const float big = 1.0f / 8; // M saturates the argument far from z
    const Row rows[] = {
        {"tanh at z", "tanh_16@fH*2.fi", false, 0.001f, 30000, 30000, 32768},
        {"sigmoid at z", "sigmoid_16@cH*2.fi", true, 0.001f, 30000, 30000, 32768},
        {"tanh far above", "tanh_16@cH*2.fi", false, big, 30000, 65535, 65534},
        {"sigmoid far above", "sigmoid_16@fH*2.fi", true, big, 30000, 65535, 65534},
        {"tanh far below", "tanh_16@fH*2.fi", false, big, 30000, 0, 1},
        {"sigmoid far below", "sigmoid_16@cH*2.fi", true, big, 30000, 0, 0},
        {"tanh signed 0", "tanh_16@fh*2.fi", false, 0.001f, 0, 0, 0},
        {"sigmoid signed 0", "sigmoid_16@fh*2.fi", true, 0.001f, 0, 0, 16384},
        {"tanh signed -32768", "tanh_16@Fh*2.fi", false, big, 0, 32768, std::uint16_t(-32766)},
        {"sigmoid signed -32768", "sigmoid_16@fh*2.fi", true, big, 0, 32768, 1},
        // The fourth word, not the name, chooses.
        {"tanh_16 with the sigmoid word", "tanh_16@fH*2.fi", true, big, 30000, 65535, 65534},
        {"tanh_16 with the sigmoid word, below", "tanh_16@fH*2.fi", true, big, 30000, 0, 0},
        {"sigmoid_16 with the tanh word", "sigmoid_16@fH*2.fi", false, big, 30000, 0, 1},
        {"sigmoid_16 with the tanh word, signed", "sigmoid_16@fh*2.fi", false, 0.001f, 0, 0, 0},
        // One code either side of z: 32768 + p against 32767 - p, p = tanh(x) in Q15 (0 here).
        {"tanh one above z", "tanh_16@fH*2.fi", false, 1e-6f, 30000, 30001, 32768},
        {"tanh one below z", "tanh_16@fH*2.fi", false, 1e-6f, 30000, 29999, 32767},
    };
    for (const Row &r : rows) {
        const auto codes = *fx::signature_codes(r.key);
        fx::OpTester t(r.key);
        t.param(fx::TensorArg(codes[1], {1, 1, 1, 1}).quant(r.in_scale, r.z).data<std::uint16_t>({r.x}))
            .param(words(m::tanh_words(r.in_scale, r.z, r.sigmoid_word)))
            .output(fx::TensorArg(codes[0], {1, 1, 1, 1}).data<std::uint16_t>({r.want}));
        EXPECT_TRUE(t.run()) << r.what;
    }
}

// Swish at q = z gives (round(A m / 2^31) + B + 4) >> 3; far above z nearly x; far below the same as at z.
// A zero point of 0 and a large input: g (q - z) passes 2^31 and must not wrap.
TEST(Act16Ops, SwishRows) {
    struct Row {
        const char *what;
        float in_scale, out_scale;
        std::int32_t z, zo, A;
        std::uint16_t x;
        double want;
        double tolerance;
    };
    const Row rows[] = {
        {"at z", 0.01f, 0.01f, 30000, 1234, 0, 30000, 1234, 0},
        {"at z with A", 0.01f, 0.01f, 30000, 1234, 80000, 30000, 1234 + std::nearbyint(80000.0 / 65536 / 8), 1},
        {"far above", 0.01f, 0.01f, 30000, 1234, 0, 40000, 1234 + 10000, 1},
        {"far below", 0.01f, 0.01f, 30000, 1234, 0, 20000, 1234, 0},
        {"zero point 0, large input", 0.001f, 0.001f, 0, 0, 0, 60000, 60000, 2},
        {"zero point 0, largest input", 0.001f, 0.001f, 0, 0, 0, 65535, 65535, 2},
    };
    for (const char *key : {"Swish_16@fH*2.fi", "Swish_16@cH*2.fi"})
        for (const Row &r : rows) {
            const auto codes = *fx::signature_codes(key);
            fx::OpTester t(key);
            t.param(fx::TensorArg(codes[1], {1, 1, 1, 1}).quant(r.in_scale, r.z).data<std::uint16_t>({r.x}))
                .param(words(m::swish_words(r.in_scale, r.z, r.out_scale, r.zo, r.A)))
                .output(fx::TensorArg(codes[0], {1, 1, 1, 1}).quant(r.out_scale, r.zo))
                .within([&](const std::vector<fx::TensorArg> &) {
                    return fx::OpTester::RealBounds{{r.out_scale * (r.want - r.zo)},
                                                    {r.out_scale * r.tolerance + 1e-9}};
                });
            EXPECT_TRUE(t.run()) << key << ": " << r.what;
        }
}

// Gelu at q = z_in gives z_out exactly; far below and far above it is within the erf cubic's 4 units of 2048
// times |x| of x Phi(x) (far below the cubic gives 2047 or 2048 for erf 1, so P is 0 or 1 there and the output
// z_out or a few codes below). The crouton and tile forms give the same codes on the same data.
TEST(Act16Ops, GeluRowsAndFormsAgree) {
    const Quant in{0.001f, 30000}, out{0.0005f, 12000};
    struct Row {
        const char *what;
        std::uint16_t x;
        double want;
        double tolerance;
    };
    const Row rows[] = {
        {"at z", 30000, 12000, 0},
        {"far below", 0, 12000, 30.0 * 4 / 4096 / 0.0005},
        {"far above", 35000, 12000 + 5.0 / 0.0005, 5.0 * 4 / 4096 / 0.0005 + 1},
    };
    for (const char *key : {"gelu_16@fH*2", "gelu_16_crt@cH*2", "gelu_16_tile@cH*2", "gelu_16tile@CH*2"})
        for (const Row &r : rows) {
            const auto codes = *fx::signature_codes(key);
            fx::OpTester t(key);
            t.param(fx::TensorArg(codes[1], {1, 1, 1, 1}).quant(in.scale, in.offset).data<std::uint16_t>({r.x}))
                .output(fx::TensorArg(codes[0], {1, 1, 1, 1}).quant(out.scale, out.offset))
                .within([&](const std::vector<fx::TensorArg> &) {
                    return fx::OpTester::RealBounds{{out.scale * (r.want - out.offset)},
                                                    {out.scale * r.tolerance + 1e-9}};
                });
            EXPECT_TRUE(t.run()) << key << ": " << r.what;
        }
    // Crouton and tile forms on one tensor with padding: each equals the model, so they equal each other.
    support::Rng rng(0xAC17);
    const fx::TensorArg x = codes16("cH", {1, 13, 7, 45}, in, rng).pad_before({0, 2, 1, 0});
    const Form f = form_for("gelu_16_crt@cH*2", in, false);
    for (const char *key : {"gelu_16_crt@cH*2", "gelu_16_tile@cH*2"}) {
        fx::OpTester t(key);
        t.param(x).output(out16("cH", {1, 13, 7, 45}, f.out).pad_before({0, 2, 1, 0})).reference(lanewise(f.lane));
        EXPECT_TRUE(t.run()) << key;
    }
}

// Crouton operands whose grids differ (the input padded, the output not) take the tile walk, and operands of
// one grid whose valid rows start inside a block have every row computed, with the codes of the model.
TEST(Act16Ops, CroutonGridsAndRowsInsideABlock) {
    const Quant in{0.003f, 25000};
    struct Case {
        const char *what;
        Dims dims, in_pad, out_pad;
    };
    const Case cases[] = {
        {"input padded, output not", {1, 5, 6, 40}, {0, 3, 2, 0}, {0, 0, 0, 0}},
        {"output padded, input not", {1, 9, 3, 33}, {0, 0, 0, 0}, {0, 7, 1, 0}},
        {"one grid, two rows from row 5", {1, 2, 4, 32}, {0, 5, 0, 0}, {0, 5, 0, 0}},
        {"one grid, one row from row 7", {2, 1, 5, 64}, {0, 7, 3, 0}, {0, 7, 3, 0}},
    };
    support::Rng rng(0xAC18);
    for (const char *key : {"tanh_16@cH*2.fi", "sigmoid_16@CH*2.fi", "Swish_16@cH*2.fi", "Swish_16@CH*2.fi",
                            "gelu_16_crt@cH*2", "gelu_16_crt@CH*2"})
        for (const Case &c : cases) {
            const auto codes = *fx::signature_codes(key);
            const Form f = form_for(key, in, std::string(key).rfind("sigmoid", 0) == 0);
            fx::OpTester t(key);
            t.param(codes16(codes[1], c.dims, in, rng).pad_before(c.in_pad));
            for (const Words &w : f.params)
                t.param(words(w));
            t.output(out16(codes[0], c.dims, f.out).pad_before(c.out_pad)).reference(lanewise(f.lane));
            EXPECT_TRUE(t.run()) << key << ": " << c.what;
        }
}

// Tensors of 131072 codes or more are mapped through the table of the kernel's results: the same codes.
TEST(Act16Ops, LargeTensorsThroughTheTable) {
    const Quant in{0.0004f, 33000};
    support::Rng rng(0xAC19);
    for (const char *key : {"tanh_16@fH*2.fi", "sigmoid_16@cH*2.fi", "tanh_16@fh*2.fi", "Swish_16@fH*2.fi",
                            "Swish_16@cH*2.fi", "gelu_16@fH*2", "gelu_16_crt@cH*2", "gelu_16_tile@cH*2"}) {
        const auto codes = *fx::signature_codes(key);
        const Form f = form_for(key, in, false);
        const Dims dims = {1, 16, 32, 256};
        fx::OpTester t(key);
        t.param(codes16(codes[1], dims, in, rng));
        for (const Words &w : f.params)
            t.param(words(w));
        t.output(out16(codes[0], dims, f.out)).reference(lanewise(f.lane)).executions(2);
        EXPECT_TRUE(t.run()) << key;
    }
}

// Flat tensors whose element count is not a whole number of vectors write exactly that many codes.
TEST(Act16Ops, FlatTailsWriteNothingPastTheLastElement) {
    const Quant in{0.002f, 31000};
    support::Rng rng(0xAC1A);
    for (const char *key : {"tanh_16@fH*2.fi", "sigmoid_16_dyn@fH*2.fi", "Swish_16@fH*2.fi", "Swish_16_dyn@FH*2.fi",
                            "gelu_16@fH*2", "gelu_16@FH*2"})
        for (const std::uint32_t n : {65u, 70u, 1u}) {
            const auto codes = *fx::signature_codes(key);
            const Form f = form_for(key, in, false);
            fx::OpTester t(key);
            t.guard_buffers().param(codes16(codes[1], {1, 1, 1, n}, in, rng));
            for (const Words &w : f.params)
                t.param(words(w));
            t.output(out16(codes[0], {1, 1, 1, n}, f.out)).reference(lanewise(f.lane));
            EXPECT_TRUE(t.run()) << key << " " << n;
        }
}

// A parameter tensor shorter than the words read, and an output that does not hold the input, are refused
// with status 2 and an error line, the output left as it was.
TEST(Act16Ops, ShortParametersAndSmallOutputsAreRefused) {
    const Quant in{0.002f, 31000};
    struct Case {
        const char *key;
        Words params;
        Dims out_dims;
        const char *line;
    };
    const Words tanh4 = m::tanh_words(in.scale, in.offset, false);
    const Words swish6 = m::swish_words(in.scale, in.offset, in.scale, 100, 0);
    const Case cases[] = {
        {"tanh_16@fH*2.fi",
         {tanh4[0], tanh4[1], tanh4[2]},
         {1, 4, 4, 32},
         "parameter tensor holds 3 words, 4 are read"},
        {"tanh_16@fh*2.fi", {tanh4[0]}, {1, 4, 4, 32}, "parameter tensor holds 1 words, 4 are read"},
        {"Swish_16@fH*2.fi",
         {swish6[0], swish6[1], swish6[2], swish6[3], swish6[4]},
         {1, 4, 4, 32},
         "parameter tensor holds 5 words, 6 are read"},
        {"Swish_16@CH*2.fi", {swish6[0]}, {1, 4, 4, 32}, "parameter tensor holds 1 words, 6 are read"},
        {"tanh_16@fH*2.fi", tanh4, {1, 4, 2, 32}, "dims give 512 codes"},
        {"tanh_16@fh*2.fi", tanh4, {1, 4, 2, 32}, "do not hold input dims"},
        {"Swish_16@fH*2.fi", swish6, {1, 4, 2, 32}, "input storage holds 512 codes, output 256"},
        {"gelu_16@fH*2", {}, {1, 2, 4, 32}, "input storage holds 512 codes, output 256"},
        {"gelu_16_tile@cH*2", {}, {1, 4, 3, 32}, "do not hold input dims"},
        {"gelu_16_crt@cH*2", {}, {1, 3, 4, 32}, "do not hold input dims"},
    };
    support::Rng rng(0xAC1B);
    for (const Case &c : cases) {
        const auto codes = *fx::signature_codes(c.key);
        support::LogCapture log;
        fx::OpTester t(c.key);
        t.param(codes16(codes[1], {1, 4, 4, 32}, in, rng));
        if (std::string(c.key).rfind("gelu", 0) != 0) t.param(words(c.params));
        fx::TensorArg o = out16(codes[0], c.out_dims, {1.0f / 32768, 0});
        o.data(std::vector<std::uint16_t>(o.elements(), 0));
        t.output(o).expect_status(2).compare_on_failure();
        EXPECT_TRUE(t.run()) << c.key << ": " << c.line;
        EXPECT_NE(log.all().find(c.line), std::string::npos) << c.key << log.all();
    }
}

fx::OpTester::GraphCheck state_is(int state) {
    return [=](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (out == nullptr) return ::testing::AssertionFailure() << "no output";
        if (static_cast<int>(out->get_dynamic_state()) != state)
            return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
        return ::testing::AssertionSuccess();
    };
}

TEST(Act16Ops, DynamicShapes) {
    const Quant in{0.002f, 31000};
    const Dims max = {1, 8, 8, 64};
    struct Case {
        const char *what;
        Dims valid;
        int state;
    };
    const Case cases[] = {
        {"below the declared dims", {1, 5, 3, 40}, 1},
        {"at the declared dims", max, 0},
        {"a zero dim", {1, 0, 8, 64}, 2},
    };
    support::Rng rng(0xAC1C);
    for (const char *name : {"sigmoid_16_dyn", "Swish_16_dyn", "gelu_16_dyn"})
        for (const std::string &sig : fx::registered_variants(name))
            for (const Case &c : cases) {
                const auto codes = *fx::signature_codes(sig);
                const Form f = form_for(sig, in, true);
                fx::OpTester t(sig);
                t.dynamic_shapes().param(codes16(codes[1], max, in, rng), c.valid);
                for (const Words &w : f.params)
                    t.param(words(w));
                t.output(out16(codes[0], max, f.out), c.valid).check_graph(state_is(c.state));
                if (c.state != 2) t.reference(lanewise(f.lane));
                EXPECT_TRUE(t.run()) << sig << ": " << c.what;
            }
    // Dims above the output's are refused: 103.
    for (const char *name : {"sigmoid_16_dyn", "Swish_16_dyn", "gelu_16_dyn"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const auto codes = *fx::signature_codes(sig);
            const Form f = form_for(sig, in, true);
            support::LogCapture log;
            fx::OpTester t(sig);
            t.dynamic_shapes().param(codes16(codes[1], max, in, rng));
            for (const Words &w : f.params)
                t.param(words(w));
            t.output(out16(codes[0], {1, 8, 4, 64}, f.out)).expect_status(103);
            EXPECT_TRUE(t.run()) << sig;
        }
}

TEST(Act16Ops, TraceLines) {
    const Quant in{0.002f, 31000};
    struct Case {
        const char *key;
        const char *line;
    };
    const Case cases[] = {
        {"Swish_16@fH*2.fi", "swish_16:107:GraphStatus Swish_16_impl(TType &, const TType &, const Int32Tensor &) "
                             "[TType = ConcreteTensor<Tdefs::QuantUint16>], dims=1x3x5x40\n"},
        {"Swish_16_dyn@cH*2.fi", "swish_16:107:GraphStatus Swish_16_impl(TType &, const TType &, const Int32Tensor "
                                 "&) [TType = ConcreteTensor<Tdefs::QUint16Crouton>], dims=1x3x5x40\n"},
        {"gelu_16_dyn@CH*2", "gelu:347:validate_gelu_impl_crt() in dims = [1,3,5,40] max out dims = [1,3,5,40] "
                             "calculated out dims = [1,3,5,40] \n\n"},
    };
    support::Rng rng(0xAC1D);
    for (const Case &c : cases) {
        const auto codes = *fx::signature_codes(c.key);
        const Form f = form_for(c.key, in, false);
        for (const int level : {11, 10}) {
            support::LogCapture log(level);
            fx::OpTester t(c.key);
            t.param(codes16(codes[1], {1, 3, 5, 40}, in, rng));
            for (const Words &w : f.params)
                t.param(words(w));
            t.output(out16(codes[0], {1, 3, 5, 40}, f.out)).reference(lanewise(f.lane));
            EXPECT_TRUE(t.run()) << c.key;
            EXPECT_EQ(log.contains(c.line), level == 11) << c.key << log.all();
        }
    }
}

} // namespace
