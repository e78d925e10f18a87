// The vector elementwise operators restored by their type signatures and run: the quantized crouton add on
// its compiled, tile and reference paths (same codes where the arithmetic allows), its recompilation, the
// dynamic-shape add, the weighted sum, the masking multiply and the 32-bit integer arithmetic.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "divide/divide.h"
#include "eltwise/eltwise.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "ops/eltwise/elementwise_vexa.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
namespace model = kxn::elt_model;

// Draws one value per element and keeps the low bits of the generator's word, so the whole range
// of E can occur, both end codes included. E has to match the element type that the code string
// names: u8 goes with cB and fB, u16 with CH and fH.
template <typename E>
fx::TensorArg codes(const std::string &code, Dims dims, float scale, std::int32_t offset, support::Rng &rng) {
    std::vector<E> v(count(dims));
    for (E &x : v)
        x = static_cast<E>(rng());
    return fx::TensorArg(code, std::move(dims)).quant(scale, offset).data(v);
}

// The weight is applied first and the result is multiplied by the rounded reciprocal of the output
// scale, not divided by the scale. Division can differ in the last float bit, which may be enough
// to move a derived multiplier by one and with it some expected codes.
float ratio(const fx::TensorArg &in, float w, const fx::TensorArg &out) {
    return (in.scale() * w) * (1.0f / out.scale());
}

// The fixed-point add of the kernels, element by element, with the parameters the tensors give.
fx::OpTester::Reference fixed_add(float wa = 1.0f, float wb = 1.0f) {
    // The weights are captured by value because the returned function runs later, inside the
    // tester, when this call's parameters are gone. Both inputs are read at the output's own
    // index, so this reference holds only for operands of equal dims; it does not broadcast.
    return [=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const fx::TensorArg &a = in[0], &b = in[1];
        fx::TensorArg &o = out[0];
        // The output's width alone picks the arithmetic, and both inputs are then read at that
        // width. Operands of mixed widths have no meaning here.
        if (o.facts().element_bytes == 1) {
            // The parameters are derived once from the three tensors and serve every element. With
            // input scales 0.05 and 0.03 and output scale 0.07 the ratios are about 0.714 and
            // 0.429; their sum 1.14 lies between 1 and 2, which gives shift 5.
            const kxn::AddU8Scaling p =
                kxn::add_u8_scaling(ratio(a, wa, o), ratio(b, wb, o), false, a.offset(), b.offset(), o.offset());
            for (std::size_t i = 0; i < o.elements(); ++i)
                o.set<u8>(i, model::add_u8(a.get<u8>(i), b.get<u8>(i), p.ma, p.mb, p.shift, p.offset));
        } else {
            // The shift is signed here but is passed on as unsigned. For ratios of 2^14 and more
            // it is negative and the cast would turn it into a huge count, so cases in that range
            // must use real_add as their reference instead.
            const kxn::AddU16Scaling p =
                kxn::add_u16_scaling(ratio(a, wa, o), ratio(b, wb, o), false, a.offset(), b.offset(), o.offset());
            for (std::size_t i = 0; i < o.elements(); ++i)
                o.set<u16>(i, model::add_flat_u16(a.get<u16>(i), b.get<u16>(i), p.ma, p.mb,
                                                  static_cast<std::uint32_t>(p.shift), p.offset));
        }
    };
}

// The reference rule: real values (times their weights) added in float, the sum quantized with one fused
// multiply-add rounded to even.
fx::OpTester::Reference real_add(float wa = 1.0f, float wb = 1.0f) {
    // Unlike fixed_add this rounds once, at the end, so the two may differ by a code when the
    // ratios are not exactly representable. Tests choose between them by the path they expect the
    // operator to take.
    return [=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        fx::TensorArg &o = out[0];
        const double max = o.facts().element_bytes == 1 ? 255.0 : 65535.0;
        for (std::size_t i = 0; i < o.elements(); ++i) {
            // Each weighted term is formed in float before the sum. With the default weights of 1
            // the multiplications are exact and leave a plain float addition.
            const float r = wa * static_cast<float>(in[0].real(i)) + wb * static_cast<float>(in[1].real(i));
            const float v = std::nearbyint(std::fmaf(r, 1.0f / o.scale(), static_cast<float>(o.offset())));
            // The clamp comes before the integer casts below, since converting a floating value
            // outside the target's range is undefined in C++. A NaN becomes code 0, and an
            // infinity ends at the nearer end of the range.
            const double c = std::isnan(v) ? 0.0 : std::fmin(std::fmax(v, 0.0), max);
            if (o.facts().element_bytes == 1)
                o.set<u8>(i, static_cast<u8>(c));
            else
                o.set<u16>(i, static_cast<u16>(c));
        }
    };
}

// Counts lines, not occurrences: a line that holds the text twice adds one. The tests rely on this
// to count one warning per run.
std::size_t lines_with(const support::LogCapture &log, const std::string &text) {
    std::size_t n = 0;
    for (const std::string &l : log.lines())
        n += l.find(text) != std::string::npos;
    return n;
}

