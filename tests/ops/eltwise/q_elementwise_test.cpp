// The quantized binary elementwise operators' shared parts and the add/subtract family: the parameter
// block as the fixture writes it and the operators read it, the tile loop over layouts, paddings and
// broadcasts, the block-kernel paths and their fallbacks, the run-time scaling and the dynamic shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "eltwise/eltwise.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "ops/eltwise/q_elementwise.h"
#include "support/chosen_form.h"
#include "support/dims.h"
#include "support/ewise_param_writer.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace qe = kxn::q_elementwise;
namespace model = kxn::elt_model;
using fx::count;
using fx::Dims;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;
using fx::op::EwiseQuant;
constexpr std::uint16_t kBBcast = fx::op::kEwiseBBroadcast, kABcast = fx::op::kEwiseABroadcast;
// A depth-only operand carries its broadcast bit as well, so a test such as flags & (kABcast |
// kBBcast) catches depth-only operands without naming their own bits.
constexpr std::uint16_t kBDepth = fx::op::kEwiseBDepthOnly | fx::op::kEwiseBBroadcast;
constexpr std::uint16_t kADepth = fx::op::kEwiseADepthOnly | fx::op::kEwiseABroadcast;

// Fills the whole tensor with random raw bytes, so an element can take any code of its width, the
// extremes included. A 16-bit element gets two independent bytes, and for a signed type the same
// bytes give negative codes too. A zero dim gives an empty byte vector.
fx::TensorArg codes(const std::string &code, Dims dims, EwiseQuant q, support::Rng &rng) {
    fx::TensorArg t(code, dims);
    t.quant(q.scale, q.offset);
    const unsigned bytes = t.facts().element_bytes;
    std::vector<std::uint8_t> raw(count(dims) * bytes);
    for (auto &x : raw)
        x = static_cast<std::uint8_t>(rng());
    return t.bytes(raw);
}

// Dims brought to four entries as the tile loop does: (d0, 1, 1, 1) for rank 1, and so on.
Dims dims4(const Dims &d) {
    // Round brackets ask for four entries of value 1, which the loop then overwrites from the
    // front. Dims that are not given stay 1, so they neither add to an index nor change a stride
    // in broadcast_model. Entries after the fourth are dropped.
    Dims r(4, 1);
    for (std::size_t i = 0; i < 4 && i < d.size(); ++i)
        r[i] = d[i];
    return r;
}

// Widens a stored code to 64 bits with the sign its type calls for: the bytes of 0xFFFD read as -3
// from a QInt16 tensor and as 65533 from other 16-bit ones. One-byte codes are read as unsigned.
// The wide result lets the models multiply and add without overflow.
std::int64_t code_at(const fx::TensorArg &t, std::size_t i) {
    if (t.facts().element_bytes == 1) return t.get<u8>(i);
    if (t.facts().dtype == DType::QInt16) return t.get<i16>(i);
    return t.get<u16>(i);
}
// The inverse of code_at. The casts keep just the low bits and do not clamp, so a model must bring
// its result into the range of the type before it gets here; 256 would be stored as 0 in a
// one-byte tensor.
void set_code(fx::TensorArg &t, std::size_t i, std::int64_t v) {
    if (t.facts().element_bytes == 1)
        t.set<u8>(i, static_cast<u8>(v));
    else if (t.facts().dtype == DType::QInt16)
        t.set<i16>(i, static_cast<i16>(v));
    else
        t.set<u16>(i, static_cast<u16>(v));
}

// The integer arithmetic element by element, an input's unit dims replicated over the output's.
using ElementFn = std::function<std::int64_t(std::int64_t a, std::int64_t b)>;
// Takes the function by value and copies it into the returned lambda, which therefore stays usable
// after the caller's arguments are gone. The expected codes depend on logical element indices
// alone, so one model serves flat, crouton, padded and mixed layouts.
fx::OpTester::Reference broadcast_model(ElementFn f) {
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const fx::TensorArg &a = in[0], &b = in[1];
        fx::TensorArg &o = out[0];
        const Dims ad = dims4(a.dims()), bd = dims4(b.dims()), od = dims4(o.dims());
        // Splits the flat index into coordinates from depth up to batch and builds each input's
        // index alongside. With output {2,5,7,64}, a {1,1,1,64} and b {2,5,7,1}, i = 579 gives
        // depth 3, width 2, height 1, batch 0, hence ai = 3 and bi = 2 + 1 * 7 = 9.
        for (std::size_t i = 0; i < o.elements(); ++i) {
            std::size_t rest = i, ai = 0, bi = 0, am = 1, bm = 1;
            for (int k = 3; k >= 0; --k) {
                const std::size_t c = rest % od[k];
                rest /= od[k];
                // A unit dim contributes no offset whatever the output coordinate is, which is
                // what replicates the input along that dim. Other dims are taken to equal the
                // output's; there is no check here, so a mismatched case would read the wrong
                // element.
                ai += (ad[k] == 1 ? 0 : c) * am;
                bi += (bd[k] == 1 ? 0 : c) * bm;
                // The strides grow by the input's own dims, not the output's, because the input
                // stores just its own elements. A unit dim leaves the stride as it is.
                am *= ad[k];
                bm *= bd[k];
            }
            // f gets a first and b second. The order matters, since subtraction and unequal
            // multipliers are not symmetric.
            set_code(o, i, f(code_at(a, ai), code_at(b, bi)));
        }
    };
}

// Copies the fields into the closure, so the model does not depend on the lifetime of p. The
// subtraction has no switch of its own here: it must already be contained in the fields that the
// caller computed.
ElementFn add_u8(const fx::op::AddU8Fields &p) {
    return [p](std::int64_t a, std::int64_t b) { return model::add_u8(a, b, p.ma, p.mb, p.shift, p.offset); };
}
// The casts to 32 bits lose nothing, because code_at returns values from 0 to 65535 for unsigned
// 16-bit tensors. Subtraction reaches this model through the fields, mask included, unlike the
// run-time scaled form, which has a model function of its own for it.
ElementFn add_u16(const fx::op::AddU16Fields &p) {
    return [p](std::int64_t a, std::int64_t b) {
        return model::add_crouton_u16(std::uint32_t(a), std::uint32_t(b), p.ma, p.mb, p.shift, p.offset, 0, p.mask);
    };
}
// The products are formed in 64 bits, saturated to 32, shifted, then saturated to 16, and that
// order is part of the result. With a = 100, b = 40, multipliers 2 and -3 and shift 2, the sum is
// 80 and the code 20. There is no offset term.
ElementFn add_i16(const fx::op::AddI16Fields &p) {
    return [p](std::int64_t a, std::int64_t b) { return model::sat16(model::sat32(a * p.ma + b * p.mb) >> p.shift); };
}

// The real-value rule of the reference fallback: real values added (or subtracted) in float, quantized with
// one fused multiply-add rounded to even.
fx::OpTester::Reference real_addsub(bool subtract) {
    return [subtract](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        fx::TensorArg &o = out[0];
        // The upper bound follows the element width and the lower bound is 0, so this reference
        // serves the unsigned types and not QInt16.
        const double max = o.facts().element_bytes == 1 ? 255.0 : 65535.0;
        for (std::size_t i = 0; i < o.elements(); ++i) {
            const float x = static_cast<float>(in[0].real(i)), y = static_cast<float>(in[1].real(i));
            const float r = subtract ? x - y : x + y;
            // The fused multiply-add rounds once, so a separate multiplication and addition could
            // land on the other side of a tie. nearbyint follows the current rounding mode, which
            // is to nearest even by default.
            const float v = std::nearbyint(std::fmaf(r, 1.0f / o.scale(), static_cast<float>(o.offset())));
            // Clamping and the NaN case come before the conversion to an integer, because
            // converting a NaN or a float outside the integer's range is undefined. A rounded
            // value of 448 becomes 255 for one-byte codes.
            set_code(o, i, static_cast<std::int64_t>(std::isnan(v) ? 0.0 : std::fmin(std::fmax(v, 0.0), max)));
        }
    };
}

