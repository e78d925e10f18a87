// Argmax and Argmin operators restored by their type signatures: every registration of the reference,
// quantized and fp16 families over a case of its own codes (each memory class), the axis rules and their
// messages, the reference's NaN and truncation rules, the fp16 start values and paths by depth, and the
// refusals of shapes the walks would write past. Expected indices come from a model of the meaning: the
// first position of the extreme element along the axis, compared by value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::Dims;

// Gives the raw 16-bit pattern of f as fp16, because tensors of an 'e' code are filled with
// std::uint16_t codes and not with floats.
std::uint16_t h(float f) {
    return Float16(f).bits;
}

// How a line is searched: by real value (NaN never replacing the running best), starting from its first
// element, from a floor that only a strictly larger value passes, or as the two-channel comparison.
struct Search {
    bool is_max = true;
    std::optional<double> floor; // the axis paths of fp16: -65504, for argmin 65504
};
// Models the fp16 walk over batch, height and width. Since a value must strictly beat the floor, a
// line in which nothing does keeps index 0: for argmax {-inf, -65504} gives 0, while a search
// starting from the first element would give 1. Depth must not use this form; callers keep the
// plain Search there.
Search fp16_axis(bool is_max) {
    return {is_max, is_max ? -65504.0 : 65504.0};
}

// Scans once and replaces the best only on a strict improvement, so the first of equal extremes
// wins: {2, 9, 9, 1} gives 1 for argmax. Every expected index computed by model() comes from here.
std::uint32_t first_extreme(const std::vector<double> &line, const Search &s) {
    // Both comparisons are false when either side is NaN. A NaN later in the line is therefore
    // passed over, while a NaN taken as the starting best is not displaced and leaves index 0.
    auto better = [&](double v, double best) { return s.is_max ? v > best : v < best; };
    std::uint32_t at = 0;
    double best;
    std::size_t from;
    if (s.floor) {
        best = *s.floor;
        // With a floor the first element has to compete like the others, so the scan starts at 0
        // and not at 1.
        from = 0;
    } else {
        // An empty line has no element to start from; the placeholder 0 avoids reading line[0],
        // the loop does not run and the result is 0.
        best = line.empty() ? 0 : line[0];
        from = 1;
    }
    for (std::size_t i = from; i < line.size(); ++i)
        if (better(line[i], best)) {
            best = line[i];
            at = static_cast<std::uint32_t>(i);
        }
    return at;
}

// Per position of the keep-dims output: the index of the extreme along axis.
std::vector<std::int32_t> model(const fx::TensorArg &x, unsigned axis, const Search &s) {
    // The helper handles four dimensions only, and axis must be 0 to 3, as negative axes are not
    // normalized here; the tests resolve them first.
    const Dims &d = x.dims();
    Dims od = d;
    od[axis] = 1;
    std::vector<std::int32_t> out(fx::count(od));
    // The coordinates run over the output shape, where the reduced axis has extent 1. Each visit
    // therefore stands for one whole input line, and i is the flat position of its result.
    fx::for_each_coord(od, [&](std::size_t i, const fx::Coord &c) {
        std::vector<double> line;
        fx::Coord e = c;
        // Sweeps the reduced coordinate over the input extent, with the other three fixed. The
        // offset is row-major with channels last: for d = {3, 4, 5, 6}, coordinate (1, 2, 3, 4) is
        // ((1*4+2)*5+3)*6+4 = 202. Values are read through real(), so quantized data is ranked by
        // what the codes mean and not by the codes themselves.
        for (e[axis] = 0; e[axis] < d[axis]; ++e[axis])
            line.push_back(x.real(((std::size_t(e[0]) * d[1] + e[1]) * d[2] + e[2]) * d[3] + e[3]));
        out[i] = static_cast<std::int32_t>(first_extreme(line, s));
    });
    return out;
}

// The second character of a code selects the element type, here 16-bit quantized. The code must
// have at least two characters, and one like "f5B" carries something else in that place, so the
// type helpers do not suit it.
bool wide(const std::string &code) {
    return code[1] == 'H';
}
bool half(const std::string &code) {
    return code[1] == 'e';
}

