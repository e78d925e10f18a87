// Quantized division and floor division restored by their type signatures: the tile path over layouts
// and broadcasts against the scalar kernel reference, the flat path, the refused shapes, the dynamic-shape
// validation's states and messages, and the table of a division by a constant.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "divide/divide.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

// T has to match the width letter of the layout code: std::uint8_t for B, std::uint16_t for H.
// Codes cover the full range of T, so divisors equal to their offset, meaning zero, can occur. The
// count is taken before dims is moved from.
template <typename T> fx::TensorArg codes(const std::string &code, Dims dims, support::Rng &rng) {
    std::vector<T> v(count(dims));
    for (auto &x : v)
        x = static_cast<T>(rng());
    return fx::TensorArg(code, std::move(dims)).data(v);
}

// Builds the operand that holds the two broadcast words, x first and y second. A 1 marks that
// operand as the one to be broadcast.
fx::TensorArg flags(std::int32_t x_broadcast, std::int32_t y_broadcast) {
    return fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({x_broadcast, y_broadcast});
}

// The kernels' results at every output position, x and y read at index 0 along their unit dims.
template <typename T> fx::OpTester::Reference div_reference(bool floor) {
    // floor is captured by value because the returned callable is run after this function has
    // ended.
    return [floor](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const fx::TensorArg &x = in[0], &y = in[1];
        fx::TensorArg &o = out[0];
        const Dims &od = o.dims();
        // Rounds the byte count up to a multiple of 128 and converts it back to elements. 1000
        // 8-bit codes need 1024 elements; three 16-bit codes take 6 bytes and get 128, which is 64
        // elements. An empty output gives 0.
        const std::size_t n = count(od), padded = (n * sizeof(T) + 127) / 128 * 128 / sizeof(T);
        // The vectors start zeroed, so the padding after the last real element has a defined value
        // when a kernel reads whole blocks.
        std::vector<T> xs(padded), ys(padded), r(padded);
        // Expands both operands to the output's dims in its flat order. The kernels then see two
        // streams of equal length and need no notion of broadcasting.
        fx::for_each_coord(od, [&](std::size_t i, const fx::Coord &c) {
            xs[i] = x.get<T>(fx::broadcast_index(x.dims(), c));
            ys[i] = y.get<T>(fx::broadcast_index(y.dims(), c));
        });
        // Packs x's offset into the high half and y's into the low half: 120 and 100 give
        // 0x00780064. The masks keep the sign bits of a negative offset out of the other half.
        const std::uint32_t zp = (std::uint32_t(x.offset()) & 0xFFFF) << 16 | (std::uint32_t(y.offset()) & 0xFFFF);
        const auto zo = static_cast<std::uint32_t>(o.offset());
        // The divisor's scale enters as a reciprocal followed by a product, which can differ in
        // the last bit from x.scale() / y.scale(). The scale words below are built from this
        // value, so the order of operations matters.
        const float ratio = x.scale() * (1.0f / y.scale());
        const auto bytes = static_cast<std::int32_t>(n * sizeof(T));
        // Only the branch for T's width is compiled, since the kernels take pointers to their own
        // element type. The floor kernels get the input ratio and the output reciprocal as two
        // words because the floor applies to the real quotient, between the two scalings. The
        // plain kernels get a single combined factor: 0.05 / 0.02 / 0.1 is 25.
        if constexpr (sizeof(T) == 1) {
            if (floor)
                kxn::ref::vexa_floor_divide_u8(r.data(), xs.data(), ys.data(), bytes, zp, zo,
                                               kxn::divide_scale_word(ratio), kxn::divide_scale_word(1.0f / o.scale()));
            else
                kxn::ref::vexa_divide_u8(r.data(), xs.data(), ys.data(), bytes, zp, zo,
                                         kxn::divide_scale_word(ratio * (1.0f / o.scale())));
        } else {
            if (floor)
                kxn::ref::vexa_floor_divide_u16(r.data(), xs.data(), ys.data(), bytes, zp, zo,
                                                kxn::divide_scale_word(ratio),
                                                kxn::divide_scale_word(1.0f / o.scale()));
            else
                kxn::ref::vexa_divide_u16(r.data(), xs.data(), ys.data(), bytes, zp, zo,
                                          kxn::divide_scale_word(ratio * (1.0f / o.scale())));
        }
        // Copies the n real results only; what the kernel may have written into the padding is
        // dropped.
        for (std::size_t k = 0; k < n; ++k)
            o.set<T>(k, r[k]);
    };
}