// Whether the restored operator compiles to the block kernel (its execute entry then is not the ordinary one).
bool compiled(Graph &g, const Op &op) {
    return op.compile(g).func != kxn::Executable::execute_address(&op);
}
// The expectation is captured by value because the check is called later, from the tester's run. A
// wrong path can still give the right codes, so a comparison of outputs alone would not show that
// the operator took it.
fx::OpTester::GraphCheck expect_compiled(bool want) {
    return [want](Graph &g, const Op &op) -> ::testing::AssertionResult {
        if (compiled(g, op) == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (want ? "not compiled" : "compiled") << " to the block kernel";
    };
}

// Both texts are matched as substrings of the captured lines. If the operator's wording changes,
// the cases that expect no line keep passing; only those that expect one or more will notice, so
// change the texts here together with the operator.
const char *const kBadOrigin = "Oops: bad origin, bailing to tile impl...";
const char *const kTooLarge = "Oops: scale for add/sub is too large, trying to bail...";

// --- the parameters ---

TEST(CroutonAddParameters, StatedValues) {
    // The ratio sum 0.002 would allow a larger shift, but the shift stops at 7. The multiplier is
    // the ratio times 2^(8 + shift): 0.001 x 2^15 = 32.77, which rounds to 33.
    const kxn::AddU8Scaling small = kxn::add_u8_scaling(0.001f, 0.001f, false, 0, 0, 0);
    EXPECT_FALSE(small.too_large);
    EXPECT_EQ(small.shift, 7u);
    EXPECT_EQ(small.ma, 33);
    EXPECT_EQ(small.mb, 33);
    struct Shift {
        float A, B;
        unsigned shift;
    };
    // The shift falls by one with each doubling of the ratio sum: 0.4 gives 7, 0.75 gives 6, 1.25
    // gives 5, 2 gives 4 and 63 gives 0. At 64 there is no shift left, which is where the
    // too_large answer begins.
    for (const Shift &c : {Shift{0.75f, 0.5f, 5}, Shift{0.5f, 0.25f, 6}, Shift{0.2f, 0.2f, 7}, Shift{31.0f, 32.0f, 0},
                           Shift{1.0f, 1.0f, 4}})
        EXPECT_EQ(kxn::add_u8_scaling(c.A, c.B, false, 0, 0, 0).shift, c.shift) << c.A << " + " << c.B;
    // The sum 70 is past the limit of 64 while each ratio alone is below it, so the test shows
    // that the sum decides. A NaN ratio has no fixed-point form and must be turned away in the
    // same way.
    EXPECT_TRUE(kxn::add_u8_scaling(35.0f, 35.0f, false, 0, 0, 0).too_large);
    EXPECT_TRUE(kxn::add_u8_scaling(std::numeric_limits<float>::quiet_NaN(), 1.0f, false, 0, 0, 0).too_large);
    // Offsets fold into one term: out_off 2^shift - ((ma a_off + mb b_off + 128) >> 8).
    const kxn::AddU8Scaling f = kxn::add_u8_scaling(1.0f, 1.0f, false, 10, 20, 5);
    // Worked through: 5 x 16 = 80, and (4096 x 30 + 128) >> 8 = 123008 >> 8 = 480, so the term is
    // -400. The 128 is half of the 2^8 that the shift drops.
    EXPECT_EQ(f.offset, 5 * 16 - ((4096 * 10 + 4096 * 20 + 128) >> 8));
    // 16-bit: ratio 1 gives k = 1, shift 13, multipliers 2^14.
    const kxn::AddU16Scaling w = kxn::add_u16_scaling(1.0f, 1.0f, false, 100, 200, 300);
    // With these numbers the offset term is 0: 300 x 8192 = 2457600, and 16384 x 300 = 4915200
    // halves to the same value. The multiplier carries one more fraction bit than the shift, hence
    // the shift right by 1.
    EXPECT_EQ(w.shift, 13);
    EXPECT_EQ(w.ma, 16384u);
    EXPECT_EQ(w.offset, 300 * 8192 - static_cast<std::int32_t>((16384u * 100 + 16384u * 200) >> 1));
    EXPECT_EQ(kxn::add_u16_scaling(0.001f, 0.0f, false, 0, 0, 0).shift, 15); // k stays at -1
    // A ratio of 20000 exceeds 2^14, so the shift would have to be negative. There is no too_large
    // flag to look at here: the sign of the shift is what tells that the ratio is out of reach.
    EXPECT_LT(kxn::add_u16_scaling(20000.0f, 1.0f, false, 0, 0, 0).shift, 0);
}

// --- the 8-bit crouton add ---

struct AddCase {
    // Pads are given as batch, height, width and depth before the valid data, and an empty list
    // leaves the tensor as it was made. The tile field is the expected path, from which the tests
    // derive both the compile check and the number of warnings. The 16-bit test applies the pads
    // of the two inputs only.
    const char *what;
    Dims dims;
    Dims pads_a, pads_b, pads_out;
    bool tile;
};

// Equal origins stream blocks (compiled); an input padded otherwise takes the tile path with its warning.
// Either way the codes are the kernel arithmetic's.
TEST(CroutonAdd, CompiledAndTilePathsGiveTheKernelCodes) {
    support::Rng rng(0xADD1, support::Rng::test_name_salt());
    const AddCase cases[] = {
        {"same shape", {1, 16, 16, 64}, {}, {}, {}, false},
        {"two batches, partial blocks", {2, 11, 13, 40}, {}, {}, {}, false},
        {"height 1", {1, 1, 8, 32}, {}, {}, {}, false},
        {"a padded by 3 rows, 5 rows", {1, 5, 16, 64}, {0, 3, 0, 0}, {}, {}, true},
        {"b padded by columns", {1, 9, 12, 40}, {}, {0, 0, 2, 0}, {}, true},
        {"output padded", {2, 8, 8, 32}, {}, {}, {0, 1, 1, 0}, true},
        {"all padded alike", {1, 6, 6, 32}, {0, 2, 3, 0}, {0, 2, 3, 0}, {0, 2, 3, 0}, false},
        // The valid row is row 3 of its blocks: the kernel must not stop at row 0.
        {"height 1 on block row 3", {1, 1, 8, 32}, {0, 3, 0, 0}, {0, 3, 0, 0}, {0, 3, 0, 0}, false},
    };
    // The quantization is the same in all cases and its ratio sum is well under 64. That leaves
    // the origins as the only thing that can decide between the compiled and the tile path.
    for (const AddCase &c : cases) {
        fx::TensorArg a = codes<u8>("cB", c.dims, 0.05f, 100, rng), b = codes<u8>("cB", c.dims, 0.03f, 17, rng);
        fx::TensorArg out("cB", c.dims);
        out.quant(0.07f, 120);
        if (!c.pads_a.empty()) a.pad_before(c.pads_a);
        if (!c.pads_b.empty()) b.pad_before(c.pads_b);
        if (!c.pads_out.empty()) out.pad_before(c.pads_out);
        // The main-memory and TCM registrations; the any-type add of the same name is the reference.
        for (const char *sig : {"Add@cB*3", "Add.tcm@CB*3"}) {
            // A new tester is built for each signature, and recode_for switches the cB tensors to
            // the codes that the signature asks for. It is asserted because a run on tensors of
            // the wrong layout or memory class would say nothing about this registration.
            fx::OpTester t(sig);
            t.param(a).param(b).output(out).reference(fixed_add()).check_graph(expect_compiled(!c.tile)).executions(2);
            ASSERT_TRUE(t.recode_for(sig));
            // The capture begins after the set-up and ends with this signature, so lines of one
            // registration are not counted for the next.
            support::LogCapture log(2);
            EXPECT_TRUE(t.run()) << c.what << ", " << sig;
            // The tile path warns on each run and the case runs twice, hence 2. The compiled path
            // checks its origins beforehand and must stay silent.
            EXPECT_EQ(lines_with(log, kBadOrigin), c.tile ? 2u : 0u) << c.what << ", " << sig << "\n" << log.all();
        }
    }
}

// With integral ratios the fixed point is exact: compiled, tile and reference paths agree code for code.
TEST(CroutonAdd, ThreePathsAgreeWhereTheArithmeticIsExact) {
    support::Rng rng(0xADD2, support::Rng::test_name_salt());
    const Dims dims = {1, 7, 10, 48};
    struct Scales {
        float a, b, out;
    };
    // The first set has ratios 1 and 1, the second 2 and 1. Both give shift 4 and multipliers that
    // are multiples of 4096, so no fraction bits are lost in the shifts. The first result is a + b
    // - 60 - 190 + 128 = a + b - 122, the second 2a + b - 182, each clamped to 0..255.
    for (const Scales &s : {Scales{0.5f, 0.5f, 0.5f}, Scales{0.5f, 0.25f, 0.25f}}) {
        const fx::TensorArg a = codes<u8>("cB", dims, s.a, 60, rng), b = codes<u8>("cB", dims, s.b, 190, rng);
        fx::TensorArg out("cB", dims);
        out.quant(s.out, 128);
        fx::TensorArg padded = a;
        // Moving only the first operand by one row and four columns makes the origins differ,
        // which sends the same values through the tile path. The row pad also tells the two runs
        // apart in the failure message.
        padded.pad_before({0, 1, 4, 0});
        for (const fx::TensorArg &first : {a, padded})
            EXPECT_TRUE(fx::OpTester("Add@cB*3").param(first).param(b).output(out).reference(real_add()).run())
                << "scales " << s.a << ", " << s.b << (first.pads()[1] ? ", tile path" : ", compiled");
    }
}

// Tiles are taken at padded depth coordinates, so operands whose valid channels start elsewhere in a block
// cannot be paired tile by tile: after the warning the reference adds them.
TEST(CroutonAdd, ChannelPaddedOperandsTakeTheReference) {
    support::Rng rng(0xADD8, support::Rng::test_name_salt());
    // The scales and offsets are those of the compiled and tile test, but real_add is expected
    // here, since the reference rounds in float and can give a different code from the fixed-point
    // kernels.
    for (const Dims &dims : {Dims{1, 9, 12, 40}, Dims{1, 8, 8, 32}}) {
        const fx::TensorArg a = codes<u8>("cB", dims, 0.05f, 100, rng);
        fx::TensorArg b = codes<u8>("cB", dims, 0.03f, 17, rng);
        // The pad of 5 channels is what rules out the tile path. The column pad of 2 alone would
        // be handled by it, as the weighted sum and the 8-bit add cases with column pads show.
        b.pad_before({0, 0, 2, 5});
        fx::TensorArg out("cB", dims);
        out.quant(0.07f, 120);
        support::LogCapture log(2);
        EXPECT_TRUE(fx::OpTester("Add@cB*3").param(a).param(b).output(out).reference(real_add()).run()) << dims[3];
        EXPECT_EQ(lines_with(log, kBadOrigin), 1u);
    }
}

// A + B of 64 or more: the warning on every run and the reference computes; the compiled form is not
// installed.
TEST(CroutonAdd, TooLargeScalesTakeTheReference) {
    support::Rng rng(0xADD3, support::Rng::test_name_salt());
    const Dims dims = {1, 8, 8, 32};
    fx::TensorArg out("cB", dims);
    // The ratios are 0.4 / 0.01 = 40 and 0.3 / 0.01 = 30. The origins are equal, so a failure of
    // the compile check below could come only from the scale rule.
    out.quant(0.01f, 3); // A + B = 70
    support::LogCapture log(2);
    EXPECT_TRUE(fx::OpTester("Add@cB*3")
                    .param(codes<u8>("cB", dims, 0.4f, 128, rng))
                    .param(codes<u8>("cB", dims, 0.3f, 128, rng))
                    .output(out)
                    .reference(real_add())
                    .check_graph(expect_compiled(false))
                    .executions(3)
                    .run());
    // The scales are judged anew on each of the three executions, so the warning appears three
    // times and not just when the graph is prepared.
    EXPECT_EQ(lines_with(log, kTooLarge), 3u) << log.all();
}

// The debug line of every run, only above priority 10.
TEST(CroutonAdd, DebugLine) {
    support::Rng rng(0xADD4, support::Rng::test_name_salt());
    const Dims dims = {1, 2, 3, 32};
    // The same padded tensor serves as both inputs. The expected line prints 1x2x3x32, the valid
    // dims of the output, so the input's row pad must not show up in it.
    fx::TensorArg a = codes<u8>("cB", dims, 0.1f, 0, rng);
    a.pad_before({0, 1, 0, 0});
    fx::TensorArg out("cB", dims);
    out.quant(0.1f, 0);
    // The two levels sit on either side of the threshold: the line is due at 11 and absent at 10.
    // The codes are checked at both, so logging must not alter the result.
    for (int level : {11, 10}) {
        support::LogCapture log(level);
        EXPECT_TRUE(fx::OpTester("Add@cB*3").param(a).param(a).output(out).reference(fixed_add()).run());
        EXPECT_EQ(lines_with(log, "Elementwise WeightedSum Add! a_weight=1.000000 b_weight=1.000000 out=1x2x3x32"),
                  level > 10 ? 1u : 0u);
    }
}

// The compile record follows the tensors: a recompile after the output's quantization changed holds the new
// multipliers and offset term, and the graph's recompile lists hold the operator once.
TEST(CroutonAdd, RecompileFollowsChangedQuantization) {
    support::Rng rng(0xADD5, support::Rng::test_name_salt());
    const Dims dims = {1, 8, 16, 32};
    fx::TensorArg out("cB", dims);
    out.quant(0.1f, 10);
    // The graph check does the real work here. It changes the output's quantization in place,
    // follows the compile record through three recompiles, and must end with the first
    // quantization, because the tester compares the output with codes for scale 0.1 and offset 10.
    EXPECT_TRUE(fx::OpTester("Add@cB*3")
                    .param(codes<u8>("cB", dims, 0.1f, 5, rng))
                    .param(codes<u8>("cB", dims, 0.1f, 7, rng))
                    .output(out)
                    .reference(fixed_add())
                    .check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
                        // The recompile lists are linked through their nodes, so finding the
                        // operator means walking each list to its null end. Comparing addresses
                        // counts this very operator and not another of the same type.
                        unsigned enrolled = 0;
                        for (const kxn::RecompileNode *head : g.run_lists.recompile_lists)
                            for (const kxn::RecompileNode *n = head; n != nullptr; n = n->next)
                                enrolled += n->op == &op;
                        if (enrolled != 1) return ::testing::AssertionFailure() << "enrolled " << enrolled << " times";
                        // The returned pair of function and data is kept for the rest of the
                        // check. The data pointer is the record itself, and recompiling has to
                        // update that record in place, because the graph's run list goes on
                        // holding the same pointer.
                        const kxn::Executable::ExecType e = op.compile(g);
                        const auto *rec = static_cast<const kxn::elementwise::AddCompileRecord *>(e.data);
                        if (rec->op != &op || rec->params.multiplier_a != 4096 || rec->params.shift != 4)
                            return ::testing::AssertionFailure() << "record before: ma " << rec->params.multiplier_a;
                        // Halve the output's scale: the ratios double, the shift drops by one.
                        auto *o = dynamic_cast<const kxn::elementwise::Crouton8 *>(op.get_input_output(0, false));
                        // The quantization is reached through a const interface, so the cast is
                        // needed to change it under the compiled operator. Scale and scale_recip
                        // are separate fields and must be set as a pair; the parameters are
                        // derived from the reciprocal, and a stale one would leave the multipliers
                        // as they were.
                        auto &parms = const_cast<kxn::QParms &>(o->interface_typed()->parms);
                        parms.scale = 0.05f;
                        parms.scale_recip = 20.0f;
                        parms.offset = 12;
                        g.run_lists.compile_only_marked_for_recompile(g);
                        // Both ratios are now 2, so the sum 4 gives shift 3. The multiplier is 2 x
                        // 2^11 = 4096, the same as before; the change shows in the shift, 4 to 3,
                        // and in the offset term, which becomes 12 x 8 - ((4096 x 12 + 128) >> 8)
                        // = 96 - 192 = -96.
                        const kxn::AddU8Scaling want = kxn::add_u8_scaling(0.1f * 20.0f, 0.1f * 20.0f, false, 5, 7, 12);
                        if (rec->params.multiplier_a != want.ma ||
                            rec->params.shift != static_cast<std::int32_t>(want.shift) ||
                            rec->params.offset != want.offset)
                            return ::testing::AssertionFailure()
                                   << "record after: ma " << rec->params.multiplier_a << " shift " << rec->params.shift;
                        (void)op.compile(g);
                        // Counted again after one more explicit compile. Compiling may happen
                        // repeatedly, and if each call added a node the operator would be
                        // recompiled several times in every later pass.
                        enrolled = 0;
                        for (const kxn::RecompileNode *head : g.run_lists.recompile_lists)
                            for (const kxn::RecompileNode *n = head; n != nullptr; n = n->next)
                                enrolled += n->op == &op;
                        if (enrolled != 1) return ::testing::AssertionFailure() << "re-enrolled: " << enrolled;
                        // Scales too large for the kernel: the recompile leaves no blocks, and the compiled
                        // entry the run list holds runs the per-run path (its warning, then the reference).
                        parms.scale = 0.001f;
                        // Each ratio is now 0.1 x 1000 = 100 and their sum 200, far over the limit
                        // of 64.
                        parms.scale_recip = 1000.0f;
                        g.run_lists.compile_only_marked_for_recompile(g);
                        // A block count of 0 is how the record says that it has nothing to stream.
                        // The function pointer cannot be withdrawn from a run list that already
                        // holds it, so the entry has to find this out from the record.
                        if (rec->params.block_count != 0)
                            return ::testing::AssertionFailure() << "blocks left in the record";
                        support::LogCapture log(2);
                        // Calls the saved entry just as the run list would, with the old function
                        // and the old data pointer. It has to succeed by way of the reference, not
                        // stream blocks with parameters that no longer fit.
                        if (e.func(e.data, &g, 0) != 0) return ::testing::AssertionFailure() << "stale entry failed";
                        if (lines_with(log, kTooLarge) != 1) return ::testing::AssertionFailure() << log.all();
                        // Back to the first quantization: the output is computed again as the case expects.
                        parms.scale = 0.1f;
                        // Set together with the scale, as above. 1.0f / 0.1f rounds to 10, which
                        // brings the ratios back to 1, the multipliers to 4096 and the shift to 4.
                        parms.scale_recip = 1.0f / 0.1f;
                        parms.offset = 10;
                        g.run_lists.compile_only_marked_for_recompile(g);
                        // The stale run above left codes for scale 0.001 in the output, so the
                        // entry runs once more. The block count must be nonzero again as well,
                        // which shows that an operator that fell back can return to the block
                        // kernel.
                        return ::testing::AssertionResult(e.func(e.data, &g, 0) == 0 && rec->params.block_count != 0);
                    })
                    .run());
}