// Data of a code with many ties: few distinct codes, values inside the finite fp16 range.
fx::TensorArg data(const std::string &code, const Dims &d, std::mt19937 &rng) {
    // Fills a tensor with six distinct values so that lines of moderate length contain repeated
    // extremes and test the first-wins rule. The second character of the code picks the branch,
    // and whatever is not 'e', 'f' or 'H' is filled as bytes. Both quantized branches use a
    // positive scale, so a larger code also means a larger value.
    fx::TensorArg t(code, d);
    const std::size_t n = fx::count(d);
    std::uniform_int_distribution<int> few(0, 5);
    if (half(code)) {
        std::vector<std::uint16_t> v(n);
        // Yields -2.5 to 2.5 in steps of 1, all exact in fp16. The crouton comparison of depths 32
        // and 33 relies on this range when it plants -10 as a value that cannot win.
        for (auto &x : v)
            x = h(static_cast<float>(few(rng)) - 2.5f);
        t.data(v);
    } else if (code[1] == 'f') {
        std::vector<float> v(n);
        for (auto &x : v)
            x = static_cast<float>(few(rng)) * 0.5f - 1.0f;
        t.data(v);
    } else if (wide(code)) {
        t.quant(std::uniform_real_distribution<float>(0.001f, 0.1f)(rng), 30000);
        std::vector<std::uint16_t> v(n);
        // Codes run from 65530 to 65535, the top of the unsigned range, so the largest draw still
        // fits without wrapping.
        for (auto &x : v)
            x = static_cast<std::uint16_t>(65530 + few(rng));
        t.data(v);
    } else {
        t.quant(std::uniform_real_distribution<float>(0.01f, 1.0f)(rng),
                std::uniform_int_distribution<int>(0, 255)(rng));
        std::vector<std::uint8_t> v(n);
        // Codes run from 250 to 255; a wider draw than 0 to 5 would wrap in the byte cast and
        // change which elements tie.
        for (auto &x : v)
            x = static_cast<std::uint8_t>(250 + few(rng));
        t.data(v);
    }
    return t;
}

// Stores expected indices in the element type of the output code: floats for 'f', bytes for 'B',
// 32-bit integers otherwise. No quantization is set, so an index is its own code. A byte output
// holds indices up to 255 only, which is enough for the short depth family with its at most 32
// channels.
fx::TensorArg indices(const std::string &code, const Dims &d, const std::vector<std::int32_t> &v) {
    fx::TensorArg t(code, d);
    if (code[1] == 'f') {
        std::vector<float> f(v.begin(), v.end());
        t.data(f);
    } else if (code[1] == 'B') {
        std::vector<std::uint8_t> b(v.begin(), v.end());
        t.data(b);
    } else {
        t.data(v);
    }
    return t;
}

// Builds the one-element axis operand. The value is handed over as a 32-bit integer, so the code
// has to name an integer type; tests that need a float axis build the tensor themselves.
fx::TensorArg axis_arg(const std::string &code, std::int32_t a) {
    return fx::TensorArg(code, {1, 1, 1, 1}).data(std::vector<std::int32_t>{a});
}

// The fused resize-and-arg-max operators are argmax_resize_test's.
std::vector<std::string> keys() {
    std::vector<std::string> k;
    // The prefix "Argmax" also matches the fused operators' names, so those starting with
    // "ArgmaxResize" are filtered out; rfind with position 0 is a starts-with test.
    for (const std::string &s : fx::registered_keys_with_prefix("Argmax"))
        if (s.rfind("ArgmaxResize", 0) != 0) k.push_back(s);
    for (const std::string &s : fx::registered_keys_with_prefix("Argmin"))
        k.push_back(s);
    return k;
}

