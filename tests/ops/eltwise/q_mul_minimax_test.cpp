// The quantized multiply and minimum / maximum restored by their type signatures: which path each shape
// takes (the block kernels round an exact half up, the tile loop down, so M = 2^14 tells them apart on
// every odd product), broadcasting through the tile loop, the one-channel and one-value forms, the
// signed reference, and the refused shapes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eltwise/eltwise.h"
#include "eltwise/eltwise_minimax.h"
#include "support/chosen_form.h"
#include "support/dims.h"
#include "support/ewise_param_writer.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
namespace mm = kxn::minimax_model;
namespace em = kxn::elt_model;

// Codes around a centre, so that the zero-point differences keep their products in range.
fx::TensorArg codes(const std::string &code, Dims dims, support::Rng &rng, int centre, int spread) {
    fx::TensorArg t(code, dims);
    // The modulus 2 * spread + 1 makes both ends reachable: centre 128 with spread 100 gives 28 to
    // 228. The remainder is cast to int before it is added, so a centre of 0 gives negative picks
    // as well as positive ones.
    const auto pick = [&] { return centre - spread + static_cast<int>(rng() % (2 * spread + 1)); };
    // Two-byte codes are stored through uint16_t whether the tensor is signed or not. A negative
    // pick wraps to its two's complement bits: -5 is stored as 65531, which reads back as -5 from
    // an int16 tensor. The signed multiply with centre 0 and spread 30000 relies on this.
    if (t.facts().element_bytes == 2) {
        std::vector<std::uint16_t> v(count(dims));
        for (auto &x : v)
            x = static_cast<std::uint16_t>(pick());
        return t.data(v);
    }
    // The cast to a byte wraps silently, so centre and spread must keep the picks within 0 to 255.
    // The callers here stay inside: 128 with 127 gives 1 to 255, and 124 with 100 gives 24 to 224.
    std::vector<std::uint8_t> v(count(dims));
    for (auto &x : v)
        x = static_cast<std::uint8_t>(pick());
    return t.data(v);
}

// Per output position, a and b at index 0 along their unit dims.
template <typename T> fx::OpTester::Reference elementwise(std::function<T(std::int64_t, std::int64_t)> f) {
    // The returned closure outlives this call, so it holds f by value. The lambdas inside it may
    // capture by reference because they run only while the outer one does.
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        fx::for_each_coord(out[0].dims(), [&](std::size_t i, const fx::Coord &c) {
            // Reads go through T before widening to 64 bits, so an int16 code keeps its sign and
            // an unsigned one stays non-negative. An input is indexed by its own dims, which lets
            // one reference serve equal shapes and broadcasts alike.
            const auto at = [&](const fx::TensorArg &t) {
                return static_cast<std::int64_t>(t.get<T>(fx::broadcast_index(t.dims(), c)));
            };
            out[0].set<T>(i, f(at(in[0]), at(in[1])));
        });
    };
}

// 8-bit multiply fields: M = 2^14 (ratio 1/2), s 0, zero points 128 and 120, output offset 100.
constexpr std::int32_t kM = 16384, kZa = 128, kZb = 120, kO = 100;
// The first argument of each setter is the field's position in the parameter block. The zero-point
// product is 128 * 120 = 15360, which already fits 16 bits, so the mask leaves it unchanged here;
// it would start to matter if the constants grew. The reference must be given the same numbers.
fx::op::EwiseParams mul_u8_params(std::uint16_t flags) {
    fx::op::EwiseParams p;
    p.flags(flags).i16(6, kM).u8(8, kZa).u8(9, kZb).u16(12, (kZa * kZb) & 0xFFFF).i16(14, kO).u16(16, 0);
    return p;
}
// The arithmetic a case is expected to produce, and so the evidence of the path it took. It is not
// passed to the op, which chooses its path from the signature, shapes and flags.
enum class Form { kernel, tile };
// Both forms get identical fields and differ only in how they round. With a = 129 and b = 121 the
// differences are 1 and 1, the scaled product is 0.5 and the exact result 100.5: the kernel form
// gives 101, the tile form 100. Even products come out the same in both.
fx::OpTester::Reference mul_u8_reference(Form f) {
    // The shift binds tighter than the or, so b's zero point sits in the low byte and a's in the
    // next one: 120 + 128 * 256 = 32888. Swapping the two would exchange the operands' zero
    // points.
    const std::uint32_t zp = kZb | kZa << 8;
    const std::int32_t c = (kZa * kZb) & 0xFFFF;
    if (f == Form::kernel)
        return elementwise<std::uint8_t>(
            [=](std::int64_t a, std::int64_t b) { return em::mul_u8(a, b, kM, zp, c, kO, 0); });
    return elementwise<std::uint8_t>(
        [=](std::int64_t a, std::int64_t b) { return mm::mul_rounded_u8(a, b, kM, zp, c, kO, 0); });
}