// One shape combination with the signatures it runs under. fx and fy are the broadcast words
// handed to flags(), and they have to agree with the dims: where y is smaller than the output, fy
// is 1.
struct DivCase {
    const char *what;
    std::vector<std::string> sigs; // without the operator name; both names run each
    Dims x, y, out;
    std::int32_t fx, fy;
};

// Every tile-path layout combination (8- and 16-bit), broadcasting of either operand, tiles clipped in
// every dimension and crouton grids placed mid-block, for both names.
TEST(QDiv, TilePathMatchesTheKernels) {
    support::Rng rng(0xD1, support::Rng::test_name_salt());
    // The clipped case expands x along height and depth at once, from {2, 1, 9, 1} to {2, 11, 9,
    // 40}. Its extents pass the 8x8x32 of the single tile by 3, 1 and 8, so partial tiles remain
    // in each of these dimensions. The last case broadcasts y along width only.
    const DivCase cases[] = {
        {"one tile",
         {"@cB*3.fi", "@CB*3.fi", "@CB*2.cB.fi", "@fB*3.fi", "@FB*3.fi", "@FB*2.fB.fi", "@FB.fB.FB.fi"},
         {1, 8, 8, 32},
         {1, 8, 8, 32},
         {1, 8, 8, 32},
         0,
         0},
        {"y one depth vector",
         {"@fB*3.fi", "@cB*2.fB.fi", "@CB*2.fB.fi", "@cB.fB*2.fi", "@fB*2.cB.fi"},
         {1, 8, 8, 32},
         {1, 1, 1, 32},
         {1, 8, 8, 32},
         0,
         1},
        {"x broadcast, clipped",
         {"@fB*3.fi", "@fB.cB.fB.fi", "@cB.fB.cB.fi"},
         {2, 1, 9, 1},
         {2, 11, 9, 40},
         {2, 11, 9, 40},
         1,
         0},
        {"16-bit width 10",
         {"@fH*3.fi", "@FH*3.fi", "@cH*3.fi", "@CH*3.fi", "@CH*2.fH.fi", "@cH.fH.cH.fi"},
         {1, 3, 10, 40},
         {1, 3, 10, 40},
         {1, 3, 10, 40},
         0,
         0},
        {"16-bit y broadcast", {"@fH*3.fi", "@cH*3.fi"}, {1, 9, 5, 33}, {1, 9, 1, 33}, {1, 9, 5, 33}, 0, 1},
    };
    for (const DivCase &c : cases)
        for (const bool floor : {false, true})
            for (const std::string &sig : c.sigs) {
                const std::string full = std::string(floor ? "FloorDiv.exe" : "Div.exe") + sig;
                // The operands and output of a signature share one element width, so a single H
                // anywhere in it marks the whole run as 16-bit.
                const bool wide = sig.find('H') != std::string::npos;
                // The codes are listed output first, then x, then y, while the operator takes x
                // and y as its first two parameters.
                const std::string code_x = fx::signature_codes(full)->at(1), code_y = fx::signature_codes(full)->at(2),
                                  code_o = fx::signature_codes(full)->at(0);
                fx::TensorArg x = wide ? codes<std::uint16_t>(code_x, c.x, rng) : codes<std::uint8_t>(code_x, c.x, rng);
                fx::TensorArg y = wide ? codes<std::uint16_t>(code_y, c.y, rng) : codes<std::uint8_t>(code_y, c.y, rng);
                // In 8 bits x spans -6 to 6.75 and y spans -2 to 3.1, with code 100 as a zero
                // divisor. The output covers only -12.8 to 12.7, so small divisors drive the
                // quotient into saturation at both ends.
                x.quant(0.05f, wide ? 30000 : 120);
                y.quant(0.02f, wide ? 31000 : 100);
                fx::TensorArg o(code_o, c.out);
                o.quant(0.1f, wide ? 32000 : 128);
                // Only the output is shifted, by 2 in height and 3 in width. The inputs keep their
                // origin, so equal coordinates lie at different places within the input and output
                // blocks.
                if (code_o[0] == 'c') o.pad_before({0, 2, 3, 0});
                fx::OpTester t(full);
                t.param(x).param(y).param(flags(c.fx, c.fy)).output(o);
                // The element type of the reference has to follow the tensors' width, as it reads
                // and writes their codes through typed accessors.
                t.reference(wide ? div_reference<std::uint16_t>(floor) : div_reference<std::uint8_t>(floor));
                EXPECT_TRUE(t.run()) << c.what << " " << full;
            }
}