// --- the 16-bit crouton add ---

TEST(CroutonAdd16, FlagWords) {
    struct Case {
        const char *sig, *code;
        unsigned flags;
    };
    support::Rng rng(0xADD9, support::Rng::test_name_salt());
    // The flag word is compared whole, so an extra bit fails just like a missing one. The static
    // and the dynamic 16-bit TCM add are listed side by side because they differ in bit 22.
    for (const Case &c : {Case{"Add@cB*3", "cB", 4u}, Case{"Add.tcm@CB*3", "CB", 4u},
                          Case{"Add.tcm@CH*3", "CH", 0x400004u}, Case{"Add.tcm_dyn@CH*3", "CH", 4u}}) {
        const Dims dims = {1, 8, 8, 32};
        // The code string decides the element type of the random data. Storing 8-bit values under
        // CH, or 16-bit ones under cB, would not match the tensor's element size.
        const bool wide = std::string(c.code) == "CH";
        const fx::TensorArg a = wide ? codes<u16>(c.code, dims, 0.01f, 0, rng) : codes<u8>(c.code, dims, 0.01f, 0, rng);
        fx::TensorArg out(c.code, dims);
        out.quant(0.02f, 0);
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .param(a)
                        .param(a)
                        .output(out)
                        .reference(fixed_add())
                        .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                            if (op.get_op_flags() == c.flags) return ::testing::AssertionSuccess();
                            return ::testing::AssertionFailure() << "flags 0x" << std::hex << op.get_op_flags();
                        })
                        .run())
            << c.sig;
    }
}