// One shape and flag combination, run once for each listed signature. A signature belongs in a
// case only if it takes the same path as its neighbours; otherwise it needs a case of its own, as
// the small b does when its output is in main memory.
struct MulCase {
    // Printed with the signature when a run fails, since the same signature appears in several
    // cases.
    const char *what;
    // The codes in a signature run output, a, b, parameters, and a count repeats the code before
    // it. FB*2.fB.fi therefore means output and a in FB, b in fB.
    std::vector<const char *> sigs;
    Dims a, b, out;
    std::uint16_t flags;
    Form form;
    Dims pads; // crouton operands' pads (all of them)
};

// The path taken is observed only through the rounding, so a shape that moved from a block kernel
// to the tile loop would fail here even though its results were off by no more than one code.
TEST(QMul, EightBitPaths) {
    support::Rng rng(0x3B, support::Rng::test_name_salt());
    using namespace fx::op;
    // Several cases are pairs on either side of a condition. The small a repeats 16 codes over 2 *
    // 3 * 4 = 24 positions, or 64 codes over 2 * 3 = 6. The small b takes the kernel with an FB
    // output and the tile loop with an fB one. The depth-only flag is not enough by itself: a b
    // with five rows still goes to the tile loop.
    const MulCase cases[] = {
        {"flat same shape",
         {"mul_op_flat@fB*3.fi", "mul_op_flat@FB*3.fi", "mul_op_flat@FB*2.fB.fi"},
         {2, 3, 5, 40},
         {2, 3, 5, 40},
         {2, 3, 5, 40},
         0,
         Form::kernel,
         {}},
        {"small a, 24 calls of 16",
         {"mul_op_flat@fB*3.fi", "mul_op_flat@FB*3.fi", "mul_op_flat@FB*2.fB.fi"},
         {1, 1, 1, 16},
         {2, 3, 4, 16},
         {2, 3, 4, 16},
         kEwiseABroadcast,
         Form::kernel,
         {}},
        {"small a, 6 calls of 64",
         {"mul_op_flat@fB*3.fi", "mul_op_flat@FB*2.fB.fi"},
         {1, 1, 4, 16},
         {2, 3, 4, 16},
         {2, 3, 4, 16},
         kEwiseABroadcast,
         Form::kernel,
         {}},
        {"small b with a TCM output",
         {"mul_op_flat@FB*3.fi", "mul_op_flat@FB*2.fB.fi"},
         {1, 3, 4, 16},
         {1, 1, 1, 16},
         {1, 3, 4, 16},
         kEwiseBBroadcast,
         Form::kernel,
         {}},
        {"small b, main-memory output: tile",
         {"mul_op_flat@fB*3.fi"},
         {1, 3, 4, 16},
         {1, 1, 1, 16},
         {1, 3, 4, 16},
         kEwiseBBroadcast,
         Form::tile,
         {}},
        {"flat other broadcast: tile",
         {"mul_op_flat@fB*3.fi"},
         {2, 3, 1, 16},
         {2, 1, 4, 16},
         {2, 3, 4, 16},
         kEwiseABroadcast | kEwiseBBroadcast,
         Form::tile,
         {}},
        {"crouton same grid",
         {"mul_op_crt@cB*3.fi", "mul_op_crt@CB*3.fi", "mul_op_crt@CB*2.cB.fi"},
         {1, 9, 10, 70},
         {1, 9, 10, 70},
         {1, 9, 10, 70},
         0,
         Form::kernel,
         {0, 3, 5, 0}},
        {"crouton b depth-only",
         {"mul_op_crt@cB*3.fi", "mul_op_crt@CB*3.fi"},
         {1, 5, 6, 64},
         {1, 1, 1, 64},
         {1, 5, 6, 64},
         kEwiseBBroadcast | kEwiseBDepthOnly,
         Form::kernel,
         {}},
        {"crouton a depth-only",
         {"mul_op_crt@cB*3.fi"},
         {1, 1, 1, 40},
         {2, 9, 3, 40},
         {2, 9, 3, 40},
         kEwiseABroadcast | kEwiseADepthOnly,
         Form::kernel,
         {}},
        {"crouton b flagged depth-only with five rows: tile",
         {"mul_op_crt@cB*3.fi"},
         {1, 5, 6, 64},
         {1, 5, 1, 64},
         {1, 5, 6, 64},
         kEwiseBBroadcast | kEwiseBDepthOnly,
         Form::tile,
         {}},
        {"crouton broadcast without depth-only: tile",
         {"mul_op_crt@cB*3.fi", "mul_op_crt@CB*3.fi"},
         {1, 5, 6, 64},
         {1, 5, 1, 64},
         {1, 5, 6, 64},
         kEwiseBBroadcast,
         Form::tile,
         {}},
        {"one channel per position",
         {"mul_op_special@cB*3.fi", "mul_op_special@CB*3.fi"},
         {1, 5, 6, 64},
         {1, 5, 6, 1},
         {1, 5, 6, 64},
         kEwiseBBroadcast,
         Form::tile,
         {}},
        {"tile registrations",
         {"mul_op@fB*3.fi", "mul_op@FB*2.fB.fi", "mul_op@FB*3.fi", "mul_op@FB.fB.FB.fi", "mul_op@cB*3.fi",
          "mul_op@CB*3.fi", "mul_op@CB*2.cB.fi", "mul_op@cB.fB.cB.fi", "mul_op@CB.fB.CB.fi", "mul_op@cB*2.fB.fi",
          "mul_op@CB*2.fB.fi", "mul_op@CB*2.FB.fi", "mul_op@CB.cB.fB.fi"},
         {2, 3, 9, 40},
         {2, 3, 9, 40},
         {2, 3, 9, 40},
         0,
         Form::tile,
         {}},
        {"tile broadcast",
         {"mul_op@fB*3.fi", "mul_op@cB*3.fi", "mul_op@cB*2.fB.fi"},
         {1, 11, 1, 33},
         {2, 11, 9, 1},
         {2, 11, 9, 33},
         kEwiseABroadcast | kEwiseBBroadcast,
         Form::tile,
         {}},
    };
    // The generator is shared by the whole loop, so inserting or reordering a case or signature
    // changes the codes drawn for those after it.
    for (const MulCase &c : cases)
        for (const char *sig : c.sigs) {
            const auto cs = *fx::signature_codes(sig);
            // Centring each input on its own zero point keeps both differences within -100 to 100.
            // Results land inside the 0 to 255 output codes for products from -200 to 310, and the
            // odd products among those are the ones that tell the two forms apart.
            fx::TensorArg a = codes(cs[1], c.a, rng, kZa, 100), b = codes(cs[2], c.b, rng, kZb, 100);
            fx::TensorArg o(cs[0], c.out);
            // A signature may mix flat and crouton operands, so the pads go by the code's first
            // letter and flat tensors are left alone. Giving every crouton operand the same pads
            // keeps their grids aligned, which the kernel path needs.
            for (fx::TensorArg *t : {&a, &b, &o})
                if (!c.pads.empty() && (t->code()[0] == 'c' || t->code()[0] == 'C')) t->pad_before(c.pads);
            // The scales agree with the multiplier in the fields: 0.5 * 0.5 / 0.5 = 0.5, which is
            // 16384 / 32768. EXPECT rather than ASSERT lets the remaining signatures run after a
            // failure.
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(a.quant(0.5f, kZa))
                            .param(b.quant(0.5f, kZb))
                            .param(mul_u8_params(c.flags).tensor())
                            .output(o.quant(0.5f, kO))
                            .reference(mul_u8_reference(c.form))
                            .run())
                << c.what << " " << sig;
        }
}

