// Concatenation from restored graphs, against the joined tensor computed in the test: output element o is
// element o - offset(k) of the input k whose range along the axis holds o.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/dma.h"
#include "kxn/float16.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    std::size_t n = 1;
    for (auto v : d)
        n *= v;
    return n;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 0x9E3779B9u * (seed + 1);
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 7);
    }
    return v;
}

TensorArg axis_tensor(int axis) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({axis});
}

// The join of the inputs' element codes along axis, in row-major order of the output dims.
TensorArg joined(const std::string &code, const std::vector<TensorArg> &ins, unsigned axis) {
    U4 od = ins[0].dims();
    od[axis] = 0;
    for (const auto &t : ins)
        od[axis] += t.dims()[axis];
    TensorArg out(code, od);
    const std::size_t es = ins[0].facts().element_bytes;
    std::vector<std::uint8_t> bytes(count(od) * es);
    const std::size_t rank = od.size();
    std::vector<std::uint32_t> c(rank, 0);
    for (std::size_t i = 0; i < count(od); ++i) {
        std::size_t rem = i;
        for (std::size_t k = rank; k-- > 0;) {
            c[k] = std::uint32_t(rem % od[k]);
            rem /= od[k];
        }
        std::uint32_t along = c[axis];
        std::size_t k = 0;
        while (along >= ins[k].dims()[axis])
            along -= ins[k++].dims()[axis];
        const U4 &id = ins[k].dims();
        std::size_t j = 0;
        for (std::size_t d = 0; d < rank; ++d)
            j = j * id[d] + (d == axis ? along : c[d]);
        std::memcpy(bytes.data() + i * es, ins[k].raw().data() + j * es, es);
    }
    out.bytes(bytes);
    return out;
}

TensorArg random_tensor(const std::string &code, const U4 &dims, unsigned seed) {
    TensorArg t(code, dims);
    t.bytes(random_bytes(count(dims) * t.facts().element_bytes, seed));
    return t;
}

// One case: the inputs' dims and (crouton) valid-region offsets, joined along axis.
struct Join {
    const char *what;
    unsigned axis;
    std::vector<U4> dims;
    std::vector<U4> pads; // empty: none
};

::testing::AssertionResult run_join(const std::string &code, const Join &j, bool as_params = true,
                                    bool workers = false) {
    std::vector<TensorArg> ins;
    for (std::size_t k = 0; k < j.dims.size(); ++k) {
        TensorArg t = random_tensor(code, j.dims[k], unsigned(k * 31 + j.axis));
        if (!j.pads.empty()) t.pad_before(j.pads[k]);
        ins.push_back(t);
    }
    OpTester t("Concat@" + code + ".t." + code + "*2");
    t.form(OpTester::Form::variadic).on_workers(workers).param(axis_tensor(int(j.axis)));
    for (const auto &in : ins)
        if (as_params)
            t.param(in);
        else
            t.input(in);
    t.output(joined(code, ins, j.axis));
    const auto r = t.run();
    if (!r) return ::testing::AssertionFailure() << code << " " << j.what << ": " << r.message();
    return r;
}

// Crouton joins on the kernels and through tiles, in 8- and 16-bit codes.
const Join kCroutonJoins[] = {
    {"depths 20, 20, 24 into exact 64", 3, {{1, 11, 13, 20}, {1, 11, 13, 20}, {1, 11, 13, 24}}, {}},
    {"two of depth 8", 3, {{2, 5, 9, 8}, {2, 5, 9, 8}}, {}},
    {"two of depth 4", 3, {{1, 9, 7, 4}, {1, 9, 7, 4}}, {}},
    {"two of depth 12 on the general path", 3, {{1, 6, 10, 12}, {1, 6, 10, 12}}, {}},
    {"depth through tiles at offset 20", 3, {{1, 9, 11, 20}, {1, 9, 11, 30}}, {{0, 0, 0, 0}, {0, 3, 1, 5}}},
    {"height, offsets not multiples of 8", 1, {{1, 5, 13, 40}, {1, 6, 13, 40}, {1, 11, 13, 40}}, {}},
    {"height of a region at column 3, row 5", 1, {{1, 4, 10, 20}, {1, 9, 10, 20}}, {{0, 0, 0, 0}, {0, 5, 3, 0}}},
    {"width 3 + 4", 2, {{1, 5, 3, 40}, {1, 5, 4, 40}}, {}},
    {"width of inputs inside their blocks", 2, {{2, 9, 5, 33}, {2, 9, 7, 33}}, {{0, 1, 2, 0}, {0, 7, 1, 0}}},
    {"batch", 0, {{1, 3, 5, 7}, {2, 3, 5, 7}}, {}},
};