// The 16-bit counterpart of the 8-bit path test: equal origins must compile to the block kernel
// without a warning, and a pad on one input only must give one warning and the tile path. In both
// cases the codes have to equal the fixed-point model.
TEST(CroutonAdd16, BlockAndTilePaths) {
    support::Rng rng(0xADD6, support::Rng::test_name_salt());
    const AddCase cases[] = {
        {"same shape", {1, 16, 8, 64}, {}, {}, {}, false},
        {"partial blocks", {2, 5, 7, 33}, {}, {}, {}, false},
        {"odd column pad", {1, 8, 9, 32}, {0, 0, 1, 0}, {}, {}, true},
        {"row pad, 3 rows", {1, 3, 4, 32}, {}, {0, 6, 0, 0}, {}, true},
    };
    for (const AddCase &c : cases) {
        fx::TensorArg a = codes<u16>("CH", c.dims, 1.0f / 512, 30000, rng),
                      b = codes<u16>("CH", c.dims, 1.0f / 300, 1000, rng);
        fx::TensorArg out("CH", c.dims);
        // The ratios are 200 / 512 = 0.39 and 200 / 300 = 0.67. Their unequal multipliers,
        // together with the unequal offsets 30000 and 1000, make a swap of the two operands
        // visible in the codes.
        out.quant(1.0f / 200, 20000);
        if (!c.pads_a.empty()) a.pad_before(c.pads_a);
        if (!c.pads_b.empty()) b.pad_before(c.pads_b);
        support::LogCapture log(2);
        EXPECT_TRUE(fx::OpTester("Add.tcm@CH*3")
                        .param(a)
                        .param(b)
                        .output(out)
                        .reference(fixed_add())
                        .check_graph(expect_compiled(!c.tile))
                        .run())
            << c.what;
        EXPECT_EQ(lines_with(log, kBadOrigin), c.tile ? 1u : 0u) << c.what;
    }
}

// Input scales 10000 times the output's: the error, then the computation with the derived parameters; at
// ratios of 2^14 and more no kernel shift exists and the reference computes.
TEST(CroutonAdd16, ScalingRange) {
    support::Rng rng(0xADD7, support::Rng::test_name_salt());
    const Dims dims = {1, 8, 4, 32};
    struct Case {
        float ratio;
        bool reference;
    };
    // 10000 lies below 2^14 = 16384 and still has a shift that is not negative, so the fixed-point
    // model applies. 20000 lies above it and only the real-valued reference can give the codes.
    for (const Case &c : {Case{10000.0f, false}, Case{20000.0f, true}}) {
        fx::TensorArg out("CH", dims);
        // A power of two as output scale has an exact reciprocal, so the derived ratio is exactly
        // the case's number and does not drift across the limit through rounding.
        out.quant(1.0f / 65536, 0);
        // Padded apart so that the per-run path (which checks the range) runs, not the compiled one.
        fx::TensorArg a = codes<u16>("CH", dims, c.ratio / 65536, 32768, rng);
        a.pad_before({0, 0, 1, 0});
        support::LogCapture log(2);
        EXPECT_TRUE(fx::OpTester("Add.tcm@CH*3")
                        .param(a)
                        .param(codes<u16>("CH", dims, 1.0f / 65536, 0, rng))
                        .output(out)
                        .reference(c.reference ? real_add() : fixed_add())
                        .run())
            << c.ratio;
        // The error line is due in both cases: it reports that the ratio is out of range, not
        // which path follows. The path is told only by the codes, through the choice of reference
        // above.
        EXPECT_EQ(lines_with(log, "::ERROR:add or sub q16 out of scaling range"), 1u) << c.ratio << "\n" << log.all();
    }
}

// --- the dynamic-shape add ---

fx::OpTester::GraphCheck output_state(int state, const Dims &dims) {
    // The state and the dims are copied into the check because it runs after this call has
    // returned. As the tests below use them, 0 stands for an output at its full dims, 1 for one
    // with smaller valid dims and 2 for one with no elements.
    return [=](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (static_cast<int>(out->get_dynamic_state()) != state)
            return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
        // Dims are compared only after the state agrees. The list must hold four entries, since
        // the loop reads that many without looking at its size.
        for (unsigned i = 0; i < 4; ++i)
            if (out->dim(i) != dims[i]) return ::testing::AssertionFailure() << "dim " << i << " is " << out->dim(i);
        return ::testing::AssertionSuccess();
    };
}