// Floor toward minus infinity: -5 / 2 gives the code of -3, the plain form that of -2.5 rounded; a 16-bit
// zero divisor gives 65535 for x >= o_x and 0 below.
TEST(QDiv, StatedValues) {
    // Codes 5 and 12 at offset 10 are -5 and 2, a quotient of -2.5. Its floor is -3, and with
    // scale 1 and offset 100 the output code is 97.
    fx::TensorArg x("fB", {1, 1, 1, 1}), y("fB", {1, 1, 1, 1}), o("fB", {1, 1, 1, 1});
    x.quant(1.0f, 10).data<std::uint8_t>({5});
    y.quant(1.0f, 10).data<std::uint8_t>({12});
    EXPECT_TRUE(fx::OpTester("FloorDiv.exe@fB*3.fi")
                    .param(x)
                    .param(y)
                    .param(flags(0, 0))
                    .output(fx::TensorArg(o).quant(1.0f, 100).data<std::uint8_t>({97}))
                    .run());
    // The flat path has to reach the same code as the tile path for the same operands.
    EXPECT_TRUE(fx::OpTester("FloorDiv.exe_flat@fB*3.fi")
                    .param(x)
                    .param(y)
                    .param(flags(0, 0))
                    .output(fx::TensorArg(o).quant(1.0f, 100).data<std::uint8_t>({97}))
                    .run());
    // The plain quotient -2.5 lies halfway between codes 97 and 98, so the expected code is taken
    // from the scalar kernel and not written as a number.
    EXPECT_TRUE(fx::OpTester("Div.exe@fB*3.fi")
                    .param(x)
                    .param(y)
                    .param(flags(0, 0))
                    .output(fx::TensorArg(o).quant(1.0f, 100))
                    .reference(div_reference<std::uint8_t>(false))
                    .run());

    fx::TensorArg x16("fH", {1, 1, 1, 3}), y16("fH", {1, 1, 1, 3});
    // Against the offset 500 these codes are 0, 1 and -1, and every divisor is 7 - 7 = 0. Even 0 /
    // 0 gives 65535, and the output offset 3 leaves no trace in the results.
    x16.quant(1.0f, 500).data<std::uint16_t>({500, 501, 499});
    y16.quant(1.0f, 7).data<std::uint16_t>({7, 7, 7});
    EXPECT_TRUE(fx::OpTester("Div.exe@fH*3.fi")
                    .param(x16)
                    .param(y16)
                    .param(flags(0, 0))
                    .output(fx::TensorArg("fH", {1, 1, 1, 3}).quant(1.0f, 3).data<std::uint16_t>({65535, 65535, 0}))
                    .run());
}

