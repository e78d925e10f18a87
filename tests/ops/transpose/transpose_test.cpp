// The transpose operators through the operator tester: every registration over its variants against a
// permutation computed from coordinates; the references' requantization and refusals; the plan forms'
// stored plans (checked at restore), their execute-time plans and the dynamic forms' states; the crouton
// two-axis forms' kernel and reference paths.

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
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/transpose_plan_writer.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using Perm = std::vector<std::int32_t>;
using Bytes = std::vector<std::uint8_t>;

// Fragment of the warning that the reference path logs when it runs. The two-axis tests search the
// captured log for it: if it is found the reference served the case, if not a kernel did.
const char *const kRefWarning = "transpose reference execute";

// Product of the extents. An empty list gives 1 and a zero extent gives 0. The result counts
// elements, so wider types multiply it by their element size before using it as a byte count.
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

// Output axis k takes the extent of input axis p[k]: {1, 2, 3, 4} under {0, 2, 3, 1} becomes {1,
// 3, 4, 2}. The entries index d directly, so p must be a valid permutation. The cases with refused
// orders state their output dims by hand instead of calling this.
Dims permuted(const Dims &d, const Perm &p) {
    Dims o(d.size());
    for (std::size_t k = 0; k < d.size(); ++k)
        o[k] = d[static_cast<std::size_t>(p[k])];
    return o;
}

// Output element o is input element c with c[perm[k]] = o[k]: the bytes of es-byte elements, row-major.
Bytes permute(const Bytes &in, unsigned es, const Dims &dims, const Perm &perm) {
    const std::size_t n = dims.size();
    const Dims od = permuted(dims, perm);
    std::vector<std::size_t> stride(n);
    std::size_t s = 1;
    // Row-major strides, built from the last axis backwards: {2, 3, 4} gives 12, 4, 1. Afterwards
    // s is the element count, 24 here, and bounds the copy loop below. With a zero extent it ends
    // as 0 and nothing is copied.
    for (std::size_t k = n; k-- > 0;) {
        stride[k] = s;
        s *= dims[k];
    }
    // Permuting keeps the number of elements, so the output has the input's size. The input must
    // hold the product of dims times es bytes.
    Bytes out(in.size());
    std::vector<std::size_t> o(n, 0);
    for (std::size_t lin = 0; lin < s; ++lin) {
        // A step along output axis k is a step along input axis perm[k]. For dims {2, 3} and perm
        // {1, 0} the strides are 3 and 1. Output coordinate (1, 0) is linear element 2 of the 3 x
        // 2 result and reads input element 1 * 1 + 0 * 3 = 1.
        std::size_t src = 0;
        for (std::size_t k = 0; k < n; ++k)
            src += o[k] * stride[static_cast<std::size_t>(perm[k])];
        std::memcpy(&out[lin * es], &in[src * es], es);
        // Advances the output coordinate like an odometer, last axis first. An axis that reaches
        // its extent returns to 0 and carries to the axis on its left, which keeps o in step with
        // lin.
        for (std::size_t k = n; k-- > 0;)
            if (++o[k] < od[k])
                break;
            else
                o[k] = 0;
    }
    return out;
}

// The seed is fixed by the caller and the generator's sequence is defined by the standard, so a
// failing case sees the same bytes on the next run.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

// fp16 codes that convert to float and back unchanged (no NaN), and floats that are not NaN, so that the
// references that convert through reals keep every code.
Bytes finite_values(Bytes b, const std::string &code) {
    // The last letter of the code names the element type whatever the layout before it, so "ce" is
    // handled as fp16 and "ff" as float. Codes ending otherwise, such as "cB" or "cH", pass
    // through unchanged.
    const char t = code.back();
    if (t == 'e')
        for (std::size_t i = 1; i < b.size(); i += 2)
            b[i] &= 0xBB; // exponent never all ones
    // Byte 3 of a little-endian float holds the sign and the upper seven exponent bits. Clearing
    // bit 6 drops the highest exponent bit, so the exponent cannot be all ones and neither NaN nor
    // infinity can appear.
    if (t == 'f')
        for (std::size_t i = 3; i < b.size(); i += 4)
            b[i] &= 0xBF;
    return b;
}