// Counts lines and not occurrences: a line that holds the text twice adds 1. Callers compare with
// exactly 1 or 0, so a message that is logged once per tile or per worker would fail them.
std::size_t lines_with(const support::LogCapture &log, const std::string &text) {
    std::size_t n = 0;
    for (const std::string &l : log.lines())
        n += l.find(text) != std::string::npos;
    return n;
}

// The writer's layout and the reader's fields agree byte for byte, signs and both halves included.
TEST(EwiseParamBlock, FieldsAsWritten) {
    // The fields are the multiplier of a, the multiplier of b, the offset and the shift, in that
    // order. The negative values make a reader that drops the sign give a different number.
    const fx::op::AddU8Fields f{-300, 16000, -1234, 5};
    const fx::op::EwiseParams w =
        fx::op::addsub_u8_params(f, true).flags(fx::op::kEwiseBBroadcast | fx::op::kEwiseBDepthOnly);
    const qe::EwiseParamBlock p(w.bytes().data(), w.bytes().size());
    // The two b bits together make 0xA, and the a bits stay clear.
    EXPECT_EQ(p.flags(), 0xAu);
    EXPECT_TRUE(p.b_broadcast() && p.b_depth_only());
    EXPECT_FALSE(p.a_broadcast() || p.a_depth_only());
    EXPECT_EQ(p.u8(4), 1);
    EXPECT_EQ(p.i16(6), -300);
    EXPECT_EQ(p.i16(8), 16000);
    EXPECT_EQ(p.i16(10), -1234);
    EXPECT_EQ(p.u16(12), 5);
    // Pairs: low 7 bits, then the signed high byte.
    EXPECT_EQ(p.u16(14), (-300 & 0x7F) | (16000 & 0x7F) << 8);
    // -300 is -3 * 128 + 84 and 16000 is 125 * 128 + 0. The low pair is therefore 84 and 0, giving
    // 0x0054, and the high pair 0xFD and 0x7D, giving 0x7DFD. The shift must round toward minus
    // infinity, or the low part of a negative multiplier would not be between 0 and 127.
    EXPECT_EQ(p.u16(16), ((-300 >> 7) & 0xFF) | ((16000 >> 7) & 0xFF) << 8);

    const fx::op::EwiseParams w16 = fx::op::addsub_i16_params(fx::op::AddI16Fields{-7, 300, 9});
    const qe::EwiseParamBlock q(w16.bytes().data(), w16.bytes().size());
    // The signed family stores each multiplier twice, once in each half of a 32-bit word. -7 is
    // 0xFFF9 as 16 bits, so the word is 0xFFF9FFF9, and 300 fills both halves of the next one. The
    // shift keeps byte 12, where the 8-bit family has it too.
    EXPECT_EQ(q.i32(16), static_cast<std::int32_t>(0xFFF9FFF9u));
    EXPECT_EQ(q.u32(20), 300u | 300u << 16);
    EXPECT_EQ(q.u16(12), 9);
}

// --- the stored-parameter paths over layouts, paddings and broadcasts ---

struct Operand {
    // The layout code must agree with the operand's place in the signature of the case. Pads are
    // optional and count elements in front of the data in each dim, in the same order as dims.
    std::string code;
    Dims dims, pads = {};
};
// The flags are written to the parameter block exactly as given and are not derived from the dims.
// That allows cases whose flags claim more than the dims hold, such as a depth-only b with two
// rows, which must still give the model's codes.
struct PathCase {
    const char *what, *sig;
    Operand a, b, out;
    std::uint16_t flags;
    bool subtract = false;
};

fx::TensorArg operand(const Operand &o, EwiseQuant q, support::Rng &rng) {
    fx::TensorArg t = codes(o.code, o.dims, q, rng);
    // Padding moves the data within its block grid but leaves the logical dims and codes as they
    // were, so the model needs no knowledge of it.
    if (!o.pads.empty()) t.pad_before(o.pads);
    return t;
}

// The stored parameters of an add or subtract of a's width from the quantizations, and the model of its
// integer arithmetic.
std::pair<fx::op::EwiseParams, fx::OpTester::Reference> stored_addsub(const fx::TensorArg &a, EwiseQuant qa,
                                                                      EwiseQuant qb, EwiseQuant qo, bool subtract) {
    // Each branch computes the fields once and hands the same ones to the parameter writer and to
    // the model. A difference between operator and model therefore comes from the arithmetic and
    // not from two roundings of the scales. The caller still has to set the broadcast flags, which
    // are not part of the fields.
    if (a.facts().element_bytes == 1) {
        const fx::op::AddU8Fields f = fx::op::addsub_u8_fields(qa, qb, qo, subtract);
        return {fx::op::addsub_u8_params(f, subtract), broadcast_model(add_u8(f))};
    }
    if (a.facts().dtype == DType::QInt16) {
        // Only the scales go in: the signed family works without offsets, so those in qa, qb and
        // qo have no influence on its expected codes.
        const fx::op::AddI16Fields f = fx::op::addsub_i16_fields(qa.scale, qb.scale, qo.scale, subtract);
        return {fx::op::addsub_i16_params(f, subtract), broadcast_model(add_i16(f))};
    }
    // Reached by whatever is neither one byte wide nor QInt16. A further 16-bit or wider type
    // would need a branch of its own above, or it would be computed as unsigned 16-bit.
    const fx::op::AddU16Fields f = fx::op::addsub_u16_fields(qa, qb, qo, subtract);
    return {fx::op::addsub_u16_params(f, subtract), broadcast_model(add_u16(f))};
}

