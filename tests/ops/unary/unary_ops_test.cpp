// The unary math operators restored by their signatures and run: every registration of each function over
// float, 8-bit and 16-bit tensors against the function applied element by element (dequantize, apply,
// requantize), the tile walk's coverage of ragged edges, the pinned quantized examples, the shapes the
// walks refuse and the trace lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ops/unary/unary_functions.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Fn = std::function<float(float)>;
// Drives the operators by name or by full signature through OpTester and compares their outputs
// with expected tensors. The functions() table gives each family its scalar function and the
// signatures that must run; lanewise() turns that function into a reference over whole tensors,
// while floats() and codes() make the inputs. The remaining tests name one signature at a time and
// state their results by hand: pinned codes, refused shapes, empty tensors and log text.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Wraps the functor in a std::function, which lanewise() can copy into the reference it returns.
template <template <typename> class F> Fn fn() {
    return [](float x) { return F<float>{}(x); };
}

// One operator family. Its "t" signature appears in both sets when the family has quantized forms,
// because that registration is expected to run in the float pass and again in the quantized one.
struct Function {
    const char *name;
    Fn f;
    std::set<std::string> float_sigs; // the "t", "ff" and "Ff" registrations
    std::set<std::string> quant_sigs; // the 8-bit or 16-bit ones of this family
};

// The usual float set. Exp and Sqrt spell out their own sets in the table because they have no
// "Ff" entry.
std::set<std::string> float3(const std::string &n) {
    return {n + "@t*2", n + "@ff*2", n + "@Ff*2"};
}
std::set<std::string> quant16(const std::string &n) {
    return {n + "@t*2", n + "@fH*2", n + "@FH*2", n + "@cH*2", n + "@CH*2"};
}

// Built once on first use and returned by reference. An empty quant_sigs makes the registration
// test skip the quantized pass for that family.
const std::vector<Function> &functions() {
    static const std::vector<Function> f = {
        {"Exp", fn<exp_operation>(), {"Exp@t*2", "Exp@ff*2"}, {"Exp@t*2", "Exp@fB*2", "Exp@cB*2"}},
        {"Abs", fn<abs_operation>(), float3("Abs"), {}},
        {"Neg", fn<neg_operation>(), float3("Neg"), {}},
        {"LogicalNot", fn<logical_not_operation>(), float3("LogicalNot"), {}},
        {"Sqrt", fn<sqrt_operation>(), {"Sqrt@t*2", "Sqrt@ff*2"}, {}},
        {"Ceil", fn<ceil_operation>(), float3("Ceil"), {}},
        {"Floor", fn<floor_operation>(), float3("Floor"), {}},
        {"Round_afz", fn<round_afz_operation>(), float3("Round_afz"), {}},
        {"Round_te", fn<round_te_operation>(), float3("Round_te"), {}},
        {"Tanh", fn<tanh_operation>(), float3("Tanh"), quant16("Tanh")},
        {"Sigmoid", fn<sigmoid_operation>(), float3("Sigmoid"), quant16("Sigmoid")},
        {"Reciprocal", fn<recip_operation>(), float3("Reciprocal"), {}},
        {"RSqrt", fn<recip_sqrt_operation>(), float3("RSqrt"), {}},
        {"HardSwish", fn<hardswish_operation>(), float3("HardSwish"), {}},
        {"Log", fn<log_operation>(), float3("Log"), {}},
        {"Sin", fn<sin_operation>(), float3("Sin"), quant16("Sin")},
        {"Cos", fn<cos_operation>(), float3("Cos"), quant16("Cos")},
    };
    return f;
}

