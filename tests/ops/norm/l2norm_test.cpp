// L2 normalization of quantized codes, restored by type signature and run against the scalar model of
// tests/models/sqnorm_model.h code for code and against the double-precision meaning within one code:
// flat contiguous and general forms over masked row tails and partial runs, crouton depth (8-bit with its
// epsilon floor, rows of the second block row, a one-channel last block) and the 16-bit plane and axis
// masks, the stated single cases, unsupported masks (the error line, status 7, output untouched), the
// dynamic form, plans that do not describe the tensors (refused), and every registration.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "models/sqnorm_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
namespace sq = fx::sqnorm;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint32_t>;

sq::Dims4 d4(const Dims &d) {
    return {d[0], d[1], d[2], d[3]};
}

template <typename E> std::vector<E> narrow(const Codes &c) {
    return std::vector<E>(c.begin(), c.end());
}
TensorArg codes_arg(const std::string &code, const Dims &d, const Codes &c, float scale, std::int32_t offset) {
    TensorArg t(code, d);
    t.quant(scale, offset);
    if (t.facts().element_bytes == 1)
        t.data(narrow<std::uint8_t>(c));
    else
        t.data(narrow<std::uint16_t>(c));
    return t;
}
TensorArg plan_arg(const std::vector<std::int32_t> &w) {
    return TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}
TensorArg eps_arg(float e) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({e});
}

sq::L2Form form_of(const std::string &code) {
    return code == "fB" || code == "FB"   ? sq::L2Form::flat8
           : code == "fH" || code == "FH" ? sq::L2Form::flat16
           : code == "cB" || code == "CB" ? sq::L2Form::crouton8
                                          : sq::L2Form::crouton16;
}

struct Case {
    const char *sig;
    Dims dims;
    std::vector<int> axes;
    float s_out;
    std::int32_t ox, oo;
    float eps = 0;
};

// Runs the case with codes c: the model's codes exactly, and each within one code of the exact value.
::testing::AssertionResult run_case(const Case &k, const Codes &c, std::vector<std::int32_t> plan = {}) {
    const auto cs = *fx::signature_codes(k.sig);
    const sq::Dims4 d = d4(k.dims);
    const sq::L2Quant q{k.ox, k.oo, 1.0f / k.s_out, k.eps};
    const auto want = sq::l2_model(c, d, k.axes, q, form_of(cs[0]));
    const auto exact =
        sq::l2_exact(c, d, k.axes, q,
                     form_of(cs[0]) == sq::L2Form::flat8 || form_of(cs[0]) == sq::L2Form::crouton8 ? 255.0 : 65535.0);
    // One code, widened by the two-step root's relative error (below 5e-6, always low) on the product.
    for (std::size_t i = 0; i < want.size(); ++i)
        if (std::fabs(double(want[i]) - exact[i]) > 1.0 + 5e-6 * std::fabs(exact[i] - k.oo))
            return ::testing::AssertionFailure()
                   << "model " << want[i] << " against exact " << exact[i] << " at " << i << " in " << k.sig;
    if (plan.empty()) plan = sq::l2_plan(d, k.axes);
    return OpTester(k.sig)
        .param(codes_arg(cs[1], k.dims, c, 0.37f, k.ox))
        .param(plan_arg(plan))
        .param(eps_arg(k.eps))
        .output(codes_arg(cs[0], k.dims, want, k.s_out, k.oo))
        .guard_buffers()
        .run();
}

Codes random_codes(support::Rng &rng, const Dims &d, std::uint32_t top) {
    Codes c(std::size_t(d[0]) * d[1] * d[2] * d[3]);
    for (auto &x : c)
        x = rng() % (top + 1);
    return c;
}

// The plan builder gives the stated extents (T0 .. T4), the mask, the axes and their count.
TEST(L2Norm, PlanBuilderGivesTheStatedExtents) {
    EXPECT_EQ(sq::l2_plan({1, 1, 5, 64}, {3}), (std::vector<std::int32_t>{1, 1, 5, 64, 1, 8, 0, 3, 0, 0, 0, 1}));
    EXPECT_EQ(sq::l2_plan({1, 7, 9, 32}, {1, 2}), (std::vector<std::int32_t>{1, 1, 1, 63, 32, 6, 0, 1, 2, 0, 0, 2}));
    EXPECT_EQ(sq::l2_plan({2, 3, 4, 5}, {0, 2}), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 5, 0, 0, 2, 0, 0, 2}));
}