// The flat path: one kernel call over equal shapes (1000 codes), unequal shapes refused with 2.
TEST(QDiv, FlatPath) {
    support::Rng rng(0xF1A7, support::Rng::test_name_salt());
    for (const bool floor : {false, true})
        for (const char *sig : {"_flat@fB*3.fi", "_flat@FB*3.fi", "_flat@FB*2.fB.fi", "_flat@FB.fB.FB.fi"}) {
            const std::string full = std::string(floor ? "FloorDiv.exe" : "Div.exe") + sig;
            const auto cs = *fx::signature_codes(full);
            // 1000 bytes are seven blocks of 128 and a rest of 104, so the single kernel call also
            // has to handle an incomplete last block.
            fx::TensorArg x = codes<std::uint8_t>(cs[1], {1, 10, 10, 10}, rng),
                          y = codes<std::uint8_t>(cs[2], {1, 10, 10, 10}, rng);
            // With offset 200 on y, codes below 200 are negative divisors and code 200 is zero, so
            // both signs and division by zero can occur in the random data.
            x.quant(0.5f, 3);
            y.quant(0.25f, 200);
            EXPECT_TRUE(fx::OpTester(full)
                            .param(x)
                            .param(y)
                            .param(flags(1, 1)) // not read by the flat path
                            .output(fx::TensorArg(cs[0], {1, 10, 10, 10}).quant(0.3f, 77))
                            .reference(div_reference<std::uint8_t>(floor))
                            .run())
                << full;
        }
    support::LogCapture log;
    fx::TensorArg x = codes<std::uint8_t>("fB", {1, 2, 2, 8}, rng), y = codes<std::uint8_t>("fB", {1, 1, 1, 8}, rng);
    // y has dims that the tile path could broadcast, and its flag is set. The flat path still
    // refuses the pair because it requires equal shapes.
    EXPECT_TRUE(fx::OpTester("Div.exe_flat@fB*3.fi")
                    .param(x.quant(1, 0))
                    .param(y.quant(1, 0))
                    .param(flags(0, 1))
                    .output(fx::TensorArg("fB", {1, 2, 2, 8}).quant(1, 0))
                    .expect_status(2)
                    .run());
    EXPECT_NE(log.all().find("flat division of unequal shapes"), std::string::npos) << log.all();
}

// Wide crouton operands have no tile access: refused with 2 and an error line instead of ending the
// process. An output with batch 0 or width 0 runs no step.
TEST(QDiv, WideCroutonRefusedAndEmptyOutputs) {
    support::Rng rng(0x3D, support::Rng::test_name_salt());
    {
        // The inner scope ends this capture before the empty outputs are run.
        support::LogCapture log;
        // Only y is a wide crouton here; x and the output are flat. One operand without tile
        // access is enough for the refusal.
        EXPECT_TRUE(fx::OpTester("Div.exe@fB*2.wB.fi")
                        .param(codes<std::uint8_t>("fB", {1, 2, 8, 32}, rng).quant(1, 0))
                        .param(codes<std::uint8_t>("wB", {1, 2, 8, 32}, rng).quant(1, 0))
                        .param(flags(0, 0))
                        .output(fx::TensorArg("fB", {1, 2, 8, 32}).quant(1, 0))
                        .expect_status(2)
                        .run());
        EXPECT_NE(log.all().find("division operand without tile access"), std::string::npos) << log.all();
    }
    // One case has width 0, the other batch 0. No tensor holds an element, so what is tested is
    // that the run ends with success instead of a refusal.
    for (const Dims &d : {Dims{1, 4, 0, 32}, Dims{0, 4, 4, 32}}) {
        fx::TensorArg o("fB", d);
        o.quant(1, 0).data(std::vector<std::uint8_t>(0));
        EXPECT_TRUE(fx::OpTester("Div.exe@fB*3.fi")
                        .param(fx::TensorArg("fB", d).quant(1, 0).data(std::vector<std::uint8_t>(0)))
                        .param(fx::TensorArg("fB", d).quant(1, 0).data(std::vector<std::uint8_t>(0)))
                        .param(flags(0, 0))
                        .output(o)
                        .run());
    }
}

// One validation case. x and y are the dims bound for the run, out_max the output's declared dims.
// The valid dims are used only for status 0, and the message is null for those cases.
struct DynCase {
    const char *what;
    Dims x, y, out_max;
    std::int32_t fx, fy;
    int status;
    Dims valid;          // the output's dims after the run (status 0)
    const char *message; // logged for status 103
};