// out = f(in) element by element; quantized tensors are dequantized, and the result requantized with one
// fused multiply-add, rounded half to even and clamped (NaN to 0). Elements of a larger output outside the
// input's dims stay zero.
fx::OpTester::Reference lanewise(Fn f) {
    // The function is captured by copy, so the reference stays valid after lanewise() has
    // returned.
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const fx::TensorArg &a = in[0];
        fx::TensorArg &o = out[0];
        const auto &di = a.dims(), &dout = o.dims();
        for (std::uint32_t b = 0; b < di[0]; ++b)
            for (std::uint32_t h = 0; h < di[1]; ++h)
                for (std::uint32_t w = 0; w < di[2]; ++w)
                    for (std::uint32_t d = 0; d < di[3]; ++d) {
                        // Flat index with the last dimension running fastest. For dims {2, 9, 3,
                        // 40}, position (1, 2, 1, 5) is ((1 * 9 + 2) * 3 + 1) * 40 + 5 = 1365.
                        const std::size_t i = ((std::size_t(b) * di[1] + h) * di[2] + w) * di[3] + d;
                        // The same coordinates with the output's own strides. The loops follow the
                        // input's dims, so no output dim may be smaller than the input's or this
                        // index leaves its place.
                        const std::size_t j = ((std::size_t(b) * dout[1] + h) * dout[2] + w) * dout[3] + d;
                        // The output's code alone decides how both tensors are read, so input and
                        // output must be both float or both quantized.
                        const bool is_float = o.code().back() == 'f';
                        const float x = is_float ? a.get<float>(i) : static_cast<float>(a.real(i));
                        const float y = f(x);
                        if (is_float) {
                            o.set<float>(j, y);
                            continue;
                        }
                        // The reciprocal of the scale is rounded to float first, then product and
                        // sum are rounded together once. With scale 1/16 and offset 2, a result of
                        // 1 becomes 18. A separate multiply and add could round differently near a
                        // half and shift the code by one.
                        const float v = std::fmaf(y, 1.0f / o.scale(), static_cast<float>(o.offset()));
                        const double top = o.code().back() == 'B' ? 255.0 : 65535.0;
                        // NaN has to be caught before the clamp, which would pass it through to an
                        // integer cast with undefined behaviour. In the default rounding mode 18.5
                        // becomes 18; for 8-bit codes 300 becomes 255, and -4 becomes 0.
                        const double code = std::isnan(v) ? 0.0 : std::clamp<double>(std::nearbyint(v), 0.0, top);
                        if (top == 255.0)
                            o.set<std::uint8_t>(j, static_cast<std::uint8_t>(code));
                        else
                            o.set<std::uint16_t>(j, static_cast<std::uint16_t>(code));
                    }
    };
}

// Floats with the special values first, then a spread that crosses every function's interesting range.
fx::TensorArg floats(const Dims &dims, support::Rng &rng) {
    fx::TensorArg t("ff", dims);
    std::vector<float> v(t.elements());
    // These occupy the first 15 elements; a tensor with fewer elements gets only the leading ones.
    const float special[] = {0.0f,  -0.0f, kInf, -kInf, kNaN,  -kNaN, std::numeric_limits<float>::denorm_min(),
                             2.5f,  -2.5f, 3.5f, -0.5f, -3.0f, 1.0f,  1e38f,
                             -20.0f};
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = i < std::size(special) ? special[i] : rng.uniform_real(-12.0f, 12.0f);
    return t.data(v);
}
// C must be the element type that the code string names: std::uint8_t for "fB", std::uint16_t for
// "fH".
template <typename C>
fx::TensorArg codes(const std::string &code, const Dims &dims, float scale, std::int32_t offset, support::Rng &rng) {
    fx::TensorArg t(code, dims);
    t.quant(scale, offset);
    std::vector<C> v(t.elements());
    for (auto &x : v)
        x = static_cast<C>(rng());
    // The first three codes are fixed: the one that stands for real zero, then both ends of the
    // code range. The tensor therefore needs at least three elements.
    v[0] = static_cast<C>(offset);
    v[1] = 0;
    v[2] = std::numeric_limits<C>::max();
    return t.data(v);
}

// With float tiles of 8 rows, 2 columns and 32 channels, each of these dims leaves a remainder: 9
// = 8 + 1, 3 = 2 + 1, 40 = 32 + 8.
const Dims kDims = {2, 9, 3, 40}; // ragged in rows, columns and channels of the float tiles

TEST(UnaryOps, EveryRegistrationAppliesItsFunction) {
    // One generator serves all families in table order, so adding or moving a family changes the
    // data drawn for those after it.
    support::Rng rng(0x0A1, support::Rng::test_name_salt());
    for (const Function &fnc : functions()) {
        std::vector<std::string> ran;
        fx::OpTester t(fnc.name);
        t.param(floats(kDims, rng)).output(fx::TensorArg("ff", kDims)).reference(lanewise(fnc.f));
        EXPECT_TRUE(t.run_each_variant(&ran)) << fnc.name;
        // Set equality fails on a registration that did not run as well as on one the table does
        // not list.
        EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()), fnc.float_sigs) << fnc.name;
        if (fnc.quant_sigs.empty()) continue;
        // The 8-bit or 16-bit element type is read off the expected signatures, so a new 8-bit
        // family must list its "@fB*2" form to get 8-bit tensors.
        const bool u8 = fnc.quant_sigs.count(std::string(fnc.name) + "@fB*2") != 0;
        // Without this the float signatures would still be in the list and the comparison with
        // quant_sigs would fail.
        ran.clear();
        fx::OpTester q(fnc.name);
        // The 8-bit inputs span -6.4 to 6.35 and the outputs reach 253 / 16, about 15.8, so Exp
        // also exercises saturation. The 16-bit outputs span about -1.09 to 1.09, which holds the
        // full range of Tanh, Sigmoid, Sin and Cos without clamping.
        if (u8)
            q.param(codes<std::uint8_t>("fB", kDims, 0.05f, 128, rng))
                .output(fx::TensorArg("fB", kDims).quant(1.0f / 16, 2));
        else
            q.param(codes<std::uint16_t>("fH", kDims, 1.0f / 4096, 30000, rng))
                .output(fx::TensorArg("fH", kDims).quant(1.0f / 30000, 32768));
        q.reference(lanewise(fnc.f));
        EXPECT_TRUE(q.run_each_variant(&ran)) << fnc.name;
        EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()), fnc.quant_sigs) << fnc.name;
    }
}