// Every registered form computes the integer arithmetic of its width on every output element, whichever of
// the block kernels or the tile loop it takes.
TEST(QuantizedAddSub, StoredParameterPathsMatchTheModel) {
    support::Rng rng(0xE1A0, support::Rng::test_name_salt());
    // The scales and offsets differ among a, b and the output, so a path that exchanges the
    // operands or takes the wrong offset produces other codes.
    const EwiseQuant qa{0.05f, 100}, qb{0.03f, 17}, qo{0.07f, 120};
    // A signature lists the layout codes as output, a, b and then the parameter tensor, with *n
    // repeating a code. "addsub_op@CB*2.cB.fi" thus means output CB, a CB, b cB. The operands of a
    // case are written as a, b, output, so the first code in the signature belongs to the last
    // operand.
    const PathCase cases[] = {
        // 8-bit crouton: depth-only b and a on the kernel, shifted first element and same shape on tiles.
        {"b depth-only",
         "addsub_op@cB*3.fi",
         {"cB", {1, 9, 12, 64}},
         {"cB", {1, 1, 1, 64}},
         {"cB", {1, 9, 12, 64}},
         kBDepth},
        {"a depth-only, subtract",
         "addsub_op@CB*3.fi",
         {"CB", {1, 1, 1, 40}},
         {"CB", {2, 5, 7, 40}},
         {"CB", {2, 5, 7, 40}},
         kADepth,
         true},
        {"b depth-only off its block origin",
         "addsub_op@CB*2.cB.fi",
         {"CB", {1, 8, 8, 32}},
         {"cB", {1, 1, 1, 32}, {0, 0, 1, 0}},
         {"CB", {1, 8, 8, 32}},
         kBDepth},
        {"b flagged depth-only with two rows: tiles",
         "addsub_op@cB*3.fi",
         {"cB", {1, 2, 5, 64}},
         {"cB", {1, 2, 1, 64}},
         {"cB", {1, 2, 5, 64}},
         kBDepth},
        {"same shape, padded alike",
         "addsub_op@CB.cB.CB.fi",
         {"cB", {1, 6, 6, 32}, {0, 2, 3, 0}},
         {"CB", {1, 6, 6, 32}, {0, 2, 3, 0}},
         {"CB", {1, 6, 6, 32}, {0, 2, 3, 0}},
         0},
        {"a padded by rows, out by columns",
         "addsub_op@cB*3.fi",
         {"cB", {1, 5, 16, 64}, {0, 3, 0, 0}},
         {"cB", {1, 5, 16, 64}},
         {"cB", {1, 5, 16, 64}, {0, 0, 2, 0}},
         0},
        {"one row broadcast over height",
         "addsub_op@cB*3.fi",
         {"cB", {2, 11, 13, 40}},
         {"cB", {2, 1, 13, 40}},
         {"cB", {2, 11, 13, 40}},
         kBBcast},
        // A flat depth vector against crouton a: kernel (whole and partial chunks), then the tile loop.
        {"depth vector",
         "addsub_op@CB*2.fB.fi",
         {"CB", {1, 12, 10, 96}},
         {"fB", {1, 1, 1, 96}},
         {"CB", {1, 12, 10, 96}},
         kBDepth},
        {"depth vector of 20, height 1",
         "addsub_op@CB*2.FB.fi",
         {"CB", {1, 1, 3, 20}},
         {"FB", {1, 1, 1, 20}},
         {"CB", {1, 1, 3, 20}},
         kBDepth},
        {"depth vector, padded a",
         "addsub_op@CB*2.fB.fi",
         {"CB", {1, 4, 6, 32}, {0, 1, 0, 0}},
         {"fB", {1, 1, 1, 32}},
         {"CB", {1, 4, 6, 32}},
         kBDepth},
        // Flat and mixed layouts through the tile loop.
        {"flat, both broadcast",
         "addsub_op@fB*3.fi",
         {"fB", {1, 1, 1, 64}},
         {"fB", {2, 5, 7, 1}},
         {"fB", {2, 5, 7, 64}},
         kABcast | kBBcast},
        {"flat height 3",
         "addsub_op@FB.fB.FB.fi",
         {"fB", {1, 3, 17, 33}},
         {"FB", {1, 3, 17, 33}},
         {"FB", {1, 3, 17, 33}},
         0},
        {"flat out, crouton b",
         "addsub_op@FB*2.CB.fi",
         {"FB", {1, 9, 9, 40}},
         {"CB", {1, 9, 9, 40}, {0, 1, 2, 0}},
         {"FB", {1, 9, 9, 40}},
         0},
        {"crouton out, flat a",
         "addsub_op@cB.fB.cB.fi",
         {"fB", {1, 10, 3, 32}},
         {"cB", {1, 10, 3, 32}},
         {"cB", {1, 10, 3, 32}},
         0},
        {"crouton out, flat b broadcast",
         "addsub_op@cB*2.fB.fi",
         {"cB", {1, 8, 9, 32}},
         {"fB", {1, 8, 1, 32}},
         {"cB", {1, 8, 9, 32}},
         kBBcast},
        // Grids whose rows start inside their first block: every vector of a block holds valid rows.
        {"b depth-only, rows off the block row",
         "addsub_op@cB*3.fi",
         {"cB", {1, 2, 5, 64}, {0, 3, 0, 0}},
         {"cB", {1, 1, 1, 64}},
         {"cB", {1, 2, 5, 64}, {0, 3, 0, 0}},
         kBDepth},
        {"16-bit same shape, rows off the block row",
         "addsub_op@cH*3.fi",
         {"cH", {1, 2, 5, 32}, {0, 3, 0, 0}},
         {"cH", {1, 2, 5, 32}, {0, 3, 0, 0}},
         {"cH", {1, 2, 5, 32}, {0, 3, 0, 0}},
         0},
        // 16-bit unsigned.
        {"16-bit one value",
         "addsub_op@cH*2.fH.fi",
         {"cH", {1, 8, 8, 64}},
         {"fH", {1, 1, 1, 1}},
         {"cH", {1, 8, 8, 64}},
         kBDepth},
        {"16-bit one value, subtract",
         "addsub_op@CH.cH.fH.fi",
         {"cH", {2, 3, 5, 32}},
         {"fH", {1, 1, 1, 1}},
         {"CH", {2, 3, 5, 32}},
         kBDepth,
         true},
        {"16-bit same shape, subtract",
         "addsub_op@cH*3.fi",
         {"cH", {1, 5, 9, 48}},
         {"cH", {1, 5, 9, 48}},
         {"cH", {1, 5, 9, 48}},
         0,
         true},
        {"16-bit b depth-only",
         "addsub_op@CH*3.fi",
         {"CH", {1, 9, 6, 64}},
         {"CH", {1, 1, 1, 64}},
         {"CH", {1, 9, 6, 64}},
         kBDepth,
         true},
        {"16-bit b flagged depth-only in two batches: tiles",
         "addsub_op@CH*3.fi",
         {"CH", {2, 3, 4, 32}},
         {"CH", {2, 1, 1, 32}},
         {"CH", {2, 3, 4, 32}},
         kBDepth},
        {"16-bit a depth-only",
         "addsub_op@CH*2.cH.fi",
         {"CH", {1, 1, 1, 32}},
         {"cH", {1, 4, 4, 32}},
         {"CH", {1, 4, 4, 32}},
         kADepth,
         true},
        {"16-bit padded apart",
         "addsub_op@CH*2.cH.fi",
         {"CH", {1, 4, 5, 32}, {0, 1, 1, 0}},
         {"cH", {1, 4, 5, 32}},
         {"CH", {1, 4, 5, 32}},
         0},
        {"16-bit flat tile",
         "addsub_op@fH*3.fi",
         {"fH", {3, 1, 1, 1}},
         {"fH", {3, 2, 9, 40}},
         {"fH", {3, 2, 9, 40}},
         kABcast,
         true},
        {"16-bit crouton out, flat a",
         "addsub_op@CH.fH.CH.fi",
         {"fH", {1, 7, 6, 32}},
         {"CH", {1, 7, 6, 32}},
         {"CH", {1, 7, 6, 32}},
         0},
        {"16-bit flat b into crouton",
         "addsub_op@CH*2.FH.fi",
         {"CH", {1, 8, 4, 32}},
         {"FH", {1, 8, 4, 32}},
         {"CH", {1, 8, 4, 32}},
         0},
        {"16-bit crouton tile",
         "addsub_op@CH.cH.CH.fi",
         {"cH", {1, 8, 8, 32}},
         {"CH", {1, 1, 8, 32}},
         {"CH", {1, 8, 8, 32}},
         kBBcast},
        // 16-bit signed: no offsets, a truncating shift.
        {"signed", "addsub_op@fh*3.fi", {"fh", {1, 5, 5, 40}}, {"fh", {1, 5, 5, 40}}, {"fh", {1, 5, 5, 40}}, 0},
        {"signed broadcast, subtract",
         "addsub_op@Fh.fh.Fh.fi",
         {"fh", {2, 3, 3, 8}},
         {"Fh", {1, 1, 1, 8}},
         {"Fh", {2, 3, 3, 8}},
         kBBcast,
         true},
    };
    for (const PathCase &c : cases) {
        // Fresh random codes are drawn for each case, in sequence from one generator, so inserting
        // a case changes the data of the ones after it.
        const fx::TensorArg a = operand(c.a, qa, rng), b = operand(c.b, qb, rng);
        fx::TensorArg out(c.out.code, c.out.dims);
        out.quant(qo.scale, qo.offset);
        // The output has a block grid of its own. Whether it lines up with the inputs' grids helps
        // decide between block kernel and tile loop, while the expected codes stay the same.
        if (!c.out.pads.empty()) out.pad_before(c.out.pads);
        auto [params, ref] = stored_addsub(a, qa, qb, qo, c.subtract);
        // Must come before params.tensor() below, since that call produces the tensor the operator
        // reads.
        params.flags(c.flags);
        EXPECT_TRUE(fx::OpTester(c.sig).param(a).param(b).param(params.tensor()).output(out).reference(ref).run())
            << c.what << " (" << c.sig << ")";
    }
}