// The validation's cases: overlap without flags, the broadcast words (y winning when both are set), the
// two refusals of each, an empty dim, and derived dims beyond the output's declared dims.
TEST(QDivDynamic, StatesAndMessages) {
    support::Rng rng(0xD7, support::Rng::test_name_salt());
    // Without flags the output takes the smaller extent, so widths 6 and 8 give 6. In the empty
    // case y is wider than x under the y flag, yet the run succeeds: an empty dim is not reported
    // as "y larger". The divisor cases fail because 8 is not a multiple of 3.
    const DynCase cases[] = {
        {"overlap", {1, 4, 6, 32}, {1, 4, 8, 32}, {1, 4, 8, 32}, 0, 0, 0, {1, 4, 6, 32}, nullptr},
        {"y broadcast", {1, 8, 8, 32}, {1, 1, 1, 32}, {1, 8, 8, 32}, 0, 1, 0, {1, 8, 8, 32}, nullptr},
        {"x broadcast", {1, 1, 1, 32}, {1, 6, 8, 32}, {1, 6, 8, 32}, 1, 0, 0, {1, 6, 8, 32}, nullptr},
        {"both words: y", {1, 8, 8, 32}, {1, 1, 1, 32}, {1, 8, 8, 32}, 1, 1, 0, {1, 8, 8, 32}, nullptr},
        {"empty", {1, 4, 0, 32}, {1, 4, 8, 32}, {1, 4, 8, 32}, 0, 1, 0, {1, 4, 0, 32}, nullptr},
        {"y larger",
         {1, 8, 8, 32},
         {1, 16, 8, 32},
         {1, 16, 8, 32},
         0,
         1,
         103,
         {},
         "q_div.cc:249::ERROR:Not supported dynamic broadcast_y div case: semivalid x dims < y dims\n"},
        {"y not a divisor",
         {1, 8, 8, 32},
         {1, 3, 8, 32},
         {1, 8, 8, 32},
         0,
         1,
         103,
         {},
         "q_div.cc:252::ERROR:Bad dynamic broadcast_y div case: semivalid y\n"},
        {"x larger",
         {1, 8, 8, 32},
         {1, 4, 8, 32},
         {1, 8, 8, 32},
         1,
         0,
         103,
         {},
         "q_div.cc:266::ERROR:Not supported dynamic broadcast_x div case: semivalid x dims > y dims\n"},
        {"x not a divisor",
         {1, 3, 8, 32},
         {1, 8, 8, 32},
         {1, 8, 8, 32},
         1,
         0,
         103,
         {},
         "q_div.cc:269::ERROR:Bad dynamic broadcast_x div case: semivalid x\n"},
    };
    for (const DynCase &c : cases)
        for (const char *sig :
             {"Div.exe_dyn@fH*3.fi", "Div.exe_dyn@FH*3.fi", "Div.exe_dyn@cH*3.fi", "Div.exe_dyn@CH*3.fi"}) {
            const auto cs = *fx::signature_codes(sig);
            support::LogCapture log;
            // Inputs declared at the largest dims of the case, bound at the case's dims.
            Dims xmax = c.x, ymax = c.y;
            // Takes the largest extent per dimension, and at least 1, so no input is declared
            // empty. In the empty case the widths 0, 8 and 8 declare 8. Both inputs get the same
            // declared dims, so the differences under test come from the bound dims alone.
            for (unsigned k = 0; k < 4; ++k) {
                xmax[k] = std::max({c.x[k], c.y[k], c.out_max[k], 1u});
                ymax[k] = xmax[k];
            }
            fx::TensorArg x = codes<std::uint16_t>(cs[1], xmax, rng).quant(0.05f, 30000);
            fx::TensorArg y = codes<std::uint16_t>(cs[2], ymax, rng).quant(0.02f, 31000);
            fx::OpTester t(sig);
            // The second argument of param binds the dims of this run, while the tensor itself
            // keeps its larger declared dims.
            t.dynamic_shapes().param(x, c.x).param(y, c.y).param(flags(c.fx, c.fy));
            fx::TensorArg o(cs[0], c.out_max);
            o.quant(0.1f, 32000);
            if (c.status == 0) {
                // An empty result gives the reference no position to compute, so the expected data
                // is set directly. It is sized by the declared dims, 1024 codes here, while the
                // bound dims hold none.
                if (count(c.valid) == 0) {
                    o.data(std::vector<std::uint16_t>(count(c.out_max), 0));
                    t.output(o, c.valid);
                } else {
                    t.output(o, c.valid).reference(div_reference<std::uint16_t>(false));
                }
            } else {
                // A refused run has no resulting dims to state, so the output is passed with its
                // declared dims only.
                t.output(o).expect_status(c.status);
            }
            EXPECT_TRUE(t.run()) << c.what << " " << sig;
            // Cases with status 0 carry a null message, which must not reach contains(). The
            // expected text ends in a newline, so the line has to end there as well.
            if (c.message) {
                EXPECT_TRUE(log.contains(c.message)) << c.what << " " << sig << ": " << log.all();
            }
        }
}