// Every registration over a case of its own codes: the axis family and the references over each of the
// three strided axes (and depth for the references and fp16), the depth families over depth.
TEST(ArgminmaxOps, EveryRegistrationRunsItsCodes) {
    // A fixed seed makes a failure repeatable with the same library. The expectations are computed
    // from the same tensor that is passed in, so they do not depend on which values are drawn.
    std::mt19937 rng(0xA59A11u);
    unsigned ran = 0;
    for (const std::string &key : keys()) {
        SCOPED_TRACE(key);
        const auto codes = fx::signature_codes(key);
        // Has to be fatal: the next statement dereferences the optional, which is undefined when
        // the signature gave no codes.
        ASSERT_TRUE(codes.has_value());
        std::vector<std::string> c = *codes;
        // Only the part before '@' is searched for family markers, so the operand codes cannot be
        // mistaken for part of the name.
        const std::string name = key.substr(0, key.find('@'));
        const bool is_max = name.rfind("Argmax", 0) == 0;
        const bool depth = name.find(".depth") != std::string::npos;
        const bool shrt = name.find(".short") != std::string::npos;
        const bool fp16 = name.find(".fp16") != std::string::npos;
        // A "t" operand is given a concrete type, since a tensor cannot be built from it: integer
        // for the output and axis, float for the data. The size check on the third is needed
        // because the short depth signature has just two operands.
        if (c[0] == "t") c[0] = "fi";
        if (c[1] == "t") c[1] = "ff";
        if (c.size() > 2 && c[2] == "t") c[2] = "fi";
        const bool reference = key.find("@t") != std::string::npos;
        // The short family takes at most 32 channels, so it gets 19. The others get 37, which goes
        // past one chunk of 32 and leaves a partial chunk of 5.
        const Dims d = shrt ? Dims{2, 5, 11, 19} : Dims{2, 5, 11, 37};
        std::vector<unsigned> axes = depth ? std::vector<unsigned>{3} : std::vector<unsigned>{0, 1, 2};
        // Without this, depth would go untested for the references and the fp16 operators, whose
        // names do not carry ".depth" but which accept axis 3 as well.
        if (reference || fp16) axes.push_back(3);
        for (unsigned axis : axes) {
            const fx::TensorArg x = data(c[1], d, rng);
            Search s{is_max, std::nullopt};
            // The floor applies to fp16 on the three strided axes only; along depth its search
            // starts from the first element like the other families. Using the floor there would
            // give different indices for lines of -inf and -65504.
            if (fp16 && axis < 3) s = fp16_axis(is_max);
            Dims od = d;
            od[axis] = 1;
            fx::OpTester t(key);
            t.param(x);
            if (depth && !shrt) t.param(axis_arg("fi", 0)); // the unread third operand
            // Depth families have the axis in their name, so only the others are given a real axis
            // value; the short family takes no second input at all.
            if (!depth) t.param(axis_arg(c[2], static_cast<std::int32_t>(axis)));
            t.output(indices(c[0], od, model(x, axis, s))).guard_buffers();
            EXPECT_TRUE(t.run()) << "axis " << axis;
            ++ran;
        }
    }
    // If the registry lookup found no keys, the loop would do nothing and the test would pass
    // without checking anything.
    EXPECT_GT(ran, 0u);
}

// ---- the axis rules ----

struct AxisRow {
    const char *what;
    std::int32_t axis;
    int status;
    std::optional<unsigned> reduced; // none: nothing written
    const char *message;             // the log line, or null for none
};