// A crouton a and a flat b of the output's shape take the block walk (the tile loop where the grids do not allow
// it), whose units the vector workers share in an environment that has them: the model's codes one thread and on
// the workers, over shapes that leave short row and column groups, several batches, a row of tokens ending inside
// its blocks and the attention block's 128 x 256.
TEST(QuantizedAddSub, TileLoopOnTheWorkersGivesTheCodesOfOneThread) {
    support::Rng rng(0xE1A2, support::Rng::test_name_salt());
    const EwiseQuant qa{0.05f, 100}, qb{0.03f, 17}, qo{0.07f, 120};
    // An 8-bit tile covers 8 rows, 8 columns and 32 channels. {2,11,29,70} leaves 3 rows, 5
    // columns and 6 channels over, and {3,1,70,96} has a single row, 6 columns over and whole
    // depth groups.
    const std::vector<Dims> shapes = {{1, 1, 128, 256}, {2, 11, 29, 70}, {1, 3, 5, 40}, {1, 1, 13, 40}, {3, 1, 70, 96}};
    for (const char *sig : {"addsub_op@CB*2.FB.fi", "addsub_op@CB*2.fB.fi"}) {
        // Takes b's layout code by position: "addsub_op@" is 10 characters and "CB*2." another 5,
        // so b's code begins at 15. A signature with a longer name or with different codes for the
        // output and a would need another index.
        const std::string b_code = std::string(sig).substr(15, 2);
        for (const Dims &d : shapes) {
            SCOPED_TRACE(std::string(sig) + " " + std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" +
                         std::to_string(d[2]) + "x" + std::to_string(d[3]));
            const fx::TensorArg a = operand({"CB", d}, qa, rng), b = operand({b_code, d}, qb, rng);
            fx::TensorArg out("CB", d);
            out.quant(qo.scale, qo.offset);
            // No flags are set afterwards, because both operands have the output's shape and
            // nothing is broadcast.
            auto [params, ref] = stored_addsub(a, qa, qb, qo, false);
            // Both runs use the same operands, parameters and reference. Comparing each with the
            // model also shows that they agree with each other, without keeping the first output.
            for (const bool workers : {false, true}) {
                SCOPED_TRACE(workers ? "on the workers" : "one thread");
                EXPECT_TRUE(fx::OpTester(sig)
                                .param(a)
                                .param(b)
                                .param(params.tensor())
                                .output(out)
                                .reference(ref)
                                .on_workers(workers)
                                .run());
            }
        }
    }
}

// Where the shapes and grids at compile let a faster form give the general form's codes, compile binds the
// run-list entry to it: flat operands of one shape, or with b a broadcast depth vector, take the arithmetic over all
// elements instead of the tile loop, same-grid 8-bit crouton operands the block kernel. Both forms run over each case
// and agree code for code (and with the model); a case just outside what the choice admits keeps the general entry.
TEST(QuantizedAddSub, CompiledFormGivesTheGeneralFormsCodes) {
    support::Rng rng(0xC0DE, support::Rng::test_name_salt());
    const EwiseQuant qa{0.05f, 100}, qb{0.03f, 17}, qo{0.07f, 120};
    // Operands of the signature's codes, all of dims and pads unless b or a has its own.
    struct FormCase {
        // The member faster is the expected choice and not a setting: it is passed to the graph
        // check, which fails when compile chooses otherwise. The codes must match the model in
        // both situations.
        const char *what, *sig;
        Dims dims, pads;
        std::uint16_t flags;
        bool subtract, dynamic, faster;
        // Empty means "same as the other operands", so a case names these just where b's shape or
        // a's grid differs. An intended empty shape cannot be expressed this way.
        Dims b_dims = {}, a_pads = {};
    };
    const Dims demo = {1, 16, 16, 32}, odd = {2, 3, 5, 7}, none = {};
    // A broadcast flag alone does not rule out the faster flat form: b of {1,1,1,7} with kBBcast
    // has it, whereas b of {1,16,1,32} or of the full shape with the same flag does not. An added
    // kABcast rules it out even for a depth vector. Dynamic shapes keep the faster form for flat
    // operands and lose it for crouton ones.
    const FormCase cases[] = {
        {"flat, the demo's shape", "addsub_op@fB*3.fi", demo, none, 0, false, false, true},
        {"flat subtract, odd shape", "addsub_op@FB.fB.FB.fi", odd, none, 0, true, false, true},
        {"flat, one element", "addsub_op@FB*2.fB.fi", {1, 1, 1, 1}, none, 0, false, false, true},
        {"flat 16-bit", "addsub_op@fH*3.fi", odd, none, 0, false, false, true},
        {"flat 16-bit subtract", "addsub_op@FH.fH.FH.fi", demo, none, 0, true, false, true},
        {"flat signed subtract", "addsub_op@Fh*2.fh.fi", odd, none, 0, true, false, true},
        {"crouton, one grid", "addsub_op@cB*3.fi", demo, none, 0, false, false, true},
        {"crouton subtract, padded alike", "addsub_op@CB.cB.CB.fi", {1, 6, 6, 40}, {0, 2, 3, 0}, 0, true, false, true},
        {"crouton, one row off its block row",
         "addsub_op@CB*2.cB.fi",
         {2, 1, 9, 32},
         {0, 3, 0, 0},
         0,
         false,
         false,
         true},
        {"crouton, one row", "addsub_op@CB*3.fi", {1, 1, 13, 64}, none, 0, false, false, true},
        {"crouton, channels padded in front", "addsub_op@cB*3.fi", {1, 3, 4, 20}, {0, 0, 0, 5}, 0, false, false, true},
        {"flat, dynamic shapes (the run checks the dims)", "addsub_op@fB*3.fi", odd, none, 0, false, true, true},
        // b a depth vector: spans of whole rows and a shorter last one; rows longer than half a span; odd depth.
        {"flat, b a depth vector",
         "addsub_op@fB*3.fi",
         {1, 20, 20, 33},
         none,
         kBDepth,
         true,
         false,
         true,
         {1, 1, 1, 33}},
        {"flat 16-bit, b a depth vector of long rows",
         "addsub_op@fH*3.fi",
         {1, 1, 3, 2500},
         none,
         kBDepth,
         false,
         false,
         true,
         {1, 1, 1, 2500}},
        {"flat signed subtract, b a depth vector",
         "addsub_op@Fh*2.fh.fi",
         odd,
         none,
         kBBcast,
         true,
         false,
         true,
         {1, 1, 1, 7}},
        // b a depth vector of a tensor shorter than one span: a few rows, and b's single row.
        {"flat, b a depth vector, few rows",
         "addsub_op@fB*3.fi",
         {1, 4, 4, 32},
         none,
         kBDepth,
         false,
         false,
         true,
         {1, 1, 1, 32}},
        {"flat subtract, b a depth vector, one row",
         "addsub_op@FB.fB.FB.fi",
         {1, 1, 1, 9},
         none,
         kBBcast,
         true,
         false,
         true,
         {1, 1, 1, 9}},
        // Just outside: a broadcast flag, an operand of another shape or grid, crouton shapes that may change.
        {"flat with a broadcast flag", "addsub_op@fB*3.fi", demo, none, kBBcast, false, false, false},
        {"flat b one column", "addsub_op@fB*3.fi", demo, none, kBBcast, false, false, false, {1, 16, 1, 32}},
        {"flat b a depth vector, both broadcast bits",
         "addsub_op@fB*3.fi",
         demo,
         none,
         kBDepth | kABcast,
         false,
         false,
         false,
         {1, 1, 1, 32}},
        {"crouton, a padded apart",
         "addsub_op@cB*3.fi",
         {1, 5, 16, 64},
         none,
         0,
         false,
         false,
         false,
         {},
         {0, 3, 0, 0}},
        {"crouton with a broadcast flag", "addsub_op@cB*3.fi", demo, none, kBBcast, false, false, false},
        {"crouton, dynamic shapes", "addsub_op@CB*3.fi", demo, none, 0, false, true, false},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << " (" << c.sig << ")");
        // The codes come back in signature order, so index 0 is the output, 1 is a and 2 is b. The
        // result is dereferenced without a check, which relies on each signature in the table
        // being well formed.
        const auto codes = *fx::signature_codes(c.sig);
        // a's own pads replace the shared ones as a whole. In the "padded apart" case this gives a
        // three rows in front while b and the output have none, so the grids differ.
        const fx::TensorArg a = operand({codes[1], c.dims, c.a_pads.empty() ? c.pads : c.a_pads}, qa, rng);
        // b takes the shared pads even when it has dims of its own, so a padded case with a b of
        // another shape has to choose pads that suit both.
        const fx::TensorArg b = operand({codes[2], c.b_dims.empty() ? c.dims : c.b_dims, c.pads}, qb, rng);
        fx::TensorArg out(codes[0], c.dims);
        out.quant(qo.scale, qo.offset);
        if (!c.pads.empty()) out.pad_before(c.pads);
        auto [params, ref] = stored_addsub(a, qa, qb, qo, c.subtract);
        params.flags(c.flags);
        // The callback holds c by reference, which is enough because run() is called within the
        // same statement, while the table entry still exists.
        EXPECT_TRUE(
            fx::OpTester(c.sig)
                .param(a)
                .param(b)
                .param(params.tensor())
                .output(out)
                .reference(ref)
                .dynamic_shapes(c.dynamic)
                .check_graph([&c](Graph &g, const Op &op) { return fx::same_codes_as_general(g, op, c.faster); })
                .run());
    }
}