TEST(ConcatCrouton, EachJoinEqualsTheJoinedInputs) {
    for (const char *code : {"cB", "cH"})
        for (const Join &j : kCroutonJoins)
            EXPECT_TRUE(run_join(code, j));
}

const Join kFlatJoins[] = {
    {"depth", 3, {{2, 3, 5, 7}, {2, 3, 5, 9}}, {}},
    {"width", 2, {{2, 3, 5, 7}, {2, 3, 2, 7}, {2, 3, 1, 7}}, {}},
    {"height", 1, {{2, 3, 5, 7}, {2, 4, 5, 7}}, {}},
    {"batch", 0, {{1, 3, 5, 7}, {3, 3, 5, 7}}, {}},
    {"a single input", 2, {{1, 4, 6, 3}}, {}},
    {"two depth-1 u8 over 300 x 7", 3, {{1, 300, 7, 1}, {1, 300, 7, 1}}, {}},
    {"three depth-1", 3, {{1, 5, 9, 1}, {1, 5, 9, 1}, {1, 5, 9, 1}}, {}},
    {"four depth-1", 3, {{2, 3, 11, 1}, {2, 3, 11, 1}, {2, 3, 11, 1}, {2, 3, 11, 1}}, {}},
    {"a width row above 65536 bytes", 2, {{1, 3, 300, 128}, {1, 3, 300, 128}}, {}},
    {"depths 37, 64, 3 and 130", 3, {{2, 3, 5, 37}, {2, 3, 5, 64}, {2, 3, 5, 3}, {2, 3, 5, 130}}, {}},
};

TEST(ConcatFlat, EachJoinOfEachElementSize) {
    for (const char *code : {"fB", "fh", "ff"})
        for (const Join &j : kFlatJoins)
            EXPECT_TRUE(run_join(code, j, false));
}

// Depth joins large enough to be dealt to the vector workers by ranges of pixels: four inputs of depths that
// are no multiple of a vector, and eighteen (more than one kernel call takes at once) of depths 1 to 5.
TEST(ConcatFlat, DepthJoinsOnTheWorkers) {
    std::vector<U4> many;
    for (std::uint32_t k = 0; k < 18; ++k)
        many.push_back({1, 32, 32, k % 5 + 1});
    const Join joins[] = {
        {"four depths", 3, {{1, 24, 20, 37}, {1, 24, 20, 64}, {1, 24, 20, 3}, {1, 24, 20, 130}}, {}},
        {"eighteen inputs", 3, many, {}},
    };
    for (const char *code : {"fB", "fh"})
        for (const Join &j : joins)
            for (const bool workers : {false, true})
                EXPECT_TRUE(run_join(code, j, false, workers)) << (workers ? "on the workers" : "on one thread");
}

// Two depth-1 u8 inputs over 300 x 7 pixels: exactly 4200 bytes written, the guarded bytes after the output
// as they were.
TEST(ConcatFlat, Depth1WritesExactlyTheOutput) {
    const Join j{"two depth-1 u8 over 300 x 7", 3, {{1, 300, 7, 1}, {1, 300, 7, 1}}, {}};
    std::vector<TensorArg> ins{random_tensor("fB", j.dims[0], 1), random_tensor("fB", j.dims[1], 2)};
    OpTester t("Concat@fB.t.fB*2");
    t.form(OpTester::Form::variadic).param(axis_tensor(3)).input(ins[0]).input(ins[1]);
    t.output(joined("fB", ins, 3)).guard_buffers();
    EXPECT_TRUE(t.run());
}