// The operators receive the permutation as floats. Integer orders go through here, while tests
// that need fractions, NaN or values out of range hand their floats to fx::op::permutation
// themselves.
TensorArg perm_tensor(const Perm &p) {
    std::vector<float> v(p.begin(), p.end());
    return fx::op::permutation(v);
}

// The lookup's result is dereferenced without a check, so the code must be one that the tester
// knows.
unsigned element_bytes(const std::string &code) {
    return fx::tensor_type_facts(code)->element_bytes;
}

// Returns a check for the tester to call on the graph. The wanted state is captured by value
// because the lambda outlives this call. In the cases below 0 goes with current dims equal to the
// prepared ones, 1 with smaller dims and 2 with a zero extent.
fx::OpTester::GraphCheck state_is(int state) {
    return [=](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (static_cast<int>(out->get_dynamic_state()) != state)
            return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
        return ::testing::AssertionSuccess();
    };
}

::testing::AssertionResult refused_at_restore(const OpTester &t) {
    // The case has to fail, and for the right reason. A run that succeeds is reported as a
    // failure, and so is one whose message does not mention the restore's answer, for example a
    // plan accepted at restore that then gives wrong output.
    const ::testing::AssertionResult r = t.run();
    if (r) return ::testing::AssertionFailure() << "restored and ran";
    if (std::string(r.message()).find("restore answered") == std::string::npos)
        return ::testing::AssertionFailure() << r.message();
    return ::testing::AssertionSuccess();
}

// --- every registration ---

// One case per signature, built from its codes: data in, the permuted data expected out.
::testing::AssertionResult run_signature(const std::string &sig) {
    // The codes follow the signature's order, output first: "Transpose_impl@cB*2.fi.t" gives the
    // output, the data, the plan and the permutation. That is why [0] serves as the data's type
    // and [2] as the plan's.
    const auto codes = fx::signature_codes(sig);
    if (!codes) return ::testing::AssertionFailure() << sig << ": no codes";
    const std::string name = sig.substr(0, sig.find('@'));
    // The code "t" fixes no element type, so those registrations are exercised with float data.
    const std::string data = (*codes)[0] == "t" ? "ff" : (*codes)[0];
    const unsigned es = element_bytes(data);
    const bool rank5 = data.size() == 3 && data[1] == '5';
    const bool crouton = data[0] == 'c' || data[0] == 'C';
    const bool dynamic = name.find("_dyn") != std::string::npos;
    // Within each shape the extents differ from one another, so a mixed-up axis shows in the
    // output's dims as well as in its bytes.
    const Dims dims = rank5 ? Dims{2, 3, 1, 5, 4} : crouton ? Dims{2, 9, 12, 40} : Dims{2, 5, 3, 7};
    Perm perm = rank5 ? Perm{3, 0, 4, 2, 1} : Perm{0, 3, 1, 2};
    // The two-axis forms get a height and width swap in place of the general order, which would
    // move three axes.
    if (name == "Transpose.2D" || name == "Transpose.2D_dyn") perm = {0, 2, 1, 3};
    if (name == "Single_crouton_transpose") {
        // One block's valid region (3 x 5 x 7 from row 2, column 1, channel 4) to flat (w, h, d): the plan
        // steps the block's rows, columns and channels.
        const Dims in{1, 3, 5, 7};
        const Bytes x = random_bytes(count(in), 7);
        // From the seventh word on, each group of three is a count, an input step and an output
        // step, in bytes here: 7 channels by 1 and 1, 3 rows by 256 and 7, 5 columns by 32 and 21.
        // The output step 21 is 3 rows of 7 channels. The last four words are the output dims.
        const std::vector<std::uint32_t> plan = {2,  3,  1, 105, 0, 0, 1 * 7, 1, 1, 3, 256, 7, 5,
                                                 32, 21, 0, 0,   0, 0, 0,     0, 1, 5, 3,   7};
        return OpTester(sig)
            .param(TensorArg("CB", in).bytes(x).pad_before({0, 2, 1, 4}))
            .param(fx::op::transpose_plan_tensor(plan))
            .output(TensorArg("FB", {1, 5, 3, 7}).bytes(permute(x, 1, in, {0, 2, 1, 3})))
            .run();
    }
    const Bytes x = finite_values(random_bytes(count(dims) * es, 11), data);
    OpTester t(sig);
    if (dynamic) t.dynamic_shapes();
    if (crouton)
        t.param(TensorArg(data, dims).bytes(x));
    else
        t.input(TensorArg(data, dims).bytes(x));
    // The plan operand sits between the data and the permutation in these signatures, so it has to
    // be added before the permutation. It is computed from the same dims, order and element size
    // as the expected bytes.
    if (name == "Transpose_impl" || name == "Transpose_impl_dyn") {
        std::vector<std::int32_t> idims(dims.begin(), dims.end());
        t.param(fx::op::transpose_plan_tensor(fx::op::transpose_plan_words(es, idims, perm), (*codes)[2]));
    }
    t.param(perm_tensor(perm)).output(TensorArg(data, permuted(dims, perm)).bytes(permute(x, es, dims, perm)));
    return t.run();
}