// Derived dims beyond the output's declared dims would be walked past its storage: refused with 103.
TEST(QDivDynamic, DerivedDimsBeyondTheOutputRefused) {
    support::Rng rng(0xD8, support::Rng::test_name_salt());
    support::LogCapture log;
    // The y extents 1, 1, 1 and 32 divide those of x, so the broadcast checks have nothing to
    // refuse. What remains is the derived height 8 against a declared height of 4.
    EXPECT_TRUE(fx::OpTester("Div.exe_dyn@fH*3.fi")
                    .dynamic_shapes()
                    .param(codes<std::uint16_t>("fH", {1, 8, 8, 32}, rng).quant(1, 0))
                    .param(codes<std::uint16_t>("fH", {1, 1, 1, 32}, rng).quant(1, 0))
                    .param(flags(0, 1))
                    .output(fx::TensorArg("fH", {1, 4, 8, 32}).quant(1, 0))
                    .expect_status(103)
                    .run());
    EXPECT_NE(log.all().find("beyond its declared"), std::string::npos) << log.all();
}

// The table of a division by a constant, in the lookup order: entry i = i / 2 ties to even (code 3 gives 2,
// 5 gives 2), code 1 at byte 2, 64 at byte 1, 128 at byte 128; a quantized divisor is read as its real
// value; a negative divisor with output offset 128 puts positive quotients below 128.
TEST(DivTableGen, DivisorTable) {
    // Builds a reference that computes the table for a real divisor d, input scale s_in and input
    // offset o_in. The inner lambda copies its parameters because it is called after the outer one
    // has returned.
    const auto table = [](float d, float s_in, float o_in, float out_scale, std::int32_t out_offset) {
        return [=](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &out) {
            for (unsigned i = 0; i < 256; ++i) {
                const float y = (s_in * (static_cast<float>(i) - o_in)) / d;
                // Requantizes through the reciprocal of the output scale in one fused step, then
                // rounds ties to even. For d = 2, s_in = 0.5, o_in = 100, scale 0.25 and offset 3,
                // input code 101 gives 0.25 * 4 + 3 = 4.
                const float v = std::nearbyint(std::fmaf(y, 1.0f / out_scale, static_cast<float>(out_offset)));
                // NaN is tested first because it fails both comparisons and would otherwise be
                // cast, which is undefined. It arises from 0 / 0, when the divisor is zero and the
                // input code equals o_in.
                const std::uint8_t c = std::isnan(v) ? 0 : v <= 0 ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v);
                // Moves bit 6 to bit 0 and bits 0 to 5 up by one, while bit 7 stays. Code 3 lands
                // at byte 6. The mapping is one to one, so the 256 entries fill every byte of the
                // table exactly once.
                const unsigned at = ((i >> 6) & 1) | (i & 0x80) | ((i << 1) & 0x7E);
                out[0].set<std::uint8_t>(at, c);
            }
        };
    };
    // The operator takes the divisor, the input scale and the input offset as separate
    // single-element tensors, in that order.
    const auto scalar = [](float v) { return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v}); };
    std::vector<std::uint8_t> halves(256);
    // Writes the expected table for divisor 2 without the lambda above. No clamp is needed: the
    // largest entry is 255 / 2 = 127.5, which rounds to the even 128.
    for (unsigned i = 0; i < 256; ++i)
        halves[((i >> 6) & 1) | (i & 0x80) | ((i << 1) & 0x7E)] = static_cast<std::uint8_t>(std::nearbyint(i / 2.0f));
    EXPECT_EQ(halves[2], 0); // code 1: 0.5 to even
    EXPECT_TRUE(fx::OpTester("Div_TableGen_Divisor@fB.t*3")
                    .param(scalar(2.0f))
                    .param(scalar(1.0f))
                    .param(scalar(0.0f))
                    .output(fx::TensorArg("fB", {1, 1, 1, 256}).quant(1.0f, 0).data(halves))
                    .run());
    // The index works out to 6, the place of code 3, whose half 1.5 rounds to the even 2.
    EXPECT_EQ(halves[((3 >> 6) & 1) | (3 << 1)], 2);
    EXPECT_EQ(halves[1], 32);   // code 64
    EXPECT_EQ(halves[128], 64); // code 128
    // Divisor code 60 at scale 0.1 offset 40: d = 2.0.
    EXPECT_TRUE(fx::OpTester("Div_TableGen_Divisor@fB.t*3")
                    .param(fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.1f, 40).data<std::uint8_t>({60}))
                    .param(scalar(0.5f))
                    .param(scalar(100.0f))
                    .output(fx::TensorArg("fB", {1, 1, 1, 256}).quant(0.25f, 3))
                    .reference(table(0.1f * static_cast<float>(60 - 40), 0.5f, 100.0f, 0.25f, 3))
                    .run());
    // Negative divisor, offset 128: codes above o_in (positive dividends) fall below 128.
    EXPECT_TRUE(fx::OpTester("Div_TableGen_Divisor@fB.t*3")
                    .param(scalar(-3.0f))
                    .param(scalar(1.0f))
                    .param(scalar(10.0f))
                    .output(fx::TensorArg("fB", {1, 1, 1, 256}).quant(1.0f, 128))
                    .reference(table(-3.0f, 1.0f, 10.0f, 1.0f, 128))
                    .run());
    // A zero divisor: +inf, -inf and NaN give 255, 0 and 0.
    EXPECT_TRUE(fx::OpTester("Div_TableGen_Divisor@fB.t*3")
                    .param(scalar(0.0f))
                    .param(scalar(1.0f))
                    .param(scalar(10.0f))
                    .output(fx::TensorArg("fB", {1, 1, 1, 256}).quant(1.0f, 0))
                    .reference(table(0.0f, 1.0f, 10.0f, 1.0f, 0))
                    .run());
}