TEST(ArgminmaxOps, AxisFamilyAxisRules) {
    // A negative axis counts from the end by adding 4, so -4 is batch and -2 is width. Status 0 is
    // expected in each row, the rejected ones included: a bad axis is logged and leaves the output
    // alone without failing the run.
    const AxisRow rows[] = {
        {"-4 reduces batch", -4, 0, 0u, nullptr},
        {"-2 reduces width", -2, 0, 2u, nullptr},
        {"-1 is depth: nothing here, silently", -1, 0, std::nullopt, nullptr},
        {"3 is depth: nothing here", 3, 0, std::nullopt, nullptr},
        {"4 is rejected and the graph goes on", 4, 0, std::nullopt,
         "nn_axis:13::ERROR:Axis value 4 is out of range. Must be in the range -4 < axis < 4\n\n"},
        {"-5 is rejected", -5, 0, std::nullopt,
         "nn_axis:13::ERROR:Axis value -5 is out of range. Must be in the range -4 < axis < 4\n\n"},
    };
    std::mt19937 rng(0xA515u);
    for (const char *sig : {"Argmax@fi.fB.fi", "Argmin@fi.cH.fi", "Argmax.fp16@fi.ce.fi", "Argmin.fp16@fi.fe.fi"})
        for (const AxisRow &r : rows) {
            SCOPED_TRACE(std::string(sig) + ": " + r.what);
            const std::string code = fx::signature_codes(sig)->at(1);
            const Dims d = {3, 4, 5, 6};
            const fx::TensorArg x = data(code, d, rng);
            const bool fp16 = std::string(sig).find("fp16") != std::string::npos;
            // The fp16 operators serve depth too.
            const std::optional<unsigned> reduced = fp16 && (r.axis == -1 || r.axis == 3) ? 3u : r.reduced;
            Dims od = d;
            if (reduced)
                od[*reduced] = 1;
            else
                od[0] = 1; // an output of batch 1 that nothing may touch: it stays zero
            // The fifth character separates the names, 'a' in "Argmax" and 'i' in "Argmin".
            Search s{sig[4] == 'a', std::nullopt};
            // When no axis is reduced the condition also holds, but the search is then not used,
            // as the expected output is all zeros.
            if (fp16 && reduced != 3u) s = fp16_axis(s.is_max);
            const std::vector<std::int32_t> want =
                reduced ? model(x, *reduced, s) : std::vector<std::int32_t>(fx::count(od), 0);
            // The capture has to exist before the operator runs so that the message lands in it;
            // each row gets its own, so one row's message cannot satisfy another.
            support::LogCapture log(2);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(x)
                            .param(axis_arg("fi", r.axis))
                            .output(indices("fi", od, want))
                            .expect_status(r.status)
                            .run());
            if (r.message)
                EXPECT_TRUE(log.contains(r.message)) << log.all();
            else
                EXPECT_EQ(log.all().find("nn_axis"), std::string::npos) << log.all();
        }
}

// The walks write where the keep-dims shape puts each result: an output of another shape is refused
// before anything is written, where the unchecked walk would write past it.
TEST(ArgminmaxOps, OutputsOfAnotherShapeAreRefused) {
    std::mt19937 rng(0x5A9Eu);
    struct Row {
        const char *sig;
        Dims out;
        bool third;
    };
    // Reducing {3, 4, 5, 6} along batch needs {1, 4, 5, 6}, so the rows are short in height or
    // depth. Reducing along depth needs {3, 4, 5, 1}: one row is short in width, the other has
    // depth 2, which shows that a larger output is refused as well.
    const Row rows[] = {
        {"Argmax@fi.fB.fi", {1, 2, 5, 6}, true},      {"Argmax@fi.cB.fi", {1, 4, 5, 5}, true},
        {"Argmax.depth@fi.fB.t", {3, 4, 4, 1}, true}, {"Argmin.depth@fs.cH.t", {3, 4, 5, 2}, true},
        {"Argmax.fp16@fi.fe.fi", {1, 4, 5, 5}, true}, {"Argmax@t*3", {1, 4, 5, 5}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sig);
        const auto codes = *fx::signature_codes(r.sig);
        const std::string code = codes[1] == "t" ? "fB" : codes[1];
        const fx::TensorArg x = data(code, {3, 4, 5, 6}, rng);
        // Axis 0 is passed in every row. The depth families do not read this operand, so for them
        // the same value is harmless.
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(x)
                        .param(axis_arg("fi", 0))
                        .output(fx::TensorArg(codes[0] == "t" ? "fi" : codes[0], r.out))
                        .expect_status(-1)
                        .run());
    }
}