// Crouton grids that differ go to the tile loop; a parameter tensor shorter than the fields is refused.
TEST(QMul, MismatchedGridsAndShortParams) {
    support::Rng rng(0x3C, support::Rng::test_name_salt());
    fx::TensorArg a = codes("cB", {1, 8, 8, 32}, rng, kZa, 100), b = codes("cB", {1, 8, 8, 32}, rng, kZb, 100);
    // The logical dims stay equal; only b's start moves down by one row, so the same element no
    // longer sits at the same place in both grids. Without this line the operands would match and
    // the kernel rounding would be expected instead.
    b.pad_before({0, 1, 0, 0});
    EXPECT_TRUE(fx::OpTester("mul_op_crt@cB*3.fi")
                    .param(a.quant(0.5f, kZa))
                    .param(b.quant(0.5f, kZb))
                    .param(mul_u8_params(0).tensor())
                    .output(fx::TensorArg("cB", {1, 8, 8, 32}).quant(0.5f, kO))
                    .reference(mul_u8_reference(Form::tile))
                    .run());
    // The operands are the same as in the run above, so the shortened parameter tensor is what
    // changes the outcome. The fields reach as far as the one at 16. No reference is given because
    // the run is expected to stop with status 2.
    EXPECT_TRUE(fx::OpTester("mul_op_crt@cB*3.fi")
                    .param(a)
                    .param(b)
                    .param(mul_u8_params(0).tensor("fi", 4))
                    .output(fx::TensorArg("cB", {1, 8, 8, 32}).quant(0.5f, kO))
                    .expect_status(2)
                    .run());
}

// Unsigned 16-bit fields: ratio 1/4 as M = 2^32 / 4... (a fraction of 2^31 scaled by 8: ratio 2^-5).
constexpr std::int32_t kM16 = 1 << 29, kZa16 = 30000, kZb16 = 31000, kO16 = 8 * 20000;
// The output offset is held at eight times its code, 160000 for 20000, to match the extra factor
// of 8 in the scaling. For differences of 100 and 32 the product is 3200; a quarter of it is 800,
// the sum is 160800, and an eighth of that is 20100.
fx::op::EwiseParams mul_u16_params(std::uint16_t flags) {
    fx::op::EwiseParams p;
    // The zero-point product is 930000000, formed in unsigned arithmetic to suit its 32-bit field.
    // The multiplier has to stay the one used by the reference below.
    p.flags(flags).i32(8, kM16).u16(12, kZa16).u16(14, kZb16).u32(16, std::uint32_t(kZa16) * kZb16).i32(20, kO16);
    return p;
}
// The 16-bit cases share this single reference for both Form values, so kernel and tile paths are
// held to the same codes, and a change of path alone would not show in the results.
fx::OpTester::Reference mul_u16_reference() {
    return elementwise<std::uint16_t>([](std::int64_t a, std::int64_t b) {
        return em::mul_u16(std::uint32_t(a), std::uint32_t(b), kM16, kZa16, kZb16,
                           static_cast<std::int32_t>(std::uint32_t(kZa16) * kZb16), kO16);
    });
}