// A copy the DMA engine fails is reported (7, with its line), never as done; the engine is left cleared.
TEST(ConcatFlat, ADmaFailureIsReported) {
    support::LogCapture log(2);
    const TensorArg a = random_tensor("fB", {1, 2, 3, 4}, 1), b = random_tensor("fB", {1, 2, 2, 4}, 2);
    OpTester t("Concat@fB.t.fB*2");
    t.form(OpTester::Form::variadic).param(axis_tensor(2)).param(a).param(b);
    t.output(TensorArg("fB", {1, 2, 5, 4})).before_execution([](Graph &) { host::dma_fail_next(1); }).expect_status(7);
    EXPECT_TRUE(t.run());
    host::dma_fail_next(0);
    host::dma_clear_error();
    EXPECT_TRUE(log.contains("concat:470::ERROR:concat copy failed in the DMA engine\n")) << log.all();
}

// An input of extent 0 along the axis stops the copy: the inputs after it are not written (the output
// keeps its first input's part; the rest stays as the output started).
TEST(ConcatFlat, AnEmptyInputStopsTheCopy) {
    const TensorArg a = random_tensor("fB", {1, 2, 3, 4}, 1), e("fB", {1, 2, 3, 0}),
                    b = random_tensor("fB", {1, 2, 3, 2}, 2);
    TensorArg zeros("fB", {1, 2, 3, 2});
    zeros.bytes(std::vector<std::uint8_t>(12, 0));
    TensorArg want = joined("fB", {a, zeros}, 3);
    OpTester t("Concat@fB.t.fB*2");
    t.form(OpTester::Form::variadic).param(axis_tensor(3)).param(a).param(e).param(b).output(want);
    EXPECT_TRUE(t.run());
}

// Refusals: an input off the axis that differs from in0 (the line-353 text), an axis outside 0..3, an
// output that is not the joined shape.
TEST(ConcatFlat, MismatchesReturnTwo) {
    struct Bad {
        const char *what;
        int axis;
        U4 a, b, out;
        const char *text;
    };
    const Bad cases[] = {
        {"dim 1 differs", 3, {1, 2, 3, 4}, {1, 5, 3, 4}, {1, 2, 3, 8}, "has mismatched dim 1 (indim=5 outdim=2)"},
        {"axis 4", 4, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 8}, "concat axis 4"},
        {"axis -1", -1, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 8}, "concat axis -1"},
        {"output too small", 3, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 7}, "concat output"},
    };
    for (const Bad &c : cases) {
        support::LogCapture log;
        OpTester t("Concat@fB.t.fB*2");
        t.form(OpTester::Form::variadic)
            .param(axis_tensor(c.axis))
            .param(random_tensor("fB", c.a, 1))
            .param(random_tensor("fB", c.b, 2))
            .output(TensorArg("fB", c.out))
            .expect_status(2);
        EXPECT_TRUE(t.run()) << c.what;
        EXPECT_NE(log.all().find(c.text), std::string::npos) << c.what << ": " << log.all();
    }
}

// The restore check of the variadic class: fewer than two inputs.
TEST(ConcatOp, FewerThanTwoInputsFailsTheRestore) {
    support::LogCapture log;
    OpTester t("Concat@fB.t.fB*2");
    t.form(OpTester::Form::variadic).param(axis_tensor(3)).output(TensorArg("fB", {1, 1, 1, 1}));
    EXPECT_FALSE(t.run());
    EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
}