// What the kernels' views cannot describe is refused too: the depth paths read croutons from their blocks'
// origin (a padded start would be read as data), the short family needs at most 32 channels, and an axis
// operand must hold an element.
TEST(ArgminmaxOps, OperandsTheKernelsCannotReadAreRefused) {
    std::mt19937 rng(0xBADu);
    fx::TensorArg padded = data("cB", {1, 4, 5, 40}, rng);
    // Padding as such is not the reason for refusal: the strided axes accept padded croutons in
    // PaddedCroutonsAlongEveryStridedAxis. It is the depth path that requires data to begin at the
    // block origin.
    padded.pad_before({0, 1, 0, 0});
    EXPECT_TRUE(fx::OpTester("Argmax.depth@fi.cB.t")
                    .param(padded)
                    .param(axis_arg("fi", 0))
                    .output(fx::TensorArg("fi", {1, 4, 5, 1}))
                    .expect_status(-1)
                    .run());
    fx::TensorArg padded16 = data("ce", {1, 4, 5, 40}, rng);
    padded16.pad_before({0, 0, 2, 0});
    // Axis 3 sends the fp16 operator to its depth path, so the origin rule applies here although
    // the name carries no ".depth".
    EXPECT_TRUE(fx::OpTester("Argmin.fp16@fi.ce.fi")
                    .param(padded16)
                    .param(axis_arg("fi", 3))
                    .output(fx::TensorArg("fi", {1, 4, 5, 1}))
                    .expect_status(-1)
                    .run());
    EXPECT_TRUE(fx::OpTester("Argmax.depth.short@cB*2")
                    .param(data("cB", {1, 4, 5, 40}, rng))
                    .output(fx::TensorArg("cB", {1, 4, 5, 1}))
                    .expect_status(-1)
                    .run());
    // The output has the shape that a reduction along height would give, so the axis operand
    // without elements is the only thing left to refuse.
    for (const char *sig : {"Argmax@fi.fB.fi", "Argmax.fp16@fi.fe.fi"}) {
        const std::string code = fx::signature_codes(sig)->at(1);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(data(code, {1, 2, 3, 4}, rng))
                        .input(fx::TensorArg("fi", {1, 1, 1, 0}).data(std::vector<std::int32_t>{}))
                        .output(fx::TensorArg("fi", {1, 1, 3, 4}))
                        .expect_status(-1)
                        .run())
            << sig;
    }
}

// ---- the references ----

TEST(ArgminmaxOps, ReferenceComparesByValueAndLetsNoNaNWin) {
    struct Row {
        const char *sig;
        std::vector<float> line;
        std::int32_t want;
    };
    // The first row keeps index 0 because the starting best is NaN and no value compares greater
    // than it. In the second and third the NaN sits in the middle and is skipped, so 7 and 1 win
    // at index 2. The last two rows have ties at 1 and 2, and at 1 and 3, and expect the earlier
    // position.
    const Row rows[] = {
        {"Argmax@t.ff.t", {NAN, 5, 7}, 0}, {"Argmax@t.ff.t", {5, NAN, 7}, 2}, {"Argmin@t.ff.t", {3, NAN, 1}, 2},
        {"Argmax@t*3", {2, 9, 9, 1}, 1},   {"Argmin@t*3", {4, -1, 0, -1}, 1},
    };
    for (const Row &r : rows) {
        const auto n = static_cast<std::uint32_t>(r.line.size());
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(fx::TensorArg("ff", {1, 1, 1, n}).data(r.line))
                        .param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{3}))
                        .output(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{r.want}))
                        .run())
            << r.sig << " line of " << n;
    }
    // Quantized codes by their real values: a negative scale reverses the order of the codes.
    fx::TensorArg q("fB", {1, 1, 1, 4});
    // With scale -0.5 and offset 10 the codes 9, 3, 200, 3 mean 0.5, 3.5, -95 and 3.5, so the
    // first maximum is at index 1. A comparison of raw codes would choose 200 at index 2.
    q.quant(-0.5f, 10).data(std::vector<std::uint8_t>{9, 3, 200, 3});
    EXPECT_TRUE(fx::OpTester("Argmax@t*3")
                    .param(q)
                    .param(axis_arg("fi", -1))
                    .output(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{1}))
                    .run());
}