TEST(QMul, SixteenBitPaths) {
    support::Rng rng(0x3D, support::Rng::test_name_salt());
    using namespace fx::op;
    // The form recorded in a case is descriptive here, as the loop below does not read it. The
    // one-value b has dims of 1 throughout, and it is tried both with the depth-only bit alone and
    // with the broadcast bit added.
    const MulCase cases[] = {
        {"flat same shape",
         {"mul_op_flat@fH*3.fi", "mul_op_flat@FH*3.fi", "mul_op_flat@FH*2.fH.fi", "mul_op_flat@FH.fH.FH.fi"},
         {2, 3, 5, 40},
         {2, 3, 5, 40},
         {2, 3, 5, 40},
         0,
         Form::kernel,
         {}},
        {"flat one value",
         {"mul_op_flat@fH*3.fi", "mul_op_flat@FH*3.fi"},
         {2, 3, 5, 40},
         {1, 1, 1, 1},
         {2, 3, 5, 40},
         kEwiseBDepthOnly,
         Form::kernel,
         {}},
        {"flat broadcast: tile",
         {"mul_op_flat@fH*3.fi"},
         {2, 1, 5, 40},
         {2, 3, 1, 40},
         {2, 3, 5, 40},
         kEwiseABroadcast | kEwiseBBroadcast,
         Form::tile,
         {}},
        {"crouton same grid",
         {"mul_op_crt@cH*3.fi", "mul_op_crt@CH*3.fi", "mul_op_crt@CH*2.cH.fi"},
         {1, 5, 10, 70},
         {1, 5, 10, 70},
         {1, 5, 10, 70},
         0,
         Form::kernel,
         {0, 2, 1, 0}},
        {"crouton depth-only b",
         {"mul_op_crt@cH*3.fi"},
         {1, 9, 6, 64},
         {1, 1, 1, 64},
         {1, 9, 6, 64},
         kEwiseBBroadcast | kEwiseBDepthOnly,
         Form::kernel,
         {}},
        {"crouton depth-only a",
         {"mul_op_crt@cH*3.fi"},
         {1, 1, 1, 64},
         {1, 3, 6, 64},
         {1, 3, 6, 64},
         kEwiseABroadcast | kEwiseADepthOnly,
         Form::kernel,
         {}},
        {"crouton one channel per position",
         {"mul_op_crt@cH*3.fi", "mul_op_crt@CH*3.fi"},
         {1, 5, 6, 64},
         {1, 5, 6, 1},
         {1, 5, 6, 64},
         kEwiseBBroadcast,
         Form::kernel,
         {}},
        {"crouton other broadcast: tile",
         {"mul_op_crt@cH*3.fi"},
         {1, 5, 6, 64},
         {1, 1, 6, 64},
         {1, 5, 6, 64},
         kEwiseBBroadcast,
         Form::tile,
         {}},
        {"crouton times one value",
         {"mul_op@cH*2.fH.fi", "mul_op@CH*2.fH.fi"},
         {1, 5, 6, 64},
         {1, 1, 1, 1},
         {1, 5, 6, 64},
         kEwiseBBroadcast | kEwiseBDepthOnly,
         Form::kernel,
         {0, 1, 2, 0}},
        {"tile registrations",
         {"mul_op@fH*3.fi", "mul_op@FH*3.fi", "mul_op@FH.fH.FH.fi", "mul_op@cH*3.fi", "mul_op@CH*3.fi",
          "mul_op@CH*2.cH.fi", "mul_op@cH.fH.cH.fi", "mul_op@CH.fH.CH.fi", "mul_op@CH*2.FH.fi"},
         {1, 3, 10, 33},
         {1, 3, 10, 33},
         {1, 3, 10, 33},
         0,
         Form::tile,
         {}},
        {"tile broadcast",
         {"mul_op@fH*3.fi", "mul_op@cH*3.fi"},
         {2, 1, 7, 33},
         {2, 9, 1, 33},
         {2, 9, 7, 33},
         kEwiseABroadcast | kEwiseBBroadcast,
         Form::tile,
         {}},
    };
    for (const MulCase &c : cases)
        for (const char *sig : c.sigs) {
            const auto cs = *fx::signature_codes(sig);
            // A spread of 9000 keeps a within 21000 to 39000 and b within 22000 to 40000, well
            // inside 16 bits. The product of differences reaches 81000000, whose 32nd part is far
            // beyond the output range, so large products test the ends of that range too.
            fx::TensorArg a = codes(cs[1], c.a, rng, kZa16, 9000), b = codes(cs[2], c.b, rng, kZb16, 9000);
            fx::TensorArg o(cs[0], c.out);
            // Only a and the output are padded here, because b may be a single value or of another
            // shape. The next statement pads b when it is a crouton with a's dims, which keeps the
            // same-grid case aligned.
            for (fx::TensorArg *t : {&a, &o})
                if (!c.pads.empty() && (t->code()[0] == 'c' || t->code()[0] == 'C')) t->pad_before(c.pads);
            if (!c.pads.empty() && c.b == c.a && (b.code()[0] == 'c' || b.code()[0] == 'C')) b.pad_before(c.pads);
            // The expected codes come from the parameter fields, with their ratio of 1/32, and not
            // from these scales, which by themselves would give 0.01.
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(a.quant(0.01f, kZa16))
                            .param(b.quant(0.01f, kZb16))
                            .param(mul_u16_params(c.flags).tensor())
                            .output(o.quant(0.01f, 20000))
                            .reference(mul_u16_reference())
                            .run())
                << c.what << " " << sig;
        }
}