// Stored multipliers whose high parts overflow a 16-bit partial sum (255 x 125 twice): every path forms the
// exact quotient floor((a M_a + b M_b) / 256), the depth-only kernel from the pairs, the tile loop from M_a
// and M_b.
TEST(QuantizedAddSub, ExactQuotientBeyondTheSplitHeadroom) {
    // The high part of 16000 is 16000 >> 7 = 125, so two codes of 255 give a partial sum of 63750,
    // beyond the signed 16-bit maximum of 32767. The full quotient still fits: 510 * 16000 / 256 =
    // 31875. For a = 255 and b = 250 it is 8080000 / 256 = 31562.5, which must become 31562.
    const fx::op::AddU8Fields f{16000, 16000, -20000, 7};
    const fx::op::EwiseParams p = fx::op::addsub_u8_params(f).flags(kBDepth);
    const Dims d = {1, 4, 4, 32};
    std::vector<u8> av(count(d), 255), bv(32, 255);
    // The values run from 249 to 255, and b's from 250 to 255, so even the smallest pair has a
    // high partial sum of 499 * 125 = 62375. The period of 7 does not divide the depth of 32, so
    // the same channel meets different pairs from one pixel to the next.
    for (std::size_t i = 0; i < av.size(); ++i)
        av[i] = static_cast<u8>(255 - i % 7);
    for (std::size_t i = 0; i < bv.size(); ++i)
        bv[i] = static_cast<u8>(250 + i % 6);
    for (const char *sig : {"addsub_op@cB*3.fi", "addsub_op@CB*2.fB.fi", "addsub_op@fB*3.fi"}) {
        const auto cs = *fx::signature_codes(sig);
        // Scale 1 and offset 0 do not enter the expected codes: the model works from the stored
        // fields in f alone.
        const fx::TensorArg a = fx::TensorArg(cs[1], d).quant(1.0f, 0).data(av);
        const fx::TensorArg b = fx::TensorArg(cs[2], {1, 1, 1, 32}).quant(1.0f, 0).data(bv);
        fx::TensorArg out(cs[0], d);
        out.quant(1.0f, 0);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(a)
                        .param(b)
                        .param(p.tensor())
                        .output(out)
                        .reference(broadcast_model(add_u8(f)))
                        .run())
            << sig;
    }
}

// Records the tile loop's calls: each tile's coordinates and row count, and each code count.
struct TileRecorder {
    // Each entry is batch, height, width, depth and row count, in the order in which at() receives
    // them. The coordinates are logical positions in the output.
    std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned, unsigned>> tiles;
    std::vector<std::uint32_t> counts;
    void at(unsigned bt, unsigned h, unsigned w, unsigned d, unsigned rows) { tiles.emplace_back(bt, h, w, d, rows); }
    // Stands in for the arithmetic of a tile. It ignores the inputs but still writes all n codes,
    // so the loop must provide an output buffer for the whole tile, also at an edge where part of
    // it lies outside the tensor.
    template <typename E> void operator()(E *to, const E *, const E *, std::uint32_t n) {
        counts.push_back(n);
        std::fill(to, to + n, E(0));
    }
};

// The tile loop's calls, recorded on the restored operands: the tiles cover the broadcast output once, with
// 8 rows each (the height when below 8) and the output's row count in the code count.
TEST(QuantizedAddSub, TileLoopVisitsEveryElementOnce) {
    support::Rng rng(0xE1A1, support::Rng::test_name_salt());
    struct Case {
        const char *sig;
        Operand a, b, out;
        std::uint16_t flags;
    };
    const Case cases[] = {
        {"addsub_op@fB*3.fi", {"fB", {1, 1, 1, 64}}, {"fB", {2, 5, 7, 64}}, {"fB", {2, 5, 7, 64}}, kABcast},
        {"addsub_op@cB*3.fi", {"cB", {1, 19, 9, 70}, {0, 3, 1, 0}}, {"cB", {1, 19, 9, 70}}, {"cB", {1, 19, 9, 70}}, 0},
        {"addsub_op@CH.fH.CH.fi", {"fH", {2, 3, 6, 33}}, {"CH", {2, 3, 6, 33}, {0, 0, 1, 0}}, {"CH", {2, 3, 6, 33}}, 0},
        {"addsub_op@cB.fB.cB.fi", {"fB", {1, 16, 1, 32}}, {"cB", {1, 16, 8, 32}}, {"cB", {1, 16, 8, 32}}, kABcast},
    };
    for (const Case &c : cases) {
        const fx::TensorArg a = operand(c.a, {0.1f, 3}, rng), b = operand(c.b, {0.1f, 5}, rng);
        fx::TensorArg out(c.out.code, c.out.dims);
        out.quant(0.2f, 7);
        if (!c.out.pads.empty()) out.pad_before(c.out.pads);
        // These are 8-bit fields, used for the 16-bit case as well. No reference is given to the
        // tester, so the operator's own codes are not compared; the result of the case comes from
        // the check.
        const fx::op::EwiseParams params = fx::op::addsub_u8_params({1, 1, 0, 0}).flags(c.flags);
        const Dims od = c.out.dims;
        const bool sixteen = out.facts().element_bytes == 2;
        auto check = [&](Graph &, const Op &op) -> ::testing::AssertionResult {
            // The false selects the outputs and the true below the inputs. The const has to be
            // cast away because the tile loop writes its result, here the recorder's zeros, into
            // the output tensor.
            auto *o = const_cast<Tensor *>(op.get_input_output(0, false));
            const Tensor *ta = op.get_input_output(0, true), *tb = op.get_input_output(1, true);
            TileRecorder rec;
            if (sixteen)
                qe::ewise_tile_loop<u16>(*o, *ta, *tb, c.flags, rec);
            else
                qe::ewise_tile_loop<u8>(*o, *ta, *tb, c.flags, rec);
            // A tile has 8 columns of one-byte codes or 4 columns of 16-bit codes, so a full one
            // of 8 rows and 32 channels is 2048 bytes for both widths.
            const unsigned C = sixteen ? 4 : 8, rows = std::min<unsigned>(od[1], 8);
            // Keeps duplicates on purpose: a multiset shows how many visits there were, and the
            // set built from it below how many different elements they reached.
            std::multiset<std::vector<unsigned>> seen;
            for (const auto &[bt, h, w, d, r] : rec.tiles) {
                if (r != rows) return ::testing::AssertionFailure() << "rows " << r;
                // Tiles at an edge reach past the tensor, so the coordinates are clipped to the
                // output dims. For height 19, a tile at h = 16 has a row count of 8 but
                // contributes rows 16 to 18.
                for (unsigned y = h; y < std::min(h + r, od[1]); ++y)
                    for (unsigned x = w; x < std::min(w + C, od[2]); ++x)
                        for (unsigned z = d; z < std::min(d + 32, od[3]); ++z)
                            seen.insert({bt, y, x, z});
            }
            // Both sizes have to match. One element missed and another visited twice would leave
            // the multiset at the right size, but the set would be one short.
            if (seen.size() != count(od) ||
                std::set<std::vector<unsigned>>(seen.begin(), seen.end()).size() != count(od))
                return ::testing::AssertionFailure() << seen.size() << " visits of " << count(od) << " elements";
            // The code count depends on the row count and not on the clipping: height 5 gives 5 *
            // 256 = 1280 codes for one byte and height 3 gives 3 * 128 = 384 for 16 bits, even
            // where columns or channels run out.
            for (std::uint32_t n : rec.counts)
                if (n != rows * (sixteen ? 128u : 256u)) return ::testing::AssertionFailure() << "codes " << n;
            return ::testing::AssertionSuccess();
        };
        EXPECT_TRUE(fx::OpTester(c.sig).param(a).param(b).param(params.tensor()).output(out).check_graph(check).run())
            << c.sig;
    }
}