// The parameter is a registered signature, and the helpers derive layout and width from it, so one
// test body covers every registration. They use the output's code for the inputs too, which
// requires signatures whose three tensors share one code.
class DynamicAdd : public ::testing::TestWithParam<std::string> {
protected:
    template <typename E> fx::TensorArg in(Dims dims, float scale, std::int32_t offset, support::Rng &rng) {
        return codes<E>(code(), std::move(dims), scale, offset, rng);
    }
    std::string code() const { return (*fx::signature_codes(GetParam()))[0]; }
    // Only the exact code CH counts as 16-bit; anything else is filled with 8-bit values. A
    // registration with another 16-bit code needs its own case here before the tests can run it.
    bool sixteen() const { return code() == "CH"; }
    fx::TensorArg inp(Dims dims, float scale, std::int32_t offset, support::Rng &rng) {
        return sixteen() ? in<u16>(std::move(dims), scale, offset, rng) : in<u8>(std::move(dims), scale, offset, rng);
    }
    fx::TensorArg out(Dims dims) {
        fx::TensorArg o(code(), std::move(dims));
        // At 8 bits the input scales 0.05 and 0.02 give ratios 0.625 and 0.25, at 16 bits 5 and 2.
        // Both stay far inside the range of the fixed-point add, so the fallback in these tests is
        // caused by the dims and never by the scales.
        o.quant(sixteen() ? 1.0f / 100 : 0.08f, sixteen() ? 30000 : 128);
        return o;
    }
};

TEST_P(DynamicAdd, FullDimsRunTheFastAdd) {
    support::Rng rng(0xD1, support::Rng::test_name_salt());
    // With the valid dims equal to the allocation the output must report state 0 even though the
    // graph was built for dynamic shapes.
    const Dims max = {1, 16, 16, 32};
    EXPECT_TRUE(fx::OpTester(GetParam())
                    .dynamic_shapes()
                    .param(inp(max, 0.05f, 3, rng))
                    .param(inp(max, 0.02f, 9, rng))
                    .output(out(max))
                    .reference(fixed_add())
                    .check_graph(output_state(0, max))
                    .run());
}

TEST_P(DynamicAdd, EqualPartialDimsRunTheFastAdd) {
    support::Rng rng(0xD2, support::Rng::test_name_salt());
    // The tensors are allocated at 16 x 16 but only 8 x 8 of each is valid. The output has to take
    // over the valid dims, not its allocation, and so reports state 1.
    const Dims max = {1, 16, 16, 32}, valid = {1, 8, 8, 32};
    support::LogCapture log(2);
    EXPECT_TRUE(fx::OpTester(GetParam())
                    .dynamic_shapes()
                    .param(inp(max, 0.05f, 3, rng), valid)
                    .param(inp(max, 0.02f, 9, rng), valid)
                    .output(out(max), valid)
                    .reference(fixed_add())
                    .check_graph(output_state(1, valid))
                    .run());
    // The fallback adds in float and would agree with the fast add on many codes, so its warning
    // is checked too. Agreement of all three dims must be enough for the fast add, even below the
    // full allocation.
    EXPECT_EQ(lines_with(log, "Using fallback impl"), 0u);
}

TEST_P(DynamicAdd, AnEmptyInputComputesNothing) {
    support::Rng rng(0xD3, support::Rng::test_name_salt());
    // Only a is empty while b keeps its full dims, so one empty operand has to be enough. The
    // height of 0 passes on to the output, which leaves no element to compare; hence there is no
    // reference, just the check of state and dims.
    const Dims max = {1, 8, 8, 32}, empty = {1, 0, 8, 32};
    fx::TensorArg o = out(max);
    EXPECT_TRUE(fx::OpTester(GetParam())
                    .dynamic_shapes()
                    .param(inp(max, 0.05f, 3, rng), empty)
                    .param(inp(max, 0.02f, 9, rng))
                    .output(o, empty)
                    .check_graph(output_state(2, empty))
                    .run());
}

// b is static at (1, 4, 8, 32), a (1, 8, 8, 32): the output takes the smaller dims and the fallback adds
// the four rows in float, with the warning.
TEST_P(DynamicAdd, DifferentDimsOfAStaticInputTakeTheFallback) {
    support::Rng rng(0xD4, support::Rng::test_name_salt());
    const Dims big = {1, 8, 8, 32}, small = {1, 4, 8, 32};
    fx::TensorArg a = inp(big, 0.05f, 3, rng);
    const fx::TensorArg b = inp(small, 0.02f, 9, rng);
    support::LogCapture log(2);
    EXPECT_TRUE(fx::OpTester(GetParam())
                    .dynamic_shapes()
                    .param(a)
                    .param(b)
                    .output(out(big), small)
                    .reference([](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &o) {
                        // The first rows of a, at b's dims.
                        real_add()({in[0].valid_view(in[1].dims()), in[1]}, o);
                    })
                    .check_graph(output_state(1, small))
                    .run());
    // Two runs of the same operator differ only in dims between this and the equal-dims tests, so
    // the single warning ties the float codes expected above to the fallback.
    EXPECT_EQ(lines_with(log, "WARNING:Using fallback impl... "), 1u) << log.all();
}

// A static output keeps its full dims: the fallback would read the smaller input past its dims, and is
// refused instead.
TEST_P(DynamicAdd, AStaticOutputBeyondASmallerInputIsRefused) {
    support::Rng rng(0xD6, support::Rng::test_name_salt());
    // Leaving out dynamic_shapes() is what makes the output static: it stays at eight rows while b
    // has only four. With dynamic shapes the same dims would shrink the output to four rows, as in
    // the fallback test.
    EXPECT_TRUE(fx::OpTester(GetParam())
                    .param(inp({1, 8, 8, 32}, 0.05f, 3, rng))
                    .param(inp({1, 4, 8, 32}, 0.02f, 9, rng))
                    .output(out({1, 8, 8, 32}))
                    .expect_status(7)
                    .run());
}

// Input dims beyond the output's allocation fail with 103 and write nothing.
TEST_P(DynamicAdd, DimsBeyondTheOutputFail) {
    support::Rng rng(0xD5, support::Rng::test_name_salt());
    // The two inputs agree with each other, so the failure can come only from the output, whose
    // allocation holds 8 of the 16 rows needed. The status differs from the 7 given for a refused
    // operand.
    const Dims big = {1, 16, 8, 32};
    EXPECT_TRUE(fx::OpTester(GetParam())
                    .dynamic_shapes()
                    .param(inp(big, 0.05f, 3, rng))
                    .param(inp(big, 0.02f, 9, rng))
                    .output(out({1, 8, 8, 32}))
                    .expect_status(103)
                    .run());
}

// The signatures come from the registry, so a new registration of this name runs all the fixture's
// tests without a change here. GoogleTest evaluates the list in InitGoogleTest, after static
// initialization, not at the point of this declaration.
INSTANTIATE_TEST_SUITE_P(Registered, DynamicAdd, ::testing::ValuesIn(fx::registered_variants("Add.tcm_dyn")),
                         fx::variant_test_name);

// --- the weighted sum ---

fx::TensorArg weight(float w) {
    // Only the first element is the weight. The 100 and -100 behind it are there to be ignored; an
    // operator that read another element would produce saturated or plainly wrong codes.
    return fx::TensorArg("ff", {1, 1, 1, 3}).data<float>({w, 100.0f, -100.0f});
}