// Signed 16-bit: the tile loop's rounded product, and the reference's floor of the exact product with M
// unsigned (-1 x 1 x (2^31 + 1) = -2^31 - 1 gives -2), over a broadcast; an output smaller than the
// broadcast is refused with 2.
TEST(QMul, SignedSixteenBit) {
    support::Rng rng(0x3E, support::Rng::test_name_salt());
    // This is 2^30 + 1, a ratio just over one half of 2^31. The block carries no zero points for
    // the signed form, so the multiplier is the one field set.
    const std::int32_t m = 0x40000001;
    fx::op::EwiseParams p;
    p.i32(8, m);
    for (const char *sig : {"mul_op@fh*3.fi", "mul_op@Fh*3.fi", "mul_op@Fh*2.fh.fi", "mul_op@Fh.fh.Fh.fi"}) {
        const auto cs = *fx::signature_codes(sig);
        std::vector<std::int16_t> va(2 * 3 * 5 * 4), vb(2 * 3 * 5 * 4);
        // Taking the low 16 bits of the generator covers the whole int16 range, including -32768,
        // which a symmetric spread around zero would miss.
        for (auto &x : va)
            x = static_cast<std::int16_t>(rng());
        for (auto &x : vb)
            x = static_cast<std::int16_t>(rng());
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(fx::TensorArg(cs[1], {2, 3, 5, 4}).data(va))
                        .param(fx::TensorArg(cs[2], {2, 3, 5, 4}).data(vb))
                        .param(p.tensor())
                        .output(fx::TensorArg(cs[0], {2, 3, 5, 4}))
                        .reference(elementwise<std::int16_t>(
                            [=](std::int64_t a, std::int64_t b) { return mm::mul_i16(a, b, m); }))
                        .run())
            << sig;
    }
    fx::op::EwiseParams q;
    // Written as unsigned because the value exceeds the largest int32.
    q.u32(8, 0x80000001u);
    // The expected codes are given outright. The second pair gives 6 * (2^31 + 1), whose floor
    // after dividing by 2^31 is 6. Reading the multiplier as signed would turn it into -(2^31 - 1)
    // and give 0 and -6, and truncating toward zero would give -1 for the first pair, so both
    // mistakes would show.
    EXPECT_TRUE(fx::OpTester("mul_op_ref@fh*3.fi")
                    .param(fx::TensorArg("fh", {1, 1, 1, 2}).data<std::int16_t>({-1, 3}))
                    .param(fx::TensorArg("fh", {1, 1, 1, 2}).data<std::int16_t>({1, 2}))
                    .param(q.tensor())
                    .output(fx::TensorArg("fh", {1, 1, 1, 2}).data<std::int16_t>({-2, 6}))
                    .run());
    // 24 and 60 codes for dims {2, 3, 1, 4} and {1, 3, 5, 4}. Each input is broadcast along a dim
    // where the other is full, so the result has 2 * 3 * 5 * 4 = 120 elements.
    std::vector<std::int16_t> va(2 * 3 * 4), vb(3 * 5 * 4);
    for (auto &x : va)
        x = static_cast<std::int16_t>(rng());
    for (auto &x : vb)
        x = static_cast<std::int16_t>(rng());
    // The unsigned literal widens to the positive value 2147483649; a signed 32-bit step in
    // between would make it negative.
    const std::int64_t mu = 0x80000001u;
    EXPECT_TRUE(fx::OpTester("mul_op_ref@fh*3.fi")
                    .param(fx::TensorArg("fh", {2, 3, 1, 4}).data(va))
                    .param(fx::TensorArg("fh", {1, 3, 5, 4}).data(vb))
                    .param(q.tensor())
                    .output(fx::TensorArg("fh", {2, 3, 5, 4}))
                    .reference(elementwise<std::int16_t>([=](std::int64_t a, std::int64_t b) {
                        // The product of two int16 codes is at most 2^30 in magnitude, so
                        // multiplying by just over 2^31 stays near 2^61 and fits 64 bits. The
                        // right shift of a negative value rounds toward minus infinity, which is
                        // the floor wanted here.
                        const std::int64_t r = (a * b * mu) >> 31;
                        // Clamping has to come before the narrowing cast. For 300 * 300 the
                        // shifted value is 90000, which must become 32767 and not its low 16 bits.
                        return static_cast<std::int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
                    }))
                    .run());
    // The capture has to exist before the op runs, or the message checked at the end would not be
    // collected.
    support::LogCapture log;
    // The inputs broadcast to five along the third dim while the output offers four. Everything
    // else repeats the accepted run above, and the log check ties the status to the dims and not
    // to some other refusal.
    EXPECT_TRUE(fx::OpTester("mul_op_ref@fh*3.fi")
                    .param(fx::TensorArg("fh", {2, 3, 1, 4}).data(va))
                    .param(fx::TensorArg("fh", {1, 3, 5, 4}).data(vb))
                    .param(q.tensor())
                    .output(fx::TensorArg("fh", {2, 3, 4, 4}))
                    .expect_status(2)
                    .run());
    EXPECT_NE(log.all().find("multiply of dims"), std::string::npos) << log.all();
}