TEST(ArgminmaxOps, ReferenceAxisIsTruncated) {
    struct Row {
        float axis;
        std::optional<unsigned> reduced; // none: refused
    };
    // Truncation toward zero comes before the range check, so -4.5 becomes -4 and reduces batch,
    // while -5 stays out of range. NaN is expected to select depth. 3e9 does not fit a 32-bit
    // integer and must be refused, not wrapped into a valid axis.
    const Row rows[] = {{2.9f, 2u},           {-0.5f, 0u}, {-4.0f, 0u},           {-1.0f, 3u},         {NAN, 3u},
                        {4.0f, std::nullopt}, {-4.5f, 0u}, {-5.0f, std::nullopt}, {3e9f, std::nullopt}};
    std::mt19937 rng(0x7A0Cu);
    for (const Row &r : rows) {
        SCOPED_TRACE("axis " + std::to_string(r.axis));
        const fx::TensorArg x = data("ff", {2, 3, 4, 5}, rng);
        support::LogCapture log(2);
        fx::OpTester t("Argmax@t*3");
        t.param(x).param(fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{r.axis}));
        if (r.reduced) {
            Dims od = {2, 3, 4, 5};
            od[*r.reduced] = 1;
            t.output(indices("fi", od, model(x, *r.reduced, Search{})));
        } else {
            t.output(fx::TensorArg("fi", {2, 3, 4, 1})).expect_status(-1);
        }
        EXPECT_TRUE(t.run());
        // Compares two booleans: the message must appear exactly when the row expects a refusal,
        // so a stray error on an accepted axis fails too.
        EXPECT_EQ(log.contains("argminmax:82::ERROR:Argmax axis is out of range\n"), !r.reduced) << log.all();
    }
    // Argmin logs the same words.
    support::LogCapture log(2);
    EXPECT_TRUE(fx::OpTester("Argmin@t.ff.t")
                    .param(data("ff", {1, 1, 1, 3}, rng))
                    .param(axis_arg("fi", 7))
                    .output(fx::TensorArg("fi", {1, 1, 1, 1}))
                    .expect_status(-1)
                    .run());
    EXPECT_TRUE(log.contains("argminmax:82::ERROR:Argmax axis is out of range\n"));
}

// Lines the reference cannot walk (its first element read before the extent, four coordinates) are
// refused: an empty reduced axis, and data of rank 5.
TEST(ArgminmaxOps, ReferenceRefusesEmptyLinesAndRankFive) {
    // The output has six positions although the input has no elements, so each position would need
    // the first element of an empty line.
    EXPECT_TRUE(fx::OpTester("Argmax@t*3")
                    .param(fx::TensorArg("ff", {1, 2, 0, 3}).data(std::vector<float>{}))
                    .param(axis_arg("fi", 2))
                    .output(fx::TensorArg("fi", {1, 2, 1, 3}))
                    .expect_status(-1)
                    .run());
    fx::TensorArg five("f5B", {1, 2, 2, 2, 2});
    five.data(std::vector<std::uint8_t>(16, 4));
    EXPECT_TRUE(fx::OpTester("Argmax@t*3")
                    .param(five)
                    .param(axis_arg("fi", 0))
                    .output(fx::TensorArg("f5B", {1, 2, 2, 2, 2}))
                    .expect_status(-1)
                    .run());
}

// ---- the quantized paths ----