TEST(WeightedSum, EveryFormWithItsWeights) {
    support::Rng rng(0x5E1, support::Rng::test_name_salt());
    struct Case {
        const char *code;
        float wa, wb;
        Dims pads_a;
    };
    // Input and output scales are equal, so each weight is itself the ratio. The list includes a
    // weight of 0, which drops an operand, and a negative one, which needs a signed multiplier.
    const Case cases[] = {
        {"fB", 0.5f, 0.5f, {}},
        {"fB", 1.0f, 0.0f, {}},
        {"fB", -0.25f, 1.5f, {}},
        {"cB", 0.5f, 0.5f, {}},
        {"cB", 0.25f, 0.75f, {0, 2, 0, 0}}, // the tile path
        {"cB", 0.0f, 2.0f, {0, 0, 3, 0}},
    };
    // Collects the signatures that ran over all cases. A single case reaches only the variants
    // that fit its layout, so the total can be judged only after the loop.
    std::set<std::string> all;
    for (const Case &c : cases) {
        const Dims dims = {1, 6, 9, 40};
        fx::TensorArg a = codes<u8>(c.code, dims, 0.1f, 120, rng), b = codes<u8>(c.code, dims, 0.1f, 80, rng);
        if (!c.pads_a.empty()) a.pad_before(c.pads_a);
        fx::TensorArg out(c.code, dims);
        out.quant(0.1f, 128);
        std::vector<std::string> ran;
        EXPECT_TRUE(fx::OpTester("WeightedSum")
                        .param(a)
                        .param(b)
                        .param(weight(c.wa))
                        .param(weight(c.wb))
                        .output(out)
                        .reference(fixed_add(c.wa, c.wb))
                        .run_each_variant(&ran))
            << c.code << " weights " << c.wa << ", " << c.wb;
        EXPECT_GE(ran.size(), 2u);
        all.insert(ran.begin(), ran.end());
    }
    // The count is exact: adding or removing a registration changes it, and so does a layout that
    // no case above reaches.
    EXPECT_EQ(all.size(), 4u) << "every registration of the weighted sum ran";
}

// The mean of two tensors of one scale, within a code of the real mean.
TEST(WeightedSum, HalfAndHalfIsTheMean) {
    const Dims dims = {1, 1, 1, 4};
    fx::TensorArg out("fB", dims);
    out.quant(1.0f, 0);
    // The pairs are 0 and 0, 50 and 150, 200 and 56, 255 and 255. Each sum is even, so the means
    // 0, 100, 128 and 255 are whole codes and no tie has to be rounded.
    out.data<u8>({0, 100, 128, 255});
    EXPECT_TRUE(fx::OpTester("WeightedSum@fB*3.t*2")
                    .param(fx::TensorArg("fB", dims).quant(1.0f, 0).data<u8>({0, 50, 200, 255}))
                    .param(fx::TensorArg("fB", dims).quant(1.0f, 0).data<u8>({0, 150, 56, 255}))
                    .param(weight(0.5f))
                    .param(fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.25f, 2).data<u8>({4})) // 0.5 as a code
                    .output(out)
                    .run());
}

// Ratios of 64 or more: both forms warn; the reference computes the weighted sum.
TEST(WeightedSum, TooLargeRatiosTakeTheReference) {
    support::Rng rng(0x5E2, support::Rng::test_name_salt());
    struct Case {
        const char *signature;
        float wa, wb;
    };
    // The scale ratio is 0.1 / 0.001 = 100. Weights 1 and 1 bring the sum to 200, weights 0.5 and
    // 2 to 250, so it is the weighted ratios that pass the limit of 64.
    for (const Case &c : {Case{"WeightedSum@fB*3.t*2", 1.0f, 1.0f}, Case{"WeightedSum@cB*3.t*2", 0.5f, 2.0f},
                          Case{"WeightedSum@FB*3.t*2", 0.5f, 2.0f}}) {
        const std::string code = (*fx::signature_codes(c.signature))[0];
        const Dims dims = {1, 8, 8, 32};
        fx::TensorArg out(code, dims);
        out.quant(0.001f, 128);
        support::LogCapture log(2);
        EXPECT_TRUE(fx::OpTester(c.signature)
                        .param(codes<u8>(code, dims, 0.1f, 128, rng))
                        .param(codes<u8>(code, dims, 0.1f, 128, rng))
                        .param(weight(c.wa))
                        .param(weight(c.wb))
                        .output(out)
                        .reference(real_add(c.wa, c.wb))
                        .run())
            << c.signature;
        EXPECT_EQ(lines_with(log, kTooLarge), 1u) << c.signature;
    }
}

// A width of 0 leaves the weight tensor without a first element to read. The other weight and both
// inputs are valid, so the status 7 can be due only to the empty one.
TEST(WeightedSum, AnEmptyWeightIsRefused) {
    const Dims dims = {1, 1, 1, 4};
    fx::TensorArg a = fx::TensorArg("fB", dims).quant(1.0f, 0).data<u8>({1, 2, 3, 4});
    EXPECT_TRUE(fx::OpTester("WeightedSum@fB*3.t*2")
                    .param(a)
                    .param(a)
                    .param(fx::TensorArg("ff", {1, 1, 0, 1}))
                    .param(weight(1.0f))
                    .output(fx::TensorArg("fB", dims).quant(1.0f, 0))
                    .expect_status(7)
                    .run());
}

// --- the masking multiply ---

fx::TensorArg shape_m(std::uint32_t m) {
    // The mask channel travels as the last dimension of a shape-only operand; the other three are
    // 0 and no data is attached.
    return fx::TensorArg("s4", {0, 0, 0, m});
}

// Every channel times channel m of its pixel, in real values, quantized with the fused rounding.
fx::OpTester::Reference masked_product(unsigned m) {
    return [m](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const fx::TensorArg &x = in[0];
        fx::TensorArg &o = out[0];
        const unsigned D = x.dims()[3];
        for (std::size_t i = 0; i < o.elements(); ++i) {
            // i / D * D is the first element of the pixel that holds i, and m steps to its mask
            // channel. With D = 4 and m = 3, element 6 gives 6 / 4 * 4 + 3 = 7. This needs depth
            // as the innermost dimension and m below D.
            const float v = static_cast<float>(x.real(i)) * static_cast<float>(x.real(i / D * D + m));
            if (o.facts().dtype == DType::Float32) {
                o.set<float>(i, v);
                continue;
            }
            const float r = std::nearbyint(std::fmaf(v, 1.0f / o.scale(), static_cast<float>(o.offset())));
            const double max = o.facts().element_bytes == 1 ? 255.0 : 65535.0;
            // The clamp must precede the cast to the code type. fmax also returns 0 when its first
            // operand is NaN, so a NaN product is stored as code 0.
            const double c = std::fmin(std::fmax(r, 0.0), max);
            if (o.facts().element_bytes == 1)
                o.set<u8>(i, static_cast<u8>(c));
            else
                o.set<u16>(i, static_cast<u16>(c));
        }
    };
}