// 8-bit groups that bring each input to the output's quantization: m8 1, i = -offset, m16 the scale ratio
// in Q15, o the output offset, s 0.
fx::op::EwiseParams minimax_u8_params(std::uint16_t flags, bool minimum) {
    // Two groups of the same five fields, a's from 6 and b's from 14, followed by the select byte
    // at 22. A code of 200 in a becomes (200 - 100) * 0.75 + 50 = 125. A ratio of exactly 1 would
    // need 32768, which an int16 cannot hold, so 32767 stands for it.
    fx::op::EwiseParams p;
    p.flags(flags);
    p.u8(6, 1).u8(7, 0).i16(8, -100).i16(10, 24576).i16(12, 50);    // a: scale 0.75 of the output's
    p.u8(14, 1).u8(15, 1).i16(16, -90).i16(18, 32767).i16(20, 100); // b: ratio 1, then halved by s 1
    p.u8(22, minimum ? 1 : 0);
    return p;
}
// The same numbers as minimax_u8_params, in the form the model takes: m8, s, i, m16, o for each
// input, then the select. The two must be edited together, or the op and its reference would be
// computing different things.
kxn::MinimaxU8Params minimax_u8_fields(bool minimum) {
    return {{1, 0, -100, 24576, 50}, {1, 1, -90, 32767, 100}, minimum ? 1u : 0u};
}

TEST(QMinimax, EightBitFlatAndTile) {
    support::Rng rng(0x33, support::Rng::test_name_salt());
    using namespace fx::op;
    // No expected form is recorded, because one model covers both paths; the cases differ in shape
    // to reach different loops.
    struct Case {
        std::vector<const char *> sigs;
        Dims a, b, out;
        std::uint16_t flags;
    };
    // The depth-vector b is flagged both with and without the depth-only bit. In the last case b
    // has a's own shape although the broadcast bit is set, so the bit has to be harmless when
    // there is nothing to repeat.
    const Case cases[] = {
        // 300 codes: two whole vectors and a tail of 44.
        {{"minimax_op@fB*3.fi", "minimax_op@FB*3.fi"}, {1, 3, 10, 10}, {1, 3, 10, 10}, {1, 3, 10, 10}, 0},
        {{"minimax_op@fB*3.fi", "minimax_op_tile@fB*3.fi", "minimax_op@FB*2.fB.fi", "minimax_op@FB.fB.FB.fi",
          "minimax_op_tile@FB*3.fi", "minimax_op@cB*3.fi", "minimax_op@CB*3.fi"},
         {2, 1, 9, 33},
         {2, 5, 1, 33},
         {2, 5, 9, 33},
         kEwiseABroadcast | kEwiseBBroadcast},
        {{"minimax_op_tile@fB*3.fi", "minimax_op@cB*3.fi"}, {1, 9, 9, 40}, {1, 9, 9, 40}, {1, 9, 9, 40}, 0},
        // b a depth vector over spans of whole rows and a shorter last one, and over rows longer than half a span.
        {{"minimax_op@fB*3.fi", "minimax_op@FB*3.fi", "minimax_op_tile@fB*3.fi"},
         {1, 20, 20, 33},
         {1, 1, 1, 33},
         {1, 20, 20, 33},
         kEwiseBBroadcast | kEwiseBDepthOnly},
        {{"minimax_op@fB*3.fi"}, {1, 1, 3, 4500}, {1, 1, 1, 4500}, {1, 1, 3, 4500}, kEwiseBBroadcast},
        // Tensors shorter than one span: a few rows of b, and b's single row.
        {{"minimax_op@fB*3.fi", "minimax_op_tile@fB*3.fi"},
         {1, 4, 4, 32},
         {1, 1, 1, 32},
         {1, 4, 4, 32},
         kEwiseBBroadcast | kEwiseBDepthOnly},
        {{"minimax_op@fB*3.fi", "minimax_op_tile@fB*3.fi"}, {1, 1, 3, 5}, {1, 1, 1, 5}, {1, 1, 3, 5}, kEwiseBBroadcast},
        {{"minimax_op@fB*3.fi", "minimax_op_tile@fB*3.fi"}, {1, 1, 1, 7}, {1, 1, 1, 7}, {1, 1, 1, 7}, kEwiseBBroadcast},
    };
    for (const Case &c : cases)
        for (const bool minimum : {false, true})
            for (const char *sig : c.sigs) {
                const auto cs = *fx::signature_codes(sig);
                const kxn::MinimaxU8Params f = minimax_u8_fields(minimum);
                // Since C++17 the chained calls are evaluated left to right, so a's codes are
                // drawn before b's and the seed fixes both. With spread 127 the codes run from 1
                // to 255; code 0 is covered by the identity test.
                EXPECT_TRUE(fx::OpTester(sig)
                                .param(codes(cs[1], c.a, rng, 128, 127).quant(0.75f, 100))
                                .param(codes(cs[2], c.b, rng, 128, 127).quant(2.0f, 90))
                                .param(minimax_u8_params(c.flags, minimum).tensor())
                                .output(fx::TensorArg(cs[0], c.out).quant(1.0f, 50))
                                .reference(elementwise<std::uint8_t>(
                                    [f](std::int64_t a, std::int64_t b) { return mm::minimax_u8(a, b, f); }))
                                .run())
                    << sig << (minimum ? " min" : " max");
            }
}