TEST(ArgminmaxOps, PaddedCroutonsAlongEveryStridedAxis) {
    std::mt19937 rng(0xC0DEu);
    for (const char *sig : {"Argmax@fi.cB.fi", "Argmin@fi.cB.fi", "Argmax@fi.cH.fi", "Argmin.fp16@fi.ce.fi"})
        for (unsigned axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(std::string(sig) + " axis " + std::to_string(axis));
            const std::string code = fx::signature_codes(sig)->at(1);
            const Dims d = {2, 9, 3, 40}; // two chunks of channels, the second of 8; width 3: a lone column
            // The padding moves the data away from the block origin in height and width. The model
            // addresses x by its logical coordinates, so the expected indices count from the first
            // real row or column and not from the padding.
            fx::TensorArg x = data(code, d, rng);
            x.pad_before({0, 3, 1, 0});
            Search s{sig[4] == 'a', std::nullopt};
            // The loop covers axes 0 to 2 only, so the floor applies to every fp16 case here,
            // without the exception for depth.
            if (half(code)) s = fp16_axis(s.is_max);
            Dims od = d;
            od[axis] = 1;
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(x)
                            .param(axis_arg("fi", static_cast<std::int32_t>(axis)))
                            .output(indices("fi", od, model(x, axis, s)))
                            .guard_buffers()
                            .run());
        }
}