TEST(MaskingMul, StatedCodesOfTheFastPath) {
    const Dims dims = {1, 1, 3, 4};
    fx::TensorArg out("fB", dims);
    out.quant(1.0f / 255, 0);
    // The codes are those of the fixed-point steps, not of exact arithmetic. 255 x 255 / 255 is
    // really 255 but gives 253, and 1 x 255 / 255 is really 1 but gives 0, while 100 x 200 / 255 =
    // 78.4 and 200 x 200 / 255 = 156.9 give 78 and 157.
    out.data<u8>({253, 0, 0, 253, 78, 0, 0, 157, 0, 0, 0, 253});
    // The any-type form rounds in float instead (255 for 1.0 x 1.0).
    for (const char *sig : {"MaskingMul@fB*2.s4", "MaskingMul@FB*2.s4"}) {
        fx::OpTester t(sig);
        t.param(fx::TensorArg("fB", dims).quant(1.0f / 255, 0).data<u8>({255, 0, 0, 255, 100, 0, 0, 200, 1, 0, 0, 255}))
            .param(shape_m(3))
            .output(out);
        ASSERT_TRUE(t.recode_for(sig));
        EXPECT_TRUE(t.run()) << sig;
    }
}

// The fast path against its model on 8- and 16-bit codes with offsets.
TEST(MaskingMul, FastPathIsTheFixedPointModel) {
    support::Rng rng(0x3A5, support::Rng::test_name_salt());
    const Dims dims = {2, 3, 5, 4};
    // The fast path applies to depth 4 with mask channel 3, so the dims and the mask stay fixed
    // and only width and memory class vary.
    for (const char *sig : {"MaskingMul@fB*2.s4", "MaskingMul@FB*2.s4", "MaskingMul@fH*2.s4", "MaskingMul@FH*2.s4"}) {
        const std::string code = (*fx::signature_codes(sig))[0];
        const bool wide = code.back() == 'H';
        const fx::TensorArg in =
            wide ? codes<u16>(code, dims, 1.0f / 4000, 30000, rng) : codes<u8>(code, dims, 1.0f / 60, 100, rng);
        fx::TensorArg out(code, dims);
        out.quant(wide ? 1.0f / 3000 : 1.0f / 40, wide ? 1000 : 30);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(in)
                        .param(shape_m(3))
                        .output(out)
                        .reference([](const std::vector<fx::TensorArg> &x, std::vector<fx::TensorArg> &o) {
                            // The effective scale of a product of two codes, s^2 / s_out, taken
                            // times 4. The 8-bit case gives 40 / 3600 x 4 = 0.0444.
                            const float M = ((x[0].scale() * x[0].scale()) * (1.0f / o[0].scale())) * 4.0f;
                            // Rounds the mantissa to its top 14 bits by adding half of the last
                            // bit kept. A carry can run into the exponent, so the exponent is read
                            // from the sum and not from M itself.
                            const std::uint32_t bits = std::bit_cast<std::uint32_t>(M) + 0x100u;
                            const int e = static_cast<int>((bits >> 23) & 0xFF);
                            // Together with the next line this writes M as m15 / 2^15 / 2^shift.
                            // For 0.0444 = 1.4222 / 32 the exponent field is 122, so the shift is
                            // 4 and m15 = 16384 + 6918 = 23302. From M = 0.5 upward the shift
                            // stays at 0.
                            const std::uint32_t shift = e < 126 ? 126 - e : 0;
                            const std::int32_t m15 = 16384 + static_cast<std::int32_t>((bits >> 9) & 0x3FFF);
                            const bool w = o[0].facts().element_bytes == 2;
                            for (std::size_t i = 0; i < o[0].elements(); ++i) {
                                const std::int64_t q = w ? x[0].get<u16>(i) : x[0].get<u8>(i);
                                // Setting the two low bits of the index gives channel 3 of the
                                // same pixel. This works only because the depth is 4, so that each
                                // pixel starts at a multiple of 4.
                                const std::int64_t k = w ? x[0].get<u16>(i | 3) : x[0].get<u8>(i | 3);
                                if (w)
                                    o[0].set<u16>(i, static_cast<u16>(model::masking_mul<16>(
                                                         q, k, x[0].offset(), o[0].offset(), m15, shift)));
                                else
                                    o[0].set<u8>(i, static_cast<u8>(model::masking_mul<8>(q, k, x[0].offset(),
                                                                                          o[0].offset(), m15, shift)));
                            }
                        })
                        .run())
            << sig;
    }
}

// Any other mask channel or depth, and the any-type form: the reference, with its debug line.
TEST(MaskingMul, ReferencePath) {
    support::Rng rng(0x3A6, support::Rng::test_name_salt());
    struct Case {
        const char *sig;
        Dims dims;
        unsigned m;
    };
    // Each case breaks a condition of the fast path: the first has the right depth but mask
    // channel 2, the second the right channel but depth 8, and the third neither.
    const Case cases[] = {
        {"MaskingMul@fB*2.s4", {1, 2, 2, 4}, 2},
        {"MaskingMul@fB*2.s4", {1, 2, 3, 8}, 3},
        {"MaskingMul@FH*2.s4", {1, 3, 1, 6}, 0},
    };
    for (const Case &c : cases) {
        const std::string code = (*fx::signature_codes(c.sig))[0];
        const fx::TensorArg in = code.back() == 'H' ? codes<u16>(code, c.dims, 1.0f / 1000, 500, rng)
                                                    : codes<u8>(code, c.dims, 1.0f / 255, 0, rng);
        fx::TensorArg out(code, c.dims);
        out.quant(code.back() == 'H' ? 1.0f / 2000 : 1.0f / 255, 0);
        support::LogCapture log(11);
        EXPECT_TRUE(fx::OpTester(c.sig).param(in).param(shape_m(c.m)).output(out).reference(masked_product(c.m)).run())
            << c.sig << " m " << c.m;
        // The text stops before the concrete tensor type, so one string serves the 8-bit and
        // 16-bit instances. The line appears at capture level 11 and is what proves that the
        // reference ran.
        EXPECT_EQ(lines_with(log, "Masking Multiplication reference Code. GraphStatus fancymul_impl(TType &, const "
                                  "TType &, const TensorShape<4> &) [TType = ConcreteTensor<Tdefs::"),
                  1u);
    }
    // Floats through the any-type form: products of the real values.
    EXPECT_TRUE(fx::OpTester("MaskingMul@t*2.s4")
                    .param(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({2, 3, -4, 0.5f, 10, 8}))
                    .param(shape_m(1))
                    .output(fx::TensorArg("ff", {1, 1, 2, 3}).data<float>({6, 9, -12, 5, 100, 80}))
                    .run());
}

// Channel 4 is the first one past a depth of 4. Both the typed and the any-type form must refuse
// it, since reading it would take the next pixel's first channel, or run past the data at the last
// pixel.
TEST(MaskingMul, AMaskChannelOutsideTheInputIsRefused) {
    for (const char *sig : {"MaskingMul@fB*2.s4", "MaskingMul@t*2.s4"}) {
        const Dims dims = {1, 1, 2, 4};
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg("fB", dims).quant(1.0f, 0).data<u8>({1, 2, 3, 4, 5, 6, 7, 8}))
                        .param(shape_m(4))
                        .output(fx::TensorArg("fB", dims).quant(1.0f, 0))
                        .expect_status(7)
                        .run())
            << sig;
    }
}

// --- 32-bit integer arithmetic ---

std::vector<std::string> int32_variants(const char *name) {
    std::vector<std::string> v;
    for (const std::string &s : fx::registered_variants(name)) {
        // Judges a variant by the last letter of its output code, so both integer types pass in
        // any memory class. Variants of the same operator name with float or narrower outputs are
        // dropped, as the tests here feed 32-bit data.
        const auto codes = *fx::signature_codes(s);
        if (codes[0].back() == 'i' || codes[0].back() == 's') v.push_back(s);
    }
    return v;
}