// The identity groups give the plain maximum, and with the select byte set the minimum.
TEST(QMinimax, IdentityGroupsGiveCodes) {
    // Each group subtracts 7, scales by 32767 / 32768 and adds 7 back. The ratio falls short of 1,
    // but for code 255 it gives 248 * 32767 / 32768 = 247.99, which rounds to 248 and returns 255.
    // Both groups must be identical for codes to be comparable directly.
    fx::op::EwiseParams p;
    p.u8(6, 1).i16(8, -7).i16(10, 32767).i16(12, 7).u8(14, 1).i16(16, -7).i16(18, 32767).i16(20, 7);
    // The pairs cover each input being the larger one, a tie at the zero point, neighbouring codes
    // and both ends of the range. The maxima are 9, 7, 100, 255, 31 and the minima 0, 7, 99, 0,
    // 30.
    const std::vector<std::uint8_t> a = {0, 7, 100, 255, 30}, b = {9, 7, 99, 0, 31};
    for (const bool minimum : {false, true}) {
        // The block is reused between passes, and only the select byte is rewritten.
        p.u8(22, minimum);
        // Expected codes come from std::min and std::max on the raw codes, so this test does not
        // depend on the model that the other minimum and maximum tests use.
        std::vector<std::uint8_t> want(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            want[i] = minimum ? std::min(a[i], b[i]) : std::max(a[i], b[i]);
        EXPECT_TRUE(fx::OpTester("minimax_op@fB*3.fi")
                        .param(fx::TensorArg("fB", {1, 1, 1, 5}).quant(1, 7).data(a))
                        .param(fx::TensorArg("fB", {1, 1, 1, 5}).quant(1, 7).data(b))
                        .param(p.tensor())
                        .output(fx::TensorArg("fB", {1, 1, 1, 5}).quant(1, 7).data(want))
                        .run());
    }
}

TEST(QMinimax, SixteenBitTile) {
    support::Rng rng(0x34, support::Rng::test_name_salt());
    const kxn::MinimaxU16Params f{1 << 17, 8 * 1000, 1 << 18, 8 * 2000, 3, 5, -700};
    fx::op::EwiseParams p;
    // The fields are written from f itself, which the model also receives, so the two cannot drift
    // apart. The broadcast bit is set because b has one entry along the third dim where a has
    // seven.
    p.flags(fx::op::kEwiseBBroadcast)
        .i32(8, f.ra)
        .i32(12, f.oa)
        .i32(16, f.rb)
        .i32(20, f.ob)
        .i16(24, static_cast<std::int16_t>(f.ca))
        .i16(26, static_cast<std::int16_t>(f.cb))
        .i32(28, f.t);
    for (const char *sig : {"minimax_op@fH*3.fi", "minimax_op@FH*3.fi", "minimax_op@FH*2.fH.fi", "minimax_op@cH*3.fi",
                            "minimax_op@CH*3.fi", "minimax_op@CH*2.fH.fi"}) {
        const auto cs = *fx::signature_codes(sig);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(codes(cs[1], {1, 9, 7, 40}, rng, 32768, 3000).quant(1, 0))
                        .param(codes(cs[2], {1, 9, 1, 40}, rng, 32768, 3000).quant(1, 0))
                        .param(p.tensor())
                        .output(fx::TensorArg(cs[0], {1, 9, 7, 40}).quant(1, 0))
                        .reference(elementwise<std::uint16_t>(
                            [f](std::int64_t a, std::int64_t b) { return mm::minimax_u16(a, b, f); }))
                        .run())
            << sig;
    }
}