TEST(ArgminmaxOps, ShortDepthHoldsTheIndexInChannelZero) {
    std::mt19937 rng(0x5407u);
    // Depth 1 can only answer 0, 5 leaves a chunk partly filled, and 32 is the largest depth
    // accepted; 40 channels are refused in OperandsTheKernelsCannotReadAreRefused.
    for (std::uint32_t depth : {1u, 5u, 32u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const Dims d = {1, 9, 10, depth};
        const fx::TensorArg x = data("cB", d, rng);
        EXPECT_TRUE(fx::OpTester("Argmax.depth.short@cB*2")
                        .param(x)
                        .output(indices("cB", {1, 9, 10, 1}, model(x, 3, Search{})))
                        .run());
    }
}

// ---- the fp16 paths ----

TEST(ArgminmaxOps, Fp16StartValuesAndDepthPaths) {
    const float inf = INFINITY;
    struct Row {
        const char *what;
        const char *sig;
        Dims d;
        unsigned axis;
        std::vector<float> x;
        std::vector<std::int32_t> want;
    };
    std::vector<float> pairs;
    std::vector<std::int32_t> pair_want;
    // Builds 100 channel pairs (r % 3, 1). The first channel is 0, 1 or 2 in turn: 0 loses to 1
    // and gives index 1, while the tie 1, 1 and the pair 2, 1 give 0.
    for (unsigned r = 0; r < 100; ++r) {
        pairs.push_back(static_cast<float>(r % 3));
        pairs.push_back(1.0f);
        pair_want.push_back(r % 3 == 0 ? 1 : 0);
    }
    // The expected indices are written by hand, so these rows do not depend on model(). In the
    // first two no element strictly passes the start value, hence 0, even though the second
    // element is the real extreme. In the last row the depth path starts from the first element,
    // so three equal -inf also give 0.
    const Row rows[] = {
        {"batch over -inf, -65504", "Argmax.fp16@fi.fe.fi", {2, 1, 1, 1}, 0, {-inf, -65504}, {0}},
        {"height over +inf, 65504 (argmin)", "Argmin.fp16@fi.fe.fi", {1, 2, 1, 1}, 1, {inf, 65504}, {0}},
        {"width over -1, 2, 2", "Argmax.fp16@fi.ce.fi", {1, 1, 3, 1}, 2, {-1, 2, 2}, {1}},
        {"depth 2, 100 rows", "Argmax.fp16@fi.fe.fi", {1, 10, 10, 2}, 3, pairs, pair_want},
        {"depth 2 ties and argmin", "Argmin.fp16@fi.fe.fi", {1, 1, 3, 2}, 3, {1, 2, 2, 1, 2, 2}, {0, 1, 0}},
        {"depth 3: the flat depth kernel",
         "Argmax.fp16@fi.fe.fi",
         {1, 1, 2, 3},
         3,
         {1, 3, 3, -inf, -inf, -inf},
         {1, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string code = fx::signature_codes(r.sig)->at(1);
        std::vector<std::uint16_t> v;
        for (float f : r.x)
            v.push_back(h(f));
        Dims od = r.d;
        od[r.axis] = 1;
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(fx::TensorArg(code, r.d).data(v))
                        .param(axis_arg("fi", static_cast<std::int32_t>(r.axis)))
                        .output(indices("fi", od, r.want))
                        .guard_buffers()
                        .run());
    }
    // Crouton depth 32 (its own kernel) and 33 (the general one) agree when channel 32 does not win.
    std::mt19937 rng(0x3233u);
    const fx::TensorArg x33 = data("ce", {1, 5, 7, 33}, rng);
    std::vector<std::uint16_t> v33(x33.raw().size() / 2), v32;
    std::memcpy(v33.data(), x33.raw().data(), x33.raw().size());
    // Channels vary fastest, so every 33rd code is channel 32. It is overwritten with -10, below
    // the data's minimum of -2.5, and the other 5*7*32 = 1120 codes are collected as the depth 32
    // tensor.
    for (std::size_t i = 0; i < v33.size(); ++i) {
        if (i % 33 == 32)
            v33[i] = h(-10.0f);
        else
            v32.push_back(v33[i]);
    }
    const fx::TensorArg a = fx::TensorArg("ce", {1, 5, 7, 32}).data(v32),
                        b = fx::TensorArg("ce", {1, 5, 7, 33}).data(v33);
    // One expectation, taken from the depth 32 tensor, serves both runs; a difference between the
    // two kernels therefore shows up as a failure of one of them.
    const std::vector<std::int32_t> want = model(a, 3, Search{});
    for (const fx::TensorArg *x : {&a, &b})
        EXPECT_TRUE(fx::OpTester("Argmax.fp16@fi.ce.fi")
                        .param(*x)
                        .param(axis_arg("fi", 3))
                        .output(indices("fi", {1, 5, 7, 1}, want))
                        .run());
}

TEST(ArgminmaxOps, Fp16NamesItsInstanceAtTheDebugLevel) {
    std::mt19937 rng(0x709u);
    struct Row {
        const char *sig, *text;
    };
    // Only the data type and IS_MAX vary in the text. The letter case of a code does not show
    // there: "Fe" and "fe" are both logged as PlainFloat16, "Ce" and "ce" as F16Crouton.
    const Row rows[] = {
        {"Argmin.fp16@fi.fe.fi", "IType = ConcreteTensor<Tdefs::PlainFloat16>, IS_MAX = false]"},
        {"Argmax.fp16.tcm@Fi.Fe.fi", "IType = ConcreteTensor<Tdefs::PlainFloat16>, IS_MAX = true]"},
        {"Argmin.fp16@fi.ce.fi", "IType = ConcreteTensor<Tdefs::F16Crouton>, IS_MAX = false]"},
        {"Argmax.fp16.tcm@fi.Ce.fi", "IType = ConcreteTensor<Tdefs::F16Crouton>, IS_MAX = true]"},
    };
    for (const Row &r : rows) {
        const auto codes = *fx::signature_codes(r.sig);
        const fx::TensorArg x = data(codes[1], {1, 2, 3, 4}, rng);
        // Axis 1 is a strided axis, so the model needs the fp16 floor.
        const Search s = fp16_axis(r.sig[4] == 'a');
        support::LogCapture log(11);
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(x)
                        .param(axis_arg(codes[2], 1))
                        .output(indices(codes[0], {1, 1, 3, 4}, model(x, 1, s)))
                        .run());
        // The entire line is matched, from source tag to newline, so a change to the kernel's
        // function name, parameter types or log position breaks this test.
        const std::string line = std::string("fp16_argminmax:709:argminmax_fp16 GraphStatus argminmax_fp16(OType &, "
                                             "const IType &, const Int32Tensor &) [OType = "
                                             "ConcreteTensor<Tdefs::Int32>, ") +
                                 r.text + " execute!\n";
        EXPECT_TRUE(log.contains(line)) << r.sig;
    }
}

} // namespace