// Batch joins of croutons take the reference: codes requantized to the output's parameters (a QInt8 output
// saturating), fp16 values reproduced with their infinities.
TEST(ConcatCrouton, BatchJoinRequantizes) {
    const U4 d{1, 2, 3, 5};
    auto codes = [&](const char *code, unsigned seed) {
        TensorArg t(code, d);
        t.bytes(random_bytes(count(d), seed));
        return t;
    };
    for (const char *out_code : {"cB", "cb"}) {
        TensorArg a = codes(out_code, 1).quant(0.5f, 10), b = codes(out_code, 2).quant(0.25f, 200);
        const float os = 0.1f;
        const int oo = out_code[1] == 'B' ? 128 : 0;
        TensorArg want(out_code, {2, 2, 3, 5});
        want.quant(os, oo);
        std::vector<std::uint8_t> w;
        for (const TensorArg *t : {&a, &b})
            for (std::size_t i = 0; i < count(d); ++i) {
                // The stored code's real value, then the output's rounding (half to even) and range.
                const int code = out_code[1] == 'B' ? int(t->raw()[i]) : int(static_cast<std::int8_t>(t->raw()[i]));
                const double v = double(code - t->offset()) * t->scale();
                double q = std::nearbyint(v / double(os) + oo);
                const double lo = out_code[1] == 'B' ? 0 : -128, hi = out_code[1] == 'B' ? 255 : 127;
                q = std::min(hi, std::max(lo, q));
                w.push_back(static_cast<std::uint8_t>(static_cast<int>(q)));
            }
        want.bytes(w);
        OpTester t(std::string("Concat@") + out_code + ".t." + out_code + "*2");
        t.form(OpTester::Form::variadic).param(axis_tensor(0)).param(a).param(b).output(want).tolerance(1.0);
        EXPECT_TRUE(t.run()) << out_code;
    }
    // fp16: every value exactly, infinities and the largest finite values included.
    const std::vector<float> vals = {INFINITY, -INFINITY, 65504.0f, -65504.0f, 0.5f, -0.0f, 3.0f, 1.0e-4f};
    std::vector<Float16> h0, h1;
    for (float v : vals) {
        h0.push_back(Float16(v));
        h1.push_back(Float16(-v));
    }
    TensorArg a = TensorArg("ce", {1, 1, 2, 4}).data(h0), b = TensorArg("ce", {1, 1, 2, 4}).data(h1);
    OpTester t("Concat@ce.t.ce*2");
    t.form(OpTester::Form::variadic).param(axis_tensor(0)).param(a).param(b).output(joined("ce", {a, b}, 0));
    EXPECT_TRUE(t.run());
}

// Stacking: three 1x2x3x4 inputs give 3x1x2x3x4 whose slice k is input k.
TEST(ConcatDim, StacksInputsAlongANewDim) {
    std::vector<TensorArg> ins;
    std::vector<std::uint8_t> all;
    for (unsigned k = 0; k < 3; ++k) {
        ins.push_back(random_tensor("fB", {1, 2, 3, 4}, k + 5));
        all.insert(all.end(), ins.back().raw().begin(), ins.back().raw().end());
    }
    OpTester t("ConcatDim@f5B.t.fB*2");
    t.form(OpTester::Form::variadic).param(axis_tensor(0));
    for (const auto &in : ins)
        t.param(in);
    TensorArg want("f5B", {3, 1, 2, 3, 4});
    want.bytes(all);
    t.output(want);
    EXPECT_TRUE(t.run());
}

// 5-D joins along every axis.
TEST(Concat5D, EveryAxis) {
    for (unsigned axis = 0; axis < 5; ++axis) {
        U4 a{2, 3, 2, 3, 4}, b = a;
        b[axis] = 1;
        std::vector<TensorArg> ins{random_tensor("f5H", a, axis), random_tensor("f5H", b, axis + 9)};
        OpTester t("Concat@f5H.t.f5H*2");
        t.form(OpTester::Form::variadic).param(axis_tensor(int(axis))).param(ins[0]).param(ins[1]);
        t.output(joined("f5H", ins, axis));
        EXPECT_TRUE(t.run()) << "axis " << axis;
    }
}

} // namespace