// The multiply's and the minimum/maximum's flat tile-loop registrations take the tile loop's arithmetic over
// all elements where the flat operands have one shape and no broadcast bit, or b is a broadcast depth vector:
// both forms agree code for code (and with the model); an operand of another shape keeps the general entry.
TEST(QMulMinimax, FlatOperandsOfOneShapeTakeTheArithmeticOverAllElements) {
    support::Rng rng(0x35, support::Rng::test_name_salt());
    const kxn::MinimaxU8Params f8 = minimax_u8_fields(true);
    const kxn::MinimaxU16Params f16{1 << 17, 8 * 1000, 1 << 18, 8 * 2000, 3, 5, -700};
    fx::op::EwiseParams mm16;
    // The same layout as in the 16-bit test above, but no flag is set here, since the case that
    // uses it has operands of one shape.
    mm16.i32(8, f16.ra).i32(12, f16.oa).i32(16, f16.rb).i32(20, f16.ob);
    mm16.i16(24, static_cast<std::int16_t>(f16.ca)).i16(26, static_cast<std::int16_t>(f16.cb)).i32(28, f16.t);
    fx::op::EwiseParams mul16s;
    mul16s.i32(8, 0x40000001);
    const auto signed_mul =
        elementwise<std::int16_t>([](std::int64_t a, std::int64_t b) { return mm::mul_i16(a, b, 0x40000001); });
    // Only b's dims vary; a and the output use d. Centre and spread apply to both inputs, and
    // faster says whether the specialised form is expected for that shape.
    struct Case {
        const char *sig;
        fx::op::EwiseParams params;
        fx::OpTester::Reference ref;
        int centre, spread;
        Dims b_dims;
        bool faster;
    };
    const Dims d = {2, 5, 9, 33};
    // For the 8-bit multiply one centre serves two zero points: 124 lies midway between 128 and
    // 120, so the differences run from -104 to 96 for a and from -96 to 104 for b. The last case
    // differs from the accepted broadcast in having full batch and width dims, and so expects no
    // faster form.
    const Case cases[] = {
        {"mul_op@fB*3.fi", mul_u8_params(0), mul_u8_reference(Form::tile), 124, 100, d, true},
        {"mul_op@FB.fB.FB.fi", mul_u8_params(0), mul_u8_reference(Form::tile), 124, 100, d, true},
        {"mul_op@FH*3.fi", mul_u16_params(0), mul_u16_reference(), 32768, 3000, d, true},
        {"mul_op@Fh*2.fh.fi", mul16s, signed_mul, 0, 30000, d, true},
        {"minimax_op_tile@fB*3.fi", minimax_u8_params(0, true),
         elementwise<std::uint8_t>([f8](std::int64_t a, std::int64_t b) { return mm::minimax_u8(a, b, f8); }), 128, 127,
         d, true},
        {"minimax_op@FH*2.fH.fi", mm16,
         elementwise<std::uint16_t>([f16](std::int64_t a, std::int64_t b) { return mm::minimax_u16(a, b, f16); }),
         32768, 3000, d, true},
        {"mul_op@fB*3.fi",
         mul_u8_params(fx::op::kEwiseBBroadcast),
         mul_u8_reference(Form::tile),
         124,
         100,
         {1, 1, 1, 33},
         true},
        {"minimax_op_tile@fB*3.fi",
         minimax_u8_params(fx::op::kEwiseBBroadcast, true),
         elementwise<std::uint8_t>([f8](std::int64_t a, std::int64_t b) { return mm::minimax_u8(a, b, f8); }),
         128,
         127,
         {1, 1, 1, 33},
         true},
        // Just outside: b of one row, broadcast.
        {"mul_op@fB*3.fi",
         mul_u8_params(fx::op::kEwiseBBroadcast),
         mul_u8_reference(Form::tile),
         124,
         100,
         {2, 1, 9, 33},
         false},
    };
    for (const Case &c : cases) {
        // Failures reported from inside the graph check would not name the case by themselves. The
        // signature mul_op@fB*3.fi occurs three times, so the shape of b is needed to tell those
        // apart.
        SCOPED_TRACE(c.sig);
        const auto cs = *fx::signature_codes(c.sig);
        const bool faster = c.faster;
        // Two checks in one run: the reference compares the output with the model, and the graph
        // check compares the chosen form with the general one. Agreement between the two forms
        // alone would not reveal an error they share.
        EXPECT_TRUE(
            fx::OpTester(c.sig)
                .param(codes(cs[1], d, rng, c.centre, c.spread))
                .param(codes(cs[2], c.b_dims, rng, c.centre, c.spread))
                .param(c.params.tensor())
                .output(fx::TensorArg(cs[0], d))
                .reference(c.ref)
                .check_graph([faster](Graph &g, const Op &op) { return fx::same_codes_as_general(g, op, faster); })
                .run());
    }
}

} // namespace