// An empty output dimension computes nothing and reports success; a parameter tensor too short for the
// family's fields is refused before any is read.
TEST(QuantizedAddSub, EmptyOutputsAndShortParameters) {
    support::Rng rng(0xE1A2, support::Rng::test_name_salt());
    const fx::op::EwiseParams p8 = fx::op::addsub_u8_params({0.1f, 0}, {0.1f, 0}, {0.1f, 0});
    // Puts the zero in each of the four dims in turn, since an early exit that tests one dim alone
    // would miss the others. With no elements to compare, the check is that the run succeeds.
    for (const Dims &d : {Dims{0, 4, 4, 32}, Dims{1, 0, 4, 32}, Dims{1, 4, 0, 32}, Dims{1, 4, 4, 0}}) {
        const fx::TensorArg a = codes("fB", d, {0.1f, 0}, rng), b = codes("fB", d, {0.1f, 0}, rng);
        fx::TensorArg out = codes("fB", d, {0.1f, 0}, rng);
        EXPECT_TRUE(fx::OpTester("addsub_op@fB*3.fi").param(a).param(b).param(p8.tensor()).output(out).run());
    }
    const Dims d = {1, 2, 2, 32};
    const fx::TensorArg a = codes("fB", d, {0.1f, 0}, rng), b = codes("fB", d, {0.1f, 0}, rng);
    struct Short {
        const char *sig, *code;
        std::size_t words;
    };
    // The lengths follow the byte layout of each family. The 8-bit fields end with the pair at
    // byte 16, and the signed ones reach on to the word at byte 20, which is why the signed case
    // has a length of its own.
    for (const Short &c : {Short{"addsub_op@fB*3.fi", "fB", 4}, Short{"addsub_op@cB*3.fi", "cB", 4},
                           Short{"addsub_op_flat@fB*3.fi", "fB", 4}, Short{"addsub_op@cH*3.fi", "cH", 4},
                           Short{"addsub_op@fh*3.fi", "fh", 5}}) {
        fx::TensorArg x = codes(c.code, d, {0.1f, 0}, rng), y = codes(c.code, d, {0.1f, 0}, rng);
        fx::TensorArg out(c.code, d);
        out.quant(0.1f, 0);
        // Created anew in each round so that the count below covers one operator run.
        support::LogCapture log;
        EXPECT_TRUE(
            fx::OpTester(c.sig).param(x).param(y).param(p8.tensor("fi", c.words)).output(out).expect_status(2).run())
            << c.sig;
        EXPECT_EQ(lines_with(log, "parameter tensor of"), 1u) << log.all();
    }
}

// --- run-time scaling ---

// The 8-bit flat form: the gain decides the shift (s = 0 up to a gain just below 64, 6 for [0.5, 1), 7
// below), subtraction gauges max(A, B) rather than the sum, and a gain of 64 or more is refused with the
// warning. Refused scales are computed by the real-value reference instead of leaving the output as it was.
TEST(QuantizedAddSub, EightBitRunTimeScaling) {
    support::Rng rng(0xE1A3, support::Rng::test_name_salt());
    struct Case {
        const char *what;
        float sa, sb;
        bool subtract;
        int shift; // -1: refused
    };
    // The output scale is 1, so the gains can be read off the input scales. 40 and 30 add up to 70
    // and are refused, while the subtraction takes the larger, 40, and runs with shift 0. The
    // limit lies slightly below 64: 31.95 twice is accepted and 31.995 twice, 63.99, is not.
    const Case cases[] = {
        {"gain 63.9", 31.95f, 31.95f, false, 0},       {"gain 63.99", 31.995f, 31.995f, false, -1},
        {"subtract 40, 30", 40.0f, 30.0f, true, 0},    {"add 40, 30", 40.0f, 30.0f, false, -1},
        {"gain 0.75", 0.5f, 0.25f, false, 6},          {"gain 0.3", 0.2f, 0.1f, false, 7},
        {"subtract, gain 0.5", 0.5f, 0.125f, true, 6},
    };
    const Dims d = {1, 3, 5, 70};
    for (const Case &c : cases) {
        const EwiseQuant qa{c.sa, 120}, qb{c.sb, 131}, qo{1.0f, 128};
        const fx::TensorArg a = codes("fB", d, qa, rng), b = codes("fB", d, qb, rng);
        fx::TensorArg out("fB", d);
        out.quant(qo.scale, qo.offset);
        // The stored multipliers, offset and shift are dummies. This form derives its scaling from
        // the tensors' quantizations, and the expected codes below do the same; what the block
        // contributes is the subtract setting.
        fx::op::EwiseParams params = fx::op::addsub_u8_params({1, 1, 0, 0}, c.subtract);
        fx::OpTester::Reference ref = real_addsub(c.subtract);
        // Accepted scales replace the real-value reference by the integer model, as the two may
        // differ by rounding. The shift is checked on its own, so an error in the helper that
        // computes the fields does not pass unnoticed as a change in the model.
        if (c.shift >= 0) {
            const fx::op::AddU8Fields f = fx::op::addsub_u8_fields(qa, qb, qo, c.subtract);
            EXPECT_EQ(f.shift, unsigned(c.shift)) << c.what;
            ref = broadcast_model(add_u8(f));
        }
        for (const char *sig : {"addsub_op_flat@fB*3.fi", "addsub_op_flat@FB.fB.FB.fi"}) {
            fx::OpTester t(sig);
            t.param(a).param(b).param(params.tensor()).output(out).reference(ref);
            ASSERT_TRUE(t.recode_for(sig));
            // Starts after the tester is set up, so that the count covers the messages of the run
            // itself.
            support::LogCapture log;
            EXPECT_TRUE(t.run()) << c.what << " " << sig;
            EXPECT_EQ(lines_with(log, ":273:WARNING:Oops: scale for add/sub is too large, trying to bail..."),
                      c.shift < 0 ? 1u : 0u)
                << c.what << "\n"
                << log.all();
        }
    }
}

// The 16-bit flat form subtracts with positive M_b (no mask); a ratio above 8192 logs the range error and
// still runs with shift 0; one of 2^14 or more has no shift, and the reference computes it.
TEST(QuantizedAddSub, SixteenBitRunTimeScaling) {
    support::Rng rng(0xE1A4, support::Rng::test_name_salt());
    struct Case {
        // Two separate limits: range_error says that the message is logged, kernel that the
        // integer form still computes the result. A ratio of 9000 is above 8192 and below 16384,
        // so it logs and runs; 20000 logs and goes to the real-value reference.
        const char *what;
        float sa, sb;
        bool subtract, range_error, kernel;
    };
    const Case cases[] = {
        {"add", 0.02f, 0.03f, false, false, true},           {"subtract", 0.02f, 0.03f, true, false, true},
        {"ratio 9000", 9000.0f, 1.0f, false, true, true},    {"ratio 9000, subtract", 9000.0f, 1.0f, true, true, true},
        {"ratio 20000", 20000.0f, 1.0f, false, true, false},
    };
    const Dims d = {2, 3, 3, 40};
    for (const Case &c : cases) {
        const EwiseQuant qa{c.sa, 30000}, qb{c.sb, 2000}, qo{1.0f, 40000};
        const fx::TensorArg a = codes("fH", d, qa, rng), b = codes("fH", d, qb, rng);
        fx::TensorArg out("fH", d);
        out.quant(qo.scale, qo.offset);
        fx::OpTester::Reference ref = real_addsub(c.subtract);
        if (c.kernel) {
            // The fields are computed as for an addition even when the case subtracts, which keeps
            // both multipliers positive. The sign is brought in by the folded offset and by
            // sub_flat_u16 below.
            const fx::op::AddU16Fields f = fx::op::addsub_u16_fields(qa, qb, qo, false);
            const std::uint32_t s = f.shift;
            // Shifted as unsigned because the value can pass the signed 32-bit maximum: 40000 <<
            // 16 would be 2621440000. Wrapping is intended, since the subtraction that follows is
            // modulo 2^32 as well.
            const auto scaled = static_cast<std::int32_t>(static_cast<std::uint32_t>(qo.offset) << s);
            // The input offsets are folded into one constant and halved. A difference can be
            // negative and needs an arithmetic shift, whereas the sum of two positive products
            // uses bit 31 as value and needs a logical one. A sum of 3000000000 must become
            // 1500000000; shifted as a signed number it would be -647483648.
            const std::int32_t folded =
                c.subtract
                    ? static_cast<std::int32_t>(std::int64_t(f.ma) * qa.offset - std::int64_t(f.mb) * qb.offset) >> 1
                    : static_cast<std::int32_t>(
                          static_cast<std::uint32_t>(std::int64_t(f.ma) * qa.offset + std::int64_t(f.mb) * qb.offset) >>
                          1);
            const std::int32_t o =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(scaled) - static_cast<std::uint32_t>(folded));
            // Captures by value, because the reference is called later, from within run().
            ref = broadcast_model([=](std::int64_t x, std::int64_t y) -> std::int64_t {
                return c.subtract ? model::sub_flat_u16(x, y, f.ma, f.mb, s, o)
                                  : model::add_flat_u16(x, y, f.ma, f.mb, s, o);
            });
        }
        // Default fields on purpose: as in the 8-bit flat form, the block here supplies the
        // subtract setting and the scaling comes from the quantizations.
        const fx::op::EwiseParams params = fx::op::addsub_u16_params(fx::op::AddU16Fields{}, c.subtract);
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester("addsub_op_flat@fH*3.fi")
                        .param(a)
                        .param(b)
                        .param(params.tensor())
                        .output(out)
                        .reference(ref)
                        .run())
            << c.what;
        EXPECT_EQ(lines_with(log, ":292::ERROR:add or sub q16 out of scaling range"), c.range_error ? 1u : 0u)
            << c.what << "\n"
            << log.all();
    }
}