fx::TensorArg ints(const std::string &code, const std::vector<std::int32_t> &v) {
    fx::TensorArg t(code, {1, 1, 1, static_cast<std::uint32_t>(v.size())});
    if (code.back() == 's') t.quant(0.5f, 3); // neither is consulted
    return t.data(v);
}

TEST(Int32Arithmetic, EveryVariantOfAddSubMul) {
    const std::int32_t max = std::numeric_limits<std::int32_t>::max(), min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char *name;
        std::vector<std::int32_t> a, b, out;
    };
    // The first two columns overflow on purpose and must saturate, not wrap: max + 1 stays max,
    // and 65536 x 65536 = 2^32 also ends at max. The other two are ordinary values, one of them
    // with a zero operand.
    const Case cases[] = {
        {"Add", {max, min, -7, 5}, {1, -1, 3, 0}, {max, min, -4, 5}},
        {"Sub", {max, min, -7, 5}, {-1, 1, 3, 0}, {max, min, -10, 5}},
        {"Mul", {65536, -65536, -7, 5}, {65536, 65536, 3, 0}, {max, min, -21, 0}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> variants = int32_variants(c.name);
        // The exact count guards the loop below, which would pass without testing anything if the
        // filter matched no variant.
        EXPECT_EQ(variants.size(), 8u) << c.name;
        for (const std::string &sig : variants) {
            const auto k = *fx::signature_codes(sig);
            EXPECT_TRUE(fx::OpTester(sig).param(ints(k[1], c.a)).param(ints(k[2], c.b)).output(ints(k[0], c.out)).run())
                << sig;
        }
    }
}

TEST(Int32Arithmetic, DivisionOfInt32Truncates) {
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    // Besides truncation toward zero, -7 / 2 = -3, this fixes the answers C++ leaves undefined: a
    // zero divisor gives 0, also for 0 / 0, and min / -1, whose true value 2^31 does not fit,
    // gives min.
    const std::vector<std::int32_t> a = {7, -7, 7, -7, 5, min, 0, 100}, b = {2, 2, -2, -2, 0, -1, 0, 7},
                                    q = {3, -3, -3, 3, 0, min, 0, 14};
    for (const std::string &sig : int32_variants("Div")) {
        const auto k = *fx::signature_codes(sig);
        if (k[0].back() != 'i') continue;
        EXPECT_TRUE(fx::OpTester(sig).param(ints(k[1], a)).param(ints(k[2], b)).output(ints(k[0], q)).run()) << sig;
    }
}

// QuantInt32 values are divided by the vector kernel.
TEST(Int32Arithmetic, DivisionOfQuantInt32IsTheKernels) {
    const std::vector<std::int32_t> a = {7, -7, 1000000, 123, -40}, b = {2, 2, 3, -5, 8};
    std::vector<std::int32_t> q(a.size());
    // The expected quotients come from the kernel's own model and not from exact division. The
    // test therefore fixes which arithmetic this type uses, and says nothing about how close it
    // comes to the true quotient.
    kxn::ref::vexa_divide_flat_i32(q.data(), a.data(), b.data(), static_cast<std::uint32_t>(a.size()));
    for (const std::string &sig : int32_variants("Div")) {
        const auto k = *fx::signature_codes(sig);
        if (k[0].back() != 's') continue;
        EXPECT_TRUE(fx::OpTester(sig).param(ints(k[1], a)).param(ints(k[2], b)).output(ints(k[0], q)).run()) << sig;
    }
}

TEST(Int32Arithmetic, DivisionByAPowerOfTwo) {
    // 33 elements leave a remainder for any vector width that is a power of two above one, so the
    // end of the data is covered as well as full vectors.
    std::vector<std::int32_t> a(33), q8(33), q12(33), zero(33, 0);
    for (int i = 0; i < 33; ++i) {
        a[i] = (i % 2 ? -7 : 7) * (i + 1);
        // The right shift of a negative value rounds toward minus infinity, unlike the truncating
        // division tested above: -14 >> 3 is -2, while -14 / 8 would be -1.
        q8[i] = a[i] >> 3;
        // 12 is 1100 in binary and its lowest set bit is 4, so the shift is 2: the second element
        // becomes -14 >> 2 = -4, though -14 / 12 is near -1.
        q12[i] = a[i] >> 2; // only the lowest set bit counts
    }
    EXPECT_EQ(q8[0], 0);  // 7 >> 3
    EXPECT_EQ(q8[1], -2); // -14 >> 3
    struct Case {
        std::int32_t divisor;
        // A reference to the vectors above, which stay alive for the whole loop; the cases copy no
        // data.
        const std::vector<std::int32_t> &q;
    };
    for (const char *sig : {"Div_shift_by_power_of_2@fi*3", "Div_shift_by_power_of_2@Fi*2.fi"})
        for (const Case &c : {Case{8, q8}, Case{12, q12}, Case{0, zero}}) {
            // The divisor tensor holds a second element of 1. Only the first may be used for all
            // elements, otherwise every second quotient would come out unshifted.
            const auto k = *fx::signature_codes(sig);
            EXPECT_TRUE(
                fx::OpTester(sig).param(ints(k[1], a)).param(ints(k[2], {c.divisor, 1})).output(ints(k[0], c.q)).run())
                << sig << " by " << c.divisor;
        }
    // The same with a divisor tensor of a single element. -7 >> 3 is -1 where a truncating
    // division would give 0.
    EXPECT_TRUE(fx::OpTester("Div_shift_by_power_of_2@fi*3")
                    .param(ints("fi", {-7, 7}))
                    .param(ints("fi", {8}))
                    .output(ints("fi", {-1, 0}))
                    .run());
}

TEST(Int32Arithmetic, ScalingMultiply) {
    // c's first element 16: shift 4; the product truncates toward zero.
    for (const char *sig : {"Mul_with_scaling@fi*4", "Mul_with_scaling@Fi*3.fi"}) {
        const auto k = *fx::signature_codes(sig);
        // 300 / 16 = 18.75 gives 18 and -18, and 15 / 16 gives 0. 2^20 x 2^20 = 2^40 does not fit
        // in 32 bits and is still 2^36 after the shift, so it must saturate to max; a product cut
        // to 32 bits first would give 0.
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(ints(k[1], {100, -100, 1 << 20, 3}))
                        .param(ints(k[2], {3, 3, 1 << 20, 5}))
                        .param(ints(k[3], {16, 1}))
                        .output(ints(k[0], {18, -18, std::numeric_limits<std::int32_t>::max(), 0}))
                        .run())
            << sig;
    }
}

// An input holding fewer elements than the output asks for is refused before anything is read.
TEST(Int32Arithmetic, ShortOperandsAreRefused) {
    // The first input has two elements against the output's four. It is not repeated to fill the
    // rest, not even for the power-of-two division, where the divisor alone may be shorter than
    // the output.
    for (const char *sig : {"Add@fi*3", "Div@fi*3", "Div@fs*3", "Div_shift_by_power_of_2@fi*3"}) {
        const auto k = *fx::signature_codes(sig);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(ints(k[1], {1, 2}))
                        .param(ints(k[2], {1, 2, 3, 4}))
                        .output(ints(k[0], {0, 0, 0, 0}))
                        .expect_status(7)
                        .run())
            << sig;
    }
}

} // namespace