namespace {

// Dynamic joins along height: inputs of max 1x4x3x2 at the given current heights; the output (max 12 rows)
// publishes the summed dims and holds the valid inputs joined.
TEST(ConcatDyn, ValidatesAndPublishesTheSummedDims) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> heights;
        int status;
        std::uint32_t out_max_h;
        const char *text;
    };
    const Case cases[] = {
        {"full, partial, empty", {4, 2, 0}, 0, 12, nullptr},
        {"full, empty, full", {4, 0, 4}, 103, 12, "dynamic validate inplace concat invalid concat configuration"},
        {"partial, full", {2, 4}, 103, 8, "dynamic validate inplace concat invalid concat configuration"},
        {"equal to the maxima", {4, 4}, 0, 8, nullptr},
        {"all empty: state 2, no run", {0, 0}, 0, 8, nullptr},
        {"past the output's max", {4, 4, 4}, 103, 8, "output too small"},
    };
    for (const Case &c : cases) {
        support::LogCapture log;
        OpTester t("Concat_dyn@fB.t.fB*2");
        t.form(OpTester::Form::variadic).dynamic_shapes().param(axis_tensor(1));
        std::vector<TensorArg> valid;
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < c.heights.size(); ++k) {
            const TensorArg in = random_tensor("fB", {1, 4, 3, 2}, unsigned(k + 3));
            const U4 vd{1, c.heights[k], 3, 2};
            t.param(in, vd);
            if (c.heights[k] > 0) valid.push_back(in.valid_view(vd));
            sum += c.heights[k];
        }
        TensorArg out("fB", {1, c.out_max_h, 3, 2});
        if (c.status == 0) {
            const U4 od{1, sum, 3, 2};
            std::vector<std::uint8_t> image(count(out.dims()), 0);
            if (!valid.empty()) {
                const TensorArg j = joined("fB", valid, 1);
                std::copy(j.raw().begin(), j.raw().end(), image.begin());
            }
            out.bytes(image);
            t.output(out, od);
        } else {
            t.output(out).expect_status(c.status);
        }
        EXPECT_TRUE(t.run()) << c.what;
        if (c.text != nullptr) {
            EXPECT_NE(log.all().find(c.text), std::string::npos) << c.what << ": " << log.all();
        }
    }
}

// An empty input whose other dims differ from in0's passes the dims check; a non-empty one does not.
TEST(ConcatDyn, OnlyNonEmptyInputsAreCheckedOffTheAxis) {
    for (bool empty : {true, false}) {
        support::LogCapture log;
        const TensorArg a = random_tensor("fB", {1, 4, 3, 2}, 1), b = random_tensor("fB", {1, 4, 3, 2}, 2);
        OpTester t("Concat_dyn@fB.t.fB*2");
        t.form(OpTester::Form::variadic).dynamic_shapes().param(axis_tensor(1));
        t.param(a).param(b, empty ? U4{1, 0, 1, 2} : U4{1, 4, 1, 2});
        if (empty) {
            // Output room for 8 rows: partial, so the empty input is also left out of the join.
            TensorArg out("fB", {1, 8, 3, 2});
            std::vector<std::uint8_t> image(count(out.dims()), 0);
            std::copy(a.raw().begin(), a.raw().end(), image.begin());
            t.output(out.bytes(image), U4{1, 4, 3, 2});
        } else {
            t.output(TensorArg("fB", {1, 8, 3, 2})).expect_status(103);
        }
        EXPECT_TRUE(t.run()) << (empty ? "empty" : "non-empty");
        if (!empty) {
            EXPECT_NE(log.all().find("dynamic validate inplace concat dimension mismatch"), std::string::npos);
        }
    }
}

// The shape of a join from its inputs' shape tensors: current dims in row 0, maxima in row 1.
TEST(ConcatDyn, SumOutputShape) {
    auto shape = [](std::vector<float> cur, std::vector<float> max) {
        cur.insert(cur.end(), max.begin(), max.end());
        return TensorArg("ff", {1, 1, 2, 4}).data<float>(cur);
    };
    OpTester t("sum_output_shape_dyn@t*4");
    t.form(OpTester::Form::variadic)
        .param(axis_tensor(1))
        .param(shape({1, 4, 8, 16}, {1, 8, 8, 16}))
        .param(shape({1, 2, 8, 16}, {1, 4, 8, 16}))
        .output(shape({1, 6, 8, 16}, {1, 12, 8, 16}));
    EXPECT_TRUE(t.run());

    support::LogCapture log;
    OpTester bad("sum_output_shape_dyn@t*4");
    bad.form(OpTester::Form::variadic)
        .param(axis_tensor(1))
        .param(shape({1, 4, 8, 16}, {1, 8, 8, 16}))
        .param(shape({1, 2, 7, 16}, {1, 4, 8, 16}))
        .output(TensorArg("ff", {1, 1, 2, 4}))
        .expect_status(103);
    EXPECT_TRUE(bad.run());
    EXPECT_NE(log.all().find("dims mismatch between inputs of sum_output_shape"), std::string::npos);
}