// Signed 16-bit: the shift truncates toward minus infinity, and sums saturate at both widths.
TEST(QuantizedAddSub, SignedSixteenBitStatedValues) {
    struct Case {
        i16 a, b;
        fx::op::AddI16Fields f;
        i16 out;
    };
    // The fields are multiplier of a, multiplier of b and shift. -3 >> 1 is -2 and not -1. The
    // fourth case sums to -2147418112, which is -65534 after the shift and saturates to -32768.
    // The fifth sums to exactly 2^31, the one combination that exceeds 32 bits, and needs both
    // saturations to end at 32767.
    const Case cases[] = {
        {-3, 0, {1, 0, 1}, -2},
        {3, 0, {1, 0, 1}, 1},
        {32767, 32767, {32767, 32767, 0}, 32767},
        {-32768, -32768, {32767, 32767, 15}, -32768},
        {-32768, -32768, {-32768, -32768, 0}, 32767},
        {100, 40, {2, -3, 2}, 20},
    };
    for (const Case &c : cases) {
        const fx::TensorArg a = fx::TensorArg("fh", {1, 1, 1, 2}).data<i16>({c.a, c.a});
        const fx::TensorArg b = fx::TensorArg("fh", {1, 1, 1, 2}).data<i16>({c.b, c.b});
        // Holds the expected codes itself. No reference is set, so the tester compares the
        // operator's output with this data.
        const fx::TensorArg out = fx::TensorArg("fh", {1, 1, 1, 2}).data<i16>({c.out, c.out});
        EXPECT_TRUE(fx::OpTester("addsub_op@fh*3.fi")
                        .param(a)
                        .param(b)
                        .param(fx::op::addsub_i16_params(c.f).tensor())
                        .output(out)
                        .run())
            << c.a << ", " << c.b;
    }
}

// --- dynamic shapes ---

fx::OpTester::GraphCheck output_state(int state) {
    // Compares the state as a plain number. In the cases below, 0 goes with current dims equal to
    // the full ones, 1 with smaller dims and 2 with an empty output.
    return [state](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (static_cast<int>(out->get_dynamic_state()) == state) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
    };
}

// The run-time scaled 16-bit add of the flat forms, as the model computes it.
ElementFn scaled_add_u16(EwiseQuant qa, EwiseQuant qb, EwiseQuant qo) {
    const fx::op::AddU16Fields f = fx::op::addsub_u16_fields(qa, qb, qo, false);
    // The same constant as the addition branch in SixteenBitRunTimeScaling: the scaled output
    // offset minus half the folded input offsets. All steps are unsigned, so they wrap modulo
    // 2^32, and just the final value is read as signed.
    const std::int32_t o = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(qo.offset) << f.shift) -
        (static_cast<std::uint32_t>(std::int64_t(f.ma) * qa.offset + std::int64_t(f.mb) * qb.offset) >> 1));
    return [=](std::int64_t x, std::int64_t y) -> std::int64_t {
        return model::add_flat_u16(x, y, f.ma, f.mb, f.shift, o);
    };
}