// Random codes and quantization over the flat and crouton shapes the forms take apart.
TEST(L2Norm, FormsMatchTheModel) {
    support::Rng rng(0x87B1, support::Rng::test_name_salt());
    const std::vector<Case> cases = {
        // Contiguous rows with masked tails.
        {"L2Norm_opt_flat@fB*2.fi.ff", {1, 1, 3, 1}, {3}, 1 / 128.0f, 128, 128},
        {"L2Norm_opt_flat@fB*2.fi.ff", {1, 1, 3, 127}, {3}, 1 / 128.0f, 120, 128},
        {"L2Norm_opt_flat@fB*2.fi.ff", {1, 1, 3, 128}, {3}, 1 / 100.0f, 3, 250},
        {"L2Norm_opt_flat@fB*2.fi.ff", {1, 2, 3, 129}, {3}, 1 / 128.0f, 200, 0},
        {"L2Norm_opt_flat@fH*2.fi.ff", {1, 1, 3, 63}, {3}, 1 / 30000.0f, 32768, 32768},
        {"L2Norm_opt_flat@fH*2.fi.ff", {1, 1, 3, 64}, {3}, 1 / 30000.0f, 1000, 30000},
        {"L2Norm_opt@fH*2.fi.ff", {1, 1, 3, 65}, {3}, 1 / 32768.0f, 40000, 32768},
        // Rows of a group T2 T3 apart (axes 1 and 3), and several kept outer extents (axis 2).
        {"L2Norm_opt_flat@fB*2.fi.ff", {2, 3, 4, 40}, {1, 3}, 1 / 128.0f, 128, 128},
        {"L2Norm_opt_flat@fH*2.fi.ff", {1, 4, 5, 1}, {2, 3}, 1 / 20000.0f, 30000, 30000},
        // General form: partial runs of kept innermost positions.
        {"L2Norm_opt_flat@fB*2.fi.ff", {1, 1, 5, 2}, {2}, 1 / 128.0f, 128, 128},
        {"L2Norm_opt_flat@fB*2.fi.ff", {1, 3, 4, 128}, {1, 2}, 1 / 128.0f, 100, 128},
        {"L2Norm_opt_flat@fH*2.fi.ff", {2, 1, 3, 130}, {0, 2}, 1 / 30000.0f, 20000, 32768},
        {"L2Norm_opt_flat@fH*2.fi.ff", {1, 7, 9, 32}, {1, 2}, 1 / 30000.0f, 32768, 32768},
        // Crouton depth: eight rows and more, a one-channel last block.
        {"L2Norm_opt_flat@cB*2.fi.ff", {1, 9, 5, 33}, {3}, 1 / 128.0f, 128, 128, 0.0f},
        {"L2Norm_opt_flat@cB*2.fi.ff", {2, 3, 9, 64}, {3}, 1 / 100.0f, 17, 200, 50.0f},
        {"L2Norm_opt_flat@cH*2.fi.ff", {1, 9, 5, 33}, {3}, 1 / 30000.0f, 32768, 32768},
        // 16-bit crouton over the other axis sets.
        {"L2Norm_opt@cH*2.fi.ff", {1, 5, 7, 40}, {1, 2}, 1 / 30000.0f, 30000, 32768},
        {"L2Norm_opt@cH*2.fi.ff", {3, 2, 5, 33}, {0}, 1 / 30000.0f, 32768, 32768},
        {"L2Norm_opt_flat@cH*2.fi.ff", {2, 10, 3, 20}, {1}, 1 / 30000.0f, 1, 100},
        {"L2Norm_opt_flat@cH*2.fi.ff", {2, 3, 9, 70}, {2}, 1 / 30000.0f, 65535, 65535},
    };
    for (const Case &k : cases) {
        const auto cs = *fx::signature_codes(k.sig);
        const std::uint32_t top = TensorArg(cs[1], {1, 1, 1, 1}).facts().element_bytes == 1 ? 255 : 65535;
        EXPECT_TRUE(run_case(k, random_codes(rng, k.dims, top))) << k.sig;
    }
}