TEST(Transpose, EveryRegistrationMovesTheElementsAsThePermutationSays) {
    unsigned ran = 0;
    for (const char *name : {"Transpose", "Transpose_impl", "Transpose.2D", "Single_crouton_transpose",
                             "Transpose_impl_dyn", "Transpose.2D_dyn"})
        for (const std::string &sig : fx::registered_variants(name)) {
            EXPECT_TRUE(run_signature(sig));
            ++ran;
        }
    // A name without variants would make the inner loop run zero times and pass silently. The
    // exact total catches a registration that has dropped out, and it must be updated when one is
    // added or removed.
    EXPECT_EQ(ran, 39u);
}

// --- references ---

TEST(TransposeReference, RequantizesEachCodeToTheOutputsParameters) {
    // real = code; code' = nearest(real / 2 + 10), ties to even.
    const Dims in{1, 1, 2, 2};
    struct Case {
        const char *sig, *code;
    };
    for (const Case c : {Case{"Transpose@t*3", "fB"}, Case{"Transpose_impl@cB*2.fi.t", "cB"}}) {
        SCOPED_TRACE(c.sig);
        OpTester t(c.sig);
        if (c.code[0] == 'c')
            t.param(TensorArg(c.code, in).quant(1.0f, 0).data<std::uint8_t>({7, 255, 0, 3}));
        else
            t.input(TensorArg(c.code, in).quant(1.0f, 0).data<std::uint8_t>({7, 255, 0, 3}));
        // The plan form has one more operand than "Transpose@t*3", the plan between data and
        // permutation.
        if (c.code[0] == 'c') t.param(fx::op::transpose_plan(1, {1, 1, 2, 2}, {0, 1, 3, 2}));
        // Swapping the last two axes orders the codes 7, 0, 255, 3. Halving and adding 10 gives
        // 13.5, 10, 137.5 and 11.5, and the ties go to the even neighbours: 14, 10, 138, 12.
        EXPECT_TRUE(t.param(perm_tensor({0, 1, 3, 2}))
                        .output(TensorArg(c.code, {1, 1, 2, 2}).quant(2.0f, 10).data<std::uint8_t>({14, 10, 138, 12}))
                        .run());
    }
}