// The in-place form moves no byte: the output keeps what it held and only takes the summed dims; inputs
// that meet inside a block are refused.
TEST(ConcatDyn, InPlaceMovesNothing) {
    const TensorArg a = random_tensor("CB", {1, 8, 8, 32}, 1), b = random_tensor("CB", {1, 8, 8, 32}, 2);
    TensorArg out("CB", {1, 16, 8, 32});
    out.bytes(std::vector<std::uint8_t>(count(out.dims()), 0));
    OpTester t("Concat_dyn_free@CB.t.CB*2");
    t.form(OpTester::Form::variadic).dynamic_shapes().param(axis_tensor(1)).param(a).param(b, U4{1, 3, 8, 32});
    t.output(out, U4{1, 11, 8, 32});
    EXPECT_TRUE(t.run());

    OpTester split("Concat_dyn_free@CB.t.CB*2");
    split.form(OpTester::Form::variadic)
        .dynamic_shapes()
        .param(axis_tensor(3))
        .param(random_tensor("CB", {1, 8, 8, 20}, 1))
        .param(random_tensor("CB", {1, 8, 8, 12}, 2))
        .output(TensorArg("CB", {1, 8, 8, 32}))
        .expect_status(7);
    EXPECT_TRUE(split.run());
}

// Every registration runs from the operator tester over a case its types hold: a width join of two inputs.
TEST(ConcatOp, EveryRegistrationRuns) {
    unsigned ran = 0;
    for (const std::string &sig : fx::registered_variants("Concat")) {
        const auto codes = fx::signature_codes(sig);
        ASSERT_TRUE(codes) << sig;
        const std::string code = (*codes)[0];
        if (code == "t" || code == "Xpe") continue; // the generic and weight forms have cases of their own
        const bool five = code.size() == 3 && code[1] == '5';
        const bool one_h = sig.rfind("Concat_1h", 0) == 0;
        U4 d = five ? U4{1, 2, 3, 4, 5} : one_h ? U4{1, 1, 6, 40} : U4{1, 3, 5, 7};
        TensorArg a = random_tensor(code, d, 1), b = random_tensor(code, d, 2);
        // The 32- and 64-bit integer references pass through a float: values within 2^24 stay exact.
        if (code == "ci" || code == "Ci" || code == "fl" || code == "Fl")
            for (TensorArg *t : {&a, &b})
                for (std::size_t i = 0; i < count(d); ++i) {
                    if (code[1] == 'i')
                        t->set<std::int32_t>(i, std::int32_t(i * 7919 % 33554432) - 16777216 / 2);
                    else
                        t->set<std::int64_t>(i, std::int64_t(i * 104729 % 16777216) - 8388608);
                }
        const unsigned axis = one_h ? 1 : 2;
        OpTester t(sig);
        t.form(OpTester::Form::variadic).param(axis_tensor(int(axis))).param(a).param(b);
        t.output(joined(code, {a, b}, axis));
        EXPECT_TRUE(t.run()) << sig;
        ++ran;
    }
    EXPECT_GT(ran, 0u);
}

} // namespace

namespace {

// Single-row height joins: inputs of height 1 at top pads 2 and 6 give output rows 0 and 1; heights that add
// up past one block row are refused.
TEST(ConcatSingleRow, RowsFromEachInputsPad) {
    for (const char *code : {"cB", "cH"}) {
        TensorArg a = random_tensor(code, {1, 1, 5, 40}, 1), b = random_tensor(code, {1, 1, 5, 40}, 2);
        a.pad_before({0, 2, 0, 0});
        b.pad_before({0, 6, 0, 0});
        OpTester t(std::string("Concat_1h@") + code + ".t." + code + "*2");
        t.form(OpTester::Form::variadic).param(axis_tensor(1)).param(a).param(b).output(joined(code, {a, b}, 1));
        EXPECT_TRUE(t.run()) << code;
    }
    TensorArg a = random_tensor("cB", {1, 5, 5, 40}, 1), b = random_tensor("cB", {1, 4, 5, 40}, 2);
    OpTester t("Concat_1h@cB.t.cB*2");
    t.form(OpTester::Form::variadic)
        .param(axis_tensor(1))
        .param(a)
        .param(b)
        .output(TensorArg("cB", {1, 8, 5, 40}))
        .expect_status(2);
    EXPECT_TRUE(t.run()) << "9 rows into one block row";
}

} // namespace