// The stated single cases.
TEST(L2Norm, StatedCases) {
    struct Row {
        Case k;
        Codes in, want;
    };
    std::vector<Row> rows = {
        // 8-bit, offset 128 at scale 1/128: S = 10000, g about 1.28.
        {{"L2Norm_opt_flat@fB*2.fi.ff", {1, 1, 1, 2}, {3}, 1 / 128.0f, 128, 128}, {228, 128}, {255, 128}},
        // A group at the offset gives the output offset, flat and crouton.
        {{"L2Norm_opt_flat@fB*2.fi.ff", {1, 1, 2, 3}, {3}, 1 / 128.0f, 77, 30},
         {77, 77, 77, 1, 77, 200},
         {30, 30, 30, 0, 30, 138}},
        {{"L2Norm_opt_flat@fH*2.fi.ff", {1, 1, 1, 3}, {3}, 1 / 128.0f, 500, 9000}, {500, 500, 500}, {9000, 9000, 9000}},
        {{"L2Norm_opt_flat@cB*2.fi.ff", {1, 1, 1, 3}, {3}, 1 / 128.0f, 77, 30, 0.0f}, {77, 77, 77}, {30, 30, 30}},
        // Epsilon 4 floors S: one code one above the offset gives g = recip_out / 2 (just below: 63.9998).
        {{"L2Norm_opt_flat@cB*2.fi.ff", {1, 1, 1, 3}, {3}, 1 / 128.0f, 77, 30, 4.0f}, {78, 77, 77}, {93, 30, 30}},
        // 16-bit codes below the offset with output offset 0.
        {{"L2Norm_opt_flat@fH*2.fi.ff", {1, 1, 1, 3}, {3}, 1 / 128.0f, 500, 0}, {400, 600, 499}, {0, 90, 0}},
        {{"L2Norm_opt_flat@cH*2.fi.ff", {1, 1, 1, 3}, {3}, 1 / 128.0f, 500, 0}, {400, 600, 499}, {0, 90, 0}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(sq::l2_model(r.in, d4(r.k.dims), r.k.axes, {r.k.ox, r.k.oo, 1.0f / r.k.s_out, r.k.eps},
                               form_of((*fx::signature_codes(r.k.sig))[0])),
                  r.want)
            << r.k.sig;
        EXPECT_TRUE(run_case(r.k, r.in)) << r.k.sig;
    }
    // A lane total of 2^25 - 1 (one kept position over six rows) converts to 2^25.
    const Case big{"L2Norm_opt_flat@fH*2.fi.ff", {1, 1, 6, 2}, {2}, 1 / 30000.0f, 10000, 30000};
    const Codes in = {10000 + 5792, 10000, 10000 + 84, 10000, 10000 + 10, 10000,
                      10000 + 3,    10000, 10000 + 1,  10000, 10000 + 1,  10000};
    EXPECT_EQ(sq::ties_up((1u << 25) - 1), 33554432.0f);
    EXPECT_TRUE(run_case(big, in));
}

// Masks the crouton forms do not take: the error line, status 7, the output as it was.
TEST(L2Norm, UnsupportedMasksAreReportedAndWriteNothing) {
    struct Row {
        const char *sig;
        std::int32_t mask;
        const char *line;
    };
    const Row rows[] = {
        {"L2Norm_opt_flat@cB*2.fi.ff", 2,
         "l2norm_opt:1923::ERROR:L2Norm: L2Norm case 2 in crouton8 layout not yet supported and need to be added!\n"},
        {"L2Norm_opt_flat@cB*2.fi.ff", 6,
         "l2norm_opt:1923::ERROR:L2Norm: L2Norm case 6 in crouton8 layout not yet supported and need to be added!\n"},
        {"L2Norm_opt@cH*2.fi.ff", 5,
         "l2norm_opt:1912::ERROR:L2Norm: L2Norm case 5 in crouton16 layout not yet supported and need to be added!\n"},
        {"L2Norm_opt_flat@cH*2.fi.ff", 0,
         "l2norm_opt:1912::ERROR:L2Norm: L2Norm case 0 in crouton16 layout not yet supported and need to be added!\n"},
    };
    for (const Row &r : rows) {
        const auto cs = *fx::signature_codes(r.sig);
        const Dims d = {1, 2, 3, 40};
        auto plan = sq::l2_plan(d4(d), {3});
        plan[5] = r.mask;
        support::LogCapture log(0);
        EXPECT_TRUE(OpTester(r.sig)
                        .param(codes_arg(cs[1], d, Codes(240, 100), 0.1f, 50))
                        .param(plan_arg(plan))
                        .param(eps_arg(0))
                        .output(codes_arg(cs[0], d, Codes(240, 0), 0.1f, 3))
                        .expect_status(7)
                        .compare_on_failure()
                        .run())
            << r.sig;
        EXPECT_TRUE(log.contains(r.line)) << r.line;
    }
}

// Plans that do not describe the tensors are refused before anything is read or written (the output keeps
// its codes): extents of another shape, a count of axes above 4, too few words.
TEST(L2Norm, PlansThatDoNotFitTheTensorsAreRefused) {
    const Dims d = {1, 2, 3, 40};
    const auto good = sq::l2_plan(d4(d), {3});
    auto larger = good;
    larger[1] = 4; // T1: twice the rows the tensors hold
    auto general = sq::l2_plan({1, 2, 3, 80}, {2});
    auto short_plan = good;
    short_plan.resize(11);
    for (const auto &plan : {larger, general, short_plan}) {
        support::LogCapture log(0);
        for (const char *sig : {"L2Norm_opt_flat@fB*2.fi.ff", "L2Norm_opt_flat@fH*2.fi.ff"}) {
            const auto cs = *fx::signature_codes(sig);
            EXPECT_TRUE(OpTester(sig)
                            .param(codes_arg(cs[1], d, Codes(240, 100), 0.1f, 50))
                            .param(plan_arg(plan))
                            .param(eps_arg(0))
                            .output(codes_arg(cs[0], d, Codes(240, 0), 0.1f, 3))
                            .expect_status(-1)
                            .compare_on_failure()
                            .run())
                << sig;
        }
        EXPECT_FALSE(log.lines().empty());
    }
    // With a dynamic input below its maximum the extents come from the axes: a count of 5 is refused.
    auto five = good;
    five[11] = 5;
    EXPECT_TRUE(OpTester("L2Norm_opt_flat_dyn@FB*2.fi.ff")
                    .dynamic_shapes()
                    .param(codes_arg("FB", d, Codes(240, 100), 0.1f, 50), {1, 1, 3, 40})
                    .param(plan_arg(five))
                    .param(eps_arg(0))
                    .output(codes_arg("FB", d, Codes(240, 0), 0.1f, 3), {1, 1, 3, 40})
                    .expect_status(-1)
                    .run());
}

// The dynamic form: a smaller input runs over its own dims with extents from the axes; a zero dim
// stores state 2, writes nothing and returns 0.
TEST(L2Norm, DynamicForm) {
    support::Rng rng(0x87B2, support::Rng::test_name_salt());
    const Dims max = {1, 4, 6, 64}, valid = {1, 3, 5, 64};
    for (const char *sig : {"L2Norm_opt_flat_dyn@FB*2.fi.ff", "L2Norm_opt_flat_dyn@CB*2.fi.ff"}) {
        const auto cs = *fx::signature_codes(sig);
        const Codes c = random_codes(rng, valid, 255);
        const sq::L2Quant q{120, 128, 128.0f, 0.0f};
        const auto want = sq::l2_model(c, d4(valid), {3}, q, form_of(cs[0]));
        // The graph's words were computed for the maximum shape.
        const auto plan = sq::l2_plan(d4(max), {3});
        Codes full(std::size_t(1) * 4 * 6 * 64, 0);
        std::copy(c.begin(), c.end(), full.begin());
        Codes out_full(full.size(), 0);
        std::copy(want.begin(), want.end(), out_full.begin());
        EXPECT_TRUE(OpTester(sig)
                        .dynamic_shapes()
                        .param(codes_arg(cs[1], max, full, 0.1f, 120), valid)
                        .param(plan_arg(plan))
                        .param(eps_arg(0))
                        .output(codes_arg(cs[0], max, out_full, 1 / 128.0f, 128), valid)
                        .run())
            << sig;
        EXPECT_TRUE(OpTester(sig)
                        .dynamic_shapes()
                        .param(codes_arg(cs[1], max, full, 0.1f, 120), {1, 0, 6, 64})
                        .param(plan_arg(plan))
                        .param(eps_arg(0))
                        .output(codes_arg(cs[0], max, Codes(full.size(), 0), 1 / 128.0f, 128), {1, 0, 6, 64})
                        .check_graph([](Graph &, const Op &op) -> ::testing::AssertionResult {
                            if (op.get_input_output(0, false)->get_dynamic_state() != DynamicStatus::Empty)
                                return ::testing::AssertionFailure() << "the output's state is not 2";
                            return ::testing::AssertionSuccess();
                        })
                        .run())
            << sig << " empty";
    }
}

// Every registration restores and runs a depth normalization.
TEST(L2Norm, EveryRegistrationRuns) {
    support::Rng rng(0x87B3, support::Rng::test_name_salt());
    std::vector<std::string> sigs;
    for (const char *name : {"L2Norm_opt_flat", "L2Norm_opt", "L2Norm_opt_flat_dyn"})
        for (const auto &s : fx::registered_variants(name))
            sigs.push_back(s);
    EXPECT_EQ(sigs.size(), 14u);
    for (const auto &sig : sigs) {
        const auto cs = *fx::signature_codes(sig);
        const Case k{sig.c_str(), {1, 2, 3, 40}, {3}, 1 / 128.0f, 100, 128};
        const std::uint32_t top = TensorArg(cs[1], {1, 1, 1, 1}).facts().element_bytes == 1 ? 255 : 65535;
        EXPECT_TRUE(run_case(k, random_codes(rng, k.dims, top))) << sig;
    }
}

} // namespace