TEST(TransposeReference, RefusesAnythingButAPermutation) {
    struct Case {
        const char *sig;
        std::vector<float> entries;
        const char *line;
    };
    // The orders fail by a repeated entry, an entry past the last axis, a negative one and a NaN.
    // For rank 4 the entries must be 0 to 3, for rank 5 0 to 4, each used once. The rank-five
    // refusal is logged from its own place, hence the other number in its line.
    const Case cases[] = {
        {"Transpose@t*3", {0, 1, 1, 3}, "transpose:42::ERROR:bad transpose order in transposeImpl\n"},
        {"Transpose@t*3", {0, 1, 2, 4}, "transpose:42::ERROR:bad transpose order in transposeImpl\n"},
        {"Transpose@t*3", {0, -1, 2, 3}, "transpose:42::ERROR:bad transpose order in transposeImpl\n"},
        {"Transpose@t*3", {0, std::nanf(""), 2, 3}, "transpose:42::ERROR:bad transpose order in transposeImpl\n"},
        {"Transpose_impl@cB*2.fi.t", {3, 3, 1, 0}, "transpose:42::ERROR:bad transpose order in transposeImpl\n"},
        {"Transpose@f5B*2.t", {0, 1, 2, 4, 4}, "transpose:91::ERROR:bad transpose order in transposeImpl\n"},
        {"Transpose@f5B*2.t", {0, 1, 2, 3, 5}, "transpose:91::ERROR:bad transpose order in transposeImpl\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        const bool rank5 = std::string(c.sig).find("f5") != std::string::npos;
        const bool crouton = std::string(c.sig).find("@cB") != std::string::npos;
        const Dims d = rank5 ? Dims{1, 2, 3, 4, 5} : Dims{1, 2, 3, 4};
        const std::string code = rank5 ? "f5B" : crouton ? "cB" : "ff";
        const Bytes x(count(d) * element_bytes(code), 1);
        support::LogCapture log;
        OpTester t(c.sig);
        // The plan here is a valid identity plan, which leaves the permutation as the operand to
        // be refused.
        if (crouton)
            t.param(TensorArg(code, d).bytes(x)).param(fx::op::transpose_plan(1, {1, 2, 3, 4}, {0, 1, 2, 3}));
        else
            t.input(TensorArg(code, d).bytes(x));
        // 255, which the execution's status byte reports as -1.
        EXPECT_TRUE(t.param(fx::op::permutation(c.entries)).output(TensorArg(code, d)).expect_status(-1).run());
        // The status alone could come from some other failure, so the exact error line is required
        // too.
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

TEST(TransposeReference, TakesEntriesAsTruncatedRealsAndAnnouncesItself) {
    const Dims in{1, 2, 3, 4};
    const Bytes x = random_bytes(count(in), 3);
    support::LogCapture log;
    // Truncation turns the entries into 0, 2, 1, 3. Rounding to nearest would give 0, 3, 1, 4,
    // which is no permutation of four axes.
    EXPECT_TRUE(OpTester("Transpose@t*3")
                    .input(TensorArg("fB", in).bytes(x))
                    .param(fx::op::permutation({0.4f, 2.9f, 1.2f, 3.99f}))
                    .output(TensorArg("fB", {1, 3, 2, 4}).bytes(permute(x, 1, in, {0, 2, 1, 3})))
                    .run());
    EXPECT_TRUE(log.contains("transpose:28:WARNING:transpose reference execute... dims=1x2x3x4\n")) << log.all();
}

TEST(TransposeReference, RankFiveFormsKeepTheirCodes) {
    const Dims in{1, 2, 1, 3, 2};
    // Signed codes, the lowest among them, with equal quantization.
    const std::vector<std::int8_t> x = {-128, 127, -1, 0, 5, -77, 1, 2, -3, 64, -128, 100};
    std::vector<std::uint8_t> xb(x.size());
    // Copies the signed codes bit for bit, so -128 becomes byte 0x80. With equal quantization on
    // both sides the output must hold the same bytes in the permuted order.
    std::memcpy(xb.data(), x.data(), x.size());
    const Perm p{4, 3, 2, 1, 0};
    EXPECT_TRUE(OpTester("Transpose@f5b*2.t")
                    .input(TensorArg("f5b", in).quant(0.5f, -3).bytes(xb))
                    .param(perm_tensor(p))
                    .output(TensorArg("f5b", permuted(in, p)).quant(0.5f, -3).bytes(permute(xb, 1, in, p)))
                    .run());
}

// The second dims handed to input and output are the current ones. The order {0, 2, 1, 3} carries
// the zero from axis 1 of the input to axis 2 of the output, hence {1, 3, 0, 4}.
TEST(TransposeReference, AnEmptyInputWritesNothing) {
    // The input's current height is 0 (its record holds 2 rows): nothing is read or written, status 0.
    EXPECT_TRUE(OpTester("Transpose@t*3")
                    .dynamic_shapes()
                    .input(TensorArg("ff", {1, 2, 3, 4}).bytes(Bytes(96, 0)), {1, 0, 3, 4})
                    .param(perm_tensor({0, 2, 1, 3}))
                    .output(TensorArg("ff", {1, 3, 2, 4}), {1, 3, 0, 4})
                    .run());
}

// --- plan transposes ---

TEST(TransposePlan, AStaticInputRunsTheStoredPlanWithoutPlanning) {
    // The permutation operand holds no permutation at all: it is not read.
    const Dims in{1, 5, 6, 7};
    const Bytes x = random_bytes(count(in) * 2, 5);
    support::LogCapture log(12);
    EXPECT_TRUE(OpTester("Transpose_impl@fH*2.fi.t")
                    .input(TensorArg("fH", in).bytes(x))
                    .param(fx::op::transpose_plan(2, {1, 5, 6, 7}, {0, 2, 3, 1}))
                    .param(fx::op::permutation({9, 9, -1, 9}))
                    .output(TensorArg("fH", {1, 6, 7, 5}).bytes(permute(x, 2, in, {0, 2, 3, 1})))
                    .run());
    // The missing adjust line shows that no plan was made at execution. The line checked next
    // shows that a plan did run, without which this check would also pass on an empty log.
    EXPECT_EQ(log.all().find("execute time control adjust"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("execute transpose: strat = "), std::string::npos);
}

TEST(TransposePlan, RefusesAStoredPlanThatIsNoPlanForItsTensorsAtRestore) {
    const Dims in{1, 8, 8, 64};
    // A valid plan that the cases spoil one word at a time. The short-plan case further down keeps
    // its first 21 words, which ends just before the output dims in words 21 to 24.
    const auto good = fx::op::transpose_plan_words(1, {1, 8, 8, 64}, {0, 3, 1, 2});
    struct Case {
        const char *what;
        unsigned word;
        std::uint32_t value;
    };
    // Word 0 is the strategy, word 1 the number of rows, and words 9 and 12 are row counts. The
    // value 65 is one more than 64, which is both the depth and the 8 * 8 positions of the input,
    // so these cases probe the first value beyond the bound.
    const Case cases[] = {
        {"a row reaching past the input", 9, 65},
        {"a destination stride reaching past the output", 14, 65},
        {"a row size past both", 12, 65},
        {"strategy 0", 0, 0},
        {"strategy 9", 0, 9},
        {"six rows", 1, 6},
        {"an output dim past the output's", 22, 65},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so exactly one word differs from the accepted plan.
        auto plan = good;
        plan[c.word] = c.value;
        EXPECT_TRUE(refused_at_restore(OpTester("Transpose_impl@fB*2.fi.t")
                                           .input(TensorArg("fB", in).bytes(Bytes(count(in), 1)))
                                           .param(fx::op::transpose_plan_tensor(plan))
                                           .param(perm_tensor({0, 3, 1, 2}))
                                           .output(TensorArg("fB", {1, 64, 8, 8}))));
    }
    // A plan tensor shorter than a plan.
    EXPECT_TRUE(refused_at_restore(
        OpTester("Transpose_impl@fB*2.fi.t")
            .input(TensorArg("fB", in).bytes(Bytes(count(in), 1)))
            .param(fx::op::transpose_plan_tensor(std::vector<std::uint32_t>(good.begin(), good.begin() + 21)))
            .param(perm_tensor({0, 3, 1, 2}))
            .output(TensorArg("fB", {1, 64, 8, 8}))));
    // A single-block plan that would read past the input's block.
    std::vector<std::uint32_t> single = {2,  3,  1, 105, 0, 0, 7, 1, 1, 8, 256, 7, 5,
                                         32, 21, 0, 0,   0, 0, 0, 0, 1, 5, 3,   7};
    // The plan is the one that the registration test runs, with 8 rows in place of 3. The padding
    // starts the data at row 2 of the block, so eight rows would end at row 9 of a block with rows
    // 0 to 7, while three end at row 4.
    EXPECT_TRUE(
        refused_at_restore(OpTester("Single_crouton_transpose@FB.CB.fi")
                               .param(TensorArg("CB", {1, 3, 5, 7}).bytes(Bytes(105, 1)).pad_before({0, 2, 1, 4}))
                               .param(fx::op::transpose_plan_tensor(single))
                               .output(TensorArg("FB", {1, 5, 8, 7}))));
}

TEST(TransposePlan, AnInputBelowItsPreparedDimsIsPlannedAtExecution) {
    const Dims max{1, 8, 8, 16}, cur{1, 4, 8, 16};
    const Perm p{0, 2, 1, 3};
    const Bytes x = random_bytes(count(cur), 9);
    for (const char *sig : {"Transpose_impl_dyn@FB*2.fi.t", "Transpose_impl@fB*2.fi.t"}) {
        SCOPED_TRACE(sig);
        support::LogCapture log(12);
        OpTester t(sig);
        t.dynamic_shapes();
        Bytes stored = x;
        // The current data, 4 * 8 * 16 = 512 bytes, lies packed at the start of storage sized for
        // the prepared 1024. Zeros fill the rest.
        stored.resize(count(max), 0);
        const std::string code = std::string(sig).find("@FB") != std::string::npos ? "FB" : "fB";
        EXPECT_TRUE(t.input(TensorArg(code, max).bytes(stored), cur)
                        .param(fx::op::transpose_plan(1, {1, 8, 8, 16}, p))
                        .param(perm_tensor(p))
                        .output(TensorArg(code, {1, 8, 8, 16}).bytes([&] {
                            // The expected bytes are permuted over the current dims, not the
                            // prepared ones, and then padded with zeros. Running the stored plan,
                            // made for height 8, would place the rows differently.
                            Bytes w = permute(x, 1, cur, p);
                            w.resize(count(max), 0);
                            return w;
                        }()),
                                {1, 8, 4, 16})
                        .check_graph(state_is(1))
                        .run());
        // These lines show that the plan came from the current dims and the permutation operand at
        // execution.
        EXPECT_TRUE(log.contains("transpose:184:transpose_ctl using execute time control adjust... \n")) << log.all();
        EXPECT_TRUE(
            log.contains("transpose:153:exectime_adjust_control execute... in_dims[1,4,8,16], map_table[0,2,1,3]\n"));
        // The plan of 1-byte elements: the 16 channels widen the element to 16 bytes, and four rows of eight
        // are interleaved (2-byte elements would give a 32-byte element).
        EXPECT_TRUE(
            log.contains("gentranspose:321:execute transpose: strat = 6; rows = 3; out_shape = [1 .. 8 4 16]\n"))
            << log.all();
    }
}

TEST(TransposePlan, ExecuteTimePlanningRefusesANonPermutation) {
    const Dims max{1, 8, 8, 16}, cur{1, 4, 8, 16};
    support::LogCapture log;
    // The stored plan is valid but the permutation repeats axis 2. Since the current height is
    // below the prepared one, the permutation is read and the planner's refusal surfaces as status
    // 103, with an error line from each of the three levels it passes through.
    EXPECT_TRUE(OpTester("Transpose_impl@fB*2.fi.t")
                    .dynamic_shapes()
                    .input(TensorArg("fB", max).bytes(Bytes(count(max), 1)), cur)
                    .param(fx::op::transpose_plan(1, {1, 8, 8, 16}, {0, 2, 1, 3}))
                    .param(perm_tensor({0, 2, 2, 3}))
                    .output(TensorArg("fB", {1, 8, 8, 16}))
                    .expect_status(103)
                    .run());
    EXPECT_TRUE(log.contains("gentranspose:86::ERROR:bad dimension map in gentranspose\n")) << log.all();
    EXPECT_TRUE(log.contains("transpose:159::ERROR:oops, exectime transpose parameter error!\n"));
    EXPECT_TRUE(log.contains("transpose:188::ERROR:oops, exectime transpose control adjust error!\n"));
}

TEST(TransposePlan, AnEmptyInputPublishesItsEmptyDimsAndWritesNothing) {
    // The input's current height is 0: the output's dims are the permuted zero-extent dims, its storage left
    // as it was (the stored plan would have moved the stale full-size data).
    const Dims max{1, 8, 8, 16};
    for (const char *sig : {"Transpose_impl@fB*2.fi.t", "Transpose_impl_dyn@FB*2.fi.t"}) {
        SCOPED_TRACE(sig);
        const std::string code = std::string(sig).find("@FB") != std::string::npos ? "FB" : "fB";
        // The input storage is full of 7s and the output is expected to stay zero, so any stale
        // element that was moved would show. The zero extent goes from axis 1 to axis 2.
        EXPECT_TRUE(OpTester(sig)
                        .dynamic_shapes()
                        .input(TensorArg(code, max).bytes(Bytes(count(max), 7)), {1, 0, 8, 16})
                        .param(fx::op::transpose_plan(1, {1, 8, 8, 16}, {0, 2, 1, 3}))
                        .param(perm_tensor({0, 2, 1, 3}))
                        .output(TensorArg(code, max).bytes(Bytes(count(max), 0)), {1, 8, 0, 16})
                        .check_graph(state_is(2))
                        .run());
    }
}

TEST(TransposeDynamic, StatesFollowTheInputsCurrentDims) {
    struct Case {
        const char *what;
        Dims cur;
        std::vector<float> perm;
        int status, state;
        Dims out_valid;
    };
    const Dims max{1, 8, 8, 32};
    // The last case has a proper permutation, but it turns {1, 8, 8, 32} into {1, 32, 8, 8}, whose
    // height of 32 does not fit the output's 8. State and output dims are unused in the refused
    // cases, hence -1 and the empty list.
    const Case cases[] = {
        {"full", {1, 8, 8, 32}, {0, 2, 1, 3}, 0, 0, {1, 8, 8, 32}},
        {"partial", {1, 8, 5, 32}, {0, 2, 1, 3}, 0, 1, {1, 5, 8, 32}},
        {"empty", {1, 0, 8, 32}, {0, 2, 1, 3}, 0, 2, {1, 8, 0, 32}},
        {"entry past 3", {1, 8, 8, 32}, {0, 7, 1, 3}, 103, -1, {}},
        {"negative entry", {1, 8, 8, 32}, {0, -2, 1, 3}, 103, -1, {}},
        {"repeated entry", {1, 8, 8, 32}, {0, 1, 1, 3}, 103, -1, {}},
        {"dims past the output's", {1, 8, 8, 32}, {0, 3, 1, 2}, 103, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes x = random_bytes(count(max), 13);
        OpTester t("Transpose.2D_dyn@CB*2.t");
        t.dynamic_shapes().param(TensorArg("CB", max).bytes(x), c.cur).param(fx::op::permutation(c.perm));
        if (c.status != 0) {
            EXPECT_TRUE(t.output(TensorArg("CB", max)).expect_status(c.status).run());
            continue;
        }
        const Dims cur = c.cur;
        // The tensor's current elements are the first count(cur) bytes, packed by the current
        // dims: 1280 of 2048 in the partial case. The cases that get here share the order {0, 2,
        // 1, 3}, so it is written out below.
        Bytes valid(x.begin(), x.begin() + std::ptrdiff_t(count(cur)));
        Bytes want = permute(valid, 1, cur, {0, 2, 1, 3});
        want.resize(count(max), 0);
        if (c.state == 2)
            t.output(TensorArg("CB", max), c.out_valid);
        else
            t.output(TensorArg("CB", max).bytes(want), c.out_valid);
        EXPECT_TRUE(t.check_graph(state_is(c.state)).run());
    }
}

// --- crouton two-axis forms ---

TEST(Transpose2D, KernelsServeBlockAlignedInputsAndTheReferenceTheRest) {
    struct Case {
        const char *what, *code;
        Dims in;
        std::vector<float> perm;
        Dims pads;
        bool reference;
    };
    // The kernels are expected for a swap of height and width or of width and depth without
    // leading padding, even when extents such as 3, 11 or 33 leave blocks partly filled. Leading
    // padding, a whole block of it included, and other orders fall to the reference.
    const Case cases[] = {
        {"8-bit 1x8x8x32, height and width", "cB", {1, 8, 8, 32}, {0, 2, 1, 3}, {0, 0, 0, 0}, false},
        {"reals 2.5 and 1.2 select height and width", "cB", {1, 8, 8, 32}, {0, 2.5f, 1.2f, 3}, {0, 0, 0, 0}, false},
        {"8-bit width 4", "cB", {1, 11, 4, 32}, {0, 2, 1, 3}, {0, 0, 0, 0}, false},
        {"8-bit width and depth, depth 40", "cB", {2, 5, 20, 40}, {0, 1, 3, 2}, {0, 0, 0, 0}, false},
        {"8-bit depth 3", "cB", {1, 3, 12, 3}, {0, 1, 3, 2}, {0, 0, 0, 0}, false},
        {"16-bit height 3", "cH", {2, 3, 9, 32}, {0, 2, 1, 3}, {0, 0, 0, 0}, false},
        {"16-bit width and depth", "cH", {1, 4, 20, 40}, {0, 1, 3, 2}, {0, 0, 0, 0}, false},
        {"fp16 two batches", "ce", {2, 9, 6, 33}, {0, 2, 1, 3}, {0, 0, 0, 0}, false},
        {"8-bit left pad 2", "cB", {1, 8, 8, 32}, {0, 2, 1, 3}, {0, 0, 2, 0}, true},
        {"16-bit left pad 1", "cH", {1, 8, 8, 32}, {0, 2, 1, 3}, {0, 0, 1, 0}, true},
        {"8-bit top pad of a whole block", "cB", {1, 8, 8, 32}, {0, 2, 1, 3}, {0, 8, 0, 0}, true},
        {"identity", "cB", {1, 4, 5, 6}, {0, 1, 2, 3}, {0, 0, 0, 0}, true},
        {"depth outermost", "cH", {1, 4, 5, 6}, {0, 2, 3, 1}, {0, 0, 0, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned es = element_bytes(c.code);
        const Bytes x = finite_values(random_bytes(count(c.in) * es, 17), c.code);
        // The conversion truncates as the operator does, so 2.5 and 1.2 become 2 and 1 in the
        // expected result.
        const Perm p{std::int32_t(c.perm[0]), std::int32_t(c.perm[1]), std::int32_t(c.perm[2]),
                     std::int32_t(c.perm[3])};
        support::LogCapture log;
        EXPECT_TRUE(OpTester(std::string("Transpose.2D@") + c.code + "*2.t")
                        .param(TensorArg(c.code, c.in).bytes(x).pad_before(c.pads))
                        .param(fx::op::permutation(c.perm))
                        .output(TensorArg(c.code, permuted(c.in, p)).bytes(permute(x, es, c.in, p)))
                        .run());
        // Both paths must produce the same bytes, so the output cannot tell which one ran.
        // Comparing the warning's presence with the flag fails a kernel case that fell back as
        // well as a reference case that did not.
        EXPECT_EQ(log.all().find(kRefWarning) != std::string::npos, c.reference) << log.all();
    }
}

TEST(Transpose2D, AnOutputOfOtherDimsIsRefused) {
    support::LogCapture log;
    // The swap would produce {1, 16, 8, 32}, while the output is prepared as {1, 8, 8, 32}.
    EXPECT_TRUE(OpTester("Transpose.2D@cB*2.t")
                    .param(TensorArg("cB", {1, 8, 16, 32}).bytes(Bytes(8 * 16 * 32, 3)))
                    .param(perm_tensor({0, 2, 1, 3}))
                    .output(TensorArg("cB", {1, 8, 8, 32}))
                    .expect_status(-1) // 255 through the execution's status byte
                    .run());
    EXPECT_NE(log.all().find("transpose output dims do not match"), std::string::npos) << log.all();
}

} // namespace