// A table output of fewer than 256 bytes, or an empty scalar, is refused with 2.
TEST(DivTableGen, TooSmallOrEmptyOperandsRefused) {
    const auto scalar = [](float v) { return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v}); };
    // The lookup order sends code 255 to byte 255, so a full table needs all 256 bytes; an output
    // of 129 cannot hold it.
    EXPECT_TRUE(fx::OpTester("Div_TableGen_Divisor@fB.t*3")
                    .param(scalar(2.0f))
                    .param(scalar(1.0f))
                    .param(scalar(0.0f))
                    .output(fx::TensorArg("fB", {1, 1, 1, 129}).quant(1.0f, 0))
                    .expect_status(2)
                    .run());
    // The divisor has depth 0 and therefore no value to read. The output has its full 256 bytes
    // here, so the empty operand alone leads to the refusal.
    EXPECT_TRUE(fx::OpTester("Div_TableGen_Divisor@fB.t*3")
                    .param(fx::TensorArg("ff", {1, 1, 1, 0}).data(std::vector<float>{}))
                    .param(scalar(1.0f))
                    .param(scalar(0.0f))
                    .output(fx::TensorArg("fB", {1, 1, 1, 256}).quant(1.0f, 0))
                    .expect_status(2)
                    .run());
}

} // namespace