// Results worked out by hand, so these cases do not depend on the arithmetic in lanewise().
TEST(UnaryOps, PinnedQuantizedCodes) {
    struct Case {
        const char *sig;
        fx::TensorArg in, out;
    };
    // A real value is (code - offset) * scale. In the Sin case code 0 is -100, whose sine is about
    // 0.5064 and is stored as 506. In the Sqrt case code 1 is -9 and code 26 is 16, whose root is
    // 4. In the Reciprocal case code 4 is 0, giving infinity, and code 12 is 2, giving 0.5.
    const Case cases[] = {
        // x = 0: exp gives 1, stored as 3 + 64.
        {"Exp@fB*2", fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.1f, 10).data<std::uint8_t>({10}),
         fx::TensorArg("fB", {1, 1, 1, 1}).quant(1.0f / 64, 3).data<std::uint8_t>({67})},
        // Above the range saturates, a negative result stores 0, halves go to even (2.5 -> 2, 3.5 -> 4).
        {"Exp@cB*2", fx::TensorArg("cB", {1, 1, 1, 4}).quant(1.0f, 0).data<std::uint8_t>({9, 0, 0, 0}),
         fx::TensorArg("cB", {1, 1, 1, 4}).quant(1.0f, 0).data<std::uint8_t>({255, 1, 1, 1})},
        {"Sin@fH*2", fx::TensorArg("fH", {1, 1, 1, 2}).quant(1.0f, 100).data<std::uint16_t>({100, 0}),
         fx::TensorArg("fH", {1, 1, 1, 2}).quant(1.0f / 1000, 0).data<std::uint16_t>({0, 506})},
        {"Round_te@t*2", fx::TensorArg("fB", {1, 1, 1, 2}).quant(0.5f, 0).data<std::uint8_t>({5, 7}),
         fx::TensorArg("fB", {1, 1, 1, 2}).quant(1.0f, 0).data<std::uint8_t>({2, 4})},
        // The square root of a negative real value is a NaN, stored as 0.
        {"Sqrt@t*2", fx::TensorArg("fH", {1, 1, 1, 2}).quant(1.0f, 10).data<std::uint16_t>({1, 26}),
         fx::TensorArg("fH", {1, 1, 1, 2}).quant(1.0f, 0).data<std::uint16_t>({0, 4})},
        // The generic loop converts through a float output's interface unchanged.
        {"Reciprocal@t*2", fx::TensorArg("fB", {1, 1, 1, 2}).quant(0.25f, 4).data<std::uint8_t>({4, 12}),
         fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({kInf, 0.5f})},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(fx::OpTester(c.sig).param(c.in).output(c.out).run()) << c.sig;
}