// The output's dims and state from the inputs' current dims. Unequal current dims broadcast (their unit
// dims) whatever the flags; pairs the tiles cannot broadcast, derived dims beyond the output's storage and
// incompatible dims are refused with 103; a zero dim, in a depth-only operand too, leaves an empty output.
TEST(QuantizedAddSubDynamic, ValidationAndBroadcast) {
    support::Rng rng(0xE1A5, support::Rng::test_name_salt());
    struct Case {
        // The max dims are those the tensors are created with and the valid ones those current at
        // the run. out_valid is left empty in refused cases, where it is not read. A state of -1
        // likewise marks cases in which no state is checked.
        const char *what, *sig;
        Dims a_max, a_valid, b_max, b_valid, out_max, out_valid;
        std::uint16_t flags;
        int status, state;
        const char *message;
    };
    const char *const kBad = "ERROR:Bad dynamic elementwise case where dims aren't multiples of one another";
    const char *const kBad111d = "ERROR:Bad dynamic elementwise 111d case where dims aren't multiples of one another";
    // Each output dim comes from the pair of current dims: 1 against 2 gives 2, and 0 against 4
    // gives 0. Batch 2 against 3 fails since neither is a multiple of the other. Width 2 against 4
    // passes that test but is still refused, because tiles replicate unit dims alone, and it has
    // its own message.
    const Case cases[] = {
        {"batch 1 against 2, no flags",
         "addsub_op_dyn@fH*3.fi",
         {2, 8, 8, 32},
         {1, 4, 4, 32},
         {2, 8, 8, 32},
         {2, 4, 4, 32},
         {2, 8, 8, 32},
         {2, 4, 4, 32},
         0,
         0,
         1,
         nullptr},
        {"batch 2 against 3",
         "addsub_op_dyn@FH*3.fi",
         {3, 4, 4, 32},
         {2, 4, 4, 32},
         {3, 4, 4, 32},
         {3, 4, 4, 32},
         {3, 4, 4, 32},
         {},
         0,
         103,
         -1,
         kBad},
        {"zero width in a",
         "addsub_op_dyn@fH*3.fi",
         {1, 4, 4, 32},
         {1, 4, 0, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 4, 0, 32},
         0,
         0,
         2,
         nullptr},
        {"b depth-only",
         "addsub_op_dyn@CH*3.fi",
         {1, 5, 5, 32},
         {1, 5, 5, 32},
         {1, 1, 1, 32},
         {1, 1, 1, 32},
         {1, 5, 5, 32},
         {1, 5, 5, 32},
         kBDepth,
         0,
         0,
         nullptr},
        {"b depth-only below the max",
         "addsub_op_dyn@CH*3.fi",
         {1, 8, 8, 64},
         {1, 5, 3, 40},
         {1, 1, 1, 64},
         {1, 1, 1, 40},
         {1, 8, 8, 64},
         {1, 5, 3, 40},
         kBDepth,
         0,
         1,
         nullptr},
        {"same dims below the max",
         "addsub_op_dyn@CH*3.fi",
         {2, 9, 9, 64},
         {2, 6, 9, 33},
         {2, 9, 9, 64},
         {2, 6, 9, 33},
         {2, 9, 9, 64},
         {2, 6, 9, 33},
         0,
         0,
         1,
         nullptr},
        {"unequal crouton dims, no flags",
         "addsub_op_dyn@CH*3.fi",
         {2, 8, 8, 32},
         {2, 8, 8, 32},
         {2, 8, 8, 32},
         {1, 8, 8, 32},
         {2, 8, 8, 32},
         {2, 8, 8, 32},
         0,
         0,
         0,
         nullptr},
        {"a depth-only",
         "addsub_op_dyn@CH*3.fi",
         {1, 1, 1, 32},
         {1, 1, 1, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         kADepth,
         0,
         0,
         nullptr},
        {"a depth-only but larger",
         "addsub_op_dyn@CH*3.fi",
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 1, 1, 32},
         {1, 1, 1, 32},
         {1, 4, 4, 32},
         {},
         kADepth,
         103,
         -1,
         kBad111d},
        {"depth-only b with a zero dim",
         "addsub_op_dyn@CH*3.fi",
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 1, 1, 32},
         {1, 1, 1, 0},
         {1, 4, 4, 32},
         {1, 4, 4, 0},
         kBDepth,
         0,
         2,
         nullptr},
        {"beyond the output's storage",
         "addsub_op_dyn@fH*3.fi",
         {2, 4, 4, 32},
         {2, 4, 4, 32},
         {2, 4, 4, 32},
         {2, 4, 4, 32},
         {1, 4, 4, 32},
         {},
         0,
         103,
         -1,
         "beyond the output's"},
        {"width 2 against 4",
         "addsub_op_dyn@fH*3.fi",
         {1, 4, 4, 32},
         {1, 4, 2, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {},
         0,
         103,
         -1,
         "only unit dims broadcast"},
        {"broadcast flag, height 3 against 1",
         "addsub_op_dyn@fH*3.fi",
         {1, 4, 4, 32},
         {1, 3, 4, 32},
         {1, 4, 4, 32},
         {1, 1, 4, 32},
         {1, 4, 4, 32},
         {1, 3, 4, 32},
         kBBcast,
         0,
         1,
         nullptr},
    };
    const EwiseQuant qa{0.02f, 30000}, qb{0.03f, 2000}, qo{0.04f, 40000};
    for (const Case &c : cases) {
        // The first code stands for all three tensors, so the table must keep to signatures of the
        // form *3.
        const std::string code = fx::signature_codes(c.sig)->at(0);
        const fx::TensorArg a = codes(code, c.a_max, qa, rng), b = codes(code, c.b_max, qb, rng);
        fx::TensorArg out(code, c.out_max);
        out.quant(qo.scale, qo.offset);
        const bool flat = code[0] == 'f' || code[0] == 'F';
        // The choice depends on the flags and not on the dims. Batch 1 against 2 without flags
        // broadcasts and still uses run-time scaling, while the flat case with kBBcast uses the
        // stored fields. Testing the broadcast bits covers depth-only operands too, because
        // kBDepth and kADepth contain them.
        const bool scaled = flat && (c.flags & (kABcast | kBBcast)) == 0;
        const fx::op::AddU16Fields f = fx::op::addsub_u16_fields(qa, qb, qo, false);
        fx::op::EwiseParams params = fx::op::addsub_u16_params(f);
        params.flags(c.flags);
        fx::OpTester t(c.sig);
        // The tensors hold random codes over their full dims, and the current dims are passed
        // beside them. An operator that walked the full dims would therefore pick up codes that do
        // not belong to the case.
        t.dynamic_shapes().param(a, c.a_valid).param(b, c.b_valid).param(params.tensor()).expect_status(c.status);
        if (c.status == 0) {
            // The reference works on the current output dims, and the state check is added for
            // successful runs alone.
            t.output(out, c.out_valid).reference(broadcast_model(scaled ? scaled_add_u16(qa, qb, qo) : add_u16(f)));
            t.check_graph(output_state(c.state));
        } else {
            // For a refused run the tester gets the output without current dims or reference, so
            // the status and the log message decide the case.
            t.output(out);
        }
        support::LogCapture log;
        EXPECT_TRUE(t.run()) << c.what;
        // A null message means that the log is not looked at, not that it has to be empty.
        if (c.message != nullptr) {
            EXPECT_EQ(lines_with(log, c.message), 1u) << c.what << "\n" << log.all();
        }
    }
}

// The dynamic multiply: the same validation, the multiply's implementations after it; they broadcast by the
// flags only, so an input of unit dims without its broadcast flag is refused rather than misread.
TEST(QuantizedAddSubDynamic, MultiplyForms) {
    support::Rng rng(0xE1A6, support::Rng::test_name_salt());
    // kZa and kZb serve both as the offsets of the input tensors and as fields of the block, and
    // kO is 8 times the output offset 20000 used below. Changing one of them means changing its
    // counterpart.
    constexpr std::int32_t kM = 1 << 29, kZa = 30000, kZb = 31000, kO = 8 * 20000;
    // The product of the two input offsets, 930000000, fits a signed 32-bit value. Larger offsets
    // could pass 2^31, and the unsigned multiplication keeps that defined.
    const auto k = static_cast<std::int32_t>(std::uint32_t(kZa) * kZb);
    struct Case {
        const char *what, *sig;
        Dims a_max, a_valid, b_max, b_valid, out_valid;
        std::uint16_t flags;
        int status, state;
    };
    // The last case has the same batch mismatch, 1 against 2 without flags, that the dynamic
    // addition accepts. Here it must give status 103.
    const Case cases[] = {
        {"flat below the max",
         "mul_op_dyn@FH*3.fi",
         {2, 4, 4, 32},
         {2, 3, 4, 17},
         {2, 4, 4, 32},
         {2, 3, 4, 17},
         {2, 3, 4, 17},
         0,
         0,
         1},
        {"crouton below the max",
         "mul_op_dyn@CH*3.fi",
         {1, 9, 9, 64},
         {1, 9, 5, 40},
         {1, 9, 9, 64},
         {1, 9, 5, 40},
         {1, 9, 5, 40},
         0,
         0,
         1},
        {"crouton b depth-only",
         "mul_op_dyn@CH*3.fi",
         {1, 5, 5, 64},
         {1, 5, 5, 64},
         {1, 1, 1, 64},
         {1, 1, 1, 64},
         {1, 5, 5, 64},
         kBDepth,
         0,
         0},
        {"flat broadcast by the flag",
         "mul_op_dyn@FH*3.fi",
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 4, 4, 32},
         {1, 1, 4, 32},
         {1, 4, 4, 32},
         kBBcast,
         0,
         0},
        {"unit dims without the flag",
         "mul_op_dyn@FH*3.fi",
         {2, 4, 4, 32},
         {1, 4, 4, 32},
         {2, 4, 4, 32},
         {2, 4, 4, 32},
         {},
         0,
         103,
         -1},
    };
    for (const Case &c : cases) {
        const std::string code = fx::signature_codes(c.sig)->at(0);
        fx::TensorArg a = codes(code, c.a_max, {0.01f, kZa}, rng), b = codes(code, c.b_max, {0.01f, kZb}, rng);
        // The output is created with a's full dims, which holds as long as a is the larger operand
        // in each case. A case that broadcasts a from smaller full dims would need output dims of
        // its own.
        fx::TensorArg out(code, c.a_max);
        out.quant(0.01f, 20000);
        fx::op::EwiseParams p;
        // The first argument of each setter is the byte offset of the field. The same constants go
        // to the model below, so operator and model work from equal values.
        p.flags(c.flags).i32(8, kM).u16(12, kZa).u16(14, kZb).i32(16, k).i32(20, kO);
        fx::OpTester t(c.sig);
        t.dynamic_shapes().param(a, c.a_valid).param(b, c.b_valid).param(p.tensor()).expect_status(c.status);
        if (c.status == 0) {
            t.output(out, c.out_valid).check_graph(output_state(c.state));
            t.reference(broadcast_model([=](std::int64_t x, std::int64_t y) -> std::int64_t {
                return model::mul_u16(std::uint32_t(x), std::uint32_t(y), kM, kZa, kZb, k, kO);
            }));
        } else {
            t.output(out);
        }
        support::LogCapture log;
        EXPECT_TRUE(t.run()) << c.what;
        // Ties each refused case to the missing flag. A case refused for another reason would need
        // a message of its own, as the addition's table has.
        if (c.status != 0) {
            EXPECT_EQ(lines_with(log, "without the broadcast flag"), 1u) << log.all();
        }
    }
}

} // namespace