// The walks refuse what they cannot address with status 2 and write nothing: a rank other than 4 (which
// would otherwise end the process), and an output whose dims are not the input's (smaller: written past
// its end; larger: the tile writes would store lanes beyond the input's extent).
TEST(UnaryOps, RefusedShapes) {
    struct Case {
        const char *sig;
        fx::TensorArg in, out;
    };
    // Apart from the rank 5 case, each output differs from its input in batch, rows, columns,
    // channels or a mix of these. The inputs are chosen so that the function's result is never
    // stored as zero, which makes a stray write visible in an output that was given no data.
    const Case cases[] = {
        {"Abs@t*2", fx::TensorArg("f5f", {1, 1, 2, 2, 3}).data<float>(std::vector<float>(12, -1.0f)),
         fx::TensorArg("f5f", {1, 1, 2, 2, 3})},
        {"Abs@t*2", fx::TensorArg("ff", {1, 2, 3, 8}).data<float>(std::vector<float>(48, -1.0f)),
         fx::TensorArg("ff", {1, 2, 2, 8})},
        {"Abs@ff*2", fx::TensorArg("ff", {1, 2, 3, 8}).data<float>(std::vector<float>(48, -1.0f)),
         fx::TensorArg("ff", {1, 2, 3, 7})},
        {"Exp@ff*2", fx::TensorArg("ff", {2, 1, 1, 8}).data<float>(std::vector<float>(16, -1.0f)),
         fx::TensorArg("ff", {1, 1, 1, 8})},
        {"Exp@cB*2",
         fx::TensorArg("cB", {1, 9, 1, 8}).quant(1.0f, 0).data<std::uint8_t>(std::vector<std::uint8_t>(72, 1)),
         fx::TensorArg("cB", {1, 8, 1, 8}).quant(1.0f, 0)},
        {"Neg@Ff*2", fx::TensorArg("Ff", {1, 9, 3, 40}).data<float>(std::vector<float>(1080, -1.0f)),
         fx::TensorArg("Ff", {1, 10, 4, 48})},
        {"Exp@fB*2",
         fx::TensorArg("fB", {1, 2, 2, 8}).quant(1.0f, 0).data<std::uint8_t>(std::vector<std::uint8_t>(32, 1)),
         fx::TensorArg("fB", {1, 2, 2, 9}).quant(1.0f, 0)},
        {"Cos@CH*2",
         fx::TensorArg("CH", {1, 1, 5, 8}).quant(1.0f, 0).data<std::uint16_t>(std::vector<std::uint16_t>(40, 1)),
         fx::TensorArg("CH", {1, 1, 4, 8}).quant(1.0f, 0)},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case, opened before the run, so an ERROR line from an earlier
        // case cannot satisfy the check.
        support::LogCapture log(2);
        EXPECT_TRUE(fx::OpTester(c.sig).param(c.in).output(c.out).expect_status(2).run()) << c.sig;
        EXPECT_NE(log.all().find("ERROR"), std::string::npos) << c.sig << log.all();
    }
}

// A single zero dim makes the element count zero while the other dims stay ordinary, covering the
// generic, flat float and 16-bit forms.
TEST(UnaryOps, EmptyTensorsRunAndWriteNothing) {
    for (const char *sig : {"Abs@t*2", "Abs@ff*2", "Tanh@fH*2"}) {
        const std::string code = std::string(sig) == "Tanh@fH*2" ? "fH" : "ff";
        fx::TensorArg in(code, {1, 0, 3, 5}), out(code, {1, 0, 3, 5});
        // Quantized tensors need a scale and offset even when empty, and the empty data must still
        // have the element type of the code.
        if (code == "fH") {
            in.quant(1.0f, 0);
            out.quant(1.0f, 0);
            in.data<std::uint16_t>({});
            out.data<std::uint16_t>({});
        } else {
            in.data<float>({});
            out.data<float>({});
        }
        EXPECT_TRUE(fx::OpTester(sig).param(in).output(out).run()) << sig;
    }
}

TEST(UnaryOps, TraceLinesAtLevel11Only) {
    // Both signatures and both log levels use the same tensors: logical_not of 1 is 0, which is
    // the data given to the output.
    const auto run = [](const char *sig) {
        return fx::OpTester(sig)
            .param(fx::TensorArg("ff", {1, 2, 3, 4}).data<float>(std::vector<float>(24, 1.0f)))
            .output(fx::TensorArg("ff", {1, 2, 3, 4}).data<float>(std::vector<float>(24, 0.0f)))
            .run();
    };
    {
        support::LogCapture log(11);
        EXPECT_TRUE(run("LogicalNot@t*2"));
        EXPECT_NE(log.all().find("logical_not execute... dims=1x2x3x4"), std::string::npos) << log.all();
        EXPECT_NE(log.all().find("ins="), std::string::npos) << log.all();
        // Runs under the same capture, so the text of the first run is still there. The next
        // search cannot match it, because the first line goes on with "dims=" where this one ends
        // after the space.
        EXPECT_TRUE(run("LogicalNot@ff*2"));
        EXPECT_NE(log.all().find("logical_not execute... \n"), std::string::npos) << log.all();
    }
    {
        // A new capture starts with none of the level 11 text, which the check for absence depends
        // on.
        support::LogCapture log(10);
        EXPECT_TRUE(run("LogicalNot@t*2"));
        EXPECT_EQ(log.all().find("execute..."), std::string::npos) << log.all();
    }
}

} // namespace
